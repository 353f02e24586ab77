/*
 * Runs audio through a DirevProcessor block by block and gathers levels and loudness into a
 * RenderSummary. processBuffer() does this in place on a buffer in memory. renderFile() opens and
 * checks the input, chooses the output's format, encoding and rate, and prepares the processor. It
 * then builds a Delivery and an OutputFile and calls renderBlocks(), inside writeThroughTemporary
 * or directly when only measuring. Each block goes through renderBlock(), which feeds the
 * LoudnessMeter before and after the processor and passes the block's levels to the summary and an
 * optional callback. RenderSummary::describe() turns the gathered figures into the one-line
 * report.
 */
#include "Render.h"
#include "ExactCompare.h"

#include <algorithm>
#include <cstdlib>

namespace qor::cli
{
namespace
{
    juce::String dbText (float linear)
    {
        // Zero or a negative value gives "-inf dBFS"; a positive value below -200 dB shows as -200
        // through the floor given to gainToDecibels.
        return linear > 0.0f ? figureText (juce::Decibels::gainToDecibels (linear, -200.0f)) + " dBFS" : juce::String ("-inf dBFS");
    }

    // The arrow between input and output figures: "->" where the terminal's
    // locale may not show UTF-8 (the first of LC_ALL, LC_CTYPE and LANG that
    // is set decides, as for the C library).
    juce::String arrow()
    {
        // Only the first variable that is set and non-empty is looked at: LC_ALL=C with
        // LANG=en_US.UTF-8 gives " -> ", because of the break below.
        for (const auto* name : { "LC_ALL", "LC_CTYPE", "LANG" })
            if (const char* value = std::getenv (name); value != nullptr && *value != 0)
            {
                const auto locale = juce::String (value).toLowerCase();
                if (locale.contains ("utf-8") || locale.contains ("utf8"))
                    return juce::String (juce::CharPointer_UTF8 (" \xe2\x86\x92 "));
                break;
            }
        return " -> ";
    }

    // Samples that are not finite: none of the figures can use them (the
    // processor and the meter take them as silence), so the peaks do not either.
    juce::int64 countNonFinite (const juce::AudioBuffer<float>& block)
    {
        // Counts per channel, so one non-finite frame in a stereo block counts 2.
        juce::int64 count = 0;
        for (int c = 0; c < block.getNumChannels(); ++c)
        {
            const float* x = block.getReadPointer (c);
            for (int i = 0; i < block.getNumSamples(); ++i)
                count += std::isfinite (x[i]) ? 0 : 1;
        }
        return count;
    }

    float finitePeak (const juce::AudioBuffer<float>& block)
    {
        // Starts at 0, so a block with no finite samples has a peak of 0.
        float peak = 0.0f;
        for (int c = 0; c < block.getNumChannels(); ++c)
            for (int i = 0; i < block.getNumSamples(); ++i)
                if (const float x = block.getSample (c, i); std::isfinite (x))
                    peak = std::max (peak, std::abs (x));
        return peak;
    }

    BlockLevels publishedLevels (const DirevProcessor& processor, const LoudnessMeter& meter, juce::int64 start, int n)
    {
        // Must run after processBlock and meter.addOutput for the block, so that the processor's
        // published atomics and the meter's short-term readings include it.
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
    // Frames add up; the peaks and gain reduction keep the largest seen over all blocks.
    frames += block.numFrames;
    inputPeak = juce::jmax (inputPeak, block.inputPeak);
    outputPeak = juce::jmax (outputPeak, block.outputPeak);
    maxGainReductionDb = juce::jmax (maxGainReductionDb, block.gainReductionDb);
}

juce::String RenderSummary::describe() const
{
    // Computed once, since arrow() reads the environment.
    const auto to = arrow();
    const auto both = [&] (Figure figure)
    { return describeFigure (loudness.input, figure) + to + describeFigure (loudness.output, figure); };
    auto text = "input peak " + dbText (inputPeak) + ", output peak " + dbText (outputPeak)
              + ", max gain reduction " + figureText (maxGainReductionDb, 2) + " dB"
              + ", loudness " + both (Figure::integrated) + " LUFS"
              + ", true peak " + both (Figure::truePeak) + " dBTP";
    // The reason is placed just after the integrated loudness by replacing the seam " LUFS, true
    // peak" built above; without a reason, only a non-zero gain is added at the end.
    if (auto why = describeDecision (gain); why.isNotEmpty())
        text = text.replace (" LUFS, true peak", " LUFS (" + why + "), true peak");
    else if (! qor::exactlyEqual (gain.gainDb, 0.0))
        text << ", gain " << juce::String (gain.gainDb, 1) << " dB";
    if (nonFiniteSamples > 0)
        text << ", " << nonFiniteSamples << " input samples not finite (taken as silence)";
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
        // The block is processed in place, so the input's finite peak must be taken now, and only
        // when non-finite samples make the published peak unusable.
        const auto nonFinite = countNonFinite (block);
        const float inputPeak = nonFinite > 0 ? finitePeak (block) : 0.0f;
        // The meter reads the block before processBlock overwrites it and again after, giving
        // input and output loudness from one buffer.
        meter.addInput (block.getArrayOfReadPointers(), n);
        processor.processBlock (block, midi);
        meter.addOutput (block.getArrayOfReadPointers(), n);

        auto levels = publishedLevels (processor, meter, start, n);
        summary.nonFiniteSamples += nonFinite;
        // The processor's published input peak is replaced by the finite-only peak taken before
        // processing.
        if (nonFinite > 0)
            levels.inputPeak = inputPeak;
        // A non-finite published output peak is replaced by the finite peak of the processed
        // block.
        if (! std::isfinite (levels.outputPeak))
            levels.outputPeak = finitePeak (block);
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
        // The last block may be shorter: 1000 samples in blocks of 512 give 512 then 488.
        const int n = juce::jmin (blockSize, buffer.getNumSamples() - start);
        // This AudioBuffer refers to the buffer's own memory, so processing writes back into
        // `buffer`.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
        renderBlock (processor, meter, block, start, summary, onBlock);
    }

    // Integrated figures exist only after every block has been fed.
    summary.loudness = meter.finish();
    return summary;
}

namespace
{
    // The rate written: the one asked for, else the input's; Opus and MP3 take
    // only a few, so another is converted to the nearest they take.
    double outputRateFor (const FileFormat& format, double inputRate, int asked, juce::StringArray& notes)
    {
        // `asked` of 0 or less means no rate was asked for.
        const double wanted = asked > 0 ? asked : inputRate;
        // An empty rate list means the format takes any rate. For a format taking only {48000},
        // 44100 falls through to the note and 48000.
        if (format.rates.empty() || std::find (format.rates.begin(), format.rates.end(), (int) wanted) != format.rates.end())
            return wanted;
        const int nearest = nearestRate (format.rates, wanted);
        notes.add (juce::String (format.name) + " does not hold " + juce::String (wanted, 0) + " Hz: converted to " + juce::String (nearest) + " Hz");
        return nearest;
    }

    bool isBypassed (DirevProcessor& processor)
    {
        // The bypass parameter counts as on at 0.5 or above.
        return processor.parameters.getRawParameterValue (Params::ID::bypass)->load() >= 0.5f;
    }

    // Reads, processes and writes every block. `output` is open.
    juce::String renderBlocks (InputFile& input, OutputFile& output, DirevProcessor& processor, const RenderOptions& options,
                               Delivery& delivery, RenderSummary& summary, const BlockCallback& onBlock, RenderProgress* progress)
    {
        const int numChannels = input.numChannels();
        juce::AudioBuffer<float> block (numChannels, options.blockSize);
        LoudnessMeter meter (input.sampleRate(), numChannels, options.blockSize);

        // Bypassed, an integer file is written back as the integers it holds,
        // whatever their depth (the float path keeps 24 bits of a 32-bit sample).
        const auto in = input.encoding();
        // The stored integers can be copied only when nothing changes the samples and the output
        // can hold integers of that depth; measuring never writes, so it never takes this path.
        const bool passIntegers = isBypassed (processor) && ! in.floatingPoint && ! in.lossy && ! options.measureOnly
                                  && output.storesIntegersOf (in.bits) && ! options.delivery.changesSignal();

        // Reads until input.read gives no frames; `start` is the frame index of the current block.
        for (juce::int64 start = 0;;)
        {
            // Checked once per block, before the next read.
            if (options.cancel != nullptr && options.cancel->load())
                return "interrupted";

            int got = 0;
            if (auto error = input.read (block, options.blockSize, got); error.isNotEmpty())
                return error;
            if (got == 0)
                break;

            // A view over just the `got` frames read, so a short final read does not process stale
            // samples left in `block` from the previous read.
            juce::AudioBuffer<float> part (block.getArrayOfWritePointers(), numChannels, got);
            renderBlock (processor, meter, part, start, summary, onBlock);

            // renderBlock has already run either way, so the meter and summary are filled even
            // when the stored integers are written instead of the processed block.
            if (auto error = passIntegers ? output.writeStored (input.storedIntegers(), got) : delivery.add (part, got, output); error.isNotEmpty())
                return error;

            start += got;
            if (progress != nullptr)
                progress->doneFrames = start;
        }

        // Checked after the loop, so that an input that ended early is reported as an error rather
        // than rendered short.
        if (auto error = input.checkComplete(); error.isNotEmpty())
            return error;
        // Called after the last block so the delivery can write what it still holds.
        if (auto error = delivery.finish (output); error.isNotEmpty())
            return error;

        summary.loudness = meter.finish();
        summary.gain = delivery.decision();
        // The meter measured what left the processor; when the delivery measures what it
        // delivered, that replaces the output loudness and peak.
        if (delivery.measuresDelivered())
        {
            summary.loudness.output = delivery.delivered();
            summary.outputPeak = delivery.deliveredPeak();
        }
        return {};
    }
} // namespace

juce::String renderFile (const juce::File& in, const juce::File& out, DirevProcessor& processor, const RenderOptions& options, RenderSummary& summary,
                         const BlockCallback& onBlock, RenderProgress* progress)
{
    InputFile input;
    if (auto error = input.open (in); error.isNotEmpty())
        return error;

    // Checked after the input has opened and before anything touches the output path.
    if (sameFile (in, out))
        return "refusing to overwrite the input file " + quoted (in);

    if (auto error = checkOutputPath (out, options.force, options.outputFormat); error.isNotEmpty())
        return error;

    const auto* format = outputFormatFor (out, options.outputFormat);
    Encoding encoding;
    if (auto error = chooseEncoding (*format, options.encoding, input.encoding(), encoding); error.isNotEmpty())
        return error;
    juce::StringArray rateNotes;
    const double outputRate = outputRateFor (*format, input.sampleRate(), options.delivery.rate, rateNotes);
    // A negative length is passed on unchanged; otherwise it is scaled to the output rate: 441000
    // frames from 44100 to 48000 Hz give 480000.
    const auto outputLength = input.length() < 0 ? input.length() : (juce::int64) std::llround ((double) input.length() * outputRate / input.sampleRate());

    const int numChannels = input.numChannels();
    const auto& sized = formatForLength (*format, outputLength, numChannels, encoding);
    // Leaves 1 MiB below 0xffffffff bytes for the rest of the file: stereo 24-bit (6 bytes a
    // frame) allows up to 715,653,119 frames.
    if (sized.kind == FileFormat::Kind::aiff && outputLength > (0xffffffffLL - (1 << 20)) / (numChannels * encoding.bits / 8))
        return "the output would pass the 4 GiB an AIFF file can hold (write .caf, .w64 or .rf64)";

    // Prepared at the input's rate; any rate change happens later, in the delivery.
    if (! prepareProcessor (processor, numChannels, input.sampleRate(), options.blockSize))
        return "cannot prepare the processor for " + juce::String (numChannels) + " channels";

    if (progress != nullptr)
    {
        progress->sampleRate = input.sampleRate();
        // A negative length shows as 0 total frames.
        progress->totalFrames = juce::jmax ((juce::int64) 0, input.length());
    }

    // Reset so that a summary reused across files carries nothing over.
    summary = {};
    summary.sampleRate = input.sampleRate();
    summary.numChannels = numChannels;
    summary.encoding = encoding;
    summary.notes.addArray (rateNotes);
    // A different format back from formatForLength means the length forced the switch that the
    // note describes.
    if (&sized != format)
        summary.notes.add ("the output is over 4 GiB, more than a WAV header can say: written as RF64 (a WAV with 64-bit sizes)");

    // Null when the metadata is not to be carried over.
    const auto* metadata = options.keepMetadata ? &input.metadata() : nullptr;

    // Called with the descriptor and file from writeThroughTemporary, or with -1 and the target
    // when only measuring.
    const auto render = [&] (int fd, const juce::File& file) -> juce::String
    {
        const auto read = input.encoding();
        // Dither is asked for from the output and read encodings, and from whether processing or
        // the delivery changes the signal at all.
        Delivery::Setup setup { options.delivery, input.sampleRate(), outputRate, numChannels, options.blockSize, encoding, format->lossy(),
                                ditherNeeded (encoding.bits, encoding.floatingPoint, read.bits, read.floatingPoint || read.lossy,
                                              ! isBypassed (processor) || options.delivery.changesSignal()),
                                options.measureOnly };
        juce::String problem;
        Delivery delivery (setup, problem);
        if (problem.isNotEmpty())
            return problem;

        OutputFile output; // left closed when only measuring: nothing reaches it
        if (! options.measureOnly)
            if (auto error = output.open (fd, file, sized, outputRate, numChannels, encoding, metadata, &summary.notes); error.isNotEmpty())
                return error;
        if (auto error = renderBlocks (input, output, processor, options, delivery, summary, onBlock, progress); error.isNotEmpty())
            return error;
        if (options.measureOnly)
        {
            // Measuring ends here: there is no open output to close and no clipping to count.
            summary.measured = delivery.measuredTrack();
            return {};
        }
        if (auto error = output.close(); error.isNotEmpty())
            return error;
        // Read only after close(), once every sample has been written.
        summary.clippedSamples = output.clippedSamples();
        // The note is added only when a positive --gain is set.
        if (summary.clippedSamples > 0 && options.delivery.level.gainDb > 0.0)
            summary.notes.add (juce::String (summary.clippedSamples) + " samples clipped at full scale by --gain "
                               + juce::String (options.delivery.level.gainDb, 1) + " dB (a lower gain, --float, or --loudness with its ceiling keeps them)");
        return {};
    };

    // Measuring skips the temporary file, since nothing is written.
    if (options.measureOnly)
        return render (-1, out);

    return writeThroughTemporary (out, render);
}
} // namespace qor::cli
