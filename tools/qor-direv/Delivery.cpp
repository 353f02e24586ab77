#include "Delivery.h"
#include "ExactCompare.h"

#include <cmath>

namespace qor::cli
{
namespace
{
    void measure (LoudnessMeter& meter, const juce::AudioBuffer<float>& block, int n)
    {
        // The meter measures two signals side by side; here both are the delivered one.
        meter.addInput (block.getArrayOfReadPointers(), n);
        meter.addOutput (block.getArrayOfReadPointers(), n);
    }
} // namespace

Delivery::Delivery (const Setup& s, juce::String& error) : setup (s)
{
    const auto& options = setup.options;
    if (! qor::exactlyEqual (setup.outputRate, setup.inputRate))
        converter = std::make_unique<RateConverter> (setup.inputRate, setup.outputRate, setup.numChannels, setup.maxBlockFrames, error);

    // What the file will hold is measured when it differs from what was processed.
    const bool deliveredMeasured = options.changesSignal();
    if (deliveredMeasured && ! setup.measureOnly)
        deliveredMeter = std::make_unique<LoudnessMeter> (setup.outputRate, setup.numChannels, setup.maxBlockFrames);

    if (setup.measureOnly)
        firstPassMeter = std::make_unique<LoudnessMeter> (setup.outputRate, setup.numChannels, setup.maxBlockFrames);
    else if (options.level.needsMeasurement())
    {
        firstPassMeter = std::make_unique<LoudnessMeter> (setup.outputRate, setup.numChannels, setup.maxBlockFrames);
        spool = std::make_unique<Spool> (setup.numChannels);
        if (error.isEmpty())
            error = spool->error();
    }
    else
    {
        gain = decideGain (options.level, {});
        linearGain = (float) juce::Decibels::decibelsToGain (gain.gainDb, -1000.0);
    }

    // Integer outputs of up to 24 bits: the grid, with noise when the signal is
    // finer than it; where there is no noise to add and no delivered signal to
    // measure, the writer's own rounding does the same. A first pass that only
    // measures sets it up too: its margin is the second pass's.
    const bool noise = options.dither && setup.ditherNeeded;
    if (! setup.output.floatingPoint && ! setup.lossyOutput && setup.output.bits <= 24 && (noise || deliveredMeasured))
        dither.emplace (setup.output.bits, setup.numChannels, noise);

    chunk.setSize (setup.numChannels, setup.maxBlockFrames);
}

double Delivery::ceilingMargin() const noexcept
{
    // After the gain, dither (under 1 step) and rounding (half a step) move a
    // sample by less than 1.5 steps; interpolated, by less than twice that.
    return dither.has_value() ? 3.0 * (double) dither->step() : 0.0;
}

juce::String Delivery::add (juce::AudioBuffer<float>& block, int numFrames, OutputFile& out)
{
    if (converter == nullptr)
        return afterConversion (block, numFrames, out);

    converter->process (block, numFrames, [&] (juce::AudioBuffer<float>& converted, int n)
    {
        if (pending.isEmpty())
            pending = afterConversion (converted, n, out);
    });
    return pending;
}

juce::String Delivery::afterConversion (juce::AudioBuffer<float>& block, int numFrames, OutputFile& out)
{
    // The meters take blocks of at most maxBlockFrames; a converter may hand over more.
    for (int start = 0; start < numFrames;)
    {
        const int n = juce::jmin (setup.maxBlockFrames, numFrames - start);
        juce::AudioBuffer<float>* part = &block;
        if (start > 0 || n < numFrames)
        {
            for (int c = 0; c < setup.numChannels; ++c)
                chunk.copyFrom (c, 0, block, c, start, n);
            part = &chunk;
        }
        start += n;

        if (firstPassMeter != nullptr)
        {
            measure (*firstPassMeter, *part, n);
            if (spool != nullptr)
                if (auto error = spool->write (*part, n); error.isNotEmpty())
                    return error;
        }
        else if (auto error = deliver (*part, n, out); error.isNotEmpty())
            return error;
    }
    return {};
}

juce::String Delivery::deliver (juce::AudioBuffer<float>& block, int numFrames, OutputFile& out)
{
    applyGain (block, numFrames, linearGain);
    if (dither.has_value())
        dither->process (block, numFrames);
    if (deliveredMeter != nullptr)
    {
        measure (*deliveredMeter, block, numFrames);
        for (int c = 0; c < setup.numChannels; ++c)
            samplePeak = juce::jmax (samplePeak, block.getMagnitude (c, 0, numFrames));
    }
    frames += numFrames;
    return out.write (block, numFrames);
}

juce::String Delivery::finish (OutputFile& out)
{
    if (converter != nullptr)
    {
        converter->finish ([&] (juce::AudioBuffer<float>& converted, int n)
        {
            if (pending.isEmpty())
                pending = afterConversion (converted, n, out);
        });
        if (pending.isNotEmpty())
            return pending;
    }

    if (setup.measureOnly)
    {
        const auto figures = firstPassMeter->finish().output;
        measured = { firstPassMeter->outputBlocks(), figures.truePeak, ceilingMargin() };
        return {};
    }

    if (spool != nullptr)
    {
        gain = decideGain (setup.options.level, firstPassMeter->finish().output, ceilingMargin());
        linearGain = (float) juce::Decibels::decibelsToGain (gain.gainDb, -1000.0);
        if (auto error = spool->rewind(); error.isNotEmpty())
            return error;
        for (;;)
        {
            int got = 0;
            if (auto error = spool->read (chunk, got); error.isNotEmpty())
                return error;
            if (got == 0)
                break;
            if (auto error = deliver (chunk, got, out); error.isNotEmpty())
                return error;
        }
    }

    if (deliveredMeter != nullptr)
        deliveredFigures = deliveredMeter->finish().output;
    return {};
}
} // namespace qor::cli
