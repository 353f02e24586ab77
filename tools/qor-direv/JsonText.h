#pragma once

#include <juce_core/juce_core.h>

namespace qor::cli
{
// A var as indented JSON, every double written with the fewest digits that
// read back as the same double. The framework's writer rounds doubles to a
// number of decimal places in JUCE 8 (times and small levels lose digits),
// and its output differs between versions. NaN and infinities are null.
juce::String jsonText (const juce::var&);
} // namespace qor::cli
