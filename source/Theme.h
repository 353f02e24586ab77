#pragma once

#include "FontCompat.h"

#include <juce_graphics/juce_graphics.h>

namespace qor::ui
{
// The editor's colours and metrics, shared by every editor in the process.
struct Theme
{
    juce::Colour bg, panel, panelHi, track, outline;
    juce::Colour accent, accentHi, accentLo, accentDeep;
    juce::Colour cool, coolHi;
    juce::Colour text, textDim, textFaint;
    juce::Colour hot, ok;

    float gap;
    float knobStroke;   // knob arc thickness as a fraction of the knob radius
    float cornerRadius;
    float titleSize;
    float headingSize;
    float labelSize;
    float detailSize;
    float smallSize;
};

inline Theme obsidianTheme()
{
    Theme t;
    t.bg         = juce::Colour (0xff0c0c0e);
    t.panel      = juce::Colour (0xff141417);
    t.panelHi    = juce::Colour (0xff1a1a1e);
    t.track      = juce::Colour (0xff26262b);
    t.outline    = juce::Colour (0xff34343b);
    t.accent     = juce::Colour (0xffe8b24c);
    t.accentHi   = juce::Colour (0xfff3d38a);
    t.accentLo   = juce::Colour (0xffc9922f);
    t.accentDeep = juce::Colour (0xff8a2f1c);
    t.cool       = juce::Colour (0xff37b9a8);
    t.coolHi     = juce::Colour (0xff7fe6d6);
    t.text       = juce::Colour (0xffeceae6);
    t.textDim    = juce::Colour (0xffa6988a);
    t.textFaint  = juce::Colour (0xff6f6357);
    t.hot        = juce::Colour (0xffff5c4d);
    t.ok         = juce::Colour (0xff8fcb6e);

    t.gap          = 12.0f;
    t.knobStroke   = 0.16f;
    t.cornerRadius = 6.0f;
    t.titleSize    = 22.0f;
    t.headingSize  = 15.0f;
    t.labelSize    = 12.0f;
    t.detailSize   = 11.0f;
    t.smallSize    = 10.0f;
    return t;
}

// The shared record, built from the defaults on first use by whichever reader
// comes first. Readers look fields up when they draw instead of keeping copies.
inline Theme& mutableTheme()
{
    static Theme theme = obsidianTheme();
    return theme;
}

// Every text in the editor gets its font from these two; a new font per call.
inline juce::Font monoFont (float height, bool bold) { return fontcompat::monospaced (height, bold); }
inline juce::Font sansFont (float height, bool bold) { return fontcompat::sans (height, bold); }
} // namespace qor::ui
