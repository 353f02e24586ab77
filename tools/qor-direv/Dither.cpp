#include "Dither.h"
#include "ExactCompare.h"

#include <cmath>

namespace qor::cli
{
namespace
{
    // xorshift64: a few shifts per draw (the dither's cost is mostly this),
    // ample for noise, and the same on every machine.
    inline std::uint64_t next (std::uint64_t& state) noexcept
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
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
    // Each channel's generator starts from its own non-zero state, spread by a
    // splitmix64 step so that neighbouring seeds give unrelated noise.
    for (std::uint64_t c = 1; c <= (std::uint64_t) juce::jmax (0, numChannels); ++c)
    {
        std::uint64_t z = ((std::uint64_t) seed << 32) + c * 0x9e3779b97f4a7c15ull;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        states.push_back ((z ^ (z >> 31)) | 1u);
    }
}

void Dither::process (juce::AudioBuffer<float>& buffer, int numFrames) noexcept
{
    const double up = scale, down = lsb;
    for (int c = 0; c < juce::jmin (buffer.getNumChannels(), (int) states.size()); ++c)
    {
        float* x = buffer.getWritePointer (c);
        auto& state = states[(size_t) c];
        for (int start = 0; start < numFrames; start += chunk)
        {
            const int n = juce::jmin (chunk, numFrames - start);
            // The noise is drawn for every sample, silent or not, so that one
            // sample's noise does not depend on where the silences fall.
            for (int i = 0; i < n; ++i)
                noiseValues[(size_t) i] = noise ? triangular (state) : 0.0f;

            // Branch-free, so that it vectorises. Scaling by a power of two is
            // exact; the sum rounds to the nearest integer, ties to even as the
            // writer does. Zero stays zero; what is not finite stays as it is
            // for the writer to count.
            float* y = x + start;
            for (int i = 0; i < n; ++i)
            {
                constexpr double magic = 6755399441055744.0; // 1.5 * 2^52
                const double v = (double) y[i] * up + (double) noiseValues[(size_t) i];
                const float rounded = (float) (((v + magic) - magic) * down);
                const bool keep = qor::exactlyEqual (y[i], 0.0f) || ! (std::abs (y[i]) <= 4.0f);
                y[i] = keep ? y[i] : rounded;
            }
        }
    }
}

bool ditherNeeded (int outputBits, bool outputIsFloat, int signalBits, bool signalIsFloat, bool signalChanged) noexcept
{
    // As sox does: 24 bits and more are rounded alone, their step (-144 dBFS)
    // being below the noise of any converter and of the float signal itself.
    if (outputIsFloat || outputBits >= 24)
        return false;
    return signalChanged || signalIsFloat || signalBits > outputBits;
}
} // namespace qor::cli
