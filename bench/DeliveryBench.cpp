// The renderer's delivery stages, in ns per sample frame: dither to 16 bits,
// rate conversion at the usual ratios, and a whole file render with a loudness
// target (two passes through a spool) against a plain one.
#include "BenchSupport.h"
#include "Dither.h"
#include "RateConverter.h"
#include "Render.h"

namespace
{
using namespace qor::bench;

void BM_Dither16 (benchmark::State& state)
{
    constexpr int blockSize = 512;
    BlockFeed feed (programMaterial (48000.0, 2), blockSize);
    qor::cli::Dither dither (16, 2, true);
    for (auto _ : state)
    {
        auto& block = feed.next();
        dither.process (block, blockSize);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }
    reportFrames (state, blockSize);
}

// Arguments: input rate, output rate (frames counted at the input rate).
void BM_RateConversion (benchmark::State& state)
{
    constexpr int blockSize = 512;
    const double from = (double) state.range (0), to = (double) state.range (1);
    BlockFeed feed (programMaterial (from, 2), blockSize);
    juce::String error;
    qor::cli::RateConverter converter (from, to, 2, blockSize, error);
    float sink = 0.0f;
    const auto take = [&sink] (juce::AudioBuffer<float>& b, int n) { sink += b.getSample (0, n - 1); };
    for (auto _ : state)
        converter.process (feed.next(), blockSize, take);
    benchmark::DoNotOptimize (sink);
    reportFrames (state, blockSize);
}

// A 20 s stereo 48 kHz 24-bit file rendered to 16 bits, made once.
const juce::File& benchInput()
{
    static const juce::File file = []
    {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("qor-delivery-bench", ".wav");
        auto material = qor::demo::makeProgramMaterial (48000.0, 2, 20.0);
        const auto* format = qor::cli::outputFormatFor (f);
        qor::cli::Encoding encoding;
        qor::cli::writeAudioFile (f, material, 48000.0, *format, encoding, true);
        std::atexit ([] { juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("qor-delivery-bench.wav").deleteFile(); });
        return f;
    }();
    return file;
}

// Argument: 0 plain, 1 --loudness -16, 2 --rate 44100, 3 --loudness -16 --rate 44100.
void BM_RenderFile (benchmark::State& state)
{
    const auto& in = benchInput();
    const auto out = in.getSiblingFile ("qor-delivery-bench-out.wav");
    qor::cli::RenderOptions options;
    options.force = true;
    options.encoding.bits = 16;
    if ((state.range (0) & 1) != 0)
        options.delivery.level.loudness = -16.0;
    if ((state.range (0) & 2) != 0)
        options.delivery.rate = 44100;

    juce::int64 frames = 0;
    for (auto _ : state)
    {
        DirevProcessor processor;
        qor::cli::RenderSummary summary;
        const auto error = qor::cli::renderFile (in, out, processor, options, summary);
        if (error.isNotEmpty())
            state.SkipWithError (error.toRawUTF8());
        frames = summary.frames;
    }
    out.deleteFile();
    reportFrames (state, (int) frames);
}
} // namespace

BENCHMARK (BM_Dither16);
BENCHMARK (BM_RateConversion)->Args ({ 96000, 48000 })->Args ({ 48000, 44100 });
BENCHMARK (BM_RenderFile)->Arg (0)->Arg (1)->Arg (2)->Arg (3)->Unit (benchmark::kMillisecond)->Iterations (3);
