#pragma once

#include "Compressor.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cmath>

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
        for (auto* pair : { &lp1a, &lp1b, &hp1a, &hp1b, &lp2a, &lp2b, &hp2a, &hp2b })
            for (auto& section : *pair)
                section.resetState();

        for (auto* comp : { &low, &mid, &high })
            comp->envelope = 0.0f;
    }

    // True while every filter memory and detector holds a finite value.
    bool stateIsFinite() const noexcept
    {
        bool finite = true;

        for (const auto* pair : { &lp1a, &lp1b, &hp1a, &hp1b, &lp2a, &lp2b, &hp2a, &hp2b })
            for (const auto& section : *pair)
                finite = finite && std::isfinite (section.z1) && std::isfinite (section.z2);

        for (const auto* comp : { &low, &mid, &high })
            finite = finite && std::isfinite (comp->envelope);

        return finite;
    }

private:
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
        const auto lower = CrossoverDesign::at (xlo, sampleRate);
        const auto upper = CrossoverDesign::at (xhi, sampleRate);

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

        compressBand (low, lowBuffer, n, m);
        compressBand (mid, midBuffer, n, m);
        compressBand (high, highBuffer, n, m);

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

    static void compressBand (Compressor& comp, juce::AudioBuffer<float>& band, int n, int m) noexcept
    {
        juce::dsp::AudioBlock<float> block (band.getArrayOfWritePointers(), (size_t) m, 0, (size_t) n);
        comp.process (block);
    }
};
} // namespace qor
