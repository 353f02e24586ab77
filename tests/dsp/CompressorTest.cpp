#include "Compressor.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <vector>

using namespace qor::test;

namespace
{
constexpr double fs = 48000.0;

qor::Compressor preparedCompressor (float thresholdDb, float ratio)
{
    qor::Compressor c;
    c.prepare (fs);
    c.setParameters (thresholdDb, ratio);
    return c;
}

// Runs a buffer through the compressor in blocks of 512; returns the last block's reduction.
float run (qor::Compressor& c, juce::AudioBuffer<float>& audio)
{
    for (int start = 0; start < audio.getNumSamples(); start += 512)
    {
        juce::dsp::AudioBlock<float> block (audio.getArrayOfWritePointers(), (size_t) audio.getNumChannels(),
                                            (size_t) start, (size_t) juce::jmin (512, audio.getNumSamples() - start));
        c.process (block);
    }
    return c.lastGainReductionDb;
}
} // namespace

struct SteadyStateCase
{
    float overshootDb, ratio, expectedReductionDb;

    friend void PrintTo (const SteadyStateCase& c, std::ostream* os)
    {
        *os << c.overshootDb << " dB over at " << c.ratio << ":1";
    }
};

class CompressorSteadyState : public ::testing::TestWithParam<SteadyStateCase> {};

// A constant level settles the detector exactly on it, so the reduction is the static curve's.
TEST_P (CompressorSteadyState, SettlesOnTheStaticCurve)
{
    const auto [overshoot, ratio, expected] = GetParam();
    constexpr float threshold = -20.0f;
    auto comp = preparedCompressor (threshold, ratio);

    const float level = dbToGain (threshold + overshoot);
    auto audio = constant (level, 48000 * 2);
    const float reduction = run (comp, audio);

    EXPECT_NEAR (reduction, expected, 1e-3);
    const float lastOut = audio.getSample (0, audio.getNumSamples() - 1);
    EXPECT_NEAR (gainToDb (lastOut / level), -expected, 1e-3);
}

INSTANTIATE_TEST_SUITE_P (KneeAndRatio, CompressorSteadyState, ::testing::Values (
    //                overshoot  ratio  reduction (dB)
    SteadyStateCase { 13.0f,     4.0f,  9.75f },  // above the knee: d - d/ratio
    SteadyStateCase {  1.0f,     4.0f,  1.0f },   // inside the knee: (1 - 1/4)(1 + 3)^2 / 12
    SteadyStateCase {  3.0f,     4.0f,  2.25f },  // upper knee edge: 3 (1 - 1/ratio)
    SteadyStateCase { -3.0f,     4.0f,  0.0f },   // lower knee edge
    SteadyStateCase { -10.0f,    4.0f,  0.0f },   // well below
    SteadyStateCase {  0.0f,     2.0f,  0.375f }, // at the threshold: (1 - 1/2) 9 / 12
    SteadyStateCase { 20.0f,     1.0f,  0.0f },   // ratio 1 never reduces
    SteadyStateCase {  1.0f,     1.0f,  0.0f },
    SteadyStateCase { 13.0f,     0.5f,  0.0f }    // a ratio below 1 counts as 1
));

TEST (Compressor, RatioOnePassesTheBandUnchanged)
{
    auto comp = preparedCompressor (-40.0f, 1.0f);
    auto audio = noise (4096, 2, 0.9f);
    const auto original = audio;
    run (comp, audio);
    EXPECT_TRUE (bitIdentical (audio, original));
    EXPECT_EQ (comp.lastGainReductionDb, 0.0f);
}

TEST (Compressor, AttackFollowsA15msTimeConstant)
{
    auto comp = preparedCompressor (0.0f, 2.0f);
    auto audio = constant (1.0f, 720); // 15 ms at 48 kHz
    run (comp, audio);
    EXPECT_NEAR (comp.envelope, 1.0 - std::exp (-1.0), 1e-3);
}

TEST (Compressor, ReleaseFollowsA150msTimeConstant)
{
    auto comp = preparedCompressor (0.0f, 2.0f);
    auto loud = constant (1.0f, 48000);
    run (comp, loud);
    const float start = comp.envelope;
    ASSERT_NEAR (start, 1.0f, 1e-4);

    auto silence = constant (0.0f, 7200); // 150 ms
    run (comp, silence);
    EXPECT_NEAR (comp.envelope / start, std::exp (-1.0), 1e-3);
}

TEST (Compressor, LinkedChannelsGetTheSameGain)
{
    auto comp = preparedCompressor (-30.0f, 4.0f);
    juce::AudioBuffer<float> audio (2, 9600);
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        audio.setSample (0, i, 0.8f);  // loud left
        audio.setSample (1, i, 0.01f); // quiet right, below the threshold on its own
    }
    run (comp, audio);

    const int last = audio.getNumSamples() - 1;
    EXPECT_LT (audio.getSample (1, last), 0.01f * 0.5f);
    EXPECT_FLOAT_EQ (audio.getSample (0, last) / 0.8f, audio.getSample (1, last) / 0.01f);
}

TEST (Compressor, EmptyBlockReportsNoReductionAndKeepsTheEnvelope)
{
    auto comp = preparedCompressor (-30.0f, 4.0f);
    auto loud = constant (0.9f, 4800);
    run (comp, loud);
    const float envelope = comp.envelope;
    ASSERT_GT (comp.lastGainReductionDb, 0.0f);

    juce::AudioBuffer<float> empty (2, 0);
    juce::dsp::AudioBlock<float> block (empty);
    comp.process (block);
    EXPECT_EQ (comp.lastGainReductionDb, 0.0f);
    EXPECT_EQ (comp.envelope, envelope);
}

TEST (Compressor, BlockWithoutChannelsLetsTheDetectorFall)
{
    auto comp = preparedCompressor (-30.0f, 4.0f);
    auto loud = constant (0.9f, 4800);
    run (comp, loud);
    const float before = comp.envelope;

    juce::dsp::AudioBlock<float> noChannels (static_cast<float* const*> (nullptr), 0, 0, 7200);
    comp.process (noChannels);
    EXPECT_NEAR (comp.envelope, before * std::exp (-1.0), 1e-3);
}

TEST (Compressor, PrepareStartsTheDetectorFromSilence)
{
    auto comp = preparedCompressor (-30.0f, 4.0f);
    auto loud = constant (0.9f, 4800);
    run (comp, loud);
    ASSERT_GT (comp.lastGainReductionDb, 0.0f);

    comp.prepare (fs);
    EXPECT_EQ (comp.envelope, 0.0f);
    EXPECT_EQ (comp.lastGainReductionDb, 0.0f);

    // The first sample after prepare is not reduced: the detector has only just started rising.
    auto next = constant (0.9f, 1);
    run (comp, next);
    EXPECT_EQ (next.getSample (0, 0), 0.9f);
}

TEST (Compressor, NanSampleDoesNotRaiseThePeak)
{
    auto comp = preparedCompressor (-30.0f, 4.0f);
    juce::AudioBuffer<float> audio (2, 1);
    audio.setSample (0, 0, std::numeric_limits<float>::quiet_NaN());
    audio.setSample (1, 0, 0.0f);
    run (comp, audio);
    EXPECT_EQ (comp.envelope, 0.0f);
}

TEST (Compressor, HugeReductionMutesInsteadOfUnderflowing)
{
    auto comp = preparedCompressor (-200.0f, 10.0f); // 200 dB over: a reduction of 180 dB
    auto audio = constant (1.0f, 48000);
    const float reduction = run (comp, audio);
    EXPECT_GE (reduction, 100.0f);
    EXPECT_EQ (audio.getSample (0, audio.getNumSamples() - 1), 0.0f);
}

// A block worked through in pieces reports the largest reduction of all of
// them; a piece thrown away by the signal path's recovery no longer counts,
// the pieces before it still do.
TEST (Compressor, BlockInPiecesReportsItsLargestReductionAndForgetsASpoiltPiece)
{
    auto comp = preparedCompressor (-20.0f, 4.0f);
    qor::Compressor* const comps[] { &comp };

    auto loud = constant (dbToGain (-5.0f), 4800);
    float* const* loudBand[] { loud.getArrayOfWritePointers() };
    qor::Compressor::processTogether (comps, loudBand, 1, 4800);
    const float first = comp.lastGainReductionDb;
    ASSERT_GT (first, 5.0f);

    auto quiet = constant (dbToGain (-40.0f), 4800);
    float* const* quietBand[] { quiet.getArrayOfWritePointers() };
    qor::Compressor::processTogether (comps, quietBand, 1, 4800, qor::Compressor::Report::sameBlock);
    EXPECT_EQ (comp.lastGainReductionDb, first); // the quiet piece reduces less

    auto louder = constant (dbToGain (0.0f), 4800);
    float* const* louderBand[] { louder.getArrayOfWritePointers() };
    qor::Compressor::processTogether (comps, louderBand, 1, 4800, qor::Compressor::Report::sameBlock);
    const float louderPiece = comp.lastGainReductionDb;
    EXPECT_GT (louderPiece, first);

    // The signal path works a piece through in slices: a slice that
    // continues the piece keeps the largest reduction, and is forgotten with it.
    const std::vector<float> detector (4800, comp.envelope);
    comp.compressFromDetector (quiet.getArrayOfWritePointers(), 1, detector.data(), 4800, qor::Compressor::Report::samePiece);
    EXPECT_EQ (comp.lastGainReductionDb, louderPiece);

    comp.resetDetector();
    EXPECT_EQ (comp.lastGainReductionDb, first);
    EXPECT_EQ (comp.envelope, 0.0f);

    qor::Compressor::processTogether (comps, quietBand, 1, 4800); // a new block starts from nothing
    EXPECT_EQ (comp.lastGainReductionDb, 0.0f);
}
