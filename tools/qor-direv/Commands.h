#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace qor::cli
{
struct Options;

// The whole command line after the program's name; returns the exit code.
int runCommandLine (const juce::StringArray& arguments);

// Each command takes the arguments after its name and returns the exit code.
int runRender (const juce::StringArray& arguments);
int runDemo (const juce::StringArray& arguments);
int runPresets (const juce::StringArray& arguments);

// What stops a command: the message and the exit code.
struct Failure
{
    juce::String message;
    int code;
};

// render's checks of its command line that need no file: counts of inputs
// and outputs, and options that only go with -o or only without it.
std::optional<Failure> checkRenderArguments (const Options&);
} // namespace qor::cli
