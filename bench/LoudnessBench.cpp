// The renderer's loudness meter (input and output of every block, true peak
// included), in ns per sample frame, next to libebur128 measuring the same two
// signals the plain way: one state each, fed interleaved frames.
#include "BenchSupport.h"
#include "Loudness.h"

#include <ebur128.h>

#include <vector>

namespace
{
using namespace qor::bench;

// White noise at -6 dBFS: every block can hold a new true peak, so none of the
// interpolation is skipped.
const juce::AudioBuffer<float>& noise (double sampleRate, int numChannels)
{
    static std::map<std::pair<int, int>, juce::AudioBuffer<float>> cache;
    const auto key = std::make_pair ((int) sampleRate, numChannels);
    auto it = cache.find (key);
    if (it == cache.end())
    {
        juce::AudioBuffer<float> b (numChannels, (int) sampleRate * 10);
        juce::Random random (7);
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample (c, i, 0.5f * (2.0f * random.nextFloat() - 1.0f));
        it = cache.emplace (key, std::move (b)).first;
    }
    return it->second;
}

const juce::AudioBuffer<float>& material (benchmark::State& state, double sampleRate, int numChannels)
{
    return state.range (3) == 0 ? programMaterial (sampleRate, numChannels) : noise (sampleRate, numChannels);
}

// Arguments: channels, block size, sample rate, material (0 drums, 1 noise).
void BM_LoudnessMeter (benchmark::State& state)
{
    const int numChannels = (int) state.range (0);
    const int blockSize = (int) state.range (1);
    const double sampleRate = (double) state.range (2);
    BlockFeed feed (material (state, sampleRate, numChannels), blockSize);

    qor::cli::LoudnessMeter meter (sampleRate, numChannels, blockSize);
    for (auto _ : state)
    {
        auto& block = feed.next();
        meter.addInput (block.getArrayOfReadPointers(), blockSize);
        meter.addOutput (block.getArrayOfReadPointers(), blockSize);
        benchmark::DoNotOptimize (meter.outputShortTerm());
    }
    reportFrames (state, blockSize);
}

void BM_Libebur128InputAndOutput (benchmark::State& state)
{
    const int numChannels = (int) state.range (0);
    const int blockSize = (int) state.range (1);
    const double sampleRate = (double) state.range (2);
    BlockFeed feed (material (state, sampleRate, numChannels), blockSize);

    constexpr int mode = EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK;
    ebur128_state* states[2] { ebur128_init ((unsigned) numChannels, (unsigned long) sampleRate, mode),
                               ebur128_init ((unsigned) numChannels, (unsigned long) sampleRate, mode) };
    std::vector<float> frames ((size_t) (blockSize * numChannels));
    for (auto _ : state)
    {
        auto& block = feed.next();
        for (auto* s : states)
        {
            for (int i = 0; i < blockSize; ++i)
                for (int c = 0; c < numChannels; ++c)
                    frames[(size_t) (i * numChannels + c)] = block.getSample (c, i);
            ebur128_add_frames_float (s, frames.data(), (size_t) blockSize);
        }
    }
    for (auto* s : states)
        ebur128_destroy (&s);
    reportFrames (state, blockSize);
}

BENCHMARK (BM_LoudnessMeter)
    ->ArgNames ({ "ch", "block", "rate", "noise" })
    ->ArgsProduct ({ { 2, 1 }, { 512 }, { 48000, 96000 }, { 0, 1 } });

BENCHMARK (BM_Libebur128InputAndOutput)
    ->ArgNames ({ "ch", "block", "rate", "noise" })
    ->ArgsProduct ({ { 2 }, { 512 }, { 48000 }, { 0, 1 } });
} // namespace
