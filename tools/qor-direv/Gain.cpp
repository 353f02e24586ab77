/*
 * Turns a level request and measured loudness into one gain in dB, for a single file or an album,
 * and applies it to samples. decideGain returns an already decided gain unchanged, or the plain
 * gain when there is no loudness target; otherwise towardsTarget aims at the target and
 * ceilingLimit caps it. AlbumMeasure merges each track's gated blocks and keeps the lowest cap
 * over all tracks, then decides once from the merged loudness. The describe functions turn a
 * decision into result text.
 */
#include "Gain.h"
#include "ExactCompare.h"

#include <algorithm>
#include <cmath>

namespace qor::cli
{
namespace
{
    // The largest gain that keeps a true peak (dBTP) plus `margin` (linear)
    // under the ceiling: loudness and true peak both move with the gain, dB for dB.
    double ceilingLimit (double ceilingDbtp, double truePeak, double margin)
    {
        // A true peak that is not finite, such as the -INFINITY of silence, sets no limit.
        if (! std::isfinite (truePeak))
            return INFINITY;
        const double ceiling = std::pow (10.0, ceilingDbtp / 20.0) - margin;
        // Example: a -1 dBTP ceiling with no margin is about 0.891 linear, so a true peak of -3
        // dBTP allows up to 2 dB. A margin that uses up the whole ceiling gives -200 dB.
        return ceiling > 0.0 ? 20.0 * std::log10 (ceiling) - truePeak : -200.0;
    }

    // The target's gain from `measured`, held at `limit`.
    GainDecision towardsTarget (const LevelRequest& request, double measured, double limit)
    {
        GainDecision decision;
        decision.askedLufs = request.loudness;
        decision.ceilingDbtp = request.truePeakCeiling;
        decision.measuredLufs = measured;

        // Silence (nothing passed the gate) has no loudness to move: left as it is.
        if (! std::isfinite (measured))
            return decision;

        // Example: a target of -14 LUFS and -9.8 LUFS measured give -4.2 dB.
        decision.gainDb = *request.loudness - measured;
        if (decision.gainDb > limit)
        {
            decision.gainDb = limit;
            decision.heldByCeiling = true;
        }
        return decision;
    }

    juce::String askedText (const GainDecision& decision)
    {
        auto text = "asked " + juce::String (*decision.askedLufs, 1);
        if (decision.heldByCeiling)
            text << ", held by the " << juce::String (decision.ceilingDbtp, 1) << " dBTP ceiling";
        return text;
    }
} // namespace

GainDecision decideGain (const LevelRequest& request, const LoudnessFigures& measured, double margin)
{
    if (request.decided.has_value())
        return *request.decided;

    if (! request.loudness.has_value())
    {
        GainDecision decision;
        decision.gainDb = request.gainDb;
        return decision;
    }

    return towardsTarget (request, measured.integrated, ceilingLimit (request.truePeakCeiling, measured.truePeak, margin));
}

AlbumMeasure::AlbumMeasure (const LevelRequest& r) : request (r)
{
    jassert (request.loudness.has_value());
}

void AlbumMeasure::add (const AlbumTrack& track)
{
    blocks += track.blocks;
    // The minimum keeps every track under the ceiling, so the loudest peak decides the cap.
    limit = std::min (limit, ceilingLimit (request.truePeakCeiling, track.truePeak, track.margin));
    ++tracks;
}

GainDecision AlbumMeasure::decide() const
{
    auto decision = towardsTarget (request, integratedLoudness ({ &blocks }), limit);
    decision.album = true;
    return decision;
}

juce::String describeDecision (const GainDecision& decision)
{
    if (! decision.askedLufs.has_value())
        return {};
    return (decision.album ? "album " : "") + askedText (decision);
}

juce::String describeAlbum (const GainDecision& decision, int numFiles)
{
    const auto loudness = std::isfinite (decision.measuredLufs) ? figureText (decision.measuredLufs) + " LUFS" : juce::String ("below gate");
    auto text = "album: " + juce::String (numFiles) + (numFiles == 1 ? " file" : " files") + ", loudness " + loudness
              + ", gain " + figureText (decision.gainDb) + " dB";
    if (decision.askedLufs.has_value())
        text << " (" << askedText (decision) << ")";
    return text;
}

void applyGain (juce::AudioBuffer<float>& buffer, int numFrames, float linearGain) noexcept
{
    // Exact unity leaves the samples untouched and skips the multiply.
    if (qor::exactlyEqual (linearGain, 1.0f))
        return;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        juce::FloatVectorOperations::multiply (buffer.getWritePointer (c), linearGain, numFrames);
}
} // namespace qor::cli
