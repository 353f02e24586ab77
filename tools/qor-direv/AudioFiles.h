#pragma once

#include "AudioFormats.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <sndfile.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// Audio files through libsndfile: it reads every format a studio hands over
// (WAV, RF64, Wave64, AIFF, CAF, FLAC, Ogg Vorbis, Opus, MP3 and more) with
// their broadcast, text, cue and loop metadata, which JUCE's readers do not.
namespace qor::cli
{
// Where an input's bytes come from. Every input is read through one of these
// (libsndfile's virtual I/O), so files, standard input and the fuzzer's bytes
// take the same road.
class ByteSource
{
public:
    virtual ~ByteSource() = default;
    virtual juce::int64 size() const = 0;
    // Up to n bytes from `position`; fewer only at the end; -1 on a read error.
    virtual juce::int64 readAt (void* destination, juce::int64 n, juce::int64 position) = 0;
};

// A view of bytes held elsewhere (they must outlive the source).
std::unique_ptr<ByteSource> memorySource (const void* data, size_t size);

// "-" on the command line: standard input and standard output.
juce::File standardInput();
juce::File standardOutput();
bool isStandardInput (const juce::File&);
// A regular file (not a pipe, a device or a folder), through links.
bool isPlainFile (const juce::File&);
bool isStandardOutput (const juce::File&);

// What a file says about itself besides its samples, as libsndfile reads it.
struct Metadata
{
    // The BWF "bext" chunk, as libsndfile's SF_BROADCAST_INFO_VAR struct with
    // room for a long coding history (bytes: the struct has no name to share).
    std::shared_ptr<const std::vector<char>> broadcast;
    std::vector<std::pair<int, std::string>> texts;   // libsndfile's SF_STR_* kind, UTF-8 text
    std::vector<SF_CUE_POINT> cues;
    std::optional<SF_INSTRUMENT> instrument;          // base note and loops

    bool isEmpty() const noexcept { return broadcast == nullptr && texts.empty() && cues.empty() && ! instrument.has_value(); }
    int kinds() const noexcept; // FileFormat::Holds bits of what is here
};

// "broadcast extension (time reference), texts and cue points".
juce::String describeMetadataKinds (int kinds);
juce::String joinedNames (const juce::StringArray&); // "a, b and c"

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

// Writes float blocks to a file, turning them into integers with rounding and
// clipping at the target depth itself, so that a sample read from an integer
// file comes back as the same integer.
class OutputFile
{
public:
    OutputFile() = default;
    ~OutputFile();

    // Opens `file` (a temporary file, never the target) for writing; with
    // metadata, carries over what the format holds. `notes` gets what it cannot.
    juce::String open (const juce::File&, const FileFormat&, double sampleRate, int numChannels, const Encoding&,
                       const Metadata* metadata = nullptr, juce::StringArray* notes = nullptr);
    // The same into an open descriptor (kept open); `shownAs` names it in messages.
    juce::String open (int fd, const juce::File& shownAs, const FileFormat&, double sampleRate, int numChannels, const Encoding&,
                       const Metadata* metadata = nullptr, juce::StringArray* notes = nullptr);

    juce::String write (const juce::AudioBuffer<float>&, int numFrames);
    // Integers as storedIntegers() gives them (same depth as the output).
    juce::String writeStored (const int* interleaved, int numFrames);
    // Flushes and closes; returns an error text or empty.
    juce::String close();

    // True when writeStored() takes integers of this depth as they are.
    bool storesIntegersOf (int bits) const noexcept { return ! encoding.floatingPoint && encoding.bits == bits; }

    // Samples beyond full scale that an integer encoding had to limit.
    juce::int64 clippedSamples() const noexcept { return clipped; }

private:
    juce::String shownName;
    SNDFILE* file = nullptr;
    Encoding encoding;
    int channels = 0;
    juce::int64 bytesPerFrame = 0, framesWritten = 0, maxFrames = -1;
    std::vector<int> integers;
    std::vector<float> interleaved;
    juce::int64 clipped = 0;
    juce::File path;
    int descriptor = -1;
    std::string addedHistory; // the coding-history line this run added

    juce::String failed (const juce::String& what) const;
    bool dropLibraryHistoryLine();
    JUCE_DECLARE_NON_COPYABLE (OutputFile)
};

// A float sample as the integer a file of `bits` bits stores, left-aligned in 32 bits.
int toStoredInteger (float sample, int bits) noexcept;

// The output format for a file name, or for standard output (`formatName`
// from --format, else WAV). Null when the name says none we write.
const FileFormat* outputFormatFor (const juce::File& out, const juce::String& formatName = {});

// The format of an output that holds `frames` frames: WAV turns into RF64
// when the data would pass the 4 GiB a RIFF size field can say.
const FileFormat& formatForLength (const FileFormat&, juce::int64 frames, int numChannels, const Encoding&);

// Writes a whole buffer to `out` (or standard output) through a temporary
// file: `out` is only ever replaced by a complete file.
juce::String writeAudioFile (const juce::File& out, const juce::AudioBuffer<float>&, double sampleRate, const FileFormat&,
                             const Encoding&, bool force, juce::int64* clippedSamples = nullptr);

// Why `out` may not be written (a folder, an existing file without force, a
// name with no format we write), or empty. Creates a missing folder.
juce::String checkOutputPath (const juce::File& out, bool force, const juce::String& formatName = {});

// True when both name the same existing file (also through links).
bool sameFile (const juce::File&, const juce::File&);

juce::String quoted (const juce::File&);
} // namespace qor::cli
