#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

// The factory presets, offered to hosts as programs.
namespace Presets
{
struct Preset
{
    juce::String name;
    std::vector<std::pair<juce::String, float>> values; // parameter ID, plain value
};

// The fixed list of five, built on first use.
const std::vector<Preset>& getFactoryPresets();

// Index of the preset with this name (case-insensitive), or -1.
int findByName (const juce::String& name);
} // namespace Presets
