#pragma once

#include "PluginProcessor.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace qor::cli
{
// What the user asked the processor to be set to, applied in this order:
// a saved state, then a factory preset, then single parameter values.
struct Settings
{
    juce::File stateFile;                                   // --state
    juce::String preset;                                    // --preset NAME|INDEX
    std::vector<std::pair<juce::String, juce::String>> set; // --set ID=VALUE
};

// Parses "ID=VALUE"; returns an error text or nothing.
std::optional<juce::String> parseAssignment (const juce::String& text, std::pair<juce::String, juce::String>& out);

// Index of a preset given by name or by index; -1 when there is none.
int resolvePreset (const juce::String& nameOrIndex);

// Applies the settings; returns an error text, or an empty string on success.
// Values outside a parameter's range are limited to it, as a host would;
// `notes`, when given, receives a line for each such value.
juce::String applySettings (DirevProcessor& processor, const Settings& settings, juce::StringArray* notes = nullptr);
} // namespace qor::cli
