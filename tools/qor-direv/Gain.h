#pragma once

#include "Loudness.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>
#include <vector>

namespace qor::cli
{
// The gain chosen for a file, and why.
struct GainDecision
{
    double gainDb = 0.0;
    std::optional<double> askedLufs;       // the loudness target, when there was one
    bool heldByCeiling = false;            // the target would have put the true peak above the ceiling
    double ceilingDbtp = 0.0;
    bool album = false;                    // decided for the whole batch together (--loudness-album)
    double measuredLufs = -INFINITY;       // the integrated loudness it was decided from, before the gain
};

// What the user asked of the level of a delivered file.
struct LevelRequest
{
    double gainDb = 0.0;                   // --gain: a plain gain
    std::optional<double> loudness;        // --loudness: integrated loudness to reach, LUFS
    double truePeakCeiling = -1.0;         // --true-peak: dBTP the delivered true peak never passes (with --loudness)
    bool album = false;                    // --loudness-album: one gain for the whole batch
    std::optional<GainDecision> decided;   // a gain decided before the render (the album's): applied as it is

    // The file's own signal must be measured before its gain is known.
    bool needsMeasurement() const noexcept { return loudness.has_value() && ! decided.has_value(); }
};

// The one gain that brings `measured` (the signal as it will be delivered,
// before the gain) to the requested loudness, or as near as the true-peak
// ceiling allows. `margin` is linear headroom kept below the ceiling for what
// comes after the gain (the dither and rounding of an integer output).
GainDecision decideGain (const LevelRequest&, const LoudnessFigures& measured, double margin = 0.0);

// One file of an album as its first pass measured it: the gated blocks and
// true peak (dBTP) of the signal as it will be delivered, before the gain,
// and the margin its output keeps below the ceiling.
struct AlbumTrack
{
    LoudnessHistogram blocks;
    double truePeak = -INFINITY;
    double margin = 0.0;
};

// An album's tracks taken together as they come: their blocks merged and the
// highest gain the ceiling allows every one of them. What is kept does not
// grow with the number of tracks. The same tracks added in the same order
// give the same decision to the bit.
class AlbumMeasure
{
public:
    explicit AlbumMeasure (const LevelRequest&);

    void add (const AlbumTrack&);
    int numTracks() const noexcept { return tracks; }

    // One gain for every track: the one that brings their loudness taken
    // together to the target, or as near as the ceiling allows for the track
    // that gets closest to it. Tracks with nothing above the gate add nothing
    // to the loudness.
    GainDecision decide() const;

private:
    LevelRequest request;
    LoudnessHistogram blocks;
    double limit = INFINITY;
    int tracks = 0;
};

// The result line's words for a decision: "asked -14.0, held by the -1.0 dBTP
// ceiling" ("album asked ..." for the batch's), or empty.
juce::String describeDecision (const GainDecision&);

// The album's line: "album: 3 files, loudness -9.8 LUFS, gain -4.2 dB (asked -14.0)".
juce::String describeAlbum (const GainDecision&, int numFiles);

// One linear gain over a block.
void applyGain (juce::AudioBuffer<float>&, int numFrames, float linearGain) noexcept;
} // namespace qor::cli
