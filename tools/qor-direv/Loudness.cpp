#include "Loudness.h"

#include "VectorMath.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace qor::cli
{
namespace
{
    constexpr double absoluteGate = -70.0;   // LUFS; the relative gates are 10 LU (integrated) and 20 LU (range) below
    constexpr double loudnessOffset = -0.691; // L = -0.691 + 10 log10 (K-weighted mean square)
    constexpr int shortTermSteps = 30, blockSteps = 4; // 3 s and 400 ms in steps of 100 ms

    // The interpolation for the true peak spans 48 samples of the oversampled
    // signal: 12 input samples at 4x, 24 at 2x. Each lane keeps the samples
    // before the current block that the longest needs.
    constexpr int span = 48, maxTaps = 24, history = maxTaps - 1;

    double lufsOf (double meanSquare) { return meanSquare > 0.0 ? loudnessOffset + 10.0 * std::log10 (meanSquare) : -INFINITY; }
    double meanSquareOf (double lufs) { return std::pow (10.0, (lufs - loudnessOffset) / 10.0); }

    struct Section
    {
        double b0, b1, b2, a1, a2;
    };

    // The two sections of the K-weighting at any rate: the analog designs that
    // give BS.1770's published 48 kHz coefficients, through the bilinear
    // transform warped at their own frequency.
    std::array<Section, 2> kWeighting (double rate)
    {
        // High shelf, +4 dB from about 2 kHz up.
        double k = std::tan (juce::MathConstants<double>::pi * 1681.974450955533 / rate);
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
    struct Interpolator
    {
        int factor = 1, taps = 0;
        std::vector<std::array<float, maxTaps>> phases; // [p - 1][k] weighs the k-th of `taps` samples, oldest first
        float gainBound = 1.0f;                         // no output exceeds this times the largest sample it sees

        explicit Interpolator (double rate)
            : factor (rate < 96000.0 ? 4 : rate < 192000.0 ? 2 : 1),
              taps (span / factor)
        {
            const int length = span + 1;
            const double centre = span / 2.0;
            for (int p = 1; p < factor; ++p)
            {
                std::array<double, maxTaps> h {};
                double sum = 0.0;
                for (int k = 0; k < taps; ++k)
                {
                    const int j = p + factor * (taps - 1 - k); // the tap of the upsampling filter
                    const double t = (j - centre) / factor;
                    const double sinc = std::sin (juce::MathConstants<double>::pi * t) / (juce::MathConstants<double>::pi * t);
                    const double hann = 0.5 * (1.0 - std::cos (juce::MathConstants<double>::twoPi * j / (length - 1)));
                    h[(size_t) k] = sinc * hann;
                    sum += h[(size_t) k];
                }
                std::array<float, maxTaps> phase {};
                double absSum = 0.0;
                for (int k = 0; k < taps; ++k)
                {
                    phase[(size_t) k] = (float) (h[(size_t) k] / sum);
                    absSum += std::abs ((double) phase[(size_t) k]);
                }
                phases.push_back (phase);
                // A little over, for the float arithmetic of the interpolation.
                gainBound = std::max (gainBound, (float) (absSum * 1.0001));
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

        for (int i = 0; i < n; ++i)
        {
            V x {};
            for (int l = 0; l < L; ++l)
                x[l] = lanes[l][i];

            // The memory terms first, the latest output last: the loop carries
            // only the last multiply and subtraction.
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

    // The largest magnitude among n samples.
    template <int W>
    QOR_ALWAYS_INLINE float absMax (const float* x, int n) noexcept
    {
        float m = 0.0f;
        int i = 0;
       #if QOR_HAS_VECTOR_TYPES
        using V = typename vec::Lanes<W>::f32;
        V mv {};
        for (; i + W <= n; i += W)
        {
            V v;
            vec::loadLanes (v, x + i);
            v = v < 0.0f ? -v : v;
            mv = v > mv ? v : mv;
        }
        for (int l = 0; l < W; ++l)
            m = std::max (m, mv[l]);
       #endif
        for (; i < n; ++i)
            m = std::max (m, std::abs (x[i]));
        return m;
    }

    // The largest magnitude of one interpolation phase over n outputs; x holds
    // the taps - 1 samples before the first output's own, then the n samples.
    template <int W, int taps>
    QOR_ALWAYS_INLINE float phaseMax (const float* x, int n, const float* g) noexcept
    {
        float m = 0.0f;
        int i = 0;
       #if QOR_HAS_VECTOR_TYPES
        using V = typename vec::Lanes<W>::f32;
        V mv {};
        for (; i + W <= n; i += W)
        {
            V acc, v;
            vec::loadLanes (acc, x + i);
            acc = acc * g[0];
            for (int k = 1; k < taps; ++k)
            {
                vec::loadLanes (v, x + i + k);
                acc = acc + v * g[k];
            }
            acc = acc < 0.0f ? -acc : acc;
            mv = acc > mv ? acc : mv;
        }
        for (int l = 0; l < W; ++l)
            m = std::max (m, mv[l]);
       #endif
        for (; i < n; ++i)
        {
            float acc = x[i] * g[0];
            for (int k = 1; k < taps; ++k)
                acc += x[i + k] * g[k];
            m = std::max (m, std::abs (acc));
        }
        return m;
    }

    using PhaseMax = float (*) (const float*, int, const float*) noexcept;

    struct Kernels
    {
        void (*kWeight[2]) (FilterState&, const std::array<Section, 2>&, const float* const*, int) noexcept;
        float (*absMax) (const float*, int) noexcept;
        PhaseMax phaseMax12, phaseMax24; // 4x, 2x
    };

    template <int C>
    void kWeightBaseline (FilterState& s, const std::array<Section, 2>& f, const float* const* l, int n) noexcept { kWeightFrames<C> (s, f, l, n); }
    float absMaxBaseline (const float* x, int n) noexcept { return absMax<4> (x, n); }
    template <int taps>
    float phaseMaxBaseline (const float* x, int n, const float* g) noexcept { return phaseMax<4, taps> (x, n, g); }

   #if QOR_HAS_AVX2_VARIANT
    template <int C>
    QOR_TARGET_AVX2 void kWeightAvx2 (FilterState& s, const std::array<Section, 2>& f, const float* const* l, int n) noexcept { kWeightFrames<C> (s, f, l, n); }
    QOR_TARGET_AVX2 float absMaxAvx2 (const float* x, int n) noexcept { return absMax<8> (x, n); }
    template <int taps>
    QOR_TARGET_AVX2 float phaseMaxAvx2 (const float* x, int n, const float* g) noexcept { return phaseMax<8, taps> (x, n, g); }
    QOR_TARGET_AVX512 float absMaxAvx512 (const float* x, int n) noexcept { return absMax<16> (x, n); }
    template <int taps>
    QOR_TARGET_AVX512 float phaseMaxAvx512 (const float* x, int n, const float* g) noexcept { return phaseMax<16, taps> (x, n, g); }
   #endif

    Kernels kernelsFor (vec::Level level)
    {
       #if QOR_HAS_AVX2_VARIANT
        switch (level)
        {
            case vec::Level::avx512: return { { kWeightAvx2<1>, kWeightAvx2<2> }, absMaxAvx512, phaseMaxAvx512<12>, phaseMaxAvx512<24> };
            case vec::Level::avx2:   return { { kWeightAvx2<1>, kWeightAvx2<2> }, absMaxAvx2, phaseMaxAvx2<12>, phaseMaxAvx2<24> };
            case vec::Level::baseline: break;
        }
       #endif
        juce::ignoreUnused (level);
        return { { kWeightBaseline<1>, kWeightBaseline<2> }, absMaxBaseline, phaseMaxBaseline<12>, phaseMaxBaseline<24> };
    }

    // What is kept of one signal (the input, or the output) from step to step.
    struct Signal
    {
        std::array<double, shortTermSteps> steps {}; // mean squares of the last 30 steps, summed over channels
        int sinceSound = shortTermSteps;             // steps since the last one that was not digital silence
        long long numSteps = 0;
        std::vector<double> blocks;     // 400 ms blocks above the absolute gate, for the integrated loudness
        std::vector<double> shortTerms; // 3 s blocks above the absolute gate, for the range
        double maxShortTerm = 0.0;
        double reading = -1.0;          // the current 3 s mean square; -1: none yet
        double highest = -1.0;          // the highest reading during the current block
        float peak = 0.0f;              // the largest true-peak value so far, linear

        void step (double meanSquare, bool silent)
        {
            steps[(size_t) (numSteps % shortTermSteps)] = meanSquare;
            ++numSteps;
            sinceSound = silent ? sinceSound + 1 : 0;

            static const double gate = meanSquareOf (absoluteGate);
            if (numSteps >= blockSteps)
            {
                double sum = 0.0;
                for (int j = 1; j <= blockSteps; ++j)
                    sum += steps[(size_t) ((numSteps - j) % shortTermSteps)];
                if (sum / blockSteps >= gate)
                    blocks.push_back (sum / blockSteps);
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
            if (numSteps >= shortTermSteps && reading >= gate)
                shortTerms.push_back (reading);
        }

        LoudnessFigures figures() const
        {
            LoudnessFigures f;
            f.truePeak = peak > 0.0f ? 20.0 * std::log10 ((double) peak) : -INFINITY;
            f.maxShortTerm = lufsOf (maxShortTerm);

            if (! blocks.empty())
            {
                const double relativeGate = mean (blocks, 0.0) * std::pow (10.0, -10.0 / 10.0);
                f.integrated = lufsOf (mean (blocks, relativeGate));
            }

            if (! shortTerms.empty())
            {
                const double relativeGate = mean (shortTerms, 0.0) * std::pow (10.0, -20.0 / 10.0);
                std::vector<double> kept;
                for (double s : shortTerms)
                    if (s >= relativeGate)
                        kept.push_back (s);
                std::sort (kept.begin(), kept.end());
                const auto at = [&kept] (double fraction) { return kept[(size_t) ((double) (kept.size() - 1) * fraction + 0.5)]; };
                f.range = lufsOf (at (0.95)) - lufsOf (at (0.10));
            }
            return f;
        }

        static double mean (const std::vector<double>& values, double atLeast)
        {
            double sum = 0.0;
            size_t count = 0;
            for (double v : values)
                if (v >= atLeast)
                {
                    sum += v;
                    ++count;
                }
            return count > 0 ? sum / (double) count : 0.0;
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
            lanes.emplace_back ((size_t) (history + juce::jmax (maxBlock, maxTaps)), 0.0f);
    }

    const int numChannels, maxBlock, stepFrames;
    const std::array<Section, 2> filters;
    const Interpolator interpolator;
    const Kernels kernels;

    // Lane l: channel l of the input, then of the output; 11 samples of history,
    // then the block. Samples that are not finite count as silence, as in the processor.
    std::vector<std::vector<float>> lanes;
    int blockFrames = -1; // the input block waiting for its output; -1: none
    FilterState filterState;
    int framesInStep = 0;
    Signal signals[2]; // input, output

    void take (int firstLane, const float* const* channels, int n)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            float* dest = lanes[(size_t) (firstLane + c)].data() + history;
            for (int i = 0; i < n; ++i)
            {
                const float v = channels[c][i];
                dest[i] = v - v == 0.0f ? v : 0.0f;
            }
        }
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
                    signals[s].step (sum / stepFrames, plain == 0.0);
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
            const float samplePeak = kernels.absMax (x + history, n);
            signal.peak = std::max (signal.peak, samplePeak);

            if (! interpolator.phases.empty())
            {
                const int taps = interpolator.taps;
                const float* seen = x + history - (taps - 1); // what the first output looks at
                const float reach = std::max (samplePeak, kernels.absMax (seen, taps - 1)) * interpolator.gainBound;
                if (reach > signal.peak)
                    for (const auto& phase : interpolator.phases)
                        signal.peak = std::max (signal.peak, (taps == 12 ? kernels.phaseMax12 : kernels.phaseMax24) (seen, n, phase.data()));
            }

            std::memmove (lanes[l].data(), x + n, sizeof (float) * history);
        }
    }
};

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

LoudnessResult LoudnessMeter::finish()
{
    // The values between the last samples and after them, as if silence followed.
    const int tail = impl->interpolator.phases.empty() ? 0 : impl->interpolator.taps - 1;
    for (auto& lane : impl->lanes)
        std::fill (lane.begin() + history, lane.begin() + history + tail, 0.0f);
    impl->truePeaks (tail);

    return { impl->signals[0].figures(), impl->signals[1].figures() };
}
} // namespace qor::cli
