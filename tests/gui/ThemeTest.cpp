// The shared theme record and the two font factories.
#include "GuiSupport.h"
#include "Palette.h"
#include "PluginEditor.h"
#include "Theme.h"

#include <gtest/gtest.h>

#include <utility>

namespace
{
using namespace qor::ui;
using qor::ui::fontcompat::stringWidth;

// Every field of the record, and of the shared instance, at its fixed value.
TEST (Theme, RecordHoldsThePalette)
{
    namespace pal = qor::test::palette;

    for (const auto& [what, t] : { std::pair<const char*, Theme> { "defaults", obsidianTheme() },
                                   std::pair<const char*, Theme> { "shared record", mutableTheme() } })
    {
        SCOPED_TRACE (what);
        const std::pair<juce::Colour, juce::Colour> colours[] {
            { t.bg, pal::bg }, { t.panel, pal::panel }, { t.panelHi, pal::panelHi }, { t.track, pal::track },
            { t.outline, pal::outline }, { t.accent, pal::accent }, { t.accentHi, pal::accentHi },
            { t.accentLo, pal::accentLo }, { t.accentDeep, pal::accentDeep }, { t.cool, pal::cool },
            { t.coolHi, pal::coolHi }, { t.text, pal::text }, { t.textDim, pal::textDim },
            { t.textFaint, pal::textFaint }, { t.hot, pal::hot }, { t.ok, pal::ok },
        };
        for (size_t i = 0; i < std::size (colours); ++i)
            EXPECT_EQ (colours[i].first.getARGB(), colours[i].second.getARGB()) << "colour " << i + 1;

        EXPECT_EQ (t.gap, pal::gap);
        EXPECT_EQ (t.knobStroke, pal::knobStroke);
        EXPECT_EQ (t.cornerRadius, pal::cornerRadius);
        EXPECT_EQ (t.titleSize, pal::titleSize);
        EXPECT_EQ (t.headingSize, pal::headingSize);
        EXPECT_EQ (t.labelSize, pal::labelSize);
        EXPECT_EQ (t.detailSize, pal::detailSize);
        EXPECT_EQ (t.smallSize, pal::smallSize);
    }

    // The knob face is panelHi made 10 % brighter.
    EXPECT_EQ (mutableTheme().panelHi.brighter (0.1f), pal::knobFace);
}

// Two plug-in instances with their windows open draw from the one record, and
// read it when they paint: a change to it shows in both on the next paint.
TEST (Theme, EveryOpenEditorPaintsFromTheSharedRecord)
{
    namespace pal = qor::test::palette;
    DirevProcessor first, second;
    DirevEditor a (first), b (second);

    // (3, 396) is far from the glow and every child: plain background.
    auto corner = [] (DirevEditor& e) { return qor::test::snapshot (e).getPixelAt (3, 396); };
    EXPECT_TRUE (qor::test::near (corner (a), pal::bg, 1));
    EXPECT_TRUE (qor::test::near (corner (b), pal::bg, 1));

    const juce::Colour changed (0xff304050);
    auto& shared = mutableTheme();
    const auto kept = shared.bg;
    shared.bg = changed;
    const auto seenByA = corner (a), seenByB = corner (b);
    shared.bg = kept;

    EXPECT_TRUE (qor::test::near (seenByA, changed, 1)) << seenByA.toDisplayString (true);
    EXPECT_TRUE (qor::test::near (seenByB, changed, 1)) << seenByB.toDisplayString (true);
    EXPECT_TRUE (qor::test::near (corner (a), pal::bg, 1));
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
