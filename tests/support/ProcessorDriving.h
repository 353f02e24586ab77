#pragma once

#include "PluginProcessor.h"
#include "ProcessorSetup.h"

#include <stdexcept>
#include <string>

// Driving a processor the way a host does, for tests, benchmarks and fuzz
// targets alike (no test framework here).
namespace qor::test
{
// Sets a parameter by its plain value, the way a host or the editor would.
// An unknown ID is a mistake in the caller, not a case to carry on from.
inline void setPlain (DirevProcessor& p, const char* id, float value)
{
    auto* parameter = p.parameters.getParameter (id);
    if (parameter == nullptr)
        throw std::invalid_argument (std::string ("no parameter ") + id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

inline float plain (DirevProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

// Runs a whole buffer through the processor in blocks of blockSize.
inline void processInBlocks (DirevProcessor& p, juce::AudioBuffer<float>& audio, int blockSize)
{
    juce::MidiBuffer midi;
    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), start,
                                        juce::jmin (blockSize, audio.getNumSamples() - start));
        p.processBlock (block, midi);
    }
}
} // namespace qor::test
