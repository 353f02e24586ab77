#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "ExactCompare.h"
#include "VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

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
// Driven only through prepare, setParameters and the block calls: process for
// one band, processTogether for several bands of one signal path (their
// detectors then run side by side), and compressFromDetector for a band whose
// detector the caller ran itself with follow() and louder() (the signal
// path's kernel does, alongside its crossover).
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

    // The detector's step: rises with the attack coefficient, falls (or holds)
    // with the release one. T is a float or lanes of floats (the same
    // operations in every lane).
    template <typename T>
    static QOR_ALWAYS_INLINE T follow (T envelopeNow, T peak, T attack, T release) noexcept
    {
        const T coeff = peak > envelopeNow ? attack : release;
        return peak + (envelopeNow - peak) * coeff;
    }

    // The peak so far after one more channel's magnitude: a NaN never raises it.
    template <typename T>
    static QOR_ALWAYS_INLINE T louder (T magnitude, T peak) noexcept { return magnitude > peak ? magnitude : peak; }

    // `level` picks the compiled form of the gain computation (the best this
    // CPU runs unless a test asks for less).
    void prepare (double newSampleRate, vec::Level level = vec::bestLevel()) noexcept
    {
        sampleRate = newSampleRate;
        makeup.reset (sampleRate, rampSeconds);
        mix.reset (sampleRate, rampSeconds);
        envelope = 0.0f;
        lastGainReductionDb = reductionBeforeLastPiece = 0.0f;
        updateCoefficients();
       #if QOR_HAS_VECTOR_TYPES
        restingPass = restingPassFor (vec::usableLevel (level));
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

        float* channels[maxChannels] {};
        if (numChannels > maxChannels)
        {
            // More channels than one call takes: the detector sees them all,
            // the gains go to each group of channels in turn.
            alignas (64) float detector[passLength];
            float reduction = 0.0f;
            for (size_t start = 0; start < numSamples; start += passLength)
            {
                const size_t count = std::min (passLength, numSamples - start);
                for (size_t i = 0; i < count; ++i)
                {
                    float peak = 0.0f;
                    for (size_t c = 0; c < numChannels; ++c)
                        peak = louder (std::abs (block.getChannelPointer (c)[start + i]), peak);
                    envelope = follow (envelope, peak, attackCoeff, releaseCoeff);
                    detector[i] = envelope;
                }
                reduction = std::max (reduction, compressGroups (block, start, detector, count));
            }
            reductionBeforeLastPiece = 0.0f;
            lastGainReductionDb = reduction;
            return;
        }

        for (size_t c = 0; c < numChannels; ++c)
            channels[c] = block.getChannelPointer (c);

        Compressor* self[] { this };
        float* const* bands[] { channels };
        processTogether (self, bands, numChannels, numSamples);
    }

    // Whether the samples of a call start a new block, start another piece of
    // the last one (a block worked through in pieces), or continue the last
    // call's piece; the reported reduction covers the block, and
    // resetDetector forgets the last piece.
    enum class Report { newBlock, sameBlock, samePiece };

    // K compressors, each in place on its own band of numChannels channels
    // and numSamples samples (numChannels <= maxChannels).
    template <size_t K>
    static void processTogether (Compressor* const (&comps)[K], float* const* const (&bands)[K],
                                 size_t numChannels, size_t numSamples, Report report = Report::newBlock) noexcept
    {
        float reductions[K] {};
        alignas (64) float detector[K][passLength];
        Detectors<K> detectors (comps);

        for (size_t start = 0; start < numSamples; start += passLength)
        {
            const size_t count = std::min (passLength, numSamples - start);

            // The detectors, K recurrences side by side.
            for (size_t i = 0; i < count; ++i)
            {
                float peak[K];
                for (size_t k = 0; k < K; ++k)
                {
                    peak[k] = 0.0f;
                    for (size_t c = 0; c < numChannels; ++c)
                        peak[k] = louder (std::abs (bands[k][c][start + i]), peak[k]);
                }
                detectors.step (peak, detector, i);
            }

            for (size_t k = 0; k < K; ++k)
                reductions[k] = std::max (reductions[k], comps[k]->compress (bands[k], numChannels, start, detector[k], count));
        }

        detectors.storeTo (comps);
        for (size_t k = 0; k < K; ++k)
            comps[k]->record (reductions[k], report);
    }

    // Compresses numChannels channels of numSamples samples in place, given
    // the detector's value after each sample (worked out by the caller with
    // follow and louder), and records the largest reduction.
    void compressFromDetector (float* const* channels, size_t numChannels, const float* detector, size_t numSamples,
                               Report report) noexcept
    {
        float reduction = 0.0f;
        for (size_t start = 0; start < numSamples; start += passLength)
            reduction = std::max (reduction, compress (channels, numChannels, start, detector + start,
                                                       std::min (passLength, numSamples - start)));
        record (reduction, report);
    }

    // Forgets the detector, and the last piece's reduction from the report
    // (after the signal path had to throw away state that went non-finite):
    // what earlier pieces of the same block reduced still counts.
    void resetDetector() noexcept
    {
        envelope = 0.0f;
        lastGainReductionDb = reductionBeforeLastPiece;
    }

    bool detectorIsFinite() const noexcept { return std::isfinite (envelope); }

    static constexpr size_t maxChannels = 8;

    // Samples per pass of the gain computation (its scratch lives on the stack).
    static constexpr size_t passLength = 128;

private:
    // The report before the last piece added to it.
    float reductionBeforeLastPiece = 0.0f;

    // K detectors' state while a call runs. With vector types (and K <= 4)
    // they sit in the lanes of one vector, so the choice of coefficient is a
    // blend, never a branch to mispredict.
    template <size_t K>
    struct Detectors
    {
       #if QOR_HAS_VECTOR_TYPES
        static constexpr bool inLanes = K <= 4;
       #else
        static constexpr bool inLanes = false;
       #endif
        using Lanes = std::conditional_t<inLanes, vec::Lanes<4>::f32, float[K]>;
        Lanes e {}, attack {}, release {};

        explicit Detectors (Compressor* const (&comps)[K]) noexcept
        {
            for (size_t k = 0; k < K; ++k)
            {
                e[k] = comps[k]->envelope;
                attack[k] = comps[k]->attackCoeff;
                release[k] = comps[k]->releaseCoeff;
            }
        }

        QOR_ALWAYS_INLINE void step (const float (&peak)[K], float (&out)[K][passLength], size_t i) noexcept
        {
            if constexpr (inLanes)
            {
                Lanes p {};
                for (size_t k = 0; k < K; ++k)
                    p[k] = peak[k];
                e = follow (e, p, attack, release);
            }
            else
            {
                for (size_t k = 0; k < K; ++k)
                    e[k] = follow (e[k], peak[k], attack[k], release[k]);
            }
            for (size_t k = 0; k < K; ++k)
                out[k][i] = e[k];
        }

        void storeTo (Compressor* const (&comps)[K]) const noexcept
        {
            for (size_t k = 0; k < K; ++k)
                comps[k]->envelope = e[k];
        }
    };

    void record (float reduction, Report report) noexcept
    {
        if (report != Report::samePiece)
            reductionBeforeLastPiece = report == Report::sameBlock ? lastGainReductionDb : 0.0f;
        lastGainReductionDb = std::max (report == Report::samePiece ? lastGainReductionDb : reductionBeforeLastPiece, reduction);
    }

    bool rampsResting() const noexcept { return ! makeup.isSmoothing() && ! mix.isSmoothing(); }

    // The gains for detector values [0, n) (n <= passLength) applied to
    // samples [start, start + n) of the channels; returns the largest reduction.
    float compress (float* const* channels, size_t numChannels, size_t start, const float* detector, size_t n) noexcept
    {
       #if QOR_HAS_VECTOR_TYPES
        // While the ramps rest, the makeup and mix values are the same for
        // every sample: all of it in the form compiled for this CPU.
        if (rampsResting())
            return restingPass (*this, channels, numChannels, start, detector, n);
       #endif

        alignas (64) float gain[passLength];
        const float reduction = gains (detector, n, gain);
        for (size_t i = 0; i < n; ++i)
        {
            const float u = makeup.getNextValue();
            const float w = mix.getNextValue();
            for (size_t c = 0; c < numChannels; ++c)
            {
                float& x = channels[c][start + i];
                x = x * (1.0f - w) + ((gain[i] * x) * u) * w;
            }
        }
        return reduction;
    }

    // compress() for a block of more than maxChannels channels, a group at a time.
    float compressGroups (juce::dsp::AudioBlock<float>& block, size_t start, const float* detector, size_t n) noexcept
    {
        alignas (64) float gain[passLength];
        const float reduction = gains (detector, n, gain);
        for (size_t i = 0; i < n; ++i)
        {
            const float u = makeup.getNextValue();
            const float w = mix.getNextValue();
            for (size_t c = 0; c < block.getNumChannels(); ++c)
            {
                float& x = block.getChannelPointer (c)[start + i];
                x = x * (1.0f - w) + ((gain[i] * x) * u) * w;
            }
        }
        return reduction;
    }

    // gain[i] for detector[i], i < n; returns the largest reduction.
    float gains (const float* detector, size_t n, float* gain) const noexcept
    {
       #if QOR_HAS_VECTOR_TYPES
        return gainsIn<4> (detector, n, gain);
       #else
        // One logarithm and one exponential per sample: the plain computation.
        float maxReduction = 0.0f;
        for (size_t i = 0; i < n; ++i)
        {
            const float reduction = kneeGainReductionDb (envelopeLevelDb (detector[i]) - thresholdDb, ratio);
            maxReduction = std::max (maxReduction, reduction);
            gain[i] = gainFromReductionDb (reduction);
        }
        return maxReduction;
       #endif
    }

   #if QOR_HAS_VECTOR_TYPES
    // compress() while the ramps rest, in the form compiled for each level.
    using RestingPass = float (*) (Compressor&, float* const* channels, size_t numChannels, size_t start,
                                   const float* detector, size_t n) noexcept;

    template <int N>
    QOR_ALWAYS_INLINE float compressResting (float* const* channels, size_t numChannels, size_t start, const float* detector, size_t n) noexcept
    {
        alignas (64) float gain[passLength];
        const float reduction = gainsIn<N> (detector, n, gain);
        const float u = makeup.getTargetValue();
        const float w = mix.getTargetValue();
        for (size_t c = 0; c < numChannels; ++c)
        {
            float* data = channels[c] + start;
            for (size_t i = 0; i < n; ++i)
                data[i] = data[i] * (1.0f - w) + ((gain[i] * data[i]) * u) * w;
        }
        return reduction;
    }

    static float restingBaseline (Compressor& c, float* const* ch, size_t m, size_t start, const float* d, size_t n) noexcept
    {
        return c.compressResting<4> (ch, m, start, d, n);
    }

   #if QOR_HAS_AVX2_VARIANT
    QOR_TARGET_AVX2 static float restingAvx2 (Compressor& c, float* const* ch, size_t m, size_t start, const float* d, size_t n) noexcept
    {
        return c.compressResting<8> (ch, m, start, d, n);
    }

    QOR_TARGET_AVX512 static float restingAvx512 (Compressor& c, float* const* ch, size_t m, size_t start, const float* d, size_t n) noexcept
    {
        return c.compressResting<8> (ch, m, start, d, n);
    }
   #endif

    static RestingPass restingPassFor (vec::Level level) noexcept
    {
       #if QOR_HAS_AVX2_VARIANT
        switch (level)
        {
            case vec::Level::avx512: return restingAvx512;
            case vec::Level::avx2:   return restingAvx2;
            case vec::Level::baseline: break;
        }
       #else
        juce::ignoreUnused (level);
       #endif
        return restingBaseline;
    }

    RestingPass restingPass = restingBaseline;

    // Level, knee and gain as the plain computation works them out, N lanes
    // at a time, in two passes (levels and reductions, then gains) so that
    // the long computations of neighbouring groups overlap. Every sample goes
    // through the vectorised log10 and exp10 (a short last group is padded),
    // so the result does not depend on how a block is cut.
    template <int N>
    QOR_ALWAYS_INLINE float gainsIn (const float* detector, size_t n, float* gain) const noexcept
    {
        using namespace vec;
        using f32 = typename Lanes<N>::f32;
        using i32 = typename Lanes<N>::i32;
        constexpr float lowest = std::numeric_limits<float>::min(), highest = std::numeric_limits<float>::max();
        constexpr float infinity = std::numeric_limits<float>::infinity();
        const float kneeScale = 1.0f - 1.0f / ratio; // the same value the knee formula computes

        alignas (64) float reduction[passLength + N];
        const size_t groups = (n + N - 1) / N;
        bool anyReduction = false;

        for (size_t g = 0; g < groups; ++g)
        {
            const size_t i = g * N;
            f32 e {};
            if (i + N <= n)
                loadLanes (e, detector + i);
            else
                for (int lane = 0; lane < N; ++lane)
                    e[lane] = detector[std::min (i + (size_t) lane, n - 1)];

            // Far below the knee (see setParameters): no reduction, exactly.
            if (allLanes (e < noReductionBelow))
            {
                storeLanes (reduction + i, f32 {});
                continue;
            }

            // The level of a normal envelope; -100 dB for 0, denormals and
            // NaN, +inf for +inf (which reduces by nothing: see the knee).
            const i32 normal = e >= lowest && e <= highest;
            f32 level;
            log10Normal<N> (level, normal ? e : 1.0f);
            level = 20.0f * level;
            level = level > -100.0f ? level : -100.0f;
            level = normal ? level : (e == infinity ? infinity : -100.0f);

            const f32 d = level - thresholdDb;
            const f32 above = d - d / ratio;
            const f32 knee = d - (d + (d + 3.0f) * (d + 3.0f) * kneeScale / -12.0f);
            f32 r = d <= -3.0f ? 0.0f : (d >= 3.0f ? above : knee);
            r = r > 0.0f ? r : 0.0f; // also catches NaN
            anyReduction = anyReduction || anyLane (r > 0.0f);
            storeLanes (reduction + i, r);
        }

        f32 largest {};
        for (size_t g = 0; g < groups; ++g)
        {
            const size_t i = g * N;
            f32 r;
            loadLanes (r, reduction + i);
            f32 x = f32 {} + 1.0f;
            if (anyReduction && anyLane (r > 0.0f))
            {
                f32 g10;
                exp10Small<N> (g10, r * -0.05f);
                x = r == 0.0f ? 1.0f : (r >= 100.0f ? 0.0f : g10);
                largest = r > largest ? r : largest;
            }
            if (i + N <= n)
                storeLanes (gain + i, x);
            else
                for (size_t j = i; j < n; ++j)
                    gain[j] = x[j - i];
        }

        float maxReduction = 0.0f;
        for (int lane = 0; lane < N; ++lane)
            maxReduction = std::max (maxReduction, largest[lane]);
        return maxReduction;
    }
   #endif

    // Below this envelope the level is so far under the knee that the
    // reduction is exactly 0 (with a margin of 0.009 dB over the rounding of
    // the level); 0 when the floor level of -100 dB itself would reduce.
    float noReductionBelow = 0.0f;

    // What the coefficients and the edge above were last worked out for:
    // setParameters runs every block, the exponentials only when these change.
    struct CoefficientKey
    {
        double rate = -1.0;
        float attack = -1.0f, release = -1.0f;
    };
    CoefficientKey coefficientsFor;
    float edgeFor = std::numeric_limits<float>::quiet_NaN();

    template <typename T>
    static bool sameBits (const T& a, const T& b) noexcept { return std::memcmp (&a, &b, sizeof (T)) == 0; }

    void updateCoefficients() noexcept
    {
        if (! sameBits (sampleRate, coefficientsFor.rate) || ! sameBits (attackMs, coefficientsFor.attack)
            || ! sameBits (releaseMs, coefficientsFor.release))
        {
            attackCoeff = timeConstantCoeff (attackMs, sampleRate);
            releaseCoeff = timeConstantCoeff (releaseMs, sampleRate);
            coefficientsFor = { sampleRate, attackMs, releaseMs };
        }

        if (! sameBits (thresholdDb, edgeFor))
        {
            noReductionBelow = 0.0f;
            if (-100.0f - thresholdDb <= -3.0f)
            {
                const double e = std::pow (10.0, (static_cast<double> (thresholdDb) - 3.0) / 20.0) * 0.999;
                noReductionBelow = e < 3.0e38 ? static_cast<float> (e) : std::numeric_limits<float>::infinity();
            }
            edgeFor = thresholdDb;
        }
    }
};
} // namespace qor
