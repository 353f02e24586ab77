#pragma once

#include <juce_core/juce_core.h>

namespace qor
{
// An exact floating-point comparison, meant as one: exact zeros and
// bit-identical results (JUCE 8's recommended warnings flag every ==).
template <typename T>
constexpr bool exactlyEqual (T a, T b) noexcept
{
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wfloat-equal")
    return a == b;
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE
}
} // namespace qor
