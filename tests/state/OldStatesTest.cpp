// States saved by version 1.0 (the blocks hosts keep in their projects) load
// with the values they were saved with, and save back byte for byte. A change
// to the parameter IDs, ranges, steps or the state format fails here.
#include "ProcessorFixture.h"

#include <map>

namespace qor::test
{
namespace
{
struct OldState
{
    const char* file;
    std::map<std::string, float> values; // xlo xhi thrL ratL thrM ratM thrH ratH bypass
};

const juce::File corpus (QOR_STATE_CORPUS);
} // namespace

TEST (OldStates, VersionOneStatesLoadWithTheirValuesAndSaveBackUnchanged)
{
    const std::vector<OldState> states {
        { "default.state",         { { "xlo", 200 }, { "xhi", 2500 }, { "thrL", -18 }, { "ratL", 3 }, { "thrM", -18 }, { "ratM", 3 }, { "thrH", -18 }, { "ratH", 3 }, { "bypass", 0 } } },
        { "preset-0.state",        { { "xlo", 180 }, { "xhi", 3000 }, { "thrL", -16 }, { "ratL", 2 }, { "thrM", -14 }, { "ratM", 2 }, { "thrH", -16 }, { "ratH", 2 }, { "bypass", 0 } } },
        { "preset-1.state",        { { "xlo", 150 }, { "xhi", 2500 }, { "thrL", -20 }, { "ratL", 4 }, { "thrM", -18 }, { "ratM", 3 }, { "thrH", -18 }, { "ratH", 3 }, { "bypass", 0 } } },
        { "preset-2.state",        { { "xlo", 250 }, { "xhi", 4000 }, { "thrL", -40 }, { "ratL", 1 }, { "thrM", -30 }, { "ratM", 2 }, { "thrH", -20 }, { "ratH", 5 }, { "bypass", 0 } } },
        { "preset-3.state",        { { "xlo", 120 }, { "xhi", 2500 }, { "thrL", -24 }, { "ratL", 6 }, { "thrM", -40 }, { "ratM", 1 }, { "thrH", -40 }, { "ratH", 1 }, { "bypass", 0 } } },
        { "preset-4.state",        { { "xlo", 200 }, { "xhi", 3000 }, { "thrL", -14 }, { "ratL", 1.5f }, { "thrM", -14 }, { "ratM", 1.5f }, { "thrH", -14 }, { "ratH", 1.5f }, { "bypass", 0 } } },
        { "edited-bypassed.state", { { "xlo", 290 }, { "xhi", 4730 }, { "thrL", -16.2f }, { "ratL", 7.6f }, { "thrM", -16.2f }, { "ratM", 7.6f }, { "thrH", -16.2f }, { "ratH", 7.6f }, { "bypass", 1 } } },
    };

    for (const auto& old : states)
    {
        juce::MemoryBlock block;
        ASSERT_TRUE (corpus.getChildFile (old.file).loadFileAsData (block)) << old.file;

        DirevProcessor processor;
        // Every value off its default first, so that nothing passes by staying put.
        for (auto* parameter : processor.getParameters())
            parameter->setValueNotifyingHost (0.11f);

        processor.setStateInformation (block.getData(), (int) block.getSize());

        for (const auto& [id, value] : old.values)
            EXPECT_NEAR (plain (processor, id.c_str()), value, 1.0e-4f) << old.file << " " << id;

        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        EXPECT_TRUE (saved == block) << old.file << " saves back as " << saved.getSize() << " bytes, not the " << block.getSize() << " it was";
    }
}
} // namespace qor::test
