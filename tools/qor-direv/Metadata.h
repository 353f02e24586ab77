#pragma once

#include "AudioFormats.h"
#include "ByteSource.h"

#include <sndfile.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// Broadcast, text, cue and loop metadata: read from an input as libsndfile
// (and, for what it skips, the file's own chunks) gives it, and written into
// an output as far as its format holds it.
namespace qor::cli
{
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

// What an open input carries; `source` is its bytes, for the chunks
// libsndfile does not read.
Metadata readMetadata (SNDFILE*, ByteSource& source);

// Writes into a file open for writing what `format` holds of `metadata`, the
// coding history gaining one line for this run; adds to `notes` what it
// cannot hold. Returns the line added (empty when none), for
// dropLibraryHistoryLine().
std::string writeMetadata (SNDFILE*, const FileFormat&, double sampleRate, int numChannels, const Encoding&,
                           const Metadata&, juce::StringArray* notes);

// libsndfile adds a coding-history line of its own to every broadcast chunk
// it writes (so a file rendered five times would carry five): once the file
// is closed, what follows `ourLine` in its chunk is blanked with NULs, where
// readers stop. False when the file cannot be read or written back.
bool dropLibraryHistoryLine (int fd, const std::string& ourLine);
} // namespace qor::cli
