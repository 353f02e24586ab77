#pragma once

#include <cstddef>

namespace qor
{
// True when the bytes hold one tree in the framework's binary ValueTree format
// whose every count and length fits inside the block. The framework's own
// reader trusts those counts: a corrupt block can make it loop for minutes or
// reserve gigabytes, so saved states are checked with this first.
bool isWellFormedStateBlock (const void* data, size_t size) noexcept;
} // namespace qor
