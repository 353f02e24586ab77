#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdint>

namespace qor::demo
{
// Drum-like program material made in code: kick, snare, hi-hats and a bass
// line at 120 BPM, loud enough that every band of the default settings
// compresses. Deterministic for a given rate and length.
inline juce::AudioBuffer<float> makeProgramMaterial (double sampleRate, int numChannels, double seconds)
{
    const int numSamples = static_cast<int> (seconds * sampleRate);
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    buffer.clear();

    constexpr double twoPi = 6.283185307179586;
    const double beat = 0.5; // seconds at 120 BPM
    uint32_t noiseState = 0x12345678u;
    auto noise = [&noiseState]
    {
        noiseState = noiseState * 1664525u + 1013904223u;
        return static_cast<float> (static_cast<int32_t> (noiseState)) / 2147483648.0f;
    };

    for (int i = 0; i < numSamples; ++i)
    {
        const double t = i / sampleRate;
        const double beatPos = std::fmod (t, beat);
        const int beatIndex = static_cast<int> (t / beat);
        const double eighthPos = std::fmod (t, beat * 0.5);

        // Kick on every beat: a falling sine with a fast decay.
        const double kickFreq = 50.0 + 90.0 * std::exp (-beatPos * 30.0);
        const float kick = static_cast<float> (0.9 * std::exp (-beatPos * 9.0) * std::sin (twoPi * kickFreq * beatPos));

        // Snare on beats 2 and 4: noise burst plus a body tone.
        float snare = 0.0f;
        if (beatIndex % 2 == 1)
            snare = static_cast<float> (std::exp (-beatPos * 18.0)) * (0.45f * noise()
                    + 0.25f * static_cast<float> (std::sin (twoPi * 190.0 * beatPos)));

        // Hi-hat on every eighth: short, bright noise.
        const float hat = 0.25f * static_cast<float> (std::exp (-eighthPos * 70.0)) * (noise() - 0.5f * noise());

        // Bass: a saw-ish line following the beat.
        const double bassFreq = (beatIndex % 4 < 2) ? 55.0 : 73.42;
        const double phase = std::fmod (t * bassFreq, 1.0);
        const float bass = static_cast<float> (0.3 * (2.0 * phase - 1.0) * (0.6 + 0.4 * std::exp (-beatPos * 4.0)));

        // A mid-range pad so the mid band has steady material too.
        const float pad = static_cast<float> (0.12 * std::sin (twoPi * 440.0 * t) + 0.08 * std::sin (twoPi * 660.0 * t + 0.3));

        const float mono = kick + snare + bass + pad;

        for (int c = 0; c < numChannels; ++c)
        {
            const float spread = (c == 0 ? 1.0f : 0.8f);
            buffer.setSample (c, i, juce::jlimit (-1.0f, 1.0f, 0.4f * (mono + hat * spread)));
        }
    }

    return buffer;
}
} // namespace qor::demo
