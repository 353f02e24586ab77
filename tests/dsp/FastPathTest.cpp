// The shipping signal path against the straightforward computation it
// replaces (qor::reference): same filter memories and detector state bit for
// bit, same output within 1e-6 (the vectorised log10/exp10 may round a gain
// one float step apart), on program material, silence, full-scale noise and
// awkward input, mono and stereo, at many block sizes, with parameters moving
// between blocks.
#include "DemoSignal.h"
#include "MultibandComp.h"
#include "ProcessorFixture.h"
#include "ReferenceSignalPath.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace
{
using namespace qor::test;

constexpr double sampleRate = 48000.0;
constexpr float outputTolerance = 1.0e-6f;

struct Settings
{
    float xlo, xhi, thrL, ratL, thrM, ratM, thrH, ratH;
};

// Every band compresses by several dB on the demo material.
constexpr Settings compressing { 200.0f, 2500.0f, -24.0f, 4.0f, -30.0f, 4.0f, -36.0f, 4.0f };

template <typename Path>
void apply (Path& path, const Settings& s)
{
    path.setParameters (s.xlo, s.xhi, s.thrL, s.ratL, s.thrM, s.ratM, s.thrH, s.ratH);
}

bool sameBits (const qor::Biquad& a, const qor::Biquad& b)
{
    return std::memcmp (&a.z1, &b.z1, sizeof (double)) == 0 && std::memcmp (&a.z2, &b.z2, sizeof (double)) == 0;
}

bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof (float)) == 0; }

// The largest |a - b| over all samples; infinite when one is NaN and the other not.
float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float worst = 0.0f;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
        {
            const float x = a.getSample (c, i), y = b.getSample (c, i);
            if (std::isnan (x) != std::isnan (y))
                return std::numeric_limits<float>::infinity();
            if (! std::isnan (x) && ! qor::exactlyEqual (x, y))
                worst = std::max (worst, std::abs (x - y));
        }
    return worst;
}

struct Outcome
{
    float largestOutputDifference = 0.0f;
    float largestReductionDifference = 0.0f;
    bool memoriesIdentical = true;
    bool detectorsIdentical = true;
};

// Feeds the same audio in blocks of blockSize through both paths. `settingsFor`
// gives the settings of each block (by block index).
Outcome runBoth (qor::vec::Level level, const juce::AudioBuffer<float>& input, int numChannels, int blockSize, int preparedSize,
                 const std::function<Settings (int)>& settingsFor)
{
    qor::MultibandComp fast;
    qor::reference::MultibandComp plain;
    fast.prepare (sampleRate, preparedSize, (size_t) numChannels, level);
    plain.prepare (sampleRate, preparedSize, (size_t) numChannels);

    juce::AudioBuffer<float> a (input), b (input);
    Outcome outcome;
    int blockIndex = 0;

    for (int start = 0; start < input.getNumSamples(); start += blockSize, ++blockIndex)
    {
        const int n = std::min (blockSize, input.getNumSamples() - start);
        juce::AudioBuffer<float> blockA (a.getArrayOfWritePointers(), numChannels, start, n);
        juce::AudioBuffer<float> blockB (b.getArrayOfWritePointers(), numChannels, start, n);

        const auto settings = settingsFor (blockIndex);
        apply (fast, settings);
        apply (plain, settings);
        fast.process (blockA, numChannels);
        plain.process (blockB, numChannels);

        const std::pair<const qor::Compressor*, const qor::reference::Compressor*> bands[] = {
            { &fast.low, &plain.low }, { &fast.mid, &plain.mid }, { &fast.high, &plain.high }
        };
        for (const auto& [f, p] : bands)
        {
            outcome.detectorsIdentical &= sameBits (f->envelope, p->envelope);
            const float scale = std::max (1.0f, p->lastGainReductionDb);
            outcome.largestReductionDifference = std::max (outcome.largestReductionDifference,
                                                           std::abs (f->lastGainReductionDb - p->lastGainReductionDb) / scale);
        }
    }

    for (size_t c = 0; c < 2; ++c)
    {
        outcome.memoriesIdentical &= sameBits (fast.lp1a[c], plain.lp1a[c]) && sameBits (fast.lp1b[c], plain.lp1b[c])
                                     && sameBits (fast.hp1a[c], plain.hp1a[c]) && sameBits (fast.hp1b[c], plain.hp1b[c])
                                     && sameBits (fast.lp2a[c], plain.lp2a[c]) && sameBits (fast.lp2b[c], plain.lp2b[c])
                                     && sameBits (fast.hp2a[c], plain.hp2a[c]) && sameBits (fast.hp2b[c], plain.hp2b[c]);
    }

    outcome.largestOutputDifference = largestDifference (a, b);
    return outcome;
}

Settings fixedSettings (int) { return compressing; }

// A different setting every block: crossovers, thresholds and ratios all move,
// now and then to values where nothing compresses or everything does.
Settings movingSettings (int block)
{
    uint32_t h = (uint32_t) block * 2654435761u + 12345u;
    auto next = [&h] (float lo, float hi)
    {
        h = h * 1664525u + 1013904223u;
        return lo + (hi - lo) * (float) (h >> 8) / 16777216.0f;
    };
    return { next (50.0f, 500.0f), next (1000.0f, 8000.0f),
             next (-60.0f, 0.0f), next (1.0f, 10.0f),
             next (-60.0f, 0.0f), next (1.0f, 10.0f),
             next (-60.0f, 0.0f), next (1.0f, 10.0f) };
}

juce::AudioBuffer<float> programMaterial (int numChannels, double seconds)
{
    return qor::demo::makeProgramMaterial (sampleRate, numChannels, seconds);
}

// Loud passages, a sudden drop to silence (the detector decays into
// denormal range), non-finite samples, full-scale DC, a huge spike and, at
// the very end, the largest float (which overflows the filters: both paths
// must then go wrong in the same way).
juce::AudioBuffer<float> awkwardInput (int numChannels)
{
    auto b = programMaterial (numChannels, 0.5);
    const int n = b.getNumSamples();
    for (int c = 0; c < numChannels; ++c)
    {
        for (int i = n / 4; i < n / 2; ++i)
            b.setSample (c, i, 0.0f);
        for (int i = n / 2; i < n / 2 + 400; ++i)
            b.setSample (c, i, 1.0f);
        b.setSample (c, n / 2 + 1000, std::numeric_limits<float>::quiet_NaN());
        b.setSample (c, n / 2 + 1001, std::numeric_limits<float>::infinity());
        b.setSample (c, n / 2 + 1002, -std::numeric_limits<float>::infinity());
        b.setSample (c, n / 2 + 2000, 1.0e30f);
        b.setSample (c, n - 300, std::numeric_limits<float>::max());
    }
    return b;
}

// Runs `check` once for each compiled form of the hot loops this CPU runs
// (the baseline always).
void forEachLevel (const std::function<void (qor::vec::Level)>& check)
{
    using qor::vec::Level;
    const std::pair<const char*, Level> levels[] = { { "baseline", Level::baseline }, { "AVX2", Level::avx2 }, { "AVX-512", Level::avx512 } };
    for (const auto& [name, level] : levels)
    {
        if (qor::vec::usableLevel (level) != level)
            continue;
        SCOPED_TRACE (name);
        check (level);
    }
}

struct SignalCase
{
    const char* name;
    std::function<juce::AudioBuffer<float> (int numChannels)> make;
};

const SignalCase signalCases[] = {
    { "program", [] (int ch) { return programMaterial (ch, 1.0); } },
    { "silence", [] (int ch) { return constant (0.0f, 48000, ch); } },
    { "fullScaleNoise", [] (int ch) { return noise (48000, ch, 1.0f, 7); } },
    { "awkward", awkwardInput },
};

class FastPathEqualsReference : public ::testing::TestWithParam<std::tuple<int, int>>
{
};

TEST_P (FastPathEqualsReference, OnEverySignalWithFixedAndMovingSettings)
{
    const auto [numChannels, blockSize] = GetParam();

    forEachLevel ([&, numChannels = numChannels, blockSize = blockSize] (qor::vec::Level level)
    {
        for (const auto& signal : signalCases)
            for (const bool moving : { false, true })
            {
                SCOPED_TRACE (std::string (signal.name) + (moving ? ", moving settings" : ", fixed settings"));
                const auto input = signal.make (numChannels);
                const auto outcome = runBoth (level, input, numChannels, blockSize, blockSize,
                                              moving ? movingSettings : fixedSettings);

                EXPECT_TRUE (outcome.memoriesIdentical);
                EXPECT_TRUE (outcome.detectorsIdentical);
                EXPECT_LE (outcome.largestOutputDifference, outputTolerance);
                // In dB per dB of reduction: one step of a rounded log10, times 20.
                EXPECT_LE (outcome.largestReductionDifference, 1.0e-5f);
            }
    });
}

// Sizes around the passes' widths (4 to 16 lanes, 128 samples), around the
// kernel's slice (256 samples, several per block beyond it) and host sizes.
INSTANTIATE_TEST_SUITE_P (MonoAndStereo, FastPathEqualsReference,
                          ::testing::Combine (::testing::Values (1, 2),
                                              ::testing::Values (1, 3, 4, 5, 64, 127, 128, 129, 255, 256, 257, 513, 1000, 1024)),
                          [] (const auto& testInfo)
                          {
                              return std::string (std::get<0> (testInfo.param) == 1 ? "mono" : "stereo")
                                     + "_block" + std::to_string (std::get<1> (testInfo.param));
                          });

// Every block size from 1 to 300 on a short stretch of program material, and
// blocks longer than prepared (worked through in pieces).
TEST (FastPath, EqualsReferenceAtEveryBlockSize)
{
    forEachLevel ([] (qor::vec::Level level)
    {
        for (const int numChannels : { 1, 2 })
        {
            const auto input = programMaterial (numChannels, 0.05);
            for (int blockSize = 1; blockSize <= 300; ++blockSize)
            {
                SCOPED_TRACE ("channels " + std::to_string (numChannels) + ", block " + std::to_string (blockSize));
                const auto outcome = runBoth (level, input, numChannels, blockSize, blockSize, movingSettings);
                ASSERT_TRUE (outcome.memoriesIdentical);
                ASSERT_TRUE (outcome.detectorsIdentical);
                ASSERT_LE (outcome.largestOutputDifference, outputTolerance);
            }

            const auto longer = runBoth (level, programMaterial (numChannels, 0.5), numChannels, 3000, 256, fixedSettings);
            EXPECT_TRUE (longer.memoriesIdentical);
            EXPECT_LE (longer.largestOutputDifference, outputTolerance);
        }
    });
}

// Every sample goes through the same operations however the host cuts the
// signal into blocks and whichever level runs: the crossover pipeline drains
// at the end of each slice and piece, and the gain pass pads a short group
// instead of handing its samples to other functions. So the output and every
// state come out bit for bit the same for any cut, at any level.
TEST (FastPath, SameOutputForEveryCutAndLevel)
{
    struct Cut
    {
        int block, prepared;
    };
    constexpr Cut cuts[] = { { 1, 1 }, { 7, 7 }, { 13, 64 }, { 255, 1024 }, { 257, 1024 }, { 700, 300 }, { 4096, 4096 } };

    for (const int numChannels : { 1, 2 })
    {
        const auto input = programMaterial (numChannels, 0.5);
        const auto run = [&] (qor::vec::Level level, Cut cut)
        {
            auto output = std::make_unique<qor::MultibandComp>();
            output->prepare (sampleRate, cut.prepared, (size_t) numChannels, level);
            auto audio = input;
            for (int start = 0; start < audio.getNumSamples(); start += cut.block)
            {
                juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), numChannels, start,
                                                std::min (cut.block, audio.getNumSamples() - start));
                apply (*output, compressing);
                output->process (block, numChannels);
            }
            return std::pair { std::move (output), audio };
        };

        auto baseline = run (qor::vec::Level::baseline, { 256, 256 });
        const auto& first = baseline.first;
        const auto& expected = baseline.second;
        forEachLevel ([&] (qor::vec::Level level)
        {
            for (const auto cut : cuts)
            {
                SCOPED_TRACE (std::to_string (numChannels) + " channel(s), blocks of " + std::to_string (cut.block)
                              + ", prepared " + std::to_string (cut.prepared));
                const auto [path, audio] = run (level, cut);
                EXPECT_TRUE (bitIdentical (audio, expected));
                for (size_t c = 0; c < 2; ++c)
                    EXPECT_TRUE (sameBits (path->lp1a[c], first->lp1a[c]) && sameBits (path->hp2b[c], first->hp2b[c]));
                EXPECT_TRUE (sameBits (path->low.envelope, first->low.envelope) && sameBits (path->high.envelope, first->high.envelope));
            }
        });
    }
}

// With every ratio at 1 no gain is ever computed, so the whole output (the
// crossover and the sum) is bit-identical.
TEST (FastPath, CrossoverAloneIsBitIdentical)
{
    for (const int numChannels : { 1, 2 })
    {
        auto a = programMaterial (numChannels, 1.0);
        auto b = a;
        qor::MultibandComp fast;
        qor::reference::MultibandComp plain;
        fast.prepare (sampleRate, 256, (size_t) numChannels);
        plain.prepare (sampleRate, 256, (size_t) numChannels);
        fast.setParameters (150.0f, 3000.0f, -60.0f, 1.0f, -60.0f, 1.0f, -60.0f, 1.0f);
        plain.setParameters (150.0f, 3000.0f, -60.0f, 1.0f, -60.0f, 1.0f, -60.0f, 1.0f);

        for (int start = 0; start < a.getNumSamples(); start += 256)
        {
            const int n = std::min (256, a.getNumSamples() - start);
            juce::AudioBuffer<float> blockA (a.getArrayOfWritePointers(), numChannels, start, n);
            juce::AudioBuffer<float> blockB (b.getArrayOfWritePointers(), numChannels, start, n);
            fast.process (blockA, numChannels);
            plain.process (blockB, numChannels);
        }

        EXPECT_TRUE (bitIdentical (a, b)) << numChannels << " channel(s)";
    }
}

// A new rate through prepare, with the same frequencies as before, must
// re-design the sections (the last design is kept between blocks).
TEST (FastPath, NewRateRedesignsTheCrossovers)
{
    qor::MultibandComp fast;
    qor::reference::MultibandComp plain;
    auto a = programMaterial (2, 0.2);
    auto b = a;

    for (const double rate : { 48000.0, 96000.0, 44100.0 })
    {
        fast.prepare (rate, 512, 2);
        plain.prepare (rate, 512, 2);
        apply (fast, compressing);
        apply (plain, compressing);
        juce::AudioBuffer<float> blockA (a.getArrayOfWritePointers(), 2, 0, 512);
        juce::AudioBuffer<float> blockB (b.getArrayOfWritePointers(), 2, 0, 512);
        fast.process (blockA, 2);
        plain.process (blockB, 2);
        EXPECT_EQ (fast.lp1a[0].b0, plain.lp1a[0].b0) << rate;
        EXPECT_EQ (fast.hp2b[1].a1, plain.hp2b[1].a1) << rate;
        EXPECT_LE (largestDifference (a, b), outputTolerance) << rate;
    }
}

// The levels in the tests above only mean something if their code really
// differs; they must agree with each other too.
TEST (FastPath, VariantsAgreeBitForBit)
{
    std::vector<juce::AudioBuffer<float>> outputs;
    forEachLevel ([&] (qor::vec::Level level)
    {
            auto audio = programMaterial (2, 0.5);
            qor::MultibandComp path;
            path.prepare (sampleRate, 512, 2, level);
            apply (path, compressing);
            for (int start = 0; start < audio.getNumSamples(); start += 512)
            {
                juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 2, start, std::min (512, audio.getNumSamples() - start));
                path.process (block, 2);
            }
            outputs.push_back (audio);
    });
    for (size_t k = 1; k < outputs.size(); ++k)
        EXPECT_TRUE (bitIdentical (outputs[0], outputs[k])) << "level " << k;
}

// The compressor alone: the detector is bit-identical, and each output sample
// within a millionth (relative) of the plain one. The plain path's log10f is
// a float step off in several percent of cases; the fast one is correctly
// rounded (see VectorMathTest), so they part now and then by a step or so.
TEST (FastPath, CompressorStaysWithinAMillionth)
{
    forEachLevel ([] (qor::vec::Level level)
    {
        for (const int numChannels : { 1, 2, 3 })
        {
            auto a = programMaterial (numChannels, 2.0);
            auto b = a;
            qor::Compressor fast;
            qor::reference::Compressor plain;
            fast.prepare (sampleRate, level);
            plain.prepare (sampleRate);
            fast.setParameters (-30.0f, 4.0f);
            plain.setParameters (-30.0f, 4.0f);

            juce::dsp::AudioBlock<float> blockA (a), blockB (b);
            fast.process (blockA);
            plain.process (blockB);

            float worstRelative = 0.0f;
            for (int c = 0; c < numChannels; ++c)
                for (int i = 0; i < a.getNumSamples(); ++i)
                    if (! qor::exactlyEqual (a.getSample (c, i), b.getSample (c, i)))
                        worstRelative = std::max (worstRelative, std::abs (a.getSample (c, i) - b.getSample (c, i))
                                                                     / std::abs (b.getSample (c, i)));

            EXPECT_LE (worstRelative, 1.0e-6f) << numChannels << " channel(s)";
            EXPECT_TRUE (sameBits (fast.envelope, plain.envelope));
            EXPECT_GT (plain.lastGainReductionDb, 6.0f);
            EXPECT_NEAR (fast.lastGainReductionDb, plain.lastGainReductionDb, 1.0e-5f);
        }
    });
}

// While a makeup or mix ramp moves, the compressor takes the plain
// sample-by-sample route and matches the reference bit for bit.
TEST (FastPath, MovingRampsMatchBitForBit)
{
    auto a = programMaterial (2, 0.2);
    auto b = a;
    qor::Compressor fast;
    qor::reference::Compressor plain;
    for (auto* ramp : { &fast.makeup, &fast.mix })
        ramp->setCurrentAndTargetValue (0.5f);
    for (auto* ramp : { &plain.makeup, &plain.mix })
        ramp->setCurrentAndTargetValue (0.5f);
    fast.prepare (sampleRate);
    plain.prepare (sampleRate);
    fast.setParameters (-30.0f, 4.0f); // the ramps head back to 1 over 20 ms
    plain.setParameters (-30.0f, 4.0f);
    ASSERT_TRUE (fast.makeup.isSmoothing());

    juce::dsp::AudioBlock<float> blockA (a), blockB (b);
    for (size_t start = 0; start < blockA.getNumSamples(); start += 500)
    {
        const size_t n = std::min<size_t> (500, blockA.getNumSamples() - start);
        auto subA = blockA.getSubBlock (start, n);
        auto subB = blockB.getSubBlock (start, n);
        fast.process (subA);
        plain.process (subB);
    }

    EXPECT_LE (largestDifference (a, b), outputTolerance);
    EXPECT_FALSE (fast.makeup.isSmoothing());
}

// The processor as a host drives it, against the reference path fed the same
// parameter values.
TEST (FastPath, ProcessorMatchesReferencePath)
{
    for (const int numChannels : { 1, 2 })
    {
        DirevProcessor processor;
        prepare (processor, sampleRate, 512, numChannels);
        setPlain (processor, Params::ID::thrL, compressing.thrL);
        setPlain (processor, Params::ID::thrM, compressing.thrM);
        setPlain (processor, Params::ID::thrH, compressing.thrH);
        for (auto* id : { Params::ID::ratL, Params::ID::ratM, Params::ID::ratH })
            setPlain (processor, id, compressing.ratL);

        qor::reference::MultibandComp reference;
        reference.prepare (sampleRate, 512, (size_t) numChannels);

        auto a = programMaterial (numChannels, 1.0);
        auto b = a;
        processInBlocks (processor, a, 512);

        using namespace Params;
        for (int start = 0; start < b.getNumSamples(); start += 512)
        {
            juce::AudioBuffer<float> block (b.getArrayOfWritePointers(), numChannels, start,
                                            std::min (512, b.getNumSamples() - start));
            reference.setParameters (plain (processor, ID::xlo), plain (processor, ID::xhi),
                                     plain (processor, ID::thrL), plain (processor, ID::ratL),
                                     plain (processor, ID::thrM), plain (processor, ID::ratM),
                                     plain (processor, ID::thrH), plain (processor, ID::ratH));
            reference.process (block, numChannels);
        }

        EXPECT_LE (largestDifference (a, b), outputTolerance) << numChannels << " channel(s)";
        EXPECT_GT (processor.meterLevels.gainReductionDb.load(), 3.0f);
    }
}
} // namespace
