#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "ExactCompare.h"
#include "VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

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
    if (exactlyEqual (r, 0.0f))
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
        const auto numSamples = block.getNumSamples();

        if (numSamples == 0)
        {
            lastGainReductionDb = 0.0f;
            return;
        }

       #if QOR_HAS_VECTOR_TYPES
        // While the ramps rest, the makeup and mix values are the same for
        // every sample, and the block is done in passes: the detector
        // (sequential), then the gains of many samples at once, then the
        // multiplies. The results equal processPlain's.
        if (rampsResting())
        {
            processInPasses (block);
            return;
        }
       #endif

        processPlain (block);
    }

    // One sample at a time, one logarithm and one exponential per sample: the
    // straightforward computation, used while a ramp moves.
    void processPlain (juce::dsp::AudioBlock<float>& block) noexcept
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
   #if QOR_HAS_VECTOR_TYPES
    // Below this envelope the level is so far under the knee that the
    // reduction is exactly 0 (with a margin of 0.009 dB over the rounding of
    // the level); 0 when the floor level of -100 dB itself would reduce.
    float noReductionBelow() noexcept
    {
        if (std::memcmp (&thresholdDb, &edgeThreshold, sizeof (float)) == 0)
            return edge;

        edgeThreshold = thresholdDb;
        edge = 0.0f;
        if (-100.0f - thresholdDb <= -3.0f)
        {
            const double e = std::pow (10.0, (static_cast<double> (thresholdDb) - 3.0) / 20.0) * 0.999;
            edge = e < 3.0e38 ? static_cast<float> (e) : std::numeric_limits<float>::infinity();
        }
        return edge;
    }

    // noReductionBelow() for the threshold it last saw.
    float edgeThreshold = std::numeric_limits<float>::quiet_NaN();
    float edge = 0.0f;

    void processInPasses (juce::dsp::AudioBlock<float>& block) noexcept
    {
        const auto numChannels = block.getNumChannels();
        const auto numSamples = block.getNumSamples();
        float* channels[maxPassChannels];
        float maxReduction = 0.0f;

        if (numChannels > maxPassChannels)
            return processPlain (block);

        for (size_t c = 0; c < numChannels; ++c)
            channels[c] = block.getChannelPointer (c);

        alignas (16) float env[passLength];

        for (size_t start = 0; start < numSamples; start += passLength)
        {
            const size_t n = std::min (passLength, numSamples - start);
            followEnvelopes (channels, numChannels, start, env, n);
            maxReduction = std::max (maxReduction, applyDetected (channels, numChannels, start, env, n));
        }

        lastGainReductionDb = maxReduction;
    }

    static constexpr size_t maxPassChannels = 8;
   #endif

public:
   #if QOR_HAS_VECTOR_TYPES
    // The pieces of process() for a signal path that runs several detectors
    // in one loop. They apply while the ramps rest.
    static constexpr size_t passLength = 128;

    bool rampsResting() const noexcept { return ! makeup.isSmoothing() && ! mix.isSmoothing(); }

    // The detector over samples [start, start + n) of the channels, n <= passLength;
    // env receives its value after each sample.
    void followEnvelopes (float* const* channels, size_t numChannels, size_t start, float* env, size_t n) noexcept
    {
        if (numChannels == 2)
        {
            const float* a = channels[0] + start;
            const float* b = channels[1] + start;
            for (size_t i = 0; i < n; ++i)
                env[i] = followEnvelope (peakOf (a[i], b[i]));
            return;
        }

        for (size_t i = 0; i < n; ++i)
        {
            float peak = 0.0f;
            for (size_t c = 0; c < numChannels; ++c)
            {
                const float magnitude = std::abs (channels[c][start + i]);
                if (magnitude > peak)
                    peak = magnitude;
            }
            env[i] = followEnvelope (peak);
        }
    }

    // The channel-linked peak of a stereo sample, NaN-blind like process().
    static float peakOf (float a, float b) noexcept
    {
        float peak = 0.0f;
        const float ma = std::abs (a);
        if (ma > peak)
            peak = ma;
        const float mb = std::abs (b);
        if (mb > peak)
            peak = mb;
        return peak;
    }

    // Gains for the detector values env[0..n) applied to samples
    // [start, start + n) of the channels; returns the largest reduction.
    float applyDetected (float* const* channels, size_t numChannels, size_t start, const float* env, size_t n) noexcept
    {
       #if QOR_HAS_AVX2_VARIANT
        if (vec::hasAvx512)
            return applyDetectedAvx512 (channels, numChannels, start, env, n);
        if (vec::hasAvx2)
            return applyDetectedAvx2 (channels, numChannels, start, env, n);
       #endif
        return applyDetectedBody<4> (channels, numChannels, start, env, n);
    }

private:
   #if QOR_HAS_AVX2_VARIANT
    QOR_TARGET_AVX2 float applyDetectedAvx2 (float* const* channels, size_t numChannels, size_t start, const float* env, size_t n) noexcept
    {
        return applyDetectedBody<8> (channels, numChannels, start, env, n);
    }

    QOR_TARGET_AVX512 float applyDetectedAvx512 (float* const* channels, size_t numChannels, size_t start, const float* env, size_t n) noexcept
    {
        return applyDetectedBody<8> (channels, numChannels, start, env, n);
    }
   #endif

    // N lanes at a time: level, knee and gain as in process(), with log10 and
    // exp10 evaluated together for all lanes.
    template <int N>
    QOR_ALWAYS_INLINE float applyDetectedBody (float* const* channels, size_t numChannels, size_t start, const float* env, size_t n) noexcept
    {
        using namespace vec;
        using f32 = typename Lanes<N>::f32;

        const float u = makeup.getTargetValue();
        const float w = mix.getTargetValue();
        const float skipBelow = noReductionBelow();
        const float kneeScale = 1.0f - 1.0f / ratio; // the same value the knee formula computes
        constexpr float lowest = std::numeric_limits<float>::min(), highest = std::numeric_limits<float>::max();

        alignas (64) float gain[passLength];
        f32 maxReduction4 {};
        float maxReduction = 0.0f;

        size_t i = 0;
        for (; i + N <= n; i += N)
        {
            f32 e;
            loadLanes (e, env + i);

            bool allBelow = true, allNormal = true;
            for (int lane = 0; lane < N; ++lane)
            {
                allBelow &= e[lane] < skipBelow;
                allNormal &= e[lane] >= lowest && e[lane] <= highest;
            }

            if (allBelow)
            {
                for (int lane = 0; lane < N; ++lane)
                    gain[i + (size_t) lane] = 1.0f;
                continue;
            }

            if (! allNormal)
            {
                for (size_t j = i; j < i + N; ++j)
                    gain[j] = gainForEnvelope (env[j], maxReduction);
                continue;
            }

            f32 level;
            log10Normal<N> (level, e);
            level = 20.0f * level;
            level = level > -100.0f ? level : -100.0f;

            const f32 d = level - thresholdDb;
            const f32 above = d - d / ratio;
            const f32 knee = d - (d + (d + 3.0f) * (d + 3.0f) * kneeScale / -12.0f);
            f32 r = d <= -3.0f ? 0.0f : (d >= 3.0f ? above : knee);
            r = r > 0.0f ? r : 0.0f;

            f32 g;
            exp10Small<N> (g, r * -0.05f);
            storeLanes (gain + i, r == 0.0f ? 1.0f : (r >= 100.0f ? 0.0f : g));
            maxReduction4 = r > maxReduction4 ? r : maxReduction4;
        }

        for (; i < n; ++i)
            gain[i] = gainForEnvelope (env[i], maxReduction);

        for (size_t c = 0; c < numChannels; ++c)
        {
            float* data = channels[c] + start;
            for (size_t j = 0; j < n; ++j)
                data[j] = data[j] * (1.0f - w) + ((gain[j] * data[j]) * u) * w;
        }

        for (int lane = 0; lane < N; ++lane)
            maxReduction = std::max (maxReduction, maxReduction4[lane]);

        return maxReduction;
    }

    float gainForEnvelope (float e, float& maxReduction) const noexcept
    {
        const float reduction = kneeGainReductionDb (envelopeLevelDb (e) - thresholdDb, ratio);
        maxReduction = std::max (maxReduction, reduction);
        return gainFromReductionDb (reduction);
    }
   #endif

    void updateCoefficients() noexcept
    {
        attackCoeff = timeConstantCoeff (attackMs, sampleRate);
        releaseCoeff = timeConstantCoeff (releaseMs, sampleRate);
    }
};
} // namespace qor
