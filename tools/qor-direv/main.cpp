// qor-direv: the QOR DIREV three-band compressor without a host.
#include "Commands.h"

#include <juce_events/juce_events.h>

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce; // the parameter store needs a message loop

    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    return qor::cli::runCommandLine (arguments);
}
