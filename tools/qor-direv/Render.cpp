#include "Render.h"

namespace qor::cli
{
namespace
{
    juce::String dbText (float linear)
    {
        return linear > 0.0f ? juce::String (juce::Decibels::gainToDecibels (linear, -200.0f), 1) + " dBFS" : juce::String ("-inf dBFS");
    }

    // Checks that `out` may be written, creating its folder if needed.
    juce::String checkOutput (const juce::File& out, const juce::File& in, bool force)
    {
        if (in != juce::File() && out == in)
            return "refusing to overwrite the input file \"" + in.getFullPathName() + "\"";

        if (out.isDirectory())
            return "\"" + out.getFullPathName() + "\" is a directory";

        if (out.exists() && ! force)
            return "\"" + out.getFullPathName() + "\" exists (use --force to replace it)";

        if (formats().findFormatForFileExtension (out.getFileExtension()) == nullptr)
            return "unknown output format \"" + out.getFileExtension() + "\" (use .wav, .aif, .aiff, .flac or .ogg)";

        const auto folder = out.getParentDirectory();
        if (! folder.isDirectory() && ! folder.createDirectory())
            return "cannot create folder \"" + folder.getFullPathName() + "\"";

        return {};
    }

    std::unique_ptr<juce::AudioFormatWriter> makeWriter (const juce::File& file, double sampleRate, int numChannels, int bits, juce::String& error)
    {
        auto* format = formats().findFormatForFileExtension (file.getFileExtension());
        std::unique_ptr<juce::OutputStream> stream (file.createOutputStream());

        if (format == nullptr || stream == nullptr)
        {
            error = "cannot write \"" + file.getFullPathName() + "\"";
            return {};
        }

        auto possible = format->getPossibleBitDepths();
        if (! possible.contains (bits) && ! possible.isEmpty())
            bits = possible.contains (24) ? 24 : possible.getLast();

        std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels, bits, {}, 0));

        if (writer == nullptr)
        {
            error = "cannot write " + juce::String (bits) + "-bit " + format->getFormatName() + " at " + juce::String (sampleRate) + " Hz";
            return {};
        }

        stream.release(); // the writer owns it now
        return writer;
    }
} // namespace

juce::AudioFormatManager& formats()
{
    struct Registered : juce::AudioFormatManager
    {
        Registered() { registerBasicFormats(); }
    };
    static Registered manager;
    return manager;
}

void RenderSummary::add (const BlockLevels& block)
{
    frames += block.numFrames;
    inputPeak = juce::jmax (inputPeak, block.inputPeak);
    outputPeak = juce::jmax (outputPeak, block.outputPeak);
    maxGainReductionDb = juce::jmax (maxGainReductionDb, block.gainReductionDb);
}

juce::String RenderSummary::describe() const
{
    return "input peak " + dbText (inputPeak) + ", output peak " + dbText (outputPeak)
         + ", max gain reduction " + juce::String (maxGainReductionDb, 2) + " dB";
}

bool prepareProcessor (DirevProcessor& processor, int numChannels, double sampleRate, int blockSize)
{
    if (numChannels != 1 && numChannels != 2)
        return false;

    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);

    if (! processor.setBusesLayout (layout))
        return false;

    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
    return true;
}

RenderSummary processBuffer (DirevProcessor& processor, juce::AudioBuffer<float>& buffer, double sampleRate, int blockSize,
                             const BlockCallback& onBlock)
{
    RenderSummary summary;
    summary.sampleRate = sampleRate;
    summary.numChannels = buffer.getNumChannels();

    juce::MidiBuffer midi;

    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        const int n = juce::jmin (blockSize, buffer.getNumSamples() - start);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
        processor.processBlock (block, midi);

        BlockLevels levels { start, n,
                             processor.meterLevels.inputPeak.load(),
                             processor.meterLevels.outputPeak.load(),
                             processor.meterLevels.gainReductionDb.load() };
        summary.add (levels);
        if (onBlock)
            onBlock (levels);
    }

    return summary;
}

juce::String writeAudioFile (const juce::File& out, const juce::AudioBuffer<float>& buffer, double sampleRate,
                             int bitsPerSample, bool force)
{
    if (auto error = checkOutput (out, {}, force); error.isNotEmpty())
        return error;

    juce::TemporaryFile temp (out);
    juce::String error;

    {
        auto writer = makeWriter (temp.getFile(), sampleRate, buffer.getNumChannels(), bitsPerSample, error);
        if (writer == nullptr)
            return error;

        if (! writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()))
            return "writing \"" + out.getFullPathName() + "\" failed";
    }

    if (! temp.overwriteTargetFileWithTemporary())
        return "cannot move the result to \"" + out.getFullPathName() + "\"";

    return {};
}

juce::String renderFile (const juce::File& in, const juce::File& out, const RenderOptions& options, RenderSummary& summary,
                         const BlockCallback& onBlock)
{
    if (! in.exists())
        return "\"" + in.getFullPathName() + "\" does not exist";
    if (in.isDirectory())
        return "\"" + in.getFullPathName() + "\" is a directory, not an audio file";

    std::unique_ptr<juce::AudioFormatReader> reader (formats().createReaderFor (in));
    if (reader == nullptr)
        return "\"" + in.getFullPathName() + "\" is not a readable audio file";

    const int numChannels = (int) reader->numChannels;
    if (numChannels < 1 || numChannels > 2)
        return "\"" + in.getFullPathName() + "\" has " + juce::String (numChannels) + " channels; only mono and stereo files can be processed";

    if (auto error = checkOutput (out, in, options.force); error.isNotEmpty())
        return error;

    DirevProcessor processor;
    if (! prepareProcessor (processor, numChannels, reader->sampleRate, options.blockSize))
        return "cannot prepare the processor for " + juce::String (numChannels) + " channels";

    if (auto error = applySettings (processor, options.settings); error.isNotEmpty())
        return error;

    juce::TemporaryFile temp (out);
    juce::String error;

    {
        const int bits = options.bitsPerSample > 0 ? options.bitsPerSample : (int) reader->bitsPerSample;
        auto writer = makeWriter (temp.getFile(), reader->sampleRate, numChannels, bits, error);
        if (writer == nullptr)
            return error;

        summary = {};
        summary.sampleRate = reader->sampleRate;
        summary.numChannels = numChannels;

        juce::AudioBuffer<float> block (numChannels, options.blockSize);
        juce::MidiBuffer midi;

        for (juce::int64 start = 0; start < reader->lengthInSamples; start += options.blockSize)
        {
            const int n = (int) juce::jmin ((juce::int64) options.blockSize, reader->lengthInSamples - start);
            block.setSize (numChannels, n, false, false, true);

            if (! reader->read (&block, 0, n, start, true, true))
                return "reading \"" + in.getFullPathName() + "\" failed";

            processor.processBlock (block, midi);

            BlockLevels levels { start, n,
                                 processor.meterLevels.inputPeak.load(),
                                 processor.meterLevels.outputPeak.load(),
                                 processor.meterLevels.gainReductionDb.load() };
            summary.add (levels);
            if (onBlock)
                onBlock (levels);

            if (! writer->writeFromAudioSampleBuffer (block, 0, n))
                return "writing \"" + out.getFullPathName() + "\" failed";
        }
    }

    if (! temp.overwriteTargetFileWithTemporary())
        return "cannot move the result to \"" + out.getFullPathName() + "\"";

    return {};
}
} // namespace qor::cli
