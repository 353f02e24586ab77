/*
 * Provides the in-memory byte source and a source that lays fixed bytes over another's reads
 * without touching the bytes beneath, plus readers of unsigned header fields in either byte order.
 * patchedSource wraps any ByteSource, so a header fixed this way is seen by every later read of
 * those positions.
 */
#include "ByteSource.h"

#include <cstring>

namespace qor::cli
{
namespace
{
    class MemorySource final : public ByteSource
    {
    public:
        MemorySource (const void* d, size_t n) : data (static_cast<const char*> (d)), length ((juce::int64) n) {}

        juce::int64 size() const override { return length; }

        juce::int64 readAt (void* destination, juce::int64 n, juce::int64 position) override
        {
            // A request that is empty or outside the bytes reads 0 rather than -1, so reading past
            // the end counts as the end, not an error.
            if (position < 0 || position >= length || n <= 0)
                return 0;
            // Clamped at the end: with 100 bytes, position 90 and n 32, 10 bytes are copied.
            const auto count = juce::jmin (n, length - position);
            std::memcpy (destination, data + position, (size_t) count);
            return count;
        }

    private:
        const char* data;
        juce::int64 length;
    };

    class PatchedSource final : public ByteSource
    {
    public:
        PatchedSource (std::unique_ptr<ByteSource> inner, juce::int64 at, std::vector<unsigned char> bytes)
            : source (std::move (inner)), offset (at), patch (std::move (bytes)) {}

        // The patch never changes the size; bytes past the inner source's end are never added.
        juce::int64 size() const override { return source->size(); }

        juce::int64 readAt (void* destination, juce::int64 n, juce::int64 position) override
        {
            // A -1 from the inner source makes got negative, so no byte is patched and the error
            // passes through unchanged.
            const auto got = source->readAt (destination, n, position);
            for (juce::int64 i = 0; i < (juce::int64) patch.size(); ++i)
                if (const auto k = offset + i - position; k >= 0 && k < got)
                    static_cast<unsigned char*> (destination)[k] = patch[(size_t) i];
            return got;
        }

    private:
        std::unique_ptr<ByteSource> source;
        juce::int64 offset;
        std::vector<unsigned char> patch;
    };
} // namespace

std::unique_ptr<ByteSource> memorySource (const void* data, size_t size)
{
    return std::make_unique<MemorySource> (data, size);
}

std::unique_ptr<ByteSource> patchedSource (std::unique_ptr<ByteSource> inner, juce::int64 offset, std::vector<unsigned char> patch)
{
    return std::make_unique<PatchedSource> (std::move (inner), offset, std::move (patch));
}

juce::uint64 littleEndian (const unsigned char* b, int n) noexcept
{
    juce::uint64 v = 0;
    // The first byte is the least significant: {0x10, 0x00} with two bytes gives 16. At most eight
    // bytes fit.
    for (int k = n - 1; k >= 0; --k)
        v = v << 8 | b[k];
    return v;
}

juce::uint64 bigEndian (const unsigned char* b, int n) noexcept
{
    juce::uint64 v = 0;
    // The first byte is the most significant: {0x00, 0x10} with two bytes gives 16.
    for (int k = 0; k < n; ++k)
        v = v << 8 | b[k];
    return v;
}
} // namespace qor::cli
