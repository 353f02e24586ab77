#pragma once

#include "Host.h"

namespace qor::host
{
struct CheckOptions
{
    bool editor = true;  // open and close the editor (needs an X display)
    bool verbose = false;
};

// Prints what a host sees: name, buses, latency, tail, parameters with their
// value texts, programs.
void printInfo (juce::AudioPluginInstance&, Format);

// Runs every host-side check and prints one line per check.
// Returns the number of failures.
int runChecks (PluginHost&, const juce::PluginDescription&, const CheckOptions&);

struct RenderRequest
{
    juce::String preset;                                     // name or index, applied first
    std::vector<std::pair<juce::String, float>> values;      // ID, plain value
    int blockSize = 512;
};

// Opens the editor in a window called "QOR DIREV" on a desktop scaled `scale`
// times (JUCE's global scale: what a host on such a display passes on as the
// VST3 content scale or the LV2 ui:scaleFactor) and keeps it open for
// `seconds`. Prints the window's size; false if the editor does not open.
bool showEditor (PluginHost&, const juce::PluginDescription&, float scale, double seconds);

// Renders a file through the hosted plug-in into a 32-bit float WAV.
// Returns an error text or empty.
juce::String renderThroughHost (PluginHost&, const juce::PluginDescription&, const juce::File& in,
                                const juce::File& out, const RenderRequest&);
} // namespace qor::host
