#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <vector>

namespace qor::cli
{
// The last stage before an integer file: puts every sample on the grid of the
// written depth, with triangular (TPDF) dither of +-1 step added first, so that
// the rounding error becomes a steady noise instead of distortion that follows
// the signal. The samples come out as exact multiples of the step, so the
// writer's own rounding leaves them as they are, and what is measured after
// this stage is what the file holds. Depths of 8, 16 and 24 bits (a float
// cannot hold a finer grid). Samples that are exactly zero stay zero: digital
// silence stays digital silence, as it would without dither.
class Dither
{
public:
    // `seed` makes the noise repeatable: the same file rendered twice gets the same bytes.
    Dither (int bits, int numChannels, bool addNoise, std::uint32_t seed = defaultSeed);

    void process (juce::AudioBuffer<float>&, int numFrames) noexcept;

    // One step of the grid, as a float full scale of 1.
    float step() const noexcept { return lsb; }

    static constexpr std::uint32_t defaultSeed = 0x9e3779b9u;

private:
    float scale, lsb;
    bool noise;
    std::vector<std::uint64_t> states; // one generator per channel: their noise is independent
    static constexpr int chunk = 256;
    std::array<float, chunk> noiseValues {};
};

// Whether dither belongs before rounding to `outputBits` (integer): the output
// has fewer than 24 bits and the signal is finer than that (float, wider
// integers, or changed since it was read by processing, gain or rate).
bool ditherNeeded (int outputBits, bool outputIsFloat, int signalBits, bool signalIsFloat, bool signalChanged) noexcept;
} // namespace qor::cli
