#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qor::ui
{
// The editor's drawing style: the dark theme's colours on top of LookAndFeel_V4
// and a knob of arc track, glowing value arc, face, rim and pointer.
class QorLookAndFeel : public juce::LookAndFeel_V4
{
public:
    QorLookAndFeel();
    ~QorLookAndFeel() override;

    // Always theme colours: the slider's own colour entries are not consulted.
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
};
} // namespace qor::ui
