// qor-lv2-turtle BUNDLE_DIR
//
// Adds to the Turtle that JUCE writes into the LV2 bundle what it cannot say:
// the plug-in class, the parameters' units, the licence, and a version that
// reads as a release by the LV2 rules. Everything comes from the parameter
// table and the project version, so it cannot drift from the plug-in.
// Runs after JUCE's own writer on every build of the LV2 target.
#include "Lv2Turtle.h"

#include <iostream>

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "usage: qor-lv2-turtle BUNDLE_DIR\n";
        return 2;
    }

    const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);

    for (const auto& [name, edit] : { std::pair { "dsp.ttl", &qor::lv2::completePluginTurtle },
                                      std::pair { "manifest.ttl", &qor::lv2::completeManifest } })
    {
        const auto file = bundle.getChildFile (name);
        const auto text = file.loadFileAsString();
        juce::String result;

        if (text.isEmpty())
        {
            std::cerr << "qor-lv2-turtle: cannot read " << file.getFullPathName() << "\n";
            return 1;
        }

        if (auto error = edit (text, result); error.isNotEmpty())
        {
            std::cerr << "qor-lv2-turtle: " << file.getFullPathName() << ": " << error << "\n";
            return 1;
        }

        // Through a temporary beside it: a failed write leaves JUCE's file whole.
        juce::TemporaryFile temp (file);
        if (! temp.getFile().replaceWithText (result, false, false, "\n") || ! temp.overwriteTargetFileWithTemporary())
        {
            std::cerr << "qor-lv2-turtle: cannot write " << file.getFullPathName() << "\n";
            return 1;
        }
    }

    return 0;
}
