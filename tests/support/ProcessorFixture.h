#pragma once

#include "PluginProcessor.h"
#include "ProcessorDriving.h"
#include "ProcessorSetup.h"
#include "Signals.h"

#include <gtest/gtest.h>

namespace qor::test
{
inline void prepare (DirevProcessor& p, double sampleRate, int blockSize, int numChannels)
{
    ASSERT_TRUE (qor::prepareProcessor (p, numChannels, sampleRate, blockSize));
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
