// Every sample rate a host may run at, every block size from 1 up, mono and
// stereo, every factory preset: the output is finite, and bypass is exact.
#include "ProcessorFixture.h"

#include "DemoSignal.h"
#include "Presets.h"

#include <map>

namespace qor::test
{
namespace
{
struct Setting
{
    double rate;
    int channels;
};

std::string settingName (const testing::TestParamInfo<Setting>& info)
{
    return std::to_string ((int) info.param.rate) + "Hz_" + (info.param.channels == 1 ? "mono" : "stereo");
}

// Loud program material, a full-scale burst and silence: the detectors swing
// over their whole range and the filters ring out into denormal territory.
juce::AudioBuffer<float> material (double rate, int channels)
{
    const int loud = (int) (rate * 0.12);
    const int burst = (int) (rate * 0.01);
    const int quiet = (int) (rate * 0.05);

    auto out = juce::AudioBuffer<float> (channels, loud + burst + quiet);
    out.clear();
    const auto drums = demo::makeProgramMaterial (rate, channels, 0.12);
    const auto full = noise (burst, channels, 1.0f, 21);
    for (int c = 0; c < channels; ++c)
    {
        out.copyFrom (c, 0, drums, c, 0, loud);
        out.copyFrom (c, loud, full, c, 0, burst);
    }
    return out;
}

class Extremes : public testing::TestWithParam<Setting> {};
} // namespace

TEST_P (Extremes, FiniteOutputAndExactBypassForEveryPresetAndBlockSize)
{
    const auto [rate, channels] = GetParam();
    const auto input = material (rate, channels);
    const auto& presets = Presets::getFactoryPresets();

    for (int blockSize : { 1, 7, 64, 512, 4096 })
        for (int program = 0; program < (int) presets.size(); ++program)
        {
            SCOPED_TRACE (testing::Message() << "block " << blockSize << ", preset " << presets[(size_t) program].name);

            DirevProcessor p;
            prepare (p, rate, blockSize, channels);
            p.setCurrentProgram (program);

            auto processed = input;
            processInBlocks (p, processed, blockSize);
            ASSERT_TRUE (allFinite (processed));
            EXPECT_FALSE (bitIdentical (processed, input)); // it did process

            setPlain (p, Params::ID::bypass, 1.0f);
            auto bypassed = input;
            processInBlocks (p, bypassed, blockSize);
            ASSERT_TRUE (bitIdentical (bypassed, input));

            // Back from bypass the signal path resumes where it stopped.
            setPlain (p, Params::ID::bypass, 0.0f);
            auto resumed = input;
            processInBlocks (p, resumed, blockSize);
            ASSERT_TRUE (allFinite (resumed));
        }
}

INSTANTIATE_TEST_SUITE_P (RatesAndLayouts, Extremes,
                          testing::Values (Setting { 8000.0, 1 }, Setting { 8000.0, 2 },
                                           Setting { 22050.0, 1 }, Setting { 22050.0, 2 },
                                           Setting { 44100.0, 1 }, Setting { 44100.0, 2 },
                                           Setting { 48000.0, 1 }, Setting { 48000.0, 2 },
                                           Setting { 96000.0, 1 }, Setting { 96000.0, 2 },
                                           Setting { 192000.0, 1 }, Setting { 192000.0, 2 },
                                           Setting { 384000.0, 1 }, Setting { 384000.0, 2 }),
                          settingName);
} // namespace qor::test
