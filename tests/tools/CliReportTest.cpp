// qor-direv reports and help.
#include "CliSupport.h"
#include "ProcessorFixture.h"

#include <juce_graphics/juce_graphics.h>

using namespace qor::test;

namespace
{
// The JSON report's columns are the values the processor published for each block.
TEST (CliReport, JsonColumnsAreThePublishedLevels)
{
    ScratchFolder folder;
    constexpr double rate = 44100.0;
    constexpr int block = 300;
    auto audio = noise (10000, 2, 0.9f, 17); // not a whole number of blocks
    audio.applyGainRamp (0, 10000, 0.05f, 1.0f);
    writeFloats (folder["in.wav"], rate, audio);

    const auto run = runTool (folder.dir, { "render", "in.wav", "out.wav", "--block", juce::String (block), "--preset", "Punchy",
                                            "--report", "r e.json", "--report", "r e.png" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    juce::var json;
    ASSERT_TRUE (juce::JSON::parse (folder["r e.json"].loadFileAsString(), json).wasOk());
    EXPECT_EQ ((double) json["sampleRate"], rate);
    EXPECT_EQ ((int) json["blockSize"], block);
    EXPECT_EQ ((int) json["channels"], 2);
    EXPECT_EQ ((double) json["settings"]["thrL"], -20.0); // Punchy
    EXPECT_EQ ((double) json["settings"]["ratH"], 3.0);
    EXPECT_EQ ((double) json["settings"]["bypass"], 0.0);
    const auto& blocks = json["blocks"];

    DirevProcessor processor;
    prepare (processor, rate, block, 2);
    processor.setCurrentProgram (1);
    juce::MidiBuffer midi;

    const int numBlocks = (10000 + block - 1) / block;
    for (auto* name : { "startFrame", "frames", "time", "inputPeak", "outputPeak", "gainReductionDb" })
        ASSERT_EQ (blocks[name].size(), numBlocks) << name;

    float largest = 0.0f;
    for (int b = 0; b < numBlocks; ++b)
    {
        const int start = b * block, n = juce::jmin (block, 10000 - start);
        juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), 2, start, n);
        processor.processBlock (view, midi);

        EXPECT_EQ ((int) blocks["startFrame"][b], start);
        EXPECT_EQ ((int) blocks["frames"][b], n);
        EXPECT_DOUBLE_EQ ((double) blocks["time"][b], start / rate);
        EXPECT_EQ ((float) (double) blocks["inputPeak"][b], processor.meterLevels.inputPeak.load()) << b;
        EXPECT_EQ ((float) (double) blocks["outputPeak"][b], processor.meterLevels.outputPeak.load()) << b;
        EXPECT_EQ ((float) (double) blocks["gainReductionDb"][b], processor.meterLevels.gainReductionDb.load()) << b;
        largest = juce::jmax (largest, processor.meterLevels.gainReductionDb.load());
    }
    EXPECT_GT (largest, 1.0f); // the test means something only if it compressed

    const auto image = juce::ImageFileFormat::loadFrom (folder["r e.png"]);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 1200);
    EXPECT_EQ (image.getHeight(), 600);
}

// The picture has the stated size and shows the three traces in their colours.
TEST (CliReport, PictureHasTheStatedSizeAndTraces)
{
    ScratchFolder folder;
    const std::vector<std::pair<const char*, std::pair<int, int>>> sizes { { "800x300", { 800, 300 } }, { "1920x1080", { 1920, 1080 } } };

    for (const auto& [option, size] : sizes)
    {
        const auto run = runTool (folder.dir, { "demo", "d.wav", "--seconds", "1", "--report", "pic.png", "--report-size", option, "--force" });
        ASSERT_EQ (run.exitCode, 0) << run.err;

        const auto image = juce::ImageFileFormat::loadFrom (folder["pic.png"]);
        ASSERT_TRUE (image.isValid()) << option;
        EXPECT_EQ (image.getWidth(), size.first);
        EXPECT_EQ (image.getHeight(), size.second);

        // Input (blue fill), output (orange line) and reduction (red) are all drawn.
        int blue = 0, orange = 0, red = 0;
        for (int y = 0; y < image.getHeight(); y += 2)
            for (int x = 0; x < image.getWidth(); x += 2)
            {
                const auto p = image.getPixelAt (x, y);
                blue += p.getBlue() > p.getRed() + 40 ? 1 : 0;
                orange += p.getRed() > 200 && p.getGreen() > 130 && p.getBlue() < 100 ? 1 : 0;
                red += p.getRed() > 200 && p.getGreen() < 120 && p.getBlue() < 100 ? 1 : 0;
            }
        const int pixels = image.getWidth() * image.getHeight() / 4;
        EXPECT_GT (blue, pixels / 20) << option;
        EXPECT_GT (orange, pixels / 1000) << option;
        EXPECT_GT (red, pixels / 200) << option;
    }
}

TEST (CliReport, BatchReportsGoBesideEachOutput)
{
    ScratchFolder folder;
    writeFloats (folder["a.wav"], 48000.0, noise (4800, 2, 0.9f, 1));
    writeFloats (folder["b.wav"], 48000.0, noise (4800, 1, 0.9f, 2));

    auto run = runTool (folder.dir, { "render", "a.wav", "b.wav", "-o", "out", "--report", "png", "--report", "json" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    auto names = folder["out"].findChildFiles (juce::File::findFiles, false);
    juce::StringArray found;
    for (auto& f : names)
        found.add (f.getFileName());
    found.sort (false);
    EXPECT_EQ (found, (juce::StringArray { "a.json", "a.png", "a.wav", "b.json", "b.png", "b.wav" }));

    // An existing report is not replaced without --force, and then nothing is written.
    run = runTool (folder.dir, { "render", "a.wav", "-o", "out2", "--report", "png" });
    ASSERT_EQ (run.exitCode, 0);
    folder["out2/a.wav"].deleteFile();
    run = runTool (folder.dir, { "render", "a.wav", "-o", "out2", "--report", "png" });
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_NE (run.err.find ("a.png\" exists"), std::string::npos) << run.err;
    EXPECT_FALSE (folder["out2/a.wav"].exists());

    // One named report cannot serve many files.
    run = runTool (folder.dir, { "render", "a.wav", "b.wav", "-o", "out3", "--report", "one.png" });
    EXPECT_EQ (run.exitCode, 2);
    EXPECT_FALSE (folder["out3"].exists());
}

// Every option a command takes is explained by its --help.
TEST (CliHelp, EveryCommandExplainsEveryOption)
{
    ScratchFolder folder;
    const std::vector<std::pair<juce::StringArray, std::vector<const char*>>> cases {
        { { "--help" }, { "render", "demo", "presets", "--version" } },
        { { "render", "--help" }, { "--state", "--preset", "--set", "--save-state", "-o, --output-dir", "--format", "--bits", "--float",
                                    "--quality", "-f, --force", "--report", "--report-size", "-j, --jobs", "--block", "-q, --quiet", "exit status" } },
        { { "demo", "--help" }, { "--seconds", "--state", "--preset", "--set", "--save-state", "--bits", "--float", "--quality", "--report",
                                  "--report-size", "--block", "--force", "--quiet" } },
        { { "presets", "--help" }, { "usage: qor-direv presets" } },
        { { "help" }, { "usage: qor-direv COMMAND" } },
    };

    for (const auto& [args, words] : cases)
    {
        const auto run = runTool (folder.dir, args);
        EXPECT_EQ (run.exitCode, 0) << args.joinIntoString (" ");
        for (auto* w : words)
            EXPECT_NE (run.out.find (w), std::string::npos) << args.joinIntoString (" ") << " lacks " << w;
    }

    const auto version = runTool (folder.dir, { "--version" });
    EXPECT_EQ (version.exitCode, 0);
    EXPECT_EQ (version.out, std::string ("qor-direv ") + JucePlugin_VersionString + "\n");

    const auto bare = runTool (folder.dir, {});
    EXPECT_EQ (bare.exitCode, 2);
    EXPECT_NE (bare.err.find ("usage:"), std::string::npos);
}
} // namespace
