// Sample-rate conversion: tones keep their level with nothing else above
// -120 dBFS, a tone past the new Nyquist frequency is gone, and the length is
// right to the frame; through the renderer, Opus and MP3 outputs are converted
// to a rate they hold instead of refused.
#include "CliSupport.h"
#include "RateConverter.h"
#include "SoundFiles.h"

#include <cmath>
#include <complex>

using namespace qor::test;

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;

// `seconds` of a sine at `dbfs`, converted from `from` to `to` Hz in blocks of 512.
std::vector<double> convertedTone (double from, double to, double frequency, double dbfs, double seconds, juce::int64& inFrames)
{
    constexpr int block = 512;
    juce::String error;
    qor::cli::RateConverter converter (from, to, 1, block, error);
    EXPECT_TRUE (error.isEmpty()) << error;

    std::vector<double> out;
    const auto take = [&out] (juce::AudioBuffer<float>& b, int n)
    {
        for (int i = 0; i < n; ++i)
            out.push_back (b.getSample (0, i));
    };
    inFrames = (juce::int64) (seconds * from) + 17; // a length no block size divides
    const double amplitude = std::pow (10.0, dbfs / 20.0);
    juce::AudioBuffer<float> in (1, block);
    for (juce::int64 start = 0; start < inFrames; start += block)
    {
        const int n = (int) std::min<juce::int64> (block, inFrames - start);
        for (int i = 0; i < n; ++i)
            in.setSample (0, i, (float) (amplitude * std::sin (2.0 * pi * frequency * (double) (start + i) / from)));
        converter.process (in, n, take);
    }
    converter.finish (take);
    return out;
}

double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 60; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

// The level (dBFS of a sine's peak) in each bin of a Kaiser-windowed (beta 20,
// side lobes under -190 dB) DFT of n samples from `start`; bins 0..n/2.
std::vector<double> spectrum (const std::vector<double>& x, size_t start, int n)
{
    std::vector<std::complex<double>> a ((size_t) n);
    double windowSum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double r = 2.0 * i / (n - 1) - 1.0;
        const double w = besselI0 (20.0 * std::sqrt (1.0 - r * r)) / besselI0 (20.0);
        a[(size_t) i] = x[start + (size_t) i] * w;
        windowSum += w;
    }
    // Iterative radix-2 FFT.
    for (int i = 1, j = 0; i < n; ++i)
    {
        int bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (a[(size_t) i], a[(size_t) j]);
    }
    for (int len = 2; len <= n; len <<= 1)
    {
        const auto step = std::polar (1.0, -2.0 * pi / len);
        for (int i = 0; i < n; i += len)
        {
            std::complex<double> w (1.0);
            for (int k = 0; k < len / 2; ++k, w *= step)
            {
                const auto u = a[(size_t) (i + k)], v = a[(size_t) (i + k + len / 2)] * w;
                a[(size_t) (i + k)] = u + v;
                a[(size_t) (i + k + len / 2)] = u - v;
            }
        }
    }
    std::vector<double> levels ((size_t) n / 2 + 1);
    for (size_t k = 0; k < levels.size(); ++k)
        levels[k] = 20.0 * std::log10 (std::abs (a[k]) * 2.0 / windowSum + 1e-300);
    return levels;
}

double rmsDb (const std::vector<double>& x, size_t start, size_t count)
{
    double sum = 0.0;
    for (size_t i = start; i < start + count; ++i)
        sum += x[i] * x[i];
    return 10.0 * std::log10 (sum / (double) count * 2.0); // a sine's peak level
}
} // namespace

// 1 kHz and 18 kHz through the usual conversions: level within 0.01 dB,
// everything else under -120 dBFS, the length round (frames x ratio).
TEST (RateConverter, TonesKeepTheirLevelAndNothingElseAppears)
{
    struct Case { double from, to, frequency; };
    const Case cases[] = { { 48000, 44100, 1000 }, { 48000, 44100, 18000 }, { 96000, 48000, 1000 },
                           { 96000, 48000, 18000 }, { 44100, 96000, 18000 } };
    constexpr int n = 65536;
    for (const auto& c : cases)
    {
        juce::int64 inFrames = 0;
        const auto out = convertedTone (c.from, c.to, c.frequency, -1.0, 3.0, inFrames);
        ASSERT_EQ ((juce::int64) out.size(), std::llround ((double) inFrames * c.to / c.from)) << c.from << " -> " << c.to;

        // Away from the edges, where the filter sees the tone start and stop.
        const size_t start = (size_t) (0.5 * c.to);
        EXPECT_NEAR (rmsDb (out, start, (size_t) c.to), -1.0, 0.01) << c.from << " -> " << c.to << ", " << c.frequency << " Hz";

        const auto levels = spectrum (out, start, n);
        const auto toneBin = (size_t) std::lround (c.frequency / c.to * n);
        double worst = -400.0;
        for (size_t k = 0; k < levels.size(); ++k)
            if (k + 16 < toneBin || k > toneBin + 16)
                worst = std::max (worst, levels[k]);
        EXPECT_LT (worst, -120.0) << c.from << " -> " << c.to << ", " << c.frequency << " Hz";
    }
}

// A tone the new rate cannot hold is removed, not folded back.
TEST (RateConverter, ToneAboveTheNewNyquistIsGone)
{
    for (const auto& [from, to, frequency] : { std::tuple { 48000.0, 44100.0, 23000.0 }, std::tuple { 96000.0, 48000.0, 30000.0 },
                                               std::tuple { 96000.0, 44100.0, 40000.0 } })
    {
        juce::int64 inFrames = 0;
        const auto out = convertedTone (from, to, frequency, -1.0, 3.0, inFrames);
        const auto levels = spectrum (out, (size_t) (0.5 * to), 65536);
        EXPECT_LT (*std::max_element (levels.begin(), levels.end()), -120.0) << from << " -> " << to << ", " << frequency << " Hz";
    }
}

// Short inputs too come out at their exact converted length.
TEST (RateConverter, LengthIsRightToTheFrame)
{
    for (const juce::int64 frames : { 1, 2, 3, 511, 512, 513, 4410, 100003 })
        for (const auto& [from, to] : { std::pair { 44100.0, 48000.0 }, std::pair { 48000.0, 44100.0 }, std::pair { 96000.0, 8000.0 } })
        {
            juce::String error;
            qor::cli::RateConverter converter (from, to, 2, 512, error);
            juce::int64 got = 0;
            const auto count = [&got] (juce::AudioBuffer<float>&, int n) { got += n; };
            juce::AudioBuffer<float> block (2, 512);
            block.clear();
            for (juce::int64 done = 0; done < frames; done += 512)
                converter.process (block, (int) std::min<juce::int64> (512, frames - done), count);
            converter.finish (count);
            EXPECT_EQ (got, std::llround ((double) frames * to / from)) << frames << " frames, " << from << " -> " << to;
        }
}

// Through the renderer: --rate writes the new rate and length; Opus and MP3
// at a rate they do not hold go to the nearest they do, with a note.
TEST (RateConverter, RendererConvertsAfterProcessing)
{
    ScratchFolder folder;
    constexpr int frames = 44100 * 2 + 7;
    writeSound (folder["in.wav"], SF_FORMAT_WAV | SF_FORMAT_PCM_24, 44100, 2, randomStored ((size_t) frames * 2, 24));
    writeSound (folder["high.wav"], SF_FORMAT_WAV | SF_FORMAT_PCM_16, 96000, 2, randomStored ((size_t) 96000 * 2, 16));

    auto run = runTool (folder.dir, { "render", "in.wav", "out.wav", "--rate", "48000" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    auto s = readSound (folder["out.wav"]);
    EXPECT_EQ (s.rate, 48000);
    EXPECT_EQ (s.frames, (sf_count_t) std::llround (frames * 48000.0 / 44100.0));

    struct Case { const char* in; const char* out; int rate; const char* note; };
    const Case cases[] = {
        { "in.wav", "out.opus", 48000, "Opus does not hold 44100 Hz: converted to 48000 Hz" },
        { "high.wav", "out.mp3", 48000, "MP3 does not hold 96000 Hz: converted to 48000 Hz" },
    };
    for (const auto& c : cases)
    {
        run = runTool (folder.dir, { "render", c.in, c.out });
        ASSERT_EQ (run.exitCode, 0) << c.out << ": " << run.err;
        EXPECT_NE ((run.out + run.err).find (c.note), std::string::npos) << run.out << run.err;
        s = readSound (folder[c.out]);
        EXPECT_EQ (s.rate, c.rate) << c.out;
    }
}
