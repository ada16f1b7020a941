// fontgen [FONTDIR]: writes the built-in glyph strips of the engine as C++ source to standard
// output. It reads the public-domain X11 misc-fixed fonts 8x13 and 7x13 (ISO 10646 encoded)
// from FONTDIR, by default the folder of Debian's xfonts-base, through FreeType:
//   font 0: each 8 x 13 glyph centred in 15 rows, one bit per pixel, least significant first;
//   font 1: each 7 x 13 glyph as one alpha byte (0 or 255) per pixel.
#include "engine/assets/BuiltinFontData.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const char* const kDefaultFontDir = "/usr/share/fonts/X11/misc";

struct Library
{
    FT_Library handle = nullptr;
    Library()
    {
        if (FT_Init_FreeType(&handle))
            throw std::runtime_error("FT_Init_FreeType failed");
    }
    ~Library() { FT_Done_FreeType(handle); }
};

struct Face
{
    FT_Face handle = nullptr;
    Face(FT_Library library, const std::string& path)
    {
        if (FT_New_Face(library, path.c_str(), 0, &handle))
            throw std::runtime_error("cannot open font " + path);
    }
    ~Face() { FT_Done_Face(handle); }
};

// Glyph cells of one font, left to right in character-set order; 1 for a set pixel.
struct Strip
{
    int glyphWidth;
    int height;
    std::vector<unsigned char> pixels;

    Strip(int glyphWidth_, int height_)
        : glyphWidth(glyphWidth_), height(height_),
          pixels(static_cast<size_t>(glyphWidth_) * engine::kFontCharacterSetLength * height_)
    {
    }

    int width() const { return glyphWidth * engine::kFontCharacterSetLength; }
};

bool bitmapPixel(const FT_Bitmap& bitmap, int x, int y)
{
    const unsigned char* row = bitmap.buffer + static_cast<long>(y) * bitmap.pitch;
    if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO)
        return (row[x >> 3] >> (7 - (x & 7))) & 1;
    return row[x] >= 128;
}

// Draws every glyph of the set into its cell, the baseline topRow + ascent rows down.
Strip renderStrip(FT_Library library, const std::string& path, int glyphWidth, int height, int topRow)
{
    Face face(library, path);
    if (FT_Select_Charmap(face.handle, FT_ENCODING_UNICODE))
        throw std::runtime_error("no Unicode character map in " + path);
    if (face.handle->num_fixed_sizes > 0 && FT_Select_Size(face.handle, 0))
        throw std::runtime_error("cannot select the bitmap size of " + path);
    int ascent = static_cast<int>(face.handle->size->metrics.ascender >> 6);

    Strip strip(glyphWidth, height);
    for (int i = 0; i < engine::kFontCharacterSetLength; ++i) {
        unsigned long code = static_cast<unsigned char>(engine::kFontCharacterSet[i]);
        FT_UInt index = FT_Get_Char_Index(face.handle, code);
        if (!index || FT_Load_Glyph(face.handle, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO))
            throw std::runtime_error("no glyph for character " + std::to_string(code) + " in " + path);
        const FT_GlyphSlot slot = face.handle->glyph;
        const FT_Bitmap& bitmap = slot->bitmap;
        if (bitmap.pixel_mode != FT_PIXEL_MODE_MONO && bitmap.pixel_mode != FT_PIXEL_MODE_GRAY)
            throw std::runtime_error("unexpected bitmap format in " + path);
        for (int y = 0; y < static_cast<int>(bitmap.rows); ++y) {
            int row = topRow + ascent - slot->bitmap_top + y;
            for (int x = 0; x < static_cast<int>(bitmap.width); ++x) {
                int column = slot->bitmap_left + x;
                if (row < 0 || row >= height || column < 0 || column >= glyphWidth || !bitmapPixel(bitmap, x, y))
                    continue;
                strip.pixels[static_cast<size_t>(row) * strip.width() + i * glyphWidth + column] = 1;
            }
        }
    }
    return strip;
}

std::vector<unsigned char> packBits(const Strip& strip)
{
    std::vector<unsigned char> bytes((strip.pixels.size() + 7) / 8);
    for (size_t i = 0; i < strip.pixels.size(); ++i) {
        if (strip.pixels[i])
            bytes[i / 8] |= static_cast<unsigned char>(1u << (i % 8));
    }
    return bytes;
}

std::vector<unsigned char> alphaBytes(const Strip& strip)
{
    std::vector<unsigned char> bytes(strip.pixels.size());
    for (size_t i = 0; i < strip.pixels.size(); ++i)
        bytes[i] = strip.pixels[i] ? 255 : 0;
    return bytes;
}

void writeArray(const char* name, const std::vector<unsigned char>& bytes)
{
    printf("const unsigned char %s[%zu] = {\n", name, bytes.size());
    for (size_t i = 0; i < bytes.size(); i += 16) {
        printf("   ");
        for (size_t j = i; j < i + 16 && j < bytes.size(); ++j)
            printf(" 0x%02x,", bytes[j]);
        printf("\n");
    }
    printf("};\n");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 2) {
        fprintf(stderr, "usage: fontgen [FONTDIR] > BuiltinFontData.cpp\n");
        return 2;
    }
    std::string dir = argc == 2 ? argv[1] : kDefaultFontDir;
    try {
        Library library;
        // A blank row above and below the 13 rows of 8x13.
        Strip font0 = renderStrip(library.handle, dir + "/8x13.pcf.gz", engine::kBuiltinFont0GlyphWidth,
                                  engine::kBuiltinFont0Height, 1);
        Strip font1 = renderStrip(library.handle, dir + "/7x13.pcf.gz", engine::kBuiltinFont1GlyphWidth,
                                  engine::kBuiltinFont1Height, 0);
        std::vector<unsigned char> bits = packBits(font0);
        std::vector<unsigned char> alpha = alphaBytes(font1);
        if (bits.size() != static_cast<size_t>(engine::kBuiltinFont0Bytes) ||
            alpha.size() != static_cast<size_t>(engine::kBuiltinFont1Bytes))
            throw std::runtime_error("strip sizes differ from BuiltinFontData.h");

        printf("// The built-in glyph strips, drawn from the X11 misc-fixed fonts 8x13 (font 0) and 7x13\n");
        printf("// (font 1), whose notice reads: \"Public domain font. Share and enjoy.\"\n");
        printf("// Generated by tools/fontgen; do not edit. Made with:\n");
        printf("//   fontgen %s > engine/assets/BuiltinFontData.cpp\n", kDefaultFontDir);
        printf("#include \"engine/assets/BuiltinFontData.h\"\n\n");
        printf("namespace engine {\n\n");
        writeArray("g_builtinFont0", bits);
        printf("\n");
        writeArray("g_builtinFont1", alpha);
        printf("\n} // namespace engine\n");
    } catch (const std::exception& e) {
        fprintf(stderr, "fontgen: %s\n", e.what());
        return 1;
    }
    return ferror(stdout) ? 1 : 0;
}
