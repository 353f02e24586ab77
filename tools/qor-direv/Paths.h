#pragma once

#include <juce_core/juce_core.h>

namespace qor::cli
{
// "-" on the command line: standard input and standard output.
juce::File standardInput();
juce::File standardOutput();
bool isStandardInput (const juce::File&);
// A regular file (not a pipe, a device or a folder), through links.
bool isPlainFile (const juce::File&);
bool isStandardOutput (const juce::File&);

// True when both name the same existing file (also through links), or the
// same file still to be written, however its folder is spelt.
bool sameFile (const juce::File&, const juce::File&);

// How messages name a file: quoted, or "standard input" / "standard output".
juce::String quoted (const juce::File&);
} // namespace qor::cli
