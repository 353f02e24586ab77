#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <cstring>

namespace qor
{
// True when none of x[0..n) is infinite or NaN. Reads the exponent bits, so it
// vectorises and allocates nothing: the signal path checks its output with it.
inline bool allFinite (const float* x, size_t n) noexcept
{
    uint32_t nonFinite = 0;
    for (size_t i = 0; i < n; ++i)
    {
        uint32_t bits;
        std::memcpy (&bits, x + i, sizeof bits);
        nonFinite |= static_cast<uint32_t> ((bits & 0x7f800000u) == 0x7f800000u);
    }
    return nonFinite == 0;
}

// True when every sample of every channel is finite: what the checks of the
// plug-in's output, in-process and through hosts, hold it to.
inline bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        if (! allFinite (buffer.getReadPointer (c), static_cast<size_t> (buffer.getNumSamples())))
            return false;

    return true;
}
} // namespace qor
