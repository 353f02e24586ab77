#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <memory>

namespace qor::cli
{
// Changes the sample rate of a stream of blocks with libsoxr at its
// very-high quality (linear phase, a passband flat to 0.01 dB up to 91% of the
// lower Nyquist frequency, and more than 170 dB of stopband: what sox uses for
// "-v"). The output holds exactly round (frames in x rate out / rate in) frames.
class RateConverter
{
public:
    using Emit = std::function<void (juce::AudioBuffer<float>&, int numFrames)>;

    // `error` gets libsoxr's complaint; the converter is then unusable.
    RateConverter (double inputRate, double outputRate, int numChannels, int maxBlockFrames, juce::String& error);
    ~RateConverter();

    RateConverter (const RateConverter&) = delete;
    RateConverter& operator= (const RateConverter&) = delete;

    // Takes a block; hands over whatever output is ready (any number of frames, maybe none).
    void process (const juce::AudioBuffer<float>&, int numFrames, const Emit&);
    // After the last block: the rest of the output.
    void finish (const Emit&);

    double outputRate() const noexcept { return rateOut; }

    // A frame count at the input rate as the output counts it.
    juce::int64 framesFor (juce::int64 inputFrames) const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
    double rateIn, rateOut;
    juce::int64 framesIn = 0, framesOut = 0;

    void emitCapped (juce::AudioBuffer<float>&, int numFrames, const Emit&);
};

// The nearest of `rates` to `rate` (the higher of two as near).
int nearestRate (const std::vector<int>& rates, double rate);
} // namespace qor::cli
