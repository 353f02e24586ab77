// One minute of silence after loud material: decaying filter memories and
// detectors must not fall into slow denormal arithmetic. Compare the
// processor's time for the minute of silence with its time for a minute of
// program material; the engine run without denormal flushing shows what the
// flush protects against.
#include "PluginProcessor.h"

#include "DemoSignal.h"
#include "ProcessorSetup.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int minute = 60 * (int) rate;

void prepareStereo (DirevProcessor& p)
{
    qor::prepareProcessor (p, 2, rate, blockSize);
}

const juce::AudioBuffer<float>& loudMaterial()
{
    static const auto material = qor::demo::makeProgramMaterial (rate, 2, 2.0);
    return material;
}

void runProcessor (DirevProcessor& p, const juce::AudioBuffer<float>* source, int numSamples)
{
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    for (int done = 0; done < numSamples; done += blockSize)
    {
        if (source != nullptr)
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, *source, c, done % (source->getNumSamples() - blockSize), blockSize);
        else
            block.clear();
        p.processBlock (block, midi);
    }
}

void reportRealtime (benchmark::State& state)
{
    state.counters["audio_s_per_s"] = benchmark::Counter (60.0 * (double) state.iterations(), benchmark::Counter::kIsRate);
}

// The processor as a host runs it: a minute of program material.
void BM_MinuteOfProgramMaterial (benchmark::State& state)
{
    DirevProcessor p;
    prepareStereo (p);
    for (auto _ : state)
        runProcessor (p, &loudMaterial(), minute);
    reportRealtime (state);
}

// Loud material first (untimed), then a minute of digital silence.
void BM_MinuteOfSilenceAfterLoud (benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        DirevProcessor p;
        prepareStereo (p);
        runProcessor (p, &loudMaterial(), loudMaterial().getNumSamples());
        state.ResumeTiming();

        runProcessor (p, nullptr, minute);
    }
    reportRealtime (state);
}

// The signal path alone with denormals left on: what the processor's flush
// prevents (expect this one to be clearly slower than the one above).
void BM_MinuteOfSilenceAfterLoudWithoutFlush (benchmark::State& state)
{
    juce::AudioBuffer<float> block (2, blockSize);
    for (auto _ : state)
    {
        state.PauseTiming();
        qor::MultibandComp engine;
        engine.prepare (rate, blockSize, 2);
        for (int done = 0; done + blockSize <= loudMaterial().getNumSamples(); done += blockSize)
        {
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, loudMaterial(), c, done, blockSize);
            engine.setParameters (200.0f, 2500.0f, -18.0f, 3.0f, -18.0f, 3.0f, -18.0f, 3.0f);
            engine.process (block, 2);
        }
        state.ResumeTiming();

        for (int done = 0; done < minute; done += blockSize)
        {
            block.clear();
            engine.setParameters (200.0f, 2500.0f, -18.0f, 3.0f, -18.0f, 3.0f, -18.0f, 3.0f);
            engine.process (block, 2);
        }
    }
    reportRealtime (state);
}
} // namespace

BENCHMARK (BM_MinuteOfProgramMaterial)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (BM_MinuteOfSilenceAfterLoud)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (BM_MinuteOfSilenceAfterLoudWithoutFlush)->Unit (benchmark::kMillisecond)->Iterations (3);
