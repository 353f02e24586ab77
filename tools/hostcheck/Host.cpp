/*
 * Locates, instantiates and drives a VST3 or LV2 plug-in through JUCE's format manager, and
 * translates between its host-visible parameters and the plug-in's own string IDs.
 * PluginHost::locate fills a PluginDescription from a bundle, and for LV2 it first reads the
 * bundle's manifest.ttl and refuses a copy in the standard folders. create turns that description
 * into a stereo, prepared instance. ParamMap wraps the instance to convert plain values to what
 * the host sends and back. The format passed to locate stays in PluginHost::format for later
 * callers.
 */
#include "Host.h"

namespace qor::host
{
// Case-insensitive, so "VST3" and "Lv2" are accepted; any other text gives nullopt.
std::optional<Format> parseFormat (const juce::String& name)
{
    if (name.equalsIgnoreCase ("vst3")) return Format::vst3;
    if (name.equalsIgnoreCase ("lv2"))  return Format::lv2;
    return std::nullopt;
}

juce::String formatName (Format f)
{
    // Any value other than vst3 is named LV2.
    return f == Format::vst3 ? "VST3" : "LV2";
}

//==============================================================================
PluginHost::PluginHost()
{
    // JUCE 8.0.11 on takes the formats as unique_ptr and deprecates the raw
    // pointers that JUCE 7 and 8.0.6 take.
   #if JUCE_VERSION >= 0x08000b
    manager.addFormat (std::make_unique<juce::VST3PluginFormat>());
    manager.addFormat (std::make_unique<juce::LV2PluginFormat>());
   #else
    manager.addFormat (new juce::VST3PluginFormat());
    manager.addFormat (new juce::LV2PluginFormat());
   #endif
}

PluginHost::~PluginHost() = default;

namespace
{
// Matches the exact name JUCE reports for a format, and gives null when none matches.
juce::AudioPluginFormat* findFormat (juce::AudioPluginFormatManager& manager, const juce::String& name)
{
    for (auto* f : manager.getFormats())
        if (f->getName() == name)
            return f;

    return nullptr;
}

// The plug-in URIs a bundle's manifest declares.
juce::StringArray urisDeclaredBy (const juce::File& bundle)
{
    // Scans line by line: a trimmed line that starts with "<" and ends with ">" counts as a URI,
    // so "<urn:a:b>" gives "urn:a:b". A URI followed by more tokens on its line is not picked up,
    // and each URI is kept once.
    juce::StringArray uris;
    // A missing manifest loads as empty text and so yields an empty list.
    const auto manifest = bundle.getChildFile ("manifest.ttl").loadFileAsString();

    for (auto line : juce::StringArray::fromLines (manifest))
    {
        line = line.trim();
        if (line.startsWith ("<") && line.endsWith (">"))
            uris.addIfNotAlreadyThere (line.substring (1, line.length() - 1));
    }

    return uris;
}

// lilv loads the usual folders first and keeps the first bundle it meets for
// a URI, so another copy there would be the one tested. Refuse that.
juce::String findShadowingCopy (const juce::File& bundle, const juce::String& uri)
{
    for (const auto* folder : { "~/.lv2", "/usr/lib/lv2", "/usr/local/lib/lv2", "/usr/lib64/lv2", "/usr/local/lib64/lv2" })
    {
        const juce::File dir (folder);
        if (! dir.isDirectory())
            continue;

        // Linked targets are compared so that a symlink to the tested bundle is not reported as
        // another copy. Only direct subfolders named *.lv2 are searched.
        for (const auto& other : dir.findChildFiles (juce::File::findDirectories, false, "*.lv2"))
            if (other.getLinkedTarget() != bundle.getLinkedTarget() && urisDeclaredBy (other).contains (uri))
                return other.getFullPathName();
    }

    return {};
}
} // namespace

juce::String PluginHost::locate (Format f, const juce::File& bundle, juce::PluginDescription& out)
{
    // Stored before any check, so format reflects the last request even when locating fails.
    format = f;

    if (! bundle.isDirectory())
        return "no bundle at \"" + bundle.getFullPathName() + "\"";

    juce::OwnedArray<juce::PluginDescription> found;

    if (f == Format::vst3)
    {
        auto* vst3 = findFormat (manager, "VST3");
        vst3->findAllTypesForFile (found, bundle.getFullPathName());
    }
    else
    {
        const auto declared = urisDeclaredBy (bundle);
        if (declared.isEmpty())
            return "\"" + bundle.getFullPathName() + "\" has no manifest.ttl naming a plug-in";

        auto* lv2 = findFormat (manager, "LV2");
        // Scans only the bundle's parent folder, without recursing.
        const auto known = lv2->searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), false, false);

        // JUCE 7 and 8 list the URIs of the plug-ins they found, JUCE 9 the
        // folders of their bundles.
        const bool bundleFound = known.contains (bundle.getFullPathName());

        for (const auto& uri : declared)
        {
            // A declared URI is skipped unless the scan reported it, or the scan reported the
            // bundle folder itself, in which case every declared URI is tried.
            if (! known.contains (uri) && ! bundleFound)
                continue;

            if (auto shadow = findShadowingCopy (bundle, uri); shadow.isNotEmpty())
                return "another copy of " + uri + " at \"" + shadow + "\" would be loaded instead; remove it or run with another HOME";

            // Appends every description for this URI, so several plug-ins in one bundle all land
            // in found.
            lv2->findAllTypesForFile (found, uri);
        }
    }

    if (found.isEmpty())
        return "no " + formatName (f) + " plug-in found in \"" + bundle.getFullPathName() + "\"";

    // Only the first description is handed back.
    out = *found.getFirst();
    return {};
}

std::unique_ptr<juce::AudioPluginInstance> PluginHost::create (const juce::PluginDescription& description,
                                                               double sampleRate, int blockSize, juce::String& error)
{
    auto instance = manager.createPluginInstance (description, sampleRate, blockSize, error);

    if (instance == nullptr)
    {
        // Some failures leave error empty, so a generic text fills it.
        if (error.isEmpty())
            error = "the plug-in could not be instantiated";
        return nullptr;
    }

    // Only the first input and output buses are set to stereo; any further buses keep their
    // channel sets.
    auto layout = instance->getBusesLayout();
    if (layout.inputBuses.size() > 0)  layout.inputBuses.getReference (0)  = juce::AudioChannelSet::stereo();
    if (layout.outputBuses.size() > 0) layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    instance->setBusesLayout (layout);

    instance->setRateAndBufferSizeDetails (sampleRate, blockSize);
    // Preparation follows the layout change, so the plug-in prepares with its stereo buses in
    // place.
    instance->prepareToPlay (sampleRate, blockSize);
    return instance;
}

//==============================================================================
ParamMap::ParamMap (juce::AudioPluginInstance& instance, Format f) : format (f)
{
    // Every hosted parameter is kept. One that matches no ID keeps an empty id and a null spec.
    for (auto* p : instance.getParameters())
    {
        HostedParam hosted;
        hosted.param = p;

        const auto hostId = [p]
        {
            // A parameter without a HostedParameter ID gets an empty ID and so matches nothing.
            if (auto* withId = dynamic_cast<juce::AudioPluginInstance::HostedParameter*> (p))
                return withId->getParameterID();
            return juce::String();
        }();

        for (const auto* id : Params::allIds)
        {
            // VST3 compares against the wrapper's ID as text. LV2 needs a ":" and the text after
            // the last one to equal the ID, so a URI ending ":foo" matches "foo". If several IDs
            // match, the last in allIds wins.
            const bool same = format == Format::vst3
                                ? hostId == juce::String (Params::wrapperParameterId (id))
                                : hostId.fromLastOccurrenceOf (":", false, false) == id && hostId.contains (":");
            if (same)
            {
                hosted.id = id;
                // An ID that findFloat does not know leaves spec null, and such parameters are
                // handled as on/off below.
                hosted.spec = Params::findFloat (id);
            }
        }

        params.add (hosted);
    }
}

const HostedParam* ParamMap::find (juce::StringRef id) const
{
    // Linear search for the first match; an empty ID finds the first unmatched parameter.
    for (const auto& p : params)
        if (p.id == juce::String (id.text))
            return &p;

    return nullptr;
}

namespace
{
juce::NormalisableRange<float> pluginRange (const Params::FloatSpec& s)
{
    return { s.start, s.end, s.step, s.skew };
}
} // namespace

float ParamMap::normalised (const HostedParam& p, float plainValue) const
{
    if (p.spec == nullptr)
        return p.id.isEmpty() ? plainValue : (plainValue >= 0.5f ? 1.0f : 0.0f);

    // VST3 carries the plug-in's own normalised value; LV2 carries plain
    // values, which JUCE's LV2 host maps linearly onto 0..1.
    if (format == Format::vst3)
        return pluginRange (*p.spec).convertTo0to1 (plainValue);

    // Linear and clamped, ignoring skew and step: on 0..10, a plain value of 2.5 gives 0.25 and 12
    // gives 1.
    return juce::jlimit (0.0f, 1.0f, (plainValue - p.spec->start) / (p.spec->end - p.spec->start));
}

float ParamMap::plain (const HostedParam& p, float normalisedValue) const
{
    if (p.spec == nullptr)
        return p.id.isEmpty() ? normalisedValue : (normalisedValue >= 0.5f ? 1.0f : 0.0f);

    const auto range = pluginRange (*p.spec);

    if (format == Format::vst3)
        return range.snapToLegalValue (range.convertFrom0to1 (normalisedValue));

    // Linear inverse, then snapped: on 0..10 with step 1, 0.34 gives 3.4, which snaps to 3.
    return range.snapToLegalValue (p.spec->start + (p.spec->end - p.spec->start) * normalisedValue);
}

float ParamMap::plainValue (juce::StringRef id) const
{
    const auto* p = find (id);
    // An unknown ID yields NaN, so callers can tell a missing parameter from any real value.
    return p != nullptr ? plain (*p, p->param->getValue()) : std::numeric_limits<float>::quiet_NaN();
}

void ParamMap::setPlain (juce::StringRef id, float plainValue) const
{
    // Unknown IDs are ignored. The value goes through setValueNotifyingHost, so listeners hear it
    // as a host edit.
    if (const auto* p = find (id))
        p->param->setValueNotifyingHost (normalised (*p, plainValue));
}

//==============================================================================
void pumpMessages (int milliseconds)
{
    // Blocks the calling thread for the given time while dispatching queued messages.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

void processBlock (juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& buffer)
{
    // Each block gets an empty MIDI buffer, and anything the plug-in writes into it is dropped.
    juce::MidiBuffer midi;
    instance.processBlock (buffer, midi);
}
} // namespace qor::host
