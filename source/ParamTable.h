#pragma once

#include <array>

// The nine host parameters: IDs, names, ranges, defaults and value kinds, as
// plain data that builds without JUCE. Params.h adds the framework's side.
namespace Params
{
namespace ID
{
    inline constexpr const char* xlo    = "xlo";
    inline constexpr const char* xhi    = "xhi";
    inline constexpr const char* thrL   = "thrL";
    inline constexpr const char* ratL   = "ratL";
    inline constexpr const char* thrM   = "thrM";
    inline constexpr const char* ratM   = "ratM";
    inline constexpr const char* thrH   = "thrH";
    inline constexpr const char* ratH   = "ratH";
    inline constexpr const char* bypass = "bypass";
} // namespace ID

enum class TextStyle
{
    frequency,       // "200.00 Hz", "2.50 kHz"
    decibels,        // "-18.0 dB"
    frameworkDefault // the framework's own number text
};

// What a value measures; LV2 hosts get it as the parameter's unit.
enum class Unit
{
    hertz,
    decibels,
    ratio   // n of n:1
};

struct FloatSpec
{
    const char* id;
    const char* name;
    float start, end, step, skew, defaultValue;
    TextStyle text;
    Unit unit;
};

// The eight float parameters in host index order (0..7); "bypass" is index 8.
inline constexpr std::array<FloatSpec, 8> floats {{
    { ID::xlo,  "X-Low",      50.0f,  500.0f, 1.0f,  0.5f, 200.0f,  TextStyle::frequency,        Unit::hertz },
    { ID::xhi,  "X-High",   1000.0f, 8000.0f, 1.0f,  0.5f, 2500.0f, TextStyle::frequency,        Unit::hertz },
    { ID::thrL, "Low Thr",   -60.0f,    0.0f, 0.1f,  1.0f, -18.0f,  TextStyle::decibels,         Unit::decibels },
    { ID::ratL, "Low Ratio",   1.0f,   10.0f, 0.1f,  1.0f,   3.0f,  TextStyle::frameworkDefault, Unit::ratio },
    { ID::thrM, "Mid Thr",   -60.0f,    0.0f, 0.1f,  1.0f, -18.0f,  TextStyle::decibels,         Unit::decibels },
    { ID::ratM, "Mid Ratio",   1.0f,   10.0f, 0.1f,  1.0f,   3.0f,  TextStyle::frameworkDefault, Unit::ratio },
    { ID::thrH, "High Thr",  -60.0f,    0.0f, 0.1f,  1.0f, -18.0f,  TextStyle::decibels,         Unit::decibels },
    { ID::ratH, "High Ratio",  1.0f,   10.0f, 0.1f,  1.0f,   3.0f,  TextStyle::frameworkDefault, Unit::ratio },
}};

inline constexpr const char* bypassName = "Bypass";
inline constexpr int versionHint = 1;
inline constexpr int numParameters = 9;

// Every ID in host index order.
inline constexpr std::array<const char*, numParameters> allIds {
    ID::xlo, ID::xhi, ID::thrL, ID::ratL, ID::thrM, ID::ratM, ID::thrH, ID::ratH, ID::bypass
};
} // namespace Params
