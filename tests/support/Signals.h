#pragma once

#include "Finite.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdint>

// Test signals and level helpers shared by every test.
namespace qor::test
{
inline constexpr double twoPi = 6.283185307179586;

inline float dbToGain (double db) { return static_cast<float> (std::pow (10.0, db / 20.0)); }
inline double gainToDb (double gain) { return 20.0 * std::log10 (gain); }

inline juce::AudioBuffer<float> sine (double frequency, double sampleRate, int numSamples, float amplitude = 1.0f, int numChannels = 1)
{
    juce::AudioBuffer<float> b (numChannels, numSamples);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            b.setSample (c, i, amplitude * static_cast<float> (std::sin (twoPi * frequency * i / sampleRate)));
    return b;
}

inline juce::AudioBuffer<float> constant (float value, int numSamples, int numChannels = 1)
{
    juce::AudioBuffer<float> b (numChannels, numSamples);
    for (int c = 0; c < numChannels; ++c)
        juce::FloatVectorOperations::fill (b.getWritePointer (c), value, numSamples);
    return b;
}

inline juce::AudioBuffer<float> impulse (int numSamples, int numChannels = 1, float height = 1.0f)
{
    juce::AudioBuffer<float> b (numChannels, numSamples);
    b.clear();
    for (int c = 0; c < numChannels; ++c)
        b.setSample (c, 0, height);
    return b;
}

// Deterministic white noise in [-amplitude, amplitude].
inline juce::AudioBuffer<float> noise (int numSamples, int numChannels = 1, float amplitude = 1.0f, uint32_t seed = 1)
{
    juce::AudioBuffer<float> b (numChannels, numSamples);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            b.setSample (c, i, amplitude * (static_cast<float> (seed >> 8) / 8388608.0f - 1.0f));
        }
    return b;
}

// Peak magnitude of one channel over [start, start + num).
inline float peak (const juce::AudioBuffer<float>& b, int channel, int start, int num)
{
    return b.getMagnitude (channel, start, num);
}

using qor::allFinite;

inline bool bitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}
} // namespace qor::test
