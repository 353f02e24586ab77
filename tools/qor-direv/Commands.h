#pragma once

#include <juce_core/juce_core.h>

namespace qor::cli
{
// Each command takes the arguments after its name and returns the exit code.
int runRender (const juce::StringArray& arguments);
int runDemo (const juce::StringArray& arguments);
int runPresets (const juce::StringArray& arguments);

// Prints "qor-direv: message" to standard error and returns `code`.
int fail (const juce::String& message, int code);
} // namespace qor::cli
