#include "Render.h"
#include "TemporaryOutput.h"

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
    auto text = "input peak " + dbText (inputPeak) + ", output peak " + dbText (outputPeak)
              + ", max gain reduction " + juce::String (maxGainReductionDb, 2) + " dB"
              + ", loudness " + loudnessText (loudness.input.integrated) + " -> " + loudnessText (loudness.output.integrated) + " LUFS"
              + ", true peak " + loudnessText (loudness.input.truePeak) + " -> " + loudnessText (loudness.output.truePeak) + " dBTP";
    if (clippedSamples > 0)
        text << ", " << clippedSamples << " samples clipped";
    return text;
}

RenderSummary processBuffer (DirevProcessor& processor, juce::AudioBuffer<float>& buffer, double sampleRate, int blockSize,
                             const BlockCallback& onBlock)
{
    RenderSummary summary;
    summary.sampleRate = sampleRate;
    summary.numChannels = buffer.getNumChannels();

    juce::MidiBuffer midi;
    LoudnessMeter meter (sampleRate, buffer.getNumChannels(), blockSize);

    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        const int n = juce::jmin (blockSize, buffer.getNumSamples() - start);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
        meter.addInput (block.getArrayOfReadPointers(), n);
        processor.processBlock (block, midi);
        meter.addOutput (block.getArrayOfReadPointers(), n);

        const auto levels = publishedLevels (processor, meter, start, n);
        summary.add (levels);
        if (onBlock)
            onBlock (levels);
    }

    summary.loudness = meter.finish();
    return summary;
}

juce::String renderFile (const juce::File& in, const juce::File& out, DirevProcessor& processor, const RenderOptions& options, RenderSummary& summary,
                         const BlockCallback& onBlock, RenderProgress* progress)
{
    InputFile input;
    if (auto error = input.open (in); error.isNotEmpty())
        return error;

    if (sameFile (in, out))
        return "refusing to overwrite the input file " + quoted (in);

    if (auto error = checkOutputPath (out, options.force); error.isNotEmpty())
        return error;

    Encoding encoding;
    if (auto error = chooseEncoding (out, options.encoding, input.encoding(), encoding); error.isNotEmpty())
        return error;

    const int numChannels = input.numChannels();
    if (! prepareProcessor (processor, numChannels, input.sampleRate(), options.blockSize))
        return "cannot prepare the processor for " + juce::String (numChannels) + " channels";

    if (progress != nullptr)
    {
        progress->sampleRate = input.sampleRate();
        progress->totalFrames = input.length();
    }

    summary = {};
    summary.sampleRate = input.sampleRate();
    summary.numChannels = numChannels;
    summary.encoding = encoding;

    TemporaryOutput temp (out);

    {
        OutputFile output;
        if (auto error = output.open (temp.getFile(), input.sampleRate(), numChannels, encoding, options.blockSize); error.isNotEmpty())
            return error;

        juce::AudioBuffer<float> block (numChannels, options.blockSize);
        juce::MidiBuffer midi;
        LoudnessMeter meter (input.sampleRate(), numChannels, options.blockSize);

        for (juce::int64 start = 0; start < input.length(); start += options.blockSize)
        {
            if (options.cancel != nullptr && options.cancel->load())
                return "interrupted";

            const int n = (int) juce::jmin ((juce::int64) options.blockSize, input.length() - start);
            block.setSize (numChannels, n, false, false, true);

            if (auto error = input.read (block, start, n); error.isNotEmpty())
                return error;

            meter.addInput (block.getArrayOfReadPointers(), n);
            processor.processBlock (block, midi);
            meter.addOutput (block.getArrayOfReadPointers(), n);

            const auto levels = publishedLevels (processor, meter, start, n);
            summary.add (levels);
            if (onBlock)
                onBlock (levels);

            if (auto error = output.write (block, n); error.isNotEmpty())
                return error;

            if (progress != nullptr)
                progress->doneFrames = start + n;
        }

        if (auto error = output.close(); error.isNotEmpty())
            return error;
        summary.clippedSamples = output.clippedSamples();
        summary.loudness = meter.finish();
    }

    if (! temp.overwriteTarget())
        return "cannot move the result to " + quoted (out);

    return {};
}
} // namespace qor::cli
