#pragma once

#include "ByteSource.h"

#include <sndfile.h>

// What a container states about its audio data, checked against the bytes
// there are before (and beside) libsndfile's decoding: cut files, damaged
// chunks and the unknown lengths of files written to a pipe.
namespace qor::cli
{
// What a container's chunks say about it, before libsndfile reads it.
struct ContainerLayout
{
    juce::String problem;          // said after the file's name; empty when none
    bool known = false;            // a container whose data length is checked here
    juce::int64 patchAt = -1;      // where the unknown length is set
    std::vector<unsigned char> patch;
    int wavCodec = -1;             // a WAV's format tag (that of its sub-format when extensible)
};

// Walks the chunks of a WAV, RF64, Wave64, AIFF/AIFF-C or CAF file up to
// its audio data and checks the length stated for it against the bytes
// there are, whatever road the bytes came by. A chunk other than the data
// that runs past the end is damage (Debian's libsndfile 1.2 can loop for
// good over such a LIST chunk). A WAV's channel count and rate are named
// as they are, where libsndfile would only say its header is bad.
ContainerLayout inspectContainer (ByteSource&);

// A header that states more data than the file holds, as libsndfile's log
// tells it for the containers inspectContainer() does not know.
bool headerStatesMoreThanThere (SNDFILE*);

// libFLAC's own decoder over the input, with its checksum: a damaged frame is
// told by its CRC, a cut stream by its sample count. Empty when whole.
juce::String verifyFlac (ByteSource&, const juce::String& name);

// "is truncated: ...", said after a file's name.
extern const char* const truncatedText;
} // namespace qor::cli
