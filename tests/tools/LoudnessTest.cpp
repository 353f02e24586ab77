// qor-direv's loudness meter: the test signals of EBU Tech 3341 and 3342 that
// can be made in code, and the figures of libebur128 (an independent
// implementation of the same Recommendations) on program material at every
// sample rate.
#include "Loudness.h"
#include "ExactCompare.h"

#include "DemoSignal.h"
#include "Signals.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <random>
#include <vector>

using qor::cli::LoudnessFigures;
using qor::cli::LoudnessMeter;
using qor::cli::LoudnessResult;

namespace
{
constexpr double silence = -std::numeric_limits<double>::infinity();

// A sine through pieces of given peak level (dBFS, or silence) and length,
// the same on every channel, its phase running on across the pieces. Each
// piece's first and last `taper` seconds fade in and out (raised cosine).
struct Piece
{
    double levelDb, seconds;
};

juce::AudioBuffer<float> tone (double rate, int channels, const std::vector<Piece>& pieces, double frequency,
                               double phaseDegrees = 0.0, double taper = 0.0)
{
    std::vector<int> lengths;
    int total = 0;
    for (const auto& p : pieces)
        total += lengths.emplace_back ((int) std::lround (p.seconds * rate));

    juce::AudioBuffer<float> b (channels, total);
    b.clear();
    const double phase0 = phaseDegrees * qor::test::twoPi / 360.0;
    const std::complex<double> turn = std::polar (1.0, qor::test::twoPi * frequency / rate);
    int start = 0;
    for (size_t k = 0; k < pieces.size(); ++k)
    {
        const int n = lengths[k];
        if (std::isfinite (pieces[k].levelDb))
        {
            const double amplitude = std::pow (10.0, pieces[k].levelDb / 20.0);
            const int fade = (int) std::lround (taper * rate);
            // The phase from the signal's start, exactly at each piece's start.
            auto z = std::polar (1.0, qor::test::twoPi * std::fmod (frequency * start / rate, 1.0) + phase0);
            float* out = b.getWritePointer (0, start);
            for (int i = 0; i < n; ++i, z *= turn)
            {
                double g = amplitude;
                const int edge = std::min (i, n - 1 - i);
                if (edge < fade)
                    g *= 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * (edge + 0.5) / fade);
                out[i] = (float) (g * z.imag());
            }
            for (int c = 1; c < channels; ++c)
                b.copyFrom (c, start, b, 0, start, n);
        }
        start += n;
    }
    return b;
}

// The meter's readings of a signal as both input and output, in blocks.
struct Measured
{
    LoudnessResult result;
    std::vector<float> inputShortTerm, outputShortTerm; // one per block
    std::vector<double> blockEnd;                       // seconds
};

Measured measure (double rate, const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, int block = 512)
{
    Measured m;
    LoudnessMeter meter (rate, input.getNumChannels(), block);
    for (int start = 0; start < input.getNumSamples(); start += block)
    {
        const int n = std::min (block, input.getNumSamples() - start);
        const float* in[2] { input.getReadPointer (0, start), input.getReadPointer (input.getNumChannels() - 1, start) };
        const float* out[2] { output.getReadPointer (0, start), output.getReadPointer (output.getNumChannels() - 1, start) };
        meter.addInput (in, n);
        meter.addOutput (out, n);
        m.inputShortTerm.push_back (meter.inputShortTerm());
        m.outputShortTerm.push_back (meter.outputShortTerm());
        m.blockEnd.push_back ((start + n) / rate);
    }
    m.result = meter.finish();
    return m;
}

Measured measure (double rate, const juce::AudioBuffer<float>& signal, int block = 512)
{
    return measure (rate, signal, signal, block);
}

// --- EBU Tech 3341 ---------------------------------------------------------

enum class Reading
{
    integrated,          // LUFS
    range,               // LU
    maxShortTerm,        // LUFS
    shortTermAfter3s,    // every reading from 3 s on
    maxShortTermPerTone, // the highest reading from each tone's start to the next's
    truePeak             // dBTP
};

struct ToneCase
{
    const char* name;
    std::vector<Piece> pieces;
    double frequency;        // Hz; 0: the rate divided by `rateDivisor`
    double rateDivisor = 0;  // for the true-peak signals
    double phaseDegrees = 0;
    Reading reading;
    std::vector<double> expected; // one value, or one per tone
    double plus, minus;           // tolerance
    int channels = 2;
    std::vector<double> rates;
    std::function<juce::AudioBuffer<float> (double rate)> make = {}; // instead of the pieces
};

// Tech 3341's cases 20 to 23: a sine of a sixth of the rate at -6 dBFS with one
// period of a quarter of the rate at 0 dBFS in its middle, made at four times
// the rate, low-passed at half the rate and taken at one of four offsets. The
// document leaves the low-pass open; this one (Blackman-windowed sinc, 801
// taps) takes about a tenth of a dB off the burst's peak.
juce::AudioBuffer<float> burstAtOffset (double rate, int offset)
{
    constexpr int periodSixth = 24, periodQuarter = 16; // in samples at four times the rate
    const int half = (int) rate * 2;                    // half a second at four times the rate
    std::vector<double> fine;
    for (int n = 0; n < half; ++n)
        fine.push_back (0.5 * std::sin (qor::test::twoPi * (n % periodSixth) / periodSixth));
    for (int n = 0; n < periodQuarter; ++n)
        fine.push_back (std::sin (qor::test::twoPi * n / periodQuarter));
    for (int n = 0; n < half; ++n)
        fine.push_back (0.5 * std::sin (qor::test::twoPi * (n % periodSixth) / periodSixth));

    constexpr int length = 801, centre = length / 2;
    std::vector<double> lowPass (length);
    for (int j = 0; j < length; ++j)
    {
        const double t = j - centre;
        const double sinc = j == centre ? 0.25 : std::sin (qor::test::twoPi * 0.125 * t) / (juce::MathConstants<double>::pi * t);
        const double w = 0.42 - 0.5 * std::cos (qor::test::twoPi * j / (length - 1)) + 0.08 * std::cos (2.0 * qor::test::twoPi * j / (length - 1));
        lowPass[(size_t) j] = sinc * w;
    }

    const int frames = ((int) fine.size() - offset) / 4;
    juce::AudioBuffer<float> b (2, frames);
    for (int i = 0; i < frames; ++i)
    {
        const int at = 4 * i + offset;
        double sum = 0.0;
        for (int j = 0; j < length; ++j)
            if (const int k = at + centre - j; k >= 0 && k < (int) fine.size())
                sum += lowPass[(size_t) j] * fine[(size_t) k];
        b.setSample (0, i, (float) sum);
        b.setSample (1, i, (float) sum);
    }
    // Faded in and out over 10 ms, as the other true-peak signals.
    const int fade = (int) (0.01 * rate);
    b.applyGainRamp (0, fade, 0.0f, 1.0f);
    b.applyGainRamp (frames - fade, fade, 1.0f, 0.0f);
    return b;
}

std::vector<Piece> repeat (int times, const std::vector<Piece>& pattern)
{
    std::vector<Piece> out;
    for (int i = 0; i < times; ++i)
        out.insert (out.end(), pattern.begin(), pattern.end());
    return out;
}

// Tech 3341's cases 10 and 11: twenty tones of 3 s, the i-th after i * 0.15 s of silence.
std::vector<Piece> delayedTones (const std::function<double (int)>& level, const std::function<double (int)>& gapAfter)
{
    std::vector<Piece> out;
    for (int i = 0; i < 20; ++i)
    {
        out.push_back ({ silence, i * 0.15 });
        out.push_back ({ level (i), 3.0 });
        out.push_back ({ silence, gapAfter (i) });
    }
    return out;
}

const std::vector<double> everyRate { 8000, 22050, 44100, 48000, 96000, 192000, 384000 };
const std::vector<double> someRates { 8000, 48000, 384000 };

std::vector<ToneCase> tech3341Cases()
{
    std::vector<double> successive;
    for (int i = 0; i < 20; ++i)
        successive.push_back (-38.0 + i);

    return {
        // Stereo 1 kHz sines: a stereo sine of peak X dBFS reads X LUFS.
        { "1 kHz -20 dBFS", { { -20, 20 } }, 1000, 0, 0, Reading::integrated, { -20 }, 0.1, 0.1, 2, everyRate },
        { "1 kHz -26 dBFS", { { -26, 20 } }, 1000, 0, 0, Reading::integrated, { -26 }, 0.1, 0.1, 2, everyRate },
        { "1 kHz -40 dBFS", { { -40, 20 } }, 1000, 0, 0, Reading::integrated, { -40 }, 0.1, 0.1, 2, everyRate },
        { "case 1: -23 dBFS", { { -23, 20 } }, 1000, 0, 0, Reading::integrated, { -23 }, 0.1, 0.1, 2, everyRate },
        { "case 1: -23 dBFS, short-term", { { -23, 20 } }, 1000, 0, 0, Reading::maxShortTerm, { -23 }, 0.1, 0.1, 2, everyRate },
        { "case 2: -33 dBFS", { { -33, 20 } }, 1000, 0, 0, Reading::integrated, { -33 }, 0.1, 0.1, 2, everyRate },
        // Mono is its one channel: 3 dB less than the same sine on two channels.
        { "1 kHz -20 dBFS, mono", { { -20, 20 } }, 1000, 0, 0, Reading::integrated, { -23.01 }, 0.1, 0.1, 1, everyRate },
        { "1 kHz -40 dBFS, mono", { { -40, 20 } }, 1000, 0, 0, Reading::integrated, { -43.01 }, 0.1, 0.1, 1, everyRate },

        // Level steps: the gates.
        { "case 3: -36/-23/-36 dBFS", { { -36, 10 }, { -23, 60 }, { -36, 10 } }, 1000, 0, 0, Reading::integrated, { -23 }, 0.1, 0.1, 2, someRates },
        { "case 4: -72/-36/-23/-36/-72 dBFS", { { -72, 10 }, { -36, 10 }, { -23, 60 }, { -36, 10 }, { -72, 10 } }, 1000, 0, 0,
          Reading::integrated, { -23 }, 0.1, 0.1, 2, someRates },
        { "case 5: -26/-20/-26 dBFS", { { -26, 20 }, { -20, 20.1 }, { -26, 20 } }, 1000, 0, 0, Reading::integrated, { -23 }, 0.1, 0.1, 2, someRates },

        // Tech 3342's loudness range.
        { "3342 case 1: -20/-30 dBFS", { { -20, 20 }, { -30, 20 } }, 1000, 0, 0, Reading::range, { 10 }, 1, 1, 2, someRates },
        { "3342 case 2: -20/-15 dBFS", { { -20, 20 }, { -15, 20 } }, 1000, 0, 0, Reading::range, { 5 }, 1, 1, 2, someRates },
        { "3342 case 3: -40/-20 dBFS", { { -40, 20 }, { -20, 20 } }, 1000, 0, 0, Reading::range, { 20 }, 1, 1, 2, someRates },
        { "3342 case 4: -50/-35/-20/-35/-50 dBFS", { { -50, 20 }, { -35, 20 }, { -20, 20 }, { -35, 20 }, { -50, 20 } }, 1000, 0, 0,
          Reading::range, { 15 }, 1, 1, 2, someRates },

        // Short-term readings.
        { "case 9: 1.34 s -20, 1.66 s -30 dBFS, 5 times", repeat (5, { { -20, 1.34 }, { -30, 1.66 } }), 1000, 0, 0,
          Reading::shortTermAfter3s, { -23 }, 0.1, 0.1, 2, { 44100, 48000, 96000 } },
        { "case 10: 20 tones of 3 s at -23 dBFS", delayedTones ([] (int) { return -23.0; }, [] (int) { return 1.0; }), 1000, 0, 0,
          Reading::maxShortTermPerTone, std::vector<double> (20, -23.0), 0.1, 0.1, 2, { 44100, 48000, 96000 } },
        { "case 11: 20 tones of 3 s from -38 to -19 dBFS", delayedTones ([] (int i) { return -38.0 + i; }, [] (int i) { return 3.0 - i * 0.15; }),
          1000, 0, 0, Reading::maxShortTermPerTone, successive, 0.1, 0.1, 2, { 44100, 48000, 96000 } },

        // True peak: sines at fractions of the rate whose samples miss their peaks.
        { "case 15: fs/4, -6 dBFS, 0 deg", { { -6.0206, 2 } }, 0, 4, 0, Reading::truePeak, { -6 }, 0.2, 0.4, 2, { 48000, 44100 } },
        { "case 16: fs/4, -6 dBFS, 45 deg", { { -6.0206, 2 } }, 0, 4, 45, Reading::truePeak, { -6 }, 0.2, 0.4, 2, { 48000, 44100 } },
        { "case 17: fs/6, -6 dBFS, 60 deg", { { -6.0206, 2 } }, 0, 6, 60, Reading::truePeak, { -6 }, 0.2, 0.4, 2, { 48000, 44100 } },
        { "case 18: fs/8, -6 dBFS, 67.5 deg", { { -6.0206, 2 } }, 0, 8, 67.5, Reading::truePeak, { -6 }, 0.2, 0.4, 2, { 48000, 44100 } },
        { "case 19: fs/4, +3 dBFS, 45 deg", { { 3.0103, 2 } }, 0, 4, 45, Reading::truePeak, { 3 }, 0.2, 0.4, 2, { 48000, 44100 } },
        { "case 20: fs/6 with a burst of fs/4, offset 0", {}, 0, 0, 0, Reading::truePeak, { 0 }, 0.2, 0.4, 2, { 48000 },
          [] (double rate) { return burstAtOffset (rate, 0); } },
        { "case 21: the same, offset 1", {}, 0, 0, 0, Reading::truePeak, { 0 }, 0.2, 0.4, 2, { 48000 }, [] (double rate) { return burstAtOffset (rate, 1); } },
        { "case 22: the same, offset 2", {}, 0, 0, 0, Reading::truePeak, { 0 }, 0.2, 0.4, 2, { 48000 }, [] (double rate) { return burstAtOffset (rate, 2); } },
        { "case 23: the same, offset 3", {}, 0, 0, 0, Reading::truePeak, { 0 }, 0.2, 0.4, 2, { 48000 }, [] (double rate) { return burstAtOffset (rate, 3); } },
    };
}

// Each reading the case asks for.
std::vector<double> readingsOf (const ToneCase& c, const Measured& m, double rate)
{
    const auto& f = m.result.output;
    switch (c.reading)
    {
        case Reading::integrated:   return { f.integrated };
        case Reading::range:        return { f.range };
        case Reading::maxShortTerm: return { f.maxShortTerm };
        case Reading::truePeak:     return { f.truePeak };
        case Reading::shortTermAfter3s:
        {
            std::vector<double> out;
            for (size_t b = 0; b < m.blockEnd.size(); ++b)
                if (m.blockEnd[b] >= 3.1)
                    out.push_back (m.outputShortTerm[b]);
            return out;
        }
        case Reading::maxShortTermPerTone:
        {
            // A tone's piece of the signal starts with its silence.
            std::vector<double> out;
            double start = 0.0;
            for (size_t p = 0; p + 2 < c.pieces.size(); p += 3)
            {
                const double end = start + c.pieces[p].seconds + c.pieces[p + 1].seconds + c.pieces[p + 2].seconds;
                double highest = silence;
                for (size_t b = 0; b < m.blockEnd.size(); ++b)
                    if (m.blockEnd[b] > start && m.blockEnd[b] <= end)
                        highest = std::max (highest, (double) m.outputShortTerm[b]);
                out.push_back (highest);
                start = end;
            }
            juce::ignoreUnused (rate);
            return out;
        }
    }
    return {};
}

TEST (Loudness, EbuTestSignalsReadWithinTheirTolerances)
{
    for (const auto& c : tech3341Cases())
        for (double rate : c.rates)
        {
            const double frequency = c.frequency > 0 ? c.frequency : rate / c.rateDivisor;
            // The true-peak signals fade in and out over 10 ms, as the document's do.
            const auto signal = c.make ? c.make (rate)
                                       : tone (rate, c.channels, c.pieces, frequency, c.phaseDegrees, c.reading == Reading::truePeak ? 0.01 : 0.0);
            const auto m = measure (rate, signal);
            const auto got = readingsOf (c, m, rate);

            ASSERT_FALSE (got.empty()) << c.name;
            if (c.expected.size() > 1)
            {
                ASSERT_EQ (got.size(), c.expected.size()) << c.name << " at " << rate;
            }
            for (size_t i = 0; i < got.size(); ++i)
            {
                const double want = c.expected[c.expected.size() == 1 ? 0 : i];
                EXPECT_LE (got[i], want + c.plus) << c.name << " at " << rate << " Hz, reading " << i;
                EXPECT_GE (got[i], want - c.minus) << c.name << " at " << rate << " Hz, reading " << i;
            }
        }
}

// --- against libebur128 ----------------------------------------------------

// EBU Tech 3342's loudness range of short-term readings (LUFS): those above
// -70 LUFS and above 20 LU under their mean power, from the 10th to the 95th
// percentile (nearest rank).
double loudnessRange (const std::vector<double>& readings)
{
    std::vector<double> kept;
    double power = 0.0;
    for (double r : readings)
        if (r >= -70.0)
        {
            kept.push_back (r);
            power += std::pow (10.0, r / 10.0);
        }
    if (kept.empty())
        return std::nan ("");
    const double gate = 10.0 * std::log10 (power / (double) kept.size()) - 20.0;
    kept.erase (std::remove_if (kept.begin(), kept.end(), [gate] (double r) { return r < gate; }), kept.end());
    std::sort (kept.begin(), kept.end());
    const auto at = [&kept] (double p) { return kept[(size_t) std::lround ((double) (kept.size() - 1) * p)]; };
    return at (0.95) - at (0.10);
}

// libebur128's figures for a signal. Its short-term loudness is read after
// each 100 ms, as the meter reads it, and the range is taken from those
// readings (libebur128's own takes one a second; Tech 3342 asks for ten).
LoudnessFigures reference (double rate, const juce::AudioBuffer<float>& signal)
{
    const int channels = signal.getNumChannels();
    auto* state = ebur128_init ((unsigned) channels, (unsigned long) rate, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
    const int step = (int) ((std::lround (rate) + 5) / 10);
    std::vector<float> frames ((size_t) (step * channels));
    double maxShortTerm = silence;
    std::vector<double> readings; // from the first full 3 s on
    for (int start = 0; start + step <= signal.getNumSamples(); start += step)
    {
        for (int i = 0; i < step; ++i)
            for (int c = 0; c < channels; ++c)
                frames[(size_t) (i * channels + c)] = signal.getSample (c, start + i);
        ebur128_add_frames_float (state, frames.data(), (size_t) step);
        double s = silence;
        ebur128_loudness_shortterm (state, &s);
        maxShortTerm = std::max (maxShortTerm, s);
        if (start / step + 1 >= 30)
            readings.push_back (s);
    }

    LoudnessFigures f;
    ebur128_loudness_global (state, &f.integrated);
    f.range = loudnessRange (readings);
    double peak = 0.0;
    for (int c = 0; c < channels; ++c)
    {
        double p = 0.0;
        ebur128_true_peak (state, (unsigned) c, &p);
        peak = std::max (peak, p);
    }
    f.truePeak = 20.0 * std::log10 (peak);
    f.maxShortTerm = maxShortTerm;
    ebur128_destroy (&state);
    return f;
}

// Noise whose level sweeps from -45 to -10 dBFS and back: a wide loudness range.
juce::AudioBuffer<float> sweptNoise (double rate, int channels, double seconds)
{
    auto b = qor::test::noise ((int) (seconds * rate), channels, 1.0f, 99);
    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        const double t = i / (rate * seconds);
        const auto g = (float) std::pow (10.0, (-45.0 + 35.0 * (1.0 - std::abs (2.0 * t - 1.0))) / 20.0);
        for (int c = 0; c < channels; ++c)
            b.setSample (c, i, b.getSample (c, i) * g);
    }
    return b;
}

// The figures agree with libebur128's on program material, mono and stereo,
// at every rate the renderer takes: loudness to a thousandth of a LU, the
// true peak (each its own interpolation, the same oversampling) to 0.02 dB.
TEST (Loudness, AgreesWithLibebur128)
{
    struct Material
    {
        const char* name;
        std::function<juce::AudioBuffer<float> (double, int)> make;
    };
    const std::vector<Material> materials {
        { "drums", [] (double rate, int channels) { return qor::demo::makeProgramMaterial (rate, channels, 6.0); } },
        { "swept noise", [] (double rate, int channels) { return sweptNoise (rate, channels, 15.0); } },
    };

    for (const auto& material : materials)
        for (int channels : { 1, 2 })
            for (double rate : { 8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0 })
            {
                if (channels == 1 && ! qor::exactlyEqual (rate, 8000.0) && ! qor::exactlyEqual (rate, 44100.0) && ! qor::exactlyEqual (rate, 192000.0))
                    continue;
                const auto signal = material.make (rate, channels);
                const auto got = measure (rate, signal, 1000).result.input;
                const auto want = reference (rate, signal);
                const auto where = std::string (material.name) + (channels == 1 ? ", mono, " : ", stereo, ") + std::to_string ((int) rate) + " Hz";

                EXPECT_NEAR (got.integrated, want.integrated, 0.001) << where;
                EXPECT_NEAR (got.maxShortTerm, want.maxShortTerm, 0.001) << where;
                EXPECT_NEAR (got.range, want.range, 0.001) << where;
                EXPECT_NEAR (got.truePeak, want.truePeak, 0.02) << where;
            }
}

// --- the meter's own promises ---------------------------------------------

bool sameFigures (const LoudnessFigures& a, const LoudnessFigures& b)
{
    const auto same = [] (double x, double y) { return qor::exactlyEqual (x, y) || (std::isnan (x) && std::isnan (y)); };
    return same (a.integrated, b.integrated) && same (a.range, b.range) && same (a.truePeak, b.truePeak) && same (a.maxShortTerm, b.maxShortTerm);
}

// The input and the output are measured apart: each reads what it reads when
// it is measured alone, whatever the other carries.
TEST (Loudness, InputAndOutputAreMeasuredApart)
{
    constexpr double rate = 48000.0;
    const auto loud = qor::demo::makeProgramMaterial (rate, 2, 6.0);
    auto quiet = loud;
    quiet.applyGain (0.25f);
    juce::AudioBuffer<float> nothing (2, loud.getNumSamples());
    nothing.clear();

    const std::vector<std::pair<const juce::AudioBuffer<float>*, const juce::AudioBuffer<float>*>> pairs {
        { &loud, &quiet }, { &quiet, &loud }, { &loud, &nothing }, { &nothing, &loud },
    };
    for (const auto& [in, out] : pairs)
    {
        const auto both = measure (rate, *in, *out);
        const auto inAlone = measure (rate, *in);
        const auto outAlone = measure (rate, *out);
        EXPECT_TRUE (sameFigures (both.result.input, inAlone.result.input));
        EXPECT_TRUE (sameFigures (both.result.output, outAlone.result.output));
        EXPECT_EQ (both.inputShortTerm, inAlone.inputShortTerm);
        EXPECT_EQ (both.outputShortTerm, outAlone.outputShortTerm);
    }

    // A quarter of the amplitude is 12.04 dB less of everything.
    const auto m = measure (rate, loud, quiet);
    EXPECT_NEAR (m.result.input.integrated - m.result.output.integrated, 12.04, 0.01);
    EXPECT_NEAR (m.result.input.truePeak - m.result.output.truePeak, 12.04, 0.01);
    EXPECT_NEAR (m.result.input.maxShortTerm - m.result.output.maxShortTerm, 12.04, 0.01);
    EXPECT_NEAR (m.result.input.range, m.result.output.range, 0.01);
}

// Digital silence has no loudness and no peak: -inf (and no range), never a
// number. Sound below the -70 LUFS gate has a peak and short-term readings,
// but no integrated loudness; a file too short for one 400 ms block neither.
TEST (Loudness, SilenceReadsMinusInfinity)
{
    constexpr double rate = 44100.0;
    for (int channels : { 1, 2 })
    {
        juce::AudioBuffer<float> zeros (channels, (int) rate * 5);
        zeros.clear();
        const auto m = measure (rate, zeros);
        for (const auto& f : { m.result.input, m.result.output })
        {
            EXPECT_EQ (f.integrated, silence);
            EXPECT_EQ (f.truePeak, silence);
            EXPECT_EQ (f.maxShortTerm, silence);
            EXPECT_TRUE (std::isnan (f.range));
        }
        for (float r : m.outputShortTerm)
            EXPECT_EQ (r, silence);
    }

    const auto faint = measure (rate, tone (rate, 2, { { -80, 5 } }, 1000)).result.output;
    EXPECT_EQ (faint.integrated, silence);
    EXPECT_NEAR (faint.truePeak, -80.0, 0.01);
    EXPECT_NEAR (faint.maxShortTerm, -80.0, 0.1);

    const auto brief = measure (rate, tone (rate, 2, { { -20, 0.35 } }, 1000)).result.output;
    EXPECT_EQ (brief.integrated, silence);
    EXPECT_NEAR (brief.truePeak, -20.0, 0.01);
}

// The words for figures that cannot be measured, and numbers as people read
// them: a steady tone's range is 0, not the last bits of a subtraction.
TEST (Loudness, FiguresSayWhatTheyMean)
{
    constexpr double rate = 48000.0;
    juce::AudioBuffer<float> zeros (2, (int) rate * 4);
    zeros.clear();
    const auto quiet = measure (rate, zeros).result.input;
    const auto faint = measure (rate, tone (rate, 2, { { -85, 5 } }, 1000)).result.input;
    const auto brief = measure (rate, tone (rate, 2, { { -20, 1 } }, 1000)).result.input;
    const auto steady = measure (rate, tone (rate, 1, { { -20, 10 } }, 997)).result.input;

    using qor::cli::Figure;
    using qor::cli::describeFigure;
    for (auto figure : { Figure::integrated, Figure::range, Figure::truePeak, Figure::maxShortTerm })
        EXPECT_EQ (describeFigure (quiet, figure), "silence");
    EXPECT_EQ (describeFigure (faint, Figure::integrated), "below gate");
    EXPECT_EQ (describeFigure (faint, Figure::range), "below gate");
    EXPECT_EQ (describeFigure (faint, Figure::truePeak), "-85.0");
    EXPECT_EQ (describeFigure (brief, Figure::range), "none"); // loud enough, but no 3 s of it
    EXPECT_EQ (describeFigure (brief, Figure::integrated), "-20.0");
    EXPECT_EQ (steady.range, 0.0);
    EXPECT_EQ (describeFigure (steady, Figure::range), "0.0");

    EXPECT_EQ (qor::cli::figureText (-0.04), "0.0");
    EXPECT_EQ (qor::cli::figureText (-0.004, 2), "0.00");
    EXPECT_EQ (qor::cli::figureText (-0.05), "-0.1");
    EXPECT_EQ (qor::cli::figureText (0.0), "0.0");
}

// A block's reading is the highest a meter showed while it went by: none
// before the first 100 ms, then the 3 s loudness every 100 ms. A long block
// reads the highest of the short blocks it spans, and the one before it.
TEST (Loudness, BlockReadingsAreTheHighestShownDuringTheBlock)
{
    constexpr double rate = 48000.0;
    const auto signal = tone (rate, 2, { { -40, 2 }, { -10, 1.5 }, { silence, 4 }, { -25, 3 } }, 1000);

    // Nothing before the first reading, and nothing while the last 3 s held
    // only the silence: from 6.5 s until the first reading after the quiet
    // tone comes in at 7.5 s.
    const auto fine = measure (rate, signal, 96); // 2 ms
    for (size_t b = 0; b < fine.blockEnd.size(); ++b)
    {
        const double t = fine.blockEnd[b];
        EXPECT_EQ (std::isfinite (fine.outputShortTerm[b]), ! (t < 0.1 || (t > 6.501 && t < 7.599))) << t << " s";
    }

    // Each short block's reading holds the one shown when it began.
    const auto coarse = measure (rate, signal, 48000); // 1 s
    double previousEnd = 0.0;
    for (size_t b = 0; b < coarse.blockEnd.size(); ++b)
    {
        float highest = (float) silence;
        for (size_t f = 0; f < fine.blockEnd.size(); ++f)
            if (fine.blockEnd[f] > previousEnd && fine.blockEnd[f] <= coarse.blockEnd[b] + 1e-9)
                highest = std::max (highest, fine.outputShortTerm[f]);
        EXPECT_EQ (coarse.outputShortTerm[b], highest) << "block ending at " << coarse.blockEnd[b] << " s";
        previousEnd = coarse.blockEnd[b];
    }

    // The loudest 3 s hold the 1.5 s at -10 dBFS.
    const auto loudest = *std::max_element (coarse.outputShortTerm.begin(), coarse.outputShortTerm.end());
    EXPECT_NEAR (loudest, -10.0 + 10.0 * std::log10 (1.5 / 3.0), 0.1);
}

// Files at the extreme rates the renderer reads (1 kHz, where BS.1770's
// shelf lies above half the rate, and 768 kHz) still get figures: numbers
// near what the same sine reads at 48 kHz.
TEST (Loudness, ExtremeRatesGiveFigures)
{
    for (double rate : { 1000.0, 2000.0, 3000.0, 768000.0 })
    {
        const auto f = measure (rate, tone (rate, 2, { { -20, 5 } }, std::min (400.0, rate / 10))).result.output;
        EXPECT_NEAR (f.integrated, -20.0, 1.0) << rate;
        EXPECT_NEAR (f.maxShortTerm, -20.0, 1.0) << rate;
        EXPECT_NEAR (f.truePeak, -20.0, 0.1) << rate;
    }
}

// The whole file's figures do not depend on how it is cut into blocks.
TEST (Loudness, FiguresDoNotDependOnTheBlockSize)
{
    for (double rate : { 44100.0, 96000.0 })
    {
        const auto signal = qor::demo::makeProgramMaterial (rate, 2, 5.0);
        const auto whole = measure (rate, signal, 65536).result;
        for (int block : { 1, 7, 512, 4410 })
        {
            const auto cut = measure (rate, signal, block).result;
            EXPECT_TRUE (sameFigures (cut.input, whole.input)) << rate << " Hz, blocks of " << block;
            EXPECT_TRUE (sameFigures (cut.output, whole.output)) << rate << " Hz, blocks of " << block;
        }
    }
}

// The peak between a file's last samples counts: a file reads the true peak
// it reads when silence follows it.
TEST (Loudness, TruePeakOfTheLastSamplesCounts)
{
    constexpr double rate = 48000.0;
    // Quiet, then a quarter-rate sine at -6 dBFS whose samples miss its peak by 3 dB, ending the file.
    auto ending = tone (rate, 2, { { -40, 1 }, { -6.0206, 0.0001 } }, rate / 4, 45);
    auto followed = ending;
    followed.setSize (2, ending.getNumSamples() + 100, true, true);

    const auto a = measure (rate, ending).result.output;
    const auto b = measure (rate, followed).result.output;
    EXPECT_EQ (a.truePeak, b.truePeak);
    EXPECT_GT (a.truePeak, -8.0); // above the samples' -9 dBFS
}

// Samples that are not finite count as silence, as they do in the processor:
// the figures stay numbers.
TEST (Loudness, NonFiniteSamplesCountAsSilence)
{
    constexpr double rate = 48000.0;
    auto clean = qor::demo::makeProgramMaterial (rate, 2, 3.0);
    for (int i = 1000; i < clean.getNumSamples(); i += 7919)
        for (int c = 0; c < 2; ++c)
            clean.setSample (c, i, 0.0f);
    auto spoilt = clean;
    int k = 0;
    for (int i = 1000; i < spoilt.getNumSamples(); i += 7919, ++k)
        for (int c = 0; c < 2; ++c)
            spoilt.setSample (c, i, k % 3 == 0 ? std::numeric_limits<float>::quiet_NaN() : k % 3 == 1 ? INFINITY : -INFINITY);

    const auto want = measure (rate, clean).result.input;
    const auto got = measure (rate, spoilt).result.input;
    EXPECT_TRUE (sameFigures (got, want));
    EXPECT_TRUE (std::isfinite (got.integrated));
}

// A signal's gated blocks and figures, measured alone.
struct Gated
{
    qor::cli::LoudnessHistogram blocks;
    LoudnessFigures figures;
};

Gated gated (double rate, const juce::AudioBuffer<float>& signal)
{
    constexpr int block = 512;
    LoudnessMeter meter (rate, signal.getNumChannels(), block);
    for (int start = 0; start < signal.getNumSamples(); start += block)
    {
        const int n = std::min (block, signal.getNumSamples() - start);
        const float* channels[2] { signal.getReadPointer (0, start), signal.getReadPointer (signal.getNumChannels() - 1, start) };
        meter.addInput (channels, n);
        meter.addOutput (channels, n);
    }
    Gated g;
    g.figures = meter.finish().output;
    g.blocks = meter.outputBlocks();
    return g;
}

juce::AudioBuffer<float> joined (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    juce::AudioBuffer<float> both (a.getNumChannels(), a.getNumSamples() + b.getNumSamples());
    for (int c = 0; c < a.getNumChannels(); ++c)
    {
        both.copyFrom (c, 0, a, c, 0, a.getNumSamples());
        both.copyFrom (c, a.getNumSamples(), b, c, 0, b.getNumSamples());
    }
    return both;
}

// Signals measured apart and gated together read what the same signals read
// as one: the gates work on the blocks of all of them. Half a second of
// silence at the seam keeps the blocks across it out of the comparison (they
// fall under the absolute gate), so the two block sets are the same.
TEST (Loudness, BlocksMeasuredApartGateAsOneSignal)
{
    using qor::cli::integratedLoudness;
    constexpr double rate = 48000.0;
    juce::AudioBuffer<float> gap (2, (int) rate / 2);
    gap.clear();
    const auto drums = joined (qor::demo::makeProgramMaterial (rate, 2, 8.0), gap);
    // Well under the drums and longer: a plain mean of the two figures is most of a LU off.
    const auto hum = joined (gap, tone (rate, 2, { { -24, 6.0 }, { -28, 6.0 } }, 220.0));
    const auto a = gated (rate, drums), b = gated (rate, hum);
    ASSERT_GT (a.figures.integrated - b.figures.integrated, 5.0);

    const auto whole = gated (rate, joined (drums, hum)).figures.integrated;
    EXPECT_NEAR (integratedLoudness ({ &a.blocks, &b.blocks }), whole, 0.001);
    EXPECT_NEAR (integratedLoudness ({ &b.blocks, &a.blocks }), whole, 0.001);
    EXPECT_GT (std::abs (whole - (a.figures.integrated + b.figures.integrated) / 2.0), 0.5);

    // One set is the meter's own figure, to the last bit.
    EXPECT_EQ (integratedLoudness ({ &a.blocks }), a.figures.integrated);
}

// A quiet signal gated with a loud one falls under the relative gate (10 LU
// under the mean of all blocks): together they read what the loud one reads.
// One with no block at all (silence, or below -70 LUFS) adds nothing.
TEST (Loudness, QuietSignalsFallUnderTheGateOfTheLoudOnes)
{
    using qor::cli::integratedLoudness;
    constexpr double rate = 44100.0;
    const auto loud = gated (rate, tone (rate, 2, { { -18, 6.0 } }, 1000.0));
    const auto quiet = gated (rate, tone (rate, 2, { { -40, 6.0 } }, 1000.0));
    const auto faint = gated (rate, tone (rate, 2, { { -85, 3.0 } }, 1000.0));
    ASSERT_TRUE (std::isfinite (quiet.figures.integrated)); // alone it has a loudness
    ASSERT_TRUE (faint.blocks.empty());

    EXPECT_NEAR (integratedLoudness ({ &quiet.blocks, &loud.blocks }), loud.figures.integrated, 1e-9);
    EXPECT_NEAR (integratedLoudness ({ &loud.blocks, &faint.blocks }), loud.figures.integrated, 1e-9);
    EXPECT_EQ (integratedLoudness ({ &faint.blocks }), silence);
    EXPECT_EQ (integratedLoudness ({}), silence);
}

// --- the histograms the gates work on -----------------------------------------

using qor::cli::LoudnessHistogram;
constexpr double binWidth = LoudnessHistogram::binWidth;

double energy (double lufs) { return qor::cli::meanSquareOf (lufs); }

LoudnessHistogram histogramOf (const std::vector<double>& readings)
{
    LoudnessHistogram h;
    for (double r : readings)
        h.add (r);
    return h;
}

// The gates on every reading kept apart: the readings at or above the
// absolute gate, of them those at or above `belowMean` LU under their mean.
std::vector<double> exactlyGated (const std::vector<double>& readings, double belowMean, double* relativeGate = nullptr)
{
    std::vector<double> passed;
    for (double r : readings)
        if (r >= energy (-70.0))
            passed.push_back (r);
    double sum = 0.0;
    for (double r : passed)
        sum += r;
    const double gate = sum / (double) passed.size() * std::pow (10.0, -belowMean / 10.0);
    if (relativeGate != nullptr)
        *relativeGate = gate;
    std::vector<double> kept;
    for (double r : passed)
        if (r >= gate)
            kept.push_back (r);
    return kept;
}

double exactIntegrated (const std::vector<double>& blocks, double* relativeGate = nullptr)
{
    const auto kept = exactlyGated (blocks, 10.0, relativeGate);
    double sum = 0.0;
    for (double r : kept)
        sum += r;
    return qor::cli::lufsOf (sum / (double) kept.size());
}

// The 10th and 95th percentiles of the short-term readings the range keeps.
std::pair<double, double> exactPercentiles (const std::vector<double>& shortTerms)
{
    auto kept = exactlyGated (shortTerms, 20.0);
    std::sort (kept.begin(), kept.end());
    const auto at = [&kept] (double fraction) { return qor::cli::lufsOf (kept[(size_t) ((double) (kept.size() - 1) * fraction + 0.5)]); };
    return { at (0.10), at (0.95) };
}

// Every bin but the one the relative gate falls in lies wholly on one side of
// the gate, and each keeps the sum of its blocks; the gate's own bin is known
// exactly when its blocks lie on one side of the gate, or when it holds up to
// three. Then the integrated loudness is the exact mean of the blocks the
// gates keep, to the rounding of the sums (about 1e-15 of the mean, taken in
// another order) and of a bin's lowest and highest (kept to about 1e-9 LU):
// 1e-8 LU is above both and far under a bin. Blocks sit on bin edges, a hair
// either side of them, at and under the absolute gate, above the top bin, and
// in the gate's own bin. Each case puts the relative gate where it says by
// adding 50 loud blocks that bring the mean to 10 LU above it.
TEST (LoudnessHistogram, IntegratedLoudnessIsTheExactMeanOfTheBlocksItKeeps)
{
    // Bin edges lie every 0.01 LU from -70: -33.005 is the middle of a bin.
    struct Case { const char* what; double gate; std::vector<double> nearGate, elsewhere; }; // LUFS; LU from the gate; LUFS
    const Case cases[] = {
        { "in the gate's bin, all above the gate", -33.005, { 0.0003, 0.002, 0.0049 }, { -20.0 } },
        { "in the gate's bin, all under the gate", -33.005, { -0.0003, -0.002, -0.0049 }, { -20.0 } },
        { "two in the gate's bin, either side of the gate", -33.005, { -0.0003, 0.0002 }, { -20.0 } },
        { "three in the gate's bin, across the gate", -33.005, { -0.004, -0.0001, 0.003 }, {} },
        { "three in the gate's bin, across the gate the other way", -33.005, { -0.004, 0.0001, 0.003 }, {} },
        { "in the bins either side of the gate's", -33.005, { -0.006, 0.006, -0.0051, 0.0051, 0.0049 }, { -33.00 } },
        { "the lower edge of the gate's bin", -33.005, { -0.0049 }, { -33.01 } },
        { "on and beside other bins' edges", -33.005, {}, { -23.0, -40.0, -40.0 + 1e-9, -40.0 - 1e-9, -50.01, -69.99 } },
        { "at and under the absolute gate", -40.005, { 0.001 }, { -70.0, -70.0 - 1e-9, -69.995, -85.0 } },
        { "the relative gate under the absolute one", -75.0, {}, { -70.0, -69.995, -65.0 } },
        { "above the top bin", 0.005, { -0.001 }, { 10.0, 12.0, 20.0, -5.0 } },
    };
    for (const auto& c : cases)
    {
        std::vector<double> blocks;
        for (double lu : c.nearGate)
            blocks.push_back (energy (c.gate + lu));
        for (double lufs : c.elsewhere)
            blocks.push_back (energy (lufs));
        double sum = 0.0;
        int counted = 50;
        for (double b : blocks)
            if (b >= energy (-70.0))
            {
                sum += b;
                ++counted;
            }
        const double loud = (10.0 * energy (c.gate) * counted - sum) / 50.0;
        ASSERT_GT (loud, energy (c.gate)) << c.what;
        blocks.insert (blocks.begin() + (long) blocks.size() / 2, 50, loud);

        double gate = 0.0;
        const double want = exactIntegrated (blocks, &gate);
        ASSERT_NEAR (qor::cli::lufsOf (gate), c.gate, 1e-9) << c.what << ": the gate is where the case puts it";
        const auto h = histogramOf (blocks);
        EXPECT_NEAR (qor::cli::integratedLoudness ({ &h }), want, 1e-8) << c.what;
    }
}

// Programme: levels spread over tens of LU, many blocks, the relative gate
// wherever their mean puts it. The gate's bin may hold blocks on both sides of
// the gate here; the figure still reads the exact mean to a thousandth of a
// LU, and the range each percentile to one bin.
TEST (LoudnessHistogram, ProgrammeReadsTheExactFigures)
{
    struct Case { const char* what; double mean, spread, quietShare; };
    const Case cases[] = {
        { "steady programme", -18.0, 2.0, 0.0 },
        { "dynamic programme", -24.0, 6.0, 0.0 },
        { "a third of it quiet", -16.0, 4.0, 0.33 },
        { "very wide", -30.0, 12.0, 0.1 },
    };
    std::mt19937 random (4242);
    for (const auto& c : cases)
    {
        // An hour of blocks, and as many short-term readings (smoother).
        std::vector<double> blocks, shortTerms;
        std::normal_distribution<double> level (c.mean, c.spread), smoother (c.mean, c.spread / 2.0);
        std::uniform_real_distribution<double> share (0.0, 1.0);
        for (int i = 0; i < 36000; ++i)
        {
            const double quiet = share (random) < c.quietShare ? -25.0 : 0.0;
            blocks.push_back (energy (level (random) + quiet));
            shortTerms.push_back (energy (smoother (random) + quiet));
        }

        const auto h = histogramOf (blocks);
        EXPECT_NEAR (qor::cli::integratedLoudness ({ &h }), exactIntegrated (blocks), 0.001) << c.what;

        const auto [low, high] = exactPercentiles (shortTerms);
        const double range = qor::cli::loudnessRange (histogramOf (shortTerms));
        EXPECT_NEAR (range, high - low, 2.0 * binWidth) << c.what;
        EXPECT_GT (range, 1.0) << c.what;
    }
}

// The range's percentiles come from the counts of the bins above its gate:
// each is its bin's mean, exact where the bin holds one level, and within the
// bin otherwise. Readings under the relative gate (20 LU under their mean)
// and under the absolute gate are left out.
TEST (LoudnessHistogram, RangeIsTheExactPercentilesToOneBin)
{
    const auto repeated = [] (std::vector<std::pair<double, int>> levels)
    {
        std::vector<double> readings;
        for (auto [lufs, n] : levels)
            readings.insert (readings.end(), (size_t) n, energy (lufs));
        return readings;
    };
    std::vector<double> spread; // -40 .. -10 LUFS, evenly, with every tenth on a bin edge
    for (int i = 0; i <= 3000; ++i)
        spread.push_back (energy (-40.0 + 0.01 * i + (i % 10 == 0 ? 0.0 : 0.0037)));

    struct Case { const char* what; std::vector<double> readings; bool exact; };
    const Case cases[] = {
        { "one level", repeated ({ { -23.0, 500 } }), true },
        { "two levels", repeated ({ { -30.0, 300 }, { -20.0, 700 } }), true },
        { "a level under the relative gate", repeated ({ { -45.0, 900 }, { -24.0, 300 }, { -18.0, 300 } }), true },
        { "under the absolute gate", repeated ({ { -75.0, 900 }, { -27.0, 100 }, { -21.0, 300 } }), true },
        { "evenly spread", spread, false },
    };
    for (const auto& c : cases)
    {
        const auto [low, high] = exactPercentiles (c.readings);
        const double range = qor::cli::loudnessRange (histogramOf (c.readings));
        EXPECT_NEAR (range, high - low, c.exact ? 1e-9 : 2.0 * binWidth) << c.what;
    }
    EXPECT_EQ (qor::cli::loudnessRange (histogramOf (repeated ({ { -23.0, 500 } }))), 0.0);
    EXPECT_TRUE (std::isnan (qor::cli::loudnessRange (histogramOf (repeated ({ { -80.0, 50 } })))));
    EXPECT_TRUE (std::isnan (qor::cli::loudnessRange ({})));
}

// Histograms merged read what one histogram fed every reading reads: the
// album gates its files' blocks together by merging them. Merging into or
// from an empty one changes nothing.
TEST (LoudnessHistogram, MergedHistogramsReadAsOneFedBoth)
{
    std::mt19937 random (77);
    std::normal_distribution<double> loud (-16.0, 3.0), quiet (-24.0, 4.0);
    std::vector<double> a, b;
    for (int i = 0; i < 3000; ++i)
        a.push_back (energy (loud (random)));
    for (int i = 0; i < 5000; ++i)
        b.push_back (energy (quiet (random)));
    b.push_back (energy (-90.0)); // under the gate in both

    LoudnessHistogram both;
    for (size_t i = 0; i < b.size(); ++i)
    {
        if (i < a.size())
            both.add (a[i]);
        both.add (b[i]);
    }

    auto merged = histogramOf (a);
    const auto ofB = histogramOf (b);
    merged += ofB;
    EXPECT_EQ (merged.size(), both.size());
    EXPECT_EQ (merged.size(), a.size() + b.size() - 1);

    const double together = qor::cli::integratedLoudness ({ &both });
    EXPECT_NEAR (qor::cli::integratedLoudness ({ &merged }), together, 1e-9);
    const auto ofA = histogramOf (a);
    EXPECT_NEAR (qor::cli::integratedLoudness ({ &ofA, &ofB }), together, 1e-9);
    EXPECT_NEAR (qor::cli::loudnessRange (merged), qor::cli::loudnessRange (both), 1e-9);
    // The quiet one counts: together they read otherwise than the loud one alone.
    EXPECT_GT (std::abs (together - qor::cli::integratedLoudness ({ &ofA })), 0.5);

    LoudnessHistogram empty, fromEmpty;
    fromEmpty += merged;
    merged += empty;
    for (const auto* h : { &merged, &fromEmpty })
    {
        EXPECT_EQ (h->size(), both.size());
        EXPECT_NEAR (qor::cli::integratedLoudness ({ h }), together, 1e-9);
    }
}
} // namespace
