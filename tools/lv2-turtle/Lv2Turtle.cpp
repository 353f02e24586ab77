/*
 * Edits the Turtle text that JUCE writes for an LV2 bundle by exact text replacement. Each float
 * parameter's block gains a units:unit line, and the plug-in's class gains lv2:CompressorPlugin.
 * Its minor and micro version lines are rewritten from the project version, a licence line follows
 * its description, and a custom ratio unit is declared before the plug-in. Each step needs the
 * text it replaces to occur exactly once. The first step that finds otherwise returns a message
 * and leaves result untouched.
 */
#include "Lv2Turtle.h"

#include "Params.h"

namespace qor::lv2
{
namespace
{
// The one custom unit: LV2's vocabulary has none for a compression ratio.
constexpr const char* ratioUnit = "plug:ratio";

// Replaces the only occurrence of `old`; false when it is missing or repeated.
bool replaceOnce (juce::String& text, const juce::String& old, const juce::String& replacement)
{
    const auto at = text.indexOf (old);
    // A second match counts as failure too, so a changed layout is never edited in the wrong
    // place. The search for it starts one character after the first match.
    if (at < 0 || text.indexOf (at + 1, old) >= 0)
        return false;

    text = text.replaceSection (at, old.length(), replacement);
    return true;
}

// Replaces the whole line that starts with `start` (tab-indented, once).
bool replaceLine (juce::String& text, const juce::String& start, const juce::String& line)
{
    const auto at = text.indexOf ("\n" + start);
    if (at < 0 || text.indexOf (at + 1, "\n" + start) >= 0)
        return false;

    const auto end = text.indexOfChar (at + 1, '\n');
    // Replaces from just after the newline up to, but not including, the next newline, so the
    // line's own end is kept. On a last line with no newline, the replacement runs to the end of
    // the text.
    text = text.replaceSection (at + 1, (end < 0 ? text.length() : end) - (at + 1), line);
    return true;
}

// The plug-in's subject line, used to split the text into the part before the plug-in and the
// plug-in's own description.
const juce::String pluginSubject = "<" JucePlugin_LV2URI ">\n";
} // namespace

Version lv2VersionOf (const juce::String& projectVersion)
{
    const auto parts = juce::StringArray::fromTokens (projectVersion, ".", "");
    // For example, "1.2.3" gives minor 104 and micro 6. Missing parts read as 0, so "2" gives
    // 200.0.
    return { 100 * parts[0].getIntValue() + 2 * parts[1].getIntValue(), 2 * parts[2].getIntValue() };
}

juce::String unitOf (const juce::String& parameterId)
{
    if (const auto* spec = Params::findFloat (parameterId.toStdString()))
    {
        switch (spec->unit)
        {
            case Params::Unit::hertz:    return "units:hz";
            case Params::Unit::decibels: return "units:db";
            case Params::Unit::ratio:    return ratioUnit;
        }
    }

    // An ID that findFloat does not know gives an empty string.
    return {};
}

juce::String completePluginTurtle (const juce::String& juceText, juce::String& result)
{
    auto text = juceText;

    if (! text.contains ("@prefix units: <http://lv2plug.in/ns/extensions/units#> .")
        || ! text.contains ("@prefix plug:  <" JucePlugin_LV2URI ":> ."))
        return "the units: or plug: prefix is missing";

    for (const auto& spec : Params::floats)
    {
        const auto block = "\nplug:" + juce::String (spec.id) + "\n\ta lv2:Parameter ;\n";
        // Every entry of Params::floats must appear exactly once in JUCE's text, or the whole edit
        // fails; the unit line goes straight after the class line.
        if (! replaceOnce (text, block, block + "\tunits:unit " + unitOf (spec.id) + " ;\n"))
            return "no single description of parameter \"" + juce::String (spec.id) + "\"";
    }

    const auto subject = text.indexOf (pluginSubject);
    if (subject < 0)
        return "no description of the plug-in";

    // The head keeps the prefixes and the parameter blocks. The ratio unit is appended to it, so
    // its description comes just before the plug-in's.
    auto head = text.substring (0, subject);
    auto plugin = text.substring (subject);

    if (! replaceOnce (plugin, "\n\ta lv2:Plugin ;\n", "\n\ta lv2:Plugin , lv2:CompressorPlugin ;\n"))
        return "the plug-in's class is not where it was expected";

    const auto version = lv2VersionOf (JucePlugin_VersionString);
    // Both version lines are replaced whole, whatever numbers JUCE wrote.
    if (! replaceLine (plugin, "\tlv2:minorVersion ", "\tlv2:minorVersion " + juce::String (version.minor) + " ;")
        || ! replaceLine (plugin, "\tlv2:microVersion ", "\tlv2:microVersion " + juce::String (version.micro) + " ;"))
        return "the plug-in's version is not where it was expected";

    // The description line is replaced by one built from JucePlugin_Desc, followed by a line with
    // the licence URI.
    if (! replaceLine (plugin, "\tdoap:description ",
                       "\tdoap:description \"" JucePlugin_Desc "\" ;\n\tdoap:license <" + juce::String (licenceUri) + "> ;"))
        return "the plug-in's description is not where it was expected";

    head << ratioUnit << "\n"
         << "\ta units:Unit ;\n"
         << "\trdfs:label \"ratio\" ;\n"
         << "\trdfs:comment \"A compression ratio n:1, given as n.\" ;\n"
         << "\tunits:render \"%.1f:1\" ;\n"
         << "\tunits:symbol \":1\" .\n\n";

    result = head + plugin;
    return {};
}

juce::String completeManifest (const juce::String& juceText, juce::String& result)
{
    auto text = juceText;
    // Only the entry that starts with the plug-in's subject, directly followed by its class line,
    // is edited.
    if (! replaceOnce (text, pluginSubject + "\ta lv2:Plugin ;\n", pluginSubject + "\ta lv2:Plugin , lv2:CompressorPlugin ;\n"))
        return "the plug-in's class is not where it was expected";

    result = text;
    return {};
}
} // namespace qor::lv2
