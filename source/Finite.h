#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace qor
{
// True when every sample of every channel is finite: what the checks of the
// plug-in's output, in-process and through hosts, hold it to.
inline bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (c, i)))
                return false;

    return true;
}
} // namespace qor
