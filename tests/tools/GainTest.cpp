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
using qor::cli::AlbumTrack;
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

// A file as our meter reads it: its figures, and its gated blocks to combine with others'.
struct Measured
{
    LoudnessFigures figures;
    qor::cli::LoudnessHistogram blocks;
};

Measured ourMeasurement (const juce::File& file)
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
    Measured m;
    m.figures = meter.finish().output;
    m.blocks = meter.outputBlocks();
    return m;
}

// Integrated loudness and true peak as our meter reads a file.
LoudnessFigures ourFigures (const juce::File& file)
{
    return ourMeasurement (file).figures;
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
        EXPECT_FALSE ((bool) json["delivery"]["album"]);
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

namespace
{
// A track of an album: `count` blocks at `lufs`, with its true peak and margin.
AlbumTrack track (double lufs, int count, double truePeak, double margin = 0.0)
{
    AlbumTrack t { {}, truePeak, margin };
    for (int i = 0; i < count; ++i)
        t.blocks.add (std::pow (10.0, (lufs + 0.691) / 10.0));
    return t;
}

// A signal with nothing above the gate: no blocks, and no peak when silent.
AlbumTrack silentTrack() { return { {}, -INFINITY, 0.0 }; }

// The album's decision for these tracks, joined in their order.
qor::cli::GainDecision albumDecision (const LevelRequest& request, const std::vector<AlbumTrack>& tracks)
{
    qor::cli::AlbumMeasure album (request);
    for (const auto& t : tracks)
        album.add (t);
    return album.decide();
}

// The ceiling's gain for a peak, with a margin kept under it.
double heldAt (double ceiling, double truePeak, double margin) { return 20.0 * std::log10 (std::pow (10.0, ceiling / 20.0) - margin) - truePeak; }
} // namespace

// One gain for the whole album: the target from the loudness of all its tracks
// taken together, held so that no track's peak (with its margin) passes the ceiling.
TEST (Gain, AlbumDecisionGatesTogetherAndHoldsForEveryTrack)
{
    const double togetherAt20And30 = -20.0 + 10.0 * std::log10 ((1.0 + 0.1) / 2.0); // equal lengths at -20 and -30 LUFS
    const double at16 = 3.0 / 32768.0, at8 = 3.0 / 128.0;                          // margins of 16- and 8-bit outputs

    struct Case { const char* what; std::vector<AlbumTrack> tracks; double target; double loudness, gain; bool held; };
    const Case cases[] = {
        { "reached", { track (-20, 100, -10), track (-30, 100, -15) }, -23, togetherAt20And30, -23.0 - togetherAt20And30, false },
        { "held by the loudest file's peak", { track (-20, 100, -3), track (-30, 100, -12) }, -14, togetherAt20And30, 2.0, true },
        { "held by a quiet file's peak", { track (-20, 100, -10), track (-30, 100, -2) }, -14, togetherAt20And30, 1.0, true },
        { "a quiet file under the relative gate", { track (-20, 100, -10), track (-45, 300, -30) }, -16, -20.0, 4.0, false },
        { "a silent file adds nothing", { track (-20, 100, -10), silentTrack() }, -16, -20.0, 4.0, false },
        { "nothing above the gate", { silentTrack(), silentTrack() }, -16, -INFINITY, 0.0, false },
        { "turning down is never held", { track (-10, 100, -0.5), track (-12, 100, -0.2) }, -23,
          -10.0 + 10.0 * std::log10 ((1.0 + std::pow (10.0, -0.2)) / 2.0), -23.0 + 10.0 - 10.0 * std::log10 ((1.0 + std::pow (10.0, -0.2)) / 2.0), false },
        { "a margin keeps the peak further down", { track (-20, 100, -3, at16) }, -14, -20.0, heldAt (-1.0, -3.0, at16), true },
        { "the widest margin holds", { track (-20, 100, -3, at16), track (-30, 100, -3, at8) }, -14, togetherAt20And30, heldAt (-1.0, -3.0, at8), true },
    };
    for (const auto& c : cases)
    {
        LevelRequest request;
        request.loudness = c.target;
        request.album = true;
        const auto d = albumDecision (request, c.tracks);
        EXPECT_NEAR (d.gainDb, c.gain, 1e-9) << c.what;
        EXPECT_EQ (d.heldByCeiling, c.held) << c.what;
        if (std::isfinite (c.loudness))
            EXPECT_NEAR (d.measuredLufs, c.loudness, 1e-9) << c.what;
        else
            EXPECT_EQ (d.measuredLufs, c.loudness) << c.what;
        EXPECT_TRUE (d.album) << c.what;
        EXPECT_EQ (d.askedLufs, std::optional<double> (c.target)) << c.what;
    }

    // An album of one is that file's own decision.
    LevelRequest request;
    request.loudness = -14.0;
    LoudnessFigures alone;
    alone.integrated = -20.0;
    alone.truePeak = -3.0;
    const auto own = qor::cli::decideGain (request, alone, at16);
    EXPECT_NEAR (albumDecision (request, { track (-20, 40, -3, at16) }).gainDb, own.gainDb, 1e-9);
}

namespace
{
int occurrences (const std::string& text, const std::string& words)
{
    int n = 0;
    for (auto at = text.find (words); at != std::string::npos; at = text.find (words, at + 1))
        ++n;
    return n;
}

juce::String albumLine (const std::string& out)
{
    const auto at = out.find ("album: ");
    return at == std::string::npos ? juce::String() : juce::String (out.substr (at, out.find ('\n', at) - at));
}
} // namespace

// Four files at different levels (one of them digital silence) get one gain:
// each moves by the same dB as the others, and together they read the target,
// by our meter and by ffmpeg on the files played one after the other.
TEST (Gain, AlbumKeepsTheFilesLevelsAndMeetsTheTargetTogether)
{
    ScratchFolder folder;
    ASSERT_EQ (runScript (folder.dir, "sox -R -n -r 48000 -c 2 -b 24 pink.wav synth 10 pinknoise gain -22 && "
                                      "sox -R -n -r 48000 -c 2 -b 24 brown.wav synth 6 brownnoise gain -26 && "
                                      "sox -R -n -r 48000 -c 2 -b 24 tones.wav synth 8 sine 300 sine 3000 gain -28 && "
                                      "sox -n -r 48000 -c 2 -b 24 silence.wav trim 0 3").exitCode, 0);
    const juce::StringArray files { "pink.wav", "brown.wav", "tones.wav", "silence.wav" };

    // The same render without a level: what each file is before the album's gain.
    auto run = runTool (folder.dir, joined (joined ({ "render" }, files), { "-o", "plain", "--rate", "44100", "-q" }));
    ASSERT_EQ (run.exitCode, 0) << run.err;
    run = runTool (folder.dir, joined (joined ({ "render" }, files), { "-o", "album", "--rate", "44100", "--loudness", "-16", "--loudness-album", "--report", "json" }));
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const std::regex line (R"(^album: 4 files, loudness (-?[0-9.]+) LUFS, gain (-?[0-9.]+) dB \(asked -16\.0\)$)");
    std::smatch m;
    const auto album = albumLine (run.out).toStdString();
    ASSERT_TRUE (std::regex_match (album, m, line)) << run.out;
    const double lineGain = std::stod (m[2]);
    EXPECT_NEAR (std::stod (m[1]) + lineGain, -16.0, 0.051);

    std::vector<Measured> delivered;
    for (const auto& name : files)
    {
        const auto file = name.toRawUTF8();
        delivered.push_back (ourMeasurement (folder.dir.getChildFile ("album").getChildFile (name)));
        EXPECT_NE (run.out.find (std::string (file) + ": input peak"), std::string::npos) << run.out;
        const auto json = juce::JSON::parse (folder.dir.getChildFile ("album").getChildFile (name).withFileExtension ("json"));
        EXPECT_TRUE ((bool) json["delivery"]["album"]) << file;
        EXPECT_NEAR ((double) json["delivery"]["gainDb"], lineGain, 0.051) << file;
        if (name == "silence.wav")
        {
            EXPECT_EQ (delivered.back().figures.truePeak, -INFINITY) << "digital silence stays silent";
            continue;
        }
        const double gain = delivered.back().figures.integrated - ourFigures (folder.dir.getChildFile ("plain").getChildFile (name)).integrated;
        EXPECT_NEAR (gain, lineGain, 0.06) << file;
        EXPECT_NEAR (gain, (double) json["delivery"]["gainDb"], 0.01) << file;
        EXPECT_LT (delivered.back().figures.truePeak, -1.0) << file;
    }
    EXPECT_EQ (std::count (run.out.begin(), run.out.end(), '\n'), 5) << run.out;
    EXPECT_EQ (run.out.find ("held"), std::string::npos) << run.out;
    EXPECT_EQ (occurrences (run.out, "(album asked -16.0), true peak"), 4) << "on every file's line: " << run.out;
    // Not each file to the target: they stay as far apart as they were.
    const auto [quietest, loudest] = std::minmax ({ delivered[0].figures.integrated, delivered[1].figures.integrated, delivered[2].figures.integrated });
    EXPECT_GT (loudest - quietest, 6.0);

    std::vector<const qor::cli::LoudnessHistogram*> sets;
    for (const auto& d : delivered)
        sets.push_back (&d.blocks);
    EXPECT_NEAR (qor::cli::integratedLoudness (sets), -16.0, 0.1);

    ASSERT_EQ (runScript (folder.dir.getChildFile ("album"), "sox pink.wav brown.wav tones.wav silence.wav together.wav").exitCode, 0);
    const auto [integrated, truePeak] = ffmpegFigures (folder.dir.getChildFile ("album").getChildFile ("together.wav"));
    EXPECT_NEAR (integrated, -16.0, 0.1);
    EXPECT_LT (truePeak, -1.0);

    // Files of different lengths finish in another order when two run at once:
    // the album's gain, and so every byte, is the same as one at a time.
    run = runTool (folder.dir, joined (joined ({ "render" }, files), { "-o", "one-by-one", "--rate", "44100", "--loudness", "-16", "--loudness-album", "-j", "1", "-q" }));
    ASSERT_EQ (run.exitCode, 0) << run.err;
    for (const auto& name : files)
        EXPECT_TRUE (folder.dir.getChildFile ("album").getChildFile (name).hasIdenticalContentTo (folder.dir.getChildFile ("one-by-one").getChildFile (name)))
            << name;
}

// One file whose clicks peak far above its loudness holds the whole album at
// the ceiling: its true peak meets it, no file passes it, nothing clips.
TEST (Gain, AlbumIsHeldByItsLoudestPeak)
{
    ScratchFolder folder;
    std::vector<int> ints ((size_t) 48000 * 6 * 2);
    juce::Random random (11);
    for (size_t i = 0; i < ints.size(); ++i)
        ints[i] = (int) ((random.nextFloat() * 2.0f - 1.0f) * 300.0f) * 65536;
    for (size_t i = 48000; i < ints.size(); i += 96000)
        ints[i] = 16000 * 65536;
    writeSound (folder["clicks.wav"], SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, ints);
    ASSERT_EQ (runScript (folder.dir, "sox -R -n -r 48000 -c 2 -b 24 pink.wav synth 8 pinknoise gain -24").exitCode, 0);

    const auto run = runTool (folder.dir, { "render", "clicks.wav", "pink.wav", "-o", "out", "--loudness", "-14", "--loudness-album",
                                            "--true-peak", "-0.5", "--bits", "16", "--set", "bypass=on" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (albumLine (run.out).endsWith ("(asked -14.0, held by the -0.5 dBTP ceiling)")) << run.out;
    EXPECT_NE (run.out.find ("clicks.wav: "), std::string::npos) << run.out;
    EXPECT_NE (run.out.find ("pink.wav: "), std::string::npos) << run.out;
    EXPECT_EQ (occurrences (run.out, "(album asked -14.0, held by the -0.5 dBTP ceiling), true peak"), 2) << "on both files' lines: " << run.out;
    EXPECT_EQ (run.out.find ("clipped"), std::string::npos) << run.out;

    const auto clicks = ourFigures (folder.dir.getChildFile ("out").getChildFile ("clicks.wav"));
    const auto pink = ourFigures (folder.dir.getChildFile ("out").getChildFile ("pink.wav"));
    EXPECT_LE (clicks.truePeak, -0.5);
    EXPECT_GT (clicks.truePeak, -0.51) << "held, but not at the ceiling";
    EXPECT_LE (pink.truePeak, -0.5);
    EXPECT_LT (pink.integrated, -14.0 - 1.0);
    EXPECT_LE (ffmpegFigures (folder.dir.getChildFile ("out").getChildFile ("clicks.wav")).second, -0.5);
}

// An album of one file is that file's own --loudness render, sample for
// sample: the second pass delivers exactly what the first measured, and the
// two decisions share their arithmetic (here once reached, once held).
TEST (Gain, AlbumOfOneIsThatFilesOwnRender)
{
    ScratchFolder folder;
    ASSERT_EQ (runScript (folder.dir, "sox -R -n -r 44100 -c 1 -b 24 pink.wav synth 5 pinknoise gain -26 && "
                                      "sox -R -n -r 48000 -c 2 -b 16 loud.wav synth 5 sine 1000 gain -3").exitCode, 0);
    for (const auto& [in, target] : { std::pair { "pink.wav", "-8" }, std::pair { "loud.wav", "-16" } })
    {
        const juce::StringArray level { "--loudness", target, "--bits", "16", "--rate", "48000" };
        const auto own = runTool (folder.dir, joined ({ "render", in, "own.wav", "--force" }, level));
        ASSERT_EQ (own.exitCode, 0) << own.err;
        const auto album = runTool (folder.dir, joined ({ "render", in, "album.wav", "--force", "--loudness-album" }, level));
        ASSERT_EQ (album.exitCode, 0) << album.err;

        const auto a = readSound (folder["own.wav"]), b = readSound (folder["album.wav"]);
        ASSERT_TRUE (a.ok && b.ok) << in;
        EXPECT_EQ (a.ints, b.ints) << in;
        EXPECT_EQ (album.out.find ("album: 1 file, loudness "), album.out.find ('\n') + 1) << album.out;
        // The same words, with "album" before them.
        const auto why = own.out.substr (own.out.find ("(asked"));
        EXPECT_NE (album.out.find ("(album " + why.substr (1)), std::string::npos) << own.out << album.out;
        EXPECT_EQ (why.find ("held") != std::string::npos, juce::String (in) == "pink.wav") << own.out;
    }
}

// Files that fail the first pass (damaged, or their output already there)
// are reported once and stay out of the album: the others get the gain they
// get without them.
TEST (Gain, AlbumLeavesOutFilesThatFail)
{
    ScratchFolder folder;
    ASSERT_EQ (runScript (folder.dir, "sox -R -n -r 48000 -c 2 -b 24 pink.wav synth 5 pinknoise gain -22 && "
                                      "sox -R -n -r 48000 -c 2 -b 24 tones.wav synth 5 sine 300 sine 3000 gain -30 && "
                                      "sox -R -n -r 48000 -c 2 -b 24 taken.wav synth 5 sine 100 && head -c 30 pink.wav > cut.wav && "
                                      "mkdir out && echo keep > out/taken.wav").exitCode, 0);

    const auto run = runTool (folder.dir, { "render", "pink.wav", "cut.wav", "tones.wav", "taken.wav", "-o", "out",
                                            "--loudness", "-16", "--loudness-album" });
    EXPECT_EQ (run.exitCode, 1) << run.err;
    EXPECT_EQ (occurrences (run.err, "cut.wav: "), 1) << run.err;
    EXPECT_EQ (occurrences (run.err, "taken.wav: "), 1) << run.err;
    EXPECT_NE (run.err.find ("exists (use --force to replace it)"), std::string::npos) << run.err;
    EXPECT_NE (run.err.find ("2 of 4 files failed"), std::string::npos) << run.err;
    EXPECT_EQ (folder.dir.getChildFile ("out/taken.wav").loadFileAsString(), "keep\n");
    EXPECT_FALSE (folder.dir.getChildFile ("out/cut.wav").exists());

    const auto pair = runTool (folder.dir, { "render", "pink.wav", "tones.wav", "-o", "pair", "--loudness", "-16", "--loudness-album" });
    ASSERT_EQ (pair.exitCode, 0) << pair.err;
    EXPECT_TRUE (albumLine (run.out).startsWith ("album: 2 files, ")) << run.out;
    EXPECT_EQ (albumLine (run.out), albumLine (pair.out));
    EXPECT_EQ (readSound (folder.dir.getChildFile ("out/pink.wav")).ints, readSound (folder.dir.getChildFile ("pair/pink.wav")).ints);
}

// What an album cannot be made of is refused before any work: nothing is
// written, not even the output folder.
TEST (Gain, AlbumRefusesWhatCannotBeReadTwice)
{
    ScratchFolder folder;
    ASSERT_EQ (runScript (folder.dir, "sox -R -n -r 48000 -c 2 -b 24 pink.wav synth 1 pinknoise gain -22").exitCode, 0);
    const auto before = folder.names();

    const std::pair<juce::String, juce::String> cases[] = {
        { "\"$Q\" render pink.wav -o out --loudness-album", "--loudness-album brings the files to --loudness together: give --loudness too" },
        { "\"$Q\" render - out.wav --loudness -16 --loudness-album < pink.wav",
          "--loudness-album reads every input twice: standard input can be read only once (give a file)" },
        { "mkfifo fifo.wav && { cat pink.wav > fifo.wav & } && \"$Q\" render pink.wav fifo.wav -o out --loudness -16 --loudness-album; "
          "rc=$?; kill $! 2>/dev/null; wait; rm fifo.wav; exit $rc",
          "\"" + folder["fifo.wav"].getFullPathName() + "\" is not a plain file (a pipe or a device): --loudness-album reads every input twice" },
    };
    for (const auto& [script, message] : cases)
    {
        const auto run = runScript (folder.dir, script);
        EXPECT_EQ (run.exitCode, 2) << script;
        EXPECT_NE (run.err.find (message.toStdString()), std::string::npos) << run.err;
        EXPECT_EQ (folder.names(), before) << script;
    }
}
