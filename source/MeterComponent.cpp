#include "MeterComponent.h"

#include "Theme.h"

#include <cmath>

namespace qor::ui
{
MeterComponent::MeterComponent (const MeterLevels& levels, Mode m, const juce::String& caption)
    : source (levels), mode (m), label (caption)
{
    startTimer (refreshMs);
}

MeterComponent::~MeterComponent()
{
    stopTimer();
}

float MeterComponent::targetFraction (Mode m, float value) noexcept
{
    float x = 0.0f;

    if (m == Mode::gainReduction)
        x = value / 18.0f;
    else if (value > 0.0f) // NaN fails this test too and reads as silence
        x = (juce::jmax (20.0f * std::log10 (value), -60.0f) + 60.0f) / 60.0f;

    // A NaN reduction would slip through jlimit; it reads as none.
    if (! (x > 0.0f))
        return 0.0f;

    return juce::jmin (x, 1.0f);
}

void MeterComponent::tick()
{
    const auto index = mode == Mode::input    ? MeterLevels::inputPeakIndex
                     : mode == Mode::output   ? MeterLevels::outputPeakIndex
                                              : MeterLevels::gainReductionIndex;
    const auto x = targetFraction (mode, source.cell (index).load (std::memory_order_relaxed));

    if (display < x)
        display = x;
    else
        display += (x - display) * 0.2f;

    repaint();
}

void MeterComponent::timerCallback()
{
    tick();
}

void MeterComponent::paint (juce::Graphics& g)
{
    const auto& t = mutableTheme();
    const int W = getWidth();
    const int H = getHeight();
    const int strip = juce::jmin (captionHeight, H);

    g.setColour (t.textFaint);
    g.setFont (monoFont (t.smallSize, true));
    g.drawText (label, juce::Rectangle<int> (0, H - strip, W, strip), juce::Justification::centred, true);

    const int w = juce::jmax (W - 4, 0);
    const int h = juce::jmax (H - strip - 4, 0);
    const auto meter = juce::Rectangle<int> (2, 2, w, h).toFloat();

    g.setColour (t.track);
    g.fillRoundedRectangle (meter, 3.0f);

    juce::Colour bar;
    if (mode == Mode::gainReduction)
        bar = t.accentLo;
    else if (display > hotAbove)
        bar = t.hot;
    else
        bar = mode == Mode::input ? t.cool : t.accent;

    const auto top = (2.0f + (float) h) - display * (float) h;
    g.setColour (bar);
    g.fillRoundedRectangle (meter.withTop (juce::jmin (top, meter.getBottom())), 3.0f);
}
} // namespace qor::ui
