// The FreeType side of the TrueType builder, visible to its tests.
#pragma once

#include "core/src/Image"

#include <ft2build.h>
#include FT_FREETYPE_H

namespace engine {

// White pixels with the bitmap's coverage in alpha, rows top first. Rows are addressed
// through the pitch and its sign (a negative pitch stores the bottom row first). 8-bit grey
// and 1-bit bitmaps are read; any other pixel mode gives an empty image.
core::Image glyphImageFromBitmap(const FT_Bitmap& bitmap);

} // namespace engine
