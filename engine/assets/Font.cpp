/*
 * Turns a strip of glyphs, built in or loaded from an image, into one atlas texture and a glyph
 * table indexed by character byte. Both builders pack the characters in kFontCharacterSet order
 * from left to right, starting a new row when the next one would pass kAtlasWidth. They settle the
 * power-of-two height beforehand because placeGlyph divides by it, and check sizes before
 * allocating the atlas. The space gets its advance last, over whatever the loop stored.
 */
#include "engine/assets/Font.h"

#include "core/src/Exception"
#include "core/src/Image"
#include "engine/assets/BuiltinFontData.h"
#include "engine/assets/FontAtlas.h"

#include <climits>
#include <cstring>

namespace engine {

namespace {

// Any nonzero channel counts, alpha included, so an opaque black pixel is set and a gap in the
// guide row must be zero in all four.
bool pixelIsSet(const core::Image& image, int x, int y)
{
    const uint8_t* p = image.getPixels() + (static_cast<size_t>(y) * image.getWidth() + x) * 4;
    return (p[0] | p[1] | p[2] | p[3]) != 0;
}

// White pixels, alpha from the strip's bits or bytes.
core::Image builtinStrip(int index)
{
    int width = index == 0 ? kBuiltinFont0Width : kBuiltinFont1Width;
    int height = index == 0 ? kBuiltinFont0Height : kBuiltinFont1Height;
    core::Image strip(width, height);
    uint8_t* p = strip.getPixels();
    for (int i = 0; i < width * height; ++i, p += 4) {
        // Font 0 has no padding at row ends, so the pixel index alone finds the bit: pixel 10 is
        // bit 2 of byte 1.
        uint8_t alpha = index == 0 ? ((g_builtinFont0[i >> 3] >> (i & 7)) & 1 ? 255 : 0) : g_builtinFont1[i];
        p[0] = p[1] = p[2] = 255;
        p[3] = alpha;
    }
    return strip;
}

} // namespace

// Gives the smallest power of two that holds the rows, so 100 gives 128 and 0 gives 1. The cap at
// 2^30 keeps the result within an int.
int fontAtlasHeight(long long rows)
{
    long long height = 1;
    while (height < rows && height < (1LL << 30))
        height *= 2;
    return static_cast<int>(height);
}

void checkGlyphWidth(long long width)
{
    if (width > Font::kAtlasWidth)
        throw core::Exception("Glyph too large for the font atlas (%d pixels wide)",
                              static_cast<int>(width > INT_MAX ? INT_MAX : width));
}

void checkGlyphSize(long long width, long long height)
{
    checkGlyphWidth(width);
    if (height > kMaxTrueTypeAtlasHeight)
        throw core::Exception("Glyph too large for the font atlas (%d pixels high)",
                              static_cast<int>(height > INT_MAX ? INT_MAX : height));
}

// The atlas becomes a texture: no taller than a picture may be.
static void checkAtlasHeight(int height, const char* fileName)
{
    if (height > core::kPictureBounds.maxSide)
        throw core::Exception("Font atlas too large (%d x %d, more than %lld pixels a side): %s", Font::kAtlasWidth,
                              height, static_cast<long long>(core::kPictureBounds.maxSide), fileName);
}

void placeGlyph(Glyph& glyph, int x, int y, int w, int h, int atlasHeight)
{
    glyph.leftU = static_cast<float>(x) / Font::kAtlasWidth;
    glyph.topV = static_cast<float>(y) / atlasHeight;
    glyph.rightU = static_cast<float>(x + w) / Font::kAtlasWidth;
    glyph.bottomV = static_cast<float>(y + h) / atlasHeight;
}

Font::Font() : m_lineHeight(0), m_maxBearingY(0)
{
    clearGlyphs();
}

Font::Font(int index) : Font()
{
    if (index != 0 && index != 1)
        throw core::Exception("unknown built-in font");
    buildFixedWidth(builtinStrip(index), index == 0 ? kBuiltinFont0GlyphWidth : kBuiltinFont1GlyphWidth, 0);
}

Font::Font(const char* fileName, int glyphWidth, int spacing) : Font()
{
    core::Image image(fileName, core::kPictureBounds);
    if (glyphWidth > 0)
        buildFixedWidth(image, glyphWidth, spacing, fileName);
    else
        buildProportional(image, spacing, fileName);
}

Font::~Font() {}

void Font::clearGlyphs()
{
    memset(m_glyphs, 0, sizeof(m_glyphs));
}

int Font::getTextWidth(const char* text, int n) const
{
    int width = 0;
    // The cast keeps bytes above 127 from becoming negative indexes where char is signed. Null
    // text measures 0, and characters without a glyph add 0.
    for (int i = 0; text && i < n && text[i]; ++i)
        width += m_glyphs[static_cast<unsigned char>(text[i])].advance;
    return width;
}

void Font::buildFixedWidth(const core::Image& strip, int glyphWidth, int spacing, const char* fileName)
{
    const int b = glyphWidth;
    if (b <= 0 || static_cast<long long>(kFontCharacterSetLength) * b != strip.getWidth())
        throw core::Exception("Image size is invalid for a fixed width font");
    // Must precede the division below: a glyph wider than the atlas would make perRow 0.
    checkGlyphWidth(b);
    const int d = strip.getHeight();
    const int perRow = kAtlasWidth / b;
    // The + 1 covers a partly filled last row: 100 glyphs at 30 a row reserve 4 rows. An exact fit
    // reserves a spare one.
    const int atlasHeight = fontAtlasHeight(static_cast<long long>(d) * (kFontCharacterSetLength / perRow + 1));
    checkAtlasHeight(atlasHeight, fileName);
    core::Image atlas(kAtlasWidth, atlasHeight);

    clearGlyphs();
    m_lineHeight = d;
    m_maxBearingY = 0;
    int x = 0;
    int y = 0;
    for (int i = 0; i < kFontCharacterSetLength; ++i) {
        if (x + b > kAtlasWidth) {
            y += d;
            x = 0;
        }
        atlas.copy(x, y, strip, i * b, 0, b, d);
        Glyph& glyph = m_glyphs[static_cast<unsigned char>(kFontCharacterSet[i])];
        placeGlyph(glyph, x, y, b, d, atlasHeight);
        glyph.width = b;
        glyph.height = d;
        glyph.offsetX = 0;
        glyph.offsetY = 0;
        glyph.advance = b + spacing;
        x += b;
    }
    // The space has no area and moves on by the glyph width, without spacing.
    m_glyphs[static_cast<unsigned char>(' ')] = Glyph();
    m_glyphs[static_cast<unsigned char>(' ')].advance = b;
    m_atlas = RenderableTexture::create(atlas);
}

void Font::buildProportional(const core::Image& image, int spacing, const char* fileName)
{
    if (image.getHeight() <= 1)
        throw core::Exception("Image size is invalid for a proportional font");
    const int lineHeight = image.getHeight() - 1;

    // The runs of the guide row, one per character; characters past the last run get width 0.
    struct Run
    {
        int column = 0;
        int width = 0;
        int x = 0;
        int y = 0;
    };
    Run runs[kFontCharacterSetLength];
    int column = 0;
    // Row 0 marks each glyph's columns: with 0110111, the first two characters get column 1 width
    // 2 and column 4 width 3. The next ones find column already at the image's end.
    for (Run& run : runs) {
        while (column < image.getWidth() && !pixelIsSet(image, column, 0))
            ++column;
        run.column = column;
        while (column < image.getWidth() && pixelIsSet(image, column, 0))
            ++column;
        run.width = column - run.column;
        checkGlyphWidth(run.width);
    }

    int x = 0;
    int y = 0;
    for (Run& run : runs) {
        // One column and one row stay free after each glyph. A glyph exactly kAtlasWidth wide
        // starts a new row even from an empty one, and still fits.
        if (x + run.width + 1 > kAtlasWidth) {
            y += lineHeight + 1;
            x = 0;
        }
        run.x = x;
        run.y = y;
        x += run.width + 1;
    }
    // Here y is the top of the last row: with 15-pixel glyphs in three rows it is 32, so 48 rows
    // are needed and 64 allocated.
    const int atlasHeight = fontAtlasHeight(static_cast<long long>(lineHeight) + y + 1);
    checkAtlasHeight(atlasHeight, fileName);
    core::Image atlas(kAtlasWidth, atlasHeight);

    clearGlyphs();
    m_lineHeight = lineHeight;
    m_maxBearingY = 0;
    for (int i = 0; i < kFontCharacterSetLength; ++i) {
        const Run& run = runs[i];
        // Starts at row 1 to leave the guide row out.
        atlas.copy(run.x, run.y, image, run.column, 1, run.width, lineHeight);
        Glyph& glyph = m_glyphs[static_cast<unsigned char>(kFontCharacterSet[i])];
        glyph = Glyph();
        placeGlyph(glyph, run.x, run.y, run.width, lineHeight, atlasHeight);
        glyph.width = run.width;
        glyph.height = lineHeight;
        glyph.advance = spacing + run.width;
    }
    // A missing underscore has width 0, and then the width of the o is used.
    int underscore = getGlyph('_').width;
    m_glyphs[static_cast<unsigned char>(' ')].advance = underscore > 0 ? underscore : getGlyph('o').width;
    m_atlas = RenderableTexture::create(atlas);
}

} // namespace engine
