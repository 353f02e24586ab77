#pragma once

#include "Loudness.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>

namespace qor::cli
{
// What the user asked of the level of a delivered file.
struct LevelRequest
{
    double gainDb = 0.0;                   // --gain: a plain gain
    std::optional<double> loudness;        // --loudness: integrated loudness to reach, LUFS
    double truePeakCeiling = -1.0;         // --true-peak: dBTP the delivered true peak never passes (with --loudness)
    bool album = false;                    // --loudness-album: one gain for the whole batch

    bool needsMeasurement() const noexcept { return loudness.has_value(); }
};

// The gain chosen for a file, and why.
struct GainDecision
{
    double gainDb = 0.0;
    std::optional<double> askedLufs;       // the loudness target, when there was one
    bool heldByCeiling = false;            // the target would have put the true peak above the ceiling
    double ceilingDbtp = 0.0;
};

// The one gain that brings `measured` (the signal as it will be delivered,
// before the gain) to the requested loudness, or as near as the true-peak
// ceiling allows. `margin` is linear headroom kept below the ceiling for what
// comes after the gain (the dither and rounding of an integer output).
GainDecision decideGain (const LevelRequest&, const LoudnessFigures& measured, double margin = 0.0);

// The result line's words for a decision: "asked -14.0, held by the -1.0 dBTP ceiling", or empty.
juce::String describeDecision (const GainDecision&);

// One linear gain over a block.
void applyGain (juce::AudioBuffer<float>&, int numFrames, float linearGain) noexcept;
} // namespace qor::cli
