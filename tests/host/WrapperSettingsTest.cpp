// The plug-in wrapper options the build gives every format. The Audio Unit
// wrapper cannot be built on Linux, so its settings are read here from the
// same definitions the wrappers compile with.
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

TEST (WrapperSettings, IdentityAsHostsSeeIt)
{
    EXPECT_STREQ (JucePlugin_Name, "QOR DIREV");
    EXPECT_STREQ (JucePlugin_AUExportPrefixQuoted, "QOR_MULTIAU");
    // The build writes the Audio Unit type as a four-character literal;
    // compared as written, it raises no multi-character warning.
    EXPECT_STREQ (QOR_AS_TEXT (JucePlugin_AUMainType), "'aufx'"); // an effect
    EXPECT_EQ (fourCharCode (JucePlugin_ManufacturerCode), "Qora");
    EXPECT_EQ (fourCharCode (JucePlugin_PluginCode), "Qdrv");
    EXPECT_EQ (JucePlugin_AUSubType, JucePlugin_PluginCode);
    EXPECT_STREQ (JucePlugin_Vst3Category, "Fx|Dynamics");
    EXPECT_STREQ (JucePlugin_LV2URI, "https://qor.audio/plugins/direv");
}

TEST (WrapperSettings, NoMidiNoKeyboardFocusDefaultParameterIds)
{
    EXPECT_EQ (JucePlugin_WantsMidiInput, 0);
    EXPECT_EQ (JucePlugin_ProducesMidiOutput, 0);
    EXPECT_EQ (JucePlugin_IsMidiEffect, 0);
    EXPECT_EQ (JucePlugin_IsSynth, 0);
    EXPECT_EQ (JucePlugin_EditorRequiresKeyboardFocus, 0);

   #ifdef JUCE_FORCE_USE_LEGACY_PARAM_IDS
    EXPECT_EQ (JUCE_FORCE_USE_LEGACY_PARAM_IDS, 0) << "hosts would see parameter indices, not hashed IDs";
   #endif
}
} // namespace
