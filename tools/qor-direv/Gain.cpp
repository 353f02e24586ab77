#include "Gain.h"
#include "ExactCompare.h"

#include <cmath>

namespace qor::cli
{
GainDecision decideGain (const LevelRequest& request, const LoudnessFigures& measured, double margin)
{
    GainDecision decision;
    decision.gainDb = request.gainDb;
    if (! request.loudness.has_value())
        return decision;

    decision.askedLufs = request.loudness;
    decision.ceilingDbtp = request.truePeakCeiling;

    // Silence (nothing passed the gate) has no loudness to move: left as it is.
    if (! std::isfinite (measured.integrated))
    {
        decision.gainDb = 0.0;
        return decision;
    }

    decision.gainDb = *request.loudness - measured.integrated;

    if (std::isfinite (measured.truePeak))
    {
        // Loudness and true peak both move with the gain, dB for dB.
        const double ceiling = std::pow (10.0, request.truePeakCeiling / 20.0) - margin;
        const double limit = ceiling > 0.0 ? 20.0 * std::log10 (ceiling) - measured.truePeak : -200.0;
        if (decision.gainDb > limit)
        {
            decision.gainDb = limit;
            decision.heldByCeiling = true;
        }
    }
    return decision;
}

juce::String describeDecision (const GainDecision& decision)
{
    if (! decision.askedLufs.has_value())
        return {};
    auto text = "asked " + juce::String (*decision.askedLufs, 1);
    if (decision.heldByCeiling)
        text << ", held by the " << juce::String (decision.ceilingDbtp, 1) << " dBTP ceiling";
    return text;
}

void applyGain (juce::AudioBuffer<float>& buffer, int numFrames, float linearGain) noexcept
{
    if (qor::exactlyEqual (linearGain, 1.0f))
        return;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        juce::FloatVectorOperations::multiply (buffer.getWritePointer (c), linearGain, numFrames);
}
} // namespace qor::cli
