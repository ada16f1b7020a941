// A bitmap font for drawing text with textured quads: 256 glyph records indexed by byte value,
// a line height, the largest glyph top above the baseline and one atlas texture 256 pixels wide
// holding every glyph image. Built from one of the two built-in strips, from an image file or
// from a TrueType file through FreeType; every builder covers kFontCharacterSet.
#pragma once

#include "core/src/SharedPtr"
#include "engine/resources/RenderableTexture.h"

#include <cstdint>

namespace core {
class Image;
}

namespace engine {

struct Glyph
{
    // Atlas texture coordinates of the top-left and bottom-right corners.
    float leftU;
    float topV;
    float rightU;
    float bottomV;
    // Of the image, in pixels; a width of 0 draws nothing.
    int32_t width;
    int32_t height;
    // From the pen to the image's top-left corner, y down; the pen's y is the baseline for
    // TrueType fonts and the top of the line for bitmap fonts.
    int32_t offsetX;
    int32_t offsetY;
    // How far the pen moves; 0 marks the character as not printable.
    int32_t advance;
};

static_assert(sizeof(Glyph) == 36, "a glyph record is nine 32-bit fields");

class Font
{
public:
    static constexpr int kAtlasWidth = 256;

    // No glyphs, line height 0, no atlas.
    Font();
    // Built-in font 0 ("fixedsys", 8 x 15) or 1 ("consolas", 7 x 13); any other index throws
    // core::Exception "unknown built-in font".
    explicit Font(int index);
    // A glyph width above 0 reads a fixed-width strip, otherwise proportional glyphs under a
    // guide row; spacing is added to every advance. The image is loaded within a picture's
    // bounds (core::kPictureBounds); image errors pass through.
    Font(const char* fileName, int glyphWidth, int spacing);
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;
    virtual ~Font();

    // A new font owned by the caller, rendered at size pixels (1..256, else "Invalid font size
    // %d"), with a one-pixel black outline when stroke is set. FreeType failures throw
    // "FT_Init_FreeType failed with error code %d", "FT_New_Face failed with error code %d" or
    // "FT_Set_Char_Size failed with error code %d"; a missing file "File not found: %s".
    static Font* loadTrueType(const char* fileName, int size, bool stroke);

    // The strip's width must be 97 x glyphWidth ("Image size is invalid for a fixed width
    // font"); the line height is its height. An atlas taller than a picture's side
    // (core::kPictureBounds) throws "Font atlas too large (256 x %d, more than %lld pixels a
    // side): %s" with fileName, before it is made.
    void buildFixedWidth(const core::Image& strip, int glyphWidth, int spacing, const char* fileName = "");
    // Row 0 is the guide: one run of non-zero pixels per character in set order; the rows
    // below hold the glyphs. Needs at least two rows ("Image size is invalid for a
    // proportional font"). The atlas is bounded as above.
    void buildProportional(const core::Image& image, int spacing, const char* fileName = "");

    const Glyph& getGlyph(unsigned char c) const { return m_glyphs[c]; }
    bool isPrintable(unsigned char c) const { return m_glyphs[c].advance > 0; }
    // The advances of the first min(length, n) bytes, newlines included.
    int getTextWidth(const char* text, int n) const;

    RenderableTexture* getTexture() const { return m_atlas.get(); }
    // Shared, so a batch still pending when the font goes keeps the texture alive.
    const core::SharedPtr<RenderableTexture>& getTextureHandle() const { return m_atlas; }
    int getLineHeight() const { return m_lineHeight; }
    int getMaxBearingY() const { return m_maxBearingY; }

private:
    void clearGlyphs();

    Glyph m_glyphs[256];
    int32_t m_lineHeight;
    int32_t m_maxBearingY;
    core::SharedPtr<RenderableTexture> m_atlas;
};

} // namespace engine
