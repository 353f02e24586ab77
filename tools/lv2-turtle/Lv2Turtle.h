#pragma once

#include <juce_core/juce_core.h>

// What the LV2 bundle says beyond what JUCE 7 writes, from the parameter table
// and the project version.
namespace qor::lv2
{
inline constexpr const char* licenceUri = "http://spdx.org/licenses/GPL-3.0-or-later";

struct Version
{
    int minor = 0, micro = 0;
};

// LV2 versions have two numbers, and an odd number or a minor of 0 marks a
// development build. MAJOR.MINOR.PATCH becomes minor 100 * MAJOR + 2 * MINOR
// and micro 2 * PATCH (1.0.0 is 100.0, 1.2.3 is 104.6); the odd numbers in
// between are left for development builds.
Version lv2VersionOf (const juce::String& projectVersion);

// The units:unit object for a parameter ID, or empty for none.
juce::String unitOf (const juce::String& parameterId);

// Each takes JUCE's text and gives the completed one, or returns an error when
// JUCE's text is not what this expects (another JUCE version).
juce::String completePluginTurtle (const juce::String& juceText, juce::String& result);
juce::String completeManifest (const juce::String& juceText, juce::String& result);
} // namespace qor::lv2
