// Bad audio input: non-finite and absurdly large samples must neither reach the
// filter memories nor stop the plug-in from working afterwards.
#include "ProcessorFixture.h"

#include "DemoSignal.h"
#include "MultibandComp.h"

#include <cfloat>
#include <limits>

namespace qor::test
{
namespace
{
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

struct Poison
{
    const char* name;
    float value;
};

enum class Where { first, middle, last, wholeBlock };

void poisonBlock (juce::AudioBuffer<float>& audio, int channel, int start, int length, Where where, float value)
{
    switch (where)
    {
        case Where::first:  audio.setSample (channel, start, value); break;
        case Where::middle: audio.setSample (channel, start + length / 2, value); break;
        case Where::last:   audio.setSample (channel, start + length - 1, value); break;
        case Where::wholeBlock:
            for (int i = 0; i < length; ++i)
                audio.setSample (channel, start + i, value);
            break;
    }
}

// The same input with every non-finite sample replaced by 0.
juce::AudioBuffer<float> withZeros (const juce::AudioBuffer<float>& audio)
{
    juce::AudioBuffer<float> copy (audio);
    for (int c = 0; c < copy.getNumChannels(); ++c)
        for (int i = 0; i < copy.getNumSamples(); ++i)
            if (! std::isfinite (copy.getSample (c, i)))
                copy.setSample (c, i, 0.0f);
    return copy;
}
} // namespace

// A NaN or infinity anywhere in a block costs nothing but that sample: the
// output equals that of the same input with a 0 in its place, from the poisoned
// block on, and is finite throughout.
TEST (BadInput, NonFiniteSamplesActAsSilenceAndNeverPoisonLaterBlocks)
{
    constexpr int blockSize = 256;
    const Poison poisons[] = { { "NaN", nan }, { "-NaN", -nan }, { "+inf", inf }, { "-inf", -inf } };
    const Where places[] = { Where::first, Where::middle, Where::last, Where::wholeBlock };

    for (int numChannels : { 1, 2 })
        for (const auto& poison : poisons)
            for (auto where : places)
            {
                SCOPED_TRACE (testing::Message() << numChannels << " ch, " << poison.name << " at " << (int) where);

                auto input = demo::makeProgramMaterial (48000.0, numChannels, 0.25);
                poisonBlock (input, numChannels - 1, 3 * blockSize, blockSize, where, poison.value);
                auto reference = withZeros (input);

                DirevProcessor poisoned, clean;
                prepare (poisoned, 48000.0, blockSize, numChannels);
                prepare (clean, 48000.0, blockSize, numChannels);

                processInBlocks (poisoned, input, blockSize);
                processInBlocks (clean, reference, blockSize);

                EXPECT_TRUE (allFinite (input));
                EXPECT_TRUE (bitIdentical (input, reference));
            }
}

// Finite but absurd magnitudes (a broken host or a corrupt file) overflowed a
// float inside the filters and left NaN in their memories for good. Now the
// output stays finite and, once the signal is sane again, the crossover comes
// back to exactly what it does for that signal (ratio 1, so the bands are
// summed unchanged and only the filters' memory of the spike remains).
TEST (BadInput, HugeFiniteSamplesLeaveTheFiltersRecoverable)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 128;
    const Poison spikes[] = { { "FLT_MAX", FLT_MAX }, { "-FLT_MAX", -FLT_MAX }, { "1e37", 1e37f }, { "-3e36", -3e36f } };

    for (const auto& spike : spikes)
        for (auto where : { Where::first, Where::wholeBlock })
        {
            SCOPED_TRACE (testing::Message() << spike.name << " at " << (int) where);

            DirevProcessor hit, calm;
            for (auto* p : { &hit, &calm })
            {
                prepare (*p, rate, blockSize, 2);
                for (auto* id : { Params::ID::ratL, Params::ID::ratM, Params::ID::ratH })
                    setPlain (*p, id, 1.0f);
            }

            auto input = noise ((int) rate, 2, 0.5f, 7);
            auto spiked = input;
            poisonBlock (spiked, 0, 10 * blockSize, blockSize, where, spike.value);

            processInBlocks (hit, spiked, blockSize);
            processInBlocks (calm, input, blockSize);

            ASSERT_TRUE (allFinite (spiked));

            // A second later the spike has died away in the filters.
            const int tail = (int) rate / 4;
            float largestDifference = 0.0f;
            for (int c = 0; c < 2; ++c)
                for (int i = input.getNumSamples() - tail; i < input.getNumSamples(); ++i)
                    largestDifference = juce::jmax (largestDifference, std::abs (spiked.getSample (c, i) - input.getSample (c, i)));

            EXPECT_LT (largestDifference, 1.0e-5f);
        }
}

// With the compressors working, a huge spike drives the detectors to a huge
// level: the band is then muted while the detector decays, but nothing in the
// signal path turns non-finite and the meters stay finite.
TEST (BadInput, HugeSpikeWithCompressionKeepsEveryStateFinite)
{
    MultibandComp engine;
    engine.prepare (44100.0, 64, 2);

    for (float spike : { FLT_MAX, -FLT_MAX, 1e30f, maxInputMagnitude, std::nextafter (maxInputMagnitude, inf) })
    {
        SCOPED_TRACE (spike);
        // A square wave at the spike's height: the worst overshoot for the filters.
        auto block = noise (64, 2, 1.0f, 3);
        for (int i = 8; i < 56; ++i)
        {
            block.setSample (0, i, (i / 4) % 2 == 0 ? spike : -spike);
            block.setSample (1, i, (i / 4) % 2 == 0 ? -spike : spike);
        }
        engine.setParameters (200.0f, 2500.0f, -60.0f, 10.0f, -60.0f, 10.0f, -60.0f, 10.0f);
        engine.process (block, 2);

        EXPECT_TRUE (allFinite (block));
        EXPECT_TRUE (engine.stateIsFinite());
        for (auto* comp : { &engine.low, &engine.mid, &engine.high })
            EXPECT_TRUE (std::isfinite (comp->lastGainReductionDb));
    }
}

// Noise beyond the largest input the filters take, then the crossovers
// jumping to their lowest frequency: the filters' memories, made for the old
// frequencies, ring up far past the input, and for many signals the bands
// overflow a float in their sum. What reaches the host stays finite, and so
// do the memories.
TEST (BadInput, CrossoverJumpAfterHugeInputKeepsTheOutputFinite)
{
    for (uint32_t seed = 1; seed <= 12; ++seed)
        for (int channels : { 1, 2 })
        {
            SCOPED_TRACE (testing::Message() << "seed " << seed << ", " << channels << " ch");
            MultibandComp engine;
            engine.prepare (44100.0, 512, (size_t) channels);

            auto huge = noise (1133, channels, 1.0e37f, seed);
            engine.setParameters (200.0f, 2500.0f, -18.0f, 3.0f, -18.0f, 3.0f, -18.0f, 3.0f);
            engine.process (huge, channels);

            auto normal = noise (1133, channels, 1.0e6f, seed + 1000);
            engine.setParameters (0.0f, 0.0f, -18.0f, 3.0f, -18.0f, 1.0f, -18.0f, 1.0f);
            engine.process (normal, channels);

            EXPECT_TRUE (allFinite (huge));
            EXPECT_TRUE (allFinite (normal));
            EXPECT_TRUE (engine.stateIsFinite());
        }
}

// A sample rate of 0 makes every coefficient NaN, a negative one makes the
// detectors diverge. The blocks come out finite (silent, where the state broke)
// instead of NaN, and a later prepare at a real rate works normally.
TEST (BadInput, NonsenseSampleRateGivesFiniteOutput)
{
    for (double badRate : { 0.0, -44100.0 })
    {
        SCOPED_TRACE (badRate);
        DirevProcessor p;
        prepare (p, badRate, 256, 2);
        auto block = demo::makeProgramMaterial (48000.0, 2, 2.0);
        processInBlocks (p, block, 256);
        EXPECT_TRUE (allFinite (block));

        prepare (p, 48000.0, 256, 2);
        block = demo::makeProgramMaterial (48000.0, 2, 0.1);
        processInBlocks (p, block, 256);
        EXPECT_TRUE (allFinite (block));
        EXPECT_GT (block.getMagnitude (0, block.getNumSamples()), 0.1f);
    }

    // At 0 Hz every piece was silenced and its state forgotten, so after the
    // new prepare the processor runs exactly like a fresh one.
    DirevProcessor broken, fresh;
    prepare (broken, 0.0, 256, 2);
    auto silence = demo::makeProgramMaterial (48000.0, 2, 0.02);
    processInBlocks (broken, silence, 256);
    EXPECT_EQ (silence.getMagnitude (0, silence.getNumSamples()), 0.0f);

    for (auto* q : { &broken, &fresh })
        prepare (*q, 48000.0, 256, 2);
    auto a = demo::makeProgramMaterial (48000.0, 2, 0.1);
    auto b = a;
    processInBlocks (broken, a, 256);
    processInBlocks (fresh, b, 256);
    EXPECT_TRUE (bitIdentical (a, b));
}

// Bypassed blocks pass even non-finite samples bit for bit.
TEST (BadInput, BypassPassesEverySampleUntouched)
{
    DirevProcessor p;
    prepare (p, 48000.0, 64, 2);
    setPlain (p, Params::ID::bypass, 1.0f);

    auto block = noise (64, 2, 1.0f, 11);
    block.setSample (0, 1, nan);
    block.setSample (1, 2, -inf);
    block.setSample (0, 3, FLT_MAX);
    block.setSample (1, 4, FLT_TRUE_MIN);
    const auto original = block;

    processInBlocks (p, block, 64);
    EXPECT_TRUE (bitIdentical (block, original));
}
} // namespace qor::test
