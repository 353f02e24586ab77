// The gain stage: a plain gain, and a loudness target under a true-peak
// ceiling, held to our meter and to ffmpeg's ebur128 filter on the delivered
// file. Fixtures are made with sox and libsndfile.
#include "CliSupport.h"
#include "Gain.h"
#include "Loudness.h"
#include "SoundFiles.h"

#include <cmath>
#include <regex>

using namespace qor::test;
using qor::cli::LevelRequest;
using qor::cli::LoudnessFigures;

namespace
{
juce::StringArray joined (juce::StringArray a, const juce::StringArray& b)
{
    a.addArray (b);
    return a;
}

// A bash script in `cwd` with $Q naming the tool.
RunResult runScript (const juce::File& cwd, const juce::String& script)
{
    const auto full = "export Q='" QOR_DIREV_PATH "'; " + script;
    return runProcess (cwd, { "/bin/bash", "-c", full.toStdString() }, "/dev/null");
}

// Integrated loudness and true peak as our meter reads a file.
LoudnessFigures ourFigures (const juce::File& file)
{
    const auto s = readSound (file);
    EXPECT_TRUE (s.ok) << file.getFullPathName();
    constexpr int block = 512;
    qor::cli::LoudnessMeter meter (s.rate, s.channels, block);
    juce::AudioBuffer<float> buffer (s.channels, block);
    for (sf_count_t start = 0; start < s.frames; start += block)
    {
        const int n = (int) std::min<sf_count_t> (block, s.frames - start);
        for (int c = 0; c < s.channels; ++c)
            for (int i = 0; i < n; ++i)
                buffer.setSample (c, i, (float) s.doubles[(size_t) ((start + i) * s.channels + c)]);
        meter.addInput (buffer.getArrayOfReadPointers(), n);
        meter.addOutput (buffer.getArrayOfReadPointers(), n);
    }
    return meter.finish().output;
}

// ffmpeg's ebur128 summary: integrated loudness and true peak (one decimal each).
std::pair<double, double> ffmpegFigures (const juce::File& file)
{
    const auto run = runProcess (file.getParentDirectory(),
                                 { "/usr/bin/ffmpeg", "-hide_banner", "-nostats", "-i", file.getFullPathName().toStdString(),
                                   "-filter_complex", "ebur128=peak=true", "-f", "null", "-" }, "/dev/null");
    EXPECT_EQ (run.exitCode, 0) << run.err;
    std::smatch i, tp;
    const auto summary = run.err.substr (std::min (run.err.size(), run.err.rfind ("Summary:"))); // not the running log
    const bool found = std::regex_search (summary, i, std::regex (R"(I:\s+(-?[0-9.]+) LUFS)"))
                       && std::regex_search (summary, tp, std::regex (R"(Peak:\s+(-?[0-9.]+) dBFS)"));
    EXPECT_TRUE (found) << run.err;
    return found ? std::pair { std::stod (i[1]), std::stod (tp[1]) } : std::pair { (double) NAN, (double) NAN };
}
} // namespace

// The gain that meets a target, or as much of it as the ceiling allows.
TEST (Gain, DecisionMeetsTheTargetOrStopsAtTheCeiling)
{
    struct Case { double integrated, truePeak, target, ceiling, margin; double gain; bool held; };
    const Case cases[] = {
        { -30.0, -10.0, -23.0, -1.0, 0.0, 7.0, false },   // reached, 2 dB to spare
        { -30.0, -10.0, -14.0, -1.0, 0.0, 9.0, true },    // the ceiling stops it at +9
        { -10.0, -0.5, -23.0, -1.0, 0.0, -13.0, false },  // turning down is never held
        { -20.0, -3.0, -14.0, -2.0, 0.0, 1.0, true },
    };
    for (const auto& c : cases)
    {
        LevelRequest request;
        request.loudness = c.target;
        request.truePeakCeiling = c.ceiling;
        LoudnessFigures measured;
        measured.integrated = c.integrated;
        measured.truePeak = c.truePeak;
        const auto d = qor::cli::decideGain (request, measured, c.margin);
        EXPECT_NEAR (d.gainDb, c.gain, 1e-9) << c.integrated << " -> " << c.target;
        EXPECT_EQ (d.heldByCeiling, c.held) << c.integrated << " -> " << c.target;
    }

    // A margin for the dither keeps the peak that much further down.
    LevelRequest request;
    request.loudness = -14.0;
    LoudnessFigures measured;
    measured.integrated = -30.0;
    measured.truePeak = -10.0;
    const double margin = 3.0 / 32768.0;
    const auto d = qor::cli::decideGain (request, measured, margin);
    EXPECT_NEAR (std::pow (10.0, (measured.truePeak + d.gainDb) / 20.0), std::pow (10.0, -1.0 / 20.0) - margin, 1e-12);

    // Digital silence has no loudness: nothing to move.
    EXPECT_EQ (qor::cli::decideGain (request, LoudnessFigures {}).gainDb, 0.0);
}

// Delivered at -23, -18 and -16 LUFS: within 0.1 LU by our meter and by ffmpeg, in
// 16 and 24 bits and float, with the rate changed on the way.
TEST (Gain, LoudnessTargetIsMetAsMeasuredOnTheDeliveredFile)
{
    ScratchFolder folder;
    // sox -R: the same noise every run. Its true peak is about 13 dB above its
    // loudness, so every target here is reachable under -1 dBTP.
    ASSERT_EQ (runScript (folder.dir, "sox -R -n -r 48000 -c 2 -b 24 pink.wav synth 12 pinknoise gain -22 && "
                                      "sox -R -n -r 44100 -c 1 -b 16 tone.wav synth 12 sine 300 sine 3000 gain -35 remix 1").exitCode, 0);

    struct Case { const char* in; const char* out; juce::StringArray options; double target; };
    const Case cases[] = {
        { "pink.wav", "broadcast.wav", { "--loudness", "-23" }, -23.0 },
        { "pink.wav", "stream.flac", { "--loudness", "-16", "--bits", "16" }, -16.0 },
        { "pink.wav", "float.wav", { "--loudness=-18", "--float", "--rate", "44100" }, -18.0 },
        { "tone.wav", "tone.wav.wav", { "--loudness", "-23", "--true-peak", "-2" }, -23.0 },
    };
    for (const auto& c : cases)
    {
        const auto run = runTool (folder.dir, joined ({ "render", c.in, c.out }, c.options));
        ASSERT_EQ (run.exitCode, 0) << c.out << ": " << run.err;
        EXPECT_EQ (run.out.find ("held"), std::string::npos) << run.out;

        const auto ours = ourFigures (folder[c.out]);
        EXPECT_NEAR (ours.integrated, c.target, 0.1) << c.out;
        const auto [integrated, truePeak] = ffmpegFigures (folder[c.out]);
        EXPECT_NEAR (integrated, c.target, 0.1) << c.out;
        EXPECT_LT (truePeak, -1.0) << c.out;
        // The result line gives the delivered loudness, as measured.
        EXPECT_NE (run.out.find (juce::String (c.target, 1).toStdString() + " LUFS (asked " + juce::String (c.target, 1).toStdString()), std::string::npos)
            << run.out;
    }
}

// Where the target would push the true peak past the ceiling, the gain stops
// there, the line and the report say so, and the file's true peak stays under it.
TEST (Gain, CeilingHoldsTheGainBackAndSaysSo)
{
    ScratchFolder folder;
    // Quiet noise with a few loud clicks: loudness far below what its peaks allow.
    std::vector<int> ints ((size_t) 48000 * 10 * 2);
    juce::Random random (5);
    for (size_t i = 0; i < ints.size(); ++i)
        ints[i] = (int) ((random.nextFloat() * 2.0f - 1.0f) * 300.0f) * 65536;
    for (size_t i = 48000; i < ints.size(); i += 96000)
        ints[i] = 16000 * 65536;
    writeSound (folder["clicks.wav"], SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, ints);

    for (const auto* out : { "held.wav", "held24.wav", "held.flac" })
    {
        juce::StringArray args { "render", "clicks.wav", out, "--loudness", "-14", "--report", "held.json", "--force", "--set", "bypass=on" };
        if (juce::String (out) == "held24.wav")
            args.addArray ({ "--bits", "24", "--true-peak", "-0.5" });
        const auto run = runTool (folder.dir, args);
        ASSERT_EQ (run.exitCode, 0) << run.err;
        const double ceiling = juce::String (out) == "held24.wav" ? -0.5 : -1.0;
        const auto words = "(asked -14.0, held by the " + juce::String (ceiling, 1).toStdString() + " dBTP ceiling)";
        EXPECT_NE (run.out.find (words), std::string::npos) << run.out;

        const auto ours = ourFigures (folder[out]);
        EXPECT_LE (ours.truePeak, ceiling) << out;
        EXPECT_GT (ours.truePeak, ceiling - 0.01) << out << ": held, but not at the ceiling";
        EXPECT_LT (ours.integrated, -14.0 - 1.0) << out;
        EXPECT_LE (ffmpegFigures (folder[out]).second, ceiling) << out;
        EXPECT_EQ (run.out.find ("clipped"), std::string::npos) << run.out;

        const auto json = juce::JSON::parse (folder["held.json"]);
        EXPECT_TRUE ((bool) json["delivery"]["heldByCeiling"]);
        EXPECT_EQ ((double) json["delivery"]["loudnessTarget"], -14.0);
        EXPECT_EQ ((double) json["delivery"]["truePeakCeiling"], ceiling);
        EXPECT_NEAR ((double) json["loudness"]["output"]["truePeak"], ours.truePeak, 0.001);
    }
}

// A plain gain moves the level by exactly that; past full scale an integer
// output clips, and the line counts it. A loudness target never clips.
TEST (Gain, PlainGainAndClipsAreCounted)
{
    ScratchFolder folder;
    ASSERT_EQ (runScript (folder.dir, "sox -R -n -r 48000 -c 2 -b 24 pink.wav synth 5 pinknoise gain -6").exitCode, 0);
    const auto before = ourFigures (folder["pink.wav"]);

    auto run = runTool (folder.dir, { "render", "pink.wav", "down.wav", "--gain", "-6.5", "--set", "bypass=on", "--report", "down.json" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_NEAR (ourFigures (folder["down.wav"]).integrated, before.integrated - 6.5, 0.01);
    EXPECT_NE (run.out.find ("gain -6.5 dB"), std::string::npos) << run.out;
    EXPECT_EQ ((double) juce::JSON::parse (folder["down.json"])["delivery"]["gainDb"], -6.5);

    run = runTool (folder.dir, { "render", "pink.wav", "up.wav", "--gain", "12", "--bits", "16" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const std::regex clipped (R"(, ([0-9]+) samples clipped)");
    std::smatch m;
    ASSERT_TRUE (std::regex_search (run.out, m, clipped)) << run.out;
    EXPECT_GT (std::stoll (m[1]), 0);
    EXPECT_NE (run.err.find (m[1].str() + " samples clipped at full scale by --gain 12.0 dB"), std::string::npos) << run.err;

    run = runTool (folder.dir, { "render", "pink.wav", "loud.wav", "--loudness", "0", "--bits", "16" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.out.find ("clipped"), std::string::npos) << run.out;
    EXPECT_NE (run.out.find ("held by the -1.0 dBTP ceiling"), std::string::npos) << run.out;
}

// The options' values are checked before any work.
TEST (Gain, BadValuesAreRefused)
{
    ScratchFolder folder;
    const std::pair<juce::StringArray, const char*> cases[] = {
        { { "--loudness", "5" }, "--loudness takes LUFS from -70 to 0" },
        { { "--loudness", "loud" }, "--loudness takes LUFS from -70 to 0" },
        { { "--true-peak", "1" }, "--true-peak takes dBTP from -20 to 0" },
        { { "--gain", "70" }, "--gain takes a number of dB from -60 to 60" },
        { { "--rate", "1000" }, "--rate takes a sample rate from 8000 to 384000 Hz" },
        { { "--dither", "shaped" }, "--dither takes tpdf or none" },
        { { "--true-peak", "-2" }, "--true-peak is the ceiling of --loudness: give --loudness too" },
        { { "--gain", "3", "--loudness", "-23" }, "--gain and --loudness both set the level: give one" },
    };
    for (const auto& [options, message] : cases)
    {
        const auto run = runTool (folder.dir, joined ({ "render", "in.wav", "out.wav" }, options));
        EXPECT_EQ (run.exitCode, 2) << message;
        EXPECT_NE (run.err.find (message), std::string::npos) << run.err;
    }
}
