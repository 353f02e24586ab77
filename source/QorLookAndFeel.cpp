#include "QorLookAndFeel.h"

#include "Theme.h"

namespace qor::ui
{
QorLookAndFeel::QorLookAndFeel()
{
    const auto& t = mutableTheme();

    setColour (juce::ResizableWindow::backgroundColourId, t.bg);
    setColour (juce::Slider::textBoxTextColourId, t.text);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Label::textColourId, t.text);
    setColour (juce::ComboBox::backgroundColourId, t.bg);
    setColour (juce::ComboBox::textColourId, t.text);
    setColour (juce::ComboBox::outlineColourId, t.outline);
    setColour (juce::ComboBox::arrowColourId, t.accent);
    setColour (juce::PopupMenu::backgroundColourId, t.panel);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, t.accent.withAlpha ((juce::uint8) 0x40));
    setColour (juce::TextButton::buttonColourId, t.panel);
    setColour (juce::TextButton::buttonOnColourId, t.accent);
    setColour (juce::TextButton::textColourOffId, t.textDim);
    setColour (juce::TextButton::textColourOnId, t.bg);
}

QorLookAndFeel::~QorLookAndFeel() = default;

void QorLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float p,
                                       float s, float e, juce::Slider&)
{
    const auto& t = mutableTheme();

    auto area = juce::Rectangle<int> (x, y, width, height).toFloat().reduced (6.0f);
    const auto w = juce::jmax (0.0f, area.getWidth());
    const auto h = juce::jmax (0.0f, area.getHeight());
    const auto r = juce::jmin (w, h) * 0.5f;

    // A knob with no radius shows nothing; drawn anyway, the 1 px rim of the
    // zero-sized face would leave a dot.
    if (r <= 0.0f)
        return;
    const auto cx = area.getCentreX();
    const auto cy = area.getCentreY();

    const auto L = t.knobStroke * r;
    const auto a = r - L * 0.5f;
    const juce::PathStrokeType stroke (L, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc (cx, cy, a, a, 0.0f, s, e, true);
    g.setColour (t.track);
    g.strokePath (track, stroke);

    const auto v = s + p * (e - s);
    juce::Path value;
    value.addCentredArc (cx, cy, a, a, 0.0f, s, v, true);

    g.setColour (t.accent.withAlpha ((juce::uint8) 0x40));
    g.strokePath (value, juce::PathStrokeType (2.0f * L, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    g.setColour (t.accent);
    g.strokePath (value, stroke);

    const auto k = r - 1.7f * L;
    const auto face = juce::Rectangle<float> (2.0f * k, 2.0f * k).withCentre ({ cx, cy });
    g.setColour (t.panelHi.brighter (0.1f));
    g.fillEllipse (face);
    g.setColour (t.outline);
    g.drawEllipse (face, 1.0f);

    const auto q = 0.88f * k;
    juce::Path pointer;
    pointer.addRoundedRectangle (-0.32f * L, -q, 0.64f * L, 0.55f * q, 0.32f * L, 0.32f * L);
    pointer.applyTransform (juce::AffineTransform::rotation (v).translated (cx, cy));
    g.setColour (t.accentHi);
    g.fillPath (pointer);
}
} // namespace qor::ui
