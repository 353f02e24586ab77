// Any bytes given to the renderer's one reader of audio (libsndfile through
// virtual I/O, the FLAC checksum pass, the checks on what a header states,
// the metadata): no crash, no undefined behaviour, no runaway time or memory,
// and what it accepts it reports sanely. Each input is read as a file and as
// a stream (the road a pipe takes, where a header's length may be unknown).
#include "InputFile.h"
#include "FuzzSupport.h"

#include <cmath>

namespace
{
void readAll (const uint8_t* data, size_t size, bool streamed)
{
    qor::cli::InputFile input;
    if (input.open (qor::cli::memorySource (data, size), "fuzz input", streamed, true).isNotEmpty())
        return;

    if (input.numChannels() < 1 || input.numChannels() > 2 || ! (input.sampleRate() >= 1000.0 && input.sampleRate() <= 768000.0))
        qor::fuzz::fail ("an input outside what the reader promises was accepted");

    const auto& metadata = input.metadata();
    for (const auto& [kind, text] : metadata.texts)
        if (text.empty())
            qor::fuzz::fail ("an empty text was taken");
    if (metadata.instrument.has_value() && (metadata.instrument->loop_count < 0 || metadata.instrument->loop_count > 16))
        qor::fuzz::fail ("a loop count beyond the instrument's loops");

    // Decoding is bounded by the bytes; a header may still promise far more.
    constexpr int block = 512, maxFrames = 1 << 18;
    juce::AudioBuffer<float> buffer (input.numChannels(), block);
    for (int done = 0, got = 0; done < maxFrames; done += got)
    {
        if (input.read (buffer, block, got).isNotEmpty() || got == 0)
            break;
        if (got < 0 || got > block)
            qor::fuzz::fail ("a read gave more frames than asked");
    }

    input.checkComplete();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    readAll (data, size, false);
    readAll (data, size, true);
    return 0;
}
