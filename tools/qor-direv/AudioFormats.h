#pragma once

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <vector>

namespace qor::cli
{
// The file formats qor-direv writes (it reads whatever libsndfile reads), and
// what each can hold. Options, help, checks and the writer all read this table.
struct FileFormat
{
    enum class Kind { wav, rf64, w64, aiff, caf, flac, vorbis, opus, mp3 };
    enum Holds { broadcastInfo = 1, texts = 2, cues = 4, loops = 8 };

    Kind kind;
    const char* name;                    // "Ogg Vorbis"
    std::vector<const char*> extensions; // the first is the one --format takes
    int sndfileFormat;                   // libsndfile's major format, with the codec for compressed ones
    std::vector<int> integerDepths;      // empty for compressed formats
    bool floats;                         // 32- and 64-bit float samples
    std::vector<int> rates;              // empty: any rate
    int holds;                           // what metadata it keeps (Holds)
    int defaultQuality = -1;             // --quality when not given; -1: no such setting
    int maxQuality = -1;

    bool lossy() const noexcept { return integerDepths.empty() && ! floats; }
    juce::String primaryExtension() const { return extensions.front(); }
};

const std::vector<FileFormat>& fileFormats();

// The kinds of text (libsndfile's SF_STR_*) a format holds of those it can
// carry; the software text names the program that wrote a file and is not
// carried. Empty for a format that holds no texts.
const std::vector<int>& textKindsOf (const FileFormat&);
// Every kind of text carried over, in the order the notes name them.
const std::vector<int>& carriedTextKinds();
// "title", "track number"...
juce::String textKindName (int kind);

// By a file's extension (".wav", case ignored) or a --format name ("flac").
const FileFormat* formatForExtension (const juce::String& extension);

// "wav, rf64, w64, aiff, caf, flac, ogg, opus or mp3".
juce::String formatChoicesText (const juce::String& lastJoiner = "or");
juce::StringArray formatChoices();

// The sample encoding of an output file, or the one of an input.
struct Encoding
{
    int bits = 24;               // 8, 16, 24, 32 (integer) or 32, 64 (float)
    bool floatingPoint = false;
    int quality = -1;            // Vorbis, Opus, MP3 0..10 / FLAC level 0..8; -1: the format's default
    bool lossy = false;          // decoded from a lossy stream (input only)

    juce::String describe() const; // "24-bit", "32-bit float", "64-bit float"
};

// What the user asked for; unset fields follow the input file.
struct EncodingRequest
{
    int bits = 0;                // 0: as the input; 64 means 64-bit float
    bool floatingPoint = false;
    int quality = -1;
};

// Why a request contradicts itself whatever the format (--float with --bits
// 24, say), or empty.
juce::String checkEncodingRequest (const EncodingRequest&);

// Picks the output encoding for a format from the request and the input's
// encoding. Returns an error text when the request cannot be met.
juce::String chooseEncoding (const FileFormat&, const EncodingRequest&, const Encoding& input, Encoding& chosen);

// libsndfile's format code for writing `encoding` in `format`.
int sndfileFormatFor (const FileFormat&, const Encoding&);
} // namespace qor::cli
