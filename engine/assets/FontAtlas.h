// What the font builders share: the atlas height rule, glyph placement and the width check.
#pragma once

#include "engine/assets/Font.h"

namespace engine {

// The smallest power of two at or above rows, at least 1. Past 2^30 it stays 2^30, a size the
// atlas image refuses as too large.
int fontAtlasHeight(long long rows);

// Throws core::Exception "Glyph too large for the font atlas (%d pixels wide)" for a width
// beyond the atlas.
void checkGlyphWidth(long long width);

// The tallest atlas a TrueType font may fill: a 256-pixel font needs a sixteenth of it.
constexpr int kMaxTrueTypeAtlasHeight = 1 << 16;

// checkGlyphWidth, then "Glyph too large for the font atlas (%d pixels high)" for a height beyond
// kMaxTrueTypeAtlasHeight.
void checkGlyphSize(long long width, long long height);

// Sets the record's texture coordinates for an image of w x h pixels at (x, y) of the atlas.
void placeGlyph(Glyph& glyph, int x, int y, int w, int h, int atlasHeight);

} // namespace engine
