// TrueType fonts: every glyph of the character set rendered through FreeType at a pixel size,
// packed into the atlas in byte order.
#include "engine/assets/Font.h"

#include "core/src/Exception"
#include "core/src/FileSystem"
#include "core/src/ScopedPtr"
#include "engine/assets/FontAtlas.h"
#include "engine/assets/FontCharacterSet.h"
#include "engine/assets/FontFreeType.h"

#include FT_GLYPH_H
#include FT_OUTLINE_H
#include FT_STROKER_H

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace engine {

namespace {

// Owns one FreeType object and frees it with Done.
template <class T, auto Done>
struct FreeTypeOwner
{
    // Null until the matching FreeType call fills it in through its address, so an owner whose
    // object was never made frees nothing.
    T handle = nullptr;
    ~FreeTypeOwner()
    {
        if (handle)
            Done(handle);
    }
};

using LibraryHandle = FreeTypeOwner<FT_Library, FT_Done_FreeType>;
using FaceHandle = FreeTypeOwner<FT_Face, FT_Done_Face>;
using GlyphHandle = FreeTypeOwner<FT_Glyph, FT_Done_Glyph>;
using StrokerHandle = FreeTypeOwner<FT_Stroker, FT_Stroker_Done>;

// In pixels. It is both the stroker's radius, as 64 in FreeType's 26.6 units, and, rounded up, the
// margin added to each side of an outlined glyph.
const float kOutlineWidth = 1.0f;

// A horizontal run of pixels sharing one coverage from 0 to 255. Positions count from the corner
// given to renderSpans, with y pointing up.
struct Span
{
    int x;
    int y;
    int length;
    int coverage;
};

// FreeType calls this for each scanline that has something to draw; user is the vector that
// renderSpans put into params.user.
void collectSpans(int y, int count, const FT_Span* spans, void* user)
{
    std::vector<Span>& out = *static_cast<std::vector<Span>*>(user);
    for (int i = 0; i < count; ++i)
        out.push_back(Span{spans[i].x, y, spans[i].len, spans[i].coverage});
}

// Renders the outline with (dx, dy) in pixels at the origin, collecting its spans.
void renderSpans(FT_Library library, FT_Outline* outline, int dx, int dy, std::vector<Span>& out)
{
    // Outline units are 1/64 pixel, so a left of -1 shifts the outline right by 64. The shift is
    // undone after rendering because outlinedGlyph copies the same slot outline for the stroker; a
    // leftover shift would displace the border against the fill.
    FT_Outline_Translate(outline, -dx * 64, -dy * 64);
    FT_Raster_Params params = FT_Raster_Params();
    // Direct mode hands the spans to the callback instead of drawing into a target bitmap.
    params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT;
    params.gray_spans = collectSpans;
    params.user = &out;
    FT_Outline_Render(library, outline, &params);
    FT_Outline_Translate(outline, dx * 64, dy * 64);
}

// Integer division truncates toward zero, so negative values are first lowered by 63: -1 becomes
// -64 / 64 = -1, and -64 becomes -127 / 64, still -1.
int floorPixels(FT_Pos v)
{
    return static_cast<int>((v >= 0 ? v : v - 63) / 64);
}

// Rounding up is rounding the negated value down: 65 gives -floorPixels(-65) = 2, while 64 stays
// 1.
int ceilPixels(FT_Pos v)
{
    return -floorPixels(-v);
}

// The defaults double as the failure result: no image and advance 0, which makes the character not
// printable.
struct GlyphImage
{
    core::Image image;
    int offsetX = 0;
    int offsetY = 0;
    int advance = 0;
};

// The loaded outline filled white over a one-pixel black border; an empty image when FreeType
// cannot load an outline or the fill covers nothing.
GlyphImage outlinedGlyph(FT_Library library, FT_Face face, FT_UInt index)
{
    GlyphImage out;
    // Without embedded bitmaps, since a bitmap glyph has no contour to stroke.
    if (FT_Load_Glyph(face, index, FT_LOAD_NO_BITMAP) || face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
        return out;
    FT_GlyphSlot slot = face->glyph;
    FT_BBox box;
    // The control box also encloses the curves' control points, so it can exceed the visible shape
    // but never cuts it.
    FT_Outline_Get_CBox(&slot->outline, &box);
    // Room for the stroke on every side. With xMin -10 and xMax 600, left is -1 - 1 = -2 and right
    // is 10 + 1 = 11, a width of 13.
    const int widen = static_cast<int>(std::ceil(kOutlineWidth));
    const int left = floorPixels(box.xMin) - widen;
    const int bottom = floorPixels(box.yMin) - widen;
    const int right = ceilPixels(box.xMax) + widen;
    const int top = ceilPixels(box.yMax) + widen;
    // Before anything is rendered or kept.
    checkGlyphSize(static_cast<long long>(right) - left, static_cast<long long>(top) - bottom);

    std::vector<Span> fill;
    renderSpans(library, &slot->outline, left, bottom, fill);

    std::vector<Span> border;
    StrokerHandle stroker;
    GlyphHandle glyph;
    if (!FT_Stroker_New(library, &stroker.handle)) {
        FT_Stroker_Set(stroker.handle, static_cast<FT_Fixed>(kOutlineWidth * 64), FT_STROKER_LINECAP_ROUND,
                       FT_STROKER_LINEJOIN_ROUND, 0);
        // Takes the outside border only and, on success, replaces the handle and destroys the
        // unstroked glyph, so the owner still frees exactly one object. If a step fails, border
        // stays empty and the glyph is drawn without an outline.
        if (!FT_Get_Glyph(slot, &glyph.handle) && !FT_Glyph_StrokeBorder(&glyph.handle, stroker.handle, 0, 1) &&
            glyph.handle->format == FT_GLYPH_FORMAT_OUTLINE)
            renderSpans(library, &reinterpret_cast<FT_OutlineGlyph>(glyph.handle)->outline, left, bottom, border);
    }

    // Set before the empty test, so a glyph that loads but covers nothing still moves the pen. The
    // fraction is dropped: 650 / 64 gives 10.
    out.advance = static_cast<int>(slot->advance.x / 64);
    if (fill.empty())
        return out;
    const int width = right - left;
    const int height = top - bottom;
    out.image = core::Image(width, height);
    out.offsetX = left;
    // FreeType measures top upwards from the baseline, while glyph offsets grow downwards.
    out.offsetY = -top;
    uint8_t* pixels = out.image.getPixels();
    auto forEachPixel = [&](const std::vector<Span>& spans, auto paint) {
        for (const Span& span : spans) {
            // Spans count rows from the bottom and the image from the top: at height 15, y 0 lands
            // in row 14.
            int row = height - 1 - span.y;
            if (row < 0 || row >= height)
                continue;
            for (int x = std::max(span.x, 0); x < span.x + span.length && x < width; ++x)
                paint(pixels + (static_cast<size_t>(row) * width + x) * 4, span.coverage);
        }
    };
    // The border goes first, as black with its coverage for alpha, because the fill blends with
    // what is already there.
    forEachPixel(border, [](uint8_t* p, int coverage) {
        p[0] = p[1] = p[2] = 0;
        p[3] = static_cast<uint8_t>(coverage);
    });
    // Moves the colour towards white by the coverage and adds up the alphas. Over black with alpha
    // 200, a coverage of 128 gives colour 128 and alpha 255, so the edges fade from white to black
    // without a gap.
    forEachPixel(fill, [](uint8_t* p, int coverage) {
        for (int c = 0; c < 3; ++c)
            p[c] = static_cast<uint8_t>(p[c] + (255 - p[c]) * coverage / 255);
        p[3] = static_cast<uint8_t>(std::min(p[3] + coverage, 255));
    });
    return out;
}

// The unstroked path. The default load may return an embedded bitmap instead of an outline, which
// is why the size is checked again after rendering. A failed load or render leaves the advance at
// 0.
GlyphImage renderedGlyph(FT_Face face, FT_UInt index)
{
    GlyphImage out;
    if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT))
        return out;
    FT_GlyphSlot slot = face->glyph;
    // The outline's size is checked before FreeType renders it into a bitmap of that size.
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        FT_BBox box;
        FT_Outline_Get_CBox(&slot->outline, &box);
        checkGlyphSize(static_cast<long long>(ceilPixels(box.xMax)) - floorPixels(box.xMin),
                       static_cast<long long>(ceilPixels(box.yMax)) - floorPixels(box.yMin));
    }
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL))
        return out;
    checkGlyphSize(slot->bitmap.width, slot->bitmap.rows);
    out.image = glyphImageFromBitmap(slot->bitmap);
    out.offsetX = slot->bitmap_left;
    out.offsetY = -slot->bitmap_top;
    out.advance = static_cast<int>(slot->advance.x / 64);
    return out;
}

// The cast matters where char is signed: there the byte 0xC4 would read as -60 and never equal
// 196.
bool inCharacterSet(int c)
{
    for (int i = 0; i < kFontCharacterSetLength; ++i) {
        if (static_cast<unsigned char>(kFontCharacterSet[i]) == c)
            return true;
    }
    return false;
}

} // namespace

core::Image glyphImageFromBitmap(const FT_Bitmap& bitmap)
{
    const bool mono = bitmap.pixel_mode == FT_PIXEL_MODE_MONO;
    // A blank glyph such as the space ends here with an empty image; renderedGlyph still records
    // its advance.
    if ((!mono && bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) || !bitmap.buffer || bitmap.width == 0 || bitmap.rows == 0)
        return core::Image();
    const int width = static_cast<int>(bitmap.width);
    const int height = static_cast<int>(bitmap.rows);
    const long pitch = bitmap.pitch;
    // With pitch -4 and height 3 the top row starts at buffer + 8, and each further row steps back
    // 4 bytes to reach buffer at the last.
    const unsigned char* topRow = pitch < 0 ? bitmap.buffer - pitch * (height - 1) : bitmap.buffer;
    core::Image image(width, height);
    uint8_t* p = image.getPixels();
    for (int y = 0; y < height; ++y) {
        const unsigned char* row = topRow + pitch * y;
        for (int x = 0; x < width; ++x, p += 4) {
            p[0] = p[1] = p[2] = 255;
            // One-bit rows hold the leftmost pixel in the highest bit: x = 10 is bit 5 of byte 1.
            p[3] = mono ? ((row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0) : row[x];
        }
    }
    return image;
}

Font* Font::loadTrueType(const char* fileName, int size, bool stroke)
{
    if (size < 1 || size > 256)
        throw core::Exception("Invalid font size %d", size);
    LibraryHandle library;
    if (FT_Error error = FT_Init_FreeType(&library.handle))
        throw core::Exception("FT_Init_FreeType failed with error code %d", error);
    int fileSize = 0;
    // FreeType reads from this memory for as long as the face exists. Declared after library and
    // data, the face is destroyed before both.
    std::unique_ptr<char[]> data(core::FileSystem::readFile(fileName, &fileSize));
    FaceHandle face;
    if (FT_Error error = FT_New_Memory_Face(library.handle, reinterpret_cast<const FT_Byte*>(data.get()), fileSize, 0,
                                            &face.handle))
        throw core::Exception("FT_New_Face failed with error code %d", error);
    // At 72 dots per inch a point is a pixel, so size 16 is passed as 1024 and gives 16 pixels per
    // em. The zeros reuse the other direction's value.
    if (FT_Error error = FT_Set_Char_Size(face.handle, size * 64, 0, 72, 0))
        throw core::Exception("FT_Set_Char_Size failed with error code %d", error);

    // Glyphs are placed as they come, in byte order, so an atlas beyond the limit fails before
    // the next glyph is rendered. Rows 256 pixels wide, glyphs side by side without gaps.
    core::ScopedPtr<Font> font(new Font);
    // Images wait here because the atlas height is known only after the last glyph is placed.
    std::vector<GlyphImage> images(256);
    int place[256][2] = {};
    int x = 0;
    int y = 0;
    int rowHeight = 0;
    for (int c = 0; c < 256; ++c) {
        // The space is outside the character set but is loaded for its advance.
        if (c != ' ' && !inCharacterSet(c))
            continue;
        // A character the font lacks gives index 0, the font's missing-glyph shape, which is then
        // drawn like any other.
        FT_UInt index = FT_Get_Char_Index(face.handle, static_cast<FT_ULong>(c));
        images[c] = stroke && c != ' ' ? outlinedGlyph(library.handle, face.handle, index)
                                       : renderedGlyph(face.handle, index);
        Glyph& glyph = font->m_glyphs[c];
        glyph.width = images[c].image.getWidth();
        glyph.height = images[c].image.getHeight();
        glyph.offsetX = images[c].offsetX;
        glyph.offsetY = images[c].offsetY;
        glyph.advance = images[c].advance;
        if (glyph.width <= 0)
            continue;
        // Starts a new row below the tallest glyph of the current one. At x = 250 a width of 6
        // still fits exactly, while 7 wraps.
        if (x + glyph.width > kAtlasWidth) {
            y += rowHeight;
            x = 0;
            rowHeight = 0;
        }
        place[c][0] = x;
        place[c][1] = y;
        x += glyph.width;
        rowHeight = std::max(rowHeight, static_cast<int>(glyph.height));
        if (static_cast<long long>(y) + rowHeight > kMaxTrueTypeAtlasHeight)
            throw core::Exception("Font atlas too large (%d x %lld)", kAtlasWidth,
                                  static_cast<long long>(y) + rowHeight);
    }
    // The last row is still open, so its height is added: y = 40 with a row height of 18 needs 58
    // rows, which become 64.
    const int atlasHeight = fontAtlasHeight(static_cast<long long>(y) + rowHeight);
    core::Image atlas(kAtlasWidth, atlasHeight);
    for (int c = 0; c < 256; ++c) {
        Glyph& glyph = font->m_glyphs[c];
        if (glyph.width <= 0)
            continue;
        atlas.copy(place[c][0], place[c][1], images[c].image, 0, 0, glyph.width, glyph.height);
        // Texture coordinates depend on the final height, hence this second pass.
        placeGlyph(glyph, place[c][0], place[c][1], glyph.width, glyph.height, atlasHeight);
    }

    font->m_lineHeight = static_cast<int32_t>(face.handle->size->metrics.height / 64);
    // Offsets point down, so the highest top is the largest negated offsetY; it never falls below
    // 0.
    font->m_maxBearingY = 0;
    for (const Glyph& glyph : font->m_glyphs)
        font->m_maxBearingY = std::max(font->m_maxBearingY, -glyph.offsetY);
    font->m_atlas = RenderableTexture::create(atlas);
    return font.release();
}

} // namespace engine
