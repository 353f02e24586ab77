// qor-direv: the QOR DIREV three-band compressor without a host.
#include "Commands.h"
#include "Options.h"
#include "Screenshot.h"

#include <juce_events/juce_events.h>

#include <iostream>

using namespace qor::cli;

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce; // the parameter store needs a message loop

    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    if (arguments.isEmpty())
    {
        std::cerr << generalHelp;
        return exitUsage;
    }

    const auto command = arguments[0];
    const juce::StringArray rest (arguments.begin() + 1, arguments.size() - 1);

    if (command == "--help" || command == "-h" || command == "help")
    {
        std::cout << generalHelp;
        return exitOk;
    }

    if (command == "--version" || command == "-V")
    {
        std::cout << "qor-direv " << JucePlugin_VersionString << std::endl;
        return exitOk;
    }

    if (command == "render")  return runRender (rest);
    if (command == "demo")    return runDemo (rest);
    if (command == "presets") return runPresets (rest);
    if (command == "screenshot") return runScreenshot (rest);

    return fail ("unknown command \"" + command + "\" (see 'qor-direv --help')", exitUsage);
}
