#pragma once

#include <juce_graphics/juce_graphics.h>

// The editor's colours and metrics as the design fixes them, written out here
// so that drawing is checked against known values rather than against the
// record the code draws from.
namespace qor::test::palette
{
inline const juce::Colour bg         { 0xff0c0c0e };
inline const juce::Colour panel      { 0xff141417 };
inline const juce::Colour panelHi    { 0xff1a1a1e };
inline const juce::Colour knobFace   { 0xff2e2e32 }; // panelHi made 10 % brighter
inline const juce::Colour track      { 0xff26262b };
inline const juce::Colour outline    { 0xff34343b };
inline const juce::Colour accent     { 0xffe8b24c };
inline const juce::Colour accentHi   { 0xfff3d38a };
inline const juce::Colour accentLo   { 0xffc9922f };
inline const juce::Colour accentDeep { 0xff8a2f1c };
inline const juce::Colour cool       { 0xff37b9a8 };
inline const juce::Colour coolHi     { 0xff7fe6d6 };
inline const juce::Colour text       { 0xffeceae6 };
inline const juce::Colour textDim    { 0xffa6988a };
inline const juce::Colour textFaint  { 0xff6f6357 };
inline const juce::Colour hot        { 0xffff5c4d };
inline const juce::Colour ok         { 0xff8fcb6e };
inline const juce::Colour menuHighlight { 0x40e8b24c }; // accent at alpha 0x40

inline constexpr float gap = 12.0f;
inline constexpr float knobStroke = 0.16f;
inline constexpr float cornerRadius = 6.0f;
inline constexpr float titleSize = 22.0f;
inline constexpr float headingSize = 15.0f;
inline constexpr float labelSize = 12.0f;
inline constexpr float detailSize = 11.0f;
inline constexpr float smallSize = 10.0f;
} // namespace qor::test::palette
