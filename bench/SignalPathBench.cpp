// The signal path and its parts, shipping classes next to the plain reference
// computation: the whole path, the crossover alone and one compressor alone.
#include "BenchSupport.h"
#include "MultibandComp.h"
#include "ReferenceSignalPath.h"

#include <type_traits>
#include <vector>

namespace
{
using namespace qor::bench;

constexpr double sampleRate = 48000.0;

// The shipping classes at the level given as the benchmark's third argument;
// the reference has only one.
template <typename Path>
void preparePath (Path& path, benchmark::State& state, int blockSize, int numChannels)
{
    if constexpr (std::is_same_v<Path, qor::MultibandComp>)
        path.prepare (sampleRate, blockSize, (size_t) numChannels, (qor::vec::Level) state.range (2));
    else
        path.prepare (sampleRate, blockSize, (size_t) numChannels);
}

template <typename Path>
void BM_SignalPath (benchmark::State& state)
{
    const int numChannels = (int) state.range (0);
    const int blockSize = (int) state.range (1);

    Path path;
    preparePath (path, state, blockSize, numChannels);
    BlockFeed feed (programMaterial (sampleRate, numChannels), blockSize);
    double lowSum = 0.0, midSum = 0.0, highSum = 0.0;

    for (auto _ : state)
    {
        path.setParameters (200.0f, 2500.0f, lowThresholdDb, ratio, midThresholdDb, ratio, highThresholdDb, ratio);
        auto& block = feed.next();
        path.process (block, numChannels);
        benchmark::DoNotOptimize (block.getReadPointer (0));
        lowSum += path.low.lastGainReductionDb;
        midSum += path.mid.lastGainReductionDb;
        highSum += path.high.lastGainReductionDb;
    }

    reportFrames (state, blockSize);
    // Mean over blocks of each band's largest reduction: every band compresses.
    const auto blocks = (double) state.iterations();
    state.counters["low_dB"] = lowSum / blocks;
    state.counters["mid_dB"] = midSum / blocks;
    state.counters["high_dB"] = highSum / blocks;
}

BENCHMARK_TEMPLATE (BM_SignalPath, qor::MultibandComp)
    ->ArgNames ({ "ch", "block", "level" })->ArgsProduct ({ { 2, 1 }, { 256 }, levels() });
BENCHMARK_TEMPLATE (BM_SignalPath, qor::reference::MultibandComp)
    ->ArgNames ({ "ch", "block" })->ArgsProduct ({ { 2, 1 }, { 256 } });

// The signal path's first pass alone (MultibandComp::split): the crossovers
// and the three detectors, with the input guard and the transposes around
// them; every band reducing. Reads the material in place (no copy).
void BM_Split (benchmark::State& state)
{
    const int numChannels = (int) state.range (0);
    const int blockSize = (int) state.range (1);

    qor::MultibandComp path;
    path.prepare (sampleRate, blockSize, (size_t) numChannels, (qor::vec::Level) state.range (2));
    const auto& material = programMaterial (sampleRate, numChannels);
    std::vector<juce::AudioBuffer<float>> blocks;
    for (int start = 0; start + blockSize <= material.getNumSamples(); start += blockSize)
        blocks.emplace_back (const_cast<float* const*> (material.getArrayOfReadPointers()), numChannels, start, blockSize);

    size_t next = 0;
    for (auto _ : state)
    {
        path.setParameters (200.0f, 2500.0f, lowThresholdDb, ratio, midThresholdDb, ratio, highThresholdDb, ratio);
        path.split (blocks[next], numChannels);
        next = next + 1 == blocks.size() ? 0 : next + 1;
        benchmark::DoNotOptimize (path.lowBuffer.getReadPointer (0));
    }

    reportFrames (state, blockSize);
}

BENCHMARK (BM_Split)->ArgNames ({ "ch", "block", "level" })->ArgsProduct ({ { 2, 1 }, { 256 }, levels() });

// The crossover alone: the shipping path with every ratio at 1 and the
// thresholds at 0 dB, so its compressors never reduce.
template <typename Path>
void BM_Crossover (benchmark::State& state)
{
    const int numChannels = (int) state.range (0);
    const int blockSize = (int) state.range (1);

    Path path;
    preparePath (path, state, blockSize, numChannels);
    BlockFeed feed (programMaterial (sampleRate, numChannels), blockSize);

    for (auto _ : state)
    {
        path.setParameters (200.0f, 2500.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f);
        auto& block = feed.next();
        path.process (block, numChannels);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }

    reportFrames (state, blockSize);
}

BENCHMARK_TEMPLATE (BM_Crossover, qor::MultibandComp)
    ->ArgNames ({ "ch", "block", "level" })->ArgsProduct ({ { 2, 1 }, { 256 }, levels() });
BENCHMARK_TEMPLATE (BM_Crossover, qor::reference::MultibandComp)
    ->ArgNames ({ "ch", "block" })->ArgsProduct ({ { 2, 1 }, { 256 } });

// One compressor alone on full-band program material, reducing by several dB.
template <typename Comp>
void BM_Compressor (benchmark::State& state)
{
    const int numChannels = (int) state.range (0);
    const int blockSize = (int) state.range (1);

    Comp comp;
    if constexpr (std::is_same_v<Comp, qor::Compressor>)
        comp.prepare (sampleRate, (qor::vec::Level) state.range (2));
    else
        comp.prepare (sampleRate);
    comp.setParameters (lowThresholdDb, ratio);
    BlockFeed feed (programMaterial (sampleRate, numChannels), blockSize);

    for (auto _ : state)
    {
        auto& buffer = feed.next();
        juce::dsp::AudioBlock<float> block (buffer);
        comp.process (block);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    reportFrames (state, blockSize);
    state.counters["reduction_dB"] = comp.lastGainReductionDb;
}

BENCHMARK_TEMPLATE (BM_Compressor, qor::Compressor)
    ->ArgNames ({ "ch", "block", "level" })->ArgsProduct ({ { 2, 1 }, { 256 }, levels() });
BENCHMARK_TEMPLATE (BM_Compressor, qor::reference::Compressor)
    ->ArgNames ({ "ch", "block" })->ArgsProduct ({ { 2, 1 }, { 256 } });
// One compressor whose detector runs but never reduces (ratio 1, threshold
// 0 dB): its detector loop, with the gains skipped.
template <typename Comp>
void BM_Detector (benchmark::State& state)
{
    const int numChannels = (int) state.range (0);
    const int blockSize = (int) state.range (1);

    Comp comp;
    comp.prepare (sampleRate, (qor::vec::Level) state.range (2));
    comp.setParameters (0.0f, 1.0f);
    BlockFeed feed (programMaterial (sampleRate, numChannels), blockSize);

    for (auto _ : state)
    {
        auto& buffer = feed.next();
        juce::dsp::AudioBlock<float> block (buffer);
        comp.process (block);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    reportFrames (state, blockSize);
}

BENCHMARK_TEMPLATE (BM_Detector, qor::Compressor)
    ->ArgNames ({ "ch", "block", "level" })->ArgsProduct ({ { 2 }, { 256 }, levels() });
} // namespace
