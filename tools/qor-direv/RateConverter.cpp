/*
 * Wraps a libsoxr resampler so that blocks of planar float audio can be pushed through one at a
 * time, with the output handed back through a callback. The constructor creates the libsoxr state
 * and sizes one reusable output buffer from the largest block. process() feeds blocks, and
 * finish() drains what libsoxr still holds and pads with silence if needed. Both count frames in
 * and out, and every hand-over goes through emitCapped(), so the total never passes
 * framesFor(frames in). Call process() for each block, then finish() once; after a failed
 * construction both return at once.
 */
#include "RateConverter.h"
#include "ExactCompare.h"

#include <soxr.h>

#include <cmath>

namespace qor::cli
{
// Owns the libsoxr handle and deletes it on destruction; `out` is reused for every call's output,
// and `in` holds one read pointer per channel at the current input position.
struct RateConverter::Impl
{
    soxr_t soxr = nullptr;
    juce::AudioBuffer<float> out;
    std::vector<const float*> in;
    ~Impl() { if (soxr != nullptr) soxr_delete (soxr); }

    // libsoxr takes an array of channel pointers it may write through.
    soxr_out_t outputs() { return const_cast<float**> (out.getArrayOfWritePointers()); }
};

RateConverter::RateConverter (double inputRate, double outputRate, int numChannels, int maxBlockFrames, juce::String& error)
    : impl (std::make_unique<Impl>()), rateIn (inputRate), rateOut (outputRate)
{
    const auto io = soxr_io_spec (SOXR_FLOAT32_S, SOXR_FLOAT32_S); // one array per channel, as JUCE keeps them
    const auto quality = soxr_quality_spec (SOXR_VHQ, 0);
    soxr_error_t problem = nullptr;
    // The last argument is null, so libsoxr runs with its default runtime settings.
    impl->soxr = soxr_create (inputRate, outputRate, (unsigned) numChannels, &problem, &io, &quality, nullptr);
    if (problem != nullptr)
    {
        error = "cannot convert " + juce::String (inputRate, 0) + " Hz to " + juce::String (outputRate, 0) + " Hz (libsoxr: "
              + juce::String (problem) + ")";
        // Left null so that process() and finish() return without emitting anything.
        impl->soxr = nullptr;
    }
    // Room for one full block at the new rate plus a margin: 512 frames from 44100 to 48000 Hz
    // give ceil(557.3) + 64 = 622 frames.
    const int room = (int) std::ceil ((double) maxBlockFrames * outputRate / inputRate) + 64;
    impl->out.setSize (numChannels, room);
}

RateConverter::~RateConverter() = default;

juce::int64 RateConverter::framesFor (juce::int64 inputFrames) const noexcept
{
    // Rounded to the nearest frame: 1000 frames from 44100 to 48000 Hz give 1088.4, so 1088.
    return (juce::int64) std::llround ((double) inputFrames * rateOut / rateIn);
}

void RateConverter::emitCapped (juce::AudioBuffer<float>& block, int numFrames, const Emit& emit)
{
    // libsoxr's flush may give a frame more than the length should have.
    const auto wanted = framesFor (framesIn);
    // Cuts the batch to what is still owed; the owed count is floored at zero, so a surplus gives
    // zero frames, never a negative count.
    numFrames = (int) juce::jmin ((juce::int64) numFrames, juce::jmax ((juce::int64) 0, wanted - framesOut));
    if (numFrames > 0)
    {
        framesOut += numFrames;
        emit (block, numFrames);
    }
}

void RateConverter::process (const juce::AudioBuffer<float>& block, int numFrames, const Emit& emit)
{
    if (impl->soxr == nullptr)
        return;
    // Counted before converting, so the cap in emitCapped already allows for this block's output.
    framesIn += numFrames;
    const int numChannels = block.getNumChannels();
    auto& in = impl->in;
    in.resize ((size_t) numChannels);
    // libsoxr may take only part of the input when the output buffer fills, so `done` advances by
    // what it consumed until the whole block is used.
    for (int done = 0; done < numFrames;)
    {
        for (int c = 0; c < numChannels; ++c)
            in[(size_t) c] = block.getReadPointer (c) + done;
        size_t used = 0, made = 0;
        soxr_process (impl->soxr, in.data(), (size_t) (numFrames - done), &used, impl->outputs(),
                      (size_t) impl->out.getNumSamples(), &made);
        done += (int) used;
        emitCapped (impl->out, (int) made, emit);
        // No input taken and no output made would otherwise loop forever.
        if (used == 0 && made == 0)
            break;
    }
}

void RateConverter::finish (const Emit& emit)
{
    if (impl->soxr == nullptr)
        return;
    for (;;)
    {
        size_t made = 0;
        // A null input tells libsoxr the stream has ended; this is repeated until it produces
        // nothing more.
        soxr_process (impl->soxr, nullptr, 0, nullptr, impl->outputs(), (size_t) impl->out.getNumSamples(), &made);
        if (made == 0)
            break;
        emitCapped (impl->out, (int) made, emit);
    }
    // Short of the length (a very short input): silence to the last frame.
    while (framesOut < framesFor (framesIn))
    {
        // Pads with at most one buffer of silence per pass.
        const int n = (int) juce::jmin ((juce::int64) impl->out.getNumSamples(), framesFor (framesIn) - framesOut);
        impl->out.clear (0, n);
        emitCapped (impl->out, n, emit);
    }
}

int nearestRate (const std::vector<int>& rates, double rate)
{
    // With no rates the requested rate itself comes back, truncated to an int.
    int best = rates.empty() ? (int) rate : rates.front();
    for (int r : rates)
        if (std::abs (r - rate) < std::abs (best - rate) || (qor::exactlyEqual (std::abs (r - rate), std::abs (best - rate)) && r > best))
            best = r;
    return best;
}
} // namespace qor::cli
