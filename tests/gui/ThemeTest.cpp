// The shared theme record and the two font factories.
#include "Theme.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{
using namespace qor::ui;
using qor::ui::fontcompat::stringWidth;

TEST (Theme, SharedRecordStartsFromTheDefaults)
{
    // The palette's defining property: five greys rising in lightness, and the
    // three text steps falling.
    const auto t = obsidianTheme();
    const juce::Colour greys[] { t.bg, t.panel, t.panelHi, t.track, t.outline };
    for (size_t i = 1; i < std::size (greys); ++i)
        EXPECT_GT (greys[i].getPerceivedBrightness(), greys[i - 1].getPerceivedBrightness()) << i;
    EXPECT_GT (t.text.getPerceivedBrightness(), t.textDim.getPerceivedBrightness());
    EXPECT_GT (t.textDim.getPerceivedBrightness(), t.textFaint.getPerceivedBrightness());

    auto& shared = mutableTheme();
    EXPECT_EQ (shared.bg, juce::Colour (0xff0c0c0e));
    EXPECT_EQ (shared.accent, juce::Colour (0xffe8b24c));
    EXPECT_EQ (shared.hot, juce::Colour (0xffff5c4d));
    EXPECT_FLOAT_EQ (shared.knobStroke, 0.16f);
    EXPECT_FLOAT_EQ (shared.labelSize, 12.0f);
    EXPECT_FLOAT_EQ (shared.smallSize, 10.0f);
    EXPECT_FLOAT_EQ (shared.titleSize, 22.0f);
}

TEST (Theme, EveryThreadSeesTheSameRecord)
{
    std::vector<Theme*> seen (8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back ([&seen, i] { seen[i] = &mutableTheme(); });
    for (auto& t : threads)
        t.join();

    for (auto* p : seen)
        EXPECT_EQ (p, &mutableTheme());
}

TEST (Fonts, MonoFontIsTheMonospacedTypefaceAtExactlyTheHeightAsked)
{
    for (const float height : { 10.0f, 11.0f, 12.0f, 37.5f })
    {
        SCOPED_TRACE (height);
        const auto bold = monoFont (height, true);
        EXPECT_FLOAT_EQ (bold.getHeight(), height); // not the options' default 14
        EXPECT_TRUE (bold.isBold());
        EXPECT_FALSE (bold.isItalic());
        EXPECT_EQ (bold.getTypefaceName(), juce::Font::getDefaultMonospacedFontName());

        const auto regular = monoFont (height, false);
        EXPECT_FLOAT_EQ (regular.getHeight(), height);
        EXPECT_FALSE (regular.isBold());
        EXPECT_EQ (regular.getTypefaceName(), juce::Font::getDefaultMonospacedFontName());
    }

    // The placeholder resolves to a real fixed-pitch face: every glyph as wide.
    const auto f = monoFont (12.0f, true);
    EXPECT_FLOAT_EQ (stringWidth (f, "iiii"), stringWidth (f, "MMMM"));
    const auto s = sansFont (12.0f, true);
    EXPECT_LT (stringWidth (s, "iiii"), stringWidth (s, "MMMM"));
}

TEST (Fonts, BoldMonoResolvesToABoldFace)
{
    // Bold must reach the typeface that draws, not only the font's style name.
    EXPECT_TRUE (monoFont (12.0f, true).getTypefacePtr()->getStyle().containsIgnoreCase ("bold"));
    EXPECT_FALSE (monoFont (12.0f, false).getTypefacePtr()->getStyle().containsIgnoreCase ("bold"));
}

TEST (Fonts, SansFontKeepsTypefaceAndHeightAcrossStyles)
{
    for (const float height : { 11.0f, 22.0f })
    {
        SCOPED_TRACE (height);
        const auto plain = sansFont (height, false);
        const auto bold = sansFont (height, true);

        EXPECT_FALSE (plain.isBold());
        EXPECT_TRUE (bold.isBold());
        EXPECT_FLOAT_EQ (plain.getHeight(), height);
        EXPECT_FLOAT_EQ (bold.getHeight(), height);
        EXPECT_EQ (plain.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
        EXPECT_EQ (bold.getTypefaceName(), plain.getTypefaceName());
        EXPECT_EQ (bold.getTypefacePtr()->getName(), plain.getTypefacePtr()->getName());
        EXPECT_GT (stringWidth (bold, "DIREV"), stringWidth (plain, "DIREV"));
    }
}
} // namespace
