#pragma once

#include "Render.h"

#include <vector>

namespace qor::cli
{
// What a render did, block by block, for people (a picture) and scripts (JSON).
struct Report
{
    juce::String title;   // shown at the top of the picture
    juce::String input, output;
    double sampleRate = 0.0;
    int numChannels = 0;
    int blockSize = 0;
    std::vector<BlockLevels> blocks;
    LoudnessResult loudness; // the whole file's
    GainDecision gain;       // the gain applied after processing, and why
    juce::int64 clippedSamples = 0;
    std::vector<std::pair<juce::String, float>> settings; // every parameter's plain value

    void takeSettings (DirevProcessor&);

    BlockCallback collector(); // appends every block it is given
};

constexpr int defaultReportWidth = 1200, defaultReportHeight = 600;

// Draws the input and output level envelopes, their short-term loudness and
// the gain reduction over time.
juce::Image drawReport (const Report&, int width = defaultReportWidth, int height = defaultReportHeight);

juce::String reportJson (const Report&);

bool isReportFile (const juce::File&); // .png or .json

// Writes the report in the kind the file's extension names, through a temporary
// file. Returns an error text or empty.
juce::String writeReport (const Report&, const juce::File& file, int width, int height);
} // namespace qor::cli
