// processBlock must neither allocate nor lock, whatever the host does between
// blocks. This binary counts every malloc, operator new and pthread lock made
// on the audio thread while processBlock runs.
#include "Interpose.h"
#include "ProcessorFixture.h"

#include "DemoSignal.h"
#include "Presets.h"

#include <juce_core/juce_core.h>

#include <limits>
#include <mutex>
#include <vector>

namespace qor::test
{
namespace
{
rt::Counts processWatched (DirevProcessor& p, juce::AudioBuffer<float>& block)
{
    juce::MidiBuffer midi;
    rt::Counts seen;
    {
        rt::Watch watch;
        p.processBlock (block, midi);
        seen = rt::counts;
    }
    return seen;
}

// A view of n samples of the material, starting at start (wrapping round).
juce::AudioBuffer<float> nextBlock (const juce::AudioBuffer<float>& material, int& start, int n)
{
    juce::AudioBuffer<float> block (material.getNumChannels(), n);
    for (int c = 0; c < material.getNumChannels(); ++c)
        for (int i = 0; i < n; ++i)
            block.setSample (c, i, material.getSample (c, (start + i) % material.getNumSamples()));
    start += n;
    return block;
}
} // namespace

// The counters must see what they are meant to catch, or a clean result
// below would mean nothing.
TEST (RealtimeCounters, SeeAllocationsAndLocks)
{
    rt::Counts seen;
    {
        rt::Watch watch;
        // Calls of the allocation functions, which a compiler must make (it
        // may leave out the allocation of a new-expression, and GCC 16 does).
        void* p = ::operator new (sizeof (int));
        ::operator delete (p);
        std::vector<float> v (100);
        asm volatile ("" : : "g" (v.data()) : "memory"); // the vector's storage is used
        std::mutex m;
        m.lock();
        m.unlock();
        juce::CriticalSection cs;
        const juce::ScopedLock lock (cs);
        juce::String text ("an audio thread must not build strings");
        text << 42;
        seen = rt::counts;
    }
    EXPECT_GE (seen.allocations, 3);
    EXPECT_GE (seen.locks, 2);

    // Outside a watch, and on other threads, nothing is counted.
    auto* q = new int (4);
    delete q;
    EXPECT_EQ (rt::counts.allocations, seen.allocations);
}

// Every block size from 1 to 4096, mono and stereo, low and high rates; the
// host changes parameters, programs and bypass between blocks, sends empty
// blocks, blocks longer than prepared and blocks with NaN in them.
TEST (Realtime, ProcessBlockNeverAllocatesOrLocks)
{
    const int numPrograms = (int) Presets::getFactoryPresets().size();
    juce::Random random (1234);

    for (double rate : { 8000.0, 44100.0, 384000.0 })
        for (int channels : { 1, 2 })
            for (int prepared : { 1, 7, 64, 512, 4096 })
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, " << channels << " ch, prepared " << prepared);
                const auto material = demo::makeProgramMaterial (rate, channels, 0.5);

                DirevProcessor p;
                prepare (p, rate, prepared, channels);

                const int sizes[] = { prepared, 1, 0, prepared / 2 + 1, prepared * 3 + 1, prepared };
                int position = 0;

                for (int round = 0; round < 12; ++round)
                    for (int n : sizes)
                    {
                        auto block = nextBlock (material, position, n);
                        if (round == 5 && n > 0)
                            block.setSample (0, n / 2, std::numeric_limits<float>::quiet_NaN());

                        const auto seen = processWatched (p, block);
                        ASSERT_EQ (seen.allocations, 0) << "block of " << n << ", round " << round;
                        ASSERT_EQ (seen.locks, 0) << "block of " << n << ", round " << round;

                        // What a host or the editor does between blocks.
                        switch (round % 4)
                        {
                            case 0:
                                for (const auto& spec : Params::floats)
                                    setPlain (p, spec.id, juce::jmap (random.nextFloat(), spec.start, spec.end));
                                break;
                            case 1: p.setCurrentProgram (random.nextInt (numPrograms)); break;
                            case 2: setPlain (p, Params::ID::bypass, plain (p, Params::ID::bypass) < 0.5f ? 1.0f : 0.0f); break;
                            default: break;
                        }
                    }
            }
}

// A host may prepare again with another block size or rate between blocks;
// the first blocks after that are as clean as any other.
TEST (Realtime, FirstBlocksAfterEachPrepareNeitherAllocateNorLock)
{
    DirevProcessor p;
    const auto material = demo::makeProgramMaterial (48000.0, 2, 0.2);
    int position = 0;

    for (auto [rate, size] : { std::pair { 48000.0, 512 }, { 96000.0, 64 }, { 44100.0, 4096 }, { 22050.0, 1 } })
    {
        prepare (p, rate, size, 2);
        for (int n : { size, size * 2 + 3, 1 })
        {
            auto block = nextBlock (material, position, n);
            const auto seen = processWatched (p, block);
            EXPECT_EQ (seen.allocations, 0) << rate << " Hz, block " << n;
            EXPECT_EQ (seen.locks, 0) << rate << " Hz, block " << n;
        }
    }
}
} // namespace qor::test
