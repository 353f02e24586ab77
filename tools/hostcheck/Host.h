#pragma once

#include "Params.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>

namespace qor::host
{
enum class Format
{
    vst3,
    lv2
};

std::optional<Format> parseFormat (const juce::String& name);
juce::String formatName (Format);

// Owns the format objects (the LV2 one holds the lilv world) for the whole run.
class PluginHost
{
public:
    PluginHost();
    ~PluginHost();

    // Finds the plug-in in a .vst3 bundle or an .lv2 bundle. Returns an error text or empty.
    juce::String locate (Format, const juce::File& bundle, juce::PluginDescription& out);

    // A fresh instance, stereo in and out, prepared at the given rate and block size.
    std::unique_ptr<juce::AudioPluginInstance> create (const juce::PluginDescription&, double sampleRate, int blockSize,
                                                       juce::String& error);

    Format format = Format::vst3;

private:
    juce::AudioPluginFormatManager manager;
};

// A host-visible parameter and what it is on the plug-in's side.
struct HostedParam
{
    juce::AudioProcessorParameter* param = nullptr;
    juce::String id;                        // the plug-in's string ID, empty when the wrapper added it
    const Params::FloatSpec* spec = nullptr; // null for the switch and for wrapper parameters
};

// Maps the hosted parameters back to the plug-in's string IDs: through VST3 by
// the wrapper's numeric ID (the string hash with the top bit cleared), through
// LV2 by the parameter URI, which ends in ":<id>".
class ParamMap
{
public:
    ParamMap (juce::AudioPluginInstance&, Format);

    const juce::Array<HostedParam>& all() const noexcept { return params; }
    const HostedParam* find (juce::StringRef id) const;

    // The normalised value a host sends for a plain value, and back.
    float normalised (const HostedParam&, float plain) const;
    float plain (const HostedParam&, float normalised) const;

    float plainValue (juce::StringRef id) const;
    void setPlain (juce::StringRef id, float plain) const;

private:
    Format format;
    juce::Array<HostedParam> params;
};

// Runs one block through the plug-in and lets the message thread catch up, so
// that values the plug-in sends back (LV2 does so from its run call) arrive.
void processBlock (juce::AudioPluginInstance&, juce::AudioBuffer<float>&);
void pumpMessages (int milliseconds);
} // namespace qor::host
