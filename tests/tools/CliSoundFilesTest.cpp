// qor-direv and the files a studio hands it: every format and depth libsndfile
// writes, their metadata, damaged headers, and pipes. Fixtures are made with
// libsndfile and sox; results are read back with libsndfile.
#include "CliSupport.h"
#include "ExactCompare.h"
#include "SoundFiles.h"

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <thread>

using namespace qor::test;

namespace
{
// Frames per channel in most fixtures: 4800, a tenth of a second at 48 kHz.
constexpr int frames = 4800;

// Runs a bash script in `cwd` with $Q naming the tool and TMPDIR set to `tmp`.
RunResult runScript (const juce::File& cwd, const juce::String& script, const juce::File& tmp)
{
    // Q and TMPDIR are exported so every command in the script sees them. Any temporary file that
    // honours TMPDIR lands in tmp, which tests then check is empty.
    const auto full = "export Q='" QOR_DIREV_PATH "' TMPDIR='" + tmp.getFullPathName() + "'; " + script;
    // The script runs through bash -c, so pipes, redirections, PIPESTATUS and mkfifo behave as
    // they do in a shell.
    return runProcess (cwd, { "/bin/bash", "-c", full.toStdString() }, "/dev/null");
}

//==============================================================================
struct FormatCase
{
    const char* name;
    const char* ext;
    int format;
    int channels;
    int rate;
    // Zero means the output must carry the input's own format.
    int writtenAs = 0; // the output's format where it differs from the input's
};

// gtest calls PrintTo to show a parameter in failure output; printing only the name keeps that
// output short.
void PrintTo (const FormatCase& c, std::ostream* os) { *os << c.name; }

// Bits per stored sample for the integer subtypes, used to draw random integers the file holds
// exactly. Example: WAV | PCM_24 masked by SF_FORMAT_SUBMASK leaves PCM_24 and gives 24. PCM_32
// and every other subtype give 32.
int bitsOf (int format)
{
    switch (format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: return 8;
        case SF_FORMAT_PCM_16: return 16;
        case SF_FORMAT_PCM_24: return 24;
        default: return 32;
    }
}

// Parameterised over FormatCase; the test below runs once per entry in the Formats list.
class LosslessBypass : public ::testing::TestWithParam<FormatCase> {};

// Bypassed, every lossless format comes back in its own format and depth with
// the very samples it held: integers of every depth (32 bits included) and
// 32-bit floats exactly, 64-bit floats as their float32 rounding.
TEST_P (LosslessBypass, GivesBackTheSamplesInTheSameFormat)
{
    const auto& c = GetParam();
    ScratchFolder folder;
    // The input name holds a space and the output name holds non-ASCII bytes, so both must reach
    // the tool and be opened intact.
    const auto in = folder[(juce::String ("in put.") + c.ext).toRawUTF8()];
    const auto out = folder[(juce::String ("\xc3\xbc" "ber.") + c.ext).toRawUTF8()];
    const auto subtype = c.format & SF_FORMAT_SUBMASK;
    // A double file counts as float too, so the float branch below fills it with doubles.
    const bool isDouble = subtype == SF_FORMAT_DOUBLE, isFloat = subtype == SF_FORMAT_FLOAT || isDouble;
    // Interleaved sample count: for stereo, 4800 frames give 9600 samples.
    const size_t count = (size_t) frames * (size_t) c.channels;

    // Float subtypes get random doubles, passed after an empty integer list. Integer subtypes get
    // random stored integers of the subtype's depth, so every sample is one the file can hold
    // exactly.
    if (isFloat)
        writeSound (in, c.format, c.rate, c.channels, {}, randomDoubles (count));
    else
        writeSound (in, c.format, c.rate, c.channels, randomStored (count, bitsOf (c.format)));

    // bypass=on leaves the samples unprocessed, so any change to a value comes from reading or
    // writing.
    const auto run = runTool (folder.dir, { "render", in.getFileName(), out.getFileName(), "--set", "bypass=on" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto a = readSound (in), b = readSound (out);
    ASSERT_TRUE (b.ok);
    // Formats are printed in hex so that the major and subtype parts can be read apart.
    EXPECT_EQ (b.format, c.writtenAs != 0 ? c.writtenAs : a.format) << std::hex << b.format << " vs " << a.format;
    EXPECT_EQ (b.rate, c.rate);
    EXPECT_EQ (b.channels, c.channels);
    // ASSERT, because the loops below index both sample arrays up to count.
    ASSERT_EQ (b.frames, (sf_count_t) frames);

    if (isDouble)
    {
        size_t rounded = 0;
        for (size_t i = 0; i < count; ++i)
        {
            // Each output sample must equal the input rounded to float and widened back.
            ASSERT_EQ (b.doubles[i], (double) (float) a.doubles[i]) << i;
            // Counts the samples that this rounding changed, for the check that follows.
            rounded += qor::exactlyEqual (b.doubles[i], a.doubles[i]) ? 0u : 1u;
        }
        EXPECT_GT (rounded, count / 2); // the fixture holds doubles no float holds
    }
    else if (isFloat)
        EXPECT_EQ (b.doubles, a.doubles);
    else
        EXPECT_EQ (b.ints, a.ints);
}

// The last argument names each instance after its case instead of an index.
INSTANTIATE_TEST_SUITE_P (Formats, LosslessBypass, ::testing::Values (
    FormatCase { "wav_u8_mono", "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 22050 },
    FormatCase { "wav16", "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100 },
    FormatCase { "wav24", "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 48000 },
    FormatCase { "wav32", "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 2, 96000 },
    FormatCase { "wav_float", "wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000 },
    FormatCase { "wav_double", "wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1, 192000 },
    FormatCase { "wavex24", "wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 2, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_24 }, // mono and stereo need no extensible header
    FormatCase { "rf64_24", "rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_24, 2, 48000 },
    FormatCase { "w64_24", "w64", SF_FORMAT_W64 | SF_FORMAT_PCM_24, 2, 48000 },
    FormatCase { "w64_float", "w64", SF_FORMAT_W64 | SF_FORMAT_FLOAT, 1, 8000 },
    FormatCase { "aiff8", "aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 1, 44100 },
    FormatCase { "aiff16", "aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 44100 },
    FormatCase { "aiff24", "aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 2, 48000 },
    FormatCase { "aiff32", "aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_32, 2, 48000 },
    FormatCase { "aifc_float", "aifc", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 2, 48000 },
    FormatCase { "caf16", "caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, 2, 44100 },
    FormatCase { "caf24", "caf", SF_FORMAT_CAF | SF_FORMAT_PCM_24, 1, 384000 },
    FormatCase { "caf32", "caf", SF_FORMAT_CAF | SF_FORMAT_PCM_32, 2, 48000 },
    FormatCase { "caf_double", "caf", SF_FORMAT_CAF | SF_FORMAT_DOUBLE, 2, 48000 },
    FormatCase { "flac8", "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_S8, 2, 32000 },
    FormatCase { "flac16", "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100 },
    FormatCase { "flac24", "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, 96000 }),
    [] (const ::testing::TestParamInfo<FormatCase>& param) { return std::string (param.param.name); });

//==============================================================================
// 64-bit float on request, and 32-bit integers processed: the float path
// keeps 24 bits, so a processed sample lands within a 24-bit step.
TEST (CliSoundFiles, SixtyFourBitFloatOnRequest)
{
    ScratchFolder folder;
    writeSound (folder["in.wav"], SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, 2, randomStored ((size_t) frames * 2, 24));

    // --bits 64 alone, into WAV, asks for 64-bit float output.
    ASSERT_EQ (runTool (folder.dir, { "render", "in.wav", "d.wav", "--bits", "64" }).exitCode, 0);
    // --float together with --bits 64, into CAF.
    ASSERT_EQ (runTool (folder.dir, { "render", "in.wav", "d.caf", "--float", "--bits", "64" }).exitCode, 0);
    // --float alone gives 32-bit float.
    ASSERT_EQ (runTool (folder.dir, { "render", "in.wav", "f.w64", "--float" }).exitCode, 0);
    EXPECT_EQ (readSound (folder["d.wav"]).format, SF_FORMAT_WAV | SF_FORMAT_DOUBLE);
    EXPECT_EQ (readSound (folder["d.caf"]).format, SF_FORMAT_CAF | SF_FORMAT_DOUBLE);
    EXPECT_EQ (readSound (folder["f.w64"]).format, SF_FORMAT_W64 | SF_FORMAT_FLOAT);
    EXPECT_EQ (readSound (folder["d.wav"]).doubles, readSound (folder["f.w64"]).doubles); // the same float samples, widened

    const auto refused = runTool (folder.dir, { "render", "in.wav", "d.flac", "--bits", "64" });
    EXPECT_EQ (refused.exitCode, 2); // the command line alone asks what FLAC cannot do
    EXPECT_NE (refused.err.find ("FLAC cannot store float samples"), std::string::npos) << refused.err;
}

// The same render gives the same bytes whenever it runs: nothing in a header
// records the time (libsndfile's PEAK chunk of float files would; RF64 is left
// out, as libsndfile always writes one there). The second run waits until the
// clock has moved on to another second.
TEST (CliSoundFiles, TheSameRenderGivesTheSameBytesLater)
{
    ScratchFolder folder;
    // A float WAV input, filled from random 24-bit integers.
    writeSound (folder["in.wav"], SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, randomStored ((size_t) frames * 2, 24));

    // 32-bit float output in WAV, AIFF, CAF and Wave64, plus 64-bit float in d.wav.
    const std::vector<const char*> outputs { "f.wav", "f.aiff", "f.caf", "d.wav", "f.w64" };
    // Renders every output under a prefix, so the two runs land side by side.
    const auto renderAll = [&] (const char* prefix)
    {
        for (const auto* out : outputs)
        {
            const auto name = juce::String (prefix) + out;
            // Only names ending in d.wav get --bits 64; the rest get 32.
            ASSERT_EQ (runTool (folder.dir, { "render", "in.wav", name, "--preset", "Punchy", "--float",
                                              "--bits", name.endsWith ("d.wav") ? "64" : "32" }).exitCode, 0) << name;
        }
    };
    renderAll ("first-");
    // Waits until std::time reports a new second, so any time written into a header would differ
    // between the runs. Polling every 20 ms keeps the wait under about a second.
    const auto second = std::time (nullptr);
    while (std::time (nullptr) == second)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    renderAll ("again-");

    // Each pair of outputs is compared byte for byte.
    for (const auto* out : outputs)
        EXPECT_TRUE (sameBytes (folder[(juce::String ("first-") + out).toRawUTF8()], folder[(juce::String ("again-") + out).toRawUTF8()])) << out;
}

//==============================================================================
// The lossy formats, made by sox and ffmpeg's encoders through sox, are read;
// written, they open again with their rate, channels and about their length.
TEST (CliSoundFiles, LossyFormatsAreReadAndWritten)
{
    ScratchFolder folder;
    // A private TMPDIR for sox, created before the script runs.
    const auto tmp = folder["tmp"];
    tmp.createDirectory();
    // Makes one-second 48 kHz stereo tones as Ogg and MP3 for reading, a 24-bit WAV tone for
    // writing, and 24-bit pink noise for the quality check.
    const auto made = runScript (folder.dir,
                                 "sox -n -r 48000 -c 2 tone.ogg synth 1 sine 440 sine 660 gain -6 && "
                                 "sox -n -r 48000 -c 2 tone.mp3 synth 1 sine 440 sine 660 gain -6 && "
                                 "sox -n -r 48000 -c 2 -b 24 tone.wav synth 1 sine 440 sine 660 gain -6 && "
                                 "sox -n -r 48000 -c 2 -b 24 noise.wav synth 1 pinknoise gain -6", tmp);
    ASSERT_EQ (made.exitCode, 0) << made.err;

    // Each lossy input is rendered to WAV with no format options.
    for (const auto* input : { "tone.ogg", "tone.mp3" })
    {
        const auto run = runTool (folder.dir, { "render", input, juce::String (input) + ".wav" });
        ASSERT_EQ (run.exitCode, 0) << input << ": " << run.err;
        const auto s = readSound (folder[(juce::String (input) + ".wav").toRawUTF8()]);
        EXPECT_EQ (s.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT) << input; // decoded floats stay floats
        // Lossy codecs may add or drop frames at the edges; anything within 2400 frames (5% of
        // 48000) of one second passes.
        EXPECT_NEAR ((double) s.frames, 48000.0, 2400.0) << input;
    }

    // The output name, the libsndfile format it must open as, and any extra options.
    struct Written { const char* out; int format; std::vector<const char*> options; };
    // The extension picks the codec: .ogg and .oga give Vorbis, .opus gives Opus in Ogg, .mp3
    // gives MPEG layer III. The .oga case also passes --quality 2.
    const Written cases[] = {
        { "o.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, {} },
        { "o.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, {} },
        { "o.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, {} },
        { "o.oga", SF_FORMAT_OGG | SF_FORMAT_VORBIS, { "--quality", "2" } },
    };
    for (const auto& c : cases)
    {
        juce::StringArray args { "render", "tone.wav", c.out };
        for (auto* o : c.options)
            args.add (o);
        const auto run = runTool (folder.dir, args);
        ASSERT_EQ (run.exitCode, 0) << c.out << ": " << run.err;
        const auto s = readSound (folder[c.out]);
        ASSERT_TRUE (s.ok) << c.out;
        EXPECT_EQ (s.format, c.format) << c.out;
        EXPECT_EQ (s.rate, 48000) << c.out;
        EXPECT_EQ (s.channels, 2) << c.out;
        EXPECT_NEAR ((double) s.frames, 48000.0, 2400.0) << c.out;
    }

    // --quality means what it says in each lossy format: more is bigger.
    for (const auto* ext : { "ogg", "opus", "mp3" })
    {
        // The pink noise is rendered at quality 1 and at quality 9 in each lossy format.
        const auto low = juce::String ("low.") + ext, high = juce::String ("high.") + ext;
        ASSERT_EQ (runTool (folder.dir, { "render", "noise.wav", low, "--quality", "1" }).exitCode, 0) << ext;
        ASSERT_EQ (runTool (folder.dir, { "render", "noise.wav", high, "--quality", "9" }).exitCode, 0) << ext;
        // The high-quality file must be more than one and a half times the size of the low one.
        // Integer arithmetic makes the bound size * 3 / 2, rounded down.
        EXPECT_GT (folder[high.toRawUTF8()].getSize(), folder[low.toRawUTF8()].getSize() * 3 / 2) << ext;
    }
}

// A request the format cannot meet is refused before anything is written.
// (Opus and MP3 at a rate they do not hold are converted: RateConverterTest.)
TEST (CliSoundFiles, RequestsAFormatCannotMeetAreRefused)
{
    ScratchFolder folder;
    writeSound (folder["in.wav"], SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, randomStored ((size_t) frames * 2, 16));
    // The folder's names before the run, to show that a refused run adds nothing.
    const auto before = folder.names();

    // A quality is the command line's (exit 2).
    const std::tuple<juce::StringArray, const char*, int> cases[] = {
        { { "render", "in.wav", "out.flac", "--quality", "9" }, "FLAC takes --quality from 0 to 8", 2 },
    };
    // Each case gives the arguments, the text stderr must contain and the exit code.
    for (const auto& [args, message, exit] : cases)
    {
        const auto run = runTool (folder.dir, args);
        EXPECT_EQ (run.exitCode, exit) << message;
        EXPECT_NE (run.err.find (message), std::string::npos) << run.err;
        // The same names as before: no output and no leftover file.
        EXPECT_EQ (folder.names(), before);
    }
}

//==============================================================================
struct CarriedCase
{
    const char* out;
    bool broadcast, cues, loops;
    std::vector<int> texts;   // the kinds of text that come back
    const char* note;         // what the run says it left behind
};

void PrintTo (const CarriedCase& c, std::ostream* os) { *os << c.out; }

// Nine texts, one for each kind used here, written into the broadcast fixture; two of them hold
// non-ASCII UTF-8.
const std::vector<std::pair<int, std::string>> fixtureTexts {
    { SF_STR_TITLE, "Take 3 \xe2\x80\x93 Sc\xc3\xa8ne 12" }, { SF_STR_COPYRIGHT, "(c) 2026 QOR" }, { SF_STR_ARTIST, "Ch\xc3\xb6ir" },
    { SF_STR_COMMENT, "room mic" }, { SF_STR_DATE, "2026-12-13" }, { SF_STR_ALBUM, "Reel 7" }, { SF_STR_LICENSE, "CC-BY" },
    { SF_STR_TRACKNUMBER, "3" }, { SF_STR_GENRE, "Score" },
};

// 48000 × 3600 × 30 = 5,184,000,000 samples, a value that needs the high word of the time
// reference.
constexpr uint64_t fixtureTimeReference = 48000ull * 3600 * 30; // 30 h in: past 2^32 samples

// A broadcast WAV as a recorder writes one: bext with a time reference, text
// strings, two cue points and a loop.
void writeBroadcastWav (const juce::File& file)
{
    // The callback receives the open SNDFILE and adds the metadata; the samples are random 24-bit
    // stereo.
    writeSound (file, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, 2, randomStored ((size_t) frames * 2, 24), {}, [] (SNDFILE* f)
    {
        // Zero-initialised, so every unfilled text field is NUL and every number is zero.
        SF_BROADCAST_INFO b {};
        std::strcpy (b.description, "Scene 12 take 3, boom");
        std::strcpy (b.originator, "Field recorder");
        std::strcpy (b.originator_reference, "FR0000012345");
        std::strcpy (b.origination_date, "2026-12-13");
        std::strcpy (b.origination_time, "14:03:05");
        // The 64-bit reference split across two 32-bit words: for 5,184,000,000, the low word is
        // 889,032,704 and the high word is 1.
        b.time_reference_low = (uint32_t) fixtureTimeReference;
        b.time_reference_high = (uint32_t) (fixtureTimeReference >> 32);
        b.version = 1;
        std::strcpy (b.coding_history, "A=PCM,F=48000,W=24,M=stereo,T=recorder\r\n");
        // The size in bytes of the history text, without its terminating NUL.
        b.coding_history_size = (uint32_t) std::strlen (b.coding_history);
        // An ASSERT inside the lambda returns from the lambda only; the test still records the
        // failure.
        ASSERT_EQ (sf_command (f, SFC_SET_BROADCAST_INFO, &b, sizeof b), SF_TRUE);

        for (const auto& [kind, text] : fixtureTexts)
            sf_set_string (f, kind, text.c_str());

        // Two cue points at 1000 and 2000 samples, numbered 1 and 2, each pointing into the data
        // chunk.
        SF_CUES cues {};
        cues.cue_count = 2;
        for (uint32_t i = 0; i < 2; ++i)
        {
            auto& p = cues.cue_points[i];
            p.indx = (int32_t) i + 1;
            p.position = p.sample_offset = 1000 * (i + 1);
            p.fcc_chunk = 0x61746164; // "data"
            std::snprintf (p.name, sizeof p.name, "marker %u", i + 1);
        }
        ASSERT_EQ (sf_command (f, SFC_SET_CUE, &cues, sizeof cues), SF_TRUE);

        // An instrument chunk with base note 57, the full key and velocity range, and one forward
        // loop from 480 to 4320.
        SF_INSTRUMENT instrument {};
        instrument.gain = 1;
        instrument.basenote = 57;
        instrument.velocity_hi = instrument.key_hi = 127;
        instrument.loop_count = 1;
        // The loop fields in order: mode, start, end, count.
        instrument.loops[0] = { SF_LOOP_FORWARD, 480, 4320, 0 };
        ASSERT_EQ (sf_command (f, SFC_SET_INSTRUMENT, &instrument, sizeof instrument), SF_TRUE);
    });
}

class MetadataTravels : public ::testing::TestWithParam<CarriedCase> {};

TEST_P (MetadataTravels, AsFarAsTheOutputFormatHoldsIt)
{
    const auto& c = GetParam();
    ScratchFolder folder;
    writeBroadcastWav (folder["take.wav"]);

    // Bypassed, so only the metadata path differs between outputs.
    const auto run = runTool (folder.dir, { "render", "take.wav", c.out, "--set", "bypass=on" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    // A note names what was dropped; with nothing dropped, stderr must be empty.
    if (c.note != nullptr)
        EXPECT_NE (run.err.find (c.note), std::string::npos) << run.err;
    else
        EXPECT_EQ (run.err, "");

    SF_INFO info {};
    SNDFILE* f = sf_open (folder[c.out].getFullPathName().toRawUTF8(), SFM_READ, &info);
    ASSERT_NE (f, nullptr);

    SF_BROADCAST_INFO b {};
    // The read must succeed exactly when broadcast info is expected, so a format that cannot hold
    // it must not report one either.
    ASSERT_EQ (sf_command (f, SFC_GET_BROADCAST_INFO, &b, sizeof b) == SF_TRUE, c.broadcast);
    if (c.broadcast)
    {
        EXPECT_STREQ (b.description, "Scene 12 take 3, boom");
        EXPECT_STREQ (b.originator, "Field recorder");
        EXPECT_STREQ (b.originator_reference, "FR0000012345");
        // Date and time are fixed-width fields, so they are compared by length rather than as C
        // strings.
        EXPECT_EQ (std::string (b.origination_date, 10), "2026-12-13");
        EXPECT_EQ (std::string (b.origination_time, 8), "14:03:05");
        // Rebuilds the 64-bit time reference from its two halves.
        EXPECT_EQ (((uint64_t) b.time_reference_high << 32) | b.time_reference_low, fixtureTimeReference);
        const std::string history (b.coding_history, b.coding_history_size);
        // rfind at position 0 tests for a prefix: the history must still start with the recorder's
        // line.
        EXPECT_EQ (history.rfind ("A=PCM,F=48000,W=24,M=stereo,T=recorder\r\n", 0), 0u) << history;
        // The tool's own line must also appear in the history.
        EXPECT_NE (history.find ("T=qor-direv"), std::string::npos) << history;
    }

    for (const auto& [kind, text] : fixtureTexts)
    {
        const char* got = sf_get_string (f, kind);
        // Only the kinds listed for this output are checked; the others are not asserted either
        // way.
        const bool expected = std::find (c.texts.begin(), c.texts.end(), kind) != c.texts.end();
        if (expected)
        {
            EXPECT_STREQ (got, text.c_str()) << "text kind " << kind;
        }
    }

    uint32_t numCues = 0;
    // If the count cannot be read, numCues stays 0.
    sf_command (f, SFC_GET_CUE_COUNT, &numCues, sizeof numCues);
    EXPECT_EQ (numCues, c.cues ? 2u : 0u);
    if (c.cues)
    {
        SF_CUES cues {};
        ASSERT_EQ (sf_command (f, SFC_GET_CUE, &cues, sizeof cues), SF_TRUE);
        // The second cue point must keep its 2000-sample position and offset.
        EXPECT_EQ (cues.cue_points[1].position, 2000u);
        EXPECT_EQ (cues.cue_points[1].sample_offset, 2000u);
    }

    SF_INSTRUMENT instrument {};
    // Loops count as present only when an instrument chunk reads back with at least one loop.
    const bool hasLoops = sf_command (f, SFC_GET_INSTRUMENT, &instrument, sizeof instrument) == SF_TRUE && instrument.loop_count > 0;
    EXPECT_EQ (hasLoops, c.loops);
    if (c.loops)
    {
        EXPECT_EQ (instrument.basenote, 57);
        EXPECT_EQ (instrument.loops[0].start, 480u);
        EXPECT_EQ (instrument.loops[0].end, 4320u);
    }
    sf_close (f);
}

// What a WAV holds of the fixture's texts (it has no licence), and so what can travel.
const std::vector<int> riffTexts { SF_STR_TITLE, SF_STR_COPYRIGHT, SF_STR_ARTIST, SF_STR_COMMENT, SF_STR_DATE, SF_STR_ALBUM, SF_STR_TRACKNUMBER, SF_STR_GENRE };

// gtest accepts only letters, digits and underscores in a parameter name, so the dot in each
// output name becomes an underscore: out.rf64 becomes out_rf64.
INSTANTIATE_TEST_SUITE_P (Formats, MetadataTravels, ::testing::Values (
    CarriedCase { "out.wav", true, true, true, riffTexts, nullptr },
    CarriedCase { "out.rf64", true, false, false, riffTexts, "RF64 cannot hold the cue points and loops of the input" },
    CarriedCase { "out.flac", false, false, false, riffTexts, "FLAC cannot hold the broadcast extension (time reference), cue points and loops" },
    CarriedCase { "out.caf", false, false, false, riffTexts, "CAF cannot hold the broadcast extension" },
    CarriedCase { "out.ogg", false, false, false, riffTexts, "Ogg Vorbis cannot hold the broadcast extension" },
    CarriedCase { "out.aiff", false, false, false, { SF_STR_TITLE, SF_STR_ARTIST, SF_STR_COMMENT }, "AIFF cannot hold" },
    CarriedCase { "out.w64", false, false, false, {}, "Wave64 cannot hold the broadcast extension (time reference), texts, cue points and loops" }),
    [] (const ::testing::TestParamInfo<CarriedCase>& param)
    { return juce::String (param.param.out).replaceCharacter ('.', '_').toStdString(); });

// The coding history gains exactly one line per render, ours, after the text:
// also when the history ends in NUL padding (as ffmpeg writes it), and with
// no line of libsndfile's own on the way.
TEST (CliSoundFiles, CodingHistoryGainsOneLinePerRender)
{
    ScratchFolder folder;
    writeBroadcastWav (folder["take.wav"]);
    // A plain 16-bit WAV for ffmpeg to rewrite with a bext chunk.
    writeSound (folder["plain.wav"], SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, randomStored ((size_t) frames * 2, 16));
    // ffmpeg writes its own coding history line; its TMPDIR here is the scratch folder itself.
    const auto made = runScript (folder.dir, "ffmpeg -nostdin -v error -i plain.wav -write_bext 1 "
                                             "-metadata coding_history='A=PCM,F=48000,W=16,M=stereo,T=ffmpeg' ffmpeg.wav", folder["."]);
    ASSERT_EQ (made.exitCode, 0) << made.err;

    // Returns the coding history a reader sees, or (none) when the file does not open or has no
    // broadcast info.
    const auto historyOf = [] (const juce::File& file)
    {
        SF_INFO info {};
        SNDFILE* f = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);
        // A broadcast struct with room for 16384 bytes of history, more than the fixed
        // SF_BROADCAST_INFO, so that longer histories read back whole.
        SF_BROADCAST_INFO_VAR (16384) b {};
        const bool got = f != nullptr && sf_command (f, SFC_GET_BROADCAST_INFO, &b, sizeof b) == SF_TRUE;
        if (f != nullptr)
            sf_close (f);
        // What a reader sees: the text up to the first NUL.
        return got ? std::string (b.coding_history, strnlen (b.coding_history, b.coding_history_size)) : std::string ("(none)");
    };
    // The line the tool appends for a 24-bit stereo 48 kHz output, carrying the plugin's version
    // string.
    const std::string ours = "A=PCM,F=48000,W=24,M=stereo,T=qor-direv " JucePlugin_VersionString "\r\n";

    // --bits 24 turns the 16-bit ffmpeg input into 24-bit output, matching W=24 in the line above.
    ASSERT_EQ (runTool (folder.dir, { "render", "ffmpeg.wav", "once.wav", "--bits", "24" }).exitCode, 0);
    // ffmpeg's line, then exactly the tool's line: the NUL padding after ffmpeg's text must not
    // end up between them.
    EXPECT_EQ (historyOf (folder["once.wav"]), "A=PCM,F=48000,W=16,M=stereo,T=ffmpeg\r\n" + ours);

    ASSERT_EQ (runTool (folder.dir, { "render", "take.wav", "first.wav" }).exitCode, 0);
    ASSERT_EQ (runTool (folder.dir, { "render", "first.wav", "second.wav" }).exitCode, 0);
    // The fixture's history as libsndfile wrote it (its own line included).
    const auto original = historyOf (folder["take.wav"]);
    EXPECT_EQ (original.rfind ("A=PCM,F=48000,W=24,M=stereo,T=recorder\r\n", 0), 0u) << original;
    // One render adds one line, and a second render of the result adds one more, with no
    // libsndfile line in between.
    EXPECT_EQ (historyOf (folder["first.wav"]), original + ours);
    EXPECT_EQ (historyOf (folder["second.wav"]), original + ours + ours);

    // The same through standard output, whose file is written through a descriptor.
    const auto piped = runScript (folder.dir, "\"$Q\" render first.wav - -q > piped.wav", folder["."]);
    ASSERT_EQ (piped.exitCode, 0) << piped.err;
    EXPECT_EQ (historyOf (folder["piped.wav"]), original + ours + ours);
}

// Every text of the input travels or is named: sox's AIFF comment (a COMT
// chunk, which libsndfile does not read) reaches the outputs that hold a
// comment, and the kinds of text an output cannot hold are named in the note.
TEST (CliSoundFiles, EveryTextTravelsOrIsNamed)
{
    ScratchFolder folder;
    writeSound (folder["plain.wav"], SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, randomStored ((size_t) frames * 2, 16));
    // sox copies plain.wav into AIFF and adds the comment.
    const auto made = runScript (folder.dir, "sox plain.wav --comment 'room mic, take 3' sox.aiff", folder["."]);
    ASSERT_EQ (made.exitCode, 0) << made.err;
    writeBroadcastWav (folder["take.wav"]);

    // Returns the text of one kind, or (none) when the file does not open or lacks that text.
    const auto textOf = [] (const juce::File& file, int kind)
    {
        SF_INFO info {};
        SNDFILE* f = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);
        const char* text = f != nullptr ? sf_get_string (f, kind) : nullptr;
        std::string got = text != nullptr ? text : "(none)";
        if (f != nullptr)
            sf_close (f);
        return got;
    };

    // Outputs whose formats hold a comment, including an AIFF whose name has a space. Each must
    // receive sox's comment and print nothing to stderr.
    for (auto* out : { "sox.flac", "sox.wav", "sox.caf", "sox again.aiff" })
    {
        const auto run = runTool (folder.dir, { "render", "sox.aiff", out });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (run.err, "") << out;
        EXPECT_EQ (textOf (folder[out], SF_STR_COMMENT), "room mic, take 3") << out;
    }

    // Wave64 holds no texts, so the run succeeds but names the loss.
    const auto lost = runTool (folder.dir, { "render", "sox.aiff", "sox.w64" });
    ASSERT_EQ (lost.exitCode, 0) << lost.err;
    EXPECT_NE (lost.err.find ("Wave64 cannot hold the texts of the input"), std::string::npos) << lost.err;

    const auto aiff = runTool (folder.dir, { "render", "take.wav", "take.aiff" });
    ASSERT_EQ (aiff.exitCode, 0) << aiff.err;
    EXPECT_NE (aiff.err.find ("AIFF cannot hold the date, album, track number and genre texts of the input"), std::string::npos) << aiff.err;
    EXPECT_EQ (textOf (folder["take.aiff"], SF_STR_COPYRIGHT), "(c) 2026 QOR");
}

TEST (CliSoundFiles, Mp3TagsHoldLatin1Texts)
{
    // MP3 tags written from the broadcast fixture's texts.
    ScratchFolder folder;
    writeBroadcastWav (folder["take.wav"]);
    ASSERT_EQ (runTool (folder.dir, { "render", "take.wav", "take.mp3" }).exitCode, 0);

    SF_INFO info {};
    SNDFILE* f = sf_open (folder["take.mp3"].getFullPathName().toRawUTF8(), SFM_READ, &info);
    ASSERT_NE (f, nullptr);
    EXPECT_STREQ (sf_get_string (f, SF_STR_ARTIST), "Ch\xc3\xb6ir");
    // In the title, the character that Latin-1 lacks is expected as a question mark. The accented
    // letters, which Latin-1 holds, come back as UTF-8.
    EXPECT_STREQ (sf_get_string (f, SF_STR_TITLE), "Take 3 ? Sc\xc3\xa8ne 12");
    EXPECT_STREQ (sf_get_string (f, SF_STR_ALBUM), "Reel 7");
    sf_close (f);
}

// With --no-metadata, the output has no broadcast info, no title, no cue points and no loops,
// though the input has all four.
TEST (CliSoundFiles, NoMetadataLeavesItBehind)
{
    ScratchFolder folder;
    writeBroadcastWav (folder["take.wav"]);
    const auto run = runTool (folder.dir, { "render", "take.wav", "bare.wav", "--no-metadata" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    SF_INFO info {};
    SNDFILE* f = sf_open (folder["bare.wav"].getFullPathName().toRawUTF8(), SFM_READ, &info);
    ASSERT_NE (f, nullptr);
    SF_BROADCAST_INFO b {};
    SF_INSTRUMENT instrument {};
    uint32_t numCues = 0;
    // Broadcast info must not be readable.
    EXPECT_NE (sf_command (f, SFC_GET_BROADCAST_INFO, &b, sizeof b), SF_TRUE);
    EXPECT_EQ (sf_get_string (f, SF_STR_TITLE), nullptr);
    sf_command (f, SFC_GET_CUE_COUNT, &numCues, sizeof numCues);
    EXPECT_EQ (numCues, 0u);
    EXPECT_FALSE (sf_command (f, SFC_GET_INSTRUMENT, &instrument, sizeof instrument) == SF_TRUE && instrument.loop_count > 0);
    sf_close (f);
}

//==============================================================================
struct BadFile
{
    const char* name;
    std::function<void (const juce::File&)> make;
    const char* reason;
};

// Headers no real writer makes, files cut short, things that are no file:
// each is named with its reason, exits 1, and nothing is written for it.
TEST (CliSoundFiles, BadFilesAreRefusedByNameAndReason)
{
    ScratchFolder folder;
    // Builds a maker that takes a default WavHeader, applies change to it, and writes it to the
    // file, passing cutAt on to writeTo.
    const auto header = [] (std::function<void (WavHeader&)> change, size_t cutAt = 0)
    {
        return [change, cutAt] (const juce::File& f) { WavHeader h; change (h); h.writeTo (f, cutAt); };
    };

    // Each header case changes fields of an otherwise default WAV. For 65535 channels, blockAlign
    // is 0xfffe, the 16-bit wrap of 65535 × 2 = 131070. For six channels, it is 12, two bytes per
    // channel, with the data resized to match.
    const std::vector<BadFile> cases {
        { "no channels.wav", header ([] (WavHeader& h) { h.channels = 0; }), "has no channels" },
        { "65535 channels.wav", header ([] (WavHeader& h) { h.channels = 65535; h.blockAlign = 0xfffe; }), "has 65535 channels; only mono and stereo" },
        { "six channels.wav", header ([] (WavHeader& h) { h.channels = 6; h.blockAlign = 12; h.data.resize (1200); }), "has 6 channels" },
        { "rate 0.wav", header ([] (WavHeader& h) { h.rate = 0; }), "has an unusable sample rate (0 Hz)" },
        { "rate 4294967295.wav", header ([] (WavHeader& h) { h.rate = 0xffffffffu; }), "has an unusable sample rate (4294967295 Hz)" },
        { "data past the end.wav", header ([] (WavHeader& h) { h.statedDataSize = 1000000; }), "is truncated" },
        { "cut in the data.wav", header ([] (WavHeader&) {}, 200), "is truncated" },
        { "cut in the header.wav", header ([] (WavHeader&) {}, 30), "is damaged: its \"fmt \" chunk runs past the end of the file" },
        { "unknown codec.wav", header ([] (WavHeader& h) { h.formatTag = 0x1234; }), "uses codec 0x1234, which cannot be read" },
        // Found by fuzzing: libsndfile looped for good over this LIST chunk.
        { "list past the end.wav", [] (const juce::File& f)
          {
              // A default header cut to its RIFF and fmt part, followed by a LIST chunk whose
              // stated size reaches past the 125 bytes of 0xff that follow it.
              WavHeader h;
              auto b = h.bytes();
              b.resize (36); // RIFF and fmt only
              const uint8_t list[] = { 'L', 'I', 'S', 'T', 0x18, 0x6e, 0x00, 0xff };
              b.insert (b.end(), std::begin (list), std::end (list));
              b.insert (b.end(), 125, 0xff);
              f.replaceWithData (b.data(), b.size());
          }, "is damaged: its \"LIST\" chunk runs past the end of the file" },
        { "empty.wav", [] (const juce::File& f) { f.replaceWithText (""); }, "is empty" },
        { "text.flac", [] (const juce::File& f) { f.replaceWithText ("not audio at all\n"); }, "not a readable audio file" },
        { "a folder.wav", [] (const juce::File& f) { f.createDirectory(); }, "is a directory" },
    };

    // Every input is made before the snapshot, so later comparisons see only what the tool adds.
    for (const auto& c : cases)
        c.make (folder[c.name]);
    const auto before = folder.names();

    for (const auto& c : cases)
    {
        // One run per bad file, each writing to out.wav.
        const auto run = runTool (folder.dir, { "render", c.name, "out.wav" });
        EXPECT_EQ (run.exitCode, 1) << c.name;
        // The message must name the file by its full path, in double quotes.
        EXPECT_NE (run.err.find (juce::String ("\"" + folder[c.name].getFullPathName() + "\"").toStdString()), std::string::npos)
            << c.name << ": " << run.err;
        EXPECT_NE (run.err.find (c.reason), std::string::npos) << c.name << ": " << run.err;
        // The message must not contain a raw -1.
        EXPECT_EQ (run.err.find ("-1"), std::string::npos) << c.name << ": " << run.err;
        // Nothing new may appear in the folder after each refusal.
        EXPECT_EQ (folder.names(), before) << c.name;
    }

    // A device is refused by name.
    const auto device = runTool (folder.dir, { "render", "/dev/zero", "out.wav" });
    EXPECT_EQ (device.exitCode, 1);
    EXPECT_NE (device.err.find ("\"/dev/zero\" is a device, not an audio file"), std::string::npos) << device.err;

    // In a batch, the others go on.
    writeSound (folder["good.wav"], SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, randomStored ((size_t) frames * 2, 16));
    // A batch with good.wav first and every bad file after it, written under out/.
    juce::StringArray batch { "render", "good.wav" };
    for (const auto& c : cases)
        batch.add (c.name);
    batch.addArray ({ "-o", "out" });
    const auto run = runTool (folder.dir, batch);
    EXPECT_EQ (run.exitCode, 1);
    // With 13 bad cases, the summary reads 13 of 14 files failed; building the count from
    // cases.size() keeps it in step with the list.
    EXPECT_NE (run.err.find (juce::String (cases.size()).toStdString() + " of " + juce::String (cases.size() + 1).toStdString() + " files failed"),
               std::string::npos) << run.err;
    // out/ holds exactly one entry, the good file's output.
    EXPECT_EQ (folder["out"].findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 1);
    EXPECT_TRUE (folder["out/good.wav"].existsAsFile());
}

//==============================================================================
// A cut file is refused whatever road it comes by: every container that states
// a length, written by libsndfile, sox and ffmpeg, read as a file, from standard
// input redirected from it, from a pipe and from a named pipe. Only the lengths
// a writer leaves when it cannot go back (sox and ffmpeg writing to a pipe) say
// "read to the end"; such a file cut in its data cannot be told from a whole one.
// sox streams CAF and Wave64 through libsndfile, which writes a second header
// into the data: those are refused as damaged, not read as silence or noise.
TEST (CliPipes, CutFilesAreRefusedOnEveryRoad)
{
    ScratchFolder folder;
    const auto tmp = folder["tmp"];
    tmp.createDirectory();
    // Every fixture stores 16-bit PCM.
    const int in = SF_FORMAT_PCM_16;
    writeSound (folder["in.wav"], SF_FORMAT_WAV | in, 48000, 2, randomStored ((size_t) frames * 2, 16));

    // A non-zero sndfileFormat means libsndfile writes the file in that container; zero means the
    // command makes it. lengthStated is false when the writer leaves a read-to-the-end length, and
    // readable is false when even the whole file must be refused.
    struct Fixture { juce::String name; int sndfileFormat; juce::String command; bool lengthStated; bool readable = true; };
    // Raw samples go through a pipe first, so the second sox writes its container to a pipe and
    // cannot go back to fill in the length.
    const juce::String unknownLength = "sox in.wav -t raw - | sox -t raw -r 48000 -e signed -b 16 -c 2 - ";
    const juce::String ffmpeg = "ffmpeg -nostdin -v error -i in.wav ";
    const std::vector<Fixture> fixtures {
        { "libsndfile.wav", SF_FORMAT_WAV, {}, true },
        { "libsndfile.rf64", SF_FORMAT_RF64, {}, true },
        { "libsndfile.w64", SF_FORMAT_W64, {}, true },
        { "libsndfile.aiff", SF_FORMAT_AIFF, {}, true },
        { "libsndfile.caf", SF_FORMAT_CAF, {}, true },
        { "sox.aifc", 0, "sox in.wav sox.aifc", true },
        { "ffmpeg.rf64", 0, ffmpeg + "-rf64 always -f wav ffmpeg.rf64", true },
        { "ffmpeg.w64", 0, ffmpeg + "ffmpeg.w64", true },
        { "ffmpeg.caf", 0, ffmpeg + "ffmpeg.caf", true },
        { "sox pipe.wav", 0, unknownLength + "-t wav - | cat > 'sox pipe.wav'", false },
        { "sox pipe.aiff", 0, unknownLength + "-t aiff - | cat > 'sox pipe.aiff'", false },
        { "sox pipe.aifc", 0, unknownLength + "-t aifc - | cat > 'sox pipe.aifc'", false },
        { "sox pipe.caf", 0, unknownLength + "-t caf - | cat > 'sox pipe.caf'", false, false },
        { "sox pipe.w64", 0, unknownLength + "-t w64 - | cat > 'sox pipe.w64'", false, false },
        { "ffmpeg pipe.wav", 0, ffmpeg + "-f wav - | cat > 'ffmpeg pipe.wav'", false },
        { "ffmpeg pipe.rf64", 0, ffmpeg + "-rf64 always -f wav - | cat > 'ffmpeg pipe.rf64'", false },
        { "ffmpeg pipe.w64", 0, ffmpeg + "-f w64 - | cat > 'ffmpeg pipe.w64'", false },
        { "ffmpeg pipe.aiff", 0, ffmpeg + "-f aiff - | cat > 'ffmpeg pipe.aiff'", false },
        { "ffmpeg pipe.caf", 0, ffmpeg + "-f caf - | cat > 'ffmpeg pipe.caf'", false },
    };

    // Each road runs the tool on $F. The named-pipe road puts the writer in the background, then
    // kills and waits for it and removes the fifo, ending with the tool's exit code.
    struct Road { const char* name; const char* script; };
    const Road roads[] {
        { "file", "\"$Q\" render \"$F\" out.wav -q" },
        { "redirected", "\"$Q\" render - out.wav -q < \"$F\"" },
        { "pipe", "cat \"$F\" | \"$Q\" render - out.wav -q" },
        { "named pipe", "mkfifo fifo && { cat \"$F\" > fifo & } && \"$Q\" render fifo out.wav -q; rc=$?; kill $! 2>/dev/null; wait; rm fifo; exit $rc" },
    };

    for (const auto& fixture : fixtures)
    {
        const auto whole = folder[fixture.name.toRawUTF8()];
        // The libsndfile fixtures store the input's integers again in the chosen container.
        if (fixture.sndfileFormat != 0)
            writeSound (whole, fixture.sndfileFormat | in, 48000, 2, readSound (folder["in.wav"]).ints);
        else
        {
            // pipefail makes a failure anywhere in a pipeline fail the script.
            const auto made = runScript (folder.dir, "set -o pipefail; " + fixture.command, tmp);
            ASSERT_EQ (made.exitCode, 0) << fixture.name << ": " << made.err;
        }
        ASSERT_TRUE (whole.existsAsFile()) << fixture.name;

        juce::MemoryBlock bytes;
        ASSERT_TRUE (whole.loadFileAsData (bytes));
        // Writes the first at bytes of the whole file under a prefixed name.
        const auto cut = [&] (const char* what, size_t at)
        {
            const auto f = folder[(juce::String (what) + " " + fixture.name).toRawUTF8()];
            f.replaceWithData (bytes.getData(), at);
            return f;
        };

        struct Take { juce::File file; bool readable; };
        // The whole file, and the same file cut 30 bytes in, inside the header; the cut one must
        // always be refused.
        std::vector<Take> takes { { whole, fixture.readable }, { cut ("header cut", 30), false } };
        if (fixture.lengthStated)
            takes.push_back ({ cut ("data cut", bytes.getSize() / 2 + 1), false });

        for (const auto& take : takes)
            for (const auto& road : roads)
            {
                const auto what = take.file.getFileName() + " by " + road.name;
                const auto run = runScript (folder.dir, "F='" + take.file.getFileName() + "'; " + road.script, tmp);
                // A readable take must render all 4800 frames; out.wav is then deleted so the next
                // road starts without it.
                if (take.readable)
                {
                    ASSERT_EQ (run.exitCode, 0) << what << ": " << run.err;
                    EXPECT_EQ (readSound (folder["out.wav"]).frames, (sf_count_t) frames) << what;
                    ASSERT_TRUE (folder["out.wav"].deleteFile());
                    continue;
                }

                EXPECT_EQ (run.exitCode, 1) << what << ": " << run.err;
                // The name the message must use: the quoted path for a file, the quoted fifo path
                // for the named pipe, and standard input otherwise.
                const juce::String shown = juce::String (road.name) == "file" ? "\"" + take.file.getFullPathName() + "\""
                                         : juce::String (road.name) == "named pipe" ? "\"" + folder["fifo"].getFullPathName() + "\""
                                                                                    : juce::String ("standard input");
                EXPECT_NE (run.err.find ((shown + " is ").toStdString()), std::string::npos) << what << ": " << run.err;
                // Either word is accepted, truncated or damaged.
                EXPECT_TRUE (run.err.find ("truncated") != std::string::npos || run.err.find ("damaged") != std::string::npos)
                    << what << ": " << run.err;
                // No out.wav may be left behind; the delete below clears one anyway, so a single
                // failure does not carry into the next road.
                EXPECT_FALSE (folder["out.wav"].exists()) << what;
                folder["out.wav"].deleteFile();
            }
    }
    // No temporary file may be left in TMPDIR after all roads.
    EXPECT_TRUE (tmp.findChildFiles (juce::File::findFilesAndDirectories, true, "*").isEmpty());
}

//==============================================================================
// sox into the renderer into sox: a streamed WAV (its header cannot say its
// length) in, audio out on standard output, messages on standard error, and
// the samples those of a render between files.
TEST (CliPipes, CarryAudioThroughAndMessagesAside)
{
    ScratchFolder folder;
    const auto tmp = folder["tmp"];
    tmp.createDirectory();
    // One second of 24-bit stereo.
    writeSound (folder["in.wav"], SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, 2, randomStored ((size_t) 48000 * 2, 24));

    // The reference render, from file to file.
    ASSERT_EQ (runTool (folder.dir, { "render", "in.wav", "direct.wav", "--set", "thrL=-30" }).exitCode, 0);

    // sox streams WAV into the tool, which writes WAV to standard output for a second sox;
    // pipefail surfaces a failure in any stage.
    const auto piped = runScript (folder.dir,
                                  "set -o pipefail; sox in.wav -t wav - | \"$Q\" render - - --set thrL=-30 | sox -t wav - piped.wav", tmp);
    ASSERT_EQ (piped.exitCode, 0) << piped.err;
    EXPECT_NE (piped.err.find ("-: input peak"), std::string::npos) << piped.err; // the summary, on standard error
    // The piped and direct renders must hold the same integers.
    EXPECT_EQ (readSound (folder["piped.wav"]).ints, readSound (folder["direct.wav"]).ints);

    // Standard output has no extension, so --format flac picks the format; with -q, nothing
    // reaches stderr.
    const auto flac = runScript (folder.dir, "\"$Q\" render - - --format flac -q < in.wav > out.flac", tmp);
    ASSERT_EQ (flac.exitCode, 0) << flac.err;
    EXPECT_EQ (flac.err, "");
    // A 24-bit input gives 24-bit FLAC.
    EXPECT_EQ (readSound (folder["out.flac"]).format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);

    // demo to standard output: the first four bytes must be those of a RIFF header.
    const auto demo = runScript (folder.dir, "\"$Q\" demo - --seconds 1 | head -c 4", tmp);
    EXPECT_EQ (demo.out, "RIFF");

    // A named pipe is read like standard input.
    const auto fifo = runScript (folder.dir, "mkfifo take.wav && { sox in.wav -t wav - > take.wav & } && \"$Q\" render take.wav fifo.wav --set thrL=-30 -q", tmp);
    ASSERT_EQ (fifo.exitCode, 0) << fifo.err;
    EXPECT_EQ (readSound (folder["fifo.wav"]).ints, readSound (folder["direct.wav"]).ints);

    EXPECT_TRUE (tmp.findChildFiles (juce::File::findFilesAndDirectories, true, "*").isEmpty());
}

// A reader that goes away before the end: the run says so and fails, and no
// temporary file is left behind.
TEST (CliPipes, AReaderThatGoesAwayIsReported)
{
    ScratchFolder folder;
    const auto tmp = folder["tmp"];
    tmp.createDirectory();
    // Ten seconds of 24-bit stereo, 2,880,000 bytes of samples, far more than the 1000 bytes head
    // takes before it exits.
    writeSound (folder["in.wav"], SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, 2, randomStored ((size_t) 480000 * 2, 24));

    // PIPESTATUS[0] gives the tool's exit code rather than head's.
    const auto run = runScript (folder.dir, "\"$Q\" render in.wav - | head -c 1000 > /dev/null; exit ${PIPESTATUS[0]}", tmp);
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_NE (run.err.find ("standard output was closed before the whole output was written"), std::string::npos) << run.err;
    EXPECT_TRUE (tmp.findChildFiles (juce::File::findFilesAndDirectories, true, "*").isEmpty());
    // Only the input and tmp may remain.
    EXPECT_EQ (folder.names(), juce::StringArray ({ "in.wav", "tmp" }));
}

TEST (CliPipes, StandardStreamsThatCannotServeAreRefused)
{
    ScratchFolder folder;
    const auto tmp = folder["tmp"];
    tmp.createDirectory();
    writeSound (folder["in.wav"], SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, randomStored ((size_t) frames * 2, 16));
    const auto original = readSound (folder["in.wav"]).ints;

    // Empty standard input, from /dev/null.
    const auto empty = runScript (folder.dir, "\"$Q\" render - out.wav < /dev/null", tmp);
    EXPECT_EQ (empty.exitCode, 1);
    EXPECT_NE (empty.err.find ("standard input is empty"), std::string::npos) << empty.err;

    // Standard output appended to the input itself.
    const auto onto = runScript (folder.dir, "\"$Q\" render in.wav - >> in.wav", tmp);
    EXPECT_EQ (onto.exitCode, 1);
    EXPECT_NE (onto.err.find ("refusing to overwrite the input file"), std::string::npos) << onto.err;
    // The input must be left unchanged.
    EXPECT_EQ (readSound (folder["in.wav"]).ints, original);

    // Standard input attached to a terminal.
    const auto terminal = runToolOnTerminal (folder.dir, { "render", "-", "out.wav" });
    EXPECT_EQ (terminal.exitCode, 1);
    EXPECT_NE (terminal.err.find ("standard input is a terminal"), std::string::npos) << terminal.err;
    EXPECT_FALSE (folder["out.wav"].exists());
}
} // namespace
