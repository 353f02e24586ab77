#pragma once

#include <cstddef>
#include <cstdint>

// Checks that the framework's VST3 and LV2 wrappers make of a host's saved
// bytes before they trust the sizes in them. The build compiles them into the
// wrappers (cmake/QorWrappers.cmake); a block that fails is ignored.
namespace qor::wrapperGuards
{
// The LV2 wrapper keeps a state as text, "<byte count>.<base64 characters>",
// and sizes its buffer from the count, read as an int. A count past INT_MAX
// overflows that reading or wraps to a size no allocation meets (the host
// aborts), and a count the characters cannot fill reserves memory for
// nothing. True when the count is one to ten plain digits and no more bytes
// than the characters after the dot hold.
inline bool base64BlockFits (const char* text, size_t length) noexcept
{
    if (text == nullptr)
        return false;

    size_t digits = 0;
    uint64_t count = 0;

    while (digits < length && digits <= 10 && text[digits] >= '0' && text[digits] <= '9')
        count = count * 10 + static_cast<uint64_t> (text[digits++] - '0');

    if (digits == 0 || digits > 10 || digits >= length || text[digits] != '.')
        return false;

    size_t characters = 0;
    for (size_t i = digits + 1; i < length && text[i] != 0; ++i)
        ++characters;

    return count <= static_cast<uint64_t> (characters) * 6 / 8;
}

// The VST3 wrapper ends a state with data of its own: [the plug-in's state]
// [8 zero bytes][its data][that data's size, 8 bytes][identifier]. It
// subtracts the stated size from the block's without looking, so a size the
// block cannot hold sent it reading before the block and handing the plug-in
// a length beyond it.
inline bool privateDataFits (uint64_t privateDataSize, uint64_t blockSize, size_t identifierSize) noexcept
{
    const uint64_t framing = static_cast<uint64_t> (identifierSize) + 2 * sizeof (uint64_t);
    return blockSize >= framing && privateDataSize <= blockSize - framing;
}
} // namespace qor::wrapperGuards
