#pragma once

#include "Compressor.h"
#include "Finite.h"
#include "VectorMath.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cmath>
#include <cstring>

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

// The largest input magnitude let into the filters: far above any real signal,
// and low enough that no section, band or sum overflows a float while the
// crossovers hold still (memories ringing up after a jump are caught by the
// recovery below).
inline constexpr float maxInputMagnitude = 0x1p120f;

// What the crossover is fed instead of x: a non-finite sample becomes 0 and an
// absurdly large one is limited, so no filter memory can turn non-finite.
inline float sanitisedInput (float x) noexcept
{
    if (! std::isfinite (x))
        return 0.0f;

    return x > maxInputMagnitude ? maxInputMagnitude : (x < -maxInputMagnitude ? -maxInputMagnitude : x);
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

    double sampleRate = 48000.0;
    size_t numChannels = 2;
    Compressor low, mid, high;
    juce::AudioBuffer<float> lowBuffer, midBuffer, highBuffer;
    SectionPair lp1a, lp1b, hp1a, hp1b;
    SectionPair lp2a, lp2b, hp2a, hp2b;

    // `level` picks the compiled form of the hot loops (the best this CPU runs
    // unless a test asks for less); it is chosen here, once.
    void prepare (double newSampleRate, int maxBlockSize, size_t newNumChannels, vec::Level level = vec::bestLevel())
    {
        sampleRate = newSampleRate;
        numChannels = newNumChannels;
        splitters = splittersFor (vec::usableLevel (level));

        low.prepare (sampleRate, level);
        mid.prepare (sampleRate, level);
        high.prepare (sampleRate, level);

        for (auto* band : { &lowBuffer, &midBuffer, &highBuffer })
            if (band->getNumChannels() != (int) maxChannels || band->getNumSamples() != maxBlockSize)
                band->setSize ((int) maxChannels, juce::jmax (0, maxBlockSize));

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
            processChunk (buffer, 0, 0, m, Compressor::Report::newBlock);
            return;
        }

        for (int start = 0; start < n; start += capacity)
        {
            const int length = juce::jmin (capacity, n - start);
            processChunk (buffer, start, length, m, start == 0 ? Compressor::Report::newBlock : Compressor::Report::sameBlock);
            recoverIfNonFinite (buffer, start, length, m);
        }
    }

    // Forgets all filter memories and detector state (used after non-finite input).
    void resetState() noexcept
    {
        for (auto* pair : sectionPairs())
            for (auto& section : *pair)
                section.resetState();

        for (auto* comp : { &low, &mid, &high })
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

    // The last design, kept so that a block with the same frequencies and
    // rate (nearly every block) re-applies it instead of working it out again.
    struct DesignKey
    {
        float xlo, xhi;
        double rate;
    };
    DesignKey designedFor { -1.0f, -1.0f, -1.0 };
    CrossoverDesign lower {}, upper {};

    // Last line of defence: state that went non-finite anyway (a sample rate of
    // 0, say), or a piece whose output did (memories ringing up after the
    // crossovers jump under a huge signal can overflow a float in the band
    // sum), is forgotten and the piece silenced, so the next one comes out
    // normal and nothing non-finite reaches the host.
    void recoverIfNonFinite (juce::AudioBuffer<float>& buffer, int start, int n, int m) noexcept
    {
        bool finite = stateIsFinite();
        for (int c = 0; c < m && finite; ++c)
            finite = allFinite (buffer.getReadPointer (c, start), (size_t) n);

        if (finite)
            return;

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

    void processChunk (juce::AudioBuffer<float>& buffer, int start, int n, int m, Compressor::Report report) noexcept
    {
        if (n == 0)
            m = 0; // the compressors still run and report no reduction

        if (m > 0)
        {
            const float* in[maxChannels] {};
            for (int c = 0; c < m; ++c)
                in[c] = buffer.getReadPointer (c, start);
            splitters[(size_t) m - 1] (*this, in, n);
        }

        Compressor* const comps[] { &low, &mid, &high };
        float* const* const bands[] { lowBuffer.getArrayOfWritePointers(), midBuffer.getArrayOfWritePointers(),
                                      highBuffer.getArrayOfWritePointers() };
        Compressor::processTogether (comps, bands, (size_t) m, (size_t) n, report);

        for (int c = 0; c < m; ++c)
        {
            float* out = buffer.getWritePointer (c, start);
            const float* l = lowBuffer.getReadPointer (c);
            const float* md = midBuffer.getReadPointer (c);
            const float* h = highBuffer.getReadPointer (c);

            for (int i = 0; i < n; ++i)
                out[i] = (l[i] + md[i]) + h[i];
        }
    }

    // One stage of the split: the low-pass and the high-pass section that
    // share an input, for each of C channels: 2C lanes (low-pass lanes
    // first), computed W at a time, W being the vector width in doubles.
    // Per lane the same arithmetic as Biquad::processSample, hence the same
    // results.
    template <int C, int W>
    struct Stage
    {
        static constexpr size_t lanes = 2 * (size_t) C;
        static constexpr size_t width = (size_t) W;
        static constexpr size_t vectors = lanes / width;
        static_assert (lanes % width == 0);
        using f64 = typename vec::Lanes<W>::f64;
        using f32 = typename vec::Lanes<W>::f32;

        // What one stage hands the next: the 2C lanes in vectors of W.
        struct Floats
        {
            f32 piece[vectors];

            QOR_ALWAYS_INLINE float get (size_t lane) const noexcept { return piece[lane / width][lane % width]; }
            QOR_ALWAYS_INLINE void set (size_t lane, float x) noexcept { piece[lane / width][lane % width] = x; }
        };

        f64 b0[vectors], b1[vectors], b2[vectors], a1[vectors], a2[vectors], z1[vectors], z2[vectors];

        QOR_ALWAYS_INLINE Stage (const SectionPair& lp, const SectionPair& hp) noexcept
        {
            for (int c = 0; c < C; ++c)
            {
                take (c, lp[(size_t) c]);
                take (C + c, hp[(size_t) c]);
            }
        }

        QOR_ALWAYS_INLINE void take (int lane, const Biquad& s) noexcept
        {
            const auto v = (size_t) lane / width;
            const auto i = (size_t) lane % width;
            b0[v][i] = s.b0; b1[v][i] = s.b1; b2[v][i] = s.b2;
            a1[v][i] = s.a1; a2[v][i] = s.a2;
            z1[v][i] = s.z1; z2[v][i] = s.z2;
        }

        QOR_ALWAYS_INLINE void give (int lane, Biquad& s) const noexcept
        {
            const auto v = (size_t) lane / width;
            const auto i = (size_t) lane % width;
            s.z1 = z1[v][i];
            s.z2 = z2[v][i];
        }

        QOR_ALWAYS_INLINE void storeTo (SectionPair& lp, SectionPair& hp) const noexcept
        {
            for (int c = 0; c < C; ++c)
            {
                give (c, lp[(size_t) c]);
                give (C + c, hp[(size_t) c]);
            }
        }

        // out[lane] := the section of that lane applied to x[lane].
        QOR_ALWAYS_INLINE void process (Floats& out, const Floats& x) noexcept
        {
            for (size_t v = 0; v < vectors; ++v)
            {
                f64 in;
                vec::convert (in, x.piece[v]);
                const f64 y = b0[v] * in + z1[v];
                z1[v] = b1[v] * in - a1[v] * y + z2[v];
                z2[v] = b2[v] * in - a2[v] * y;
                vec::convert (out.piece[v], y);
            }
        }
    };

    // The split runs as a pipeline of four stages (first sections, second
    // sections, then the same for the upper crossover). Sample i's stages
    // depend on each other, so iteration j runs the first stage of sample j,
    // the second of sample j - 1, the third of j - 2 and the fourth of j - 3:
    // four independent recurrences per iteration instead of one long chain.
    // `step` does iteration j; its four flags say which stages have a sample.
    template <typename Step>
    static QOR_ALWAYS_INLINE void runPipeline (int n, Step&& step) noexcept
    {
        constexpr int depth = 3;
        int j = 0;
        for (; j < std::min (depth, n); ++j)
            step (j, true, j >= 1, j >= 2, false);
        for (; j < depth; ++j) // blocks shorter than the pipeline
            step (j, false, j >= 1 && j - 1 < n, j >= 2 && j - 2 < n, false);
        for (j = depth; j < n; ++j)
            step (j, true, true, true, true);
        for (j = std::max (depth, n); j < n + depth; ++j)
            step (j, false, j - 1 < n, j - 2 < n, true);
    }

    // The crossovers for C channels, W lanes at a time: n samples from `in`
    // into the band buffers.
    template <int C, int W>
    QOR_ALWAYS_INLINE void split (const float* const* in, int n) noexcept
    {
        using Lanes = Stage<C, W>;
        using Floats = typename Lanes::Floats;
        constexpr size_t lanes = Lanes::lanes;
        constexpr size_t channels = (size_t) C;
        Lanes first (lp1a, hp1a), second (lp1b, hp1b), third (lp2a, hp2a), fourth (lp2b, hp2b);

        const float* input[(size_t) C];
        float* lowOut[(size_t) C];
        float* midOut[(size_t) C];
        float* highOut[(size_t) C];
        for (size_t c = 0; c < channels; ++c)
        {
            input[c] = in[c];
            lowOut[c] = lowBuffer.getWritePointer ((int) c);
            midOut[c] = midBuffer.getWritePointer ((int) c);
            highOut[c] = highBuffer.getWritePointer ((int) c);
        }

        // What each stage handed on in the last iteration.
        Floats outA {}, outB {}, outC {};

        runPipeline (n, [&] (int j, bool firstStage, bool secondStage, bool thirdStage, bool fourthStage) QOR_ALWAYS_INLINE_LAMBDA
        {
            if (fourthStage)
            {
                Floats midHigh;
                fourth.process (midHigh, outC);
                for (size_t c = 0; c < channels; ++c)
                {
                    midOut[c][j - 3] = midHigh.get (c);
                    highOut[c][j - 3] = midHigh.get (channels + c);
                }
            }
            if (thirdStage)
            {
                // The high-pass outputs of the lower crossover feed both sections.
                Floats rest;
                for (size_t lane = 0; lane < lanes; ++lane)
                    rest.set (lane, outB.get (channels + lane % channels));
                third.process (outC, rest);
            }
            if (secondStage)
            {
                second.process (outB, outA);
                for (size_t c = 0; c < channels; ++c)
                    lowOut[c][j - 1] = outB.get (c);
            }
            if (firstStage)
            {
                float sample[(size_t) C]; // a non-finite sample would poison every memory downstream for good
                for (size_t c = 0; c < channels; ++c)
                    sample[c] = sanitisedInput (input[c][j]);
                Floats x;
                for (size_t lane = 0; lane < lanes; ++lane)
                    x.set (lane, sample[lane % channels]);
                first.process (outA, x);
            }
        });

        first.storeTo (lp1a, hp1a);  second.storeTo (lp1b, hp1b);
        third.storeTo (lp2a, hp2a);  fourth.storeTo (lp2b, hp2b);
    }

    // The split compiled for each level, by channel count: two doubles per
    // vector at the baseline, four with AVX2 (a mono stage has only two lanes).
    using Splitter = void (*) (MultibandComp&, const float* const* in, int n) noexcept;
    using Splitters = std::array<Splitter, maxChannels>; // index = channels - 1

    template <int C>
    static void splitBaseline (MultibandComp& mb, const float* const* in, int n) noexcept { mb.split<C, 2> (in, n); }

   #if QOR_HAS_AVX2_VARIANT
    template <int C>
    QOR_TARGET_AVX2 static void splitAvx2 (MultibandComp& mb, const float* const* in, int n) noexcept { mb.split<C, std::min (4, 2 * C)> (in, n); }

    template <int C>
    QOR_TARGET_AVX512 static void splitAvx512 (MultibandComp& mb, const float* const* in, int n) noexcept { mb.split<C, std::min (4, 2 * C)> (in, n); }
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
