/*
 * Tests the five factory programs of DirevProcessor as a host meets them: the names and displayed
 * texts after each selection, that choosing a program sounds the same as setting its values by
 * hand and differs from every other program, and how selection treats bypass, bad indices,
 * renaming and listeners. The factoryTable rows hold the expected values and are shared by every
 * test. Within a row, the values are indexed in floatIds order. The fixture helpers plain and
 * setPlain read and set values by parameter id in plain units.
 */
#include "DemoSignal.h"
#include "ProcessorFixture.h"

#include <functional>
#include <limits>
#include <vector>

using namespace qor::test;

namespace
{
// Matches host parameter indices 0 to 7, as checked by getParameterID in the first test; bypass
// sits at index 8 and is left out.
const char* const floatIds[] = { "xlo", "xhi", "thrL", "ratL", "thrM", "ratM", "thrH", "ratH" };

struct PresetRow
{
    const char* name;
    // These are plain units, not normalised ones: Punchy's row gives xlo 150 Hz and thrL -20 dB.
    float values[8]; // in the order of floatIds
};

// The factory programs as the design lists them.
const PresetRow factoryTable[] = {
    { "Master Glue", { 180, 3000, -16, 2,    -14, 2,    -16, 2 } },
    { "Punchy",      { 150, 2500, -20, 4,    -18, 3,    -18, 3 } },
    { "Tame Highs",  { 250, 4000, -40, 1,    -30, 2,    -20, 5 } },
    { "Bass Tight",  { 120, 2500, -24, 6,    -40, 1,    -40, 1 } },
    { "Gentle",      { 200, 3000, -14, 1.5f, -14, 1.5f, -14, 1.5f } },
};
} // namespace

// What a host lists and shows: each program's name, and after selecting it the
// eight values with their texts in parameter index order; bypass stays off.
TEST (Presets, HostSeesEachProgramsNameValuesAndTexts)
{
    // Indexed [program][host parameter index]. For example, program 1's xhi of 2500 must display
    // as "2.50 kHz".
    const char* const texts[5][8] = {
        { "180.00 Hz", "3.00 kHz", "-16.0 dB", "2.0", "-14.0 dB", "2.0", "-16.0 dB", "2.0" },
        { "150.00 Hz", "2.50 kHz", "-20.0 dB", "4.0", "-18.0 dB", "3.0", "-18.0 dB", "3.0" },
        { "250.00 Hz", "4.00 kHz", "-40.0 dB", "1.0", "-30.0 dB", "2.0", "-20.0 dB", "5.0" },
        { "120.00 Hz", "2.50 kHz", "-24.0 dB", "6.0", "-40.0 dB", "1.0", "-40.0 dB", "1.0" },
        { "200.00 Hz", "3.00 kHz", "-14.0 dB", "1.5", "-14.0 dB", "1.5", "-14.0 dB", "1.5" },
    };

    DirevProcessor processor;
    ASSERT_EQ (processor.getNumPrograms(), 5);
    const auto& hostParameters = processor.getParameters();
    // Eight band and crossover parameters, then bypass at index 8.
    ASSERT_EQ (hostParameters.size(), 9);

    // Backwards, so that each selection has to overwrite the one before.
    for (int p = 4; p >= 0; --p)
    {
        SCOPED_TRACE (factoryTable[p].name);
        EXPECT_EQ (processor.getProgramName (p), factoryTable[p].name);

        processor.setCurrentProgram (p);
        EXPECT_EQ (processor.getCurrentProgram(), p);
        for (int i = 0; i < 8; ++i)
        {
            // getParameters yields base parameters; the ranged type is needed for the id and for
            // convertFrom0to1, which turns the normalised value back into plain units.
            auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (hostParameters[i]);
            ASSERT_NE (parameter, nullptr);
            EXPECT_EQ (parameter->getParameterID(), floatIds[i]);
            EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (parameter->getValue()), factoryTable[p].values[i]) << floatIds[i];
            EXPECT_EQ (parameter->getText (parameter->getValue(), 1024), texts[p][i]) << floatIds[i];
        }
        EXPECT_EQ (hostParameters[8]->getText (hostParameters[8]->getValue(), 1024), "Off");
    }
}

// Each program on the same material: selecting it sounds exactly like setting
// its eight values by hand, and no two programs sound alike.
TEST (Presets, EveryProgramRendersItsOwnSound)
{
    // One buffer of material, copied for each render, so every run starts from identical input.
    const auto material = qor::demo::makeProgramMaterial (48000.0, 2, 1.0);
    auto render = [&material] (const std::function<void (DirevProcessor&)>& set)
    {
        DirevProcessor processor;
        // The block size of 512 matches the chunks processInBlocks feeds, so no call exceeds the
        // prepared size.
        prepare (processor, 48000.0, 512, 2);
        set (processor);
        auto audio = material;
        processInBlocks (processor, audio, 512);
        return audio;
    };

    std::vector<juce::AudioBuffer<float>> outputs;
    for (int p = 0; p < 5; ++p)
    {
        SCOPED_TRACE (factoryTable[p].name);
        outputs.push_back (render ([p] (DirevProcessor& processor) { processor.setCurrentProgram (p); }));
        const auto byHand = render ([p] (DirevProcessor& processor)
        {
            for (int i = 0; i < 8; ++i)
                setPlain (processor, floatIds[i], factoryTable[p].values[i]);
        });
        // The comparison requires exact equality. Selecting a program must therefore reach the
        // same state and produce the same output as setting the eight values one by one.
        EXPECT_TRUE (bitIdentical (outputs.back(), byHand));
        EXPECT_TRUE (allFinite (outputs.back()));
    }

    // Apart by more than rounding: at least -60 dB of difference against the material.
    const double level = material.getRMSLevel (0, 0, material.getNumSamples());
    // 0.001 of the material's RMS is the -60 dB floor. Each pair is compared once (a < b), which
    // gives 10 pairs for five programs, measured on channel 0 only.
    for (size_t a = 0; a < outputs.size(); ++a)
        for (size_t b = a + 1; b < outputs.size(); ++b)
        {
            juce::AudioBuffer<float> difference (outputs[a]);
            // Adding outputs[b] scaled by -1 leaves a minus b in channel 0.
            difference.addFrom (0, 0, outputs[b], 0, 0, difference.getNumSamples(), -1.0f);
            EXPECT_GT (difference.getRMSLevel (0, 0, difference.getNumSamples()), 0.001 * level)
                << factoryTable[a].name << " and " << factoryTable[b].name;
        }
}

TEST (Presets, EverySelectionSetsItsValuesAndLeavesBypass)
{
    for (int p = 0; p < 5; ++p)
    {
        DirevProcessor processor;
        // Bypass is turned on before selecting, so a program that reset bypass would fail the
        // check that it is still 1.
        setPlain (processor, "bypass", 1.0f);
        processor.setCurrentProgram (p);

        EXPECT_EQ (processor.getCurrentProgram(), p);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ (plain (processor, floatIds[i]), factoryTable[p].values[i]) << factoryTable[p].name << " " << floatIds[i];
        EXPECT_EQ (plain (processor, "bypass"), 1.0f);
    }
}

TEST (Presets, FreshInstanceReportsProgramZeroWithoutApplyingIt)
{
    DirevProcessor processor;
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    // These are the defaults (200 Hz, -18 dB), not Master Glue's 180 and -16: program 0 is
    // reported but not applied.
    EXPECT_EQ (plain (processor, "xlo"), 200.0f);
    EXPECT_EQ (plain (processor, "thrL"), -18.0f);
}

TEST (Presets, GentleShowsRatioText)
{
    DirevProcessor processor;
    processor.setCurrentProgram (4);
    auto* ratio = processor.parameters.getParameter ("ratM");
    EXPECT_EQ (ratio->getCurrentValueAsText(), "1.5");
}

TEST (Presets, OutOfRangeIndicesChangeNothing)
{
    DirevProcessor processor;
    processor.setCurrentProgram (1);
    setPlain (processor, "thrL", -33.0f);

    // Index 5 is one past the last program; -1 and INT_MIN cover negative indices. None of them
    // may change the program or values, and each reports an empty name.
    for (int index : { 5, -1, 100, std::numeric_limits<int>::min() })
    {
        processor.setCurrentProgram (index);
        EXPECT_EQ (processor.getCurrentProgram(), 1);
        EXPECT_EQ (plain (processor, "thrL"), -33.0f);
        EXPECT_EQ (processor.getProgramName (index), "");
    }
}

TEST (Presets, MovingAParameterKeepsTheProgramAndRenamingIsIgnored)
{
    DirevProcessor processor;
    processor.setCurrentProgram (1);
    setPlain (processor, "ratH", 7.0f);
    EXPECT_EQ (processor.getCurrentProgram(), 1);

    // Program names are fixed; renaming program 0 keeps "Master Glue".
    processor.changeProgramName (0, "Renamed");
    EXPECT_EQ (processor.getProgramName (0), "Master Glue");
}

TEST (Presets, SelectionNotifiesHostListeners)
{
    struct Counter : juce::AudioProcessorListener
    {
        int changes = 0;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    } counter;

    DirevProcessor processor;
    processor.addListener (&counter);
    processor.setCurrentProgram (2);
    processor.removeListener (&counter);
    // Tame Highs moves all eight values off their defaults, so eight parameter-change callbacks
    // are expected. Bypass stays at 0 and adds none.
    EXPECT_EQ (counter.changes, 8); // the eight band and crossover values, not bypass
}
