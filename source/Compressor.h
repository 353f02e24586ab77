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
//
// Driven only through prepare, setParameters and the two block calls: process
// for one band, processTogether for several bands of one signal path, whose
// detectors then run side by side in one loop.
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

    // `level` picks the compiled form of the gain computation (the best this
    // CPU runs unless a test asks for less).
    void prepare (double newSampleRate, vec::Level level = vec::bestLevel()) noexcept
    {
        sampleRate = newSampleRate;
        makeup.reset (sampleRate, rampSeconds);
        mix.reset (sampleRate, rampSeconds);
        envelope = 0.0f;
        lastGainReductionDb = reductionBeforeLastCall = 0.0f;
        updateCoefficients();
       #if QOR_HAS_VECTOR_TYPES
        gainPass = gainPassFor (vec::usableLevel (level));
       #else
        juce::ignoreUnused (level);
       #endif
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

    // Compresses the block in place and records its largest reduction.
    void process (juce::dsp::AudioBlock<float>& block) noexcept
    {
        const auto numChannels = block.getNumChannels();
        const auto numSamples = block.getNumSamples();

        if (numChannels > maxChannels)
        {
            // More channels than the passes take: one sample at a time.
            reductionBeforeLastCall = 0.0f;
            lastGainReductionDb = processPlain ([&block] (size_t c) { return block.getChannelPointer (c); }, numChannels, numSamples);
            return;
        }

        float* channels[maxChannels] {};
        for (size_t c = 0; c < numChannels; ++c)
            channels[c] = block.getChannelPointer (c);

        Compressor* self[] { this };
        float* const* bands[] { channels };
        processTogether (self, bands, numChannels, numSamples);
    }

    // Whether the samples of a call start a new block or continue the last one
    // (a block worked through in pieces); the reported reduction covers the block.
    enum class Report { newBlock, sameBlock };

    // K compressors, each in place on its own band of numChannels channels
    // and numSamples samples (numChannels <= maxChannels).
    template <size_t K>
    static void processTogether (Compressor* const (&comps)[K], float* const* const (&bands)[K],
                                 size_t numChannels, size_t numSamples, Report report = Report::newBlock) noexcept
    {
        float reductions[K] {};

        if (numSamples > 0)
        {
            bool resting = QOR_HAS_VECTOR_TYPES != 0;
            for (auto* comp : comps)
                resting = resting && comp->rampsResting();

            if (resting)
                passes (comps, bands, numChannels, numSamples, reductions);
            else
                for (size_t k = 0; k < K; ++k)
                {
                    const auto bandChannels = bands[k];
                    reductions[k] = comps[k]->processPlain ([bandChannels] (size_t c) { return bandChannels[c]; },
                                                            numChannels, numSamples);
                }
        }

        for (size_t k = 0; k < K; ++k)
        {
            auto& comp = *comps[k];
            comp.reductionBeforeLastCall = report == Report::sameBlock ? comp.lastGainReductionDb : 0.0f;
            comp.lastGainReductionDb = std::max (comp.reductionBeforeLastCall, reductions[k]);
        }
    }

    // Forgets the detector, and the last call's reduction from the report
    // (after the signal path had to throw away state that went non-finite):
    // what earlier pieces of the same block reduced still counts.
    void resetDetector() noexcept
    {
        envelope = 0.0f;
        lastGainReductionDb = reductionBeforeLastCall;
    }

    bool detectorIsFinite() const noexcept { return std::isfinite (envelope); }

    static constexpr size_t maxChannels = 8;

private:
    // The report before the last processTogether call added to it.
    float reductionBeforeLastCall = 0.0f;

    bool rampsResting() const noexcept { return ! makeup.isSmoothing() && ! mix.isSmoothing(); }

    // The detector: rises with the attack coefficient, falls (or holds) with the release one.
    static float follow (float envelopeNow, float peak, float attack, float release) noexcept
    {
        const float coeff = peak > envelopeNow ? attack : release;
        return peak + (envelopeNow - peak) * coeff;
    }

    // The largest |x| over the channels at sample i; a NaN never raises it.
    // C is the channel count when known at compile time, 0 otherwise.
    template <int C>
    static QOR_ALWAYS_INLINE float peakAt (float* const* channels, size_t numChannels, size_t i) noexcept
    {
        float peak = 0.0f;
        for (size_t c = 0; c < (C > 0 ? (size_t) C : numChannels); ++c)
        {
            const float magnitude = std::abs (channels[c][i]);
            if (magnitude > peak)
                peak = magnitude;
        }
        return peak;
    }

    // One sample at a time, one logarithm and one exponential per sample: the
    // straightforward computation, used while a ramp moves. Returns the
    // largest reduction.
    template <typename ChannelAt>
    float processPlain (ChannelAt&& channel, size_t numChannels, size_t numSamples) noexcept
    {
        float maxReduction = 0.0f;

        for (size_t i = 0; i < numSamples; ++i)
        {
            float peak = 0.0f;

            for (size_t c = 0; c < numChannels; ++c)
            {
                const float magnitude = std::abs (channel (c)[i]);
                if (magnitude > peak) // a NaN sample never raises the peak
                    peak = magnitude;
            }

            envelope = follow (envelope, peak, attackCoeff, releaseCoeff);
            const float level = envelopeLevelDb (envelope);
            const float reduction = kneeGainReductionDb (level - thresholdDb, ratio);
            const float gain = gainFromReductionDb (reduction);

            const float u = makeup.getNextValue();
            const float w = mix.getNextValue();

            for (size_t c = 0; c < numChannels; ++c)
            {
                float* data = channel (c);
                const float x = data[i];
                data[i] = x * (1.0f - w) + ((gain * x) * u) * w;
            }

            if (reduction > maxReduction)
                maxReduction = reduction;
        }

        return maxReduction;
    }

    template <size_t K>
    static void passes (Compressor* const (&comps)[K], float* const* const (&bands)[K],
                        size_t numChannels, size_t numSamples, float (&reductions)[K]) noexcept
    {
       #if QOR_HAS_VECTOR_TYPES
        // While the ramps rest, the makeup and mix values are the same for
        // every sample, and the block is done in passes: the detectors
        // (sequential, K recurrences side by side), then the gains of many
        // samples at once, then the multiplies. The results equal processPlain's.
        if (numChannels == 1)
            passesFor<K, 1> (comps, bands, numChannels, numSamples, reductions);
        else if (numChannels == 2)
            passesFor<K, 2> (comps, bands, numChannels, numSamples, reductions);
        else
            passesFor<K, 0> (comps, bands, numChannels, numSamples, reductions);
       #else
        juce::ignoreUnused (comps, bands, numChannels, numSamples, reductions);
       #endif
    }

   #if QOR_HAS_VECTOR_TYPES
    static constexpr size_t passLength = 128;

    template <size_t K, int C>
    static void passesFor (Compressor* const (&comps)[K], float* const* const (&bands)[K],
                           size_t numChannels, size_t numSamples, float (&reductions)[K]) noexcept
    {
        alignas (64) float env[K][passLength];
        float e[K], attack[K], release[K];
        for (size_t k = 0; k < K; ++k)
        {
            e[k] = comps[k]->envelope;
            attack[k] = comps[k]->attackCoeff;
            release[k] = comps[k]->releaseCoeff;
        }

        for (size_t start = 0; start < numSamples; start += passLength)
        {
            const size_t count = std::min (passLength, numSamples - start);

            for (size_t i = 0; i < count; ++i)
                for (size_t k = 0; k < K; ++k)
                {
                    e[k] = follow (e[k], peakAt<C> (bands[k], numChannels, start + i), attack[k], release[k]);
                    env[k][i] = e[k];
                }

            for (size_t k = 0; k < K; ++k)
                reductions[k] = std::max (reductions[k], comps[k]->gainPass (*comps[k], bands[k], numChannels, start, env[k], count));
        }

        for (size_t k = 0; k < K; ++k)
            comps[k]->envelope = e[k];
    }

    // Gains for the detector values env[0..n) applied to samples
    // [start, start + n) of the channels; returns the largest reduction.
    using GainPass = float (*) (Compressor&, float* const* channels, size_t numChannels, size_t start, const float* env, size_t n) noexcept;

    static float gainsBaseline (Compressor& c, float* const* ch, size_t m, size_t start, const float* env, size_t n) noexcept
    {
        return c.gains<4> (ch, m, start, env, n);
    }

   #if QOR_HAS_AVX2_VARIANT
    QOR_TARGET_AVX2 static float gainsAvx2 (Compressor& c, float* const* ch, size_t m, size_t start, const float* env, size_t n) noexcept
    {
        return c.gains<8> (ch, m, start, env, n);
    }

    QOR_TARGET_AVX512 static float gainsAvx512 (Compressor& c, float* const* ch, size_t m, size_t start, const float* env, size_t n) noexcept
    {
        return c.gains<8> (ch, m, start, env, n);
    }
   #endif

    static GainPass gainPassFor (vec::Level level) noexcept
    {
       #if QOR_HAS_AVX2_VARIANT
        switch (level)
        {
            case vec::Level::avx512: return gainsAvx512;
            case vec::Level::avx2:   return gainsAvx2;
            case vec::Level::baseline: break;
        }
       #else
        juce::ignoreUnused (level);
       #endif
        return gainsBaseline;
    }

    GainPass gainPass = gainsBaseline;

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

    // N lanes at a time: level, knee and gain as in processPlain, with log10
    // and exp10 evaluated together for all lanes.
    template <int N>
    QOR_ALWAYS_INLINE float gains (float* const* channels, size_t numChannels, size_t start, const float* env, size_t n) noexcept
    {
        using namespace vec;
        using f32 = typename Lanes<N>::f32;

        const float u = makeup.getTargetValue();
        const float w = mix.getTargetValue();
        const float skipBelow = noReductionBelow();
        const float kneeScale = 1.0f - 1.0f / ratio; // the same value the knee formula computes
        constexpr float lowest = std::numeric_limits<float>::min(), highest = std::numeric_limits<float>::max();

        alignas (64) float gain[passLength];
        f32 maxReductionLanes {};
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
            maxReductionLanes = r > maxReductionLanes ? r : maxReductionLanes;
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
            maxReduction = std::max (maxReduction, maxReductionLanes[lane]);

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
