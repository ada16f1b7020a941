// Assembles a minimal TrueType font: one rectangle glyph that every byte from firstCode to 0xFF
// maps to, in the few tables FreeType needs (head, hhea, maxp, hmtx, cmap, loca, glyf).
#pragma once

#include <string>

namespace testing_support {

struct TrueTypeBuilder
{
    int unitsPerEm = 1000;
    // The glyph's rectangle in font units.
    int xMin = 50;
    int yMin = 0;
    int xMax = 550;
    int yMax = 700;
    int advance = 600;
    int ascender = 800;
    int descender = -200;
    int firstCode = 0x20;

    std::string bytes() const;
};

} // namespace testing_support
