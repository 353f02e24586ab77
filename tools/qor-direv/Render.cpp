#include "Render.h"
#include "StandardStreams.h"
#include "TemporaryOutput.h"

#include <algorithm>

namespace qor::cli
{
namespace
{
    juce::String dbText (float linear)
    {
        return linear > 0.0f ? juce::String (juce::Decibels::gainToDecibels (linear, -200.0f), 1) + " dBFS" : juce::String ("-inf dBFS");
    }

    // One decimal, "-inf" for silence.
    juce::String loudnessText (double value)
    {
        return std::isfinite (value) ? juce::String (value, 1) : juce::String (value > 0 ? "inf" : "-inf");
    }

    BlockLevels publishedLevels (const DirevProcessor& processor, const LoudnessMeter& meter, juce::int64 start, int n)
    {
        return { start, n,
                 processor.meterLevels.inputPeak.load(),
                 processor.meterLevels.outputPeak.load(),
                 processor.meterLevels.gainReductionDb.load(),
                 meter.inputShortTerm(),
                 meter.outputShortTerm() };
    }
} // namespace

void RenderSummary::add (const BlockLevels& block)
{
    frames += block.numFrames;
    inputPeak = juce::jmax (inputPeak, block.inputPeak);
    outputPeak = juce::jmax (outputPeak, block.outputPeak);
    maxGainReductionDb = juce::jmax (maxGainReductionDb, block.gainReductionDb);
}

juce::String RenderSummary::describe() const
{
    const auto arrow = juce::String (juce::CharPointer_UTF8 (" \xe2\x86\x92 "));
    auto text = "input peak " + dbText (inputPeak) + ", output peak " + dbText (outputPeak)
              + ", max gain reduction " + juce::String (maxGainReductionDb, 2) + " dB"
              + ", loudness " + loudnessText (loudness.input.integrated) + arrow + loudnessText (loudness.output.integrated) + " LUFS"
              + ", true peak " + loudnessText (loudness.input.truePeak) + arrow + loudnessText (loudness.output.truePeak) + " dBTP";
    if (clippedSamples > 0)
        text << ", " << clippedSamples << " samples clipped";
    return text;
}

namespace
{
    // One block through the meter and the processor; its levels go to the summary.
    void renderBlock (DirevProcessor& processor, LoudnessMeter& meter, juce::AudioBuffer<float>& block, juce::int64 start,
                      RenderSummary& summary, const BlockCallback& onBlock)
    {
        const int n = block.getNumSamples();
        juce::MidiBuffer midi;
        meter.addInput (block.getArrayOfReadPointers(), n);
        processor.processBlock (block, midi);
        meter.addOutput (block.getArrayOfReadPointers(), n);

        const auto levels = publishedLevels (processor, meter, start, n);
        summary.add (levels);
        if (onBlock)
            onBlock (levels);
    }
} // namespace

RenderSummary processBuffer (DirevProcessor& processor, juce::AudioBuffer<float>& buffer, double sampleRate, int blockSize,
                             const BlockCallback& onBlock)
{
    RenderSummary summary;
    summary.sampleRate = sampleRate;
    summary.numChannels = buffer.getNumChannels();

    LoudnessMeter meter (sampleRate, buffer.getNumChannels(), blockSize);

    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        const int n = juce::jmin (blockSize, buffer.getNumSamples() - start);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
        renderBlock (processor, meter, block, start, summary, onBlock);
    }

    summary.loudness = meter.finish();
    return summary;
}

namespace
{
    // Opus and MP3 take a few sample rates; the renderer does not resample.
    juce::String checkRate (const FileFormat& format, double rate)
    {
        if (format.rates.empty() || std::find (format.rates.begin(), format.rates.end(), (int) rate) != format.rates.end())
            return {};
        juce::StringArray rates;
        for (auto r : format.rates)
            rates.add (juce::String (r));
        return juce::String (format.name) + " takes " + rates.joinIntoString (", ") + " Hz; the input is "
             + juce::String (rate, 0) + " Hz (choose another format, or resample first)";
    }

    bool isBypassed (DirevProcessor& processor)
    {
        return processor.parameters.getRawParameterValue (Params::ID::bypass)->load() >= 0.5f;
    }

    // Reads, processes and writes every block. `output` is open.
    juce::String renderBlocks (InputFile& input, OutputFile& output, DirevProcessor& processor, const RenderOptions& options,
                               RenderSummary& summary, const BlockCallback& onBlock, RenderProgress* progress)
    {
        const int numChannels = input.numChannels();
        juce::AudioBuffer<float> block (numChannels, options.blockSize);
        LoudnessMeter meter (input.sampleRate(), numChannels, options.blockSize);

        // Bypassed, an integer file is written back as the integers it holds,
        // whatever their depth (the float path keeps 24 bits of a 32-bit sample).
        const auto in = input.encoding();
        const bool passIntegers = isBypassed (processor) && ! in.floatingPoint && ! in.lossy
                                  && output.storesIntegersOf (in.bits);

        for (juce::int64 start = 0;;)
        {
            if (options.cancel != nullptr && options.cancel->load())
                return "interrupted";

            int got = 0;
            if (auto error = input.read (block, options.blockSize, got); error.isNotEmpty())
                return error;
            if (got == 0)
                break;

            juce::AudioBuffer<float> part (block.getArrayOfWritePointers(), numChannels, got);
            renderBlock (processor, meter, part, start, summary, onBlock);

            if (auto error = passIntegers ? output.writeStored (input.storedIntegers(), got) : output.write (part, got); error.isNotEmpty())
                return error;

            start += got;
            if (progress != nullptr)
                progress->doneFrames = start;
        }

        summary.loudness = meter.finish();
        return input.checkComplete();
    }
} // namespace

juce::String renderFile (const juce::File& in, const juce::File& out, DirevProcessor& processor, const RenderOptions& options, RenderSummary& summary,
                         const BlockCallback& onBlock, RenderProgress* progress)
{
    InputFile input;
    if (auto error = input.open (in); error.isNotEmpty())
        return error;

    if (sameFile (in, out))
        return "refusing to overwrite the input file " + quoted (in);

    if (auto error = checkOutputPath (out, options.force, options.outputFormat); error.isNotEmpty())
        return error;

    const auto* format = outputFormatFor (out, options.outputFormat);
    Encoding encoding;
    if (auto error = chooseEncoding (*format, options.encoding, input.encoding(), encoding); error.isNotEmpty())
        return error;
    if (auto error = checkRate (*format, input.sampleRate()); error.isNotEmpty())
        return error;

    const int numChannels = input.numChannels();
    const auto& sized = formatForLength (*format, input.length(), numChannels, encoding);
    if (sized.kind == FileFormat::Kind::aiff && input.length() > (0xffffffffLL - (1 << 20)) / (numChannels * encoding.bits / 8))
        return "the output would pass the 4 GiB an AIFF file can hold (write .caf, .w64 or .rf64)";

    if (! prepareProcessor (processor, numChannels, input.sampleRate(), options.blockSize))
        return "cannot prepare the processor for " + juce::String (numChannels) + " channels";

    if (progress != nullptr)
    {
        progress->sampleRate = input.sampleRate();
        progress->totalFrames = juce::jmax ((juce::int64) 0, input.length());
    }

    summary = {};
    summary.sampleRate = input.sampleRate();
    summary.numChannels = numChannels;
    summary.encoding = encoding;
    if (&sized != format)
        summary.notes.add ("the output is over 4 GiB, more than a WAV header can say: written as RF64 (a WAV with 64-bit sizes)");

    const auto* metadata = options.keepMetadata ? &input.metadata() : nullptr;

    const auto render = [&] (int fd, const juce::File& file) -> juce::String
    {
        OutputFile output;
        if (auto error = output.open (fd, file, sized, input.sampleRate(), numChannels, encoding, metadata, &summary.notes); error.isNotEmpty())
            return error;
        if (auto error = renderBlocks (input, output, processor, options, summary, onBlock, progress); error.isNotEmpty())
            return error;
        if (auto error = output.close(); error.isNotEmpty())
            return error;
        summary.clippedSamples = output.clippedSamples();
        return {};
    };

    if (isStandardOutput (out))
    {
        StandardOutputSpool spool;
        if (spool.descriptor() < 0)
            return spool.error();
        if (auto error = render (spool.descriptor(), out); error.isNotEmpty())
            return error;
        return spool.copyToStandardOutput();
    }

    TemporaryOutput temp (out);
    if (auto error = render (-1, temp.getFile()); error.isNotEmpty())
        return error;

    if (! temp.overwriteTarget())
        return "cannot move the result to " + quoted (out);

    return {};
}
} // namespace qor::cli
