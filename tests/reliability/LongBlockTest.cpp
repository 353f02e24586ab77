// Hosts may hand over blocks longer than the size they prepared with.
#include "ProcessorFixture.h"

#include "DemoSignal.h"

namespace qor::test
{
// A block longer than prepared is worked through in pieces of the prepared
// size: the result is the same, sample for sample, as when the host had sent
// those pieces itself, and the meter shows the largest reduction of them all.
TEST (LongBlocks, AreProcessedExactlyLikeBlocksOfThePreparedSize)
{
    struct Case { int prepared, hostBlock; };
    const Case cases[] = { { 1, 2 }, { 1, 7 }, { 7, 8 }, { 64, 65 }, { 64, 64 * 5 + 3 }, { 512, 4096 }, { 512, 44100 } };

    for (int numChannels : { 1, 2 })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << numChannels << " ch, prepared " << c.prepared << ", host block " << c.hostBlock);

            DirevProcessor longBlocks, shortBlocks;
            prepare (longBlocks, 44100.0, c.prepared, numChannels);
            prepare (shortBlocks, 44100.0, c.prepared, numChannels);

            const auto input = demo::makeProgramMaterial (44100.0, numChannels, 1.1);
            auto viaLong = input, viaShort = input;

            // One host block at a time, so the meters can be compared block by block.
            juce::MidiBuffer midi;
            for (int start = 0; start + c.hostBlock <= input.getNumSamples(); start += c.hostBlock)
            {
                juce::AudioBuffer<float> block (viaLong.getArrayOfWritePointers(), numChannels, start, c.hostBlock);
                longBlocks.processBlock (block, midi);

                float largestReduction = 0.0f;
                for (int piece = start; piece < start + c.hostBlock; piece += c.prepared)
                {
                    juce::AudioBuffer<float> small (viaShort.getArrayOfWritePointers(), numChannels, piece,
                                                    juce::jmin (c.prepared, start + c.hostBlock - piece));
                    shortBlocks.processBlock (small, midi);
                    largestReduction = juce::jmax (largestReduction, shortBlocks.meterLevels.gainReductionDb.load());
                }

                ASSERT_EQ (longBlocks.meterLevels.gainReductionDb.load(), largestReduction) << "block at " << start;
            }

            EXPECT_TRUE (bitIdentical (viaLong, viaShort));
            EXPECT_GT (longBlocks.meterLevels.gainReductionDb.load(), 0.0f); // the material does get compressed
        }
}

// A processor the host never prepared has no band buffers: blocks pass
// through untouched rather than being written past the buffers' end.
TEST (LongBlocks, UnpreparedProcessorPassesAudioThrough)
{
    DirevProcessor p;
    auto block = noise (300, 2, 0.9f, 5);
    const auto original = block;
    juce::MidiBuffer midi;
    p.processBlock (block, midi);
    EXPECT_TRUE (bitIdentical (block, original));
}
} // namespace qor::test
