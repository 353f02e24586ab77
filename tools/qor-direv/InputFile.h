#pragma once

#include "AudioFormats.h"
#include "ByteSource.h"
#include "Metadata.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <sndfile.h>

#include <memory>
#include <vector>

// The read stage: audio files through libsndfile, which reads every format a
// studio hands over (WAV, RF64, Wave64, AIFF, CAF, FLAC, Ogg Vorbis, Opus, MP3
// and more), each checked for damage on whichever road its bytes came by.
namespace qor::cli
{
// An open input.
class InputFile
{
public:
    InputFile();
    ~InputFile();

    // A file, or standard input when given standardInput(). `verify` decodes a
    // FLAC stream once to find damage that decoding alone would pass over.
    juce::String open (const juce::File&, bool verify = true);

    // The one way bytes become audio. `named` is how messages name the input;
    // `streamed` says the bytes came through a pipe, whose writer could not
    // go back to fill in the lengths of a WAV or AIFF header.
    juce::String open (std::unique_ptr<ByteSource>, const juce::String& named, bool streamed, bool verify);

    double sampleRate() const noexcept { return (double) info.samplerate; }
    int numChannels() const noexcept { return info.channels; }
    // Frames the file says it holds; -1 when it does not say.
    juce::int64 length() const noexcept;
    Encoding encoding() const noexcept { return inputEncoding; }
    const Metadata& metadata() const noexcept { return inputMetadata; }
    const juce::String& name() const noexcept { return shownName; } // quoted, for messages

    // The next frames, up to n, into the buffer's first frames; `got` says
    // how many (0 at the end). Returns an error text or empty.
    juce::String read (juce::AudioBuffer<float>&, int n, int& got);

    // The samples of the last read as the file stores them, left-aligned in
    // 32 bits and interleaved; null unless the file holds integers.
    const int* storedIntegers() const noexcept { return isInteger ? integers.data() : nullptr; }

    // After the last read: an error when the file ended before the length its
    // header states.
    juce::String checkComplete() const;

private:
    std::unique_ptr<ByteSource> source;
    juce::int64 position = 0; // libsndfile's place in the source
    SNDFILE* file = nullptr;
    SF_INFO info {};
    juce::String shownName;
    Encoding inputEncoding;
    Metadata inputMetadata;
    bool isInteger = false, strictLength = false;
    juce::int64 framesRead = 0, statedFrames = -1;
    std::vector<int> integers;
    std::vector<float> interleaved;

    friend struct VirtualIo;
    void close();
    JUCE_DECLARE_NON_COPYABLE (InputFile)
};
} // namespace qor::cli
