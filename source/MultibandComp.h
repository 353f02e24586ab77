#pragma once

#include "Compressor.h"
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
// and low enough that no section, band or sum can overflow a float.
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

    void prepare (double newSampleRate, int maxBlockSize, size_t newNumChannels)
    {
        sampleRate = newSampleRate;
        numChannels = newNumChannels;

        low.prepare (sampleRate);
        mid.prepare (sampleRate);
        high.prepare (sampleRate);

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
            processChunk (buffer, 0, 0, m);
            return;
        }

        float maxLow = 0.0f, maxMid = 0.0f, maxHigh = 0.0f;

        for (int start = 0; start < n; start += capacity)
        {
            const int length = juce::jmin (capacity, n - start);
            processChunk (buffer, start, length, m);
            recoverIfNonFinite (buffer, start, length, m);
            maxLow  = juce::jmax (maxLow,  low.lastGainReductionDb);
            maxMid  = juce::jmax (maxMid,  mid.lastGainReductionDb);
            maxHigh = juce::jmax (maxHigh, high.lastGainReductionDb);
        }

        low.lastGainReductionDb = maxLow;
        mid.lastGainReductionDb = maxMid;
        high.lastGainReductionDb = maxHigh;
    }

    // Forgets all filter memories and detector state (used after non-finite input).
    void resetState() noexcept
    {
        for (auto* pair : sectionPairs())
            for (auto& section : *pair)
                section.resetState();

        for (auto* comp : { &low, &mid, &high })
            comp->envelope = 0.0f;
    }

    // True while every filter memory and detector holds a finite value.
    bool stateIsFinite() const noexcept
    {
        bool finite = true;

        for (const auto* pair : sectionPairs())
            for (const auto& section : *pair)
                finite = finite && std::isfinite (section.z1) && std::isfinite (section.z2);

        for (const auto* comp : { &low, &mid, &high })
            finite = finite && std::isfinite (comp->envelope);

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

    // Last line of defence (a sample rate of 0, say): state that went non-finite
    // anyway is forgotten and the piece it spoilt is silenced, so the next one
    // comes out normal and nothing non-finite reaches the host.
    void recoverIfNonFinite (juce::AudioBuffer<float>& buffer, int start, int n, int m) noexcept
    {
        if (stateIsFinite())
            return;

        resetState();

        for (int c = 0; c < m; ++c)
            juce::FloatVectorOperations::clear (buffer.getWritePointer (c, start), n);

        low.lastGainReductionDb = mid.lastGainReductionDb = high.lastGainReductionDb = 0.0f;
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

    void processChunk (juce::AudioBuffer<float>& buffer, int start, int n, int m) noexcept
    {
        if (n == 0)
            m = 0; // the compressors still run and report no reduction

       #if QOR_HAS_VECTOR_TYPES
        if (m == 2)
        {
           #if QOR_HAS_AVX2_VARIANT
            if (vec::hasAvx512)
                splitStereoAvx512 (buffer, start, n);
            else if (vec::hasAvx2)
                splitStereoAvx2 (buffer, start, n);
            else
           #endif
                splitStereo (buffer, start, n);
        }
        else if (m == 1)
            splitMono (buffer, start, n);
       #else
        splitPlain (buffer, start, n, m);
       #endif

       #if QOR_HAS_VECTOR_TYPES
        if (m > 0 && low.rampsResting() && mid.rampsResting() && high.rampsResting())
            compressBandsTogether (n, m);
        else
       #endif
        {
            compressBand (low, lowBuffer, n, m);
            compressBand (mid, midBuffer, n, m);
            compressBand (high, highBuffer, n, m);
        }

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

    // The crossovers one section at a time, as the plain reference computes them.
    void splitPlain (juce::AudioBuffer<float>& buffer, int start, int n, int m) noexcept
    {
        for (int c = 0; c < m; ++c)
        {
            const float* in = buffer.getReadPointer (c, start);
            float* lowOut = lowBuffer.getWritePointer (c);
            float* midOut = midBuffer.getWritePointer (c);
            float* highOut = highBuffer.getWritePointer (c);

            for (int i = 0; i < n; ++i)
            {
                // A non-finite sample would poison every memory downstream for good.
                const float x = sanitisedInput (in[i]);
                lowOut[i] = lp1b[(size_t) c].processSample (lp1a[(size_t) c].processSample (x));
                const float rest = hp1b[(size_t) c].processSample (hp1a[(size_t) c].processSample (x));
                midOut[i] = lp2b[(size_t) c].processSample (lp2a[(size_t) c].processSample (rest));
                highOut[i] = hp2b[(size_t) c].processSample (hp2a[(size_t) c].processSample (rest));
            }
        }
    }

   #if QOR_HAS_VECTOR_TYPES
    // Two sections side by side in the lanes of one vector: the same
    // arithmetic per lane as Biquad::processSample, hence the same results.
    struct SectionLanes
    {
        vec::f64x2 b0, b1, b2, a1, a2, z1, z2;

        SectionLanes (const Biquad& x, const Biquad& y) noexcept
            : b0 { x.b0, y.b0 }, b1 { x.b1, y.b1 }, b2 { x.b2, y.b2 },
              a1 { x.a1, y.a1 }, a2 { x.a2, y.a2 }, z1 { x.z1, y.z1 }, z2 { x.z2, y.z2 } {}

        void storeTo (Biquad& x, Biquad& y) const noexcept
        {
            x.z1 = z1[0]; x.z2 = z2[0];
            y.z1 = z1[1]; y.z2 = z2[1];
        }

        // Filters one pair of samples; returns the outputs rounded to float.
        QOR_ALWAYS_INLINE vec::f32x2 process (vec::f64x2 in) noexcept
        {
            const vec::f64x2 y = b0 * in + z1;
            z1 = b1 * in - a1 * y + z2;
            z2 = b2 * in - a2 * y;
            return __builtin_convertvector (y, vec::f32x2);
        }

        QOR_ALWAYS_INLINE vec::f32x2 process (vec::f32x2 in) noexcept { return process (__builtin_convertvector (in, vec::f64x2)); }
    };

    static QOR_ALWAYS_INLINE float finiteOrZero (float x) noexcept { return sanitisedInput (x); }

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

    // Both channels of each section computed together.
    void splitStereo (juce::AudioBuffer<float>& buffer, int start, int n) noexcept
    {
        SectionLanes s1a (lp1a[0], lp1a[1]), s1b (lp1b[0], lp1b[1]);
        SectionLanes t1a (hp1a[0], hp1a[1]), t1b (hp1b[0], hp1b[1]);
        SectionLanes s2a (lp2a[0], lp2a[1]), s2b (lp2b[0], lp2b[1]);
        SectionLanes t2a (hp2a[0], hp2a[1]), t2b (hp2b[0], hp2b[1]);

        const float* inL = buffer.getReadPointer (0, start);
        const float* inR = buffer.getReadPointer (1, start);
        float* lowL = lowBuffer.getWritePointer (0);
        float* lowR = lowBuffer.getWritePointer (1);
        float* midL = midBuffer.getWritePointer (0);
        float* midR = midBuffer.getWritePointer (1);
        float* highL = highBuffer.getWritePointer (0);
        float* highR = highBuffer.getWritePointer (1);

        vec::f32x2 lowA {}, restA {}, restB {}, midC {}, highC {};

        runPipeline (n, [&] (int j, bool first, bool second, bool third, bool fourth) QOR_ALWAYS_INLINE_LAMBDA
        {
            if (fourth)
            {
                const vec::f32x2 md = s2b.process (midC), hi = t2b.process (highC);
                midL[j - 3] = md[0];  midR[j - 3] = md[1];
                highL[j - 3] = hi[0]; highR[j - 3] = hi[1];
            }
            if (third)
            {
                midC = s2a.process (restB);
                highC = t2a.process (restB);
            }
            if (second)
            {
                const vec::f32x2 lo = s1b.process (lowA);
                lowL[j - 1] = lo[0]; lowR[j - 1] = lo[1];
                restB = t1b.process (restA);
            }
            if (first)
            {
                const vec::f32x2 x { finiteOrZero (inL[j]), finiteOrZero (inR[j]) };
                lowA = s1a.process (x);
                restA = t1a.process (x);
            }
        });

        s1a.storeTo (lp1a[0], lp1a[1]); s1b.storeTo (lp1b[0], lp1b[1]);
        t1a.storeTo (hp1a[0], hp1a[1]); t1b.storeTo (hp1b[0], hp1b[1]);
        s2a.storeTo (lp2a[0], lp2a[1]); s2b.storeTo (lp2b[0], lp2b[1]);
        t2a.storeTo (hp2a[0], hp2a[1]); t2b.storeTo (hp2b[0], hp2b[1]);
    }

   #if QOR_HAS_AVX2_VARIANT
    // Four sections side by side: a low-pass and a high-pass section that
    // share an input, each for both channels.
    struct SectionLanes4
    {
        vec::f64x4 b0, b1, b2, a1, a2, z1, z2;

        QOR_ALWAYS_INLINE SectionLanes4 (const SectionPair& lp, const SectionPair& hp) noexcept
            : b0 { lp[0].b0, lp[1].b0, hp[0].b0, hp[1].b0 }, b1 { lp[0].b1, lp[1].b1, hp[0].b1, hp[1].b1 },
              b2 { lp[0].b2, lp[1].b2, hp[0].b2, hp[1].b2 }, a1 { lp[0].a1, lp[1].a1, hp[0].a1, hp[1].a1 },
              a2 { lp[0].a2, lp[1].a2, hp[0].a2, hp[1].a2 }, z1 { lp[0].z1, lp[1].z1, hp[0].z1, hp[1].z1 },
              z2 { lp[0].z2, lp[1].z2, hp[0].z2, hp[1].z2 } {}

        QOR_ALWAYS_INLINE void storeTo (SectionPair& lp, SectionPair& hp) const noexcept
        {
            lp[0].z1 = z1[0]; lp[1].z1 = z1[1]; hp[0].z1 = z1[2]; hp[1].z1 = z1[3];
            lp[0].z2 = z2[0]; lp[1].z2 = z2[1]; hp[0].z2 = z2[2]; hp[1].z2 = z2[3];
        }

        QOR_ALWAYS_INLINE vec::f32x4 process (vec::f32x4 x) noexcept
        {
            const vec::f64x4 in = __builtin_convertvector (x, vec::f64x4);
            const vec::f64x4 y = b0 * in + z1;
            z1 = b1 * in - a1 * y + z2;
            z2 = b2 * in - a2 * y;
            return __builtin_convertvector (y, vec::f32x4);
        }
    };

    QOR_TARGET_AVX2 void splitStereoAvx2 (juce::AudioBuffer<float>& buffer, int start, int n) noexcept
    {
        splitStereoWide (buffer, start, n);
    }

    // The same with 32 vector registers: the coefficients all stay in registers.
    QOR_TARGET_AVX512 void splitStereoAvx512 (juce::AudioBuffer<float>& buffer, int start, int n) noexcept
    {
        splitStereoWide (buffer, start, n);
    }

    QOR_ALWAYS_INLINE void splitStereoWide (juce::AudioBuffer<float>& buffer, int start, int n) noexcept
    {
        SectionLanes4 first (lp1a, hp1a), second (lp1b, hp1b);
        SectionLanes4 third (lp2a, hp2a), fourth (lp2b, hp2b);

        const float* inL = buffer.getReadPointer (0, start);
        const float* inR = buffer.getReadPointer (1, start);
        float* lowL = lowBuffer.getWritePointer (0);
        float* lowR = lowBuffer.getWritePointer (1);
        float* midL = midBuffer.getWritePointer (0);
        float* midR = midBuffer.getWritePointer (1);
        float* highL = highBuffer.getWritePointer (0);
        float* highR = highBuffer.getWritePointer (1);

        vec::f32x4 outA {}, outB {}, outC {};

        runPipeline (n, [&] (int j, bool firstStage, bool secondStage, bool thirdStage, bool fourthStage) QOR_ALWAYS_INLINE_LAMBDA
        {
            if (fourthStage)
            {
                const vec::f32x4 midHigh = fourth.process (outC);
                midL[j - 3] = midHigh[0];  midR[j - 3] = midHigh[1];
                highL[j - 3] = midHigh[2]; highR[j - 3] = midHigh[3];
            }
            if (thirdStage)
                outC = third.process (vec::f32x4 { outB[2], outB[3], outB[2], outB[3] });
            if (secondStage)
            {
                outB = second.process (outA);
                lowL[j - 1] = outB[0]; lowR[j - 1] = outB[1];
            }
            if (firstStage)
            {
                const float xl = finiteOrZero (inL[j]), xr = finiteOrZero (inR[j]);
                outA = first.process (vec::f32x4 { xl, xr, xl, xr });
            }
        });

        first.storeTo (lp1a, hp1a);  second.storeTo (lp1b, hp1b);
        third.storeTo (lp2a, hp2a);  fourth.storeTo (lp2b, hp2b);
    }
   #endif

    // One channel: the low- and high-pass sections that share an input are
    // computed together.
    void splitMono (juce::AudioBuffer<float>& buffer, int start, int n) noexcept
    {
        SectionLanes first (lp1a[0], hp1a[0]), second (lp1b[0], hp1b[0]);
        SectionLanes third (lp2a[0], hp2a[0]), fourth (lp2b[0], hp2b[0]);

        const float* in = buffer.getReadPointer (0, start);
        float* lowOut = lowBuffer.getWritePointer (0);
        float* midOut = midBuffer.getWritePointer (0);
        float* highOut = highBuffer.getWritePointer (0);

        vec::f32x2 outA {}, outB {}, outC {};

        runPipeline (n, [&] (int j, bool firstStage, bool secondStage, bool thirdStage, bool fourthStage) QOR_ALWAYS_INLINE_LAMBDA
        {
            if (fourthStage)
            {
                const vec::f32x2 midHigh = fourth.process (outC);
                midOut[j - 3] = midHigh[0];
                highOut[j - 3] = midHigh[1];
            }
            if (thirdStage)
                outC = third.process (vec::f32x2 { outB[1], outB[1] });
            if (secondStage)
            {
                outB = second.process (outA);
                lowOut[j - 1] = outB[0];
            }
            if (firstStage)
            {
                const float x = finiteOrZero (in[j]);
                outA = first.process (vec::f32x2 { x, x });
            }
        });

        first.storeTo (lp1a[0], hp1a[0]);  second.storeTo (lp1b[0], hp1b[0]);
        third.storeTo (lp2a[0], hp2a[0]);  fourth.storeTo (lp2b[0], hp2b[0]);
    }
   #endif

   #if QOR_HAS_VECTOR_TYPES
    // The three compressors with their detectors in one loop (three
    // independent recurrences side by side), then each band's gains.
    void compressBandsTogether (int n, int m) noexcept
    {
        constexpr size_t pass = Compressor::passLength;
        alignas (16) float envLow[pass], envMid[pass], envHigh[pass];
        float* const* lowCh = lowBuffer.getArrayOfWritePointers();
        float* const* midCh = midBuffer.getArrayOfWritePointers();
        float* const* highCh = highBuffer.getArrayOfWritePointers();
        float maxLow = 0.0f, maxMid = 0.0f, maxHigh = 0.0f;

        for (size_t start = 0; start < (size_t) n; start += pass)
        {
            const size_t count = std::min (pass, (size_t) n - start);

            if (m == 2)
            {
                for (size_t i = 0; i < count; ++i)
                {
                    const size_t k = start + i;
                    envLow[i] = low.followEnvelope (Compressor::peakOf (lowCh[0][k], lowCh[1][k]));
                    envMid[i] = mid.followEnvelope (Compressor::peakOf (midCh[0][k], midCh[1][k]));
                    envHigh[i] = high.followEnvelope (Compressor::peakOf (highCh[0][k], highCh[1][k]));
                }
            }
            else
            {
                for (size_t i = 0; i < count; ++i)
                {
                    const size_t k = start + i;
                    envLow[i] = low.followEnvelope (std::abs (lowCh[0][k]));
                    envMid[i] = mid.followEnvelope (std::abs (midCh[0][k]));
                    envHigh[i] = high.followEnvelope (std::abs (highCh[0][k]));
                }
            }

            maxLow = std::max (maxLow, low.applyDetected (lowCh, (size_t) m, start, envLow, count));
            maxMid = std::max (maxMid, mid.applyDetected (midCh, (size_t) m, start, envMid, count));
            maxHigh = std::max (maxHigh, high.applyDetected (highCh, (size_t) m, start, envHigh, count));
        }

        low.lastGainReductionDb = maxLow;
        mid.lastGainReductionDb = maxMid;
        high.lastGainReductionDb = maxHigh;
    }
   #endif

    static void compressBand (Compressor& comp, juce::AudioBuffer<float>& band, int n, int m) noexcept
    {
        juce::dsp::AudioBlock<float> block (band.getArrayOfWritePointers(), (size_t) m, 0, (size_t) n);
        comp.process (block);
    }
};
} // namespace qor
