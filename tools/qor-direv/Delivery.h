#pragma once

#include "OutputFile.h"
#include "ExactCompare.h"
#include "Dither.h"
#include "Gain.h"
#include "Loudness.h"
#include "RateConverter.h"
#include "Spool.h"

#include <memory>
#include <optional>

namespace qor::cli
{
// What the user asked of the delivered file besides its format.
struct DeliveryOptions
{
    LevelRequest level;
    int rate = 0;           // --rate: 0 keeps the input's
    bool dither = true;     // --dither tpdf (default) or none

    // Anything that changes the processed signal on its way to the file.
    bool changesSignal() const noexcept { return rate > 0 || ! qor::exactlyEqual (level.gainDb, 0.0) || level.loudness.has_value(); }
};

// The stages between the processor and the file, in the order the signal goes
// through them:
//
//   processed block → convert (rate) → [measure → spool → second pass] → gain → dither → write
//
// With a loudness target the whole converted signal is measured first, held in
// a spool, and the gain decided before any of it is written; otherwise every
// block goes straight through. Gain and conversion are both linear, so the
// gain may come after the conversion: what is measured is the signal at the
// rate it is delivered, true peaks included. An album's first pass only
// measures (nothing is held or written); its second pass is handed the gain.
class Delivery
{
public:
    struct Setup
    {
        DeliveryOptions options;
        double inputRate = 0.0, outputRate = 0.0;
        int numChannels = 0, maxBlockFrames = 512;
        Encoding output;          // the written encoding
        bool lossyOutput = false; // an encoder comes after: no grid to put samples on
        bool ditherNeeded = false;
        bool measureOnly = false; // measure what would be delivered, write nothing
    };

    Delivery (const Setup&, juce::String& error);

    // A processed block, on its way to `out`.
    juce::String add (juce::AudioBuffer<float>&, int numFrames, OutputFile& out);
    // After the last block: the rest, and with a loudness target the whole second pass.
    juce::String finish (OutputFile& out);

    // Whether the delivered signal is measured here (it differs from the processed one).
    bool measuresDelivered() const noexcept { return deliveredMeter != nullptr; }
    // After finish(): the delivered file's figures and sample peak (when measured).
    const LoudnessFigures& delivered() const noexcept { return deliveredFigures; }
    float deliveredPeak() const noexcept { return samplePeak; }
    const GainDecision& decision() const noexcept { return gain; }
    juce::int64 framesDelivered() const noexcept { return frames; }
    // After finish() in measure-only mode: what the album's gain is decided from.
    const AlbumTrack& measuredTrack() const noexcept { return measured; }

private:
    Setup setup;
    std::unique_ptr<RateConverter> converter;
    std::unique_ptr<LoudnessMeter> firstPassMeter, deliveredMeter;
    std::unique_ptr<Spool> spool;
    std::optional<Dither> dither;
    GainDecision gain;
    float linearGain = 1.0f;
    LoudnessFigures deliveredFigures;
    AlbumTrack measured;
    float samplePeak = 0.0f;
    juce::int64 frames = 0;
    juce::AudioBuffer<float> chunk; // blocks of at most maxBlockFrames for the meters
    juce::String pending;           // the first error inside a converter callback

    juce::String afterConversion (juce::AudioBuffer<float>&, int numFrames, OutputFile&);
    juce::String deliver (juce::AudioBuffer<float>&, int numFrames, OutputFile&);
    double ceilingMargin() const noexcept;

    JUCE_DECLARE_NON_COPYABLE (Delivery)
};
} // namespace qor::cli
