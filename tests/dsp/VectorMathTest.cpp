// The vectorised log10 and exp10 the compressor uses: rounded to float, they
// must give the correctly rounded result (the double-precision value rounded)
// over the whole range the compressor feeds them.
#include "ExactCompare.h"
#include "VectorMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#if QOR_HAS_VECTOR_TYPES
namespace
{
using namespace qor::vec;

// Geometric sweep with a step that is not a power of two, so every mantissa
// pattern region gets visited; lanes hold different values.
template <typename Check>
long sweep (float from, float to, Check&& check)
{
    long mismatches = 0;
    float x = from;
    while (x < to)
    {
        const f32x4 v { x, x * 1.0000003f, x * 1.0000007f, x * 1.0000011f };
        mismatches += check (v);
        x *= 1.0000213f;
    }
    return mismatches;
}

TEST (VectorMath, Log10IsCorrectlyRoundedOverEveryNormalFloat)
{
    const auto mismatches = sweep (std::numeric_limits<float>::min(), std::numeric_limits<float>::max() / 2.0f, [] (f32x4 v)
    {
        const auto result = log10Normal (v);
        long bad = 0;
        for (int lane = 0; lane < 4; ++lane)
            bad += ! qor::exactlyEqual (result[lane], (float) std::log10 ((double) v[lane]));
        return bad;
    });
    EXPECT_EQ (mismatches, 0);
}

TEST (VectorMath, Log10AtExactPowersAndEdges)
{
    const f32x4 v { 1.0f, 10.0f, 0.001f, std::numeric_limits<float>::min() };
    const auto r = log10Normal (v);
    EXPECT_EQ (r[0], 0.0f);
    EXPECT_EQ (r[1], 1.0f);
    EXPECT_EQ (r[2], (float) std::log10 (0.001));
    EXPECT_EQ (r[3], (float) std::log10 ((double) std::numeric_limits<float>::min()));
}

// The compressor asks for 10^(-r/20) with 0 < r < 100, so the argument lies in (-5, 0].
TEST (VectorMath, Exp10IsCorrectlyRoundedOverTheGainRange)
{
    const auto mismatches = sweep (1.0e-9f, 5.0f, [] (f32x4 v)
    {
        const auto result = exp10Small (-v);
        long bad = 0;
        for (int lane = 0; lane < 4; ++lane)
            bad += ! qor::exactlyEqual (result[lane], (float) std::pow (10.0, -(double) v[lane]));
        return bad;
    });
    EXPECT_EQ (mismatches, 0);

    const auto edges = exp10Small (f32x4 { 0.0f, -5.0f, -1.0f, -0.05f });
    EXPECT_EQ (edges[0], 1.0f);
    EXPECT_EQ (edges[1], 1.0e-5f);
    EXPECT_EQ (edges[2], 0.1f);
    EXPECT_EQ (edges[3], (float) std::pow (10.0, -0.05));
}
} // namespace
#endif
