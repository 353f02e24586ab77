#include "StateBlock.h"

#include <cstdint>
#include <cstring>

namespace qor
{
namespace
{
    class Reader
    {
    public:
        Reader (const void* data, size_t size) : p (static_cast<const uint8_t*> (data)), end (p + size) {}

        size_t remaining() const noexcept { return static_cast<size_t> (end - p); }

        bool byte (uint8_t& out) noexcept
        {
            if (p >= end) return false;
            out = *p++;
            return true;
        }

        bool skip (size_t n) noexcept
        {
            if (n > remaining()) return false;
            p += n;
            return true;
        }

        // A NUL-terminated string that must not be empty.
        bool name() noexcept
        {
            const auto* nul = static_cast<const uint8_t*> (std::memchr (p, 0, remaining()));
            if (nul == nullptr || nul == p) return false;
            p = nul + 1;
            return true;
        }

        // The framework's compressed int: a size byte (bit 7 = sign) and up to 4 bytes, little endian.
        bool count (int64_t& out) noexcept
        {
            uint8_t sizeByte;
            if (! byte (sizeByte)) return false;

            const int numBytes = sizeByte & 0x7f;
            if (numBytes > 4 || (size_t) numBytes > remaining()) return false;

            uint32_t value = 0;
            for (int i = 0; i < numBytes; ++i)
                value |= static_cast<uint32_t> (p[i]) << (8 * i);
            p += numBytes;

            out = (sizeByte & 0x80) ? -static_cast<int64_t> (static_cast<int32_t> (value)) : static_cast<int32_t> (value);
            return true;
        }

        bool var (int depth) noexcept
        {
            int64_t numBytes;
            if (! count (numBytes) || numBytes < 0 || (size_t) numBytes > remaining()) return false;
            if (numBytes == 0) return true;

            const auto* after = p + numBytes;
            uint8_t marker;
            byte (marker);

            if (marker == 7) // array: a count of nested vars, all inside this var's bytes
            {
                Reader inner (p, static_cast<size_t> (after - p));
                int64_t items;
                if (depth > 32 || ! inner.count (items) || items < 0 || (size_t) items > inner.remaining()) return false;
                for (int64_t i = 0; i < items; ++i)
                    if (! inner.var (depth + 1)) return false;
            }

            p = after;
            return true;
        }

        bool tree (int depth) noexcept
        {
            if (depth > 64 || ! name()) return false;

            int64_t numProperties;
            if (! count (numProperties) || numProperties < 0 || (size_t) numProperties > remaining() / 2) return false;
            for (int64_t i = 0; i < numProperties; ++i)
                if (! name() || ! var (0)) return false;

            int64_t numChildren;
            if (! count (numChildren) || numChildren < 0 || (size_t) numChildren > remaining() / 2) return false;
            for (int64_t i = 0; i < numChildren; ++i)
                if (! tree (depth + 1)) return false;

            return true;
        }

    private:
        const uint8_t* p;
        const uint8_t* end;
    };
} // namespace

bool isWellFormedStateBlock (const void* data, size_t size) noexcept
{
    if (data == nullptr || size == 0)
        return false;

    Reader reader (data, size);
    return reader.tree (0);
}
} // namespace qor
