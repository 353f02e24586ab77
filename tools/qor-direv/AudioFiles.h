#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>
#include <vector>

namespace qor::cli
{
// WAV, AIFF, FLAC and Ogg Vorbis, registered once.
juce::AudioFormatManager& formats();

// The sample encoding of an output file.
struct Encoding
{
    int bits = 24;             // 8, 16, 24 or 32
    bool floatingPoint = false; // 32-bit float (WAV only)
    int quality = -1;          // Ogg Vorbis 0..10 / FLAC level 0..8; -1: the format's default

    juce::String describe() const; // "24-bit", "32-bit float"
};

// What the user asked for; unset fields follow the input file.
struct EncodingRequest
{
    int bits = 0;          // 0: as the input
    bool floatingPoint = false;
    int quality = -1;
};

// An open input file. Reads of WAV and AIFF data that stop short of what the
// header promised are reported as a truncated file instead of padding silence.
class InputFile
{
public:
    // Returns an error text, or empty with the file open. `verify` decodes a
    // FLAC file once to find damage the reader would hide.
    juce::String open (const juce::File&, bool verify = true);

    juce::AudioFormatReader& reader() { return *formatReader; }
    double sampleRate() const { return formatReader->sampleRate; }
    int numChannels() const { return (int) formatReader->numChannels; }
    juce::int64 length() const { return formatReader->lengthInSamples; }
    Encoding encoding() const;

    // Reads n frames from `start` into the buffer's first n frames; returns an error text or empty.
    juce::String read (juce::AudioBuffer<float>&, juce::int64 start, int n);

private:
    juce::File file;
    std::unique_ptr<juce::AudioFormatReader> formatReader;
    bool* shortReadFlag = nullptr; // owned by the stream inside the reader
};

// Picks the output encoding for a format from the request and the input's
// encoding. Returns an error text when the request cannot be met.
juce::String chooseEncoding (const juce::File& out, const EncodingRequest&, const Encoding& input, Encoding& chosen);

// Writes float blocks to a file, turning them into integers with rounding and
// clipping at the target depth itself, so that a sample read from an integer
// file comes back as the same integer.
class OutputFile
{
public:
    OutputFile() = default;
    ~OutputFile();

    // Opens `file` (the temporary file, not the target) for writing.
    juce::String open (const juce::File&, double sampleRate, int numChannels, const Encoding&, int maxBlockSize);
    juce::String write (const juce::AudioBuffer<float>&, int numFrames);
    // Flushes and closes; returns an error text or empty.
    juce::String close();

    // Samples beyond full scale that an integer encoding had to limit.
    juce::int64 clippedSamples() const { return clipped; }

private:
    juce::File file;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    Encoding encoding;
    std::vector<std::vector<int>> scratch;
    std::shared_ptr<std::atomic<bool>> writeFailed;
    juce::int64 clipped = 0;
};

// A float sample as the integer a file of `bits` bits stores, left-aligned in 32 bits.
int toStoredInteger (float sample, int bits) noexcept;

// Writes a whole buffer to `out` through a temporary file beside it.
juce::String writeAudioFile (const juce::File& out, const juce::AudioBuffer<float>&, double sampleRate,
                             const Encoding&, bool force, juce::int64* clippedSamples = nullptr);

// Why `out` may not be written (an input, a folder, an existing file without
// force, an unknown extension), or empty. Creates a missing folder.
juce::String checkOutputPath (const juce::File& out, bool force);

// True when both name the same existing file (also through links).
bool sameFile (const juce::File&, const juce::File&);

juce::String quoted (const juce::File&);
} // namespace qor::cli
