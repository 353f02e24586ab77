// Any bytes a host or a damaged project may hand to setStateInformation: no
// crash, no undefined behaviour, a saved state that restores every parameter
// value exactly, and processed blocks that stay finite.
#include "FuzzSupport.h"

#include "DemoSignal.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace
{
// The raw bits of every plain value, so that NaN compares equal to itself.
std::array<uint32_t, Params::numParameters> plainValues (DirevProcessor& p)
{
    std::array<uint32_t, Params::numParameters> bits {};
    for (size_t i = 0; i < bits.size(); ++i)
    {
        const float value = p.parameters.getRawParameterValue (Params::allIds[i])->load();
        std::memcpy (&bits[i], &value, sizeof value);
    }
    return bits;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    qor::fuzz::initialiseJuce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Short: the parameter target works the signal path; here a few blocks
    // show that what a state restores keeps the output finite, and the time
    // goes to reading states.
    static const auto material = qor::demo::makeProgramMaterial (48000.0, 2, 0.004);

    DirevProcessor processor;
    qor::prepareProcessor (processor, 2, 48000.0, 256);
    processor.setStateInformation (data, (int) size);

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);

    // What we save must come back with every parameter value unchanged: a
    // project must not drift each time it is opened and saved again. (Bytes
    // the processor does not understand, such as malformed UTF-8 in names of
    // foreign children, may be rewritten by the framework; values may not.)
    // One instance serves every input: what we save names all nine
    // parameters, so restoring it sets every value whatever came before.
    static DirevProcessor reopened;
    reopened.setStateInformation (saved.getData(), (int) saved.getSize());

    if (plainValues (reopened) != plainValues (processor))
    {
        for (size_t i = 0; i < Params::allIds.size(); ++i)
            std::fprintf (stderr, "%s: %g -> %g\n", Params::allIds[i],
                          (double) processor.parameters.getRawParameterValue (Params::allIds[i])->load(),
                          (double) reopened.parameters.getRawParameterValue (Params::allIds[i])->load());
        std::fprintf (stderr, "%s\n", juce::ValueTree::readFromData (saved.getData(), saved.getSize()).toXmlString().toRawUTF8());
        qor::fuzz::fail ("parameter values changed on a second save");
    }

    for (int program = -1; program < 1; ++program)
    {
        auto block = material;
        juce::MidiBuffer midi;
        processor.processBlock (block, midi);

        if (! qor::test::allFinite (block))
            qor::fuzz::fail ("non-finite output after restoring a state");

        processor.setCurrentProgram (program); // -1 is ignored, 0 resets to a preset
    }

    // The framework pools every name it reads, for the life of the process:
    // random names would grow the pool, and every later insert with it.
    juce::StringPool::getGlobalPool().garbageCollect();
    return 0;
}
