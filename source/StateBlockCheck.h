#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace qor
{
// Walks a saved-state block the way juce::ValueTree::readFromData reads it and
// says whether that reader can be let loose on it. The reader trusts the
// counts in the block: a damaged or hostile block can make it reserve
// gigabytes (a child or array count, a binary size), loop two billion times (a
// property count), recurse until the stack runs out (deep nesting) or negate
// INT_MIN or compare values in ways that are undefined (a property named twice).
// Such blocks are refused; every block the
// reader can take in bounded time and memory, truncated ones included, passes.
class StateBlockCheck
{
public:
    struct Verdict
    {
        bool safeToRead;
        // Every name and string is well-formed UTF-8. The framework turns
        // malformed text into other text each time it reads and writes it, so
        // a tree holding any is not stable across saves.
        bool validText;
        // The block holds a whole tree: the reader never ran past its end
        // (it reads a truncated block up to the cut).
        bool whole;
    };

    // Both answers from one walk over the block.
    static Verdict inspect (const void* data, size_t size)
    {
        StateBlockCheck walker (static_cast<const uint8_t*> (data), size);
        const bool safe = walker.tree (0);
        return { safe, safe && walker.textIsValid, safe && ! walker.ranOut };
    }

    static bool isSafeToRead (const void* data, size_t size) { return inspect (data, size).safeToRead; }
    static bool hasValidText (const void* data, size_t size) { return inspect (data, size).validText; }

private:
    static constexpr int maxDepth = 64;

    const uint8_t* bytes;
    size_t size;
    size_t pos = 0;
    bool textIsValid = true;
    bool ranOut = false;

    // Strict UTF-8: no stray continuation bytes, overlong forms, surrogates or
    // code points beyond U+10FFFF.
    static bool isValidUtf8 (const uint8_t* s, size_t n) noexcept
    {
        for (size_t i = 0; i < n;)
        {
            const uint8_t c = s[i];
            size_t extra = 0;
            uint8_t low = 0x80, high = 0xbf;

            if (c < 0x80)                    extra = 0;
            else if (c >= 0xc2 && c <= 0xdf) extra = 1;
            else if (c == 0xe0)              { extra = 2; low = 0xa0; }
            else if (c == 0xed)              { extra = 2; high = 0x9f; }
            else if (c >= 0xe1 && c <= 0xef) extra = 2;
            else if (c == 0xf0)              { extra = 3; low = 0x90; }
            else if (c == 0xf4)              { extra = 3; high = 0x8f; }
            else if (c >= 0xf1 && c <= 0xf3) extra = 3;
            else                             return false;

            if (n - i - 1 < extra)
                return false;

            for (size_t k = 1; k <= extra; ++k)
            {
                const uint8_t cc = s[i + k];
                if (cc < (k == 1 ? low : 0x80) || cc > (k == 1 ? high : 0xbf))
                    return false;
            }

            i += extra + 1;
        }

        return true;
    }

    void checkText (size_t start, size_t length) noexcept
    {
        if (textIsValid && ! isValidUtf8 (bytes + start, length))
            textIsValid = false;
    }

    // A name as the framework's reader knows it in JUCE 7 and 8: it keeps the
    // bytes but compares and pools names by the characters it decodes from
    // them, taking a lead byte with whatever continuation bytes follow (none,
    // if none do) and ending the name at the first character that decodes to
    // zero. So "ab", "ab\x80" and "ab\xc0\x80x" are one name to it, and "\xe3A"
    // is "\x03A".
    std::u32string nameAsRead (size_t begin, size_t end) const
    {
        std::u32string name;
        size_t i = begin;

        while (i < end && bytes[i] != 0)
        {
            uint32_t c = bytes[i++];

            if (c >= 0x80)
            {
                uint32_t mask = 0x7f, bit = 0x40;
                int extra = 0;
                for (; (c & bit) != 0 && bit > 0x8; bit >>= 1, mask >>= 1)
                    ++extra;

                c &= mask;
                for (; extra > 0 && i < end && (bytes[i] & 0xc0) == 0x80; --extra)
                    c = (c << 6) | (bytes[i++] & 0x3fu);
            }

            if (c == 0)
                break;

            name.push_back ((char32_t) c);
        }

        return name;
    }

    // The same name as JUCE 9.0.4 reads it: a stray byte, a cut sequence, an
    // overlong form or a code point out of range each become U+FFFD, and only
    // a zero byte ends the name. So "ab\x80" and "ab\x81" are one name to it.
    std::u32string nameAsReadSince904 (size_t begin, size_t end) const
    {
        constexpr char32_t replacement = 0xfffd;
        constexpr uint32_t limits[] { 0x80, 0x800, 0x10000, 0x110000 };
        std::u32string name;
        size_t i = begin;

        while (i < end && bytes[i] != 0)
        {
            uint32_t c = bytes[i];
            if (c < 0x80)
            {
                name.push_back ((char32_t) c);
                ++i;
                continue;
            }

            size_t extra = 0;
            for (uint32_t bit = 0x40; (c & bit) != 0 && bit > 0x8; bit >>= 1)
                ++extra;

            if (extra == 0)
            {
                name.push_back (replacement);
                ++i;
                continue;
            }

            c &= 0x7fu >> extra;
            size_t k = 1;
            for (; k <= extra; ++k)
            {
                if (i + k >= end || (bytes[i + k] & 0xc0) != 0x80)
                    break;
                c = (c << 6) | (bytes[i + k] & 0x3fu);
            }

            if (k <= extra) // cut short: the bytes read so far make one U+FFFD
            {
                name.push_back (replacement);
                i += k;
                continue;
            }

            name.push_back (limits[extra - 1] <= c && c < limits[extra] ? (char32_t) c : replacement);
            i += 1 + extra;
        }

        return name;
    }

    StateBlockCheck (const uint8_t* b, size_t n) noexcept : bytes (b), size (n) {}

    size_t remaining() const noexcept { return size - pos; }
    uint8_t readByte() noexcept // 0 at the end, like the stream
    {
        if (pos < size)
            return bytes[pos++];
        ranOut = true;
        return 0;
    }

    void skip (size_t n) noexcept
    {
        ranOut = ranOut || n > remaining();
        pos += n < remaining() ? n : remaining();
    }

    // Every counted item takes at least one byte. The slack lets a truncated
    // block through (the reader stops at its end) while keeping the reader's
    // loops and reservations small.
    bool countFits (int count) const noexcept { return count <= 0 || (size_t) count <= remaining() + 1024; }

    // Returns false when the reader would fall over reading it.
    bool compressedInt (int& value) noexcept
    {
        value = 0;
        const auto sizeByte = readByte();
        const int numBytes = sizeByte & 0x7f;

        if (sizeByte == 0 || numBytes > 4)
            return true;

        if (remaining() < (size_t) numBytes)
        {
            skip ((size_t) numBytes);
            return true;
        }

        uint32_t v = 0;
        for (int i = 0; i < numBytes; ++i)
            v |= (uint32_t) readByte() << (8 * i);

        if ((sizeByte & 0x80) != 0 && v == 0x80000000u)
            return false;

        const auto magnitude = (int32_t) v;
        value = (sizeByte & 0x80) != 0 ? -magnitude : magnitude;
        return true;
    }

    // True when the string is empty.
    bool readStringIsEmpty() noexcept
    {
        const auto start = pos;

        if (readByte() == 0)
            return true;

        while (readByte() != 0) {}
        checkText (start, (pos <= size && bytes[pos - 1] == 0) ? pos - 1 - start : pos - start);
        return false;
    }

    bool tree (int depth)
    {
        if (depth > maxDepth)
            return false;

        if (readStringIsEmpty())
            return true; // an invalid tree: the reader stops here

        int numProperties;
        if (! compressedInt (numProperties))
            return false;

        if (numProperties < 0)
            return true;

        if (! countFits (numProperties))
            return false;

        // The framework never writes a name twice in one node; reading one,
        // it compares the two values, which is undefined for empty binary ones.
        // Names are compared as the reader sees them, not as bytes, and as
        // either reading of malformed text sees them (this check does not
        // depend on JUCE; well-formed names read alike in both).
        std::vector<std::u32string> names, namesSince904;

        for (int i = 0; i < numProperties; ++i)
        {
            const auto start = pos;

            if (readStringIsEmpty())
                continue;

            names.push_back (nameAsRead (start, pos));
            namesSince904.push_back (nameAsReadSince904 (start, pos));

            if (! value (depth))
                return false;
        }

        for (auto* reading : { &names, &namesSince904 })
        {
            std::sort (reading->begin(), reading->end());
            if (std::adjacent_find (reading->begin(), reading->end()) != reading->end())
                return false;
        }

        int numChildren;
        if (! compressedInt (numChildren) || ! countFits (numChildren))
            return false;

        for (int i = 0; i < numChildren; ++i)
        {
            if (remaining() == 0 || bytes[pos] == 0)
            {
                ranOut = ranOut || remaining() == 0;
                return tree (depth + 1); // an invalid child ends the list
            }

            if (! tree (depth + 1))
                return false;
        }

        return true;
    }

    bool value (int depth)
    {
        int numBytes;
        if (! compressedInt (numBytes))
            return false;

        if (numBytes <= 0)
            return true;

        switch (readByte())
        {
            case 1: skip (4); return true; // int
            case 2: case 3: return true;   // bool
            case 4: case 6: skip (8); return true; // double, int64
            case 7: // array
            {
                int numElements;
                if (! compressedInt (numElements) || ! countFits (numElements) || depth + 1 > maxDepth)
                    return false;

                for (int i = 0; i < numElements; ++i)
                    if (! value (depth + 1))
                        return false;

                return true;
            }
            case 8: // binary: the reader allocates the stated size up front
                if ((size_t) numBytes - 1 > remaining() + 1024)
                    return false;
                skip ((size_t) numBytes - 1);
                return true;
            case 5: // string
            {
                const auto start = pos;
                skip ((size_t) numBytes - 1);
                checkText (start, pos - start);
                return true;
            }
            default: // undefined and unknown markers: skipped
                skip ((size_t) numBytes - 1);
                return true;
        }
    }
};
} // namespace qor
