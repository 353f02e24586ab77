#pragma once

#include "ParamTable.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

// Finding parameters and reading values as people type them, without JUCE:
// the plug-in's text boxes, qor-direv's --set and the host checker all read
// values through here, so "2.5k" means the same everywhere.
namespace Params
{
// Null when the ID names no float parameter.
constexpr const FloatSpec* findFloat (std::string_view id) noexcept
{
    for (const auto& spec : floats)
        if (id == spec.id)
            return &spec;

    return nullptr;
}

// True for every ID in the table, the switch included.
constexpr bool isParameter (std::string_view id) noexcept
{
    for (const auto* known : allIds)
        if (id == known)
            return true;

    return false;
}

// The numeric ID the framework's VST3 and AU wrappers give a parameter: its
// string hash (h = 31 h + c) with the top bit cleared. Hosts store automation
// and presets under these numbers. The IDs are ASCII, so bytes are characters.
constexpr std::uint32_t wrapperParameterId (std::string_view id) noexcept
{
    std::uint32_t hash = 0;
    for (const char c : id)
        hash = 31u * hash + static_cast<unsigned char> (c);
    return hash & 0x7fffffffu;
}

namespace text
{
    constexpr bool isSpace (char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }
    constexpr bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

    inline std::string_view trim (std::string_view s) noexcept
    {
        while (! s.empty() && isSpace (s.front())) s.remove_prefix (1);
        while (! s.empty() && isSpace (s.back()))  s.remove_suffix (1);
        return s;
    }

    inline std::string lowerCase (std::string_view s)
    {
        std::string out (s);
        for (auto& c : out)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char> (c - 'A' + 'a');
        return out;
    }

    inline constexpr size_t maxNumberLength = 64;

    struct NumberAndUnit
    {
        double number = 0.0;
        std::string unit; // what follows the number, trimmed, in lower case
    };

    // "2.5 kHz" gives 2.5 and "khz". Nothing when the text does not start with
    // a whole number: "1-2", "e5" and "" are no numbers.
    inline std::optional<NumberAndUnit> splitNumber (std::string_view text)
    {
        const auto t = trim (text);
        const auto inNumber = [&] (size_t i)
        {
            const char c = t[i];
            if (c == 'e' || c == 'E') // an exponent only when something follows it
                return i + 1 < t.size() && (isDigit (t[i + 1]) || t[i + 1] == '+' || t[i + 1] == '-');
            return isDigit (c) || c == '.' || c == '+' || c == '-';
        };

        size_t length = 0;
        while (length < t.size() && inNumber (length))
            ++length;

        // Longer is no number anyone types or saves; the limit bounds the copy.
        if (length == 0 || length > maxNumberLength)
            return std::nullopt;

        const std::string number (t.substr (0, length));
        char* end = nullptr;
        const double value = std::strtod (number.c_str(), &end);
        if (end != number.c_str() + number.size() || ! (value > -1.0e300 && value < 1.0e300)) // "1e999" is no number either
            return std::nullopt;

        return NumberAndUnit { value, lowerCase (trim (t.substr (length))) };
    }

    // A plain decimal number and nothing else ("-18", "2.5e3", " 300 "): no
    // unit, no hex, no nan or inf, finite. Outside text that should hold a
    // number is read through here, never through the framework's parsers.
    inline std::optional<double> parseNumber (std::string_view text)
    {
        const auto split = splitNumber (text);
        return split.has_value() && split->unit.empty() ? std::optional<double> (split->number) : std::nullopt;
    }

    // A count or an index as typed: one to nine digits and nothing else, so
    // it never wraps ("4294967296" is no preset index 0).
    inline std::optional<int> parseCount (std::string_view text)
    {
        const auto t = trim (text);
        if (t.empty() || t.size() > 9 || ! std::all_of (t.begin(), t.end(), isDigit))
            return std::nullopt;

        int value = 0;
        for (const char c : t)
            value = value * 10 + (c - '0');
        return value;
    }

    // A frequency in Hz: "2500", "150Hz", "2.5k", "2.50 kHz".
    inline std::optional<double> parseFrequency (std::string_view text)
    {
        const auto split = splitNumber (text);
        if (! split.has_value())
            return std::nullopt;
        if (split->unit.empty() || split->unit == "hz")
            return split->number;
        if (split->unit == "k" || split->unit == "khz")
            return split->number * 1000.0;
        return std::nullopt;
    }

    // The number a typed text starts with, as a host's text box reads it:
    // "-12 dB" is -12, "300 abc" 300. 0 when no finite number leads, or when
    // the number runs longer than anyone types. `rest`, when given, gets what
    // follows the number.
    inline double readLeadingNumber (std::string_view typed, std::string_view* rest = nullptr)
    {
        const auto t = trim (typed);
        if (rest != nullptr)
            *rest = t;

        size_t length = 0;
        while (length < t.size() && (isDigit (t[length]) || t[length] == '.' || t[length] == '+'
                                     || t[length] == '-' || t[length] == 'e' || t[length] == 'E'))
            ++length;

        if (length == 0 || length > maxNumberLength)
            return 0.0;

        const std::string number (t.substr (0, length));
        char* end = nullptr;
        const double value = std::strtod (number.c_str(), &end);
        if (end == number.c_str() || ! (value > -1.0e300 && value < 1.0e300)) // no number, or not finite
            return 0.0;

        if (rest != nullptr)
            *rest = t.substr (static_cast<size_t> (end - number.c_str()));
        return value;
    }

    // What a host's text box makes of anything typed into a frequency: the
    // exact forms above, else the number the text starts with, in kHz when
    // the word after it starts with k ("2.5 kilo", "300 abc"); 0 when no
    // number leads, which the range then limits.
    inline double readFrequency (std::string_view typed)
    {
        if (const auto hz = parseFrequency (typed))
            return *hz;

        std::string_view rest;
        const double value = readLeadingNumber (typed, &rest);
        const auto unit = rest.substr (std::min (rest.size(), rest.find_first_not_of ("0123456789.+- ")));
        return ! unit.empty() && (unit.front() == 'k' || unit.front() == 'K') ? value * 1000.0 : value;
    }

    // The switch: on/true/yes/1 or off/false/no/0.
    inline std::optional<bool> parseSwitch (std::string_view text)
    {
        const auto t = lowerCase (trim (text));
        if (t == "on" || t == "true" || t == "1" || t == "yes") return true;
        if (t == "off" || t == "false" || t == "0" || t == "no") return false;
        return std::nullopt;
    }
} // namespace text

// One parameter's plain value as typed: numbers, frequencies with Hz or kHz,
// levels with dB, the switch as a word. Nothing for an unknown ID or text that
// is no value of that parameter.
inline std::optional<float> parseValue (std::string_view id, std::string_view typed)
{
    if (id == ID::bypass)
    {
        const auto on = text::parseSwitch (typed);
        return on.has_value() ? std::optional<float> (*on ? 1.0f : 0.0f) : std::nullopt;
    }

    const auto* spec = findFloat (id);
    if (spec == nullptr)
        return std::nullopt;

    if (spec->text == TextStyle::frequency)
    {
        const auto hz = text::parseFrequency (typed);
        return hz.has_value() ? std::optional<float> (static_cast<float> (*hz)) : std::nullopt;
    }

    const auto split = text::splitNumber (typed);
    if (! split.has_value())
        return std::nullopt;
    if (split->unit.empty() || (spec->text == TextStyle::decibels && split->unit == "db"))
        return static_cast<float> (split->number);
    return std::nullopt;
}
} // namespace Params
