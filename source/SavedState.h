#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>

namespace qor::SavedState
{
// The root type of the tree the plug-in saves.
inline constexpr const char* rootType = "PARAMETERS";

// The only way in for a saved state block, from a host or from a file: the
// tree it holds, read only after the block has passed the checks the
// framework's reader needs (a hostile block can make that reader recurse,
// loop or reserve without bound). A damaged tree is reduced to its parameter
// children. An invalid tree means the block is refused. `whole`, when given,
// tells whether the block held the whole tree (a cut-off block is read up to
// the cut, as the framework does).
juce::ValueTree read (const void* data, size_t size, bool* whole = nullptr);
} // namespace qor::SavedState
