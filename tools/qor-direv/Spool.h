#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace qor::cli
{
// Holds a rendered signal between the pass that measures it and the pass that
// delivers it: 32-bit float frames in a temporary file that is unlinked from
// the start, so nothing is left behind whatever ends the program (an error, a
// signal, kill -9). Memory stays one block whatever the length.
class Spool
{
public:
    explicit Spool (int numChannels);
    ~Spool();

    // Empty when the spool is ready; else why not (no room for a temporary file).
    const juce::String& error() const noexcept { return problem; }

    juce::String write (const juce::AudioBuffer<float>&, int numFrames);
    // Back to the start, for reading.
    juce::String rewind();
    // The next frames, up to the buffer's size; `got` 0 at the end.
    juce::String read (juce::AudioBuffer<float>&, int& got);

    juce::int64 frames() const noexcept { return written; }

private:
    int fd = -1, channels;
    juce::String problem;
    juce::int64 written = 0, readFrames = 0;
    std::vector<float> interleaved;

    JUCE_DECLARE_NON_COPYABLE (Spool)
};
} // namespace qor::cli
