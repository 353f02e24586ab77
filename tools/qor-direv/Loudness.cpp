#include "Loudness.h"

#include "VectorMath.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace qor::cli
{
namespace
{
    constexpr int shortTermSteps = 30, blockSteps = 4; // 3 s and 400 ms in steps of 100 ms

    // The interpolation for the true peak spans 48 samples of the oversampled
    // signal: 12 input samples at 4x, 24 at 2x. Each lane keeps the samples
    // before the current block that the longest needs.
    constexpr int span = 48, maxTaps = 24, history = maxTaps - 1;
    constexpr int overRead = 32; // how far past a block the interpolation's bound may look

    struct Section
    {
        double b0, b1, b2, a1, a2;
    };

    // The two sections of the K-weighting at any rate: the analog designs that
    // give BS.1770's published 48 kHz coefficients, through the bilinear
    // transform warped at their own frequency.
    std::array<Section, 2> kWeighting (double rate)
    {
        // High shelf, +4 dB from about 2 kHz up. Below a 3.7 kHz rate its
        // corner would pass half the rate; it is held under it there, so that
        // the rare file at such a rate still gets figures (approximate ones).
        double k = std::tan (juce::MathConstants<double>::pi * std::min (1681.974450955533, 0.45 * rate) / rate);
        double q = 0.7071752369554196;
        const double vh = std::pow (10.0, 3.999843853973347 / 20.0);
        const double vb = std::pow (vh, 0.4996667741545416);
        double a0 = 1.0 + k / q + k * k;
        const Section shelf { (vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
                              2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0 };

        // High-pass at 38 Hz; its numerator is 1, -2, 1 at every rate.
        k = std::tan (juce::MathConstants<double>::pi * 38.13547087602444 / rate);
        q = 0.5003270373238773;
        a0 = 1.0 + k / q + k * k;
        const Section highPass { 1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0 };

        return { shelf, highPass };
    }

    // The values between samples: oversampled 4x below 96 kHz, 2x below
    // 192 kHz (BS.1770 asks for 192 kHz at least), not at all above. Phase p of
    // F is the value p/F of the way between two samples: a Hann-windowed sinc
    // scaled to pass DC unchanged. Phase 0 is the samples themselves.
    //
    // The phases mirror each other: the half-way one is symmetric, and at 4x
    // the quarter and three-quarter ones are each other reversed. So each is
    // computed from sums and differences of sample pairs (k, taps - 1 - k):
    // half the multiplications.
    struct Interpolator
    {
        int factor = 1, taps = 0;
        // Per pair k < taps / 2: the half-way phase's weight, then (4x) the
        // weights of the sum and of the difference of the quarter phases.
        std::vector<float> weights;
        float gainBound = 1.0f; // no phase's output exceeds this times the largest sample it sees

        explicit Interpolator (double rate)
            : factor (rate < 96000.0 ? 4 : rate < 192000.0 ? 2 : 1),
              taps (span / factor)
        {
            if (factor == 1)
                return;

            const auto phase = [this] (int p)
            {
                // Weight k is for the k-th of `taps` samples, oldest first.
                std::vector<double> h ((size_t) taps);
                double sum = 0.0;
                for (int k = 0; k < taps; ++k)
                {
                    const int j = p + factor * (taps - 1 - k); // the tap of the upsampling filter
                    const double t = (j - span / 2.0) / factor;
                    const double sinc = std::sin (juce::MathConstants<double>::pi * t) / (juce::MathConstants<double>::pi * t);
                    const double hann = 0.5 * (1.0 - std::cos (juce::MathConstants<double>::twoPi * j / span));
                    h[(size_t) k] = sinc * hann;
                    sum += h[(size_t) k];
                }
                double absSum = 0.0;
                for (auto& w : h)
                {
                    w /= sum;
                    absSum += std::abs (w);
                }
                // A little over, for the float arithmetic of the interpolation.
                gainBound = std::max (gainBound, (float) (absSum * 1.0001));
                return h;
            };

            const int pairs = taps / 2;
            const auto half = phase (factor / 2);
            for (int k = 0; k < pairs; ++k)
                weights.push_back ((float) (half[(size_t) k] + half[(size_t) (taps - 1 - k)]) * 0.5f);
            if (factor == 4)
            {
                const auto quarter = phase (1);
                for (int k = 0; k < pairs; ++k)
                    weights.push_back ((float) (quarter[(size_t) k] + quarter[(size_t) (taps - 1 - k)]));
                for (int k = 0; k < pairs; ++k)
                    weights.push_back ((float) (quarter[(size_t) k] - quarter[(size_t) (taps - 1 - k)]));
            }
        }
    };

    // --- the kernels: plain loops over lanes, compiled for each vector level --

    // v := x in every lane. (Wide types are never returned: the calling
    // convention would depend on AVX.)
    template <typename V>
    QOR_ALWAYS_INLINE void splat (V& v, double x) noexcept
    {
        for (int l = 0; l < (int) (sizeof (V) / sizeof (double)); ++l)
            v[l] = x;
    }

    // The K-weighting memories of every lane: the input, the shelf's output and the high-pass's output, one and two frames back.
    struct FilterState
    {
        double x1[4] {}, x2[4] {}, y1[4] {}, y2[4] {}, z1[4] {}, z2[4] {};
        double sum[4] {};    // K-weighted squares summed over the current 100 ms
        double plain[4] {};  // the samples' own squares: zero in digital silence
    };

    // Runs n frames of every lane (C input channels, then C output channels)
    // through the K-weighting and adds up their squares.
    template <int C>
    QOR_ALWAYS_INLINE void kWeightFrames (FilterState& s, const std::array<Section, 2>& f, const float* const* lanes, int n) noexcept
    {
        constexpr int L = 2 * C;
        using V = typename vec::Lanes<L>::f64;

        V x1, x2, y1, y2, z1, z2, sum, plain;
        for (int l = 0; l < L; ++l)
        {
            x1[l] = s.x1[l]; x2[l] = s.x2[l];
            y1[l] = s.y1[l]; y2[l] = s.y2[l];
            z1[l] = s.z1[l]; z2[l] = s.z2[l];
            sum[l] = s.sum[l];
            plain[l] = s.plain[l];
        }

        V b0, b1, b2, a1, a2, c1, c2, two;
        splat (b0, f[0].b0); splat (b1, f[0].b1); splat (b2, f[0].b2);
        splat (a1, f[0].a1); splat (a2, f[0].a2);
        splat (c1, f[1].a1); splat (c2, f[1].a2); splat (two, 2.0);

        const auto frame = [lanes] (V& x, int i) QOR_ALWAYS_INLINE_LAMBDA
        {
            for (int l = 0; l < L; ++l)
                x[l] = lanes[l][i];
        };

        // Two frames a turn, so that the memories change places by renaming
        // instead of moves. The memory terms come first and the latest output
        // last: the loop carries only the last multiply-add of each section.
        int i = 0;
        for (; i + 2 <= n; i += 2)
        {
            V xa {}, xb {};
            frame (xa, i);
            frame (xb, i + 1);
            const V ya = ((b0 * xa + b1 * x1 + b2 * x2) - a2 * y2) - a1 * y1;
            const V za = ((ya + y2) - two * y1 - c2 * z2) - c1 * z1;
            const V yb = ((b0 * xb + b1 * xa + b2 * x1) - a2 * y1) - a1 * ya;
            const V zb = ((yb + y1) - two * ya - c2 * z1) - c1 * za;
            sum = sum + za * za + zb * zb;
            plain = plain + xa * xa + xb * xb;
            x2 = xa; x1 = xb;
            y2 = ya; y1 = yb;
            z2 = za; z1 = zb;
        }
        for (; i < n; ++i)
        {
            V x {};
            frame (x, i);
            const V y = ((b0 * x + b1 * x1 + b2 * x2) - a2 * y2) - a1 * y1;
            const V z = ((y + y2) - two * y1 - c2 * z2) - c1 * z1;
            sum = sum + z * z;
            plain = plain + x * x;
            x2 = x1; x1 = x;
            y2 = y1; y1 = y;
            z2 = z1; z1 = z;
        }

        for (int l = 0; l < L; ++l)
        {
            s.x1[l] = x1[l]; s.x2[l] = x2[l];
            s.y1[l] = y1[l]; s.y2[l] = y2[l];
            s.z1[l] = z1[l]; s.z2[l] = z2[l];
            s.sum[l] = sum[l];
            s.plain[l] = plain[l];
        }
    }

    // Copies n samples, those that are not finite as silence (as the processor
    // takes them), and returns the largest magnitude among them.
    template <int W>
    QOR_ALWAYS_INLINE float copyFinite (float* dest, const float* src, int n) noexcept
    {
        float m = 0.0f;
        int i = 0;
       #if QOR_HAS_VECTOR_TYPES
        constexpr float maxFinite = std::numeric_limits<float>::max();
        using V = typename vec::Lanes<W>::f32;
        V mv {};
        for (; i + W <= n; i += W)
        {
            V v;
            vec::loadLanes (v, src + i);
            V a = v < 0.0f ? -v : v;
            v = a <= maxFinite ? v : 0.0f; // NaN and infinities fail
            vec::storeLanes (dest + i, v);
            v = a <= maxFinite ? a : 0.0f;
            mv = v > mv ? v : mv;
        }
        for (int l = 0; l < W; ++l)
            m = std::max (m, mv[l]);
       #endif
        for (; i < n; ++i)
        {
            const float v = src[i];
            dest[i] = std::isfinite (v) ? v : 0.0f;
            m = std::max (m, std::abs (dest[i]));
        }
        return m;
    }

    // The largest magnitude of the interpolated values between n samples that
    // could exceed `floor`, every phase at once (see Interpolator; `quarters`
    // at 4x). Runs of W outputs whose samples, times `bound` (the most any
    // phase can gain), stay at or under the floor are skipped: they cannot
    // change the peak. x holds the taps - 1 samples before the first output's
    // own, then the n samples.
    template <int W, int taps, bool quarters>
    QOR_ALWAYS_INLINE float interpolatedMax (const float* x, int n, const float* w, float bound, float floor) noexcept
    {
        constexpr int pairs = taps / 2;
        const float* const half = w;
        const float* const sums = w + pairs;
        const float* const differences = w + 2 * pairs;

        float m = 0.0f;
        int i = 0;
       #if QOR_HAS_VECTOR_TYPES
        using V = typename vec::Lanes<W>::f32;
        constexpr int runs = (W + taps - 1 + W - 1) / W; // runs of W samples that W outputs see, at least
        V mv {};
        for (; i + W <= n; i += W)
        {
            // The largest sample the outputs i .. i + W - 1 see (and perhaps a
            // few after them, which only makes the bound looser).
            V big {};
            for (int r = 0; r < runs; ++r)
            {
                V v;
                vec::loadLanes (v, x + i + r * W);
                v = v < 0.0f ? -v : v;
                big = v > big ? v : big;
            }
            float largest = 0.0f;
            for (int l = 0; l < W; ++l)
                largest = std::max (largest, big[l]);
            if (largest * bound <= floor)
                continue;

            V h {}, s {}, d {};
            for (int k = 0; k < pairs; ++k)
            {
                V a, b;
                vec::loadLanes (a, x + i + k);
                vec::loadLanes (b, x + i + taps - 1 - k);
                const V sum = a + b;
                h = h + sum * half[k];
                if constexpr (quarters)
                {
                    s = s + sum * sums[k];
                    d = d + (a - b) * differences[k];
                }
            }
            h = h < 0.0f ? -h : h;
            mv = h > mv ? h : mv;
            if constexpr (quarters)
            {
                // The quarter phases are (s + d) / 2 and (s - d) / 2.
                s = s < 0.0f ? -s : s;
                d = d < 0.0f ? -d : d;
                const V q = (s + d) * 0.5f;
                mv = q > mv ? q : mv;
            }
        }
        for (int l = 0; l < W; ++l)
            m = std::max (m, mv[l]);
       #else
        juce::ignoreUnused (bound, floor);
       #endif
        for (; i < n; ++i)
        {
            float h = 0.0f, s = 0.0f, d = 0.0f;
            for (int k = 0; k < pairs; ++k)
            {
                const float a = x[i + k], b = x[i + taps - 1 - k];
                h += (a + b) * half[k];
                if constexpr (quarters)
                {
                    s += (a + b) * sums[k];
                    d += (a - b) * differences[k];
                }
            }
            m = std::max (m, std::abs (h));
            if constexpr (quarters)
                m = std::max (m, (std::abs (s) + std::abs (d)) * 0.5f);
        }
        return m;
    }

    using InterpolatedMax = float (*) (const float*, int, const float*, float, float) noexcept;

    struct Kernels
    {
        void (*kWeight[2]) (FilterState&, const std::array<Section, 2>&, const float* const*, int) noexcept;
        float (*copyFinite) (float*, const float*, int) noexcept;
        InterpolatedMax fourTimes, twice;
    };

    template <int C>
    void kWeightBaseline (FilterState& s, const std::array<Section, 2>& f, const float* const* l, int n) noexcept { kWeightFrames<C> (s, f, l, n); }
    float copyFiniteBaseline (float* d, const float* s, int n) noexcept { return copyFinite<4> (d, s, n); }
    template <int taps, bool quarters>
    float interpolatedMaxBaseline (const float* x, int n, const float* g, float b, float f) noexcept { return interpolatedMax<4, taps, quarters> (x, n, g, b, f); }

   #if QOR_HAS_AVX2_VARIANT
    // Fused multiply-adds are welcome here (this file is compiled to contract
    // them): the measurement is held to its tolerances, not to bit patterns.
    #define QOR_TARGET_AVX2_FMA __attribute__ ((target ("avx2,fma")))
    #define QOR_TARGET_AVX512_FMA __attribute__ ((target ("avx2,fma,avx512f,avx512vl,avx512dq")))
    template <int C>
    QOR_TARGET_AVX2_FMA void kWeightAvx2 (FilterState& s, const std::array<Section, 2>& f, const float* const* l, int n) noexcept { kWeightFrames<C> (s, f, l, n); }
    QOR_TARGET_AVX2_FMA float copyFiniteAvx2 (float* d, const float* s, int n) noexcept { return copyFinite<8> (d, s, n); }
    template <int taps, bool quarters>
    QOR_TARGET_AVX2_FMA float interpolatedMaxAvx2 (const float* x, int n, const float* g, float b, float f) noexcept { return interpolatedMax<8, taps, quarters> (x, n, g, b, f); }
    QOR_TARGET_AVX512_FMA float copyFiniteAvx512 (float* d, const float* s, int n) noexcept { return copyFinite<16> (d, s, n); }
    template <int taps, bool quarters>
    QOR_TARGET_AVX512_FMA float interpolatedMaxAvx512 (const float* x, int n, const float* g, float b, float f) noexcept { return interpolatedMax<16, taps, quarters> (x, n, g, b, f); }
   #endif

    Kernels kernelsFor (vec::Level level)
    {
       #if QOR_HAS_AVX2_VARIANT
        if (__builtin_cpu_supports ("fma"))
            switch (level)
            {
                case vec::Level::avx512:
                    return { { kWeightAvx2<1>, kWeightAvx2<2> }, copyFiniteAvx512, interpolatedMaxAvx512<12, true>, interpolatedMaxAvx512<24, false> };
                case vec::Level::avx2:
                    return { { kWeightAvx2<1>, kWeightAvx2<2> }, copyFiniteAvx2, interpolatedMaxAvx2<12, true>, interpolatedMaxAvx2<24, false> };
                case vec::Level::baseline: break;
            }
       #endif
        juce::ignoreUnused (level);
        return { { kWeightBaseline<1>, kWeightBaseline<2> }, copyFiniteBaseline, interpolatedMaxBaseline<12, true>, interpolatedMaxBaseline<24, false> };
    }

    // What is kept of one signal (the input, or the output) from step to step.
    struct Signal
    {
        std::array<double, shortTermSteps> steps {}; // mean squares of the last 30 steps, summed over channels
        int sinceSound = shortTermSteps;             // steps since the last one that was not digital silence
        long long numSteps = 0;
        LoudnessHistogram blocks;       // 400 ms blocks above the absolute gate, for the integrated loudness
        LoudnessHistogram shortTerms;   // 3 s blocks above the absolute gate, for the range
        double maxShortTerm = 0.0;
        double reading = -1.0;          // the current 3 s mean square; -1: none yet
        double highest = -1.0;          // the highest reading during the current block
        float peak = 0.0f;              // the largest true-peak value so far, linear

        void step (double meanSquare, bool silent)
        {
            steps[(size_t) (numSteps % shortTermSteps)] = meanSquare;
            ++numSteps;
            sinceSound = silent ? sinceSound + 1 : 0;

            if (numSteps >= blockSteps)
            {
                double sum = 0.0;
                for (int j = 1; j <= blockSteps; ++j)
                    sum += steps[(size_t) ((numSteps - j) % shortTermSteps)];
                blocks.add (sum / blockSteps);
            }

            // Before the first 3 s the window holds silence where there was no
            // signal yet. 3 s of digital silence read nothing, not the fading
            // tail of the filters.
            double sum = 0.0;
            for (double s : steps)
                sum += s;
            reading = sinceSound >= shortTermSteps ? 0.0 : sum / shortTermSteps;
            highest = std::max (highest, reading);
            maxShortTerm = std::max (maxShortTerm, reading);
            if (numSteps >= shortTermSteps)
                shortTerms.add (reading);
        }

        LoudnessFigures figures() const
        {
            LoudnessFigures f;
            f.truePeak = peak > 0.0f ? 20.0 * std::log10 ((double) peak) : -INFINITY;
            f.maxShortTerm = lufsOf (maxShortTerm);

            f.integrated = integratedLoudness ({ &blocks });
            f.range = loudnessRange (shortTerms);
            return f;
        }
    };
} // namespace

struct LoudnessMeter::Impl
{
    Impl (double sampleRate, int channels, int maxBlockFrames)
        : numChannels (juce::jlimit (1, 2, channels)),
          maxBlock (juce::jmax (1, maxBlockFrames)),
          stepFrames (juce::jmax (1, (int) std::lround (sampleRate / 10.0))),
          filters (kWeighting (sampleRate)),
          interpolator (sampleRate),
          kernels (kernelsFor (vec::bestLevel()))
    {
        jassert (channels == 1 || channels == 2);
        for (int l = 0; l < 2 * numChannels; ++l)
            lanes.emplace_back ((size_t) (history + juce::jmax (maxBlock, maxTaps) + overRead), 0.0f);
    }

    const int numChannels, maxBlock, stepFrames;
    const std::array<Section, 2> filters;
    const Interpolator interpolator;
    const Kernels kernels;

    // Lane l: channel l of the input, then of the output; 11 samples of history,
    // then the block. Samples that are not finite count as silence, as in the processor.
    std::vector<std::vector<float>> lanes;
    float samplePeaks[4] {}; // of each lane's block
    int blockFrames = -1;    // the input block waiting for its output; -1: none
    FilterState filterState;
    int framesInStep = 0;
    Signal signals[2]; // input, output

    void take (int firstLane, const float* const* channels, int n)
    {
        for (int c = 0; c < numChannels; ++c)
            samplePeaks[firstLane + c] = kernels.copyFinite (lanes[(size_t) (firstLane + c)].data() + history, channels[c], n);
    }

    void measureBlock (int n)
    {
        juce::ScopedNoDenormals noDenormals;

        for (auto& s : signals)
            s.highest = s.reading;

        const float* lanePointers[4] {};
        for (int start = 0; start < n;)
        {
            const int m = juce::jmin (n - start, stepFrames - framesInStep);
            for (size_t l = 0; l < lanes.size(); ++l)
                lanePointers[l] = lanes[l].data() + history + start;
            kernels.kWeight[numChannels - 1] (filterState, filters, lanePointers, m);
            start += m;
            framesInStep += m;

            if (framesInStep == stepFrames)
            {
                for (int s = 0; s < 2; ++s)
                {
                    double sum = 0.0, plain = 0.0;
                    for (int c = 0; c < numChannels; ++c)
                    {
                        const int l = s * numChannels + c;
                        sum += filterState.sum[l];
                        plain += filterState.plain[l];
                        filterState.sum[l] = filterState.plain[l] = 0.0;
                    }
                    signals[s].step (sum / stepFrames, plain <= 0.0); // a sum of squares
                }
                framesInStep = 0;
            }
        }

        truePeaks (n);
    }

    // The largest sample and inter-sample value of each lane in the block. A
    // lane's interpolation is skipped when no value it could give would exceed
    // its signal's peak so far.
    void truePeaks (int n)
    {
        for (size_t l = 0; l < lanes.size(); ++l)
        {
            auto& signal = signals[l < (size_t) numChannels ? 0 : 1];
            const float* x = lanes[l].data();
            const float samplePeak = samplePeaks[l];
            signal.peak = std::max (signal.peak, samplePeak);

            if (interpolator.factor > 1)
            {
                const int taps = interpolator.taps;
                const float* seen = x + history - (taps - 1); // what the first output looks at
                float before = 0.0f; // the samples before the block that its first outputs see
                for (int k = 0; k < taps - 1; ++k)
                    before = std::max (before, std::abs (seen[k]));
                const float reach = std::max (samplePeak, before) * interpolator.gainBound;
                if (reach > signal.peak)
                    signal.peak = std::max (signal.peak, (interpolator.factor == 4 ? kernels.fourTimes : kernels.twice) (
                                                             seen, n, interpolator.weights.data(), interpolator.gainBound, signal.peak));
            }

            std::memmove (lanes[l].data(), x + n, sizeof (float) * history);
        }
    }
};

juce::String figureText (double value, int decimals)
{
    auto text = juce::String (value, decimals);
    if (text.startsWithChar ('-') && text.containsOnly ("-0."))
        text = text.substring (1);
    return text;
}

juce::String describeFigure (const LoudnessFigures& f, Figure which, int decimals)
{
    const double value = which == Figure::integrated ? f.integrated
                       : which == Figure::range      ? f.range
                       : which == Figure::truePeak   ? f.truePeak
                                                     : f.maxShortTerm;
    if (std::isfinite (value))
        return figureText (value, decimals);
    if (! std::isfinite (f.truePeak))
        return "silence";
    return which == Figure::range && std::isfinite (f.integrated) ? "none" : "below gate";
}

LoudnessMeter::LoudnessMeter (double sampleRate, int numChannels, int maxBlockFrames)
    : impl (std::make_unique<Impl> (sampleRate, numChannels, maxBlockFrames))
{
}

LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::addInput (const float* const* channels, int numFrames)
{
    jassert (numFrames >= 0 && numFrames <= impl->maxBlock);
    numFrames = juce::jlimit (0, impl->maxBlock, numFrames);
    impl->take (0, channels, numFrames);
    impl->blockFrames = numFrames;
}

void LoudnessMeter::addOutput (const float* const* channels, int numFrames)
{
    jassert (numFrames == impl->blockFrames);
    numFrames = juce::jlimit (0, juce::jmax (0, impl->blockFrames), numFrames);
    impl->take (impl->numChannels, channels, numFrames);
    impl->measureBlock (numFrames);
    impl->blockFrames = -1;
}

float LoudnessMeter::inputShortTerm() const noexcept { return (float) lufsOf (impl->signals[0].highest); }
float LoudnessMeter::outputShortTerm() const noexcept { return (float) lufsOf (impl->signals[1].highest); }

const LoudnessHistogram& LoudnessMeter::outputBlocks() const noexcept { return impl->signals[1].blocks; }

LoudnessResult LoudnessMeter::finish()
{
    // The values between the last samples and after them, as if silence followed.
    const int tail = impl->interpolator.factor > 1 ? impl->interpolator.taps - 1 : 0;
    for (auto& lane : impl->lanes)
        std::fill (lane.begin() + history, lane.begin() + history + tail, 0.0f);
    std::fill (std::begin (impl->samplePeaks), std::end (impl->samplePeaks), 0.0f);
    impl->truePeaks (tail);

    return { impl->signals[0].figures(), impl->signals[1].figures() };
}
} // namespace qor::cli
