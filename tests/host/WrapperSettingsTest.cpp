// Wrapper settings that no host on this platform shows: the Audio Unit's
// identity (hosts file projects under it; the wrapper is not built on Linux)
// and the editor's keyboard focus. Name, maker, codes, category, URI, MIDI and
// parameter IDs are checked through real VST3 and LV2 hosts (host.*.check,
// host.lv2.lilv-view).
#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#define QOR_AS_TEXT_(x) #x
#define QOR_AS_TEXT(x) QOR_AS_TEXT_(x)

namespace
{
juce::String fourCharCode (int code)
{
    juce::String s;
    for (int shift = 24; shift >= 0; shift -= 8)
        s << (char) ((code >> shift) & 0xff);
    return s;
}

TEST (WrapperSettings, AudioUnitIdentity)
{
    EXPECT_STREQ (JucePlugin_AUExportPrefixQuoted, "QOR_MULTIAU");
    // The build writes the Audio Unit type as a four-character literal;
    // compared as written, it raises no multi-character warning.
    EXPECT_STREQ (QOR_AS_TEXT (JucePlugin_AUMainType), "'aufx'"); // an effect
    EXPECT_EQ (fourCharCode (JucePlugin_AUSubType), "Qdrv");
    EXPECT_EQ (fourCharCode (JucePlugin_AUManufacturerCode), "Qora");
}

TEST (WrapperSettings, EditorLeavesTheKeyboardToTheHost)
{
    EXPECT_EQ (JucePlugin_EditorRequiresKeyboardFocus, 0);
}
} // namespace
