// The first block after prepare, against the blocks that follow: whatever is
// worked out lazily or touched for the first time shows here.
#include "BenchSupport.h"
#include "PluginProcessor.h"
#include "ProcessorDriving.h"
#include "ProcessorSetup.h"

#include <sys/resource.h>

#include <vector>

namespace
{
using namespace qor::bench;
using qor::test::setPlain;

long minorFaults()
{
    rusage usage {};
    getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// Argument: 0 times the first block after prepare, 1 the tenth.
void BM_BlockAfterPrepare (benchmark::State& state)
{
    const int which = state.range (0) == 0 ? 0 : 9;
    constexpr int blockSize = 256;
    constexpr double sampleRate = 48000.0;
    BlockFeed feed (programMaterial (sampleRate, 2), blockSize);
    juce::MidiBuffer midi;
    long faults = 0;

    for (auto _ : state)
    {
        state.PauseTiming();
        auto processor = std::make_unique<DirevProcessor>();
        qor::prepareProcessor (*processor, 2, sampleRate, blockSize);
        setPlain (*processor, Params::ID::thrL, lowThresholdDb);
        setPlain (*processor, Params::ID::thrM, midThresholdDb);
        setPlain (*processor, Params::ID::thrH, highThresholdDb);
        for (auto* id : { Params::ID::ratL, Params::ID::ratM, Params::ID::ratH })
            setPlain (*processor, id, ratio);
        for (int b = 0; b < which; ++b)
            processor->processBlock (feed.next(), midi);
        auto& block = feed.next();
        const long before = minorFaults();
        state.ResumeTiming();

        processor->processBlock (block, midi);

        state.PauseTiming();
        faults += minorFaults() - before;
        processor.reset();
        state.ResumeTiming();
    }
    reportFrames (state, blockSize);
    state.counters["page_faults"] = (double) faults / (double) state.iterations();
}

BENCHMARK (BM_BlockAfterPrepare)->ArgName ("tenth")->Arg (0)->Arg (1)->Iterations (2000);

// A block after another process has had the caches: 64 MB written between
// blocks (more than the last-level cache) evicts the signal path's code and
// data, as a busy neighbour does while the host's thread waits. What this
// costs over a warm block is what a preempted block pays for refilling them.
// Arguments: 1 evicts before each timed block, 0 does not (the same loop);
// 1 bypasses the processor (what is left: the processor's own calls).
void BM_BlockAfterEviction (benchmark::State& state)
{
    constexpr int blockSize = 256;
    constexpr double sampleRate = 48000.0;
    DirevProcessor processor;
    qor::prepareProcessor (processor, 2, sampleRate, blockSize);
    setPlain (processor, Params::ID::thrL, lowThresholdDb);
    setPlain (processor, Params::ID::thrM, midThresholdDb);
    setPlain (processor, Params::ID::thrH, highThresholdDb);
    for (auto* id : { Params::ID::ratL, Params::ID::ratM, Params::ID::ratH })
        setPlain (processor, id, ratio);
    setPlain (processor, Params::ID::bypass, state.range (1) != 0 ? 1.0f : 0.0f);

    BlockFeed feed (programMaterial (sampleRate, 2), blockSize);
    juce::MidiBuffer midi;
    std::vector<char> elsewhere ((size_t) 64 << 20);
    for (int b = 0; b < 100; ++b)
        processor.processBlock (feed.next(), midi);

    for (auto _ : state)
    {
        state.PauseTiming();
        if (state.range (0) != 0)
            for (size_t i = 0; i < elsewhere.size(); i += 64)
                elsewhere[i] = (char) (elsewhere[i] + 1);
        auto& block = feed.next();
        state.ResumeTiming();

        processor.processBlock (block, midi);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }
    reportFrames (state, blockSize);
}

BENCHMARK (BM_BlockAfterEviction)->ArgNames ({ "evicted", "bypassed" })->ArgsProduct ({ { 0, 1 }, { 0, 1 } })->Iterations (300);
} // namespace
