/*
 * Checks how built-in strips, fixed width images, proportional images and TrueType files become a
 * texture atlas with a glyph record for each character. A RecordingRenderer takes the place of a
 * real one and keeps the atlas pixels, so a test can go from a glyph's texture coordinates through
 * atlasX and atlasY to atlasPixel and compare the result with the source. That renderer has to
 * exist before a font is built. The drawn images code glyph, row and column into their colours, so
 * a wrong pixel tells where it came from. Bad sizes and broken files are checked through their
 * exception messages.
 */
#include "core/src/Image"
#include "core/src/ScopedPtr"
#include "engine/assets/BuiltinFontData.h"
#include "engine/assets/Font.h"
#include "engine/assets/FontFreeType.h"
#include "support/MalformedInput.h"
#include "support/MemoryLimit.h"
#include "support/Messages.h"
#include "support/TempDir.h"
#include "support/TrueTypeBuilder.h"
#include "support/engine/RecordingRenderer.h"
#include "support/engine/RegistryGuard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using engine::Font;
using engine::Glyph;
using engine::kFontCharacterSet;
using engine::kFontCharacterSetLength;
using testing_support::messageOf;
using testing_support::RecordingRenderer;
using testing_support::RecordingTexture;

namespace {

// An absolute path, so the tests that load it need the DejaVu fonts installed at this place.
const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The cast keeps characters above 0x7f positive where char is signed: 0xC4 stays 196 and does not
// become -60 when it is passed on as a glyph number.
unsigned char setByte(int i)
{
    return static_cast<unsigned char>(kFontCharacterSet[i]);
}

// The downcast is valid only for fonts built while a RecordingRenderer was there to make their
// texture. The reference is of use only as long as the font keeps that texture.
const RecordingTexture& atlasOf(const Font& font)
{
    return *static_cast<const RecordingTexture*>(font.getTexture());
}

// Red, green, blue, alpha of an atlas pixel (stored blue, green, red, alpha).
core::Color atlasPixel(const Font& font, int x, int y)
{
    const RecordingTexture& atlas = atlasOf(font);
    // Four bytes per pixel, rows without padding: at width 256, pixel (2, 1) starts at byte (256 +
    // 2) * 4 = 1032. at() throws when the offset is past the last pixel, but an x beyond the width
    // lands silently in the next row.
    const uint8_t* p = &atlas.pixels.at((static_cast<size_t>(y) * atlas.width + x) * 4);
    return core::Color(p[2], p[1], p[0], p[3]);
}

int atlasX(const Glyph& g)
{
    // Turns the texture coordinate back into a pixel column. Adding 0.5 rounds to the nearest
    // column; plain truncation could give 244 for a glyph at 245 if the float came out slightly
    // low.
    return static_cast<int>(g.leftU * Font::kAtlasWidth + 0.5f);
}

int atlasY(const Font& font, const Glyph& g)
{
    // The atlas height differs from font to font, unlike the width, so it has to be read from the
    // texture.
    return static_cast<int>(g.topV * atlasOf(font).height + 0.5f);
}

// A proportional image: the guide row holds runs of the given widths, one pixel apart; each
// glyph's pixels below are (run index, row, column, 255).
core::Image proportionalImage(const std::vector<int>& widths, int lineHeight)
{
    // Starts at 1 for the empty column before the first run; each run then adds its width and one
    // separating column. Widths {5, 300, 5} give 1 + 6 + 301 + 6 = 314.
    int width = 1;
    for (int w : widths)
        width += w + 1;
    // One row more than the line height, because row 0 is the guide and the glyphs start at row 1.
    core::Image image(width, lineHeight + 1);
    int x = 1;
    for (size_t i = 0; i < widths.size(); ++i) {
        for (int c = 0; c < widths[i]; ++c, ++x) {
            // Columns of a run get a guide pixel and the columns between runs get none, which is
            // how buildProportional can tell where a glyph ends.
            image.setPixel(x, 0, core::Color(1, 1, 1, 1));
            // The casts wrap for a column above 255, as in the run 300 pixels wide. That does no
            // harm there, since that test looks at the message and not at the pixels.
            for (int row = 1; row <= lineHeight; ++row)
                image.setPixel(x, row, core::Color(uint8_t(i), uint8_t(row), uint8_t(c), 255));
        }
        // Steps over the separating column; without it neighbouring runs would join into one wide
        // glyph.
        ++x;
    }
    return image;
}

class FontTest : public ::testing::Test
{
protected:
    // Must be set before a test makes its first font, as atlasPixel has nothing to read from a
    // texture that did not keep its pixels.
    FontTest() { renderer.textureOptions.keepPixels = true; }

    // Declared ahead of the renderer, so it is constructed before it and destroyed after it.
    testing_support::RegistryGuard guard;
    RecordingRenderer renderer;
};

} // namespace

// Glyphs 8 wide fit 32 to a row of 256, so the 97 characters take four rows: 4 * 15 = 60, which
// rounds up to the power of two 64.
TEST_F(FontTest, BuiltinFontZeroIsEightByFifteenInA256By64Atlas)
{
    Font font(0);
    EXPECT_EQ(15, font.getLineHeight());
    EXPECT_EQ(0, font.getMaxBearingY());
    for (int i = 0; i < kFontCharacterSetLength; ++i) {
        const Glyph& g = font.getGlyph(setByte(i));
        EXPECT_EQ(8, g.width) << i;
        EXPECT_EQ(15, g.height) << i;
        EXPECT_EQ(8, g.advance) << i;
    }
    // The space is not in the character set. It has a record of its own that moves the pen but has
    // no pixels, hence width 0 with advance 8.
    const Glyph& space = font.getGlyph(' ');
    EXPECT_EQ(8, space.advance);
    EXPECT_EQ(0, space.width);
    EXPECT_TRUE(font.isPrintable(' '));
    EXPECT_FALSE(font.isPrintable('\n'));
    EXPECT_EQ(256, font.getTexture()->getWidth());
    EXPECT_EQ(64, font.getTexture()->getHeight());
    EXPECT_TRUE(atlasOf(font).mipmaps);
}

// Compares each atlas pixel with the source data of its glyph, which catches a wrong bit order, a
// wrong row width and glyphs placed in each other's cells.
TEST_F(FontTest, BuiltinAtlasesHoldTheStripsBitForBit)
{
    Font font0(0);
    Font font1(1);
    for (int i = 0; i < kFontCharacterSetLength; ++i) {
        const Glyph& g0 = font0.getGlyph(setByte(i));
        const Glyph& g1 = font1.getGlyph(setByte(i));
        for (int y = 0; y < 15; ++y) {
            for (int x = 0; x < 8; ++x) {
                // The strip is one long row of cells, 8 bits wide, with the lowest bit of a byte
                // leftmost. Glyph 2, row 0, column 3 is bit 2 * 8 + 3 = 19, found in byte 19 >> 3
                // = 2 at bit 19 & 7 = 3.
                int bit = y * engine::kBuiltinFont0Width + i * 8 + x;
                bool set = (engine::g_builtinFont0[bit >> 3] >> (bit & 7)) & 1;
                core::Color c = atlasPixel(font0, atlasX(g0) + x, atlasY(font0, g0) + y);
                ASSERT_EQ(set ? 255 : 0, c.a) << "font 0 glyph " << i << " at " << x << "," << y;
                // The colour is full even where alpha is 0; the shape is carried by alpha alone.
                ASSERT_EQ(255, c.r);
            }
        }
        for (int y = 0; y < 13; ++y) {
            for (int x = 0; x < 7; ++x) {
                // This strip has a whole byte per pixel, taken over as alpha unchanged, so no bit
                // arithmetic is needed. Its cells are 7 wide.
                uint8_t alpha = engine::g_builtinFont1[y * engine::kBuiltinFont1Width + i * 7 + x];
                ASSERT_EQ(alpha, atlasPixel(font1, atlasX(g1) + x, atlasY(font1, g1) + y).a) << "font 1 glyph " << i;
            }
        }
    }
}

TEST_F(FontTest, BuiltinFontOneHas36GlyphsPerAtlasRow)
{
    Font font(1);
    EXPECT_EQ(13, font.getLineHeight());
    EXPECT_EQ(64, font.getTexture()->getHeight());
    // 36 glyphs of 7 pixels take 252 columns and a 37th would need 259, so index 35 ends the first
    // row and index 36 starts the second. The 97 glyphs fill three rows, 39 pixels, and the height
    // rounds up to 64.
    const Glyph& last = font.getGlyph(setByte(35));
    const Glyph& wrapped = font.getGlyph(setByte(36));
    EXPECT_FLOAT_EQ(35 * 7 / 256.0f, last.leftU);
    EXPECT_FLOAT_EQ(0, last.topV);
    EXPECT_FLOAT_EQ(0, wrapped.leftU);
    EXPECT_FLOAT_EQ(13 / 64.0f, wrapped.topV);
    EXPECT_FLOAT_EQ(7 / 256.0f, wrapped.rightU);
    EXPECT_FLOAT_EQ(26 / 64.0f, wrapped.bottomV);
    EXPECT_EQ("unknown built-in font", messageOf([] { Font font(2); }));
}

TEST_F(FontTest, FixedWidthFontsFromImageFiles)
{
    testing_support::TempDir dir;
    // A strip whose pixels tell their glyph and column apart.
    core::Image strip(kFontCharacterSetLength * 5, 6);
    for (int y = 0; y < 6; ++y) {
        // Red is the glyph's index, green the column within the glyph and blue the row. The
        // largest index is 96, so no value overflows its byte.
        for (int x = 0; x < strip.getWidth(); ++x)
            strip.setPixel(x, y, core::Color(uint8_t(x / 5), uint8_t(x % 5), uint8_t(y), 255));
    }
    std::string good = dir.file("strip.png");
    strip.save(good.c_str(), true);
    // 780 is no multiple of the 97 characters: 97 * 8 = 776 leaves four columns over, so no whole
    // glyph width fits.
    core::Image wide(780, 6);
    std::string bad = dir.file("wide.png");
    wide.save(bad.c_str(), true);

    // Glyph width 5 and spacing 2, which makes the advance of 'A' 5 + 2 = 7 while the glyph itself
    // stays 5 wide.
    Font font(good.c_str(), 5, 2);
    EXPECT_EQ(6, font.getLineHeight());
    EXPECT_EQ(7, font.getGlyph('A').advance);
    EXPECT_EQ(5, font.getGlyph(' ').advance) << "the space takes no spacing";
    // 51 glyphs per row; '@' is the last of the set.
    const Glyph& at = font.getGlyph('@');
    // Index 96 is column 96 % 51 = 45 of the second row, so it starts at x = 225, y = 6. No empty
    // pixels lie between fixed width glyphs.
    EXPECT_EQ(5 * (96 % 51), atlasX(at));
    EXPECT_EQ(6, atlasY(font, at));
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 5; ++x) {
            core::Color c = atlasPixel(font, atlasX(at) + x, atlasY(font, at) + y);
            EXPECT_EQ(96, c.r);
            EXPECT_EQ(x, c.g);
            EXPECT_EQ(y, c.b);
        }
    }
    EXPECT_EQ("Image size is invalid for a fixed width font", messageOf([&] { Font f(bad.c_str(), 8, 0); }));
    std::string missing = dir.file("missing.png");
    // Looks only for the file name, so the wording of the loading error may change.
    EXPECT_NE(std::string::npos, messageOf([&] { Font f(missing.c_str(), 8, 0); }).find("missing.png"));
}

// Repeats the packing rule in the loop and compares it with the font glyph by glyph. The widths
// run through 3 to 7, so rows end at uneven places and an error in one position shifts those that
// follow.
TEST_F(FontTest, ProportionalFontsPackRunsWithGaps)
{
    std::vector<int> widths(kFontCharacterSetLength);
    for (int i = 0; i < kFontCharacterSetLength; ++i)
        widths[i] = 3 + i % 5;
    Font font;
    font.buildProportional(proportionalImage(widths, 9), 1);
    EXPECT_EQ(9, font.getLineHeight());

    int x = 0;
    int y = 0;
    for (int i = 0; i < kFontCharacterSetLength; ++i) {
        // A glyph moves to the next row when it and its empty pixel do not fit into 256 columns.
        // Glyph 42 leaves x at 255; glyph 43 needs 6 + 1 more, 262, and so starts a row at y = 10,
        // the line height plus one empty row.
        if (x + widths[i] + 1 > 256) {
            x = 0;
            y += 10;
        }
        const Glyph& g = font.getGlyph(setByte(i));
        ASSERT_EQ(widths[i], g.width) << i;
        ASSERT_EQ(9, g.height);
        ASSERT_EQ(widths[i] + 1, g.advance);
        ASSERT_EQ(x, atlasX(g)) << i;
        ASSERT_EQ(y, atlasY(font, g)) << i;
        // The bottom right pixel of the glyph. It holds the right colours only if the whole width
        // and the last source row were copied and the guide row was left out.
        core::Color corner = atlasPixel(font, x + widths[i] - 1, y + 8);
        ASSERT_EQ(i, corner.r);
        ASSERT_EQ(9, corner.g) << "rows 1 to the line height are copied";
        ASSERT_EQ(widths[i] - 1, corner.b);
        ASSERT_EQ(0, atlasPixel(font, x + widths[i], y).a) << "one empty pixel after each glyph";
        x += widths[i] + 1;
    }
    // Glyphs 0, 43 and 85 start the three rows at y = 0, 10 and 20. The 30 rows used round up to
    // 32.
    EXPECT_EQ(32, font.getTexture()->getHeight()) << "9 + 20 + 1 rows";
    EXPECT_EQ(font.getGlyph('_').width, font.getGlyph(' ').advance);
}

TEST_F(FontTest, ProportionalFontsWithMissingRuns)
{
    // The numbers below rest on these two positions, so a changed character set stops the test
    // here and not with puzzling widths later.
    ASSERT_EQ('_', kFontCharacterSet[86]);
    ASSERT_EQ('o', kFontCharacterSet[40]);
    Font font;
    // 90 runs for 97 characters: the last seven get width 0, yet still advance by the spacing of
    // 3, while the others advance by 4 + 3 = 7.
    font.buildProportional(proportionalImage(std::vector<int>(90, 4), 5), 3);
    for (int i = 0; i < kFontCharacterSetLength; ++i) {
        EXPECT_EQ(i < 90 ? 4 : 0, font.getGlyph(setByte(i)).width) << i;
        EXPECT_EQ(i < 90 ? 7 : 3, font.getGlyph(setByte(i)).advance) << i;
    }
    EXPECT_EQ(4, font.getGlyph(' ').advance) << "the width of '_', without spacing";

    // Runs up to the character before '_': the space takes the width of 'o'.
    std::vector<int> widths(86, 4);
    // Only 'o' is 6 wide and the other runs are 4, so a space of 6 shows which glyph it came from.
    // The 86 runs cover indices 0 to 85 and leave '_' at 86 without one.
    widths[40] = 6;
    Font noUnderscore;
    noUnderscore.buildProportional(proportionalImage(widths, 5), 2);
    EXPECT_EQ(0, noUnderscore.getGlyph('_').width);
    EXPECT_EQ(6, noUnderscore.getGlyph(' ').advance);
}

TEST_F(FontTest, TextWidthsAndSignedBytes)
{
    Font font;
    std::vector<int> widths(kFontCharacterSetLength);
    for (int i = 0; i < kFontCharacterSetLength; ++i)
        widths[i] = 1 + i % 7;
    // With spacing 0 a glyph's advance equals its width, so the sums below can be taken straight
    // from widths.
    font.buildProportional(proportionalImage(widths, 4), 0);
    // The second argument limits how many characters are measured. The largest int means the whole
    // text, and the end of the string still stops the count.
    EXPECT_EQ(0, font.getTextWidth("", 2147483647));
    EXPECT_EQ(font.getGlyph('A').advance, font.getTextWidth("AB", 1));
    EXPECT_EQ(font.getGlyph('A').advance + font.getGlyph('B').advance, font.getTextWidth("AB", 2147483647));
    // The Latin-1 letters sit above 0x7f: as signed chars they must still find their records.
    const char latin[] = "\xC4\xF6";
    // 0xC4 is at index 89 and 0xF6 at index 92, with widths 1 + 89 % 7 = 6 and 1 + 92 % 7 = 2, so
    // the text is 8 wide.
    EXPECT_EQ(widths[88 + 1] + widths[88 + 4], font.getTextWidth(latin, 2147483647));
    EXPECT_TRUE(font.isPrintable(static_cast<unsigned char>(latin[0])));
    EXPECT_EQ(widths[89], font.getGlyph(static_cast<unsigned char>(latin[0])).width);
}

TEST_F(FontTest, TooLargeGlyphsAndBadSizesThrow)
{
    // One font object goes through the failing builds and is then built properly at the end, so a
    // throw must leave it fit for another build.
    Font font;
    EXPECT_EQ("Glyph too large for the font atlas (300 pixels wide)",
              messageOf([&] { font.buildProportional(proportionalImage({5, 300, 5}, 4), 0); }));
    // 97 * 300 divides evenly among the characters, so the image passes the size check and the
    // glyph width is what fails.
    EXPECT_EQ("Glyph too large for the font atlas (300 pixels wide)",
              messageOf([&] { font.buildFixedWidth(core::Image(97 * 300, 2), 300, 0); }));
    // With a height of 1 there is just the guide row and no row left for glyphs.
    EXPECT_EQ("Image size is invalid for a proportional font",
              messageOf([&] { font.buildProportional(core::Image(20, 1), 0); }));
    // An empty image with glyph width 0 must be refused before that width is used as a divisor or
    // a step.
    EXPECT_EQ("Image size is invalid for a fixed width font",
              messageOf([&] { font.buildFixedWidth(core::Image(), 0, 0); }));
    // Atlases taller than a texture's side, from pictures within the bounds, before they are made.
    EXPECT_EQ("Font atlas too large (256 x 32768, more than 16384 pixels a side): tall.png",
              messageOf([&] { font.buildFixedWidth(core::Image(97 * 168, 168), 168, 0, "tall.png"); }));
    // 16385 rows are the guide and 16384 for the glyphs. With the one empty row below them the
    // atlas needs 16385, which rounds up to 32768.
    EXPECT_EQ("Font atlas too large (256 x 32768, more than 16384 pixels a side): tall.png",
              messageOf([&] { font.buildProportional(core::Image(20, 16385), 0, "tall.png"); }));
    // The delete only matters if a load succeeds against expectation; when loadTrueType throws
    // there is no font to free. Size 256 is used further down, so the limit lies between it and
    // 300.
    EXPECT_EQ("Invalid font size 300", messageOf([] { delete Font::loadTrueType(kDejaVu, 300, false); }));
    EXPECT_EQ("Invalid font size 0", messageOf([] { delete Font::loadTrueType(kDejaVu, 0, false); }));
    // A 256-wide run fits its own row.
    font.buildProportional(proportionalImage({256}, 2), 0);
    // Together with its empty pixel the run would need 257 columns. It is accepted all the same,
    // since the empty pixel may fall off the right edge.
    EXPECT_EQ(256, font.getGlyph('A').width);
}

TEST_F(FontTest, GlyphBitmapsFollowTheirPitch)
{
    // Three rows of two pixels, stored with three bytes of padding per row.
    unsigned char padded[] = {10, 20, 99, 99, 99, 30, 40, 99, 99, 99, 50, 60, 99, 99, 99};
    // The same rows bottom-up, the buffer at the bottom row.
    unsigned char upward[] = {50, 60, 30, 40, 10, 20};
    // Value-initialized, so the fields not set below are zero.
    FT_Bitmap bitmap = FT_Bitmap();
    bitmap.rows = 3;
    bitmap.width = 2;
    bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
    // Pitch is the step in bytes from one row to the next one down. With 5, row 1 starts at byte 5
    // and the padding is skipped; with -2 the top row is the last in memory, at byte (3 - 1) * 2 =
    // 4. Both must give the same image.
    for (int pitch : {5, -2}) {
        bitmap.pitch = pitch;
        bitmap.buffer = pitch > 0 ? padded : upward;
        core::Image image = engine::glyphImageFromBitmap(bitmap);
        ASSERT_EQ(2, image.getWidth());
        ASSERT_EQ(3, image.getHeight());
        const int expected[] = {10, 20, 30, 40, 50, 60};
        for (int i = 0; i < 6; ++i) {
            // Index i walks the image row by row: i = 3 is column 1 of row 1, where 40 is
            // expected.
            core::Color c = image.getPixel(i % 2, i / 2);
            EXPECT_EQ(expected[i], c.a) << "pitch " << pitch << " pixel " << i;
            EXPECT_EQ(255, c.r);
        }
    }
}

// Opens the same face directly with FreeType and compares glyph by glyph, so the expected values
// come from the installed font file and not from constants that could differ between releases of
// it.
TEST_F(FontTest, TrueTypeMetricsComeFromTheFace)
{
    FT_Library library;
    ASSERT_EQ(0, FT_Init_FreeType(&library));
    FT_Face face;
    ASSERT_EQ(0, FT_New_Face(library, kDejaVu, 0, &face)) << "fonts-dejavu-core is needed";
    // Sizes are in 64ths of a point, and at 72 dots per inch a point is a pixel, so this asks for
    // 16 pixels. The zeros for height and vertical resolution mean the same as the other axis.
    ASSERT_EQ(0, FT_Set_Char_Size(face, 16 * 64, 0, 72, 0));
    int lineHeight = static_cast<int>(face->size->metrics.height / 64);

    core::ScopedPtr<Font> font(Font::loadTrueType(kDejaVu, 16, false));
    EXPECT_EQ(lineHeight, font->getLineHeight());
    // Makes sure that the line height is the face's own and not simply the requested size.
    EXPECT_NE(16, font->getLineHeight());
    int maxBearing = 0;
    // Indexed by x first, then y, and sized to the atlas; a pixel is marked once a glyph has
    // claimed it.
    std::vector<std::vector<bool>> used(256, std::vector<bool>(font->getTexture()->getHeight()));
    for (int i = 0; i < kFontCharacterSetLength; ++i) {
        unsigned char c = setByte(i);
        ASSERT_EQ(0, FT_Load_Glyph(face, FT_Get_Char_Index(face, c), FT_LOAD_RENDER));
        const Glyph& g = font->getGlyph(c);
        EXPECT_EQ(face->glyph->bitmap_left, g.offsetX) << c;
        // FreeType measures bitmap_top upwards from the baseline while offsetY grows downwards,
        // hence the minus sign.
        EXPECT_EQ(-face->glyph->bitmap_top, g.offsetY) << c;
        EXPECT_EQ(static_cast<int>(face->glyph->bitmap.width), g.width) << c;
        EXPECT_EQ(face->glyph->advance.x / 64, g.advance) << c;
        // Starts from 0, so the expected maximum is never negative. std::max takes two ints here
        // because bitmap_top is one.
        maxBearing = std::max(maxBearing, face->glyph->bitmap_top);
        int x0 = atlasX(g);
        int y0 = atlasY(*font, g);
        // Has to hold before the loops below, which index used without a bounds check.
        ASSERT_LE(x0 + g.width, 256);
        ASSERT_LE(y0 + g.height, font->getTexture()->getHeight());
        for (int y = y0; y < y0 + g.height; ++y) {
            for (int x = x0; x < x0 + g.width; ++x) {
                ASSERT_FALSE(used[x][y]) << "glyphs overlap at " << x << "," << y;
                used[x][y] = true;
            }
        }
    }
    EXPECT_EQ(maxBearing, font->getMaxBearingY());
    // The loop covers the character set only, which leaves out the space.
    EXPECT_GT(font->getGlyph(' ').advance, 0);
    // The face goes first, because FT_Done_FreeType also destroys the faces that are still open in
    // the library.
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

TEST_F(FontTest, StrokedGlyphsHaveABlackBorderAroundAWhiteCore)
{
    core::ScopedPtr<Font> plain(Font::loadTrueType(kDejaVu, 40, false));
    core::ScopedPtr<Font> stroked(Font::loadTrueType(kDejaVu, 40, true));
    const Glyph& o = stroked->getGlyph('O');
    EXPECT_EQ(plain->getGlyph('O').advance, o.advance) << "the outline does not widen the advance";
    EXPECT_GT(o.width, plain->getGlyph('O').width);
    // Along the middle row from the left: transparent, then black border, then white fill.
    int y = atlasY(*stroked, o) + o.height / 2;
    // The scan starts at the glyph's left edge and stops at its middle, so it crosses the left
    // side of the ring once and does not reach the right side.
    int x0 = atlasX(o);
    int firstBlack = -1;
    int firstWhite = -1;
    for (int x = x0; x < x0 + o.width / 2; ++x) {
        core::Color c = atlasPixel(*stroked, x, y);
        // The thresholds skip the blended pixels at the edges: black has to be mostly opaque and
        // dark, white nearly opaque and bright.
        if (firstBlack < 0 && c.a > 128 && c.r < 64)
            firstBlack = x;
        if (firstWhite < 0 && c.a > 200 && c.r > 200)
            firstWhite = x;
    }
    ASSERT_GE(firstBlack, 0);
    // Also fails when no white was found, since firstWhite is then still -1.
    ASSERT_GT(firstWhite, firstBlack);
    // The hole of the O is transparent again, inside the ring.
    EXPECT_LT(atlasPixel(*stroked, x0 + o.width / 2, y).a, 64);
}

TEST_F(FontTest, TrueTypeFailuresLeaveNothingBehind)
{
    testing_support::TempDir dir;
    // A file that opens but is no font, so the failure is FreeType's unknown file format, code 2.
    // The missing file below is reported in other words, without a FreeType code.
    dir.write("garbage.ttf", std::string(200, 'x'));
    std::string garbage = dir.file("garbage.ttf");
    EXPECT_EQ("FT_New_Face failed with error code 2", messageOf([&] { delete Font::loadTrueType(garbage.c_str(), 12, false); }));
    std::string missing = dir.file("none.ttf");
    EXPECT_EQ("File not found: " + missing, messageOf([&] { delete Font::loadTrueType(missing.c_str(), 12, false); }));
}

TEST_F(FontTest, TrueTypeFontsFromTheBuilderLoad)
{
    testing_support::TempDir dir;
    dir.write("box.ttf", testing_support::TrueTypeBuilder().bytes());
    for (bool stroke : {false, true}) {
        SCOPED_TRACE(stroke);
        core::ScopedPtr<Font> font(Font::loadTrueType(dir.file("box.ttf").c_str(), 20, stroke));
        // 500 x 700 units at 20 pixels per 1000; the outline widens each side by a pixel.
        EXPECT_EQ(stroke ? 12 : 10, font->getGlyph('A').width);
        // 700 * 20 / 1000 = 14 rows, and 16 with a pixel of outline above and below. The advance
        // stays 12 either way.
        EXPECT_EQ(stroke ? 16 : 14, font->getGlyph('A').height);
        EXPECT_EQ(12, font->getGlyph('A').advance);
    }
}

// A font under 1 KB whose glyphs are 30,000 or 70,000 pixels tall took gigabytes before its
// atlas was refused; now the glyph or the atlas fails before anything large is kept.
TEST_F(FontTest, TallGlyphsFailBeforeLargeAllocations)
{
    testing_support::TempDir dir;
    testing_support::TrueTypeBuilder tall;
    // At size 256 one of the 16 units covers 16 pixels, so small numbers in the file give huge
    // glyphs: 1875 * 16 = 30000 and 4375 * 16 = 70000.
    tall.unitsPerEm = 16;
    tall.xMin = 0;
    tall.xMax = 8;
    tall.advance = 8;
    tall.yMax = 1875;   // 30000 pixels at size 256
    dir.write("tall.ttf", tall.bytes());
    tall.yMax = 4375;   // 70000 pixels
    dir.write("taller.ttf", tall.bytes());
    tall.firstCode = '!';   // no space, which is never outlined
    dir.write("taller-nospace.ttf", tall.bytes());
    // Shows that the size of the file gives no hint of the memory its glyphs ask for.
    ASSERT_LT(tall.bytes().size(), 1024u);
    struct Case
    {
        const char* file;
        bool stroke;
        const char* message;
    };
    const Case cases[] = {
        {"tall.ttf", false, "Font atlas too large (256 x 90000)"},
        {"taller.ttf", false, "Glyph too large for the font atlas (70000 pixels high)"},
        {"taller-nospace.ttf", true, "Glyph too large for the font atlas (70002 pixels high)"},
    };
    // The function returns 0 when the messages match, otherwise the case's number counted from 1,
    // so that a failure in the first case is not taken for success.
    int result = testing_support::runWithMemoryLimit(300, [&] {
        for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
            std::string message =
                messageOf([&] { delete Font::loadTrueType(dir.file(cases[i].file).c_str(), 256, cases[i].stroke); });
            if (message != cases[i].message) {
                fprintf(stderr, "%s %d: %s\n", cases[i].file, cases[i].stroke, message.c_str());
                return int(i) + 1;
            }
        }
        return 0;
    });
    EXPECT_EQ(0, result);
}

TEST_F(FontTest, CutAndMutatedTrueTypeFilesFailCleanly)
{
    testing_support::TempDir dir;
    std::string valid = testing_support::TrueTypeBuilder().bytes();
    int result = testing_support::runWithMemoryLimit(300, [&] {
        bool stroke = false;
        // Overwrites the same file on each call and loads it. stroke is captured by reference, so
        // setting it to true further down switches the later calls to outlined glyphs.
        auto parse = [&](const std::string& bytes) {
            dir.write("font.ttf", bytes);
            delete Font::loadTrueType(dir.file("font.ttf").c_str(), 24, stroke);
        };
        // A cut file either fails to open or loses glyphs; it never crashes.
        for (size_t n = 0; n < valid.size(); ++n) {
            try {
                // Lengths run from 0, the empty file, to one byte short of the whole. Loading may
                // succeed or throw a core::Exception; an exception of another type is not caught
                // here.
                parse(valid.substr(0, n));
            } catch (const core::Exception&) {
            }
        }
        testing_support::mutateAndParse(valid, 100, 7, parse);
        stroke = true;
        testing_support::mutateAndParse(valid, 100, 8, parse);
        // Expectations that failed inside the function are passed on through its result.
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(0, result);
}

// A plain TEST and not a TEST_F, because the FontTest fixture would bring the very renderer that
// has to be absent here.
TEST(FontWithoutRenderer, BuildersThrowAndFreeWhatTheyMade)
{
    testing_support::RegistryGuard guard;
    EXPECT_EQ("renderer not initialized", messageOf([] { Font font(0); }));
    EXPECT_EQ("renderer not initialized", messageOf([] { delete Font::loadTrueType(kDejaVu, 12, true); }));
}
