#pragma once

#include "LoudnessHistogram.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <memory>
#include <vector>

namespace qor::cli
{
// One signal's loudness over a whole file, as ITU-R BS.1770-4 and EBU R 128
// define it: K-weighted, a mono file as its one channel, a stereo file as left
// plus right (both weighted 1). A figure that cannot be measured is not
// finite: in digital silence (no sample but zero; samples that are not finite
// count as zero) every one, for sound that never reaches the -70 LUFS gate
// the loudness figures but not the true peak.
struct LoudnessFigures
{
    double integrated = -INFINITY;   // LUFS, over the gated 400 ms blocks
    double range = NAN;              // LU (EBU Tech 3342); NaN: no 3 s block passed the gate
    double truePeak = -INFINITY;     // dBTP: 4x oversampled below 96 kHz, 2x below 192 kHz
    double maxShortTerm = -INFINITY; // LUFS, the highest 3 s reading (one every 100 ms)
};

// One figure of a signal as people read it: the number with fixed decimals
// (never "-0.0"), or the word for why there is none: "silence" (digital
// silence), "below gate" (sound, none of it up to -70 LUFS) or, for a range,
// "none" (sound above the gate, but no 3 s of it passed the range's gates).
enum class Figure { integrated, range, truePeak, maxShortTerm };
juce::String describeFigure (const LoudnessFigures&, Figure, int decimals = 1);

// A number with fixed decimals, never "-0.0".
juce::String figureText (double value, int decimals = 1);

struct LoudnessResult
{
    LoudnessFigures input, output;
};

// Measures a render's input and output side by side: each block of the input
// before it is processed, then the same block after. Both go through one pass
// of the same filters, their channels as lanes of one vector, so measuring the
// output costs little on top of the input. Fed plain float blocks; knows
// nothing of files. For a job's own thread, not an audio thread (it allocates).
class LoudnessMeter
{
public:
    // 1 or 2 channels, any rate from 8 kHz up; blocks of at most maxBlockFrames.
    LoudnessMeter (double sampleRate, int numChannels, int maxBlockFrames);
    ~LoudnessMeter();

    LoudnessMeter (const LoudnessMeter&) = delete;
    LoudnessMeter& operator= (const LoudnessMeter&) = delete;

    // A block of the input; then addOutput with the same frames after processing.
    void addInput (const float* const* channels, int numFrames);
    void addOutput (const float* const* channels, int numFrames);

    // The short-term loudness (LUFS, the last 3 s) that a meter updated every
    // 100 ms showed while the last block went by: the highest reading, or
    // -inf before the first 100 ms and over silence.
    float inputShortTerm() const noexcept;
    float outputShortTerm() const noexcept;

    // The whole file's figures, the inter-sample peaks of its last frames
    // included. Ends the measurement.
    LoudnessResult finish();

    // The output's 400 ms blocks that passed the absolute gate, a new one
    // every 100 ms; complete after finish(). Files measured apart are gated
    // together from these.
    const LoudnessHistogram& outputBlocks() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace qor::cli
