#pragma once

#include <juce_graphics/juce_graphics.h>

#include <algorithm>

// The one place that builds juce::Font objects. JUCE 8 builds them from
// juce::FontOptions; JUCE 7 has no FontOptions, so the same typeface, style and
// height come from the Font constructors there.
namespace qor::ui::fontcompat
{
// The platform's monospaced typeface, "Bold" or "Regular" style, at this height.
inline juce::Font monospaced (float height, bool bold)
{
#if JUCE_MAJOR_VERSION >= 8
    auto options = juce::FontOptions {}
                       .withName (juce::Font::getDefaultMonospacedFontName())
                       .withHeight (height);
    return juce::Font (bold ? options.withStyle ("Bold") : options);
#else
    // The style-name constructor is the one that matches withStyle ("Bold"):
    // it names the style rather than setting a flag.
    return bold ? juce::Font (juce::Font::getDefaultMonospacedFontName(), "Bold", height)
                : juce::Font (juce::Font::getDefaultMonospacedFontName(), height, juce::Font::plain);
#endif
}

// The default sans-serif typeface with the bold or plain style flag.
inline juce::Font sans (float height, bool bold)
{
    const int style = bold ? juce::Font::bold : juce::Font::plain;
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (height, style));
#else
    return juce::Font (height, style);
#endif
}

// A string's advance width, as layouts measured it on JUCE 7. JUCE 8 deprecates
// this measure in favour of glyph bounds, which would move text by a pixel;
// JUCE 9 removes it, and the same advance is where its shaped line of glyphs
// ends (the right edge of the last glyph, not the ink's bounds).
inline float stringWidth (const juce::Font& font, const juce::String& text)
{
#if JUCE_MAJOR_VERSION >= 9
    juce::GlyphArrangement line;
    line.addLineOfText (font, text, 0.0f, 0.0f);
    float right = 0.0f;
    for (int i = 0; i < line.getNumGlyphs(); ++i)
        right = std::max (right, line.getGlyph (i).getRight());
    return right;
#else
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
    JUCE_BEGIN_IGNORE_WARNINGS_MSVC (4996)
    return font.getStringWidthFloat (text);
    JUCE_END_IGNORE_WARNINGS_MSVC
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE
#endif
}
} // namespace qor::ui::fontcompat
