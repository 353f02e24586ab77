// qor-direv and audio files: formats, depths, round trips, batches and the
// promises about never leaving a damaged or partial file behind.
#include "CliSupport.h"
#include "Signals.h"

#include <csignal>

using namespace qor::test;

namespace
{
// The sample rate for every test that does not carry its own; the round-trip cases use their own
// rate field instead.
constexpr double rate = 48000.0;
constexpr int frames = 4800; // 0.1 s

// One format to round-trip: the extension picks the container, and bits, isFloat, channels and
// rate describe both the input written and what the output must report.
struct RoundTripCase
{
    // Also the gtest case name, through the instantiation's name lambda, so each must be unique
    // and made only of letters, digits or underscores.
    const char* name;
    const char* ext;
    int bits;
    bool isFloat;
    int channels;
    double rate;
};

// gtest calls this overload to print a parameter in failure messages, so a failing case shows its
// name rather than a dump of the struct's bytes.
void PrintTo (const RoundTripCase& c, std::ostream* os) { *os << c.name; }

// An empty fixture; it exists only so TEST_P can draw one RoundTripCase per instantiation through
// GetParam.
class BypassRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// With bypass on, integer samples come back as the same integers, floats as the
// same floats, and rate, channels and depth are kept.
TEST_P (BypassRoundTrip, GivesBackTheSameSamplesAndFormat)
{
    const auto& c = GetParam();
    ScratchFolder folder;
    // Both names contain a space, and the output name starts with a non-ASCII UTF-8 sequence, so
    // every format is also tried with such paths.
    const auto in = folder[(juce::String ("in put") + c.ext).toRawUTF8()];
    const auto out = folder[(juce::String ("\xc3\xbc" "ber out") + c.ext).toRawUTF8()];

    if (c.isFloat)
    {
        // nextFloat lies in [0, 1), so each sample lies in [-1.5, 1.5); for example 0.9 gives (1.8
        // - 1) * 1.5 = 1.2, beyond full scale. Seed 3 makes every run write the same file.
        auto buffer = juce::AudioBuffer<float> (c.channels, frames);
        juce::Random random (3);
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < frames; ++i)
                buffer.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * 1.5f); // over full scale too
        writeFloats (in, c.rate, buffer);
    }
    else
        writeIntegers (in, c.rate, storedIntegers (c.channels, frames, c.bits), c.bits);

    // Run from inside the scratch folder with bare file names; bypass=on is what lets the output
    // be compared sample for sample with the input.
    const auto run = runTool (folder.dir, { "render", in.getFileName(), out.getFileName(), "--set", "bypass=on" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    // The input is read back rather than taken from the buffer, so the comparison uses exactly
    // what the writer stored, including its format name.
    const auto a = readAudio (in), b = readAudio (out);
    ASSERT_TRUE (b.ok);
    EXPECT_EQ (b.format, a.format);
    // Compared with the case's own rate, not the file-wide one.
    EXPECT_EQ (b.rate, c.rate);
    EXPECT_EQ (b.channels, c.channels);
    EXPECT_EQ (b.bits, c.bits);
    EXPECT_EQ (b.isFloat, c.isFloat);
    // Asserted, so a wrong length ends the case before the per-channel comparison, whose failures
    // would only repeat it.
    ASSERT_EQ (b.frames, (juce::int64) frames);
    // The raw stored values are compared per channel, so a change of even one step fails.
    for (int ch = 0; ch < c.channels; ++ch)
        EXPECT_EQ (a.raw[(size_t) ch], b.raw[(size_t) ch]) << "channel " << ch;
}

// Nine cases: WAV from 8 to 32 bits, both AIFF extensions and FLAC at 16 and 24 bits, in mono and
// stereo, at rates from 22050 to 96000 Hz.
INSTANTIATE_TEST_SUITE_P (Formats, BypassRoundTrip,
                          ::testing::Values (RoundTripCase { "wav8", ".wav", 8, false, 1, 22050.0 },
                                             RoundTripCase { "wav16", ".wav", 16, false, 2, 44100.0 },
                                             RoundTripCase { "wav24", ".wav", 24, false, 2, 48000.0 },
                                             RoundTripCase { "wav24mono", ".wav", 24, false, 1, 96000.0 },
                                             RoundTripCase { "wavFloat", ".wav", 32, true, 2, 48000.0 },
                                             RoundTripCase { "aiff16", ".aiff", 16, false, 2, 44100.0 },
                                             RoundTripCase { "aiff24", ".aif", 24, false, 1, 48000.0 },
                                             RoundTripCase { "flac16", ".flac", 16, false, 2, 44100.0 },
                                             RoundTripCase { "flac24", ".flac", 24, false, 2, 48000.0 }),
                          [] (const ::testing::TestParamInfo<RoundTripCase>& param) { return std::string (param.param.name); });

// JUCE's own WAV writer stores 32 bits as float; the tool writes integer PCM.
// The processor works in float, so values with 24 significant bits survive exactly.
TEST (CliFormats, ThirtyTwoBitIntegerWavStaysIntegerAndExact)
{
    ScratchFolder folder;
    // Written as a 24-bit file, then widened by --bits 32; the widened file's raw values must
    // equal these exactly.
    auto samples = storedIntegers (2, frames, 24);
    writeIntegers (folder["in.wav"], rate, samples, 24);

    ASSERT_EQ (runTool (folder.dir, { "render", "in.wav", "wide.wav", "--bits", "32", "--set", "bypass=on" }).exitCode, 0);
    const auto wide = readAudio (folder["wide.wav"]);
    ASSERT_TRUE (wide.ok);
    EXPECT_EQ (wide.bits, 32);
    EXPECT_FALSE (wide.isFloat);
    EXPECT_EQ (wide.raw, samples);

    // And back: 32-bit integer in, same bits out by default.
    ASSERT_EQ (runTool (folder.dir, { "render", "wide.wav", "again.wav", "--set", "bypass=on" }).exitCode, 0);
    // No --bits here, so the depth comes from the 32-bit integer input, and the output must again
    // be 32-bit integer, not float.
    const auto again = readAudio (folder["again.wav"]);
    EXPECT_EQ (again.bits, 32);
    EXPECT_FALSE (again.isFloat);
    EXPECT_EQ (again.raw, samples);
}

// One output of the depth test: the file to write, the extra options, and the depth and sample
// kind it must report.
struct DepthCase
{
    const char* out;
    std::vector<const char*> options;
    int bits;
    bool isFloat;
};

// Depth follows --bits / --float, else the input, else the nearest the format has.
TEST (CliFormats, OutputDepthFollowsOptionsOrInput)
{
    ScratchFolder folder;
    // A 24-bit and an 8-bit integer WAV and a float WAV, so each step of the depth rule has an
    // input that reaches it.
    writeIntegers (folder["in24.wav"], rate, storedIntegers (2, frames, 24), 24);
    writeIntegers (folder["in8.wav"], rate, storedIntegers (2, frames, 8), 8);
    writeFloats (folder["inf.wav"], rate, noise (frames, 2, 0.5f));

    // For example, a float input to FLAC gets 24 bits, the nearest depth FLAC has, since it stores
    // no float; an 8-bit input to FLAC keeps 8; --bits and --float win over the input.
    const std::vector<std::pair<const char*, DepthCase>> cases {
        { "in24.wav", { "a.wav", {}, 24, false } },
        { "in24.wav", { "b.wav", { "--bits", "16" }, 16, false } },
        { "in24.wav", { "c.wav", { "--float" }, 32, true } },
        { "in24.wav", { "d.flac", {}, 24, false } },
        { "in24.wav", { "e.aiff", { "--bits", "8" }, 8, false } },
        { "inf.wav", { "f.wav", {}, 32, true } },
        { "inf.wav", { "g.flac", {}, 24, false } },
        { "inf.wav", { "h.aiff", {}, 32, true } },   // AIFF-C holds floats
        { "in8.wav", { "i.flac", {}, 8, false } },
    };

    // Each case writes its own output name, so none needs --force; the ASSERT ends the test at the
    // first render that fails.
    for (const auto& [input, c] : cases)
    {
        juce::StringArray args { "render", input, c.out };
        for (auto* o : c.options)
            args.add (o);
        const auto run = runTool (folder.dir, args);
        ASSERT_EQ (run.exitCode, 0) << c.out << ": " << run.err;
        const auto got = readAudio (folder[c.out]);
        EXPECT_EQ (got.bits, c.bits) << c.out;
        EXPECT_EQ (got.isFloat, c.isFloat) << c.out;
    }
}

// Lower depths are rounded to the nearest step, not truncated (without dither).
TEST (CliFormats, ReducingDepthRoundsToNearest)
{
    ScratchFolder folder;
    // The 24-bit values sit in the top bits of each 32-bit integer, hence the shift by 16 below.
    // The first is 32767.996 in 16-bit steps and rounds to 32768, one past the top, so it must
    // come out as 32767; the last is exactly -32768.
    std::vector<std::vector<int>> samples { { 0x7fffff00, 383 << 8, 384 << 8, -(383 << 8), -(385 << 8), (int) 0x80000000 } };
    writeIntegers (folder["in.wav"], rate, samples, 24);

    // --dither none is needed: dither adds noise and would move results across the rounding edges
    // this test checks.
    ASSERT_EQ (runTool (folder.dir, { "render", "in.wav", "out.wav", "--bits", "16", "--set", "bypass=on", "--dither", "none" }).exitCode, 0);
    const auto got = readAudio (folder["out.wav"]);
    const std::vector<int> expected16 { 32767, 1, 2, -1, -2, -32768 }; // 383/256 = 1.496, 384/256 = 1.5 (to even), 385/256 = 1.504
    ASSERT_EQ (got.raw[0].size(), expected16.size());
    for (size_t i = 0; i < expected16.size(); ++i)
        EXPECT_EQ (got.raw[0][i] >> 16, expected16[i]) << "sample " << i;
}

// Float samples beyond full scale are limited in an integer file, and counted.
TEST (CliFormats, ClippingIsLimitedAndReported)
{
    ScratchFolder folder;
    // Five samples in one channel: two beyond full scale, the two exact ends of the float range,
    // and one at half scale.
    juce::AudioBuffer<float> buffer (1, 5);
    const float samples[] = { 1.5f, -1.5f, 1.0f, -1.0f, 0.5f };
    buffer.copyFrom (0, 0, samples, 5);
    writeFloats (folder["in.wav"], rate, buffer);

    // Without dither, which would move the samples at the edge by a step either way.
    const auto run = runTool (folder.dir, { "render", "in.wav", "out.wav", "--bits", "16", "--set", "bypass=on", "--dither", "none" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_NE (run.out.find ("3 samples clipped"), std::string::npos) << run.out; // 1.5, -1.5 and +1.0 (one step above the top)
    const auto got = readAudio (folder["out.wav"]);
    // 1.0 scales to 32768, one step above the 16-bit top, hence 32767 and its place in the clip
    // count; -1.0 is exactly -32768 and 0.5 exactly 16384, so neither is clipped.
    const std::vector<int> expected { 32767, -32768, 32767, -32768, 16384 };
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ (got.raw[0][i] >> 16, expected[i]) << "sample " << i;

    // Float files keep everything.
    const auto floatRun = runTool (folder.dir, { "render", "in.wav", "f.wav", "--set", "bypass=on" });
    // The float output reports no clipping and keeps 1.5 unchanged.
    EXPECT_EQ (floatRun.out.find ("clipped"), std::string::npos) << floatRun.out;
    EXPECT_EQ (readAudio (folder["f.wav"]).floats.getSample (0, 0), 1.5f);
}

TEST (CliFormats, OggVorbisIsReadAndWrittenWithQuality)
{
    ScratchFolder folder;
    // One second of a 440 Hz sine at 0.5 in two channels, written as float.
    writeFloats (folder["in.wav"], rate, sine (440.0, rate, 48000, 0.5f, 2));

    // Qualities 1 and 9 each render to their own file, q1.ogg and q9.ogg.
    for (auto q : { "1", "9" })
        ASSERT_EQ (runTool (folder.dir, { "render", "in.wav", juce::String ("q") + q + ".ogg", "--quality", q, "--set", "bypass=on" }).exitCode, 0);

    const auto low = readAudio (folder["q1.ogg"]), high = readAudio (folder["q9.ogg"]);
    ASSERT_TRUE (low.ok && high.ok);
    EXPECT_EQ (high.format, "Ogg-Vorbis file");
    EXPECT_EQ (high.channels, 2);
    EXPECT_EQ (high.rate, rate);
    // A higher quality must give a larger file from the same input; this is the check that
    // --quality reaches the encoder.
    EXPECT_GT (folder["q9.ogg"].getSize(), folder["q1.ogg"].getSize());

    // Decoded, the tone is still a 0.5 sine.
    const auto run = runTool (folder.dir, { "render", "q9.ogg", "back.wav", "--set", "bypass=on" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto back = readAudio (folder["back.wav"]);
    // Decoding must give back exactly the 48000 frames that were encoded.
    EXPECT_EQ (back.frames, 48000);
    // The peak over frames 4800 to 43199, leaving out the first and last 0.1 s, must lie within
    // 0.02 of 0.5; lossy coding changes single samples, so only the level is checked.
    EXPECT_NEAR (back.floats.getMagnitude (0, 4800, 38400), 0.5f, 0.02f);
}

struct ErrorCase
{
    // Printed with each failed expectation, so the failing case can be found.
    const char* name;
    std::vector<const char*> args;
    const char* message; // part of what stderr must say
    int exit = 1;        // 2: a mistake on the command line
};

// Every failure: a clear message, its exit status (2 for a mistake on the
// command line, 1 for a file that failed), and the folder exactly as it was.
TEST (CliErrors, FailuresLeaveNothingBehind)
{
    // Everything the cases need is made first; the listing is then taken once, and every case must
    // leave it unchanged.
    ScratchFolder folder;
    writeIntegers (folder["good.wav"], rate, storedIntegers (2, frames, 16), 16);
    // A valid file of 100 frames whose six channels the tool must refuse.
    writeIntegers (folder["six.wav"], rate, storedIntegers (6, 100, 16), 16);
    // Its text must still be there at the end, proving the existing-output case left it alone.
    folder["existing.wav"].replaceWithText ("keep me");
    folder["a folder"].createDirectory();
    // A plain file used as a folder in an output path, so creating that folder must fail.
    folder["plain file"].replaceWithText ("x");
    folder["garbage.state"].replaceWithText ("not a state block");

    juce::MemoryBlock wav;
    folder["good.wav"].loadFileAsData (wav);
    // The first 30 bytes of the good file: the header ends part way through.
    folder["header.wav"].replaceWithData (wav.getData(), 30);           // cut inside the header
    // 2000 bytes of a file whose data are 4800 frames × 2 channels × 2 bytes = 19200 bytes, so the
    // header promises far more than follows.
    folder["short data.wav"].replaceWithData (wav.getData(), 2000);     // header promises more than there is
    folder["noise.wav"].replaceWithData ("RIFF....WAVEjunkjunkjunk", 24);

    // A one-second 24-bit FLAC used only as the source of the two damaged copies; it is deleted so
    // it is neither an input nor in the listing.
    writeIntegers (folder["whole.flac"], rate, storedIntegers (2, 48000, 24), 24);
    juce::MemoryBlock flac;
    folder["whole.flac"].loadFileAsData (flac);
    folder["whole.flac"].deleteFile();
    folder["cut.flac"].replaceWithData (flac.getData(), flac.getSize() / 2);
    // The bit is flipped after the cut copy was written, so cut.flac keeps the original bytes; the
    // flip is in the byte just past the cut, giving a full-length file with damaged content.
    static_cast<char*> (flac.getData())[flac.getSize() / 2] ^= 0x10;
    folder["flipped bit.flac"].replaceWithData (flac.getData(), flac.getSize());

    // Cases without a fourth field expect status 1, a file that failed; those with 2 are mistakes
    // on the command line.
    const std::vector<ErrorCase> cases {
        { "missing input", { "render", "nothing.wav", "out.wav" }, "does not exist" },
        { "directory as input", { "render", "a folder", "out.wav" }, "is a directory" },
        { "truncated header", { "render", "header.wav", "out.wav" }, "is damaged" },
        { "truncated data", { "render", "short data.wav", "out.wav" }, "truncated" },
        { "not audio", { "render", "noise.wav", "out.wav" }, "is damaged" },
        { "cut FLAC", { "render", "cut.flac", "out.wav" }, "damaged or truncated" },
        { "damaged FLAC", { "render", "flipped bit.flac", "out.wav" }, "damaged or truncated" },
        { "six channels", { "render", "six.wav", "out.wav" }, "6 channels" },
        { "unknown option", { "render", "good.wav", "out.wav", "--loud" }, "unknown option --loud", 2 },
        { "existing output", { "render", "good.wav", "existing.wav" }, "--force" },
        { "existing state file", { "render", "good.wav", "out.wav", "--save-state", "existing.wav" }, "--force" },
        { "unwritable folder", { "render", "good.wav", "plain file/out.wav" }, "cannot create folder" },
        { "output is a directory", { "render", "good.wav", "a folder", "--force" }, "is a directory" },
        { "unknown extension", { "render", "good.wav", "out.xyz" }, "unknown output format", 2 },
        { "depth the format lacks", { "render", "good.wav", "out.flac", "--bits", "32" }, "cannot store 32-bit", 2 },
        { "float in FLAC", { "render", "good.wav", "out.flac", "--float" }, "float", 2 },
        { "unknown parameter", { "render", "good.wav", "out.wav", "--set", "thrX=-3" }, "unknown parameter \"thrX\"", 2 },
        { "not a number", { "render", "good.wav", "out.wav", "--set", "thrL=loud" }, "\"loud\" is not a value for thrL", 2 },
        { "no equals sign", { "render", "good.wav", "out.wav", "--set", "thrL" }, "ID=VALUE", 2 },
        { "unknown preset", { "render", "good.wav", "out.wav", "--preset", "Nonexistent" }, "unknown preset", 2 },
        { "preset index too large", { "render", "good.wav", "out.wav", "--preset", "5" }, "unknown preset", 2 },
        { "missing state file", { "render", "good.wav", "out.wav", "--state", "none.state" }, "cannot read state file", 2 },
        { "garbage state file", { "render", "good.wav", "out.wav", "--state", "garbage.state" }, "not a saved state", 2 },
        { "two inputs without -o", { "render", "good.wav", "six.wav", "out.wav" }, "-o DIR", 2 },
        { "report of unknown kind", { "render", "good.wav", "out.wav", "--report", "r.gif" }, "--report", 2 },
        { "option of another command", { "presets", "--force" }, "not an option of 'presets'", 2 },
        { "unknown command", { "squash", "good.wav" }, "unknown command", 2 },
        { "float of 24 bits", { "render", "good.wav", "out.wav", "--float", "--bits", "24" }, "--float means 32- or 64-bit", 2 },
        { "demo depth the format lacks", { "demo", "out.flac", "--bits", "32" }, "cannot store 32-bit", 2 },
        { "batch format lacking a depth", { "render", "good.wav", "-o", "out", "--format", "flac", "--float" }, "float", 2 },
    };

    // Taken after all setup, so any file a case creates or removes, temporary or not, shows up as
    // a difference.
    const auto before = folder.names();

    for (const auto& c : cases)
    {
        juce::StringArray args;
        for (auto* a : c.args)
            args.add (juce::String::fromUTF8 (a));
        // Every case runs against the same folder; since none may change it, their order does not
        // matter.
        const auto run = runTool (folder.dir, args);
        EXPECT_EQ (run.exitCode, c.exit) << c.name;
        EXPECT_NE (run.err.find (c.message), std::string::npos) << c.name << ": stderr was: " << run.err;
        // Ours is the last line; a library may have spoken before it (libFLAC
        // 1.5 prints when it has to go back over a damaged stream).
        const auto last = run.err.rfind ('\n', run.err.size() >= 2 ? run.err.size() - 2 : 0);
        // last is the newline before the final line: rfind starts two characters from the end to
        // pass over the trailing newline. For "libFLAC: x\nqor-direv: y\n" it finds index 10, so
        // the comparison starts at 11; with no earlier newline it starts at 0. The 11 characters
        // compared are the whole prefix.
        EXPECT_EQ (run.err.compare (last == std::string::npos ? 0 : last + 1, 11, "qor-direv: "), 0) << c.name << ": " << run.err;
        EXPECT_EQ (folder.names(), before) << c.name;
    }

    // The contents too, which the listing comparison cannot see.
    EXPECT_EQ (folder["existing.wav"].loadFileAsString(), "keep me");
}

// An input is never the output, also with --force, through a link, or in a batch.
TEST (CliErrors, NeverOverwritesAnInput)
{
    ScratchFolder folder;
    writeIntegers (folder["in.wav"], rate, storedIntegers (2, frames, 16), 16);
    // Seed 99 gives samples different from in.wav.
    writeIntegers (folder["other.wav"], rate, storedIntegers (2, frames, 16, 99), 16);
    // link.wav points at in.wav, so either name reaches the same file.
    folder["in.wav"].createSymbolicLink (folder["link.wav"], false);
    juce::MemoryBlock original;
    folder["in.wav"].loadFileAsData (original);

    // Each attempt reaches the input as the output by another route: the same name, a ./ path, the
    // link either way, or a batch into the inputs' own folder, where in.wav, or other.wav in WAV
    // format, would be written over itself.
    const std::vector<juce::StringArray> attempts {
        { "render", "in.wav", "in.wav", "--force" },
        { "render", "in.wav", "./in.wav", "--force" },
        { "render", "in.wav", "link.wav", "--force" },
        { "render", "link.wav", "in.wav", "--force" },
        { "render", "in.wav", "-o", ".", "--force" },
        { "render", "other.wav", "-o", ".", "--format", "wav", "--force" },
    };

    for (const auto& args : attempts)
    {
        const auto run = runTool (folder.dir, args);
        // Any non-zero status passes; what is required is the message and untouched files.
        EXPECT_NE (run.exitCode, 0) << args.joinIntoString (" ");
        EXPECT_NE (run.err.find ("refusing to overwrite the input"), std::string::npos) << run.err;
    }

    juce::MemoryBlock after;
    folder["in.wav"].loadFileAsData (after);
    // Compared byte for byte with the copy taken before any attempt.
    EXPECT_TRUE (after == original);
    // The listing is exact: no output, temporary or state file was left behind.
    EXPECT_EQ (folder.names(), (juce::StringArray { "in.wav", "link.wav", "other.wav" }));
}

// --save-state never names a file the same run reads or writes, however it
// is spelt and with or without --force; refused before any work.
TEST (CliErrors, SaveStateNeverReplacesAudioOfTheSameRun)
{
    ScratchFolder folder;
    writeIntegers (folder["in.wav"], rate, storedIntegers (2, frames, 16), 16);
    // Seed 5 makes it a distinct second input for the batch attempts.
    writeIntegers (folder["second.wav"], rate, storedIntegers (2, frames, 16, 5), 16);
    folder["in.wav"].createSymbolicLink (folder["link.wav"], false);
    // Lets sub/../out.wav spell out.wav through a real folder.
    folder["sub"].createDirectory();

    // Each --save-state target is a file of the same run: an input, directly or through the link,
    // the audio output however spelt, the report, a batch input or a batch output such as
    // batch/in.wav, or the demo command's output.
    const std::vector<juce::StringArray> attempts {
        { "render", "in.wav", "out.wav", "--save-state", "in.wav", "--force" },
        { "render", "in.wav", "out.wav", "--save-state", "link.wav", "--force" },
        { "render", "in.wav", "out.wav", "--save-state", "out.wav" },
        { "render", "in.wav", "out.wav", "--save-state", "sub/../out.wav", "--force" },
        { "render", "in.wav", "out.wav", "--report", "out.json", "--save-state", "out.json" },
        { "render", "in.wav", "second.wav", "-o", "batch", "--save-state", "second.wav", "--force" },
        { "render", "in.wav", "second.wav", "-o", "batch", "--save-state", "batch/in.wav" },
        { "demo", "out.wav", "--save-state", "out.wav" },
    };

    const auto before = folder.names();
    juce::MemoryBlock original;
    folder["in.wav"].loadFileAsData (original);

    for (const auto& args : attempts)
    {
        const auto run = runTool (folder.dir, args);
        // Status 2 every time, also where the target does not exist yet and --force is absent, so
        // the refusal rests on the name, not on an existing file.
        EXPECT_EQ (run.exitCode, 2) << args.joinIntoString (" ");
        EXPECT_NE (run.err.find ("--save-state"), std::string::npos) << run.err;
        EXPECT_NE (run.err.find ("of this run"), std::string::npos) << run.err;
        // Also shows the refusal comes before any output, batch folder or state file is created.
        EXPECT_EQ (folder.names(), before) << args.joinIntoString (" ");
    }

    juce::MemoryBlock after;
    folder["in.wav"].loadFileAsData (after);
    EXPECT_TRUE (after == original);
}

// Saved states that would make the framework's own reader crash, hang or
// reserve gigabytes: a clear message within the same checks the plug-in
// uses, a non-zero exit, nothing written.
TEST (CliErrors, HostileStateFilesAreRefused)
{
    ScratchFolder folder;
    writeIntegers (folder["in.wav"], rate, storedIntegers (2, frames, 16), 16);

    // Wraps writeCompressedInt so each count in the hand-built streams below is one call.
    const auto compressedInt = [] (juce::MemoryOutputStream& s, int value) { s.writeCompressedInt (value); };

    {
        // The streams follow the ValueTree layout: a type name, a property count, then a child
        // count and the children. Each level has no properties and one child, and the last has
        // neither, so the nesting is 100,001 trees deep.
        juce::MemoryOutputStream deep; // 100,000 trees, each the only child of the one before
        for (int i = 0; i < 100000; ++i)
        {
            deep.writeString ("T");
            compressedInt (deep, 0);
            compressedInt (deep, 1);
        }
        deep.writeString ("T");
        compressedInt (deep, 0);
        compressedInt (deep, 0);
        folder["deep.state"].replaceWithData (deep.getData(), deep.getDataSize());
    }
    {
        juce::MemoryOutputStream count; // two billion properties promised in 16 bytes
        count.writeString ("PARAMETERS");
        compressedInt (count, 0x7fffffff);
        folder["count.state"].replaceWithData (count.getData(), count.getDataSize());
    }
    {
        juce::MemoryOutputStream children; // two billion children promised
        children.writeString ("PARAMETERS");
        compressedInt (children, 0);
        // Zero properties, then the huge child count, so the child-count check is reached on its
        // own.
        compressedInt (children, 0x7fffffff);
        folder["children.state"].replaceWithData (children.getData(), children.getDataSize());
    }

    // A real state, cut short.
    ASSERT_EQ (runTool (folder.dir, { "demo", "demo.wav", "--seconds", "1", "-q", "--save-state", "whole.state" }).exitCode, 0);
    juce::MemoryBlock whole;
    folder["whole.state"].loadFileAsData (whole);
    // Half of a state the tool itself saved, so only its length is wrong.
    folder["cut.state"].replaceWithData (whole.getData(), whole.getSize() / 2);
    // An empty file must get the same plain refusal.
    folder["empty.state"].replaceWithText ("");
    // Only the state was wanted from the demo run; removing its audio keeps the listing to the
    // files this test uses.
    folder["demo.wav"].deleteFile();

    // Each file is paired with part of the message it must produce; only the cut real state is
    // reported as cut short.
    const std::vector<std::pair<const char*, const char*>> cases {
        { "deep.state", "is not a saved state" },
        { "count.state", "is not a saved state" },
        { "children.state", "is not a saved state" },
        { "cut.state", "cut short" },
        { "empty.state", "is not a saved state" },
    };

    const auto before = folder.names();

    for (const auto& [file, message] : cases)
    {
        // Every case names the same output; none may create it, as the listing check confirms.
        const auto run = runTool (folder.dir, { "render", "in.wav", "out.wav", "--state", file });
        EXPECT_EQ (run.exitCode, 2) << file << ": " << run.err;
        EXPECT_NE (run.err.find (message), std::string::npos) << file << ": " << run.err;
        EXPECT_EQ (folder.names(), before) << file;
    }

    // The whole state still loads.
    EXPECT_EQ (runTool (folder.dir, { "render", "in.wav", "out.wav", "--state", "whole.state", "-q" }).exitCode, 0);
}

TEST (CliErrors, ForceReplacesAnExistingOutput)
{
    ScratchFolder folder;
    writeIntegers (folder["in.wav"], rate, storedIntegers (2, frames, 16), 16);
    // Not audio at all; with --force it must be replaced by a readable file, not refused.
    folder["out.wav"].replaceWithText ("old");

    const auto run = runTool (folder.dir, { "render", "in.wav", "out.wav", "--force" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (readAudio (folder["out.wav"]).ok);
    // Exactly two names, so no temporary was left beside the replaced file.
    EXPECT_EQ (folder.names(), (juce::StringArray { "in.wav", "out.wav" }));
}

// One corrupt file in a batch: reported, the rest done, each equal to a single render.
TEST (CliBatch, CorruptFileDoesNotStopTheOthers)
{
    ScratchFolder folder;
    // Four formats, one name with a space and non-ASCII UTF-8 bytes; each must reach the output
    // folder under its own name.
    const char* names[] = { "one.wav", "tw\xc3\xb6 2.wav", "three.flac", "four.aiff" };
    // Incremented per file, so each input has its own samples and a mixed-up output would fail its
    // comparison.
    uint32_t seed = 11;
    for (auto* name : names)
        writeIntegers (folder[name], rate, storedIntegers (2, frames, 24, seed++), 24);
    // A 16-byte file that ends right after its first chunk id, so it cannot be read.
    folder["broken.wav"].replaceWithData ("RIFF\x24\0\0\0WAVEfmt ", 16);

    // Five inputs on two jobs with a parameter and a preset; the single renders below use the same
    // options in the same order, so the outputs can match.
    const auto run = runTool (folder.dir, { "render", "one.wav", juce::String::fromUTF8 (names[1]), "broken.wav", "three.flac", "four.aiff",
                                            "-o", "batch out", "--jobs", "2", "--set", "thrL=-30", "--preset", "Punchy" });
    // Status 1, since one file failed, though the other four were written.
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_NE (run.err.find ("broken.wav"), std::string::npos) << run.err;
    EXPECT_NE (run.err.find ("1 of 5 files failed"), std::string::npos) << run.err;

    const auto outDir = folder["batch out"];
    for (auto* name : names)
    {
        const auto fromBatch = outDir.getChildFile (juce::String::fromUTF8 (name));
        ASSERT_TRUE (fromBatch.existsAsFile()) << name;
        const auto single = folder["single"].getChildFile (juce::String::fromUTF8 (name));
        // One file rendered alone with the same options; its output must be byte-identical to the
        // batch's.
        ASSERT_EQ (runTool (folder.dir, { "render", juce::String::fromUTF8 (name), single.getFullPathName(), "--set", "thrL=-30", "--preset", "Punchy" }).exitCode, 0);
        EXPECT_TRUE (sameBytes (fromBatch, single)) << name;
        // Each good file gets its own result line on standard output.
        EXPECT_NE (run.out.find (juce::String::fromUTF8 (name).toStdString() + ": input peak"), std::string::npos) << run.out;
    }
    EXPECT_EQ (outDir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 4); // nothing for the broken one, no temporary files
}

TEST (CliBatch, FormatOptionChangesEveryOutput)
{
    ScratchFolder folder;
    writeIntegers (folder["a.wav"], rate, storedIntegers (1, frames, 16, 1), 16);
    writeIntegers (folder["b.aiff"], rate, storedIntegers (2, frames, 24, 2), 24);

    // Inputs of 16 and 24 bits turned into FLAC; each output keeps its own input's depth and
    // channels.
    const auto run = runTool (folder.dir, { "render", "a.wav", "b.aiff", "-o", "out", "--format", "flac", "-q" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    // With -q a run where everything succeeds prints nothing on either stream.
    EXPECT_EQ (run.out, "");
    EXPECT_EQ (run.err, "");
    EXPECT_EQ (readAudio (folder["out/a.flac"]).bits, 16);
    EXPECT_EQ (readAudio (folder["out/b.flac"]).bits, 24);
    EXPECT_EQ (readAudio (folder["out/b.flac"]).channels, 2);
}

TEST (CliBatch, SameOutputNameTwiceIsRefusedForTheSecond)
{
    ScratchFolder folder;
    folder["x"].createDirectory();
    folder["y"].createDirectory();
    // The same file name in two folders, so both map to out/take.wav.
    writeIntegers (folder["x/take.wav"], rate, storedIntegers (2, frames, 16, 1), 16);
    writeIntegers (folder["y/take.wav"], rate, storedIntegers (2, frames, 16, 2), 16);

    const auto run = runTool (folder.dir, { "render", "x/take.wav", "y/take.wav", "-o", "out" });
    // Status 1: the second counts as a failed file, while the first was written.
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_NE (run.err.find ("both be written"), std::string::npos) << run.err;
    ASSERT_TRUE (folder["out/take.wav"].existsAsFile());
    // The file present is a complete render, as its frame count shows.
    EXPECT_EQ (readAudio (folder["out/take.wav"]).frames, frames);
}

// Stopped half way by any of the signals that end a run (Ctrl-C, kill, a
// closed terminal, Ctrl-\\), the tool removes its temporary file and leaves
// no output.
TEST (CliSafety, StopSignalsLeaveNoPartialFile)
{
    ScratchFolder folder;
    // 60 s of float noise, long enough that a render in tiny blocks is still running when the
    // signal comes.
    writeFloats (folder["long.wav"], rate, noise (48000 * 60, 2, 0.5f));

    for (const int signal : { SIGINT, SIGTERM, SIGHUP, SIGQUIT })
    {
        // Files to catch the tool's standard output and error; the error text is shown if the
        // status is wrong.
        juce::TemporaryFile out (".txt"), err (".txt");
        // --block 4 processes four frames at a time, which makes the render slow enough to
        // interrupt.
        const auto pid = startTool (folder.dir, { "render", "long.wav", "out.wav", "--block", "4" }, out.getFile(), err.getFile());
        ASSERT_GT (pid, 0);

        // Wait until the temporary file exists, so the render is under way.
        bool started = false;
        // Polls up to 3000 times, 10 ms apart, about 30 s in all, for a name starting with
        // .out_temp, the hidden temporary for out.wav.
        for (int i = 0; i < 3000 && ! started; ++i)
        {
            for (const auto& name : folder.names())
                started = started || name.startsWith (".out_temp");
            if (! started)
                juce::Thread::sleep (10);
        }
        // Sent even if the temporary never appeared, so the child is not left running; started is
        // asserted only after the child is reaped.
        kill (pid, signal);
        const int code = waitForExit (pid);

        ASSERT_TRUE (started) << "the render never started writing (signal " << signal << ")";
        // Each of the four signals must end the run with status 130.
        EXPECT_EQ (code, 130) << "signal " << signal << ": " << err.getFile().loadFileAsString();
        // Only the input remains: no output and no temporary.
        EXPECT_EQ (folder.names(), (juce::StringArray { "long.wav" })) << "signal " << signal;
    }
}

// The hidden temporary of a run that was killed outright (SIGKILL, a power
// cut) is removed by the next run writing the same output; one whose process
// still runs is left alone.
TEST (CliSafety, LeftoverTemporariesOfDeadRunsAreRemoved)
{
    ScratchFolder folder;
    writeIntegers (folder["in.wav"], rate, storedIntegers (2, frames, 16), 16);

    // A process ID that is surely gone: a child that has exited and been reaped.
    const pid_t gone = fork();
    // The child exits at once; waitpid reaps it, so its ID no longer names a running process.
    if (gone == 0)
        _exit (0);
    ASSERT_GT (gone, 0);
    waitpid (gone, nullptr, 0);

    // Three leftovers: one for out.wav with the reaped child's ID, one for out.wav with this
    // test's own running ID, and one for another output with the reaped ID.
    const auto deadName = ".out_temp-" + juce::String ((int) gone) + "-0badf00d.wav";
    const auto liveName = ".out_temp-" + juce::String ((int) getpid()) + "-0badf00d.wav";
    const auto otherName = ".other_temp-" + juce::String ((int) gone) + "-0badf00d.wav";
    for (const auto& name : { deadName, liveName, otherName })
        folder.dir.getChildFile (name).replaceWithText ("half a file");

    // A plain render of out.wav, which must succeed and remove only the leftover it may.
    const auto run = runTool (folder.dir, { "render", "in.wav", "out.wav" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    // Removed: same output, and its process is gone.
    EXPECT_FALSE (folder.dir.getChildFile (deadName).exists());
    // Kept: its process ID is this test, still running.
    EXPECT_TRUE (folder.dir.getChildFile (liveName).exists());
    EXPECT_TRUE (folder.dir.getChildFile (otherName).exists()) << "a temporary of another output";
}

// On a terminal: a bar with percentage, speed and time left, redrawn in place
// and wiped at the end, with the result line left standing.
TEST (CliSafety, ProgressBarOnATerminal)
{
    ScratchFolder folder;
    // 30 s of noise rendered in blocks of 16 frames gives many progress updates to capture.
    writeFloats (folder["in.wav"], rate, noise (48000 * 30, 2, 0.5f));

    // Standard error is a terminal here, so the bar is drawn.
    const auto run = runToolOnTerminal (folder.dir, { "render", "in.wav", "out.wav", "--block", "16" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto& shown = run.err;
    // A carriage return and the ANSI erase-to-end-of-line code before the bracket: each update
    // goes back to the line start and clears it before drawing.
    EXPECT_NE (shown.find ("\r\x1b[K["), std::string::npos) << shown;
    EXPECT_NE (shown.find ("%"), std::string::npos);
    EXPECT_NE (shown.find ("x real time"), std::string::npos) << shown;
    EXPECT_NE (shown.find (" left"), std::string::npos);
    // The result line must still be among what the terminal showed after the bar is wiped.
    EXPECT_NE (shown.find ("out.wav: input peak"), std::string::npos);

    // --quiet: nothing at all.
    const auto quiet = runToolOnTerminal (folder.dir, { "render", "in.wav", "out2.wav", "--block", "32", "-q" });
    ASSERT_EQ (quiet.exitCode, 0);
    // With -q nothing is printed, even on a terminal.
    EXPECT_EQ (quiet.err, "");
}

// Progress is for people: when standard error is not a terminal it has no
// control codes, and a finished file is one plain line on standard output.
TEST (CliSafety, PlainOutputWhenNotATerminal)
{
    ScratchFolder folder;
    writeIntegers (folder["in.wav"], rate, storedIntegers (2, frames, 16), 16);

    const auto run = runTool (folder.dir, { "render", "in.wav", "out.wav" });
    ASSERT_EQ (run.exitCode, 0);
    // No escape codes and no carriage returns: nothing tries to redraw a line.
    EXPECT_EQ (run.err.find ('\x1b'), std::string::npos);
    EXPECT_EQ (run.err.find ('\r'), std::string::npos);
    // rfind from position 0 can only match at the start, so this checks that the output begins
    // with the result line.
    EXPECT_EQ (run.out.rfind ("out.wav: input peak ", 0), 0u) << run.out;
    // Exactly one newline: the result line is the only line.
    EXPECT_EQ (std::count (run.out.begin(), run.out.end(), '\n'), 1);
}
} // namespace
