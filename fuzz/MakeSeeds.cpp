// Writes the seed corpus of the state fuzzer: real saved states of the
// processor (defaults, every factory preset, edited values, bypass on).
#include "FuzzSupport.h"

#include "Presets.h"

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI runtime;
    const juce::File dir (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    dir.createDirectory();

    auto save = [&dir] (DirevProcessor& p, const juce::String& name)
    {
        juce::MemoryBlock state;
        p.getStateInformation (state);
        dir.getChildFile (name + ".state").replaceWithData (state.getData(), state.getSize());
    };

    {
        DirevProcessor p;
        save (p, "default");
    }

    for (int i = 0; i < (int) Presets::getFactoryPresets().size(); ++i)
    {
        DirevProcessor p;
        p.setCurrentProgram (i);
        save (p, "preset-" + juce::String (i));
    }

    {
        DirevProcessor p;
        for (auto* parameter : p.getParameters())
            parameter->setValueNotifyingHost (0.73f);
        save (p, "edited-bypassed");
    }

    return 0;
}
