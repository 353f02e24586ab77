// qor-direv: the QOR DIREV three-band compressor without a host.
#include "DemoSignal.h"
#include "Presets.h"
#include "Render.h"
#include "Screenshot.h"
#include "Settings.h"

#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
using namespace qor::cli;

constexpr const char* version = "1.0.0";

const char* usage = R"(usage: qor-direv COMMAND [OPTIONS]

Runs audio through the QOR DIREV three-band compressor.

commands:
  render IN OUT [options]   process an audio file (WAV, AIFF, FLAC, Ogg Vorbis)
  demo OUT [options]        render the built-in drum demo signal
  presets                   list the factory presets and their values
  screenshot OUT.png        render the plug-in window into a PNG (no display needed)
  --help                    show this text ('qor-direv COMMAND --help' for a command)
  --version                 print the version

settings (render and demo), applied in this order:
  --state FILE              load a saved plug-in state block
  --preset NAME|INDEX       apply a factory preset
  --set ID=VALUE            set one parameter (repeatable); IDs: xlo xhi thrL ratL
                            thrM ratM thrH ratH bypass; frequencies take "2.5k"
other options:
  --save-state FILE         write the state that was used
  --block N                 processing block size in frames (default 512)
  --bits N                  output bit depth (default: that of the input; demo: 24)
  --force                   replace an existing output file
)";

struct Args
{
    juce::StringArray positional;
    RenderOptions options;
    juce::File saveState;
    bool help = false;
};

juce::File fileArg (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

// Returns an error text or empty.
juce::String parseArgs (const juce::StringArray& argv, int first, Args& args)
{
    for (int i = first; i < argv.size(); ++i)
    {
        const auto& a = argv[i];
        auto next = [&] (juce::String& out) -> bool
        {
            if (i + 1 >= argv.size())
                return false;
            out = argv[++i];
            return true;
        };

        juce::String value;

        if (a == "--help" || a == "-h")
            args.help = true;
        else if (a == "--force" || a == "-f")
            args.options.force = true;
        else if (a == "--set")
        {
            if (! next (value)) return "--set needs ID=VALUE";
            std::pair<juce::String, juce::String> assignment;
            if (auto error = parseAssignment (value, assignment)) return *error;
            args.options.settings.set.push_back (assignment);
        }
        else if (a == "--preset")
        {
            if (! next (value)) return "--preset needs a name or an index";
            args.options.settings.preset = value;
        }
        else if (a == "--state")
        {
            if (! next (value)) return "--state needs a file";
            args.options.settings.stateFile = fileArg (value);
        }
        else if (a == "--save-state")
        {
            if (! next (value)) return "--save-state needs a file";
            args.saveState = fileArg (value);
        }
        else if (a == "--block")
        {
            if (! next (value) || ! value.containsOnly ("0123456789") || value.getIntValue() < 1 || value.getIntValue() > 65536)
                return "--block needs a whole number from 1 to 65536";
            args.options.blockSize = value.getIntValue();
        }
        else if (a == "--bits")
        {
            if (! next (value) || ! juce::StringArray { "8", "16", "24", "32" }.contains (value))
                return "--bits takes 8, 16, 24 or 32";
            args.options.bitsPerSample = value.getIntValue();
        }
        else if (a.startsWith ("-") && a.length() > 1)
            return "unknown option " + a;
        else
            args.positional.add (a);
    }

    return {};
}

int fail (const juce::String& message)
{
    std::cerr << "qor-direv: " << message << std::endl;
    return 1;
}

juce::String saveStateIfAsked (const Args& args)
{
    if (args.saveState == juce::File())
        return {};

    DirevProcessor processor;
    if (auto error = applySettings (processor, args.options.settings); error.isNotEmpty())
        return error;

    juce::MemoryBlock state;
    processor.getStateInformation (state);

    juce::TemporaryFile temp (args.saveState);
    if (! temp.getFile().replaceWithData (state.getData(), state.getSize()) || ! temp.overwriteTargetFileWithTemporary())
        return "cannot write state file \"" + args.saveState.getFullPathName() + "\"";

    return {};
}

int runRender (const Args& args)
{
    if (args.positional.size() != 2)
        return fail ("render needs IN and OUT (see 'qor-direv render --help')");

    RenderSummary summary;
    if (auto error = renderFile (fileArg (args.positional[0]), fileArg (args.positional[1]), args.options, summary); error.isNotEmpty())
        return fail (error);

    if (auto error = saveStateIfAsked (args); error.isNotEmpty())
        return fail (error);

    std::cout << args.positional[1] << ": " << summary.describe() << std::endl;
    return 0;
}

int runDemo (const Args& args)
{
    if (args.positional.size() != 1)
        return fail ("demo needs OUT (see 'qor-direv demo --help')");

    constexpr double sampleRate = 48000.0;
    auto audio = qor::demo::makeProgramMaterial (sampleRate, 2, 8.0);

    DirevProcessor processor;
    prepareProcessor (processor, 2, sampleRate, args.options.blockSize);
    if (auto error = applySettings (processor, args.options.settings); error.isNotEmpty())
        return fail (error);

    const auto summary = processBuffer (processor, audio, sampleRate, args.options.blockSize);

    const int bits = args.options.bitsPerSample > 0 ? args.options.bitsPerSample : 24;
    if (auto error = writeAudioFile (fileArg (args.positional[0]), audio, sampleRate, bits, args.options.force); error.isNotEmpty())
        return fail (error);

    if (auto error = saveStateIfAsked (args); error.isNotEmpty())
        return fail (error);

    std::cout << args.positional[0] << ": " << summary.describe() << std::endl;
    return 0;
}

int runPresets()
{
    const auto& presets = Presets::getFactoryPresets();
    juce::String header ("index  name        ");
    for (const auto& [id, value] : presets.front().values)
        header << id.paddedRight (' ', 7);
    std::cout << header.trimEnd() << std::endl;

    for (size_t i = 0; i < presets.size(); ++i)
    {
        juce::String line (juce::String ((int) i).paddedRight (' ', 7) + presets[i].name.paddedRight (' ', 12));
        for (const auto& [id, value] : presets[i].values)
            line << juce::String (value, 1).paddedRight (' ', 7);
        std::cout << line.trimEnd() << std::endl;
    }
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce; // the parameter store needs a message loop

    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    if (arguments.isEmpty() || arguments[0] == "--help" || arguments[0] == "-h" || arguments[0] == "help")
    {
        std::cout << usage;
        return arguments.isEmpty() ? 2 : 0;
    }

    if (arguments[0] == "--version")
    {
        std::cout << "qor-direv " << version << " (QOR DIREV " << JucePlugin_VersionString << ")" << std::endl;
        return 0;
    }

    const auto command = arguments[0];
    if (command == "screenshot") return qor::cli::runScreenshot (juce::StringArray (arguments.begin() + 1, arguments.size() - 1));
    Args args;
    if (auto error = parseArgs (arguments, 1, args); error.isNotEmpty())
        return fail (error);

    if (args.help)
    {
        std::cout << usage;
        return 0;
    }

    if (command == "render")  return runRender (args);
    if (command == "demo")    return runDemo (args);
    if (command == "presets") return runPresets();

    return fail ("unknown command \"" + command + "\" (see 'qor-direv --help')");
}
