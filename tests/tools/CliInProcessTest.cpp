// qor-direv's command line, report and job scheduler called in-process, on
// the library the program is built from (qor-direv-core).
#include "Commands.h"
#include "Jobs.h"
#include "Options.h"
#include "ParamText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <tuple>

using namespace qor::cli;

namespace
{
juce::StringArray strings (const std::vector<const char*>& args)
{
    juce::StringArray out;
    for (auto* a : args)
        out.add (juce::String::fromUTF8 (a));
    return out;
}

struct RefusedCase
{
    const char* command;
    std::vector<const char*> args;
    const char* message; // the whole error text
};

// A wrong value, a missing value or a stray word is refused with the text
// that names the rule, before anything runs.
TEST (CliOptions, RefusedArgumentsNameTheRule)
{
    const std::vector<RefusedCase> cases {
        { "render", { "--bits", "12" }, "--bits takes 8, 16, 24, 32 or 64 (and --float for 32-bit float)" },
        { "render", { "--quality", "11" }, "--quality takes a whole number from 0 to 10" },
        { "render", { "--quality=-1" }, "--quality takes a whole number from 0 to 10" },
        { "render", { "--block", "0" }, "--block needs a whole number from 1 to 65536" },
        { "render", { "--block", "65537" }, "--block needs a whole number from 1 to 65536" },
        { "render", { "-j", "0" }, "--jobs needs a whole number from 1 to 256" },
        { "render", { "--report-size", "199x150" }, "--report-size takes WxH, from 200x150 to 8000x8000" },
        { "render", { "--report-size", "800x" }, "--report-size takes WxH, from 200x150 to 8000x8000" },
        { "render", { "--format", "mp4" }, "--format takes wav, rf64, w64, aiff, caf, flac, ogg, opus or mp3" },
        { "render", { "--report", "r.gif" }, "--report takes a .png or .json file, or png or json" },
        { "demo", { "--seconds", "0" }, "--seconds takes a length from 0 to 3600" },
        { "demo", { "--seconds", "1e3" }, "--seconds takes a length from 0 to 3600" },
        { "render", { "--set", "thrL" }, "expected ID=VALUE, got \"thrL\"" },
        { "render", { "in.wav", "--bits" }, "--bits needs a value (see --help)" },
        { "render", { "in.wav", "-o" }, "--output-dir needs a value (see --help)" },
        { "render", { "--force=yes" }, "--force takes no value" },
        { "demo", { "--help=1" }, "--help takes no value" },
        { "render", { "in.wav", "--loud" }, "unknown option --loud (see --help)" },
        { "render", { "--loud=3", "in.wav" }, "unknown option --loud (see --help)" },
        { "render", { "in.wav", "out.wav", "--set", "xhi=2.5", "kHz" },
          "\"kHz\" after --set xhi=2.5 looks like its unit: quote the value, as in --set \"xhi=2.5 kHz\"" },
        { "demo", { "--set=thrL=-20", "dB", "out.wav" },
          "\"dB\" after --set thrL=-20 looks like its unit: quote the value, as in --set \"thrL=-20 dB\"" },
    };

    for (const auto& c : cases)
    {
        Options options;
        EXPECT_EQ (parseOptions (c.command, strings (c.args), options), c.message)
            << c.command << " " << strings (c.args).joinIntoString (" ");
    }
}

// screenshot takes one file and --force, and nothing else.
TEST (CliOptions, ScreenshotTakesOneFileAndForce)
{
    const std::vector<std::pair<std::vector<const char*>, const char*>> refused {
        { {}, "screenshot needs OUT.png (see 'qor-direv screenshot --help')" },
        { { "a.png", "b.png" }, "screenshot takes one output file (see 'qor-direv screenshot --help')" },
        { { "--force=1", "a.png" }, "unknown option --force=1 (see 'qor-direv screenshot --help')" },
        { { "a.png", "--set", "xlo=200" }, "unknown option --set (see 'qor-direv screenshot --help')" },
    };
    for (const auto& [args, message] : refused)
    {
        ScreenshotOptions o;
        EXPECT_EQ (parseScreenshotOptions (strings (args), o), message);
    }

    ScreenshotOptions o;
    ASSERT_EQ (parseScreenshotOptions (strings ({ "-f", "shot.png" }), o), "");
    EXPECT_EQ (o.output, "shot.png");
    EXPECT_TRUE (o.force);
}

// Values land where the commands read them: the last of a single-valued
// option, every one of a repeatable one in order, files after "--" as given.
TEST (CliOptions, AcceptedArgumentsLandInTheOptions)
{
    Options o;
    ASSERT_EQ (parseOptions ("render",
                             strings ({ "a.wav", "--set=thrL=-3", "-o", "out", "--set", "xhi=2.5k", "--format", ".AIF", "--bits", "16",
                                        "--bits", "24", "--report-size", "800x300", "--report", "png", "--report", "JSON", "-j", "3",
                                        "--quality", "0", "-", "-f", "-q", "--", "-x.wav", "--bits" }),
                             o),
               "");

    EXPECT_EQ (o.positional, strings ({ "a.wav", "-", "-x.wav", "--bits" }));
    ASSERT_EQ (o.render.settings.set.size(), 2u);
    EXPECT_EQ (o.render.settings.set[0], (std::pair<juce::String, juce::String> { "thrL", "-3" }));
    EXPECT_EQ (o.render.settings.set[1], (std::pair<juce::String, juce::String> { "xhi", "2.5k" }));
    EXPECT_EQ (o.outputDir, fileArgument ("out"));
    EXPECT_EQ (o.outputFormat, "aiff");
    EXPECT_EQ (o.render.encoding.bits, 24);
    EXPECT_EQ (o.render.encoding.quality, 0);
    EXPECT_EQ (o.reportWidth, 800);
    EXPECT_EQ (o.reportHeight, 300);
    EXPECT_EQ (o.reports, strings ({ "png", "JSON" }));
    EXPECT_EQ (o.jobs, 3);
    EXPECT_TRUE (o.render.force);
    EXPECT_TRUE (o.quiet);
    EXPECT_FALSE (o.help);
    EXPECT_EQ (checkOptionsFor ("render", o), "");
}

// An option of another command is read, then refused by name; render's
// checks of its inputs and outputs need no file to say what is wrong.
TEST (CliOptions, ConflictsAreRefusedBeforeAnyWork)
{
    const std::vector<RefusedCase> notTheirs {
        { "render", { "a.wav", "b.wav", "--seconds", "2" }, "--seconds is not an option of 'render' (see 'qor-direv render --help')" },
        { "demo", { "d.wav", "-o", "out" }, "--output-dir is not an option of 'demo' (see 'qor-direv demo --help')" },
        { "presets", { "-f" }, "--force is not an option of 'presets' (see 'qor-direv presets --help')" },
    };
    for (const auto& c : notTheirs)
    {
        Options o;
        ASSERT_EQ (parseOptions (c.command, strings (c.args), o), "");
        EXPECT_EQ (checkOptionsFor (c.command, o), c.message);
    }

    const std::vector<std::pair<std::vector<const char*>, const char*>> renderCases {
        { { "a.wav" }, "render needs IN and OUT (see 'qor-direv render --help')" },
        { { "a.wav", "b.wav", "c.wav" }, "more than one input needs -o DIR (see 'qor-direv render --help')" },
        { { "-o", "out" }, "render -o DIR needs at least one input" },
        { { "a.wav", "b.wav", "--format", "flac" }, "--format is for -o DIR and OUT -; a single output takes its format from its name" },
        { { "-", "b.wav", "-o", "out" }, "standard input (-) can only be read by 'render - OUT'" },
        { { "a.wav", "-", "--report", "png" }, "--report png goes beside OUT; with OUT - give a FILE.png or FILE.json" },
        { { "-", "-", "--format", "flac", "--report", "r.json" }, nullptr },
        { { "a.wav", "-o", "out", "--report", "r.png" }, "with -o, --report takes png or json: each file's report goes beside its output" },
        { { "a.wav", "b.wav", "-o", "out", "--report", "png" }, nullptr },
        { { "a.wav", "b.wav", "--report", "r.png" }, nullptr },
    };
    for (const auto& [args, message] : renderCases)
    {
        Options o;
        ASSERT_EQ (parseOptions ("render", strings (args), o), "");
        const auto failure = checkRenderArguments (o);
        if (message == nullptr)
        {
            EXPECT_FALSE (failure.has_value()) << failure->message;
            continue;
        }
        ASSERT_TRUE (failure.has_value()) << message;
        EXPECT_EQ (failure->message, message);
        EXPECT_EQ (failure->code, exitUsage);
    }
}

// The help of a command lists what it takes and nothing another command takes.
TEST (CliOptions, HelpListsExactlyTheCommandsOwnOptions)
{
    const auto render = helpText ("render"), demo = helpText ("demo"), presets = helpText ("presets");
    EXPECT_TRUE (render.contains ("-o, --output-dir DIR"));
    EXPECT_TRUE (render.contains ("xlo xhi thrL ratL")) << render; // the IDs come from the parameter table
    EXPECT_FALSE (render.contains ("--seconds"));
    EXPECT_TRUE (demo.contains ("--seconds S"));
    EXPECT_FALSE (demo.contains ("--output-dir"));
    EXPECT_FALSE (presets.contains ("--set"));
    EXPECT_TRUE (helpText().contains ("screenshot OUT.png"));

    // The option table the completion is made from says the same.
    juce::var table;
    ASSERT_TRUE (juce::JSON::parse (optionTable(), table).wasOk());
    std::map<juce::String, juce::StringArray> names;
    for (const auto& command : *table["commands"].getArray())
        for (const auto& option : *command["options"].getArray())
            for (const auto& name : *option["names"].getArray())
                names[command["name"].toString()].add (name.toString());

    EXPECT_TRUE (names["render"].contains ("--jobs"));
    EXPECT_FALSE (names["render"].contains ("--seconds"));
    EXPECT_TRUE (names["demo"].contains ("--seconds"));
    EXPECT_EQ (names["presets"], strings ({ "-h", "--help" }));
    for (const auto& [command, list] : names)
        for (const auto& name : list)
            EXPECT_TRUE (helpText (command).contains (name)) << command << " " << name;
}

// The JSON report is well-formed whatever the file names hold, and carries
// every value exactly: frames past 2^31, tiny levels, and none for NaN.
TEST (CliReportJson, CarriesEveryValueExactly)
{
    Report report;
    report.input = juce::String::fromUTF8 ("in \"take\" \\ 1\n\xc3\xa9t\xc3\xa9.wav");
    report.output = "/tmp/out,{x}.wav";
    report.sampleRate = 44100.0;
    report.numChannels = 2;
    report.blockSize = 300;
    report.settings = { { "xlo", 321.0f }, { "thrL", -7.5f }, { "ratH", 9.9f }, { "bypass", 1.0f } };

    const juce::int64 far = 3'000'000'000LL;
    report.blocks = {
        { 0, 300, 0.5f, 0.25f, 0.0f },
        { 300, 300, 1.0e-7f, 3.0e-8f, 12.345678f },
        { far, 17, std::numeric_limits<float>::quiet_NaN(), 0.999999f, 0.1f },
    };

    juce::var json;
    ASSERT_TRUE (juce::JSON::parse (reportJson (report), json).wasOk()) << reportJson (report);

    EXPECT_EQ (json["input"].toString(), report.input);
    EXPECT_EQ (json["output"].toString(), report.output);
    EXPECT_EQ ((double) json["sampleRate"], 44100.0);
    EXPECT_EQ ((int) json["channels"], 2);
    EXPECT_EQ ((int) json["blockSize"], 300);
    for (const auto& [id, value] : report.settings)
        EXPECT_EQ ((float) (double) json["settings"][id.toRawUTF8()], value) << id;
    EXPECT_EQ (json["units"]["time"].toString(), "s");

    const auto& blocks = json["blocks"];
    for (auto* name : { "startFrame", "frames", "time", "inputPeak", "outputPeak", "gainReductionDb" })
        ASSERT_EQ (blocks[name].size(), 3) << name;

    for (int b = 0; b < 3; ++b)
    {
        const auto& expected = report.blocks[(size_t) b];
        EXPECT_EQ ((juce::int64) blocks["startFrame"][b], expected.startFrame);
        EXPECT_EQ ((int) blocks["frames"][b], expected.numFrames);
        EXPECT_EQ ((double) blocks["time"][b], (double) expected.startFrame / 44100.0);
        EXPECT_EQ ((float) (double) blocks["outputPeak"][b], expected.outputPeak) << b;
        EXPECT_EQ ((float) (double) blocks["gainReductionDb"][b], expected.gainReductionDb) << b;
        if (std::isnan (expected.inputPeak))
            EXPECT_TRUE (blocks["inputPeak"][b].isVoid()) << b;
        else
            EXPECT_EQ ((float) (double) blocks["inputPeak"][b], expected.inputPeak) << b;
    }
}

// The one reader of typed values, behind the plug-in's text boxes, --set and
// the host checker: units where the parameter has them, whole finite numbers only.
TEST (ParamText, TypedValuesReadAsTheParameterMeansThem)
{
    const std::vector<std::tuple<const char*, const char*, std::optional<float>>> cases {
        { "xhi", "2.5k", 2500.0f },        { "xhi", " 2.50 KHZ ", 2500.0f }, { "xhi", "150Hz", 150.0f },
        { "xhi", "1e3", 1000.0f },         { "xhi", "2.5 kilo", std::nullopt }, { "xhi", "2.5 dB", std::nullopt },
        { "xlo", "1-2", std::nullopt },    { "xlo", "e5", std::nullopt },   { "xlo", "", std::nullopt },
        { "thrL", "-12.5dB", -12.5f },     { "thrL", "-12.5 Hz", std::nullopt }, { "ratM", "4", 4.0f },
        { "ratM", "4 dB", std::nullopt },  { "bypass", "Yes", 1.0f },       { "bypass", "0", 0.0f },
        { "bypass", "maybe", std::nullopt }, { "thrX", "1", std::nullopt }, { "xhi", "1e999", std::nullopt },
        { "thrL", "nan", std::nullopt },   { "ratM", "-inf", std::nullopt },
        // An exponent past the range of int, and text too long to be a typed number.
        { "thrL", "00000000000000000E06426757320570102670", 0.0f },
        { "ratM", "11111111111111111111111111111111111111111111111111111111111111111", std::nullopt },
    };

    for (const auto& [id, typed, expected] : cases)
        EXPECT_EQ (Params::parseValue (id, typed), expected) << id << " \"" << typed << "\"";

    EXPECT_EQ (Params::wrapperParameterId ("xlo"), 118779u); // as the wrappers number it
    EXPECT_EQ (Params::findFloat ("ratH"), &Params::floats[7]);
    EXPECT_EQ (Params::findFloat ("bypass"), nullptr);
    EXPECT_TRUE (Params::isParameter ("bypass"));
}

// A float as the integer a file stores: nearest step with ties to even (no
// dither), limited at full scale, non-finite as silence.
TEST (CliFiles, FloatsBecomeTheNearestStoredInteger)
{
    const float step16 = 1.0f / 32768.0f;
    const std::vector<std::tuple<float, int, int>> cases {
        { 0.5f * step16, 16, 0 },            { 1.5f * step16, 16, 2 << 16 },    { -2.5f * step16, 16, -2 * 65536 },
        { 1.0f, 16, 32767 << 16 },           { -1.0f, 16, INT32_MIN },          { 2.0f, 16, 32767 << 16 },
        { 1.0e30f, 24, 8388607 << 8 },       { -1.0e30f, 24, INT32_MIN },       { 0.25f, 8, 32 << 24 },
        { std::numeric_limits<float>::quiet_NaN(), 16, 0 }, { -std::numeric_limits<float>::infinity(), 24, 0 },
        { 0.999999f, 32, 2147481472 }, // every bit of a float kept at 32 bits
    };
    for (const auto& [x, bits, stored] : cases)
        EXPECT_EQ (toStoredInteger (x, bits), stored) << x << " at " << bits << " bits";
}

// Every job started comes back exactly once, and none before it has finished.
TEST (CliJobs, SchedulerHandsBackEachFinishedJobOnce)
{
    constexpr int numJobs = 5;
    std::vector<Job> jobs (numJobs);
    juce::WaitableEvent gate (true);
    std::atomic<int> worked { 0 };

    {
        JobScheduler scheduler (2);
        for (auto& job : jobs)
            scheduler.start (job, [&] { gate.wait(); ++worked; });

        EXPECT_EQ (scheduler.running(), numJobs);
        EXPECT_TRUE (scheduler.waitForFinished (0).empty()); // all held at the gate

        gate.signal();
        std::map<Job*, int> handedBack;
        while (scheduler.running() > 0)
            for (auto* job : scheduler.waitForFinished (-1))
                ++handedBack[job];

        EXPECT_EQ (worked.load(), numJobs);
        ASSERT_EQ (handedBack.size(), (size_t) numJobs);
        for (const auto& [job, times] : handedBack)
            EXPECT_EQ (times, 1);
        EXPECT_TRUE (scheduler.waitForFinished (-1).empty()); // nothing running: returns at once
    }
}
} // namespace
