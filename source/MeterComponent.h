#pragma once

#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace qor::ui
{
// A vertical bar meter with a caption under it. It polls one published level
// 30 times a second, rises at once and falls by a fifth of the gap per tick.
class MeterComponent : public juce::Component, private juce::Timer
{
public:
    enum class Mode
    {
        input = 0,         // inputPeak, -60..0 dBFS
        output = 1,        // outputPeak, -60..0 dBFS
        gainReduction = 2  // gainReductionDb, 0..18 dB
    };

    MeterComponent (const MeterLevels& source, Mode mode, const juce::String& label);
    ~MeterComponent() override;

    void paint (juce::Graphics&) override;

    // One refresh: what the timer does every 33 ms. Public so that off-screen
    // renders and tests can step the ballistics without waiting.
    void tick();

    // The reading shown, a fraction of full scale in 0..1.
    float getDisplay() const noexcept { return display; }

    // Where a published value lands on the meter's scale, in 0..1.
    static float targetFraction (Mode, float publishedValue) noexcept;

    static constexpr int refreshMs = 33;
    static constexpr int captionHeight = 15;
    static constexpr float hotAbove = 0.92f;

private:
    void timerCallback() override;

    const MeterLevels& source;
    Mode mode;
    juce::String label;
    float display = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MeterComponent)
};
} // namespace qor::ui
