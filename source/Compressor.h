#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>

namespace qor
{
// Gain reduction in dB of the static curve: a 6 dB soft knee centred on the
// threshold, given the overshoot d = level - threshold (dB) and the ratio.
inline float kneeGainReductionDb (float d, float ratio) noexcept
{
    float r;

    if (d <= -3.0f)
        r = 0.0f;
    else if (d >= 3.0f)
        r = d - d / ratio;
    else
    {
        const float y = d + (d + 3.0f) * (d + 3.0f) * (1.0f - 1.0f / ratio) / -12.0f;
        r = d - y;
    }

    return r > 0.0f ? r : 0.0f; // also catches NaN
}

// 10^(-r/20); a reduction of 100 dB or more mutes instead of underflowing.
inline float gainFromReductionDb (float r) noexcept
{
    if (r == 0.0f)
        return 1.0f;

    if (r >= 100.0f)
        return 0.0f;

   #if defined (__GLIBC__)
    return ::exp10f (r * -0.05f);
   #else
    return std::pow (10.0f, r * -0.05f);
   #endif
}

// Level of the detector in dB, floored at -100 dB (0 and below count as -100).
inline float envelopeLevelDb (float envelope) noexcept
{
    if (envelope <= 0.0f)
        return -100.0f;

    const float level = 20.0f * std::log10 (envelope);
    return level > -100.0f ? level : -100.0f;
}

// One-pole coefficient for a time constant of `ms` at `sampleRate`.
inline float timeConstantCoeff (float ms, double sampleRate) noexcept
{
    const auto samples = static_cast<float> (static_cast<double> (ms) * 0.001 * sampleRate);
    return std::exp (-1.0f / samples);
}

// Feed-forward peak compressor for one band: channel-linked peak detector with
// fixed 15 ms attack and 150 ms release, soft-knee static curve, one gain for
// every channel. Records the largest reduction of each block for the meters.
class Compressor
{
public:
    double sampleRate = 44100.0;
    float thresholdDb = 0.0f;
    float ratio = 2.0f;
    float attackMs = 10.0f;
    float releaseMs = 100.0f;
    float attackCoeff = 0.0f;
    float releaseCoeff = 0.0f;
    float envelope = 0.0f;
    float lastGainReductionDb = 0.0f;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> makeup { 1.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> mix { 1.0f };

    static constexpr float fixedAttackMs = 15.0f;
    static constexpr float fixedReleaseMs = 150.0f;
    static constexpr double rampSeconds = 0.02;

    void prepare (double newSampleRate) noexcept
    {
        sampleRate = newSampleRate;
        makeup.reset (sampleRate, rampSeconds);
        mix.reset (sampleRate, rampSeconds);
        envelope = 0.0f;
        lastGainReductionDb = 0.0f;
        updateCoefficients();
    }

    void setParameters (float newThresholdDb, float newRatio) noexcept
    {
        thresholdDb = newThresholdDb;
        ratio = newRatio >= 1.0f ? newRatio : 1.0f; // below 1 or NaN counts as 1
        attackMs = fixedAttackMs;
        releaseMs = fixedReleaseMs;
        makeup.setTargetValue (1.0f);
        mix.setTargetValue (1.0f);
        updateCoefficients();
    }

    // The detector: rises with the attack coefficient, falls (or holds) with the release one.
    float followEnvelope (float peak) noexcept
    {
        const float coeff = peak > envelope ? attackCoeff : releaseCoeff;
        envelope = peak + (envelope - peak) * coeff;
        return envelope;
    }

    void process (juce::dsp::AudioBlock<float>& block) noexcept
    {
        const auto numChannels = block.getNumChannels();
        const auto numSamples = block.getNumSamples();

        if (numSamples == 0)
        {
            lastGainReductionDb = 0.0f;
            return;
        }

        float maxReduction = 0.0f;

        for (size_t i = 0; i < numSamples; ++i)
        {
            float peak = 0.0f;

            for (size_t c = 0; c < numChannels; ++c)
            {
                const float magnitude = std::abs (block.getChannelPointer (c)[i]);
                if (magnitude > peak) // a NaN sample never raises the peak
                    peak = magnitude;
            }

            const float level = envelopeLevelDb (followEnvelope (peak));
            const float reduction = kneeGainReductionDb (level - thresholdDb, ratio);
            const float gain = gainFromReductionDb (reduction);

            const float u = makeup.getNextValue();
            const float w = mix.getNextValue();

            for (size_t c = 0; c < numChannels; ++c)
            {
                float* data = block.getChannelPointer (c);
                const float x = data[i];
                data[i] = x * (1.0f - w) + ((gain * x) * u) * w;
            }

            if (reduction > maxReduction)
                maxReduction = reduction;
        }

        lastGainReductionDb = maxReduction;
    }

private:
    void updateCoefficients() noexcept
    {
        attackCoeff = timeConstantCoeff (attackMs, sampleRate);
        releaseCoeff = timeConstantCoeff (releaseMs, sampleRate);
    }
};
} // namespace qor
