// The first block after prepare, against the blocks that follow: whatever is
// worked out lazily or touched for the first time shows here.
#include "BenchSupport.h"
#include "PluginProcessor.h"
#include "ProcessorDriving.h"
#include "ProcessorSetup.h"

#include <sys/resource.h>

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
} // namespace
