// The two built-in glyph strips, generated from the X11 misc-fixed fonts by tools/fontgen.
#pragma once

#include "engine/assets/FontCharacterSet.h"

namespace engine {

// Font 0: one bit per pixel, least significant first, the stream running on across rows.
inline constexpr int kBuiltinFont0GlyphWidth = 8;
inline constexpr int kBuiltinFont0Height = 15;
inline constexpr int kBuiltinFont0Width = kFontCharacterSetLength * kBuiltinFont0GlyphWidth;
inline constexpr int kBuiltinFont0Bytes = (kBuiltinFont0Width * kBuiltinFont0Height + 7) / 8;

// Font 1: one alpha byte per pixel, row after row.
inline constexpr int kBuiltinFont1GlyphWidth = 7;
inline constexpr int kBuiltinFont1Height = 13;
inline constexpr int kBuiltinFont1Width = kFontCharacterSetLength * kBuiltinFont1GlyphWidth;
inline constexpr int kBuiltinFont1Bytes = kBuiltinFont1Width * kBuiltinFont1Height;

extern const unsigned char g_builtinFont0[kBuiltinFont0Bytes];
extern const unsigned char g_builtinFont1[kBuiltinFont1Bytes];

} // namespace engine
