// DirevProcessor::processBlock as a host calls it, on program material with
// every band compressing, and bypassed.
#include "BenchSupport.h"
#include "PluginProcessor.h"
#include "ProcessorDriving.h"
#include "ProcessorSetup.h"

namespace
{
using namespace qor::bench;
using qor::test::setPlain;

void prepare (DirevProcessor& p, double sampleRate, int blockSize, int numChannels, bool bypassed)
{
    qor::prepareProcessor (p, numChannels, sampleRate, blockSize);

    setPlain (p, Params::ID::thrL, lowThresholdDb);
    setPlain (p, Params::ID::thrM, midThresholdDb);
    setPlain (p, Params::ID::thrH, highThresholdDb);
    for (auto* id : { Params::ID::ratL, Params::ID::ratM, Params::ID::ratH })
        setPlain (p, id, ratio);
    setPlain (p, Params::ID::bypass, bypassed ? 1.0f : 0.0f);
}

// Arguments: channels, block size, sample rate.
void runProcessor (benchmark::State& state, bool bypassed)
{
    const int numChannels = (int) state.range (0);
    const int blockSize = (int) state.range (1);
    const double sampleRate = (double) state.range (2);

    DirevProcessor processor;
    prepare (processor, sampleRate, blockSize, numChannels, bypassed);
    BlockFeed feed (programMaterial (sampleRate, numChannels), blockSize);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        auto& block = feed.next();
        processor.processBlock (block, midi);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }

    reportFrames (state, blockSize);
    if (! bypassed)
        state.counters["reduction_dB"] = processor.meterLevels.gainReductionDb.load();
}

void BM_ProcessBlock (benchmark::State& state) { runProcessor (state, false); }
void BM_ProcessBlockBypassed (benchmark::State& state) { runProcessor (state, true); }

BENCHMARK (BM_ProcessBlock)
    ->ArgNames ({ "ch", "block", "rate" })
    ->ArgsProduct ({ { 2, 1 }, { 32, 256, 1024 }, { 44100, 96000 } });

BENCHMARK (BM_ProcessBlockBypassed)
    ->ArgNames ({ "ch", "block", "rate" })
    ->ArgsProduct ({ { 2, 1 }, { 32, 256, 1024 }, { 44100 } });
} // namespace
