// The editor's look-and-feel: its colour entries and the knob drawing, held to
// the palette's fixed values.
#include "GuiSupport.h"
#include "Palette.h"
#include "QorLookAndFeel.h"
#include "Theme.h"

#include <cmath>

namespace
{
using namespace qor::ui;
using qor::test::pixelNear;

TEST (QorLookAndFeel, ColourEntriesHoldThePalette)
{
    namespace t = qor::test::palette;
    QorLookAndFeel lnf;

    const struct { int id; juce::Colour expected; const char* what; } cases[] {
        { juce::ResizableWindow::backgroundColourId,          t::bg,                             "window background" },
        { juce::Slider::textBoxTextColourId,                 t::text,                           "value box text" },
        { juce::Slider::textBoxOutlineColourId,              juce::Colours::transparentBlack,  "value box outline" },
        { juce::Label::textColourId,                         t::text,                           "label text" },
        { juce::ComboBox::backgroundColourId,                t::bg,                             "combo background" },
        { juce::ComboBox::textColourId,                      t::text,                           "combo text" },
        { juce::ComboBox::outlineColourId,                   t::outline,                        "combo outline" },
        { juce::ComboBox::arrowColourId,                     t::accent,                         "combo arrow" },
        { juce::PopupMenu::backgroundColourId,               t::panel,                          "menu background" },
        { juce::PopupMenu::highlightedBackgroundColourId,    t::menuHighlight,                 "menu highlight" },
        { juce::TextButton::buttonColourId,                  t::panel,                          "button off" },
        { juce::TextButton::buttonOnColourId,                t::accent,                         "button on" },
        { juce::TextButton::textColourOffId,                 t::textDim,                        "button text off" },
        { juce::TextButton::textColourOnId,                  t::bg,                             "button text on" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (lnf.findColour (c.id), c.expected) << c.what;

    // Everything else stays at the base scheme's value.
    juce::LookAndFeel_V4 base;
    for (const int id : { (int) juce::Slider::thumbColourId, (int) juce::Slider::rotarySliderFillColourId,
                          (int) juce::TextEditor::backgroundColourId, (int) juce::ScrollBar::thumbColourId })
        EXPECT_EQ (lnf.findColour (id), base.findColour (id)) << juce::String::toHexString (id);
}

// A preset box as the editor shows one: its fill, rim, arrow and text drawn
// in the palette's colours.
TEST (QorLookAndFeel, ComboBoxPaintsInThePalette)
{
    namespace t = qor::test::palette;
    QorLookAndFeel lnf;
    juce::ComboBox box;
    box.setLookAndFeel (&lnf);
    box.addItem ("MMMMMMMM", 1);
    box.setSelectedId (1, juce::dontSendNotification);
    box.setBounds (0, 0, 130, 28);

    const auto image = qor::test::snapshot (box);
    EXPECT_TRUE (pixelNear (image, 3, 24, t::bg, 2));  // inside the rim, below the text
    EXPECT_GT (qor::test::countNear (image, { 0, 4, 2, 20 }, t::outline, 12), 5);        // the rim's left side
    EXPECT_GT (qor::test::countNear (image, { 100, 8, 20, 12 }, t::accent, 40), 4);      // the arrow
    EXPECT_GT (qor::test::countNear (image, { 4, 4, 90, 20 }, t::text, 40), 10);         // the item's text
    EXPECT_EQ (qor::test::countNear (image, { 100, 8, 20, 12 }, t::text, 40), 0);
    box.setLookAndFeel (nullptr);
}

// Draws one knob into a transparent square image of the given size.
juce::Image drawKnob (QorLookAndFeel& lnf, int w, int h, float p, juce::Slider& slider)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    const auto params = slider.getRotaryParameters();
    lnf.drawRotarySlider (g, 0, 0, w, h, p, params.startAngleRadians, params.endAngleRadians, slider);
    return image;
}

// A point at distance `radius` from the centre, at an angle clockwise from twelve o'clock.
juce::Point<int> polar (juce::Point<float> centre, float radius, float angle)
{
    return juce::Point<float> (centre.x + radius * std::sin (angle), centre.y - radius * std::cos (angle)).roundToInt();
}

TEST (QorLookAndFeel, PointerAndValueArcFollowTheValue)
{
    namespace t = qor::test::palette;
    QorLookAndFeel lnf;
    juce::Slider slider;
    const auto params = slider.getRotaryParameters();
    const float s = params.startAngleRadians, e = params.endAngleRadians;
    ASSERT_NEAR (s, 1.2f * juce::MathConstants<float>::pi, 1e-5f);
    ASSERT_NEAR (e, 2.8f * juce::MathConstants<float>::pi, 1e-5f);

    // 200 x 200: inset area 188, r = 94, centre (100, 100).
    const juce::Point<float> centre (100.0f, 100.0f);
    const float r = 94.0f, L = 0.16f * r, k = r - 1.7f * L;
    const float pointerMid = 0.5f * (0.88f + 0.396f) * k;
    const float arcMid = r - 0.5f * L;
    const auto face = t::knobFace;

    const float angles[] { s, 0.5f * (s + e), e };
    const struct { float p; int at; } cases[] { { 0.0f, 0 }, { 0.5f, 1 }, { 1.0f, 2 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.p);
        const auto image = drawKnob (lnf, 200, 200, c.p, slider);

        for (int i = 0; i < 3; ++i)
        {
            const auto mid = polar (centre, pointerMid, angles[i]);
            EXPECT_TRUE (pixelNear (image, mid.x, mid.y, i == c.at ? t::accentHi : face)) << "pointer at angle " << i;
        }

        // Just past the start the arc is lit once p > 0; just before the end only at p = 1.
        const auto early = polar (centre, arcMid, s + 0.3f);
        const auto late = polar (centre, arcMid, e - 0.3f);
        EXPECT_TRUE (pixelNear (image, early.x, early.y, c.p > 0.0f ? t::accent : t::track));
        EXPECT_TRUE (pixelNear (image, late.x, late.y, c.p >= 1.0f ? t::accent : t::track));

        // The gap at the bottom stays empty, and so do the corners.
        EXPECT_EQ (image.getPixelAt (100, 190).getAlpha(), 0);
        EXPECT_EQ (image.getPixelAt (2, 2).getAlpha(), 0);
        EXPECT_TRUE (pixelNear (image, 100, 100, face));
    }
}

TEST (QorLookAndFeel, GlowSurroundsTheValueArc)
{
    namespace t = qor::test::palette;
    QorLookAndFeel lnf;
    juce::Slider slider;
    const auto image = drawKnob (lnf, 200, 200, 1.0f, slider);

    // At the top, 2 px outside the value band (r = 94 from y 6): glow only,
    // the accent at a quarter opacity over nothing.
    const auto glow = image.getPixelAt (100, 4);
    EXPECT_NEAR (glow.getAlpha(), 0x40, 3);
    EXPECT_TRUE (qor::test::near (glow.withAlpha ((juce::uint8) 0xff), t::accent, 6)) << glow.toDisplayString (true);
}

TEST (QorLookAndFeel, SmallAreasDrawNothingVisible)
{
    QorLookAndFeel lnf;
    juce::Slider slider;

    for (const auto& [w, h] : { std::pair { 12, 12 }, std::pair { 12, 100 }, std::pair { 100, 12 }, std::pair { 5, 5 } })
    {
        const auto image = drawKnob (lnf, w, h, 0.7f, slider);
        int visible = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                visible += image.getPixelAt (x, y).getAlpha() > 8 ? 1 : 0;
        EXPECT_EQ (visible, 0) << w << " x " << h;
    }
}

TEST (QorLookAndFeel, KnobIsACircleCentredInAWideArea)
{
    namespace t = qor::test::palette;
    QorLookAndFeel lnf;
    juce::Slider slider;
    // Inset 288 x 88: r = 44 centred at (150, 50); the sides stay empty.
    const auto image = drawKnob (lnf, 300, 100, 0.0f, slider);

    EXPECT_TRUE (pixelNear (image, 150, 50, t::knobFace));
    for (const int x : { 10, 60, 240, 290 })
        EXPECT_EQ (image.getPixelAt (x, 50).getAlpha(), 0) << x;
    // Track at the top of the circle: centre line at 0.92 r above the centre.
    EXPECT_TRUE (pixelNear (image, 150, 50 - 40, t::track));
}

TEST (QorLookAndFeel, SliderColoursDoNotChangeTheKnob)
{
    QorLookAndFeel lnf;
    juce::Slider plain, coloured;
    coloured.setColour (juce::Slider::rotarySliderFillColourId, juce::Colours::red);
    coloured.setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colours::blue);
    coloured.setColour (juce::Slider::thumbColourId, juce::Colours::green);

    const auto a = drawKnob (lnf, 120, 120, 0.4f, plain);
    const auto b = drawKnob (lnf, 120, 120, 0.4f, coloured);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 120; ++x)
            ASSERT_EQ (a.getPixelAt (x, y), b.getPixelAt (x, y)) << x << ", " << y;
}

TEST (QorLookAndFeel, TextButtonShowsThemeColoursOffAndOn)
{
    namespace t = qor::test::palette;
    QorLookAndFeel lnf;
    juce::TextButton button ("BYPASS");
    button.setLookAndFeel (&lnf);
    button.setClickingTogglesState (true);
    button.setBounds (0, 0, 80, 32);

    for (const bool on : { false, true })
    {
        SCOPED_TRACE (on);
        button.setToggleState (on, juce::dontSendNotification);
        const auto image = qor::test::snapshot (button);
        // LookAndFeel_V4 takes a tenth of the saturation off a button's fill.
        const auto fill = (on ? t::accent : t::panel).withMultipliedSaturation (0.9f);
        const auto text = on ? t::bg : t::textDim;
        EXPECT_TRUE (pixelNear (image, 6, 16, fill, 4));
        EXPECT_GT (qor::test::countNear (image, { 10, 8, 60, 16 }, text, 24), 20);
    }
    button.setLookAndFeel (nullptr);
}
} // namespace
