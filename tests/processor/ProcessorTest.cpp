#include "ProcessorFixture.h"

using namespace qor::test;

namespace
{
// The signal path driven directly, the way the processor must drive it.
struct DirectPath
{
    qor::MultibandComp mb;

    DirectPath (double sampleRate, int blockSize, size_t channels) { mb.prepare (sampleRate, blockSize, channels); }

    void process (DirevProcessor& settingsFrom, juce::AudioBuffer<float>& block)
    {
        mb.setParameters (plain (settingsFrom, "xlo"), plain (settingsFrom, "xhi"),
                          plain (settingsFrom, "thrL"), plain (settingsFrom, "ratL"),
                          plain (settingsFrom, "thrM"), plain (settingsFrom, "ratM"),
                          plain (settingsFrom, "thrH"), plain (settingsFrom, "ratH"));
        mb.process (block, block.getNumChannels());
    }
};

juce::AudioBuffer<float> slice (juce::AudioBuffer<float>& audio, int start, int num)
{
    return juce::AudioBuffer<float> (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, num);
}
} // namespace

using Processor = PreparedProcessor;

TEST_F (Processor, IdentityAndHostAnswers)
{
    EXPECT_EQ (processor.getName(), "QOR DIREV");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
}

TEST_F (Processor, EqualsTheSignalPathDrivenWithTheStoreValuesBlockByBlock)
{
    DirectPath direct (sampleRate, blockSize, 2);
    auto audio = noise (blockSize * 6, 2, 0.8f, 7);
    auto expected = audio;

    for (int b = 0; b < 6; ++b)
    {
        if (b == 2) setPlain (processor, "thrM", -40.0f); // changes between blocks apply from the next block on
        if (b == 4) setPlain (processor, "xlo", 420.0f);

        auto block = slice (audio, b * blockSize, blockSize);
        process (block);
        auto reference = slice (expected, b * blockSize, blockSize);
        direct.process (processor, reference);
    }

    EXPECT_TRUE (bitIdentical (audio, expected));
}

TEST_F (Processor, BypassLeavesTheBlockBitIdenticalAndKeepsTheLastReduction)
{
    auto loud = noise (blockSize, 2, 0.9f);
    process (loud);
    const float reduction = processor.meterLevels.gainReductionDb.load();
    ASSERT_GT (reduction, 0.0f);

    setPlain (processor, "bypass", 1.0f);
    auto block = noise (blockSize, 2, 0.5f, 3);
    const auto original = block;
    process (block);

    EXPECT_TRUE (bitIdentical (block, original));
    EXPECT_EQ (processor.meterLevels.outputPeak.load(), processor.meterLevels.inputPeak.load());
    EXPECT_EQ (processor.meterLevels.gainReductionDb.load(), reduction);
}

TEST_F (Processor, FilterMemoriesCarryAcrossBypass)
{
    DirectPath direct (sampleRate, blockSize, 2);
    auto first = noise (blockSize, 2, 0.8f, 11);
    auto firstReference = first;
    process (first);
    direct.process (processor, firstReference);

    setPlain (processor, "bypass", 1.0f);
    for (int i = 0; i < 20; ++i)
    {
        auto bypassed = noise (blockSize, 2, 0.8f, 100 + (uint32_t) i);
        process (bypassed);
    }
    setPlain (processor, "bypass", 0.0f);

    // Resumes exactly where the signal path stood when bypass began.
    auto resumed = noise (blockSize, 2, 0.8f, 12);
    auto reference = resumed;
    process (resumed);
    direct.process (processor, reference);
    EXPECT_TRUE (bitIdentical (resumed, reference));
}

TEST_F (Processor, MetersForAnEmptyBlock)
{
    auto loud = noise (blockSize, 2, 0.9f);
    process (loud);
    ASSERT_GT (processor.meterLevels.gainReductionDb.load(), 0.0f);

    juce::AudioBuffer<float> empty (2, 0);
    process (empty);
    EXPECT_EQ (processor.meterLevels.inputPeak.load(), 0.0f);
    EXPECT_EQ (processor.meterLevels.outputPeak.load(), 0.0f);
    EXPECT_EQ (processor.meterLevels.gainReductionDb.load(), 0.0f);
}

TEST_F (Processor, MetersShowThisBlockOnly)
{
    auto block = constant (0.0f, blockSize, 2);
    block.setSample (1, 17, -0.75f);
    process (block);
    EXPECT_EQ (processor.meterLevels.inputPeak.load(), 0.75f);
    EXPECT_EQ (processor.meterLevels.outputPeak.load(), block.getMagnitude (0, blockSize));
    EXPECT_EQ (processor.meterLevels.gainReductionDb.load(), 0.0f); // far below every threshold

    auto quiet = constant (0.001f, blockSize, 2);
    process (quiet);
    EXPECT_FLOAT_EQ (processor.meterLevels.inputPeak.load(), 0.001f);
}

TEST_F (Processor, GainReductionIsTheLargestOfTheThreeBands)
{
    setPlain (processor, "thrL", 0.0f);
    setPlain (processor, "thrM", 0.0f);
    setPlain (processor, "thrH", -50.0f);
    setPlain (processor, "ratH", 10.0f);

    auto audio = sine (8000.0, sampleRate, blockSize * 8, 0.5f, 2);
    processInBlocks (processor, audio, blockSize);
    EXPECT_GT (processor.meterLevels.gainReductionDb.load(), 30.0f);
}

TEST_F (Processor, PrepareAgainResetsTheDetectorsOnly)
{
    auto loud = noise (blockSize * 4, 2, 0.9f);
    processInBlocks (processor, loud, blockSize);
    const float shown = processor.meterLevels.gainReductionDb.load();
    ASSERT_GT (shown, 1.0f); // noise at -1 dBFS against thresholds at -18 dB

    processor.prepareToPlay (sampleRate, blockSize);
    EXPECT_EQ (processor.meterLevels.gainReductionDb.load(), shown); // meters are left alone

    // The next block starts from silent detectors: its first sample passes with no reduction in any band.
    auto next = constant (0.0f, blockSize, 2);
    next.setSample (0, 0, 0.001f);
    process (next);
    EXPECT_EQ (processor.meterLevels.gainReductionDb.load(), 0.0f);
}

struct LayoutCase
{
    juce::AudioChannelSet in, out;
    bool accepted;

    friend void PrintTo (const LayoutCase& c, std::ostream* os)
    {
        *os << c.in.getDescription() << " to " << c.out.getDescription();
    }
};

class Layouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P (Layouts, MonoToMonoAndStereoToStereoOnly)
{
    const auto c = GetParam();
    DirevProcessor p;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (c.in);
    layout.outputBuses.add (c.out);
    EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.accepted);
}

INSTANTIATE_TEST_SUITE_P (Table, Layouts, ::testing::Values (
    LayoutCase { juce::AudioChannelSet::mono(),   juce::AudioChannelSet::mono(),   true },
    LayoutCase { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), true },
    LayoutCase { juce::AudioChannelSet::mono(),   juce::AudioChannelSet::stereo(), false },
    LayoutCase { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono(),   false },
    LayoutCase { juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point1(), false },
    LayoutCase { juce::AudioChannelSet::quadraphonic(),  juce::AudioChannelSet::quadraphonic(),  false },
    LayoutCase { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::disabled(), false },
    LayoutCase { juce::AudioChannelSet::disabled(), juce::AudioChannelSet::disabled(), false }));

TEST (ProcessorMono, ProcessesOneChannelWithSlotZero)
{
    DirevProcessor processor;
    prepare (processor, 44100.0, 256, 1);
    DirectPath direct (44100.0, 256, 1);

    auto audio = noise (256 * 4, 1, 0.9f, 5);
    auto expected = audio;
    for (int b = 0; b < 4; ++b)
    {
        auto block = slice (audio, b * 256, 256);
        juce::MidiBuffer midi;
        processor.processBlock (block, midi);
        auto reference = slice (expected, b * 256, 256);
        direct.process (processor, reference);
    }
    EXPECT_TRUE (bitIdentical (audio, expected));
}

TEST_F (Processor, BlockLongerThanPreparedIsProcessedInPieces)
{
    DirectPath direct (sampleRate, blockSize, 2);
    auto audio = noise (blockSize * 3 + 100, 2, 0.8f, 21);
    auto expected = audio;

    process (audio); // one call, more than three times the prepared size
    for (int start = 0; start < expected.getNumSamples(); start += blockSize)
    {
        auto reference = slice (expected, start, juce::jmin (blockSize, expected.getNumSamples() - start));
        direct.process (processor, reference);
    }
    EXPECT_TRUE (bitIdentical (audio, expected));
}

TEST_F (Processor, NonFiniteInputRecoversAtOnce)
{
    auto warmUp = noise (blockSize, 2, 0.5f);
    process (warmUp);

    auto poisoned = noise (blockSize, 2, 0.5f, 2);
    poisoned.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    poisoned.setSample (1, 20, std::numeric_limits<float>::infinity());
    process (poisoned);
    EXPECT_TRUE (allFinite (poisoned));

    auto after = noise (blockSize, 2, 0.5f, 3);
    process (after);
    EXPECT_TRUE (allFinite (after));
    EXPECT_GT (after.getMagnitude (0, blockSize), 0.1f);
}
