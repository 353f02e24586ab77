#pragma once

#include "AudioFormats.h"
#include "Metadata.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <sndfile.h>

#include <functional>
#include <string>
#include <vector>

// The write stage: audio files through libsndfile, with the input's metadata
// as far as the format holds it, never replacing a file until it is whole.
namespace qor::cli
{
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

// Runs `write` into a temporary file beside `out` (fd -1: the function opens
// the file it is given), or into a spool for standard output (fd open), and
// puts the finished file in place: `out` is only ever replaced by a complete
// file, and nothing is left after a failure.
juce::String writeThroughTemporary (const juce::File& out, const std::function<juce::String (int fd, const juce::File&)>& write);

// Writes a whole buffer to `out` (or standard output) through a temporary
// file: `out` is only ever replaced by a complete file.
juce::String writeAudioFile (const juce::File& out, const juce::AudioBuffer<float>&, double sampleRate, const FileFormat&,
                             const Encoding&, bool force, juce::int64* clippedSamples = nullptr);

// Why `out` may not be written (a folder, an existing file without force, a
// name with no format we write), or empty. Creates a missing folder.
juce::String checkOutputPath (const juce::File& out, bool force, const juce::String& formatName = {});
} // namespace qor::cli
