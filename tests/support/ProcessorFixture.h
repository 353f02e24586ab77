#pragma once

#include "PluginProcessor.h"
#include "ProcessorSetup.h"
#include "Signals.h"

#include <gtest/gtest.h>

namespace qor::test
{
// Sets a parameter by its plain value, the way a host or the editor would.
inline void setPlain (DirevProcessor& p, const char* id, float value)
{
    auto* parameter = p.parameters.getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

inline float plain (DirevProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

inline void prepare (DirevProcessor& p, double sampleRate, int blockSize, int numChannels)
{
    ASSERT_TRUE (qor::prepareProcessor (p, numChannels, sampleRate, blockSize));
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

// A stereo processor prepared at 48 kHz with blocks of 512.
class PreparedProcessor : public ::testing::Test
{
protected:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;

    void SetUp() override { prepare (processor, sampleRate, blockSize, 2); }

    void process (juce::AudioBuffer<float>& block)
    {
        juce::MidiBuffer midi;
        processor.processBlock (block, midi);
    }

    DirevProcessor processor;
};
} // namespace qor::test
