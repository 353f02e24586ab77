#pragma once

#include "ParamTable.h"
#include "ParamText.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The framework's side of the parameter table (ParamTable.h): ranges, value
// texts and the layout. Everything else (processor, editor, presets, tests,
// tools) reads the table through here or through ParamText.h.
namespace Params
{
juce::NormalisableRange<float> rangeOf (const FloatSpec&);

// Value texts as hosts and the editor show them.
juce::String frequencyText (float value, int maximumStringLength);
juce::String decibelText (float value, int maximumStringLength);

// Reads a frequency the way users and the value texts write it (ParamText.h):
// "2.50 kHz", "200.00 Hz", "2500", "2.5k"; loose text by its leading number
// (text::readFrequency). Text without one gives 0, which the
// range limits to its lower end.
float frequencyFromText (const juce::String& text);

// Typed levels and ratios by their leading number ("-12 dB", "4:1"), the
// switch as on/off words or a whole number; 0 when no number leads.
float numberFromText (const juce::String& text);
bool switchFromText (const juce::String& text);

juce::AudioProcessorValueTreeState::ParameterLayout createLayout();
} // namespace Params
