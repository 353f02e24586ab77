#include "PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
struct Layout
{
    DirevProcessor processor;
    const juce::Array<juce::AudioProcessorParameter*>& all() { return processor.getParameters(); }
    juce::RangedAudioParameter& get (const char* id) { return *processor.parameters.getParameter (id); }
};
} // namespace

TEST (Params, NineParametersInHostOrder)
{
    Layout l;
    ASSERT_EQ (l.all().size(), 9);

    const char* names[] = { "X-Low", "X-High", "Low Thr", "Low Ratio", "Mid Thr", "Mid Ratio", "High Thr", "High Ratio", "Bypass" };
    const char* ids[] = { "xlo", "xhi", "thrL", "ratL", "thrM", "ratM", "thrH", "ratH", "bypass" };

    for (int i = 0; i < 9; ++i)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (l.all()[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), ids[i]);
        EXPECT_EQ (p->getName (100), names[i]);
        EXPECT_EQ (p->getParameterIndex(), i);
        EXPECT_EQ (p->getLabel(), "");
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());
        EXPECT_EQ (p->getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_EQ (p->getVersionHint(), 1);
    }
    EXPECT_EQ (l.processor.getBypassParameter(), nullptr);
}

// Each range as a host meets it: through the parameter at its index, the ends
// of the normalised range, the default and a point in between that lands off
// the step (so the snapping shows), both as the plain value the processor then
// works with and as the text the host shows.
struct RangeCase
{
    int index;
    const char* id;
    float lowest, highest, defaultValue;  // plain values at 0, 1 and the default
    float middle, atMiddle;               // a normalised position and its plain value
    const char* lowestText, *highestText, *defaultText, *middleText;

    friend void PrintTo (const RangeCase& c, std::ostream* os) { *os << c.id; }
};

class HostRanges : public ::testing::TestWithParam<RangeCase> {};

TEST_P (HostRanges, EndsDefaultAndMiddleAsTheHostSetsAndShowsThem)
{
    const auto c = GetParam();
    Layout l;
    auto* parameter = l.all()[c.index];
    ASSERT_EQ (dynamic_cast<juce::RangedAudioParameter&> (*parameter).getParameterID(), c.id);

    EXPECT_EQ (parameter->getValue(), parameter->getDefaultValue()); // a new instance starts at its default
    EXPECT_EQ (parameter->getText (parameter->getDefaultValue(), 1024), c.defaultText);
    EXPECT_EQ (parameter->getText (0.0f, 1024), c.lowestText);
    EXPECT_EQ (parameter->getText (1.0f, 1024), c.highestText);
    EXPECT_EQ (parameter->getText (c.middle, 1024), c.middleText);
    EXPECT_EQ (l.processor.parameters.getRawParameterValue (c.id)->load(), c.defaultValue);

    const std::pair<float, float> positions[] { { 0.0f, c.lowest }, { 1.0f, c.highest }, { c.middle, c.atMiddle },
                                                { -0.5f, c.lowest }, { 1.5f, c.highest } }; // beyond the ends: held there
    for (const auto& [normalised, expected] : positions)
    {
        parameter->setValueNotifyingHost (normalised);
        EXPECT_NEAR (l.processor.parameters.getRawParameterValue (c.id)->load(), expected, 1.0e-4f) << "at " << normalised;
    }
}

// The crossovers follow a square law: 0.25 is 1/16 of the span (28.125 Hz on
// "xlo", snapped to 28) and 0.33 is 0.1089 of it (762.3 Hz on "xhi", snapped
// to 762). Linear ranges: 0.333 of the span, snapped to the 0.1 step.
INSTANTIATE_TEST_SUITE_P (Table, HostRanges, ::testing::Values (
    //        index  id      at 0     at 1    default  middle  at middle
    RangeCase { 0, "xlo",    50.0f,  500.0f,  200.0f,  0.25f,   78.0f,  "50.00 Hz", "500.00 Hz", "200.00 Hz", "78.00 Hz" },
    RangeCase { 1, "xhi",  1000.0f, 8000.0f, 2500.0f,  0.33f, 1762.0f,  "1.00 kHz", "8.00 kHz",  "2.50 kHz",  "1.76 kHz" },
    RangeCase { 2, "thrL", -60.0f,    0.0f,  -18.0f,  0.333f,  -40.0f,  "-60.0 dB", "0.0 dB",    "-18.0 dB",  "-40.0 dB" },
    RangeCase { 3, "ratL",   1.0f,   10.0f,    3.0f,  0.333f,    4.0f,  "1.0",      "10.0",      "3.0",       "4.0" },
    RangeCase { 4, "thrM", -60.0f,    0.0f,  -18.0f,  0.333f,  -40.0f,  "-60.0 dB", "0.0 dB",    "-18.0 dB",  "-40.0 dB" },
    RangeCase { 5, "ratM",   1.0f,   10.0f,    3.0f,  0.333f,    4.0f,  "1.0",      "10.0",      "3.0",       "4.0" },
    RangeCase { 6, "thrH", -60.0f,    0.0f,  -18.0f,  0.333f,  -40.0f,  "-60.0 dB", "0.0 dB",    "-18.0 dB",  "-40.0 dB" },
    RangeCase { 7, "ratH",   1.0f,   10.0f,    3.0f,  0.333f,    4.0f,  "1.0",      "10.0",      "3.0",       "4.0" },
    RangeCase { 8, "bypass", 0.0f,    1.0f,    0.0f,  0.6f,      1.0f,  "Off",      "On",        "Off",       "On" }),
    [] (const auto& testInfo) { return std::string (testInfo.param.id); });

TEST (Params, CrossoverSkewIsSquareLaw)
{
    Layout l;
    auto& xhi = l.get ("xhi");
    EXPECT_FLOAT_EQ (xhi.convertFrom0to1 (0.5f), 1000.0f + 7000.0f * 0.25f);
}

struct TextCase
{
    const char* id;
    float value;
    int maximumLength;
    const char* text;

    friend void PrintTo (const TextCase& c, std::ostream* os) { *os << c.id << " " << c.value << " -> " << c.text; }
};

class ValueTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P (ValueTexts, ReadAsHostsShowThem)
{
    const auto c = GetParam();
    Layout l;
    auto& p = l.get (c.id);
    EXPECT_EQ (p.getText (p.convertTo0to1 (c.value), c.maximumLength), juce::String (c.text));
}

INSTANTIATE_TEST_SUITE_P (Table, ValueTexts, ::testing::Values (
    TextCase { "xlo",  200.0f,  1024, "200.00 Hz" },
    TextCase { "xlo",   50.0f,  1024, "50.00 Hz" },
    TextCase { "xlo",  500.0f,  1024, "500.00 Hz" },
    TextCase { "xhi", 1000.0f,  1024, "1.00 kHz" },
    TextCase { "xhi", 2500.0f,  1024, "2.50 kHz" },
    TextCase { "xhi", 8000.0f,  1024, "8.00 kHz" },
    TextCase { "xhi", 2500.0f,     2, "2.50 kHz" },  // never shortened
    TextCase { "thrL", -18.0f,  1024, "-18.0 dB" },
    TextCase { "thrM",   0.0f,  1024, "0.0 dB" },
    TextCase { "thrH", -60.0f,     3, "-60.0 dB" },
    TextCase { "ratL",   3.0f,  1024, "3.0" },
    TextCase { "ratM",  10.0f,  1024, "10.0" },
    TextCase { "ratH",  10.0f,     2, "10" },        // the framework cuts ratios to the host's length
    TextCase { "bypass", 0.0f,  1024, "Off" },
    TextCase { "bypass", 1.0f,  1024, "On" }));

struct ParseCase
{
    const char* id;
    const char* text;
    float value;

    friend void PrintTo (const ParseCase& c, std::ostream* os) { *os << c.id << " \"" << c.text << "\""; }
};

class TextToValue : public ::testing::TestWithParam<ParseCase> {};

TEST_P (TextToValue, TypedTextGivesThePlainValue)
{
    const auto c = GetParam();
    Layout l;
    auto& p = l.get (c.id);
    EXPECT_FLOAT_EQ (p.convertFrom0to1 (p.getValueForText (c.text)), c.value) << c.text;
}

INSTANTIATE_TEST_SUITE_P (Table, TextToValue, ::testing::Values (
    ParseCase { "xhi", "2.50 kHz", 2500.0f },  // the value text reads back as itself
    ParseCase { "xhi", "2.5k",     2500.0f },
    ParseCase { "xhi", "2.5 K",    2500.0f },
    ParseCase { "xhi", "3000",     3000.0f },  // a plain number is Hz
    ParseCase { "xhi", "1234.4 Hz", 1234.0f }, // snapped to the 1 Hz step
    ParseCase { "xhi", "20 kHz",   8000.0f },  // clamped to the range
    ParseCase { "xlo", "200.00 Hz", 200.0f },
    ParseCase { "xlo", "0.3k",      300.0f },
    ParseCase { "xlo", "10",         50.0f },
    ParseCase { "xhi", "2.5 kilo", 2500.0f },  // loose text: the leading number and its k
    ParseCase { "xlo", "300 abc",   300.0f },
    ParseCase { "xlo", "abc",        50.0f },  // no number: the bottom of the range
    ParseCase { "xlo", "nan",        50.0f },
    ParseCase { "xhi", "1e999 Hz", 1000.0f },
    ParseCase { "thrL", "-20.04 dB", -20.0f },
    ParseCase { "ratM", "4.56",       4.6f },
    ParseCase { "ratM", "4:1",        4.0f },
    // Exponents and counts past the range of int: the framework's readers
    // overflow on them, ours read no finite number (0, then the range).
    ParseCase { "thrL", "-1e99999999999 dB", 0.0f },
    ParseCase { "ratL", "1e99999999999", 1.0f },
    ParseCase { "xlo", "00000000000000000E06426757320570102670", 50.0f },
    ParseCase { "bypass", "-2147483648", 1.0f },
    ParseCase { "bypass", "99999999999999999999", 1.0f },
    ParseCase { "bypass", " On ",     1.0f },
    ParseCase { "bypass", "no",       0.0f },
    ParseCase { "bypass", "0.5",      0.0f }));

// Typing a value text back in gives the value it shows. Texts in kHz carry
// 10 Hz of resolution, so there the text (not the exact value) must survive.
TEST (Params, EveryValueTextReadsBackToItsValue)
{
    Layout l;
    for (const auto& spec : Params::floats)
    {
        auto& p = l.get (spec.id);
        for (int i = 0; i <= 40; ++i)
        {
            const float value = p.convertFrom0to1 (i / 40.0f);
            const auto text = p.getText (p.convertTo0to1 (value), 1024);
            const float readBack = p.convertFrom0to1 (p.getValueForText (text));

            EXPECT_EQ (p.getText (p.convertTo0to1 (readBack), 1024), text) << spec.id;
            EXPECT_NEAR (readBack, value, value >= 1000.0f ? 5.0f : 1e-4f) << spec.id << " " << text;
        }
    }
}
