#pragma once

#include "DemoSignal.h"
#include "VectorMath.h"

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <map>
#include <utility>
#include <vector>

namespace qor::bench
{
// Thresholds that make every band reduce by several dB on the demo material
// (ratio 4): the low band peaks near -6 dBFS, the mid and high bands lower.
inline constexpr float lowThresholdDb = -24.0f;
inline constexpr float midThresholdDb = -30.0f;
inline constexpr float highThresholdDb = -36.0f;
inline constexpr float ratio = 4.0f;

// Ten seconds of program material per (rate, channels), made once.
inline const juce::AudioBuffer<float>& programMaterial (double sampleRate, int numChannels)
{
    static std::map<std::pair<int, int>, juce::AudioBuffer<float>> cache;
    const auto key = std::make_pair ((int) sampleRate, numChannels);
    auto it = cache.find (key);
    if (it == cache.end())
        it = cache.emplace (key, qor::demo::makeProgramMaterial (sampleRate, numChannels, 10.0)).first;
    return it->second;
}

// Walks through the material one block at a time, copying each block into a
// work buffer (the copy is part of every timing, bypass included).
class BlockFeed
{
public:
    BlockFeed (const juce::AudioBuffer<float>& sourceToUse, int blockSizeToUse)
        : source (sourceToUse), blockSize (blockSizeToUse), work (source.getNumChannels(), blockSize) {}

    juce::AudioBuffer<float>& next() noexcept
    {
        if (position + blockSize > source.getNumSamples())
            position = 0;
        for (int c = 0; c < work.getNumChannels(); ++c)
            work.copyFrom (c, 0, source, c, position, blockSize);
        position += blockSize;
        return work;
    }

private:
    const juce::AudioBuffer<float>& source;
    int blockSize;
    juce::AudioBuffer<float> work;
    int position = 0;
};

// Every level of the hot loops this CPU runs (a benchmark argument).
inline std::vector<int64_t> levels()
{
    std::vector<int64_t> result;
    for (int level = 0; level <= (int) qor::vec::bestLevel(); ++level)
        result.push_back (level);
    return result;
}

// Reports the time per sample frame ("per_frame", printed as e.g. "25.3ns").
inline void reportFrames (benchmark::State& state, int framesPerIteration)
{
    state.counters["per_frame"] = benchmark::Counter ((double) framesPerIteration,
                                                         benchmark::Counter::kIsIterationInvariantRate
                                                             | benchmark::Counter::kInvert);
}
} // namespace qor::bench
