// Any bytes a host or a damaged project may hand to setStateInformation: no
// crash, no undefined behaviour, a saved state that restores to itself, and a
// processed block that stays finite.
#include "FuzzSupport.h"

#include "DemoSignal.h"

#include <cstdint>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    qor::fuzz::initialiseJuce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const auto material = qor::demo::makeProgramMaterial (48000.0, 2, 0.02);

    DirevProcessor processor;
    qor::fuzz::prepare (processor, 48000.0, 256, 2);
    processor.setStateInformation (data, (int) size);

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);

    // What we save must come back unchanged: a project must not drift each
    // time it is opened and saved again.
    DirevProcessor reopened;
    reopened.setStateInformation (saved.getData(), (int) saved.getSize());
    juce::MemoryBlock savedAgain;
    reopened.getStateInformation (savedAgain);

    if (savedAgain != saved)
        qor::fuzz::fail ("state changed on a second save");

    for (int program = -1; program < 1; ++program)
    {
        auto block = material;
        juce::MidiBuffer midi;
        processor.processBlock (block, midi);

        if (! qor::fuzz::allFinite (block))
            qor::fuzz::fail ("non-finite output after restoring a state");

        processor.setCurrentProgram (program); // -1 is ignored, 0 resets to a preset
    }

    return 0;
}
