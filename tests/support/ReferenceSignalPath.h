#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cmath>

// The signal path computed the straightforward way: one sample, one channel and
// one section at a time, one log10 and one exp10 per sample and band. The
// shipping classes compute the same thing faster; tests hold them to this one
// and the benchmarks time both.
//
// Written on its own: the section design, the input guard and the compressor
// are worked out here from the formulas, not taken from the plug-in's code, so
// a wrong constant there makes the two disagree.
namespace qor::reference
{
// One second-order section, transposed direct form II in double precision.
struct Section
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0;
    double a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;

    float processSample (float x) noexcept
    {
        const double in = (double) x;
        const double y = b0 * in + z1;
        z1 = b1 * in - a1 * y + z2;
        z2 = b2 * in - a2 * y;
        return (float) y;
    }

    // A copy as any other section record with the same seven fields, so that
    // tests can compare the plug-in's sections with these field by field.
    template <typename Other, typename = decltype (Other {}.b0, Other {}.a2, Other {}.z2)>
    operator Other() const noexcept
    {
        Other o {};
        o.b0 = b0; o.b1 = b1; o.b2 = b2;
        o.a1 = a1; o.a2 = a2;
        o.z1 = z1; o.z2 = z2;
        return o;
    }
};

// The crossover frequency the sections are designed for: at least 1 Hz (NaN
// too), at most 0.49 of the rate, where the design is stable.
inline double designFrequency (float frequency, double sampleRate) noexcept
{
    double f = (double) frequency;
    if (std::isnan (f) || f < 1.0)
        f = 1.0;
    if (f > 0.49 * sampleRate)
        f = 0.49 * sampleRate;
    return f;
}

// Butterworth low- and high-pass at f (Q = 0.7071, so 2Q is 1.4142 exactly),
// coefficients divided by a0. Memories untouched.
inline void designPair (Section& lowPass, Section& highPass, float frequency, double sampleRate) noexcept
{
    const double w0 = designFrequency (frequency, sampleRate) * 6.283185307179586 / sampleRate;
    const double cs = std::cos (w0);
    const double sn = std::sin (w0);
    const double alpha = sn / 1.4142;
    const double a0 = 1.0 + alpha;

    lowPass.b0 = ((1.0 - cs) * 0.5) / a0;
    lowPass.b1 = (1.0 - cs) / a0;
    lowPass.b2 = lowPass.b0;
    highPass.b0 = ((1.0 + cs) * 0.5) / a0;
    highPass.b1 = -(1.0 + cs) / a0;
    highPass.b2 = highPass.b0;
    lowPass.a1 = highPass.a1 = (-2.0 * cs) / a0;
    lowPass.a2 = highPass.a2 = (1.0 - alpha) / a0;
}

// What the sections are fed: non-finite samples become 0 and magnitudes
// beyond 2^120 are held there.
inline float guardedInput (float x) noexcept
{
    constexpr float limit = (float) (1ull << 60) * (float) (1ull << 60);
    if (std::isnan (x) || std::isinf (x))
        return 0.0f;
    if (x > limit)
        return limit;
    if (x < -limit)
        return -limit;
    return x;
}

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

    void prepare (double newSampleRate) noexcept
    {
        sampleRate = newSampleRate;
        makeup.reset (sampleRate, 0.02);
        mix.reset (sampleRate, 0.02);
        envelope = 0.0f;
        lastGainReductionDb = 0.0f;
        updateCoefficients();
    }

    void setParameters (float newThresholdDb, float newRatio) noexcept
    {
        thresholdDb = newThresholdDb;
        ratio = newRatio >= 1.0f ? newRatio : 1.0f;
        attackMs = 15.0f;
        releaseMs = 150.0f;
        makeup.setTargetValue (1.0f);
        mix.setTargetValue (1.0f);
        updateCoefficients();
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
                if (magnitude > peak)
                    peak = magnitude;
            }

            const float coeff = peak > envelope ? attackCoeff : releaseCoeff;
            envelope = peak + (envelope - peak) * coeff;

            float level = -100.0f;
            if (envelope > 0.0f)
            {
                level = 20.0f * std::log10 (envelope);
                if (! (level > -100.0f))
                    level = -100.0f;
            }

            const float d = level - thresholdDb;
            float r;
            if (d <= -3.0f)
                r = 0.0f;
            else if (d >= 3.0f)
                r = d - d / ratio;
            else
                r = d - (d + (d + 3.0f) * (d + 3.0f) * (1.0f - 1.0f / ratio) / -12.0f);
            if (! (r > 0.0f))
                r = 0.0f;

            float gain = 1.0f;
            if (r >= 100.0f)
                gain = 0.0f;
            else if (r > 0.0f) // r is 0 or more here
            {
               #if defined (__GLIBC__)
                gain = ::exp10f (r * -0.05f);
               #else
                gain = std::pow (10.0f, r * -0.05f);
               #endif
            }

            const float u = makeup.getNextValue();
            const float w = mix.getNextValue();

            for (size_t c = 0; c < numChannels; ++c)
            {
                float* data = block.getChannelPointer (c);
                const float x = data[i];
                data[i] = x * (1.0f - w) + ((gain * x) * u) * w;
            }

            if (r > maxReduction)
                maxReduction = r;
        }

        lastGainReductionDb = maxReduction;
    }

private:
    static float coeffFor (float ms, double rate) noexcept
    {
        const auto samples = static_cast<float> (static_cast<double> (ms) * 0.001 * rate);
        return std::exp (-1.0f / samples);
    }

    void updateCoefficients() noexcept
    {
        attackCoeff = coeffFor (attackMs, sampleRate);
        releaseCoeff = coeffFor (releaseMs, sampleRate);
    }
};

class MultibandComp
{
public:
    using SectionPair = std::array<Section, 2>;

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
            if (band->getNumChannels() != 2 || band->getNumSamples() != maxBlockSize)
                band->setSize (2, juce::jmax (0, maxBlockSize));

        setParameters (200.0f, 2500.0f, -18.0f, 3.0f, -18.0f, 3.0f, -18.0f, 3.0f);
    }

    void setParameters (float xlo, float xhi, float thrL, float ratL,
                        float thrM, float ratM, float thrH, float ratH) noexcept
    {
        for (size_t c = 0; c < 2; ++c)
        {
            designPair (lp1a[c], hp1a[c], xlo, sampleRate);
            designPair (lp1b[c], hp1b[c], xlo, sampleRate);
            designPair (lp2a[c], hp2a[c], xhi, sampleRate);
            designPair (lp2b[c], hp2b[c], xhi, sampleRate);
        }

        low.setParameters (thrL, ratL);
        mid.setParameters (thrM, ratM);
        high.setParameters (thrH, ratH);
    }

    void process (juce::AudioBuffer<float>& buffer, int channelLimit) noexcept
    {
        const int n = buffer.getNumSamples();
        const int m = juce::jmax (0, juce::jmin ((int) numChannels, channelLimit, buffer.getNumChannels(), 2));
        const int capacity = lowBuffer.getNumSamples();

        if (n == 0 || capacity == 0)
        {
            processChunk (buffer, 0, 0, m);
            return;
        }

        float maxLow = 0.0f, maxMid = 0.0f, maxHigh = 0.0f;

        for (int start = 0; start < n; start += capacity)
        {
            processChunk (buffer, start, juce::jmin (capacity, n - start), m);
            maxLow  = juce::jmax (maxLow,  low.lastGainReductionDb);
            maxMid  = juce::jmax (maxMid,  mid.lastGainReductionDb);
            maxHigh = juce::jmax (maxHigh, high.lastGainReductionDb);
        }

        low.lastGainReductionDb = maxLow;
        mid.lastGainReductionDb = maxMid;
        high.lastGainReductionDb = maxHigh;
    }

private:
    void processChunk (juce::AudioBuffer<float>& buffer, int start, int n, int m) noexcept
    {
        if (n == 0)
            m = 0;

        for (int c = 0; c < m; ++c)
        {
            const float* in = buffer.getReadPointer (c, start);
            float* lowOut = lowBuffer.getWritePointer (c);
            float* midOut = midBuffer.getWritePointer (c);
            float* highOut = highBuffer.getWritePointer (c);
            const auto s = (size_t) c;

            for (int i = 0; i < n; ++i)
            {
                const float x = guardedInput (in[i]);
                lowOut[i] = lp1b[s].processSample (lp1a[s].processSample (x));
                const float rest = hp1b[s].processSample (hp1a[s].processSample (x));
                midOut[i] = lp2b[s].processSample (lp2a[s].processSample (rest));
                highOut[i] = hp2b[s].processSample (hp2a[s].processSample (rest));
            }
        }

        for (auto [comp, band] : { std::pair { &low, &lowBuffer }, std::pair { &mid, &midBuffer }, std::pair { &high, &highBuffer } })
        {
            juce::dsp::AudioBlock<float> block (band->getArrayOfWritePointers(), (size_t) m, 0, (size_t) n);
            comp->process (block);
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
};
} // namespace qor::reference
