// Dither before an integer file: the noise it adds, what it does to a sine
// below one step, and where it must add nothing. Files are made and read with
// libsndfile; the renderer runs as the real binary.
#include "CliSupport.h"
#include "SoundFiles.h"

#include <cmath>
#include <complex>

using namespace qor::test;

namespace
{
juce::StringArray joined (juce::StringArray a, const juce::StringArray& b)
{
    a.addArray (b);
    return a;
}

constexpr int rate = 48000;
constexpr int length = 65536;
constexpr int toneBin = 1365; // 999.76 Hz: a whole number of cycles in `length`, so no window is needed
const double lsb16 = 1.0 / 32768.0;

std::vector<double> sine (double dbfs, int bin = toneBin, int n = length)
{
    std::vector<double> x ((size_t) n);
    const double amplitude = std::pow (10.0, dbfs / 20.0);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * bin * i / n + 0.3);
    return x;
}

// Float samples as a 32-bit float file holds them.
std::vector<double> asFloats (std::vector<double> x)
{
    for (auto& v : x)
        v = (double) (float) v;
    return x;
}

// |X_k|^2 of the first `length` samples of channel 0.
double binPower (const std::vector<double>& x, int k, int channels = 1)
{
    std::complex<double> sum;
    for (int i = 0; i < length; ++i)
        sum += x[(size_t) (i * channels)] * std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * k * i / length);
    return std::norm (sum);
}

// The power per DFT bin of the noise TPDF dither of +-1 step leaves behind
// (its own 1/6 step^2 plus the rounding's 1/12): N sigma^2.
double ditheredFloor (double step) { return length * step * step / 4.0; }

Sound render (const ScratchFolder& folder, const char* in, const char* out, juce::StringArray options)
{
    juce::StringArray args { "render", in, out, "--force" };
    args.addArray (options);
    const auto run = runTool (folder.dir, args);
    EXPECT_EQ (run.exitCode, 0) << run.err;
    return readSound (folder[out]);
}
} // namespace

// The noise a 16-bit output gets is the theory's: a quarter of a step squared,
// from float input and from a 24-bit one alike; without dither, the rounding's twelfth.
TEST (Dither, SixteenBitNoiseIsTheTheorysLevel)
{
    ScratchFolder folder;
    const auto tone = asFloats (sine (-20.0));
    writeSound (folder["float.wav"], SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, 1, {}, tone);
    std::vector<int> ints24 (tone.size());
    for (size_t i = 0; i < tone.size(); ++i)
        ints24[i] = (int) std::lround (tone[i] * 8388608.0) * 256;
    writeSound (folder["in24.wav"], SF_FORMAT_WAV | SF_FORMAT_PCM_24, rate, 1, ints24);

    struct Case { const char* in; juce::StringArray options; double expectedLsb2; };
    const Case cases[] = {
        { "float.wav", {}, 1.0 / 4.0 },
        { "in24.wav", {}, 1.0 / 4.0 },
        { "float.wav", { "--dither", "tpdf" }, 1.0 / 4.0 },
        { "float.wav", { "--dither", "none" }, 1.0 / 12.0 },
    };
    for (const auto& c : cases)
    {
        const auto input = readSound (folder[c.in]);
        const auto out = render (folder, c.in, "out.wav", joined ({ "--bits", "16", "--set", "bypass=on" }, c.options));
        ASSERT_EQ (out.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        ASSERT_EQ (out.frames, (sf_count_t) length);
        double sum = 0.0, mean = 0.0;
        for (size_t i = 0; i < out.doubles.size(); ++i)
        {
            const double e = (out.doubles[i] - input.doubles[i]) / lsb16;
            sum += e * e;
            mean += e;
        }
        const double power = sum / (double) out.doubles.size();
        EXPECT_NEAR (10.0 * std::log10 (power / c.expectedLsb2), 0.0, 0.5) << c.in << " " << c.options.joinIntoString (" ");
        EXPECT_NEAR (mean / (double) out.doubles.size(), 0.0, 0.02) << "the noise has no offset";
    }
}

// A sine far below one 16-bit step: dithered, it survives at its level with
// no harmonic standing out of the noise; rounded alone, it vanishes (under
// half a step) or turns into a few steps' square-ish wave full of odd harmonics.
TEST (Dither, QuietSineKeepsItsShapeAtSixteenBits)
{
    ScratchFolder folder;
    const double floor = ditheredFloor (lsb16);

    for (const double dbfs : { -100.0, -93.0 })
    {
        const auto tone = asFloats (sine (dbfs));
        writeSound (folder["in.wav"], SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, 1, {}, tone);
        const double tonePower = binPower (tone, toneBin);

        const auto dithered = render (folder, "in.wav", "tpdf.wav", { "--bits", "16", "--set", "bypass=on" });
        ASSERT_EQ (dithered.frames, (sf_count_t) length);
        EXPECT_NEAR (10.0 * std::log10 (binPower (dithered.doubles, toneBin) / tonePower), 0.0, 0.3) << dbfs << " dBFS";
        for (int harmonic = 2; harmonic <= 9; ++harmonic)
            EXPECT_LT (binPower (dithered.doubles, toneBin * harmonic), 10.0 * floor) << dbfs << " dBFS, harmonic " << harmonic;

        const auto rounded = render (folder, "in.wav", "none.wav", { "--bits", "16", "--set", "bypass=on", "--dither", "none" });
        double strongest = 0.0;
        for (int harmonic = 2; harmonic <= 9; ++harmonic)
            strongest = std::max (strongest, binPower (rounded.doubles, toneBin * harmonic));
        if (dbfs < -96.4) // under half a step: rounding leaves nothing
        {
            EXPECT_EQ (*std::max_element (rounded.ints.begin(), rounded.ints.end()), 0) << dbfs << " dBFS";
        }
        else
        {
            EXPECT_GT (strongest, 100.0 * floor) << dbfs << " dBFS: rounding alone makes harmonics 20 dB above the dithered floor";
        }
    }
}

// No dither where nothing is finer than the output (a bypassed file at its own
// depth or a wider one is given back as it was) nor at 24 bits; digital
// silence stays zero.
TEST (Dither, AddsNothingWhereNothingIsLost)
{
    ScratchFolder folder;
    const auto ints = randomStored ((size_t) length * 2, 16);
    writeSound (folder["in16.wav"], SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, 2, ints);

    const auto same = render (folder, "in16.wav", "same.wav", { "--set", "bypass=on" });
    EXPECT_EQ (same.ints, ints);
    const auto wider = render (folder, "in16.wav", "wider.wav", { "--set", "bypass=on", "--bits", "24" });
    EXPECT_EQ (wider.ints, ints);

    // 24 bits are rounded alone, as sox does: their step is below any converter's noise.
    writeSound (folder["float.wav"], SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, 1, {}, asFloats (sine (-30.0)));
    const auto rounded24 = render (folder, "float.wav", "r24.wav", { "--bits", "24", "--dither", "none" });
    EXPECT_EQ (render (folder, "float.wav", "d24.wav", { "--bits", "24" }).ints, rounded24.ints);

    // Silence before, between and after sound stays exactly zero, processed or not.
    auto gaps = asFloats (sine (-30.0));
    for (size_t i = 0; i < gaps.size(); ++i)
        if (i < 4800 || (i >= 30000 && i < 40000))
            gaps[i] = 0.0;
    writeSound (folder["gaps.wav"], SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, 1, {}, gaps);
    for (const auto& options : { juce::StringArray { "--bits", "16", "--set", "bypass=on" }, juce::StringArray { "--bits", "16" } })
    {
        const auto out = render (folder, "gaps.wav", "gaps16.wav", options);
        for (int i = 0; i < 4800; ++i)
            ASSERT_EQ (out.ints[(size_t) i], 0) << "frame " << i << " " << options.joinIntoString (" ");
        if (options.contains ("bypass=on"))
        {
            for (int i = 30000; i < 40000; ++i)
                ASSERT_EQ (out.ints[(size_t) i], 0) << "frame " << i;
        }
    }
}

// The same render gives the same bytes; the channels' noise is independent.
TEST (Dither, SameRenderSameBytes)
{
    ScratchFolder folder;
    const auto mono = asFloats (sine (-40.0));
    std::vector<double> stereo;
    for (double v : mono)
        stereo.insert (stereo.end(), { v, v });
    writeSound (folder["in.wav"], SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, 2, {}, stereo);

    const auto a = render (folder, "in.wav", "a.wav", { "--bits", "16" });
    const auto b = render (folder, "in.wav", "b.flac", { "--bits", "16" });
    render (folder, "in.wav", "a2.wav", { "--bits", "16" });
    EXPECT_TRUE (sameBytes (folder["a.wav"], folder["a2.wav"]));
    EXPECT_EQ (a.ints, b.ints) << "the same samples whatever the container";

    int differing = 0;
    for (size_t i = 0; i < a.ints.size(); i += 2)
        differing += a.ints[i] != a.ints[i + 1] ? 1 : 0;
    EXPECT_GT (differing, length / 4) << "left and right were given the same noise";
}
