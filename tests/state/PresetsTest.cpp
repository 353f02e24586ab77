#include "Presets.h"
#include "ProcessorFixture.h"

using namespace qor::test;

namespace
{
const char* const floatIds[] = { "xlo", "xhi", "thrL", "ratL", "thrM", "ratM", "thrH", "ratH" };

struct PresetRow
{
    const char* name;
    float values[8]; // in the order of floatIds
};

const PresetRow factoryTable[] = {
    { "Master Glue", { 180, 3000, -16, 2,    -14, 2,    -16, 2 } },
    { "Punchy",      { 150, 2500, -20, 4,    -18, 3,    -18, 3 } },
    { "Tame Highs",  { 250, 4000, -40, 1,    -30, 2,    -20, 5 } },
    { "Bass Tight",  { 120, 2500, -24, 6,    -40, 1,    -40, 1 } },
    { "Gentle",      { 200, 3000, -14, 1.5f, -14, 1.5f, -14, 1.5f } },
};
} // namespace

TEST (Presets, FactoryTableAndProgramNames)
{
    const auto& presets = Presets::getFactoryPresets();
    ASSERT_EQ (presets.size(), 5u);

    DirevProcessor processor;
    EXPECT_EQ (processor.getNumPrograms(), 5);

    for (int p = 0; p < 5; ++p)
    {
        EXPECT_EQ (presets[(size_t) p].name, factoryTable[p].name);
        EXPECT_EQ (processor.getProgramName (p), factoryTable[p].name);
        ASSERT_EQ (presets[(size_t) p].values.size(), 8u);
        for (int i = 0; i < 8; ++i)
        {
            EXPECT_EQ (presets[(size_t) p].values[(size_t) i].first, floatIds[i]);
            EXPECT_EQ (presets[(size_t) p].values[(size_t) i].second, factoryTable[p].values[i]);
        }
    }
}

TEST (Presets, EverySelectionSetsItsValuesAndLeavesBypass)
{
    for (int p = 0; p < 5; ++p)
    {
        DirevProcessor processor;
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
    EXPECT_EQ (counter.changes, 8); // the eight band and crossover values, not bypass
}
