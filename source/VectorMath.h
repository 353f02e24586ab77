#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

// Fixed-width lanes for the signal path's fast loops. With GCC and Clang they
// are the compilers' vector extensions (SSE2 on x86-64, NEON on arm64); every
// operation is the same IEEE operation per lane as the scalar code, so the
// per-lane results are bit-identical. Elsewhere (MSVC, or QOR_NO_VECTOR_TYPES)
// the crossover's lanes are small arrays with the same operations, and the
// compressor keeps its sample-by-sample loop.
#if (defined(__GNUC__) || defined(__clang__)) && ! defined(QOR_NO_VECTOR_TYPES)
 #define QOR_HAS_VECTOR_TYPES 1
#else
 #define QOR_HAS_VECTOR_TYPES 0
#endif

// On x86-64 the hot loops are also compiled for AVX2 (four doubles per
// instruction instead of two), picked once when the signal path is prepared.
// No FMA is enabled, so every lane still rounds exactly as the scalar code does.
#if QOR_HAS_VECTOR_TYPES && defined(__x86_64__)
 #define QOR_HAS_AVX2_VARIANT 1
 #define QOR_TARGET_AVX2 __attribute__ ((target ("avx2")))
 #define QOR_TARGET_AVX512 __attribute__ ((target ("avx2,avx512f,avx512vl,avx512dq")))
#else
 #define QOR_HAS_AVX2_VARIANT 0
#endif

#if defined(__GNUC__) || defined(__clang__)
 #define QOR_ALWAYS_INLINE inline __attribute__ ((always_inline))
 #define QOR_ALWAYS_INLINE_LAMBDA __attribute__ ((always_inline))
#elif defined(_MSC_VER)
 #define QOR_ALWAYS_INLINE __forceinline
 #define QOR_ALWAYS_INLINE_LAMBDA
#else
 #define QOR_ALWAYS_INLINE inline
 #define QOR_ALWAYS_INLINE_LAMBDA
#endif

namespace qor::vec
{
// The instruction sets the hot loops are compiled for.
enum class Level
{
    baseline, // SSE2 on x86-64, NEON on arm64, plain code elsewhere
    avx2,
    avx512    // the AVX2 code with 32 vector registers
};

// The best level this CPU runs.
inline Level bestLevel() noexcept
{
   #if QOR_HAS_AVX2_VARIANT
    static const Level best = []
    {
        __builtin_cpu_init();
        if (__builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl") && __builtin_cpu_supports ("avx512dq"))
            return Level::avx512;
        return __builtin_cpu_supports ("avx2") != 0 ? Level::avx2 : Level::baseline;
    }();
    return best;
   #else
    return Level::baseline;
   #endif
}

// `wanted`, or the best this CPU runs if that is less.
inline Level usableLevel (Level wanted) noexcept
{
    return static_cast<int> (wanted) <= static_cast<int> (bestLevel()) ? wanted : bestLevel();
}

#if QOR_HAS_VECTOR_TYPES
// N floats, N doubles and their integer views. The wide types only ever live
// inside inlined code: passing them by value would make the calling
// convention depend on AVX.
template <int N>
struct Lanes
{
    typedef float f32 __attribute__ ((vector_size (4 * N)));
    typedef double f64 __attribute__ ((vector_size (8 * N)));
    typedef int32_t i32 __attribute__ ((vector_size (4 * N)));
    typedef uint32_t u32 __attribute__ ((vector_size (4 * N)));
    typedef uint64_t u64 __attribute__ ((vector_size (8 * N)));
};

// The element type of a lane type.
template <typename V>
using ElementOf = decltype (std::declval<V>()[0] + 0);

template <typename To, typename From, size_t... I>
QOR_ALWAYS_INLINE void convertLanes (To& out, const From& v, std::index_sequence<I...>) noexcept
{
    out = To { static_cast<ElementOf<To>> (v[I])... };
}

// out := v converted lane by lane (float <-> double, int -> double, rounding
// to nearest). Widening is built lane by lane: GCC 12 turns
// __builtin_convertvector's widening into two half-width conversions and a
// blend. Narrowing stays __builtin_convertvector: built lane by lane too,
// GCC 12 at -O3 folds a narrowing followed by a widening into nothing,
// dropping the rounding to float.
template <typename To, typename From>
QOR_ALWAYS_INLINE void convert (To& out, const From& v) noexcept
{
    static_assert (sizeof (To) / sizeof (ElementOf<To>) == sizeof (From) / sizeof (ElementOf<From>));
    if constexpr (sizeof (ElementOf<To>) < sizeof (ElementOf<From>))
        out = __builtin_convertvector (v, To);
    else
        convertLanes (out, v, std::make_index_sequence<sizeof (To) / sizeof (ElementOf<To>)>());
}

// out := lanes I... of a followed by b (out has sizeof...(I) lanes).
template <int... I, typename Out, typename V>
QOR_ALWAYS_INLINE void shuffle (Out& out, const V& a, const V& b) noexcept
{
    out = __builtin_shufflevector (a, b, I...);
}

// |v| lane by lane (the sign bit cleared, as std::abs does).
template <typename V>
QOR_ALWAYS_INLINE V magnitude (const V& v) noexcept
{
    typename Lanes<sizeof (V) / 4>::u32 bits;
    static_assert (sizeof bits == sizeof v);
    std::memcpy (&bits, &v, sizeof v);
    bits &= 0x7fffffffu;
    V result;
    std::memcpy (&result, &bits, sizeof v);
    return result;
}

// True if any lane of a comparison's result is set.
template <typename Mask>
QOR_ALWAYS_INLINE bool anyLane (const Mask& mask) noexcept
{
    static_assert (sizeof (Mask) % 8 == 0);
    uint64_t words[sizeof (Mask) / 8];
    std::memcpy (words, &mask, sizeof mask);
    uint64_t any = 0;
    for (const auto w : words)
        any |= w;
    return any != 0;
}

template <typename Mask>
QOR_ALWAYS_INLINE bool allLanes (const Mask& mask) noexcept { return ! anyLane (mask == 0); }
#else
// The same lanes as arrays; only what the crossover uses.
template <typename T, int N>
struct Pack
{
    T v[static_cast<size_t> (N)];

    template <typename I>
    T& operator[] (I i) noexcept { return v[static_cast<size_t> (i)]; }
    template <typename I>
    T operator[] (I i) const noexcept { return v[static_cast<size_t> (i)]; }

    template <typename Op>
    static Pack zip (const Pack& a, const Pack& b, Op op) noexcept
    {
        Pack r;
        for (int i = 0; i < N; ++i)
            r.v[i] = op (a.v[i], b.v[i]);
        return r;
    }

    friend Pack operator+ (const Pack& a, const Pack& b) noexcept { return zip (a, b, [] (T x, T y) { return x + y; }); }
    friend Pack operator- (const Pack& a, const Pack& b) noexcept { return zip (a, b, [] (T x, T y) { return x - y; }); }
    friend Pack operator* (const Pack& a, const Pack& b) noexcept { return zip (a, b, [] (T x, T y) { return x * y; }); }
};

template <int N>
struct Lanes
{
    using f32 = Pack<float, N>;
    using f64 = Pack<double, N>;
};

template <typename To, typename From>
inline void convert (To& to, const From& from) noexcept
{
    for (int i = 0; i < static_cast<int> (sizeof (from.v) / sizeof (from.v[0])); ++i)
        to[i] = static_cast<decltype (to.v[0] + 0)> (from[i]);
}

template <int I, typename T, int N>
inline T laneOf (const Pack<T, N>& a, const Pack<T, N>& b) noexcept
{
    if constexpr (I < N)
        return a.v[I];
    else
        return b.v[I - N];
}

// out := lanes I... of a followed by b.
template <int... I, typename T, int N>
inline void shuffle (Pack<T, (int) sizeof...(I)>& out, const Pack<T, N>& a, const Pack<T, N>& b) noexcept
{
    out = { { laneOf<I> (a, b)... } };
}
#endif

#if QOR_HAS_VECTOR_TYPES
typedef float f32x4 __attribute__ ((vector_size (16)));

template <typename V>
QOR_ALWAYS_INLINE void loadLanes (V& v, const float* p) noexcept { std::memcpy (&v, p, sizeof v); }

template <typename V>
QOR_ALWAYS_INLINE void storeLanes (float* p, const V& v) noexcept { std::memcpy (p, &v, sizeof v); }

// out := log10 of N positive, finite, normal floats, evaluated in double with a
// relative error below 1e-12 and rounded to float: the correctly rounded
// log10 in all but the rarest halfway cases.
template <int N>
QOR_ALWAYS_INLINE void log10Normal (typename Lanes<N>::f32& out, const typename Lanes<N>::f32& x) noexcept
{
    using L = Lanes<N>;
    using f64 = typename L::f64;
    typename L::i32 bits;
    std::memcpy (&bits, &x, sizeof bits);

    // x = m * 2^e with m in [sqrt(0.5), sqrt(2)).
    const typename L::i32 shifted = bits - 0x3f3504f3; // bits of sqrt(0.5)
    const typename L::i32 e = shifted >> 23;
    const typename L::i32 mBits = bits - (typename L::i32) ((typename L::u32) e << 23);
    typename L::f32 mf;
    std::memcpy (&mf, &mBits, sizeof mf);

    f64 m, ed;
    convert (m, mf);
    convert (ed, e);

    // log(m) = 2 atanh(s), s = (m - 1) / (m + 1), |s| < 0.1716: the series in
    // z = s^2 up to z^7, evaluated in pairs (Estrin) for a short dependency chain.
    const f64 s = (m - 1.0) / (m + 1.0);
    const f64 z = s * s;
    const f64 z2 = z * z;
    const f64 z4 = z2 * z2;
    const f64 q0 = z * (1.0 / 3.0) + 1.0;
    const f64 q1 = z * (1.0 / 7.0) + 1.0 / 5.0;
    const f64 q2 = z * (1.0 / 11.0) + 1.0 / 9.0;
    const f64 q3 = z * (1.0 / 15.0) + 1.0 / 13.0;
    const f64 p = (q0 + q1 * z2) + (q2 + q3 * z2) * z4;
    const f64 logM = 2.0 * s * p;

    constexpr double ln2Hi = 0.6931471803691238; // ln 2, upper bits (exact times small ints)
    constexpr double ln2Lo = 1.9082149292705877e-10;
    constexpr double log10e = 0.4342944819032518;
    convert (out, ((ed * ln2Hi) + (logM + ed * ln2Lo)) * log10e);
}

// out := 10^x for N floats in [-5, 0], evaluated in double (relative error below
// 1e-12) and rounded to float: the correctly rounded value in all but the
// rarest halfway cases.
template <int N>
QOR_ALWAYS_INLINE void exp10Small (typename Lanes<N>::f32& out, const typename Lanes<N>::f32& x) noexcept
{
    using L = Lanes<N>;
    using f64 = typename L::f64;
    constexpr double log2of10 = 3.321928094887362;
    constexpr double ln2 = 0.6931471805599453;

    f64 t;
    convert (t, x);
    t = t * log2of10;
    // Round to nearest integer: t is in [-17, 0], so adding 1.5 * 2^52 is exact
    // and leaves k in the low bits.
    constexpr double shifter = 6755399441055744.0;
    const f64 shiftedT = t + shifter;
    const f64 k = shiftedT - shifter;
    const f64 y = (t - k) * ln2; // |y| <= 0.35

    // The Taylor series of e^y up to y^12, evaluated in pairs (Estrin).
    const f64 y2 = y * y;
    const f64 y4 = y2 * y2;
    const f64 y8 = y4 * y4;
    const f64 q0 = y + 1.0;
    const f64 q1 = y * (1.0 / 6.0) + 0.5;
    const f64 q2 = y * (1.0 / 120.0) + 1.0 / 24.0;
    const f64 q3 = y * (1.0 / 5040.0) + 1.0 / 720.0;
    const f64 q4 = y * (1.0 / 362880.0) + 1.0 / 40320.0;
    const f64 q5 = y * (1.0 / 39916800.0) + 1.0 / 3628800.0;
    const f64 r0 = q0 + q1 * y2;
    const f64 r1 = q2 + q3 * y2;
    const f64 r2 = q4 + q5 * y2;
    const f64 p = (r0 + r1 * y4) + (r2 + y4 * (1.0 / 479001600.0)) * y8;

    // Scale by 2^k through the exponent bits.
    typename L::u64 kBits, pBits;
    std::memcpy (&kBits, &shiftedT, sizeof kBits);
    std::memcpy (&pBits, &p, sizeof pBits);
    pBits += (kBits - 0x4338000000000000ull) << 52;
    f64 result;
    std::memcpy (&result, &pBits, sizeof result);
    convert (out, result);
}

// Four-lane forms for callers that hold the values in an f32x4.
QOR_ALWAYS_INLINE f32x4 log10Normal (f32x4 x) noexcept { f32x4 r; log10Normal<4> (r, x); return r; }
QOR_ALWAYS_INLINE f32x4 exp10Small (f32x4 x) noexcept { f32x4 r; exp10Small<4> (r, x); return r; }
#endif
} // namespace qor::vec
