#include "Checks.h"

#include "AudioWriter.h"
#include "DemoSignal.h"
#include "ExactCompare.h"
#include "EditorCompat.h"
#include "Finite.h"
#include "Presets.h"
#include "XDisplay.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cmath>
#include <iostream>
#include <thread>

namespace qor::host
{
namespace
{
constexpr const char* expectedName = "QOR DIREV";

// What each wrapper adds to the plug-in's own parameters.
juce::StringArray wrapperParameterNames (Format f)
{
    // VST3: the host's bypass switch and a program selector. LV2: the
    // "enabled" port, which JUCE's host shows as a bypass switch.
    if (f == Format::vst3)
        return { "Bypass", "Program" };

    return { "Bypass" };
}

juce::String channelSetText (const juce::AudioChannelSet& set)
{
    return set.getDescription() + " (" + juce::String (set.size()) + " ch)";
}

class Report
{
public:
    explicit Report (bool verboseIn) : verbose (verboseIn) {}

    void expect (bool condition, const juce::String& what, const juce::String& detail = {})
    {
        if (condition)
        {
            ++passed;
            if (verbose)
                std::cout << "ok    " << what << "\n";
        }
        else
        {
            ++failed;
            std::cout << "FAIL  " << what << (detail.isNotEmpty() ? ": " + detail : juce::String()) << "\n";
        }
    }

    void section (const juce::String& name) { std::cout << "-- " << name << std::endl; }
    void note (const juce::String& text) { std::cout << "      " << text << "\n"; }

    int passed = 0, failed = 0;

private:
    bool verbose;
};

juce::AudioBuffer<float> material (double sampleRate, double seconds)
{
    return qor::demo::makeProgramMaterial (sampleRate, 2, seconds);
}

// Processes `input` in blocks of `blockSize`; `between` runs before each block.
template <typename Between>
juce::AudioBuffer<float> processInBlocks (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& input,
                                          int blockSize, Between&& between)
{
    juce::AudioBuffer<float> output (input);
    juce::AudioBuffer<float> block (2, blockSize);
    int blockIndex = 0;

    for (int start = 0; start < input.getNumSamples(); start += blockSize, ++blockIndex)
    {
        const int n = juce::jmin (blockSize, input.getNumSamples() - start);
        block.setSize (2, n, false, false, true);

        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, input, c, start, n);

        between (blockIndex);
        processBlock (instance, block);

        for (int c = 0; c < 2; ++c)
            output.copyFrom (c, start, block, c, 0, n);
    }

    return output;
}

juce::AudioBuffer<float> processInBlocks (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& input, int blockSize)
{
    return processInBlocks (instance, input, blockSize, [] (int) {});
}

float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return std::numeric_limits<float>::infinity();

    float worst = 0.0f;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            worst = juce::jmax (worst, std::abs (a.getSample (c, i) - b.getSample (c, i)));

    return worst;
}

void settle (juce::AudioPluginInstance& instance, int blockSize = 64)
{
    // Values the plug-in sends back reach the host during its next run.
    juce::AudioBuffer<float> silence (2, blockSize);
    for (int i = 0; i < 2; ++i)
    {
        silence.clear();
        processBlock (instance, silence);
        pumpMessages (20);
    }
}

// Pumps the message loop until `done` holds. The time limit is a safety net
// for a plug-in that never gets there, not a measure of speed.
template <typename Condition>
bool pumpUntil (Condition done, int limitMilliseconds = 30000)
{
    for (int waited = 0; ! done() && waited < limitMilliseconds; waited += 5)
        pumpMessages (5);
    return done();
}

// Counts what the plug-in tells the host, by the thread it arrives on. VST3
// lets a plug-in call its host on the host's UI thread only, and the other
// formats' hosts expect the same of anything that does not come with audio.
struct ThreadWatch : juce::AudioProcessorParameter::Listener
{
    explicit ThreadWatch (juce::AudioPluginInstance& p) : plugin (p)
    {
        for (auto* param : plugin.getParameters())
            param->addListener (this);
    }

    ~ThreadWatch() override
    {
        for (auto* param : plugin.getParameters())
            param->removeListener (this);
    }

    void parameterValueChanged (int, float) override { count(); }
    void parameterGestureChanged (int, bool) override { count(); }

    void count()
    {
        if (juce::MessageManager::getInstance()->isThisTheMessageThread())
            ++onMessageThread;
        else
            ++elsewhere;
    }

    juce::AudioPluginInstance& plugin;
    std::atomic<int> onMessageThread { 0 }, elsewhere { 0 };
};

// An editor in a window on the desktop: a VST3 host attaches its run loop to
// it, which moves JUCE's message loop inside the plug-in onto the host's thread.
struct OpenEditor
{
    explicit OpenEditor (juce::AudioPluginInstance& p) : editor (qor::createActiveEditor (p))
    {
        if (editor == nullptr)
            return;
        window = std::make_unique<juce::DocumentWindow> (expectedName, juce::Colours::black, 0, true);
        window->setUsingNativeTitleBar (false);
        window->setContentNonOwned (editor.get(), true);
        window->setVisible (true);
    }

    ~OpenEditor()
    {
        if (window != nullptr)
            window->clearContentComponent();
        window.reset();
        editor.reset();
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;
};

struct Instance
{
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<ParamMap> params;
};

Instance makeInstance (PluginHost& host, const juce::PluginDescription& description, double rate, int block, Report& report)
{
    juce::String error;
    Instance result;
    result.plugin = host.create (description, rate, block, error);
    report.expect (result.plugin != nullptr, "instantiate at " + juce::String (rate, 0) + " Hz, block " + juce::String (block), error);

    if (result.plugin != nullptr)
        result.params = std::make_unique<ParamMap> (*result.plugin, host.format);

    return result;
}

//==============================================================================
void checkIdentity (Instance& in, const juce::PluginDescription& description, Format format, Report& report)
{
    report.section ("identity");
    auto& p = *in.plugin;

    // Hosts file projects under these; they follow from the fixed maker and
    // plug-in codes (VST3 class ID) and from the URI (LV2).
    if (format == Format::vst3)
    {
        report.expect (description.uniqueId == 0x7c4b5dbf, "VST3 class ID is the one hosts have stored",
                       juce::String::toHexString (description.uniqueId));
        report.expect (description.category == "Fx|Dynamics", "VST3 category Fx|Dynamics", description.category);
    }
    else
    {
        report.expect (description.fileOrIdentifier == "https://qor.audio/plugins/direv", "LV2 URI", description.fileOrIdentifier);
    }

    report.expect (description.manufacturerName == "QOR Audio", "maker QOR Audio", description.manufacturerName);
    report.expect (p.getName() == expectedName, "name is \"" + juce::String (expectedName) + "\"", "got \"" + p.getName() + "\"");
    report.expect (! p.acceptsMidi() && ! p.producesMidi(), "no MIDI in or out");
    report.expect (p.getBusCount (true) == 1 && p.getBusCount (false) == 1, "one input bus and one output bus");
    report.expect (p.getMainBusNumInputChannels() == 2 && p.getMainBusNumOutputChannels() == 2, "stereo in and out");
    report.expect (p.getLatencySamples() == 0, "latency 0 samples", juce::String (p.getLatencySamples()));
    report.expect (qor::exactlyEqual (p.getTailLengthSeconds(), 0.0), "tail 0 s", juce::String (p.getTailLengthSeconds()));
    report.expect (p.hasEditor(), "has an editor");
}

void checkParameters (Instance& in, Format format, Report& report)
{
    report.section ("parameters");
    const auto& map = *in.params;

    juce::StringArray extras;
    for (const auto& hp : map.all())
        if (hp.id.isEmpty())
            extras.add (hp.param->getName (1024));

    for (size_t i = 0; i < Params::allIds.size(); ++i)
    {
        const juce::String id (Params::allIds[i]);
        int count = 0;
        for (const auto& hp : map.all())
            count += hp.id == id ? 1 : 0;

        report.expect (count == 1, "parameter \"" + id + "\" is visible once", juce::String (count) + " times");

        const auto* hp = map.find (id);
        if (hp == nullptr)
            continue;

        const auto* spec = Params::findFloat (id.toStdString());
        const juce::String name = spec != nullptr ? spec->name : Params::bypassName;
        report.expect (hp->param->getName (1024) == name, "\"" + id + "\" is named \"" + name + "\"", hp->param->getName (1024));

        const float defaultPlain = spec != nullptr ? spec->defaultValue : 0.0f;
        const float hostDefault = map.plain (*hp, hp->param->getDefaultValue());
        report.expect (std::abs (hostDefault - defaultPlain) < 1.0e-3f, "\"" + id + "\" defaults to " + juce::String (defaultPlain),
                       juce::String (hostDefault));
        report.expect (std::abs (map.plainValue (id) - defaultPlain) < 1.0e-3f, "\"" + id + "\" starts at its default",
                       juce::String (map.plainValue (id)));
        report.expect (hp->param->isAutomatable(), "\"" + id + "\" is automatable");
    }

    // Through VST3 the plug-in's parameters come first, in their own order;
    // an LV2 host lists them in its own order.
    for (int i = 0; format == Format::vst3 && i < Params::numParameters && i < map.all().size(); ++i)
        report.expect (map.all()[i].id == Params::allIds[(size_t) i], "parameter " + juce::String (i) + " is \"" + Params::allIds[(size_t) i] + "\"",
                       map.all()[i].id);

    report.expect (extras == wrapperParameterNames (format),
                   "the wrapper adds only " + (wrapperParameterNames (format).isEmpty() ? juce::String ("nothing") : wrapperParameterNames (format).joinIntoString (", ")),
                   "extra: " + extras.joinIntoString (", "));
}

void checkValueTexts (Instance& in, Format format, Report& report)
{
    report.section ("value texts");
    const auto& map = *in.params;

    struct Case { const char* id; float plain; const char* vst3Text; };
    const Case cases[] {
        { Params::ID::xlo,    200.0f,  "200.00 Hz" },
        { Params::ID::xlo,     50.0f,  "50.00 Hz" },
        { Params::ID::xlo,    500.0f,  "500.00 Hz" },
        { Params::ID::xhi,   1000.0f,  "1.00 kHz" },
        { Params::ID::xhi,   2500.0f,  "2.50 kHz" },
        { Params::ID::xhi,   8000.0f,  "8.00 kHz" },
        { Params::ID::thrL,   -18.0f,  "-18.0 dB" },
        { Params::ID::thrM,     0.0f,  "0.0 dB" },
        { Params::ID::thrH,   -60.0f,  "-60.0 dB" },
        { Params::ID::ratL,     3.0f,  "3.0" },
        { Params::ID::ratM,    10.0f,  "10.0" },
        { Params::ID::ratH,     1.5f,  "1.5" },
        { Params::ID::bypass,   0.0f,  "Off" },
        { Params::ID::bypass,   1.0f,  "On" },
    };

    for (const auto& c : cases)
    {
        const auto* hp = map.find (c.id);
        if (hp == nullptr)
            continue;

        const auto text = hp->param->getText (map.normalised (*hp, c.plain), 1024);

        if (format == Format::vst3)
        {
            report.expect (text == c.vst3Text, juce::String (c.id) + " at " + juce::String (c.plain) + " reads \"" + c.vst3Text + "\"",
                           "got \"" + text + "\"");
        }
        else
        {
            // LV2 has no way to ask a plug-in for its texts: hosts print the
            // plain number, and the switch's scale point labels.
            const bool matches = hp->spec == nullptr ? text == c.vst3Text : std::abs ((float) Params::text::readLeadingNumber (text.toStdString()) - c.plain) < 1.0e-3f;
            report.expect (matches, juce::String (c.id) + " at " + juce::String (c.plain) + " reads as its plain value", "got \"" + text + "\"");
        }
    }
}

// The values a host shows that differ from a preset's, as "id=got (want v)";
// empty when it shows them all.
juce::String valuesOffPreset (const ParamMap& params, const Presets::Preset& preset)
{
    juce::String wrong;
    for (const auto& [id, value] : preset.values)
        if (std::abs (params.plainValue (id) - value) > 1.0e-3f)
            wrong << id << "=" << params.plainValue (id) << " (want " << value << ") ";
    return wrong;
}

// Selects a program and waits until the host shows its values: they reach the
// host with the next blocks or from the plug-in's message loop. Returns what is
// still off.
juce::String selectAndWait (Instance& in, int program, const Presets::Preset& preset)
{
    in.plugin->setCurrentProgram (program);
    pumpUntil ([&] { settle (*in.plugin); return valuesOffPreset (*in.params, preset).isEmpty(); });
    return valuesOffPreset (*in.params, preset);
}

void checkPrograms (Instance& in, Format format, bool withEditor, Report& report)
{
    report.section ("programs");
    auto& p = *in.plugin;
    const auto& presets = Presets::getFactoryPresets();

    report.expect (p.getNumPrograms() == (int) presets.size(), "five programs", juce::String (p.getNumPrograms()));

    juce::StringArray names, expected;
    for (int i = 0; i < p.getNumPrograms(); ++i)
        names.add (p.getProgramName (i));
    for (const auto& preset : presets)
        expected.add (preset.name);

    // LV2 presets have no order of their own; hosts choose one.
    if (format == Format::vst3)
    {
        report.expect (names == expected, "programs are " + expected.joinIntoString (", ") + " in that order", names.joinIntoString (", "));
    }
    else
    {
        auto sortedNames = names, sortedExpected = expected;
        sortedNames.sort (false);
        sortedExpected.sort (false);
        report.expect (sortedNames == sortedExpected, "programs are " + expected.joinIntoString (", "), names.joinIntoString (", "));
    }


    // JUCE's VST3 wrapper can tell a host of a program's values only on the
    // host's thread, which it knows once the host has attached its run loop
    // to an editor; until then hosts learn them from the audio they process.
    if (format == Format::vst3 && ! withEditor)
    {
        report.note ("program values in a VST3 host: skipped (needs an editor)");
        return;
    }

    std::unique_ptr<OpenEditor> editor;
    if (format == Format::vst3)
    {
        // Before any editor: the plug-in must not call the host from a thread
        // of its own (the thread watch in runChecks counts such calls).
        for (int i = 0; i < p.getNumPrograms(); ++i)
        {
            p.setCurrentProgram (i);
            settle (p);
        }

        editor = std::make_unique<OpenEditor> (p);
        report.expect (editor->editor != nullptr, "the editor opens for the program checks");
    }

    // Bypass on first: selecting a program must leave it alone.
    in.params->setPlain (Params::ID::bypass, 1.0f);
    settle (p);

    // Each program after another one; choosing the current program first is
    // checked on fresh instances (checkFirstProgramChoice).
    const int first = p.getCurrentProgram();

    for (int step = 1; step <= p.getNumPrograms(); ++step)
    {
        const int i = (first + step) % p.getNumPrograms();

        if (! expected.contains (names[i]))
            continue;

        const auto& preset = presets[(size_t) expected.indexOf (names[i])];
        const auto wrong = selectAndWait (in, i, preset);
        report.expect (wrong.isEmpty(), "selecting \"" + names[i] + "\" sets its eight values", wrong);
        report.expect (qor::exactlyEqual (in.params->plainValue (Params::ID::bypass), 1.0f), "selecting \"" + names[i] + "\" leaves bypass on");
    }

    in.params->setPlain (Params::ID::bypass, 0.0f);
    settle (p);
}

// A host's very first program choice, on fresh instances: a fresh instance
// reports program 0 while its parameters are at their defaults, and choosing
// that program must apply it like any other.
void checkFirstProgramChoice (PluginHost& host, const juce::PluginDescription& description, bool withEditor, Report& report)
{
    report.section ("first program choice");
    const auto& presets = Presets::getFactoryPresets();

    // What a VST3 host sees of program values needs an editor (see checkPrograms).
    if (host.format == Format::vst3 && ! withEditor)
    {
        report.note ("program values in a VST3 host: skipped (needs an editor)");
        return;
    }

    for (int i = 0; i < (int) presets.size(); ++i)
    {
        auto in = makeInstance (host, description, 48000.0, 512, report);
        if (in.plugin == nullptr)
            return;

        auto& p = *in.plugin;
        ThreadWatch watch (p);
        const auto name = p.getProgramName (i);
        const auto index = Presets::findByName (name);
        if (index < 0)
        {
            report.expect (false, "program " + juce::String (i) + " is a factory preset", name);
            continue;
        }

        std::unique_ptr<OpenEditor> editor;
        if (host.format == Format::vst3)
            editor = std::make_unique<OpenEditor> (p);

        const bool wasCurrent = p.getCurrentProgram() == i;
        const auto wrong = selectAndWait (in, i, presets[(size_t) index]);
        report.expect (wrong.isEmpty(), "a fresh instance given program " + juce::String (i) + " \"" + name + "\""
                                            + (wasCurrent ? " (its current one)" : "") + " takes its values", wrong);
        report.expect (watch.elsewhere.load() == 0, "and tells the host on its message thread only",
                       juce::String (watch.elsewhere.load()) + " notifications on other threads");
    }
}

// Values off every default and every preset, on the parameters' steps.
const std::vector<std::pair<const char*, float>>& distinctiveValues()
{
    static const std::vector<std::pair<const char*, float>> values {
        { Params::ID::xlo, 321.0f },   { Params::ID::xhi, 4321.0f }, { Params::ID::thrL, -7.5f },
        { Params::ID::ratL, 2.2f },    { Params::ID::thrM, -33.3f }, { Params::ID::ratM, 7.1f },
        { Params::ID::thrH, -44.4f },  { Params::ID::ratH, 9.9f },   { Params::ID::bypass, 1.0f },
    };
    return values;
}

void checkState (PluginHost& host, const juce::PluginDescription& description, Instance& in, Report& report)
{
    report.section ("state");
    for (const auto& [id, value] : distinctiveValues())
        in.params->setPlain (id, value);
    settle (*in.plugin);

    juce::MemoryBlock saved;
    in.plugin->getStateInformation (saved);
    report.expect (saved.getSize() > 0, "the plug-in saves a state", juce::String (saved.getSize()) + " bytes");

    auto fresh = makeInstance (host, description, 48000.0, 512, report);
    if (fresh.plugin == nullptr)
        return;

    settle (*fresh.plugin);
    fresh.plugin->setStateInformation (saved.getData(), (int) saved.getSize());
    settle (*fresh.plugin);

    for (const auto& [id, value] : distinctiveValues())
    {
        const float restored = fresh.params->plainValue (id);
        const float original = in.params->plainValue (id);
        report.expect (qor::exactlyEqual (restored, original) && std::abs (restored - value) < 1.0e-3f,
                       juce::String ("\"") + id + "\" restores into a fresh instance",
                       "saved " + juce::String (original) + ", restored " + juce::String (restored));
    }
}

// Component states as a damaged or hostile project could hand them to the
// plug-in through a VST3 host. The framework's wrapper ends a state with data
// of its own ([state][8 zero bytes][tree][its size][identifier]) and took the
// size on trust, reading before the block; it also read that tree, and the
// switch in it as text, with the framework's unguarded readers. Each damaged
// block must leave the instance as it was; a readable one with an odd switch
// still restores.
void checkHostileVst3States (PluginHost& host, const juce::PluginDescription& description, Report& report)
{
    report.section ("damaged component states");

    auto in = makeInstance (host, description, 48000.0, 512, report);
    if (in.plugin == nullptr)
        return;

    for (const auto& [id, value] : distinctiveValues())
        in.params->setPlain (id, value);
    settle (*in.plugin);

    juce::MemoryBlock saved;
    in.plugin->getStateInformation (saved);
    auto head = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    auto* component = head != nullptr ? head->getChildByName ("IComponent") : nullptr;
    juce::MemoryBlock chunk;
    const bool found = component != nullptr && chunk.fromBase64Encoding (component->getAllSubText());
    report.expect (found, "the host's state holds the component's");
    if (! found)
        return;

    static const juce::String identifier ("JUCEPrivateData");
    const auto* bytes = static_cast<const char*> (chunk.getData());
    const auto total = chunk.getSize();
    const bool framedByWrapper = total > (size_t) identifier.length() + 16
                                 && juce::String (juce::CharPointer_UTF8 (bytes + total - (size_t) identifier.length()),
                                                  juce::CharPointer_UTF8 (bytes + total)) == identifier;
    report.expect (framedByWrapper, "the component's state ends with the wrapper's own data", juce::String (total) + " bytes");
    if (! framedByWrapper)
        return;

    juce::uint64 privateSize = 0;
    std::memcpy (&privateSize, bytes + total - (size_t) identifier.length() - 8, 8);
    const auto pluginState = juce::MemoryBlock (bytes, total - (size_t) identifier.length() - 16 - (size_t) privateSize);

    // The plug-in's state, then the wrapper's data framed with a stated size.
    const auto framed = [&] (const juce::MemoryBlock& privateData, juce::uint64 statedSize)
    {
        juce::MemoryOutputStream out;
        out.write (pluginState.getData(), pluginState.getSize());
        out.writeInt64 (0);
        out.write (privateData.getData(), privateData.getSize());
        out.writeInt64 ((juce::int64) statedSize);
        out << identifier;
        return out.getMemoryBlock();
    };
    const auto treeBytes = [] (const juce::ValueTree& tree)
    {
        juce::MemoryOutputStream out;
        tree.writeToStream (out);
        return out.getMemoryBlock();
    };
    const auto privateTree = treeBytes (juce::ValueTree ("JUCEPrivateData").setProperty ("Bypass", true, nullptr));
    const juce::uint8 hugeChildCount[] = { 'J', 0, 0, 0x04, 0xff, 0xff, 0xff, 0x7f };

    // Blocks whose frame is broken are ignored whole; a broken tree inside a
    // sound frame is skipped, and the plug-in's state before it applies.
    struct Damaged { const char* what; juce::MemoryBlock chunk; bool stateApplies; };
    const Damaged damaged[] = {
        { "a stated size past the start of the block", framed (privateTree, 0x7fffffffffffULL), false },
        { "a stated size one byte too large", framed (privateTree, pluginState.getSize() + privateTree.getSize() + 1), false },
        { "a stated size of 2^64 - 1", framed (privateTree, ~(juce::uint64) 0), false },
        { "a tree promising two billion children", framed (juce::MemoryBlock (hugeChildCount, sizeof hugeChildCount), sizeof hugeChildCount), true },
    };

    const auto restoreChunk = [&] (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& bytesToRestore)
    {
        auto state = std::make_unique<juce::XmlElement> (*head);
        state->getChildByName ("IComponent")->deleteAllTextElements();
        state->getChildByName ("IComponent")->addTextElement (bytesToRestore.toBase64Encoding());
        juce::MemoryBlock hostState;
        juce::AudioProcessor::copyXmlToBinary (*state, hostState);
        plugin.setStateInformation (hostState.getData(), (int) hostState.getSize());
        settle (plugin);
    };

    for (const auto& d : damaged)
    {
        auto target = makeInstance (host, description, 48000.0, 512, report);
        if (target.plugin == nullptr)
            return;
        settle (*target.plugin);

        juce::Array<float> expected;
        for (const auto& [id, value] : distinctiveValues())
            expected.add (d.stateApplies ? in.params->plainValue (id) : target.params->plainValue (id));

        restoreChunk (*target.plugin, d.chunk);

        juce::String wrong;
        int k = 0;
        for (const auto& [id, value] : distinctiveValues())
            if (! qor::exactlyEqual (target.params->plainValue (id), expected[k++]))
                wrong << id << " ";

        const auto output = processInBlocks (*target.plugin, material (48000.0, 0.05), 512);
        report.expect (wrong.isEmpty() && allFinite (output),
                       juce::String (d.stateApplies ? "the state applies, its wrapper data is skipped: " : "ignored: ") + d.what,
                       wrong.isEmpty() ? juce::String ("output not finite") : "wrong values: " + wrong);
    }

    // A readable block whose switch is text: the state applies, the text is no switch.
    auto target = makeInstance (host, description, 48000.0, 512, report);
    if (target.plugin == nullptr)
        return;
    const auto textSwitch = treeBytes (juce::ValueTree ("JUCEPrivateData").setProperty ("Bypass", "-2147483648", nullptr));
    restoreChunk (*target.plugin, framed (textSwitch, textSwitch.getSize()));

    juce::String wrong;
    for (const auto& [id, value] : distinctiveValues())
        if (! qor::exactlyEqual (target.params->plainValue (id), in.params->plainValue (id)))
            wrong << id << " ";
    report.expect (wrong.isEmpty(), "a state whose wrapper data holds the switch as text still restores", "wrong: " + wrong);
}

//==============================================================================
void checkStress (PluginHost& host, const juce::PluginDescription& description, Report& report)
{
    report.section ("stress: rates, block sizes, changes between blocks");
    juce::Random random (0x51d);

    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const auto input = material (rate, 0.25);

        for (const int block : { 1, 64, 512, 4096 })
        {
            auto in = makeInstance (host, description, rate, block, report);
            if (in.plugin == nullptr)
                continue;

            const int paramEvery = juce::jmax (1, (int) (rate * 0.02) / block);
            const int programEvery = juce::jmax (1, (int) (rate * 0.1) / block);
            auto& map = *in.params;

            const auto output = processInBlocks (*in.plugin, input, block, [&] (int index)
            {
                if (index % paramEvery == 0)
                {
                    const auto& hp = map.all()[random.nextInt (Params::numParameters)];
                    hp.param->setValueNotifyingHost (random.nextFloat());
                }

                if (index % programEvery == 0)
                    in.plugin->setCurrentProgram (random.nextInt (juce::jmax (1, in.plugin->getNumPrograms())));
            });

            report.expect (allFinite (output), "finite output at " + juce::String (rate, 0) + " Hz, block " + juce::String (block));
            in.plugin->releaseResources();
        }
    }
}

void checkProcessing (PluginHost& host, const juce::PluginDescription& description, Report& report)
{
    report.section ("processing");
    const auto input = material (48000.0, 1.0);

    auto in = makeInstance (host, description, 48000.0, 512, report);
    if (in.plugin == nullptr)
        return;

    const auto output = processInBlocks (*in.plugin, input, 512);
    report.expect (allFinite (output), "default settings give finite output");
    report.expect (output.getMagnitude (0, output.getNumSamples()) > 0.01f, "default settings give sound");
    report.expect (maxDifference (output, input) > 0.01f, "default settings compress the program material");

    // Bypass through the plug-in's own switch leaves the block untouched.
    in.params->setPlain (Params::ID::bypass, 1.0f);
    settle (*in.plugin);
    const auto bypassed = processInBlocks (*in.plugin, input, 512);
    report.expect (qor::exactlyEqual (maxDifference (bypassed, input), 0.0f), "the plug-in's bypass passes audio untouched",
                   "max difference " + juce::String (maxDifference (bypassed, input)));
}

void checkMono (PluginHost& host, const juce::PluginDescription& description, Report& report)
{
    // An LV2 plug-in's ports are fixed: this one has two in and two out.
    // (JUCE's LV2 host still accepts a mono layout, then hands the plug-in a
    // one-channel buffer for two ports.)
    if (host.format == Format::lv2)
    {
        report.section ("mono: LV2 ports are fixed stereo, skipped");
        return;
    }

    report.section ("mono");
    auto in = makeInstance (host, description, 48000.0, 512, report);
    if (in.plugin == nullptr)
        return;

    auto& p = *in.plugin;
    p.releaseResources();
    auto layout = p.getBusesLayout();
    layout.inputBuses.getReference (0) = layout.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
    report.expect (p.setBusesLayout (layout), "mono in and out accepted");
    report.expect (p.getMainBusNumInputChannels() == 1 && p.getMainBusNumOutputChannels() == 1, "mono layout in force");

    p.prepareToPlay (48000.0, 512);
    const auto stereo = material (48000.0, 0.5);
    juce::AudioBuffer<float> block (1, 512);
    float worst = 0.0f;
    bool finite = true;

    for (int start = 0; start + 512 <= stereo.getNumSamples(); start += 512)
    {
        block.copyFrom (0, 0, stereo, 0, start, 512);
        processBlock (p, block);
        finite = finite && allFinite (block);
        for (int i = 0; i < 512; ++i)
            worst = juce::jmax (worst, std::abs (block.getSample (0, i) - stereo.getSample (0, start + i)));
    }

    report.expect (finite, "mono output is finite");
    report.expect (worst > 0.01f, "mono output is compressed", "max change " + juce::String (worst));
}

void checkLargerBlocks (PluginHost& host, const juce::PluginDescription& description, Report& report)
{
    // VST3 forbids a block above the prepared maximum, and JUCE's VST3 wrapper
    // copies the host's channels into scratch buffers of that size: a host
    // that broke the rule would corrupt memory before the plug-in runs.
    if (host.format == Format::vst3)
    {
        report.section ("blocks larger than prepared: not allowed by VST3, skipped");
        return;
    }

    report.section ("blocks larger than prepared");
    const auto input = material (48000.0, 0.5);

    auto reference = makeInstance (host, description, 48000.0, 512, report);
    if (reference.plugin == nullptr)
        return;
    const auto expected = processInBlocks (*reference.plugin, input, 512);

    for (const int block : { 513, 2048, 4096 })
    {
        auto in = makeInstance (host, description, 48000.0, 512, report);
        if (in.plugin == nullptr)
            continue;

        const auto output = processInBlocks (*in.plugin, input, block);
        report.expect (allFinite (output), "prepared for 512, blocks of " + juce::String (block) + " give finite output");
        report.expect (maxDifference (output, expected) <= 1.0e-6f,
                       "prepared for 512, blocks of " + juce::String (block) + " sound as blocks of 512",
                       "max difference " + juce::String (maxDifference (output, expected)));
    }
}

void checkFuzz (PluginHost& host, const juce::PluginDescription& description, Report& report)
{
    report.section ("parameter fuzzing between blocks");
    juce::Random random (0xf022);
    auto in = makeInstance (host, description, 48000.0, 256, report);
    if (in.plugin == nullptr)
        return;

    auto input = material (48000.0, 2.0);
    input.applyGain (4.0f); // well over full scale, as hosts may send

    const auto& all = in.params->all();
    const auto output = processInBlocks (*in.plugin, input, 256, [&] (int)
    {
        for (const auto& hp : all)
        {
            const int pick = random.nextInt (4);
            hp.param->setValueNotifyingHost (pick == 0 ? 0.0f : pick == 1 ? 1.0f : random.nextFloat());
        }
    });

    report.expect (allFinite (output), "any values between blocks give finite output");
}

void checkBackgroundStateRestore (PluginHost& host, const juce::PluginDescription& description, Report& report)
{
    report.section ("state restored on a background thread while audio runs");
    auto in = makeInstance (host, description, 48000.0, 512, report);
    if (in.plugin == nullptr)
        return;

    std::vector<juce::MemoryBlock> states;
    for (int program : { 1, 2, 3 })
    {
        in.plugin->setCurrentProgram (program);
        settle (*in.plugin);
        in.plugin->getStateInformation (states.emplace_back());
    }

    const auto input = material (48000.0, 0.5);
    std::atomic<bool> stop { false }, restoring { true }, finite { true };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> block (2, 512);
        for (int start = 0; ! stop.load(); start = (start + 512) % (input.getNumSamples() - 512))
        {
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, input, c, start, 512);

            processBlock (*in.plugin, block);
            if (! allFinite (block))
                finite = false;
            ++blocks;
        }
    });

    constexpr int numRestores = 60;

    // Each restore waits for a block processed since the one before, so audio
    // runs between and during the restores however busy the machine is.
    std::atomic<int> blocksDuringRestores { 0 };
    std::thread restorer ([&]
    {
        for (int i = 0; i < numRestores; ++i)
        {
            const int seen = blocks.load();
            while (blocks.load() == seen && ! stop.load())
                std::this_thread::yield();

            const auto& s = states[(size_t) i % states.size()];
            in.plugin->setStateInformation (s.getData(), (int) s.getSize());
        }
        blocksDuringRestores = blocks.load();
        restoring = false;
    });

    while (restoring.load())
        pumpMessages (10);

    restorer.join();
    pumpMessages (50);
    stop = true;
    audio.join();

    report.expect (finite.load(), "finite output while states are restored", juce::String (blocks.load()) + " blocks");
    report.expect (blocksDuringRestores.load() >= numRestores, "audio ran between the restores",
                   juce::String (blocksDuringRestores.load()) + " blocks");

    // The last restore wins once the dust settles.
    settle (*in.plugin);
    const auto& last = states[(size_t) (numRestores - 1) % states.size()];
    auto probe = makeInstance (host, description, 48000.0, 512, report);
    if (probe.plugin == nullptr)
        return;
    probe.plugin->setStateInformation (last.getData(), (int) last.getSize());
    settle (*probe.plugin);

    juce::String wrong;
    for (const auto* id : Params::allIds)
        if (! qor::exactlyEqual (in.params->plainValue (id), probe.params->plainValue (id)))
            wrong << id << " ";
    report.expect (wrong.isEmpty(), "the last state restored is the one in force", wrong);
}

void checkEditor (PluginHost& host, const juce::PluginDescription& description, Report& report)
{
    report.section ("editor");
    auto in = makeInstance (host, description, 48000.0, 512, report);
    if (in.plugin == nullptr)
        return;

    for (int round = 0; round < 2; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (qor::createActiveEditor (*in.plugin));
        report.expect (editor != nullptr, "the editor opens (round " + juce::String (round + 1) + ")");
        if (editor == nullptr)
            return;

        {
            juce::DocumentWindow window (expectedName, juce::Colours::black, 0, true);
            window.setUsingNativeTitleBar (false);
            window.setContentNonOwned (editor.get(), true);
            window.setVisible (true);
            pumpMessages (400);

            report.expect (editor->getWidth() > 0 && editor->getHeight() > 0, "the editor has a size",
                           juce::String (editor->getWidth()) + " x " + juce::String (editor->getHeight()));
            report.note ("editor size " + juce::String (editor->getWidth()) + " x " + juce::String (editor->getHeight()));

            // Audio keeps running while the window is open.
            juce::AudioBuffer<float> block (2, 512);
            block.clear();
            processBlock (*in.plugin, block);
            window.clearContentComponent();
        }

        editor.reset();
        pumpMessages (100);
    }

    report.expect (in.plugin->getActiveEditor() == nullptr, "the editor is closed");
}
} // namespace

bool showEditor (PluginHost& host, const juce::PluginDescription& description, float scale, double seconds)
{
    juce::Desktop::getInstance().setGlobalScaleFactor (scale);
    juce::String error;
    auto plugin = host.create (description, 48000.0, 512, error);
    if (plugin == nullptr)
    {
        std::cerr << error << std::endl;
        return false;
    }
    {
        OpenEditor open (*plugin);
        if (open.editor == nullptr)
            return false;
        // JUCE gives a program that is no JUCE application no display scale of
        // its own, so the scale goes in as a host on such a display has it:
        // the desktop scale for the host's windows, and the editor's scale
        // factor, which JUCE's hosting passes on to the plug-in.
        open.editor->setScaleFactor (scale);
        open.window->setTitleBarHeight (0);
        // JUCE 8.0.9 to 8.0.12 map a hosted editor's window only once they have
        // handled the event of the plug-in creating its own window inside it.
        // A reply read on JUCE's connection can leave that event in Xlib's
        // queue with nothing more on the socket to wake the loop, and the
        // editor stays unmapped (a grey window) until some other event comes.
        // An event of our own now and then makes the loop read the queue.
        for (int waited = 0; waited < 500; waited += 100)
        {
            pumpMessages (100);
            if (auto* windowPeer = open.window->getPeer())
                wakeEventLoop (windowPeer->getNativeHandle());
        }
        pumpMessages (100);
        const auto* peer = open.window->getPeer();
        std::cout << "editor " << open.editor->getWidth() << " x " << open.editor->getHeight() << " at desktop scale "
                  << scale << "; window " << open.window->getWidth() << " x " << open.window->getHeight()
                  << (peer != nullptr ? " (peer scale " + juce::String (peer->getPlatformScaleFactor()) + ")" : juce::String())
                  << std::endl;
        pumpMessages ((int) (seconds * 1000.0));
    }
    juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
    return true;
}

//==============================================================================
void printInfo (juce::AudioPluginInstance& p, Format format)
{
    ParamMap map (p, format);

    std::cout << "format:     " << formatName (format) << "\n"
              << "name:       " << p.getName() << "\n"
              << "buses:      in " << p.getBusCount (true) << ", out " << p.getBusCount (false) << "\n";

    for (const bool isInput : { true, false })
        for (int i = 0; i < p.getBusCount (isInput); ++i)
            if (auto* bus = p.getBus (isInput, i))
                std::cout << "            " << (isInput ? "in  " : "out ") << bus->getName() << ": "
                          << channelSetText (bus->getCurrentLayout()) << "\n";

    std::cout << "midi:       in " << (p.acceptsMidi() ? "yes" : "no") << ", out " << (p.producesMidi() ? "yes" : "no") << "\n"
              << "latency:    " << p.getLatencySamples() << " samples\n"
              << "tail:       " << p.getTailLengthSeconds() << " s\n"
              << "editor:     " << (p.hasEditor() ? "yes" : "no") << "\n"
              << "parameters: " << map.all().size() << "\n";

    for (int i = 0; i < map.all().size(); ++i)
    {
        const auto& hp = map.all()[i];
        const auto hostId = [&]
        {
            if (auto* withId = dynamic_cast<juce::AudioPluginInstance::HostedParameter*> (hp.param))
                return withId->getParameterID();
            return juce::String();
        }();

        std::cout << "  " << juce::String (i).paddedLeft (' ', 2) << "  "
                  << (hp.id.isNotEmpty() ? hp.id : juce::String ("(wrapper)")).paddedRight (' ', 10)
                  << hp.param->getName (1024).paddedRight (' ', 12)
                  << "host ID " << hostId.paddedRight (' ', 40)
                  << " value \"" << hp.param->getCurrentValueAsText() << "\""
                  << ", default \"" << hp.param->getText (hp.param->getDefaultValue(), 1024) << "\""
                  << ", steps " << hp.param->getNumSteps() << "\n";
    }

    std::cout << "programs:   " << p.getNumPrograms() << "\n";
    for (int i = 0; i < p.getNumPrograms(); ++i)
        std::cout << "  " << i << "  " << p.getProgramName (i) << "\n";

    std::cout.flush();
}

int runChecks (PluginHost& host, const juce::PluginDescription& description, const CheckOptions& options)
{
    Report report (options.verbose);

    {
        auto in = makeInstance (host, description, 48000.0, 512, report);
        if (in.plugin == nullptr)
            return report.failed;

        ThreadWatch watch (*in.plugin);

        checkIdentity (in, description, host.format, report);
        checkParameters (in, host.format, report);
        checkValueTexts (in, host.format, report);
        checkPrograms (in, host.format, options.editor, report);
        checkState (host, description, in, report);

        report.section ("threads");
        report.expect (watch.elsewhere.load() == 0, "the plug-in tells the host of changes on the host's message thread only",
                       juce::String (watch.elsewhere.load()) + " notifications arrived on other threads, "
                           + juce::String (watch.onMessageThread.load()) + " on the message thread");
    }

    checkFirstProgramChoice (host, description, options.editor, report);
    checkProcessing (host, description, report);
    checkMono (host, description, report);
    checkLargerBlocks (host, description, report);
    checkStress (host, description, report);
    checkFuzz (host, description, report);
    checkBackgroundStateRestore (host, description, report);
    if (host.format == Format::vst3)
        checkHostileVst3States (host, description, report);

    if (options.editor)
        checkEditor (host, description, report);
    else
        report.section ("editor: skipped");

    std::cout << (report.failed == 0 ? "PASS" : "FAIL") << "  " << formatName (host.format) << ": "
              << report.passed << " checks passed, " << report.failed << " failed" << std::endl;
    return report.failed;
}

//==============================================================================
juce::String renderThroughHost (PluginHost& host, const juce::PluginDescription& description, const juce::File& in,
                                const juce::File& out, const RenderRequest& request)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (in));
    if (reader == nullptr)
        return "\"" + in.getFullPathName() + "\" is not a readable audio file";
    if (reader->numChannels != 2)
        return "only stereo files can be rendered through a host";

    juce::AudioBuffer<float> input (2, (int) reader->lengthInSamples);
    reader->read (&input, 0, input.getNumSamples(), 0, true, true);
    const double rate = reader->sampleRate;

    juce::String error;
    auto plugin = host.create (description, rate, request.blockSize, error);
    if (plugin == nullptr)
        return error;

    ParamMap map (*plugin, host.format);

    if (request.preset.isNotEmpty())
    {
        int index = Params::text::parseCount (request.preset.toStdString()).value_or (-1);
        for (int i = 0; i < plugin->getNumPrograms() && index < 0; ++i)
            if (plugin->getProgramName (i).equalsIgnoreCase (request.preset))
                index = i;

        if (! juce::isPositiveAndBelow (index, plugin->getNumPrograms()))
            return "no program \"" + request.preset + "\"";

        plugin->setCurrentProgram (index);

        // Through VST3 the program is a parameter too; sent in one block with
        // other values it would be applied after those of lower ID.
        settle (*plugin, request.blockSize);
    }

    for (const auto& [id, value] : request.values)
    {
        if (map.find (id) == nullptr)
            return "the host sees no parameter \"" + id + "\"";
        map.setPlain (id, value);
    }

    // The changes reach the plug-in with the next block; then start again from
    // a clean signal path, as a fresh processor would.
    settle (*plugin, request.blockSize);
    plugin->releaseResources();
    plugin->prepareToPlay (rate, request.blockSize);

    const auto output = processInBlocks (*plugin, input, request.blockSize);
    plugin->releaseResources();

    if (! allFinite (output))
        return "the plug-in produced non-finite samples";

    out.deleteFile();
    std::unique_ptr<juce::FileOutputStream> stream (out.createOutputStream());
    if (stream == nullptr)
        return "cannot write \"" + out.getFullPathName() + "\"";

    juce::WavAudioFormat wav;
    const auto writer = qor::createAudioWriter (wav, std::move (stream), rate, 2, 32, 0);
    if (writer == nullptr)
        return "cannot write a WAV file";

    return writer->writeFromAudioSampleBuffer (output, 0, output.getNumSamples()) ? juce::String() : "writing failed";
}
} // namespace qor::host
