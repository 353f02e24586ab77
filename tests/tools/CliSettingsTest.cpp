// qor-direv settings: presets, single values and saved state reach the processor.
#include "CliSupport.h"
#include "Presets.h"
#include "ProcessorFixture.h"

using namespace qor::test;

namespace
{
constexpr double rate = 48000.0;

// The parameter values inside a state block written by --save-state.
std::map<juce::String, float> savedValues (const juce::File& stateFile)
{
    juce::MemoryBlock block;
    // EXPECT rather than ASSERT: gtest's ASSERT macros return from the enclosing function, which a
    // function returning a map cannot do.
    EXPECT_TRUE (stateFile.loadFileAsData (block));
    DirevProcessor processor;
    // A fresh processor takes the saved block, so the values read back come from the state file
    // and not from an earlier run.
    processor.setStateInformation (block.getData(), (int) block.getSize());
    std::map<juce::String, float> values;
    // One entry per id in Params::allIds, read through plain, so the map compares directly with
    // preset values and with the numbers typed after --set.
    for (auto* id : Params::allIds)
        values[id] = plain (processor, id);
    return values;
}

// A scratch folder that already holds in.wav, stereo float noise at rate, for the render tests to
// read.
struct ProgramFolder : ScratchFolder
{
    ProgramFolder()
    {
        auto drums = noise (24000, 2, 0.9f, 5);
        writeFloats (dir.getChildFile ("in.wav"), rate, drums);
    }
};

// The preset comes first and --set overrides it, wherever each stands on the line.
TEST (CliSettings, PresetByNameOrIndexThenSetOverrides)
{
    ProgramFolder folder;
    // A negative result means no preset has the name, so the ASSERT below stops the test before
    // the value is used as an index.
    const int punchy = Presets::findByName ("Punchy");
    ASSERT_GE (punchy, 0);
    // The preset's index as text, so that --preset is also tried by number.
    const auto index = juce::String (punchy);

    // Four spellings of one setting: by name, by name in lower case, by index, and by index with
    // --set placed before --preset. Each must end with the preset's values except thrL.
    const std::vector<juce::StringArray> lines {
        { "--preset", "Punchy", "--set", "thrL=-10" },
        { "--preset", "punchy", "--set", "thrL=-10" },
        { "--preset", index, "--set", "thrL=-10" },
        { "--set", "thrL=-10", "--preset", index },
    };

    for (size_t i = 0; i < lines.size(); ++i)
    {
        // Each spelling gets its own out<i>.wav and out<i>.state, so later spellings can be
        // compared with the first one's output.
        const auto name = "out" + juce::String ((int) i);
        juce::StringArray args { "render", "in.wav", name + ".wav", "--save-state", name + ".state" };
        args.addArray (lines[i]);
        const auto run = runTool (folder.dir, args);
        ASSERT_EQ (run.exitCode, 0) << run.err;

        auto values = savedValues (folder.dir.getChildFile (name + ".state"));
        // Every value the preset sets must come back unchanged except thrL, which --set moved to
        // -10 whatever the order of the options.
        for (const auto& [id, value] : Presets::getFactoryPresets()[(size_t) punchy].values)
            EXPECT_FLOAT_EQ (values[id], id == "thrL" ? -10.0f : value) << lines[i].joinIntoString (" ") << ": " << id;

        // The same settings must give the same audio, so every later spelling has to write bytes
        // identical to out0.wav.
        if (i > 0)
        {
            EXPECT_TRUE (sameBytes (folder["out0.wav"], folder.dir.getChildFile (name + ".wav"))) << lines[i].joinIntoString (" ");
        }
    }
}

// What the tool writes is what the processor makes with those settings.
TEST (CliSettings, OutputIsTheProcessorsOutput)
{
    ProgramFolder folder;
    // --block 256 fixes the tool's block size, so the reference below can process in the same
    // blocks.
    const auto run = runTool (folder.dir, { "render", "in.wav", "out.wav", "--preset", "Punchy", "--set", "thrM=-30", "--block", "256" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    auto expected = readAudio (folder["in.wav"]).floats;
    DirevProcessor processor;
    // Prepared with the same rate, block size and channel count as the tool's run.
    prepare (processor, rate, 256, 2);
    processor.setCurrentProgram (Presets::findByName ("Punchy"));
    setPlain (processor, "thrM", -30.0f);
    // Processes the buffer in place, so expected ends up holding the processed input.
    processInBlocks (processor, expected, 256);

    const auto got = readAudio (folder["out.wav"]);
    ASSERT_TRUE (got.isFloat); // float in, float out
    ASSERT_EQ (got.frames, expected.getNumSamples());
    // Exact equality, sample by sample. Any difference in settings, block size or float conversion
    // in the tool shows up here with its channel and frame.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < expected.getNumSamples(); ++i)
            ASSERT_EQ (got.floats.getSample (c, i), expected.getSample (c, i)) << "channel " << c << " frame " << i;
}

// Values as people type them.
TEST (CliSettings, SetAcceptsUnitsAndSwitchWords)
{
    ProgramFolder folder;
    // Each case gives the text after --set, the parameter it names and the plain value it must
    // become. 'k' and 'kHz' multiply by 1000 (2.5k gives 2500), 'Hz' and 'dB' are dropped, and
    // on/off become 1 and 0.
    const std::vector<std::tuple<const char*, const char*, float>> cases {
        { "xhi=2.5k", "xhi", 2500.0f },
        { "xhi=3.2 kHz", "xhi", 3200.0f },
        { "xlo=150Hz", "xlo", 150.0f },
        { "thrH=-12.5dB", "thrH", -12.5f },
        { "ratL=4", "ratL", 4.0f },
        { "bypass=on", "bypass", 1.0f },
        { "bypass=off", "bypass", 0.0f },
    };

    for (const auto& [assignment, id, value] : cases)
    {
        // Every case writes over the same out.wav and s.state, with --force passed each time.
        const auto run = runTool (folder.dir, { "render", "in.wav", "out.wav", "--force", "--set", assignment, "--save-state", "s.state" });
        ASSERT_EQ (run.exitCode, 0) << assignment << ": " << run.err;
        // Only the named parameter is checked; the others are left as the run made them.
        EXPECT_FLOAT_EQ (savedValues (folder["s.state"])[id], value) << assignment;
    }
}

// Out of range: limited to the range as a host would, and said on stderr;
// inside the range, nothing is said.
TEST (CliSettings, OutOfRangeValuesAreLimitedAndSaidSo)
{
    ProgramFolder folder;
    // Each case gives the assignment, the parameter, the value the saved state must hold, and the
    // text stderr must contain, or nullptr for an in-range value. For example, ratL=50 lies above
    // ratL's range and is saved as 10.
    const std::vector<std::tuple<const char*, const char*, float, const char*>> cases {
        { "ratL=50", "ratL", 10.0f, "ratL=50 is above the range; using 10" },
        { "xlo=10", "xlo", 50.0f, "xlo=10 is below the range; using 50" },
        { "xhi=20k", "xhi", 8000.0f, "xhi=20k is above the range; using 8000" },
        { "thrM=-90 dB", "thrM", -60.0f, "thrM=-90 dB is below the range; using -60" },
        { "ratH=4", "ratH", 4.0f, nullptr },
    };

    for (const auto& [assignment, id, value, note] : cases)
    {
        const auto run = runTool (folder.dir, { "render", "in.wav", "out.wav", "--force", "--set", assignment, "--save-state", "s.state", "--force" });
        ASSERT_EQ (run.exitCode, 0) << assignment << ": " << run.err;
        EXPECT_FLOAT_EQ (savedValues (folder["s.state"])[id], value) << assignment;
        // In range, stderr must be completely empty, not merely free of a note.
        if (note != nullptr)
            EXPECT_NE (run.err.find (note), std::string::npos) << run.err;
        else
            EXPECT_EQ (run.err, "") << assignment;
    }
}

// "--set xhi=2.5 kHz" without quotes: the shell hands over "kHz" on its own.
TEST (CliSettings, AnUnquotedUnitGetsAHint)
{
    ProgramFolder folder;
    // The two ways a shell splits an unquoted unit: a bare kHz after --set xhi=2.5, and a bare dB
    // after --set=thrL=-20, ahead of the output name.
    for (const auto& args : { juce::StringArray { "render", "in.wav", "out.wav", "--set", "xhi=2.5", "kHz" },
                              juce::StringArray { "render", "in.wav", "--set=thrL=-20", "dB", "out.wav" } })
    {
        const auto run = runTool (folder.dir, args);
        // Exit 2 marks a command-line error: the render never starts, so out.wav must not appear.
        EXPECT_EQ (run.exitCode, 2) << args.joinIntoString (" ");
        EXPECT_NE (run.err.find ("looks like its unit: quote the value"), std::string::npos) << run.err;
        EXPECT_FALSE (folder["out.wav"].exists());
    }
}

// A state block written by --save-state gives the same render when loaded with --state.
TEST (CliSettings, SavedStateGivesTheSameRender)
{
    ProgramFolder folder;
    // The state file name holds a space; the state is written after a preset and two --set values.
    ASSERT_EQ (runTool (folder.dir, { "render", "in.wav", "a.wav", "--preset", "Bass Tight", "--set", "ratM=5", "--set", "xhi=5k",
                                      "--save-state", "my settings.state" }).exitCode, 0);
    const auto run = runTool (folder.dir, { "render", "in.wav", "b.wav", "--state", "my settings.state" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    // Loading that state alone must reproduce a.wav byte for byte.
    EXPECT_TRUE (sameBytes (folder["a.wav"], folder["b.wav"]));

    // --set still goes over a loaded state.
    ASSERT_EQ (runTool (folder.dir, { "render", "in.wav", "c.wav", "--state", "my settings.state", "--set", "ratM=1" }).exitCode, 0);
    // ratM=1 differs from the saved 5, so a different output shows that --set was applied after
    // --state.
    EXPECT_FALSE (sameBytes (folder["a.wav"], folder["c.wav"]));

    // demo writes a state too, and loads one.
    ASSERT_EQ (runTool (folder.dir, { "demo", "d.wav", "--seconds", "0.5", "--state", "my settings.state", "--save-state", "d.state" }).exitCode, 0);
    // demo loads the state and saves it again with the same parameter values.
    EXPECT_EQ (savedValues (folder["d.state"]), savedValues (folder["my settings.state"]));
}

// The presets command prints a header line, then one line per factory preset: its index, its name,
// then its values in the header's column order.
TEST (CliSettings, PresetsListsTheFiveProgramsWithTheirValues)
{
    // The presets command reads no input file, so a plain ScratchFolder is enough.
    ScratchFolder folder;
    const auto run = runTool (folder.dir, { "presets" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    // trimEnd drops the final newline so that no empty line is counted. Six lines means the header
    // plus five presets.
    auto lines = juce::StringArray::fromLines (juce::String (run.out).trimEnd());
    const auto& presets = Presets::getFactoryPresets();
    ASSERT_EQ (presets.size(), 5u);
    ASSERT_EQ (lines.size(), 6) << run.out;

    auto header = juce::StringArray::fromTokens (lines[0], false);
    // Splitting on whitespace leaves empty tokens between repeated spaces; removing them leaves
    // only the column names, in order.
    header.removeEmptyStrings();

    for (size_t i = 0; i < presets.size(); ++i)
    {
        // Preset i sits on line i + 1, after the header.
        const auto& line = lines[(int) i + 1];
        EXPECT_TRUE (line.startsWith (juce::String ((int) i) + " ")) << line;
        EXPECT_TRUE (line.contains (presets[i].name)) << line;

        // The numbers after the name, in the header's order.
        auto numbers = juce::StringArray::fromTokens (line.fromFirstOccurrenceOf (presets[i].name, false, false), false);
        // Only the tokens after the name are taken, so a name with a space, such as Bass Tight,
        // does not shift the numbers.
        numbers.removeEmptyStrings();
        ASSERT_EQ (numbers.size(), (int) presets[i].values.size()) << line;
        for (const auto& [id, value] : presets[i].values)
        {
            // With a header of index, name, thrL, ..., thrL sits at 2 and so is the first number,
            // column 0. An id missing from the header gives -3 and fails the next check.
            const int column = header.indexOf (id) - 2; // after "index" and "name"
            ASSERT_GE (column, 0) << id;
            EXPECT_NEAR (numbers[column].getFloatValue(), value, 0.05f) << presets[i].name << " " << id;
        }
    }
}
} // namespace
