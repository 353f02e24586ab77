// qor-direv reports and help.
#include "CliSupport.h"
#include "ExactCompare.h"
#include "AudioFormats.h"
#include "Loudness.h"
#include "ProcessorFixture.h"

#include <juce_graphics/juce_graphics.h>

#include <regex>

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

// A stereo 1 kHz sine at `db` dBFS (silence for -inf) for `seconds`, written as float WAV.
void writeSine (const juce::File& file, double rate, double db, double seconds)
{
    const int n = (int) (rate * seconds);
    juce::AudioBuffer<float> b (2, n);
    b.clear();
    if (std::isfinite (db))
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 2; ++c)
                b.setSample (c, i, (float) (std::pow (10.0, db / 20.0) * std::sin (6.283185307179586 * 1000.0 * i / rate)));
    writeFloats (file, rate, b);
}

// The one-line summary ends with the loudness and true peak before and after;
// a figure that cannot be measured says why ("silence": digital silence,
// "below gate": sound that never reached -70 LUFS); no "-0.0"; samples that
// are not finite are named and left out of every figure; -q prints nothing.
TEST (CliReport, SummaryGivesLoudnessAndTruePeakBeforeAndAfter)
{
    ScratchFolder folder;
    writeSine (folder["tone.wav"], 48000.0, -20.0, 6.0);
    writeSine (folder["silence.wav"], 48000.0, -INFINITY, 6.0);
    writeSine (folder["faint.wav"], 48000.0, -85.0, 6.0);
    writeSine (folder["full.wav"], 48000.0, -0.0004, 6.0); // just under full scale: 0.0, not -0.0
    {
        juce::AudioBuffer<float> b (2, 48000 * 6);
        b.clear();
        for (int i = 0; i < b.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                b.setSample (c, i, (float) (0.1 * std::sin (6.283185307179586 * 1000.0 * i / 48000.0)));
        // The peaks leave them out; the true peak reads them as the silence they are taken for.
        for (int i = 100; i < b.getNumSamples(); i += 4801)
            b.setSample (0, i, i % 2 == 0 ? INFINITY : -INFINITY);
        writeFloats (folder["infinite.wav"], 48000.0, b);
    }

    const std::vector<std::pair<std::vector<const char*>, const char*>> cases {
        { { "render", "tone.wav", "out.wav", "--set", "bypass=on" },
          "out.wav: input peak -20.0 dBFS, output peak -20.0 dBFS, max gain reduction 0.00 dB, "
          "loudness -20.0 \xe2\x86\x92 -20.0 LUFS, true peak -20.0 \xe2\x86\x92 -20.0 dBTP\n" },
        { { "render", "silence.wav", "out.wav" },
          "out.wav: input peak -inf dBFS, output peak -inf dBFS, max gain reduction 0.00 dB, "
          "loudness silence \xe2\x86\x92 silence LUFS, true peak silence \xe2\x86\x92 silence dBTP\n" },
        { { "render", "faint.wav", "out.wav", "--set", "bypass=on" },
          "out.wav: input peak -85.0 dBFS, output peak -85.0 dBFS, max gain reduction 0.00 dB, "
          "loudness below gate \xe2\x86\x92 below gate LUFS, true peak -85.0 \xe2\x86\x92 -85.0 dBTP\n" },
        { { "render", "full.wav", "out.wav", "--set", "bypass=on" },
          "out.wav: input peak 0.0 dBFS, output peak 0.0 dBFS, max gain reduction 0.00 dB, "
          "loudness 0.0 \xe2\x86\x92 0.0 LUFS, true peak 0.0 \xe2\x86\x92 0.0 dBTP\n" },
        { { "render", "infinite.wav", "out.wav", "--set", "bypass=on" },
          "out.wav: input peak -20.0 dBFS, output peak -20.0 dBFS, max gain reduction 0.00 dB, "
          "loudness -20.0 \xe2\x86\x92 -20.0 LUFS, true peak -18.6 \xe2\x86\x92 -18.6 dBTP, "
          "60 input samples not finite (taken as silence)\n" },
        { { "render", "tone.wav", "out.wav", "-q" }, "" },
    };
    // Under a locale given through the environment, as a shell would.
    const auto runUnder = [&folder] (juce::StringArray environment, const std::vector<const char*>& args)
    {
        std::vector<std::string> command { "/usr/bin/env" };
        for (const auto& e : environment)
            command.push_back (e.toStdString());
        command.push_back (QOR_DIREV_PATH);
        for (auto* arg : args)
            command.push_back (arg);
        command.push_back ("--force");
        return runProcess (folder.dir, command);
    };

    for (const auto& [args, line] : cases)
    {
        const auto run = runUnder ({ "LC_ALL=C.UTF-8" }, args);
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (run.out, line);
    }

    // Where the locale is not UTF-8, the arrow is "->" (the first of LC_ALL,
    // LC_CTYPE and LANG that is set decides).
    for (const auto& environment : { juce::StringArray { "LC_ALL=C" }, juce::StringArray { "LC_ALL=", "LC_CTYPE=POSIX", "LANG=en_US.UTF-8" },
                                     juce::StringArray { "-u", "LC_ALL", "-u", "LC_CTYPE", "-u", "LANG" } })
    {
        const auto run = runUnder (environment, { "render", "silence.wav", "out.wav" });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_NE (run.out.find ("loudness silence -> silence LUFS, true peak silence -> silence dBTP"), std::string::npos)
            << environment.joinIntoString (" ") << ": " << run.out;
    }
    EXPECT_NE (runUnder ({ "LC_ALL=", "LC_CTYPE=en_GB.utf8" }, { "render", "silence.wav", "out.wav" }).out.find ("\xe2\x86\x92"), std::string::npos);

    // Compressed, the output's figures are the report's, rounded; demo says the same.
    for (const juce::StringArray& args : { juce::StringArray { "render", "tone.wav", "out.wav", "--preset", "Punchy", "--set", "thrM=-40" },
                                           juce::StringArray { "demo", "out.wav", "--seconds", "4" } })
    {
        auto a = args;
        a.addArray ({ "--report", "r.json", "--force" });
        const auto run = runTool (folder.dir, a);
        ASSERT_EQ (run.exitCode, 0) << run.err;
        std::smatch m;
        ASSERT_TRUE (std::regex_match (run.out, m, std::regex (R"(out\.wav: input peak \S+ dBFS, output peak \S+ dBFS, max gain reduction \S+ dB, )"
                                                               R"(loudness (\S+) (?:→|->) (\S+) LUFS, true peak (\S+) (?:→|->) (\S+) dBTP\n)")))
            << run.out;
        juce::var json;
        ASSERT_TRUE (juce::JSON::parse (folder["r.json"].loadFileAsString(), json).wasOk());
        const auto& l = json["loudness"];
        EXPECT_EQ (m[1].str(), juce::String ((double) l["input"]["integrated"], 1).toStdString());
        EXPECT_EQ (m[2].str(), juce::String ((double) l["output"]["integrated"], 1).toStdString());
        EXPECT_EQ (m[3].str(), juce::String ((double) l["input"]["truePeak"], 1).toStdString());
        EXPECT_EQ (m[4].str(), juce::String ((double) l["output"]["truePeak"], 1).toStdString());
        EXPECT_LT ((double) l["output"]["integrated"], (double) l["input"]["integrated"] - 0.5) << args[0]; // it compressed
    }
}

// The JSON report's loudness is the meter's: whole-file figures for input and
// output, and each block's short-term readings, measured around the
// processor; digital silence is null throughout.
// The report names the files it was made from, and standard input and output
// as such (not as a device path a reader could take for a file).
TEST (CliReport, JsonNamesStandardStreamsAsSuch)
{
    ScratchFolder folder;
    writeFloats (folder["in.wav"], 48000.0, noise (4800, 2, 0.5f, 3));

    ASSERT_EQ (runTool (folder.dir, { "render", "in.wav", "out.wav", "--report", "file.json" }).exitCode, 0);
    const auto script = "'" QOR_DIREV_PATH "' render - - --report piped.json < in.wav > piped.wav";
    const auto piped = runProcess (folder.dir, { "/bin/bash", "-c", script });
    ASSERT_EQ (piped.exitCode, 0) << piped.err;

    juce::var file, stream;
    ASSERT_TRUE (juce::JSON::parse (folder["file.json"].loadFileAsString(), file).wasOk());
    ASSERT_TRUE (juce::JSON::parse (folder["piped.json"].loadFileAsString(), stream).wasOk());
    EXPECT_EQ (file["input"].toString(), folder["in.wav"].getFullPathName());
    EXPECT_EQ (file["output"].toString(), folder["out.wav"].getFullPathName());
    EXPECT_EQ (stream["input"].toString(), "standard input");
    EXPECT_EQ (stream["output"].toString(), "standard output");
}

TEST (CliReport, JsonLoudnessIsTheMetersReading)
{
    ScratchFolder folder;
    constexpr double rate = 44100.0;
    constexpr int block = 1000;
    const int frames = (int) (rate * 4.5);
    auto audio = noise (frames, 2, 0.9f, 23);
    audio.applyGainRamp (0, frames, 0.02f, 1.0f);
    writeFloats (folder["in.wav"], rate, audio);

    auto run = runTool (folder.dir, { "render", "in.wav", "out.wav", "--block", juce::String (block), "--preset", "Punchy", "--report", "r.json" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    juce::var json;
    ASSERT_TRUE (juce::JSON::parse (folder["r.json"].loadFileAsString(), json).wasOk());

    DirevProcessor processor;
    prepare (processor, rate, block, 2);
    processor.setCurrentProgram (1);
    juce::MidiBuffer midi;
    qor::cli::LoudnessMeter meter (rate, 2, block);
    // A reading as the report gives it back: null for -inf; the JSON text
    // keeps a float's value exactly.
    const auto reads = [] (const juce::var& v, float want) { return std::isfinite (want) ? ! v.isVoid() && qor::exactlyEqual ((float) (double) v, want) : v.isVoid(); };

    const auto& blocks = json["blocks"];
    const int numBlocks = (frames + block - 1) / block;
    ASSERT_EQ (blocks["inputShortTerm"].size(), numBlocks);
    ASSERT_EQ (blocks["outputShortTerm"].size(), numBlocks);
    for (int b = 0; b < numBlocks; ++b)
    {
        const int n = juce::jmin (block, frames - b * block);
        juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), 2, b * block, n);
        meter.addInput (view.getArrayOfReadPointers(), n);
        processor.processBlock (view, midi);
        meter.addOutput (view.getArrayOfReadPointers(), n);
        EXPECT_TRUE (reads (blocks["inputShortTerm"][b], meter.inputShortTerm())) << b;
        EXPECT_TRUE (reads (blocks["outputShortTerm"][b], meter.outputShortTerm())) << b;
    }
    const auto figures = meter.finish();
    for (const auto& [name, f] : { std::pair { "input", figures.input }, std::pair { "output", figures.output } })
    {
        const auto& got = json["loudness"][name];
        EXPECT_DOUBLE_EQ ((double) got["integrated"], f.integrated) << name;
        EXPECT_DOUBLE_EQ ((double) got["range"], f.range) << name;
        EXPECT_DOUBLE_EQ ((double) got["truePeak"], f.truePeak) << name;
        EXPECT_DOUBLE_EQ ((double) got["maxShortTerm"], f.maxShortTerm) << name;
    }
    EXPECT_TRUE (blocks["outputShortTerm"][0].isVoid()); // before the first 100 ms
    EXPECT_LT (figures.output.integrated, figures.input.integrated - 1.0); // it compressed

    EXPECT_FALSE ((bool) json["loudness"]["input"]["silence"]);

    // Silence: every figure and reading is null, and the report says it is silence.
    writeSine (folder["silence.wav"], rate, -INFINITY, 4.0);
    run = runTool (folder.dir, { "render", "silence.wav", "out.wav", "--force", "--report", "r.json", "--report", "r.png" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    ASSERT_TRUE (juce::JSON::parse (folder["r.json"].loadFileAsString(), json).wasOk());
    for (auto* name : { "input", "output" })
        for (auto* figure : { "integrated", "range", "truePeak", "maxShortTerm" })
            EXPECT_TRUE (json["loudness"][name][figure].isVoid()) << name << " " << figure;
    for (auto* name : { "input", "output" })
        EXPECT_TRUE ((bool) json["loudness"][name]["silence"]) << name;
    for (auto* column : { "inputShortTerm", "outputShortTerm" })
        for (const auto& v : *json["blocks"][column].getArray())
            EXPECT_TRUE (v.isVoid()) << column;
}

// The picture's middle panel draws the short-term loudness: input as a blue
// fill, output as an orange line (dashed across the panel: the integrated
// loudness). Nothing is drawn over the first seconds of silence; the loud
// part sits higher than the quiet part; where the compressor works the output
// line lies under the input, where it rests the two meet.
TEST (CliReport, PictureDrawsTheLoudness)
{
    ScratchFolder folder;
    constexpr double rate = 48000.0;
    {
        // 4 s of silence, 4 s at -30 dBFS, 4 s at -6 dBFS: 1 kHz, in the mid band.
        const int n = (int) rate * 4;
        juce::AudioBuffer<float> b (2, n * 3);
        b.clear();
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 2; ++c)
            {
                const auto s = (float) std::sin (6.283185307179586 * 1000.0 * i / rate);
                b.setSample (c, n + i, 0.0316f * s);
                b.setSample (c, 2 * n + i, 0.5f * s);
            }
        writeFloats (folder["steps.wav"], rate, b);
    }
    const auto run = runTool (folder.dir, { "render", "steps.wav", "out.wav", "--set", "thrM=-20", "--set", "ratM=10", "--report", "r.png" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto image = juce::ImageFileFormat::loadFrom (folder["r.png"]);
    ASSERT_TRUE (image.isValid());

    // The panels: their left edge is the first column of the panel colour in
    // the middle row (silence there); they are the tall runs of rows that are
    // not the background there.
    const juce::Colour panel (0xff1f232a), background (0xff16181d);
    int x0 = 0;
    while (x0 < image.getWidth() / 4 && image.getPixelAt (x0, image.getHeight() / 2) != panel)
        ++x0;
    std::vector<std::pair<int, int>> panels;
    for (int y = 0; y < image.getHeight(); ++y)
    {
        const bool inside = image.getPixelAt (x0 + 2, y) != background;
        if (inside && (panels.empty() || panels.back().second != y - 1))
            panels.push_back ({ y, y });
        else if (inside)
            panels.back().second = y;
    }
    panels.erase (std::remove_if (panels.begin(), panels.end(), [] (auto p) { return p.second - p.first < 40; }), panels.end());
    ASSERT_EQ (panels.size(), 3u);
    const int top = panels[1].first, bottom = panels[1].second;
    int x1 = image.getWidth() - 1;
    while (x1 > x0 && image.getPixelAt (x1, top + 3) != panel)
        --x1;
    const auto column = [&] (double seconds) { return x0 + (int) (seconds / 12.0 * (x1 - x0)); };

    const auto isBlue = [] (juce::Colour p) { return p.getBlue() > p.getRed() + 40; };
    // Orange, also where the line's edge blends into the blue fill.
    const auto isOrange = [] (juce::Colour p) { return p.getRed() > 150 && p.getGreen() > 100 && p.getRed() > p.getBlue() + 60; };
    // The highest row of the loudness panel (its floor left out) drawn in a
    // colour across 12 columns from x: a fill or a line, not the dashes.
    const auto highest = [&] (int x, const std::function<bool (juce::Colour)>& is)
    {
        for (int y = top; y < bottom - 2; ++y)
        {
            int count = 0;
            for (int k = 0; k < 12; ++k)
                count += is (image.getPixelAt (x + k, y)) ? 1 : 0;
            if (count >= 10)
                return y;
        }
        return -1;
    };

    for (double t : { 0.5, 2.0, 3.5 })
    {
        EXPECT_EQ (highest (column (t), isBlue), -1) << t << " s";
        EXPECT_EQ (highest (column (t), isOrange), -1) << t << " s";
    }
    const int quietIn = highest (column (7.5), isBlue), quietOut = highest (column (7.5), isOrange);
    const int loudIn = highest (column (11.5), isBlue), loudOut = highest (column (11.5), isOrange);
    ASSERT_GT (quietIn, 0);
    ASSERT_GT (loudIn, 0);
    EXPECT_LT (loudIn, quietIn - (bottom - top) / 2); // 24 LU higher, in a panel of 36
    EXPECT_NEAR (quietOut, quietIn, 2);                // under the threshold: untouched
    EXPECT_GT (loudOut, loudIn + 10);                  // compressed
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

    // The top-level help lists the formats render --help offers, from the one table.
    const auto top = runTool (folder.dir, { "--help" }), render = runTool (folder.dir, { "render", "--help" });
    for (const auto& name : qor::cli::formatChoices())
    {
        const auto listed = std::regex ("[ ,:]" + name.toStdString() + "[,;) \n]");
        EXPECT_TRUE (std::regex_search (top.out, listed)) << "--help lacks " << name << ":\n" << top.out;
        EXPECT_TRUE (std::regex_search (render.out, listed)) << "render --help lacks " << name;
    }

    const auto version = runTool (folder.dir, { "--version" });
    EXPECT_EQ (version.exitCode, 0);
    EXPECT_EQ (version.out, std::string ("qor-direv ") + JucePlugin_VersionString + "\n");

    const auto bare = runTool (folder.dir, {});
    EXPECT_EQ (bare.exitCode, 2);
    EXPECT_NE (bare.err.find ("usage:"), std::string::npos);
}
} // namespace
