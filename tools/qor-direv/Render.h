#pragma once

#include "InputFile.h"
#include "OutputFile.h"
#include "Paths.h"
#include "Delivery.h"
#include "Loudness.h"
#include "PluginProcessor.h"
#include "ProcessorSetup.h"
#include "Settings.h"

#include <atomic>
#include <functional>

namespace qor::cli
{
// Levels the processor published for one block.
struct BlockLevels
{
    juce::int64 startFrame = 0;
    int numFrames = 0;
    float inputPeak = 0.0f, outputPeak = 0.0f, gainReductionDb = 0.0f;
    float inputShortTerm = -INFINITY, outputShortTerm = -INFINITY; // LUFS, as LoudnessMeter reads them
};

struct RenderSummary
{
    juce::int64 frames = 0;
    double sampleRate = 0.0;
    int numChannels = 0;
    Encoding encoding;
    float inputPeak = 0.0f, outputPeak = 0.0f, maxGainReductionDb = 0.0f;
    juce::int64 clippedSamples = 0; // limited to full scale in an integer output
    juce::int64 nonFiniteSamples = 0; // infinities and NaNs in a float input, taken as silence
    juce::StringArray notes;        // what the user should know, such as metadata the output could not hold
    LoudnessResult loudness;        // output: as delivered (after gain, conversion and dither)
    GainDecision gain;              // the gain the delivery applied, and why
    AlbumTrack measured;             // measureOnly: the signal as it would be delivered, for the album's gain

    void add (const BlockLevels&);
    juce::String describe() const; // the one-line summary
};

using BlockCallback = std::function<void (const BlockLevels&)>;

// How far a render has got, read by another thread for progress display.
struct RenderProgress
{
    std::atomic<juce::int64> totalFrames { 0 }, doneFrames { 0 };
    std::atomic<double> sampleRate { 0.0 };
};

struct RenderOptions
{
    Settings settings;
    int blockSize = 512;
    bool force = false; // replace an existing output
    EncodingRequest encoding;
    juce::String outputFormat;  // --format: overrides the output's extension (and names standard output's)
    bool keepMetadata = true;   // carry the input's broadcast, text, cue and loop metadata over
    DeliveryOptions delivery;   // gain, loudness target, rate and dither after processing
    bool measureOnly = false;   // an album's first pass: read, process, convert and measure; write nothing
    const std::atomic<bool>* cancel = nullptr; // set from elsewhere to stop early
};

using qor::prepareProcessor;

// Runs a whole buffer through a prepared processor in place, block by block.
RenderSummary processBuffer (DirevProcessor&, juce::AudioBuffer<float>&, double sampleRate, int blockSize,
                             const BlockCallback& onBlock = {});

// Renders a file through a processor that has its settings but has not been
// prepared, into `out`: written to a temporary file beside it and renamed on
// success, so that a failure leaves nothing behind. standardInput() and
// standardOutput() stand for the pipes. Returns an error text or empty. With
// measureOnly the checks and stages are the same, but nothing is written:
// `summary.measured` is what the delivery would get.
juce::String renderFile (const juce::File& in, const juce::File& out, DirevProcessor&, const RenderOptions&, RenderSummary&,
                         const BlockCallback& onBlock = {}, RenderProgress* progress = nullptr);
} // namespace qor::cli
