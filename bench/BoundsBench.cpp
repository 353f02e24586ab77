// The recursions the signal path cannot avoid, bare, on the running CPU: one
// crossover section's (y from the memories, the memories from y) and one
// detector's (the envelope from the last envelope). Each sample's step waits
// for the previous step's result, so no arrangement of the same operations
// in the same order runs a sample faster. The signal path has four sections
// in a chain per sample, but pipelined across samples they overlap, so one
// section's recursion is the bound of the crossovers; the three detectors run
// side by side, so one detector's recursion is theirs. bench/stages.sh prints
// each stage of the signal path next to these.
//
// Compiled for each level, like the signal path (argument "level").
#include "BenchSupport.h"
#include "MultibandComp.h"

#include <cstring>
#include <vector>

namespace
{
using namespace qor::bench;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

// The section the crossover's first stage runs at 200 Hz, on program material.
struct SectionChain
{
    qor::Biquad section;
    const float* input = nullptr;
    int length = 0, position = 0;
    std::vector<float> output = std::vector<float> (blockSize);

    SectionChain()
    {
        qor::CrossoverDesign::at (200.0f, sampleRate).lowPass.applyTo (section);
        const auto& material = programMaterial (sampleRate, 1);
        input = material.getReadPointer (0);
        length = material.getNumSamples();
    }

    template <typename Run>
    void block (Run&& run) noexcept
    {
        if (position + blockSize > length)
            position = 0;
        run (*this, input + position);
        position += blockSize;
    }

    QOR_ALWAYS_INLINE void run (const float* x) noexcept
    {
        auto s = section;
        float* out = output.data();
        for (int i = 0; i < blockSize; ++i)
            out[i] = s.processSample (x[i]);
        section = s;
    }
};

// The three detectors' step as the signal path's kernel runs it, on the
// magnitudes of program material.
struct DetectorChain
{
   #if QOR_HAS_VECTOR_TYPES
    using Lanes = qor::vec::Lanes<4>::f32;
   #else
    using Lanes = float;
   #endif
    Lanes envelope {}, attack {}, release {};
    std::vector<Lanes> peaks;
    std::vector<float> output = std::vector<float> (blockSize * 4);
    int position = 0;

    DetectorChain()
    {
        qor::Compressor compressor;
        compressor.prepare (sampleRate);
        compressor.setParameters (-24.0f, 4.0f);
        attack = attack + compressor.attackCoeff;
        release = release + compressor.releaseCoeff;

        const auto& material = programMaterial (sampleRate, 1);
        for (int i = 0; i < material.getNumSamples(); ++i)
            peaks.push_back (Lanes {} + std::abs (material.getSample (0, i)));
    }

    template <typename Run>
    void block (Run&& run) noexcept
    {
        if (position + blockSize > (int) peaks.size())
            position = 0;
        run (*this, peaks.data() + position);
        position += blockSize;
    }

    QOR_ALWAYS_INLINE void run (const Lanes* peak) noexcept
    {
        Lanes e = envelope;
        float* out = output.data();
        for (int i = 0; i < blockSize; ++i)
        {
            e = qor::Compressor::follow (e, peak[i], attack, release);
            std::memcpy (out + 4 * i, &e, sizeof e);
        }
        envelope = e;
    }
};

template <typename Chain, typename In>
void runBaselineLevel (Chain& chain, const In* input) noexcept { chain.run (input); }

#if QOR_HAS_AVX2_VARIANT
template <typename Chain, typename In>
QOR_TARGET_AVX2 void runAvx2 (Chain& chain, const In* input) noexcept { chain.run (input); }

template <typename Chain, typename In>
QOR_TARGET_AVX512 void runAvx512 (Chain& chain, const In* input) noexcept { chain.run (input); }
#endif

template <typename Chain, typename In>
void runAt (qor::vec::Level level, Chain& chain, const In* input) noexcept
{
   #if QOR_HAS_AVX2_VARIANT
    switch (level)
    {
        case qor::vec::Level::avx512: runAvx512 (chain, input); return;
        case qor::vec::Level::avx2:   runAvx2 (chain, input); return;
        case qor::vec::Level::baseline: break;
    }
   #endif
    juce::ignoreUnused (level);
    runBaselineLevel (chain, input);
}

template <typename Chain>
void bound (benchmark::State& state)
{
    const auto level = qor::vec::usableLevel ((qor::vec::Level) state.range (0));
    Chain chain;
    for (auto _ : state)
    {
        chain.block ([level] (Chain& c, const auto* input) { runAt (level, c, input); });
        benchmark::DoNotOptimize (chain.output.data());
        benchmark::ClobberMemory();
    }
    reportFrames (state, blockSize);
}

void BM_BoundSectionChain (benchmark::State& state) { bound<SectionChain> (state); }
void BM_BoundDetectorChain (benchmark::State& state) { bound<DetectorChain> (state); }

BENCHMARK (BM_BoundSectionChain)->ArgNames ({ "level" })->ArgsProduct ({ levels() });
BENCHMARK (BM_BoundDetectorChain)->ArgNames ({ "level" })->ArgsProduct ({ levels() });
} // namespace
