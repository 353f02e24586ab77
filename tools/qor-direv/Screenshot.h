#pragma once

#include <juce_core/juce_core.h>

namespace qor::cli
{
// qor-direv screenshot OUT.png [--force]: renders the editor off-screen, with
// its meters showing the level of a little processed demo audio, into a PNG.
// args holds everything after the command word. Returns the exit code.
int runScreenshot (const juce::StringArray& args);
} // namespace qor::cli
