#include "Dither.h"

#include <cmath>

namespace qor::cli
{
namespace
{
    // splitmix64: small, fast and good enough for noise; the same on every machine.
    inline std::uint64_t next (std::uint64_t& state) noexcept
    {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }

    // Two uniform values in [0, 1) from one draw, 32 bits each.
    inline float triangular (std::uint64_t& state) noexcept
    {
        const auto r = next (state);
        constexpr float unit = 1.0f / 4294967296.0f;
        return (float) (std::uint32_t) r * unit - (float) (std::uint32_t) (r >> 32) * unit; // (-1, 1), peak at 0
    }
} // namespace

Dither::Dither (int bits, int numChannels, bool addNoise, std::uint32_t seed)
    : scale (std::ldexp (1.0f, juce::jlimit (2, 24, bits) - 1)), lsb (1.0f / scale), noise (addNoise)
{
    for (std::uint64_t c = 1; c <= (std::uint64_t) juce::jmax (0, numChannels); ++c)
        states.push_back (((std::uint64_t) seed << 32) ^ (c * (std::uint64_t) 0xd1b54a32d192ed03ull));
}

void Dither::process (juce::AudioBuffer<float>& buffer, int numFrames) noexcept
{
    for (int c = 0; c < juce::jmin (buffer.getNumChannels(), (int) states.size()); ++c)
    {
        float* x = buffer.getWritePointer (c);
        auto& state = states[(size_t) c];
        for (int i = 0; i < numFrames; ++i)
        {
            // The noise is drawn for every sample, silent or not, so that one
            // sample's noise does not depend on where the silences fall.
            const float d = noise ? triangular (state) : 0.0f;
            if (x[i] == 0.0f || ! std::isfinite (x[i]))
                continue; // the writer counts what is not finite
            // Scaling by a power of two is exact; the sum rounds to the nearest
            // integer, ties to even as the writer does, without a library call.
            constexpr double magic = 6755399441055744.0; // 1.5 * 2^52
            x[i] = (float) ((((double) x[i] * scale + d) + magic) - magic) * lsb;
        }
    }
}

bool ditherNeeded (int outputBits, bool outputIsFloat, int signalBits, bool signalIsFloat, bool signalChanged) noexcept
{
    if (outputIsFloat || outputBits > 24)
        return false;
    return signalChanged || signalIsFloat || signalBits > outputBits;
}
} // namespace qor::cli
