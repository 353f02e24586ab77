// The step that completes JUCE's LV2 Turtle: what it adds, and that it stops
// the build instead of guessing when JUCE writes something else.
#include "Lv2Turtle.h"
#include "Params.h"

#include <gtest/gtest.h>

namespace
{
// The parts of JUCE 7.0.5's dsp.ttl the step works on, in JUCE's layout.
juce::String juceShapedTurtle()
{
    // The text mirrors the generator's order: prefixes, one block per float parameter, the bypass
    // block, and then the plug-in subject that carries the class, description and version lines
    // the step edits.
    juce::String t;
    t << "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
      << "@prefix plug:  <" JucePlugin_LV2URI ":> .\n"
      << "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n\n";
    // Every float parameter gets the same block, so the refusal cases can drop or repeat one id
    // and leave everything else in the file unchanged.
    for (const auto& spec : Params::floats)
        t << "plug:" << spec.id << "\n\ta lv2:Parameter ;\n\trdfs:label \"" << spec.name << "\" ;\n\tlv2:default 1 .\n\n";
    t << "plug:bypass\n\ta lv2:Parameter ;\n\trdfs:label \"Bypass\" .\n\n"
      << "<" JucePlugin_LV2URI ">\n\tui:ui <" JucePlugin_LV2URI ":UI> ;\n\ta lv2:Plugin ;\n"
      << "\tdoap:name \"QOR DIREV\" ;\n\tdoap:description \"" JucePlugin_Desc "\" ;\n"
      << "\tlv2:minorVersion 0 ;\n\tlv2:microVersion 0 ;\n\tlv2:port [ ] .\n";
    return t;
}

TEST (Lv2Turtle, AddsClassUnitsLicenceAndVersion)
{
    juce::String out;
    // An empty return means success; any other text is the reason for refusing.
    ASSERT_EQ (qor::lv2::completePluginTurtle (juceShapedTurtle(), out), juce::String());

    // The extra class joins the existing class line instead of starting a second statement.
    EXPECT_TRUE (out.contains ("\n\ta lv2:Plugin , lv2:CompressorPlugin ;\n"));
    // Frequencies are in hz and thresholds in db, while the ratios use a unit the plug-in defines
    // itself under plug:ratio.
    EXPECT_TRUE (out.contains ("plug:xlo\n\ta lv2:Parameter ;\n\tunits:unit units:hz ;\n"));
    EXPECT_TRUE (out.contains ("plug:thrM\n\ta lv2:Parameter ;\n\tunits:unit units:db ;\n"));
    EXPECT_TRUE (out.contains ("plug:ratH\n\ta lv2:Parameter ;\n\tunits:unit plug:ratio ;\n"));
    // Bypass has no unit, so its label still follows the class line directly.
    EXPECT_TRUE (out.contains ("plug:bypass\n\ta lv2:Parameter ;\n\trdfs:label"));
    EXPECT_TRUE (out.contains ("\tdoap:license <http://spdx.org/licenses/GPL-3.0-or-later> ;\n"));
    // The development version 0 written by the generator must not survive.
    EXPECT_FALSE (out.contains ("lv2:minorVersion 0 ;"));
    // The two indexes are equal only if the ratio unit is defined at most once, even though three
    // parameters refer to it.
    EXPECT_EQ (out.indexOf ("plug:ratio\n\ta units:Unit"), out.lastIndexOf ("plug:ratio\n\ta units:Unit"));

    juce::String manifest;
    ASSERT_EQ (qor::lv2::completeManifest ("<" JucePlugin_LV2URI ">\n\ta lv2:Plugin ;\n\tlv2:binary <x.so> .\n", manifest), juce::String());
    EXPECT_TRUE (manifest.contains ("\ta lv2:Plugin , lv2:CompressorPlugin ;\n"));
}

TEST (Lv2Turtle, RefusesTextItDoesNotKnow)
{
    const auto base = juceShapedTurtle();
    // Each case breaks one thing the step relies on.
    const std::pair<const char*, juce::String> cases[] {
        { "no units prefix",        base.replace ("@prefix units:", "@prefix unitz:") },
        { "a parameter missing",    base.replace ("plug:thrL\n\ta lv2:Parameter ;\n", "") },
        { "a parameter twice",      base + "plug:xlo\n\ta lv2:Parameter ;\n" },
        { "class written otherwise", base.replace ("\ta lv2:Plugin ;\n", "\ta lv2:Plugin, lv2:Plugin ;\n") },
        { "no minor version",       base.replace ("\tlv2:minorVersion 0 ;\n", "") },
        { "no description",         base.replace ("\tdoap:description", "\tdoap:summary") },
    };

    for (const auto& [what, text] : cases)
    {
        // A refusal must leave the output exactly as the caller passed it in.
        juce::String out ("untouched");
        EXPECT_NE (qor::lv2::completePluginTurtle (text, out), juce::String()) << what;
        EXPECT_EQ (out, "untouched") << what;
    }
}

TEST (Lv2Turtle, VersionReadsAsAReleaseByTheLv2Rules)
{
    // An odd number or a minor version of 0 marks a development build.
    for (const auto* version : { "1.0.0", "1.2.3", "2.1.0", "0.9.1", JucePlugin_VersionString })
    {
        const auto v = qor::lv2::lv2VersionOf (version);
        // All three conditions must hold for each version, the build's own included.
        EXPECT_TRUE (v.minor > 0 && v.minor % 2 == 0 && v.micro % 2 == 0) << version << " -> " << v.minor << "." << v.micro;
    }
    // Later releases compare higher.
    EXPECT_LT (qor::lv2::lv2VersionOf ("1.9.0").minor, qor::lv2::lv2VersionOf ("2.0.0").minor);
    // Micro versions must also keep their order.
    EXPECT_LT (qor::lv2::lv2VersionOf ("1.0.1").micro, qor::lv2::lv2VersionOf ("1.0.2").micro);
}
} // namespace
