#pragma once

#include "Compressor.h"
#include "Finite.h"
#include "VectorMath.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace qor
{
// One second-order section in transposed direct form II, double precision.
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0;
    double a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;

    float processSample (float x) noexcept
    {
        const double in = static_cast<double> (x);
        const double y = b0 * in + z1;
        z1 = b1 * in - a1 * y + z2;
        z2 = b2 * in - a2 * y;
        return static_cast<float> (y);
    }

    void resetState() noexcept { z1 = z2 = 0.0; }
};

inline float magnitudeOf (float x) noexcept { return std::abs (x); }
#if QOR_HAS_VECTOR_TYPES
template <typename V>
QOR_ALWAYS_INLINE V magnitudeOf (const V& v) noexcept { return vec::magnitude (v); }
#endif

// The largest input magnitude let into the filters: far above any real signal,
// and low enough that no section, band or sum overflows a float while the
// crossovers hold still (memories ringing up after a jump are caught by the
// recovery below).
inline constexpr float maxInputMagnitude = 0x1p120f;

// What the crossover is fed instead of x: a non-finite sample becomes 0 and an
// absurdly large one is limited, so no filter memory can turn non-finite.
// T is a float or lanes of floats.
template <typename T>
QOR_ALWAYS_INLINE T sanitisedInput (T x) noexcept
{
    const T limited = x > maxInputMagnitude ? maxInputMagnitude : (x < -maxInputMagnitude ? -maxInputMagnitude : x);
    return magnitudeOf (x) <= std::numeric_limits<float>::max() ? limited : 0.0f; // false for NaN and infinities
}

// Coefficients of a Butterworth (Q = 0.7071) low- or high-pass section.
struct SectionCoefficients
{
    double b0, b1, b2, a1, a2;

    void applyTo (Biquad& section) const noexcept
    {
        section.b0 = b0; section.b1 = b1; section.b2 = b2;
        section.a1 = a1; section.a2 = a2;
    }
};

// Keeps a crossover frequency where the section design is stable: strictly
// below Nyquist (it reaches it at 16 kHz and below) and above 0 Hz.
inline double stableCrossoverFrequency (float frequency, double sampleRate) noexcept
{
    constexpr double lowest = 1.0;
    const double highest = 0.49 * sampleRate;
    const double f = static_cast<double> (frequency);

    if (! (f > lowest)) // also NaN
        return lowest;

    return f < highest ? f : highest;
}

struct CrossoverDesign
{
    SectionCoefficients lowPass, highPass;

    static CrossoverDesign at (float frequency, double sampleRate) noexcept
    {
        const double f = stableCrossoverFrequency (frequency, sampleRate);
        const double w0 = f * 6.283185307179586 / sampleRate;
        const double cs = std::cos (w0);
        const double sn = std::sin (w0);
        const double alpha = sn / 1.4142; // 2 * Q, with Q = 0.7071
        const double a0 = 1.0 + alpha;
        const double a1 = (-2.0 * cs) / a0;
        const double a2 = (1.0 - alpha) / a0;

        CrossoverDesign d {};
        d.lowPass.b0 = ((1.0 - cs) * 0.5) / a0;
        d.lowPass.b1 = (1.0 - cs) / a0;
        d.lowPass.b2 = d.lowPass.b0;
        d.lowPass.a1 = a1;
        d.lowPass.a2 = a2;

        d.highPass.b0 = ((1.0 + cs) * 0.5) / a0;
        d.highPass.b1 = -(1.0 + cs) / a0;
        d.highPass.b2 = d.highPass.b0;
        d.highPass.a1 = a1;
        d.highPass.a2 = a2;
        return d;
    }
};

// The signal path: two fourth-order crossovers split each channel into a low,
// a mid and a high band, each band has its own compressor, and the bands are
// summed back into the host's buffer. At most two channels.
class MultibandComp
{
public:
    using SectionPair = std::array<Biquad, 2>; // index = channel

    static constexpr size_t maxChannels = 2;
    static constexpr float defaultLowCrossoverHz = 200.0f;
    static constexpr float defaultHighCrossoverHz = 2500.0f;
    static constexpr float defaultThresholdDb = -18.0f;
    static constexpr float defaultRatio = 3.0f;

    // The kernel works through a block in slices of at most this many
    // samples, each through every pass before the next, so its scratch
    // stays small enough for the first-level cache.
    static constexpr int slice = 256;

    double sampleRate = 48000.0;
    size_t numChannels = 2;
    Compressor low, mid, high;
    // Each band of the last piece as the crossovers split it (before its compressor).
    juce::AudioBuffer<float> lowBuffer, midBuffer, highBuffer;
    SectionPair lp1a, lp1b, hp1a, hp1b;
    SectionPair lp2a, lp2b, hp2a, hp2b;

    // `level` picks the compiled form of the hot loops (the best this CPU runs
    // unless a test asks for less); it is chosen here, once. Everything the
    // audio thread will touch is written here, so that no page of it is
    // first touched (and faulted in) while a block is processed.
    void prepare (double newSampleRate, int maxBlockSize, size_t newNumChannels, vec::Level level = vec::bestLevel())
    {
        sampleRate = newSampleRate;
        numChannels = newNumChannels;
        kernels = kernelsFor (vec::usableLevel (level));
        splitters = splittersFor (vec::usableLevel (level));

        low.prepare (sampleRate, level);
        mid.prepare (sampleRate, level);
        high.prepare (sampleRate, level);

        for (auto* band : { &lowBuffer, &midBuffer, &highBuffer })
        {
            if (band->getNumChannels() != (int) maxChannels || band->getNumSamples() != maxBlockSize)
                band->setSize ((int) maxChannels, juce::jmax (0, maxBlockSize));
            for (int c = 0; c < band->getNumChannels(); ++c)
                juce::FloatVectorOperations::clear (band->getWritePointer (c), band->getNumSamples());
        }
        scratch = {};

        designCrossovers (defaultLowCrossoverHz, defaultHighCrossoverHz);
        low.setParameters (defaultThresholdDb, defaultRatio);
        mid.setParameters (defaultThresholdDb, defaultRatio);
        high.setParameters (defaultThresholdDb, defaultRatio);
    }

    void setParameters (float xlo, float xhi,
                        float thrL, float ratL,
                        float thrM, float ratM,
                        float thrH, float ratH) noexcept
    {
        designCrossovers (xlo, xhi);
        low.setParameters (thrL, ratL);
        mid.setParameters (thrM, ratM);
        high.setParameters (thrH, ratH);
    }

    // Splits, compresses and sums one block in place on the first
    // min(prepared channels, channelLimit) channels. A block longer than the
    // prepared size is worked through in pieces of that size.
    void process (juce::AudioBuffer<float>& buffer, int channelLimit) noexcept
    {
        const int n = buffer.getNumSamples();
        const int m = juce::jmax (0, juce::jmin ((int) numChannels, channelLimit, buffer.getNumChannels(), (int) maxChannels));
        const int capacity = lowBuffer.getNumSamples();

        if (n == 0 || capacity == 0)
        {
            // Nothing to split; the compressors still see the (empty) block.
            for (auto* comp : compressors())
                comp->compressFromDetector (nullptr, 0, nullptr, 0, Compressor::Report::newBlock);
            return;
        }

        for (int start = 0; start < n; start += capacity)
        {
            const int length = juce::jmin (capacity, n - start);
            const bool outputFinite = processPiece (buffer, start, length, m, start == 0);
            if (! outputFinite || ! stateIsFinite())
                recover (buffer, start, length, m);
        }
    }

    // The first pass of process alone: the crossovers split the first
    // min(prepared channels, channelLimit) channels of the block into the band
    // buffers and the detectors follow the bands; nothing is compressed, summed
    // or written back (a block longer than the prepared size leaves its last
    // piece in the band buffers). For measuring that pass on its own.
    void split (const juce::AudioBuffer<float>& buffer, int channelLimit) noexcept
    {
        const int n = buffer.getNumSamples();
        const int m = juce::jmax (0, juce::jmin ((int) numChannels, channelLimit, buffer.getNumChannels(), (int) maxChannels));
        const int capacity = lowBuffer.getNumSamples();
        if (m == 0 || capacity == 0)
            return;

        for (int start = 0; start < n; start += capacity)
            for (int offset = 0; offset < juce::jmin (capacity, n - start); offset += slice)
            {
                const float* in[maxChannels] {};
                for (int c = 0; c < m; ++c)
                    in[c] = buffer.getReadPointer (c, start + offset);
                splitters[(size_t) m - 1] (*this, in, offset, juce::jmin (slice, juce::jmin (capacity, n - start) - offset));
            }
    }

    // Forgets all filter memories and detector state (used after non-finite input).
    void resetState() noexcept
    {
        for (auto* pair : sectionPairs())
            for (auto& section : *pair)
                section.resetState();

        for (auto* comp : compressors())
            comp->resetDetector();
    }

    // True while every filter memory and detector holds a finite value.
    bool stateIsFinite() const noexcept
    {
        bool finite = true;

        for (const auto* pair : sectionPairs())
            for (const auto& section : *pair)
                finite = finite && std::isfinite (section.z1) && std::isfinite (section.z2);

        for (const auto* comp : { &low, &mid, &high })
            finite = finite && comp->detectorIsFinite();

        return finite;
    }

private:
    std::array<const SectionPair*, 8> sectionPairs() const noexcept { return { &lp1a, &lp1b, &hp1a, &hp1b, &lp2a, &lp2b, &hp2a, &hp2b }; }
    std::array<SectionPair*, 8> sectionPairs() noexcept { return { &lp1a, &lp1b, &hp1a, &hp1b, &lp2a, &lp2b, &hp2a, &hp2b }; }
    std::array<Compressor*, 3> compressors() noexcept { return { &low, &mid, &high }; }

    // The last design, kept so that a block with the same frequencies and
    // rate (nearly every block) re-applies it instead of working it out again.
    struct DesignKey
    {
        float xlo, xhi;
        double rate;
    };
    DesignKey designedFor { -1.0f, -1.0f, -1.0 };
    CrossoverDesign lower {}, upper {};

    // What the kernel hands from one pass to the next, for one slice. A row
    // holds a stage's lanes for one sample: the low-pass lanes (one per
    // channel), then the high-pass ones. Detector rows hold the low, mid and
    // high detectors and a spare lane.
    struct Scratch
    {
        alignas (64) float input[slice * 2 * maxChannels];    // the first stage's input
        alignas (64) float lowRows[slice * 2 * maxChannels];  // the second stage's output
        alignas (64) float restRows[slice * 2 * maxChannels]; // the fourth stage's output
        alignas (64) float detectorRows[slice * 4];
        alignas (64) float detector[3][slice];                // the same, one array per band
    };
    Scratch scratch {};

    // Last line of defence: state that went non-finite anyway (a sample rate of
    // 0, say), or a piece whose output did (memories ringing up after the
    // crossovers jump under a huge signal can overflow a float in the band
    // sum), is forgotten and the piece silenced, so the next one comes out
    // normal and nothing non-finite reaches the host.
    void recover (juce::AudioBuffer<float>& buffer, int start, int n, int m) noexcept
    {
        resetState();

        for (int c = 0; c < m; ++c)
            juce::FloatVectorOperations::clear (buffer.getWritePointer (c, start), n);
    }

    void designCrossovers (float xlo, float xhi) noexcept
    {
        const DesignKey key { xlo, xhi, sampleRate };
        if (std::memcmp (&key.xlo, &designedFor.xlo, sizeof (float)) != 0
            || std::memcmp (&key.xhi, &designedFor.xhi, sizeof (float)) != 0
            || std::memcmp (&key.rate, &designedFor.rate, sizeof (double)) != 0)
        {
            lower = CrossoverDesign::at (xlo, sampleRate);
            upper = CrossoverDesign::at (xhi, sampleRate);
            designedFor = key;
        }

        for (size_t c = 0; c < maxChannels; ++c)
        {
            lower.lowPass.applyTo (lp1a[c]);  lower.lowPass.applyTo (lp1b[c]);
            lower.highPass.applyTo (hp1a[c]); lower.highPass.applyTo (hp1b[c]);
            upper.lowPass.applyTo (lp2a[c]);  upper.lowPass.applyTo (lp2b[c]);
            upper.highPass.applyTo (hp2a[c]); upper.highPass.applyTo (hp2b[c]);
        }
    }

    // One piece (at most the prepared size) of m channels from `start`, slice
    // by slice: crossovers and detectors, gains, sum. Returns false if the
    // output came out non-finite anywhere.
    bool processPiece (juce::AudioBuffer<float>& buffer, int start, int n, int m, bool newBlock) noexcept
    {
        uint32_t nonFinite = 0;

        for (int offset = 0; offset < n; offset += slice)
        {
            const int count = juce::jmin (slice, n - offset);
            using Report = Compressor::Report;
            const auto report = offset > 0 ? Report::samePiece : (newBlock ? Report::newBlock : Report::sameBlock);

            if (m > 0)
            {
                float* io[maxChannels] {};
                for (int c = 0; c < m; ++c)
                    io[c] = buffer.getWritePointer (c, start + offset);
                nonFinite |= kernels[(size_t) m - 1] (*this, io, offset, count, report);
            }
            else
            {
                detectSilence (count); // no channels: the detectors fall as on silence
                const auto comps = compressors();
                for (size_t k = 0; k < 3; ++k)
                    comps[k]->compressFromDetector (nullptr, 0, scratch.detector[k], (size_t) count, report);
            }
        }

        return nonFinite == 0;
    }

    // One slice of C channels, in place in `io`: crossovers and detectors,
    // each band's compressor on its band buffer from `offset`, and the sum.
    // Returns non-zero if the sum came out non-finite anywhere.
    template <int C, bool interleaved>
    QOR_ALWAYS_INLINE uint32_t processSlice (float* const* io, int offset, int n, Compressor::Report report) noexcept
    {
        splitAndDetect<C, interleaved> (io, offset, n);

        juce::AudioBuffer<float>* const bands[] { &lowBuffer, &midBuffer, &highBuffer };
        Compressor* const comps[] { &low, &mid, &high };
        for (size_t k = 0; k < 3; ++k)
        {
            float* channels[maxChannels] {};
            for (int c = 0; c < C; ++c)
                channels[c] = bands[k]->getWritePointer (c, offset);
            comps[k]->compressFromDetector (channels, (size_t) C, scratch.detector[k], (size_t) n, report);
        }

        uint32_t nonFinite = 0;
        for (int c = 0; c < C; ++c)
        {
            float* out = io[c];
            const float* l = lowBuffer.getReadPointer (c, offset);
            const float* md = midBuffer.getReadPointer (c, offset);
            const float* h = highBuffer.getReadPointer (c, offset);

            for (int i = 0; i < n; ++i)
            {
                const float sum = (l[i] + md[i]) + h[i];
                out[i] = sum;
                uint32_t bits;
                std::memcpy (&bits, &sum, sizeof bits);
                nonFinite |= static_cast<uint32_t> ((bits & 0x7f800000u) == 0x7f800000u);
            }
        }
        return nonFinite;
    }

    void detectSilence (int n) noexcept
    {
        Compressor* const comps[] { &low, &mid, &high };
        for (size_t k = 0; k < 3; ++k)
            for (int i = 0; i < n; ++i)
            {
                auto& c = *comps[k];
                c.envelope = Compressor::follow (c.envelope, 0.0f, c.attackCoeff, c.releaseCoeff);
                scratch.detector[k][i] = c.envelope;
            }
    }

    // The four stages of the split for C channels: each is the low-pass and
    // the high-pass section that share an input, for every channel, side by
    // side in 2C lanes (low-pass lanes first). Per lane the same arithmetic as
    // Biquad::processSample, hence the same results; b2 * in is computed as
    // b0 * in, the same product, since both sections of every design here have
    // b2 == b0 (see CrossoverDesign).
    template <int C>
    struct Stages
    {
        static constexpr int lanes = 2 * C;
        using f64 = typename vec::Lanes<lanes>::f64;
        using f32 = typename vec::Lanes<lanes>::f32;

        f64 b0[4], b1[4], a1[4], a2[4], z1[4], z2[4];

        using Pairs = std::array<SectionPair*, 4>; // the low-pass or the high-pass sections of the four stages

        QOR_ALWAYS_INLINE Stages (const Pairs& lowPass, const Pairs& highPass) noexcept
        {
            for (int k = 0; k < 4; ++k)
                for (int c = 0; c < C; ++c)
                {
                    take (k, c, (*lowPass[(size_t) k])[(size_t) c]);
                    take (k, C + c, (*highPass[(size_t) k])[(size_t) c]);
                }
        }

        QOR_ALWAYS_INLINE void take (int k, int lane, const Biquad& s) noexcept
        {
            jassert (exactlyEqual (s.b2, s.b0));
            b0[k][lane] = s.b0; b1[k][lane] = s.b1;
            a1[k][lane] = s.a1; a2[k][lane] = s.a2;
            z1[k][lane] = s.z1; z2[k][lane] = s.z2;
        }

        QOR_ALWAYS_INLINE void storeTo (const Pairs& lowPass, const Pairs& highPass) const noexcept
        {
            for (int k = 0; k < 4; ++k)
                for (int c = 0; c < C; ++c)
                {
                    auto& lp = (*lowPass[(size_t) k])[(size_t) c];
                    auto& hp = (*highPass[(size_t) k])[(size_t) c];
                    lp.z1 = z1[k][c];     lp.z2 = z2[k][c];
                    hp.z1 = z1[k][C + c]; hp.z2 = z2[k][C + c];
                }
        }

        // y[k] := stage k applied to x[k], for the stages marked active.
        // Interleaved, the operations go stage by stage in each phase, so the
        // four independent recurrences sit side by side in the code (best with
        // AVX-512's 32 registers); otherwise stage after stage, which keeps
        // fewer values live in the 16 registers of the baseline and AVX2.
        // The CPU overlaps the recurrences either way.
        template <bool interleaved>
        QOR_ALWAYS_INLINE void run (const bool (&active)[4], const f32 (&x)[4], f32 (&y)[4]) noexcept
        {
            if constexpr (interleaved)
            {
                f64 in[4], p[4], out[4];
                for (int k = 0; k < 4; ++k) if (active[k]) vec::convert (in[k], x[k]);
                for (int k = 0; k < 4; ++k) if (active[k]) p[k] = b0[k] * in[k];
                for (int k = 0; k < 4; ++k) if (active[k]) out[k] = p[k] + z1[k];
                for (int k = 0; k < 4; ++k) if (active[k]) z1[k] = b1[k] * in[k] - a1[k] * out[k] + z2[k];
                for (int k = 0; k < 4; ++k) if (active[k]) z2[k] = p[k] - a2[k] * out[k];
                for (int k = 0; k < 4; ++k) if (active[k]) vec::convert (y[k], out[k]);
            }
            else
            {
                for (int k = 0; k < 4; ++k)
                    if (active[k])
                    {
                        f64 in;
                        vec::convert (in, x[k]);
                        const f64 p = b0[k] * in;
                        const f64 out = p + z1[k];
                        z1[k] = b1[k] * in - a1[k] * out + z2[k];
                        z2[k] = p - a2[k] * out;
                        vec::convert (y[k], out);
                    }
            }
        }
    };

    // The split runs as a pipeline of four stages (first sections, second
    // sections, then the same for the upper crossover). Sample i's stages
    // depend on each other, so iteration j runs the first stage of sample j,
    // the second of sample j - lag, the third of j - 2 lag and the fourth of
    // j - 3 lag: four independent recurrences per iteration instead of one
    // long chain. A lag of two samples gives each hand-over (a rounding to
    // float and back, a product and a sum) two iterations to arrive.
    static constexpr int lag = 2;
    static constexpr int depth = 3 * lag; // iterations beyond the last sample

    // Runs `step` for iterations j = 0 .. n + depth - 1; its four flags say
    // which stages have a sample (all of them in the middle of a long slice).
    // The filling and the draining share one copy of the step (less code to
    // fetch when a block starts with cold caches).
    template <typename Step>
    static QOR_ALWAYS_INLINE void runPipeline (int n, Step&& step) noexcept
    {
        const auto has = [n] (int j, int stage) { return j - lag * stage >= 0 && j - lag * stage < n; };
        for (int j = 0; j < n + depth; ++j)
        {
            if (j == depth)
                for (; j < n; ++j)
                    step (j, true, true, true, true);
            if (j < n + depth)
                step (j, has (j, 0), has (j, 1), has (j, 2), has (j, 3));
        }
    }

    // The crossovers and the three detectors for C channels: n <= slice
    // samples from `in` into the band buffers from `offset`, and each
    // detector's value after every sample into scratch.detector.
    template <int C, bool interleaved>
    QOR_ALWAYS_INLINE void splitAndDetect (const float* const* in, int offset, int n) noexcept
    {
        using S = Stages<C>;
        using f32 = typename S::f32;
        constexpr int lanes = S::lanes;

        spreadInput<C> (in, n);

        const typename S::Pairs lowPass { &lp1a, &lp1b, &lp2a, &lp2b }, highPass { &hp1a, &hp1b, &hp2a, &hp2b };
        S stages (lowPass, highPass);
        Detectors detectors (low, mid, high);

        // What each stage handed on in the last `lag` iterations (newest
        // first), and the second stage's output of the last 2 lag (the
        // detectors run with the fourth stage, 2 lag samples behind it).
        f32 handed[3][lag] {}, lowBefore[2 * lag] {};

        runPipeline (n, [&] (int j, bool firstStage, bool secondStage, bool thirdStage, bool fourthStage) QOR_ALWAYS_INLINE_LAMBDA
        {
            const bool active[4] { firstStage, secondStage, thirdStage, fourthStage };
            f32 x[4], y[4];
            if (firstStage)
                std::memcpy (&x[0], scratch.input + j * lanes, sizeof (f32));
            x[1] = handed[0][lag - 1];
            x[2] = spreadRest<C> (handed[1][lag - 1]); // the high-pass outputs of the lower crossover feed both sections
            x[3] = handed[2][lag - 1];

            stages.template run<interleaved> (active, x, y);

            if (secondStage)
                std::memcpy (scratch.lowRows + (j - lag) * lanes, &y[1], sizeof (f32));
            if (fourthStage)
            {
                std::memcpy (scratch.restRows + (j - 3 * lag) * lanes, &y[3], sizeof (f32));
                detectors.template step<C> (lowBefore[2 * lag - 1], y[3], scratch.detectorRows + (j - 3 * lag) * 4);
            }

            for (int k = 2 * lag - 1; k > 0; --k)
                lowBefore[k] = lowBefore[k - 1];
            lowBefore[0] = y[1];
            for (int k = 0; k < 3; ++k)
            {
                for (int age = lag - 1; age > 0; --age)
                    handed[k][age] = handed[k][age - 1];
                handed[k][0] = y[k];
            }
        });

        stages.storeTo (lowPass, highPass);
        detectors.storeTo (low, mid, high);

        untangle<C> (offset, n);
    }

    // The first stage's input rows: each channel's sample through the input
    // guard, in the low-pass and the high-pass lanes.
    template <int C>
    QOR_ALWAYS_INLINE void spreadInput (const float* const* in, int n) noexcept
    {
        float* rows = scratch.input;
        int i = 0;
       #if QOR_HAS_VECTOR_TYPES
        using f32x4 = vec::Lanes<4>::f32;
        for (; i + 4 <= n; i += 4)
        {
            f32x4 a;
            std::memcpy (&a, in[0] + i, sizeof a);
            a = sanitisedInput (a);
            // Four-lane shuffles only (the baseline has nothing wider), each
            // row stored on its own (a wide reload of narrow stores stalls).
            f32x4 row;
            const auto store = [&rows, &row] (int at) QOR_ALWAYS_INLINE_LAMBDA { std::memcpy (rows + at, &row, sizeof row); };
            if constexpr (C == 1)
            {
                vec::shuffle<0, 0, 1, 1> (row, a, a);
                store (2 * i);
                vec::shuffle<2, 2, 3, 3> (row, a, a);
                store (2 * i + 4);
            }
            else
            {
                f32x4 b;
                std::memcpy (&b, in[1] + i, sizeof b);
                b = sanitisedInput (b);
                vec::shuffle<0, 4, 0, 4> (row, a, b);
                store (4 * i);
                vec::shuffle<1, 5, 1, 5> (row, a, b);
                store (4 * i + 4);
                vec::shuffle<2, 6, 2, 6> (row, a, b);
                store (4 * i + 8);
                vec::shuffle<3, 7, 3, 7> (row, a, b);
                store (4 * i + 12);
            }
        }
       #endif
        for (; i < n; ++i)
            for (int lane = 0; lane < 2 * C; ++lane)
                rows[2 * C * i + lane] = sanitisedInput (in[lane % C][i]);
    }

    // The third stage's input: the high-pass lanes of the second stage's
    // output, in the low-pass and the high-pass lanes.
    template <int C, typename F>
    static QOR_ALWAYS_INLINE F spreadRest (const F& v) noexcept
    {
        F out;
        if constexpr (C == 1)
            vec::shuffle<1, 1> (out, v, v);
        else
            vec::shuffle<2, 3, 2, 3> (out, v, v);
        return out;
    }

    // The three detectors side by side in the lanes of one vector (the spare
    // fourth lane repeats the low band's).
    struct Detectors
    {
       #if QOR_HAS_VECTOR_TYPES
        using f32x4 = vec::Lanes<4>::f32;
       #else
        using f32x4 = std::array<float, 4>;
       #endif
        f32x4 e, attack, release;

        Detectors (const Compressor& l, const Compressor& m, const Compressor& h) noexcept
            : e { l.envelope, m.envelope, h.envelope, l.envelope },
              attack { l.attackCoeff, m.attackCoeff, h.attackCoeff, l.attackCoeff },
              release { l.releaseCoeff, m.releaseCoeff, h.releaseCoeff, l.releaseCoeff }
        {
        }

        void storeTo (Compressor& l, Compressor& m, Compressor& h) const noexcept
        {
            l.envelope = e[0];
            m.envelope = e[1];
            h.envelope = e[2];
        }

        // One sample: the peak over the channels of each band (from the
        // second stage's and the fourth stage's rows), then follow.
        template <int C, typename F>
        QOR_ALWAYS_INLINE void step (const F& lowRow, const F& restRow, float* out) noexcept
        {
           #if QOR_HAS_VECTOR_TYPES
            // Lanes of (lowRow, restRow): low c at c, mid c at 2C + c, high c at 3C + c.
            f32x4 first, peak;
            if constexpr (C == 1)
            {
                vec::shuffle<0, 2, 3, 0> (first, lowRow, restRow);
                peak = Compressor::louder (vec::magnitude (first), f32x4 {});
            }
            else
            {
                f32x4 second;
                vec::shuffle<0, 4, 6, 0> (first, lowRow, restRow);
                vec::shuffle<1, 5, 7, 1> (second, lowRow, restRow);
                peak = Compressor::louder (vec::magnitude (second), Compressor::louder (vec::magnitude (first), f32x4 {}));
            }
            e = Compressor::follow (e, peak, attack, release);
            std::memcpy (out, &e, sizeof e);
           #else
            for (int k = 0; k < 3; ++k)
            {
                float peak = 0.0f;
                for (int c = 0; c < C; ++c)
                    peak = Compressor::louder (std::abs (k == 0 ? lowRow[c] : restRow[(k - 1) * C + c]), peak);
                e[(size_t) k] = Compressor::follow (e[(size_t) k], peak, attack[(size_t) k], release[(size_t) k]);
                out[k] = e[(size_t) k];
            }
           #endif
        }
    };

    // The rows back into one array per band and channel.
    template <int C>
    QOR_ALWAYS_INLINE void untangle (int offset, int n) noexcept
    {
        float* lowOut[(size_t) C];
        float* midOut[(size_t) C];
        float* highOut[(size_t) C];
        for (int c = 0; c < C; ++c)
        {
            lowOut[c] = lowBuffer.getWritePointer (c, offset);
            midOut[c] = midBuffer.getWritePointer (c, offset);
            highOut[c] = highBuffer.getWritePointer (c, offset);
        }

        const float* lowRows = scratch.lowRows;
        const float* restRows = scratch.restRows;
        const float* detectorRows = scratch.detectorRows;
        int i = 0;
       #if QOR_HAS_VECTOR_TYPES
        // Four samples at a time, as 4 x 4 transposes.
        using f32x4 = vec::Lanes<4>::f32;
        const auto load = [] (const float* p) QOR_ALWAYS_INLINE_LAMBDA { f32x4 v; std::memcpy (&v, p, sizeof v); return v; };
        const auto store = [] (float* p, const f32x4& v) QOR_ALWAYS_INLINE_LAMBDA { std::memcpy (p, &v, sizeof v); };
        for (; i + 4 <= n; i += 4)
        {
            f32x4 a, b, c, d, x, y;
            if constexpr (C == 1)
            {
                // Rows of two lanes: low-pass (the band) and high-pass.
                a = load (lowRows + 2 * i);
                b = load (lowRows + 2 * i + 4);
                vec::shuffle<0, 2, 4, 6> (x, a, b);
                store (lowOut[0] + i, x);
                a = load (restRows + 2 * i);
                b = load (restRows + 2 * i + 4);
                vec::shuffle<0, 2, 4, 6> (x, a, b);
                vec::shuffle<1, 3, 5, 7> (y, a, b);
                store (midOut[0] + i, x);
                store (highOut[0] + i, y);
            }
            else
            {
                vec::shuffle<0, 1, 4, 5> (a, load (lowRows + 4 * i), load (lowRows + 4 * i + 4));
                vec::shuffle<0, 1, 4, 5> (b, load (lowRows + 4 * i + 8), load (lowRows + 4 * i + 12));
                vec::shuffle<0, 2, 4, 6> (x, a, b);
                vec::shuffle<1, 3, 5, 7> (y, a, b);
                store (lowOut[0] + i, x);
                store (lowOut[1] + i, y);

                const f32x4 r0 = load (restRows + 4 * i), r1 = load (restRows + 4 * i + 4);
                const f32x4 r2 = load (restRows + 4 * i + 8), r3 = load (restRows + 4 * i + 12);
                vec::shuffle<0, 4, 1, 5> (a, r0, r1);
                vec::shuffle<0, 4, 1, 5> (b, r2, r3);
                vec::shuffle<2, 6, 3, 7> (c, r0, r1);
                vec::shuffle<2, 6, 3, 7> (d, r2, r3);
                vec::shuffle<0, 1, 4, 5> (x, a, b);
                store (midOut[0] + i, x);
                vec::shuffle<2, 3, 6, 7> (x, a, b);
                store (midOut[1] + i, x);
                vec::shuffle<0, 1, 4, 5> (x, c, d);
                store (highOut[0] + i, x);
                vec::shuffle<2, 3, 6, 7> (x, c, d);
                store (highOut[1] + i, x);
            }

            const f32x4 d0 = load (detectorRows + 4 * i), d1 = load (detectorRows + 4 * i + 4);
            const f32x4 d2 = load (detectorRows + 4 * i + 8), d3 = load (detectorRows + 4 * i + 12);
            vec::shuffle<0, 4, 1, 5> (a, d0, d1);
            vec::shuffle<0, 4, 1, 5> (b, d2, d3);
            vec::shuffle<2, 6, 3, 7> (c, d0, d1);
            vec::shuffle<2, 6, 3, 7> (d, d2, d3);
            vec::shuffle<0, 1, 4, 5> (x, a, b);
            store (scratch.detector[0] + i, x);
            vec::shuffle<2, 3, 6, 7> (x, a, b);
            store (scratch.detector[1] + i, x);
            vec::shuffle<0, 1, 4, 5> (x, c, d);
            store (scratch.detector[2] + i, x);
        }
       #endif
        for (; i < n; ++i)
        {
            for (int c = 0; c < C; ++c)
            {
                lowOut[c][i] = lowRows[2 * C * i + c];
                midOut[c][i] = restRows[2 * C * i + c];
                highOut[c][i] = restRows[2 * C * i + C + c];
            }
            for (int k = 0; k < 3; ++k)
                scratch.detector[k][i] = detectorRows[4 * i + k];
        }
    }

    // The slice compiled for each level, by channel count (see Stages::run
    // for the order of the operations).
    using Kernel = uint32_t (*) (MultibandComp&, float* const* io, int offset, int n, Compressor::Report) noexcept;
    using Kernels = std::array<Kernel, maxChannels>; // index = channels - 1

    template <int C>
    static uint32_t sliceBaseline (MultibandComp& mb, float* const* io, int offset, int n, Compressor::Report r) noexcept
    {
        return mb.processSlice<C, false> (io, offset, n, r);
    }

   #if QOR_HAS_AVX2_VARIANT
    template <int C>
    QOR_TARGET_AVX2 static uint32_t sliceAvx2 (MultibandComp& mb, float* const* io, int offset, int n, Compressor::Report r) noexcept
    {
        return mb.processSlice<C, false> (io, offset, n, r);
    }

    template <int C>
    QOR_TARGET_AVX512 static uint32_t sliceAvx512 (MultibandComp& mb, float* const* io, int offset, int n, Compressor::Report r) noexcept
    {
        return mb.processSlice<C, true> (io, offset, n, r);
    }
   #endif

    static Kernels kernelsFor (vec::Level level) noexcept
    {
       #if QOR_HAS_AVX2_VARIANT
        switch (level)
        {
            case vec::Level::avx512: return { sliceAvx512<1>, sliceAvx512<2> };
            case vec::Level::avx2:   return { sliceAvx2<1>, sliceAvx2<2> };
            case vec::Level::baseline: break;
        }
       #else
        juce::ignoreUnused (level);
       #endif
        return { sliceBaseline<1>, sliceBaseline<2> };
    }

    Kernels kernels = kernelsFor (vec::Level::baseline);

    // The kernel alone, for split(), compiled for each level as in the slices.
    using Splitter = void (*) (MultibandComp&, const float* const* in, int offset, int n) noexcept;
    using Splitters = std::array<Splitter, maxChannels>; // index = channels - 1

    template <int C>
    static void splitBaseline (MultibandComp& mb, const float* const* in, int offset, int n) noexcept { mb.splitAndDetect<C, false> (in, offset, n); }

   #if QOR_HAS_AVX2_VARIANT
    template <int C>
    QOR_TARGET_AVX2 static void splitAvx2 (MultibandComp& mb, const float* const* in, int offset, int n) noexcept { mb.splitAndDetect<C, false> (in, offset, n); }

    template <int C>
    QOR_TARGET_AVX512 static void splitAvx512 (MultibandComp& mb, const float* const* in, int offset, int n) noexcept { mb.splitAndDetect<C, true> (in, offset, n); }
   #endif

    static Splitters splittersFor (vec::Level level) noexcept
    {
       #if QOR_HAS_AVX2_VARIANT
        switch (level)
        {
            case vec::Level::avx512: return { splitAvx512<1>, splitAvx512<2> };
            case vec::Level::avx2:   return { splitAvx2<1>, splitAvx2<2> };
            case vec::Level::baseline: break;
        }
       #else
        juce::ignoreUnused (level);
       #endif
        return { splitBaseline<1>, splitBaseline<2> };
    }

    Splitters splitters = splittersFor (vec::Level::baseline);
};
} // namespace qor
