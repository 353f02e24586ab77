#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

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

// The same bytes with `patch` laid over them from `offset` on: the length a
// pipe writer left unknown, set to what the bytes hold.
std::unique_ptr<ByteSource> patchedSource (std::unique_ptr<ByteSource>, juce::int64 offset, std::vector<unsigned char> patch);

// Fields of the files' own headers, in either byte order.
juce::uint64 littleEndian (const unsigned char*, int numBytes) noexcept;
juce::uint64 bigEndian (const unsigned char*, int numBytes) noexcept;
} // namespace qor::cli
