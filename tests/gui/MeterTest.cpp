// The level meter: scale, ballistics and drawing.
#include "ExactCompare.h"
#include "GuiSupport.h"
#include "Palette.h"
#include "MeterComponent.h"
#include "Theme.h"

#include <cmath>
#include <limits>

namespace
{
using qor::ui::MeterComponent;
using Mode = MeterComponent::Mode;
using qor::test::pixelNear;

// These feed non-finite readings into the level cells.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Input mode reads inputPeak and output mode reads outputPeak. Any other mode reads
// gainReductionDb.
std::atomic<float>& cellFor (MeterLevels& levels, Mode mode)
{
    return mode == Mode::input ? levels.inputPeak : mode == Mode::output ? levels.outputPeak : levels.gainReductionDb;
}

// Peaks map from dBFS over -60..0 onto 0..1 and are clamped. For example, 0.1 is -20 dB, giving
// (-20 + 60) / 60 = 2/3, and 0.5 is -6.02 dB, giving 0.8997. Gain reduction maps linearly over
// 0..18 dB, so 9 gives 0.5. NaN and non-positive readings give 0, and infinity gives 1.
TEST (MeterScale, PublishedValuesMapOntoTheBar)
{
    const struct { Mode mode; float value; float expected; } cases[] {
        { Mode::input, 1.0f, 1.0f },
        { Mode::input, 4.0f, 1.0f },           // over full scale
        { Mode::input, 0.5f, (20.0f * std::log10 (0.5f) + 60.0f) / 60.0f },
        { Mode::output, 0.1f, 40.0f / 60.0f }, // -20 dBFS
        { Mode::output, 1.0e-3f, 0.0f },       // exactly -60 dBFS
        { Mode::output, 1.0e-6f, 0.0f },       // below the floor
        { Mode::input, 0.0f, 0.0f },
        { Mode::input, -0.5f, 0.0f },
        { Mode::input, nan, 0.0f },
        { Mode::input, inf, 1.0f },
        { Mode::gainReduction, 9.0f, 0.5f },
        { Mode::gainReduction, 18.0f, 1.0f },
        { Mode::gainReduction, 40.0f, 1.0f },
        { Mode::gainReduction, -3.0f, 0.0f },
        { Mode::gainReduction, nan, 0.0f },
    };

    for (const auto& c : cases)
    {
        MeterLevels levels;
        cellFor (levels, c.mode).store (c.value);
        // A fresh meter is built after the store, and one tick is enough because the display rises
        // to a higher target at once.
        MeterComponent meter (levels, c.mode, "M");
        meter.tick();
        EXPECT_NEAR (meter.getDisplay(), c.expected, 1e-6f) << "mode " << (int) c.mode << ", value " << c.value;
    }
}

// A falling display moves a fifth of the way to its target each tick. Towards 0 that is 0.8^n, and
// 0.8^30 is about 0.00124. From 2/3 towards 1/3 it is 2/3 - 0.2 (2/3 - 1/3).
TEST (MeterBallistics, RisesAtOnceAndFallsByAFifthPerTick)
{
    MeterLevels levels;
    MeterComponent meter (levels, Mode::input, "IN");
    EXPECT_EQ (meter.getDisplay(), 0.0f);

    levels.inputPeak = 1.0f;
    meter.tick();
    EXPECT_EQ (meter.getDisplay(), 1.0f);

    levels.inputPeak = 0.0f;
    for (int n = 1; n <= 30; ++n)
    {
        meter.tick();
        EXPECT_NEAR (meter.getDisplay(), std::pow (0.8f, (float) n), 1e-5f) << n;
    }
    EXPECT_LT (meter.getDisplay(), 0.0013f); // about a second of silence

    // A fall towards a level above zero, then a rise that shows in one tick.
    levels.inputPeak = 0.1f; // 2/3 of the scale
    meter.tick();
    EXPECT_NEAR (meter.getDisplay(), 2.0f / 3.0f, 1e-5f);
    levels.inputPeak = 1.0e-2f; // 1/3
    meter.tick();
    EXPECT_NEAR (meter.getDisplay(), 2.0f / 3.0f - 0.2f / 3.0f, 1e-5f);
    levels.inputPeak = 0.5f;
    meter.tick();
    EXPECT_NEAR (meter.getDisplay(), (20.0f * std::log10 (0.5f) + 60.0f) / 60.0f, 1e-6f);
}

// NaN is treated as a zero reading, so a full display falls to 0.8. Input 0.5 then rises at once
// to 0.8997. Gain reduction 9 has a target of 0.5, so the display falls to 0.8 - 0.2 x 0.3 = 0.74,
// still above 0.5.
TEST (MeterBallistics, ANaNReadingNeverSticks)
{
    for (const auto mode : { Mode::input, Mode::gainReduction })
    {
        MeterLevels levels;
        MeterComponent meter (levels, mode, "M");
        cellFor (levels, mode) = mode == Mode::input ? 1.0f : 18.0f;
        meter.tick();
        cellFor (levels, mode) = nan;
        meter.tick();
        EXPECT_NEAR (meter.getDisplay(), 0.8f, 1e-6f);
        cellFor (levels, mode) = mode == Mode::input ? 0.5f : 9.0f;
        meter.tick();
        EXPECT_TRUE (std::isfinite (meter.getDisplay()));
        EXPECT_GT (meter.getDisplay(), 0.5f);
    }
}

TEST (MeterBallistics, TheTimerPollsOnItsOwn)
{
    MeterLevels levels;
    levels.outputPeak = 1.0f;
    MeterComponent meter (levels, Mode::output, "OUT");
    // No tick is called here; only the meter's own timer can move the display, within pumpUntil's
    // 5 s bound.
    EXPECT_TRUE (qor::test::pumpUntil ([&] { return qor::exactlyEqual (meter.getDisplay(), 1.0f); }));
}

// Top row of the bar in the middle column: the first pixel from the top that
// has the bar colour.
int barTop (const juce::Image& image, juce::Colour bar)
{
    // The scan runs down the middle column. It returns -1 when no pixel is within 6 of the bar
    // colour.
    const int x = image.getWidth() / 2;
    for (int y = 0; y < image.getHeight(); ++y)
        if (qor::test::near (image.getPixelAt (x, y), bar, 6))
            return y;
    return -1;
}

TEST (MeterPaint, BarHeightAndColourFollowTheReading)
{
    namespace t = qor::test::palette;
    // The meter's size in the editor: 24 x 282, bar area 2..265 (h = 263).
    constexpr int W = 24, H = 282, h = H - 15 - 4;

    const struct { Mode mode; float value; juce::Colour colour; } cases[] {
        { Mode::input, 0.1f, t::cool },           // 2/3
        { Mode::input, 0.5f, t::cool },           // 0.8997, not yet hot
        { Mode::input, 0.575f, t::cool },         // just under 0.92
        { Mode::input, 0.6f, t::hot },            // 0.926
        { Mode::output, 0.1f, t::accent },
        { Mode::output, 1.0f, t::hot },
        { Mode::gainReduction, 9.0f, t::accentLo },
        { Mode::gainReduction, 18.0f, t::accentLo }, // full, never hot
        { Mode::gainReduction, 4.5f, t::accentLo },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ((int) c.mode) + " " + juce::String (c.value));
        MeterLevels levels;
        cellFor (levels, c.mode).store (c.value);
        MeterComponent meter (levels, c.mode, "IN");
        meter.setSize (W, H);
        meter.tick();

        const auto image = qor::test::snapshot (meter);
        // The top row of the bar is 2 + 263 (1 - display). At 2/3 that is 2 + 87.67, about 89.7.
        const float expectedTop = 2.0f + (float) h - meter.getDisplay() * (float) h;
        EXPECT_NEAR ((float) barTop (image, c.colour), expectedTop, 1.0f);

        // Trough above the bar, bar down to the bottom of the meter area.
        if (expectedTop > 8.0f)
        {
            EXPECT_TRUE (pixelNear (image, W / 2, (int) expectedTop - 4, t::track));
        }
        // This row, y 263, sits two rows above the bottom of the bar area, so any reading that
        // fills the bottom must colour it.
        EXPECT_TRUE (pixelNear (image, W / 2, 2 + h - 2, c.colour));
    }
}

TEST (MeterPaint, EmptyMeterShowsTroughAndCaption)
{
    namespace t = qor::test::palette;
    MeterLevels levels;
    MeterComponent meter (levels, Mode::input, "IN");
    meter.setSize (24, 282);
    meter.tick();
    const auto image = qor::test::snapshot (meter);

    // A zero reading draws no bar, so only the trough shows at y 10 and y 264.
    EXPECT_EQ (barTop (image, t::cool), -1);
    EXPECT_TRUE (pixelNear (image, 12, 10, t::track));
    EXPECT_TRUE (pixelNear (image, 12, 264, t::track));
    EXPECT_EQ (image.getPixelAt (0, 100).getAlpha(), 0); // 2 px margin
    EXPECT_GT (qor::test::countNear (image, { 0, 267, 24, 15 }, t::textFaint, 40), 5); // "IN"
}

TEST (MeterPaint, TinyMetersDrawOnlyTheCaption)
{
    namespace t = qor::test::palette;
    // Heights 14 and 15 leave no bar area after the caption and margins. Widths 4 and 3 leave none
    // after the 2 px side margins.
    const struct { int w, h; } sizes[] { { 24, 14 }, { 24, 15 }, { 4, 100 }, { 3, 60 } };

    for (const auto& s : sizes)
    {
        MeterLevels levels;
        levels.inputPeak = 1.0f;
        MeterComponent meter (levels, Mode::input, "IN");
        meter.setSize (s.w, s.h);
        meter.tick();
        const auto image = qor::test::snapshot (meter);
        // Even at a full reading, no bar and no trough may be drawn.
        EXPECT_EQ (qor::test::countNear (image, image.getBounds(), t::hot, 40), 0) << s.w << " x " << s.h;
        EXPECT_EQ (qor::test::countNear (image, image.getBounds(), t::track, 4), 0) << s.w << " x " << s.h;
    }
}
} // namespace
