#include "MultibandComp.h"
#include "Signals.h"

#include <gtest/gtest.h>

using namespace qor::test;

namespace
{
constexpr double fs = 48000.0;

qor::MultibandComp preparedSplit (float xlo, float xhi, double sampleRate = fs, int blockSize = 512, size_t channels = 2)
{
    qor::MultibandComp mb;
    mb.prepare (sampleRate, blockSize, channels);
    mb.setParameters (xlo, xhi, -18.0f, 1.0f, -18.0f, 1.0f, -18.0f, 1.0f); // ratio 1: bands pass unchanged
    return mb;
}

void run (qor::MultibandComp& mb, juce::AudioBuffer<float>& audio, int blockSize = 512)
{
    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), start,
                                        juce::jmin (blockSize, audio.getNumSamples() - start));
        mb.process (block, audio.getNumChannels());
    }
}

// Magnitude response (dB) of the summed output, from its impulse response.
struct Response
{
    static constexpr int order = 16;
    static constexpr int size = 1 << order;
    std::vector<float> magnitudeDb;

    explicit Response (qor::MultibandComp& mb)
    {
        auto audio = impulse (size, 1);
        run (mb, audio);

        std::vector<float> data (2 * size, 0.0f);
        std::copy (audio.getReadPointer (0), audio.getReadPointer (0) + size, data.begin());
        juce::dsp::FFT (order).performFrequencyOnlyForwardTransform (data.data());

        for (int bin = 0; bin <= size / 2; ++bin)
            magnitudeDb.push_back (static_cast<float> (gainToDb (data[(size_t) bin])));
    }

    static double hzOf (int bin) { return bin * fs / size; }
    static int binOf (double hz) { return static_cast<int> (std::lround (hz * size / fs)); }

    // Deepest point between two frequencies: {Hz, dB}.
    std::pair<double, float> deepest (double fromHz, double toHz) const
    {
        int best = binOf (fromHz);
        for (int bin = binOf (fromHz); bin <= binOf (toHz); ++bin)
            if (magnitudeDb[(size_t) bin] < magnitudeDb[(size_t) best])
                best = bin;
        return { hzOf (best), magnitudeDb[(size_t) best] };
    }
};

// Steady-state level of one band for a sine, read from that band's scratch
// buffer after the last one-second block (whole cycles, so one DFT bin is exact).
float bandGainDb (float xlo, float xhi, double hz, juce::AudioBuffer<float> qor::MultibandComp::*band)
{
    constexpr int second = static_cast<int> (fs);
    auto mb = preparedSplit (xlo, xhi, fs, second);
    auto audio = sine (hz, fs, second * 3, 0.5f, 1);
    run (mb, audio, second);

    const float* x = (mb.*band).getReadPointer (0);
    double re = 0.0, im = 0.0;
    for (int i = 0; i < second; ++i)
    {
        re += x[i] * std::cos (twoPi * hz * i / fs);
        im += x[i] * std::sin (twoPi * hz * i / fs);
    }
    const double amplitude = 2.0 * std::sqrt (re * re + im * im) / second;
    return static_cast<float> (gainToDb (amplitude / 0.5));
}
} // namespace

TEST (Crossover, SumAt200And2500HzStaysWithinATenthOfADecibel)
{
    auto mb = preparedSplit (200.0f, 2500.0f);
    const Response response (mb);

    const auto [dipHz, dipDb] = response.deepest (20.0, 20000.0);
    EXPECT_GT (dipDb, -0.1f);
    EXPECT_NEAR (dipDb, -0.07f, 0.01f);
    EXPECT_NEAR (dipHz, 265.0, 25.0);

    const auto highest = *std::max_element (response.magnitudeDb.begin() + Response::binOf (20.0),
                                            response.magnitudeDb.begin() + Response::binOf (20000.0));
    EXPECT_LT (highest, 0.1f);
}

TEST (Crossover, SumAt500And1000HzDipsByAbout3Point6DbNear610Hz)
{
    auto mb = preparedSplit (500.0f, 1000.0f);
    const Response response (mb);

    const auto [dipHz, dipDb] = response.deepest (100.0, 5000.0);
    EXPECT_NEAR (dipDb, -3.6f, 0.15f);
    EXPECT_NEAR (dipHz, 610.0, 30.0);
}

struct BandCase
{
    const char* what;
    double hz;
    juce::AudioBuffer<float> qor::MultibandComp::*band;
    float expectedDb, toleranceDb;

    friend void PrintTo (const BandCase& c, std::ostream* os) { *os << c.what; }
};

class CrossoverBands : public ::testing::TestWithParam<BandCase> {};

TEST_P (CrossoverBands, BandLevelForASine)
{
    const auto& c = GetParam();
    EXPECT_NEAR (bandGainDb (200.0f, 2500.0f, c.hz, c.band), c.expectedDb, c.toleranceDb) << c.what;
}

INSTANTIATE_TEST_SUITE_P (At200And2500Hz, CrossoverBands, ::testing::Values (
    BandCase { "low band far below the lower crossover",  20.0,   &qor::MultibandComp::lowBuffer,  0.0f,   0.01f },
    BandCase { "low band at the lower crossover",         200.0,  &qor::MultibandComp::lowBuffer,  -6.02f, 0.1f },
    BandCase { "mid band at the lower crossover",         200.0,  &qor::MultibandComp::midBuffer,  -6.02f, 0.2f },
    BandCase { "mid band at the upper crossover",         2500.0, &qor::MultibandComp::midBuffer,  -6.02f, 0.2f },
    BandCase { "high band at the upper crossover",        2500.0, &qor::MultibandComp::highBuffer, -6.02f, 0.2f },
    BandCase { "high band far above the upper crossover", 18000.0, &qor::MultibandComp::highBuffer, 0.0f,  0.01f }
));

TEST (Crossover, FarFromItsBandEachBandIsSilent)
{
    EXPECT_LT (bandGainDb (200.0f, 2500.0f, 20.0, &qor::MultibandComp::midBuffer), -40.0f);
    EXPECT_LT (bandGainDb (200.0f, 2500.0f, 20.0, &qor::MultibandComp::highBuffer), -80.0f);
    EXPECT_LT (bandGainDb (200.0f, 2500.0f, 18000.0, &qor::MultibandComp::lowBuffer), -80.0f);
    EXPECT_LT (bandGainDb (200.0f, 2500.0f, 18000.0, &qor::MultibandComp::midBuffer), -30.0f);
}

TEST (Crossover, MonoUsesOnlyTheFirstChannelSlot)
{
    auto mb = preparedSplit (200.0f, 2500.0f, fs, 512, 1);
    auto audio = noise (2048, 2, 0.5f);
    const auto secondChannel = audio;
    run (mb, audio);

    EXPECT_EQ (0, std::memcmp (audio.getReadPointer (1), secondChannel.getReadPointer (1), sizeof (float) * 2048));
    for (const auto* pair : { &mb.lp1a, &mb.lp1b, &mb.hp1a, &mb.hp1b, &mb.lp2a, &mb.lp2b, &mb.hp2a, &mb.hp2b })
    {
        EXPECT_EQ ((*pair)[1].z1, 0.0);
        EXPECT_EQ ((*pair)[1].z2, 0.0);
        EXPECT_EQ ((*pair)[1].b0, (*pair)[0].b0); // new coefficients reach both slots
    }
}

// split() is process's first pass alone: with every ratio at 1 (the bands come
// out of their compressors unchanged) process leaves the very same bands and
// states behind, at any level, for blocks of one and of several slices.
TEST (Crossover, SplitAloneLeavesTheBandsProcessStartsFrom)
{
    for (const int blockSize : { 100, 700 })
        for (const int level : { 0, 1, 2 })
        {
            SCOPED_TRACE (testing::Message() << "block " << blockSize << ", level " << level);
            qor::MultibandComp split, processed;
            for (auto* mb : { &split, &processed })
            {
                mb->prepare (fs, blockSize, 2, (qor::vec::Level) level);
                mb->setParameters (200.0f, 2500.0f, -18.0f, 1.0f, -18.0f, 1.0f, -18.0f, 1.0f);
            }
            auto audio = noise (blockSize, 2, 0.5f);
            split.split (audio, 2);
            processed.process (audio, 2);

            for (const auto band : { &qor::MultibandComp::lowBuffer, &qor::MultibandComp::midBuffer, &qor::MultibandComp::highBuffer })
                EXPECT_TRUE (bitIdentical (split.*band, processed.*band));
            EXPECT_EQ (split.hp2b[1].z1, processed.hp2b[1].z1);
            EXPECT_EQ (split.high.envelope, processed.high.envelope);
            EXPECT_GT (split.high.envelope, 0.0f);
        }
}

TEST (Crossover, CoefficientChangeKeepsTheMemories)
{
    auto mb = preparedSplit (200.0f, 2500.0f);
    auto audio = noise (512, 2, 0.5f);
    run (mb, audio);
    const double z1 = mb.lp1a[0].z1;
    ASSERT_NE (z1, 0.0);

    mb.setParameters (400.0f, 6000.0f, -18.0f, 3.0f, -18.0f, 3.0f, -18.0f, 3.0f);
    EXPECT_EQ (mb.lp1a[0].z1, z1);

    mb.prepare (fs, 256, 2); // a new preparation keeps them too
    EXPECT_EQ (mb.lp1a[0].z1, z1);
}

TEST (Crossover, DesignAt200HzMatchesTheButterworthFormula)
{
    const auto d = qor::CrossoverDesign::at (200.0f, fs);
    const double w0 = 1256.6370614359173 / fs;
    const double alpha = std::sin (w0) / 1.4142;
    const double a0 = 1.0 + alpha;
    EXPECT_DOUBLE_EQ (d.lowPass.b0, (1.0 - std::cos (w0)) * 0.5 / a0);
    EXPECT_DOUBLE_EQ (d.highPass.b1, -(1.0 + std::cos (w0)) / a0);
    EXPECT_DOUBLE_EQ (d.lowPass.a2, (1.0 - alpha) / a0);
}

// Crossover frequencies at or above Nyquist would put a pole on or outside the unit circle.
class CrossoverNearNyquist : public ::testing::TestWithParam<double> {};

TEST_P (CrossoverNearNyquist, StaysStableWithTheUpperCrossoverAt8kHz)
{
    const double sampleRate = GetParam();
    auto mb = preparedSplit (500.0f, 8000.0f, sampleRate);
    auto audio = noise (static_cast<int> (sampleRate * 4), 2, 1.0f);
    run (mb, audio);

    ASSERT_TRUE (allFinite (audio));
    EXPECT_LT (audio.getMagnitude (0, audio.getNumSamples() - 1024, 1024), 4.0f);
    for (const auto* section : { &mb.hp2a[0], &mb.lp2b[0] })
    {
        // Poles inside the unit circle: |a2| < 1 and |a1| < 1 + a2.
        EXPECT_LT (std::abs (section->a2), 1.0);
        EXPECT_LT (std::abs (section->a1), 1.0 + section->a2);
    }
}

INSTANTIATE_TEST_SUITE_P (LowSampleRates, CrossoverNearNyquist, ::testing::Values (8000.0, 11025.0, 16000.0));

TEST (Crossover, EmptyBlockStillRunsTheCompressors)
{
    qor::MultibandComp mb;
    mb.prepare (fs, 512, 2);
    auto loud = constant (0.9f, 4800, 2);
    run (mb, loud);
    ASSERT_GT (mb.low.lastGainReductionDb, 0.0f);

    juce::AudioBuffer<float> empty (2, 0);
    mb.process (empty, 2);
    EXPECT_EQ (mb.low.lastGainReductionDb, 0.0f);
    EXPECT_EQ (mb.mid.lastGainReductionDb, 0.0f);
    EXPECT_EQ (mb.high.lastGainReductionDb, 0.0f);
}

TEST (Crossover, PrepareSetsDefaultsAndSizesTwoChannelBuffers)
{
    qor::MultibandComp mb;
    mb.prepare (44100.0, 300, 1);
    EXPECT_EQ (mb.lowBuffer.getNumChannels(), 2);
    EXPECT_EQ (mb.highBuffer.getNumSamples(), 300);
    EXPECT_EQ (mb.mid.thresholdDb, -18.0f);
    EXPECT_EQ (mb.high.ratio, 3.0f);
    EXPECT_DOUBLE_EQ (mb.lp1a[0].b0, qor::CrossoverDesign::at (200.0f, 44100.0).lowPass.b0);
    EXPECT_DOUBLE_EQ (mb.hp2b[1].b0, qor::CrossoverDesign::at (2500.0f, 44100.0).highPass.b0);
}
