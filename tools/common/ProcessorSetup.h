#pragma once

#include "PluginProcessor.h"

namespace qor
{
// Puts a processor on a mono or stereo layout and prepares it, as a host
// would before its first block. False for layouts it refuses.
inline bool prepareProcessor (DirevProcessor& processor, int numChannels, double sampleRate, int blockSize)
{
    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);

    if ((numChannels != 1 && numChannels != 2) || ! processor.setBusesLayout (layout))
        return false;

    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
    return true;
}
} // namespace qor
