/*
 * Tests loading, saving, sampling and editing of images against files and pixels whose right
 * values are worked out by hand. Byte writers build valid, cut and lying files, which a fixture
 * stores in a temporary current directory before they are loaded by name. Loads that might take
 * huge amounts of memory run in a child process with a limit, and only a number comes back to the
 * parent. The remaining tests work on small images in memory, where one helper fills the red
 * channel and another reads it back, so expected results are plain lists of integers.
 */
#include "core/src/ArchiveFileSystem"
#include "core/src/Exception"
#include "core/src/FileSystem"
#include "core/src/Image"
#include "core/src/Platform"

#include "support/Messages.h"
#include "support/DebugCapture.h"
#include "support/MalformedInput.h"
#include "support/MemoryLimit.h"
#include "support/RunLengthTga.h"
#include "support/Dla2Builder.h"
#include "support/StateGuard.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <climits>
#include <cstdio>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using core::Color;
using core::Image;
using testing_support::DebugCapture;
using testing_support::Dla2Builder;
using testing_support::StateGuard;
using testing_support::TempDir;

namespace {

// ---- byte writers for the fixtures ----

void le16(std::string& out, unsigned v)
{
    // Bytes are taken by shifting, so the files come out the same whatever the byte order of the
    // machine running the tests.
    out += char(v & 0xff);
    out += char((v >> 8) & 0xff);
}

void le32(std::string& out, uint32_t v)
{
    // Low half first, each half low byte first: 0x00010002 is written 02 00 01 00.
    le16(out, v & 0xffff);
    le16(out, v >> 16);
}

void be32(std::string& out, uint32_t v)
{
    out += char(v >> 24);
    out += char((v >> 16) & 0xff);
    out += char((v >> 8) & 0xff);
    out += char(v & 0xff);
}

// Pixels as red, green, blue, alpha, row 0 at the top.
struct Picture
{
    int width;
    int height;
    std::vector<Color> pixels;

    // Row by row with no range check: in a picture 2 wide, (1, 2) is element 5. Callers must keep
    // x and y inside and supply width x height colours.
    const Color& at(int x, int y) const { return pixels[size_t(y * width + x)]; }
};

// 2 x 3, a distinct colour in every pixel and every row, alpha varying.
Picture samplePicture()
{
    // Width and height differ, so a swap of the two shows, and the fifth pixel has a colour under
    // alpha 0, so a loader that drops the colour of transparent pixels shows too.
    return Picture{2, 3,
                   {Color(255, 0, 0, 255), Color(0, 255, 0, 200), Color(0, 0, 255, 128), Color(255, 255, 0, 64),
                    Color(10, 20, 30, 0), Color(250, 128, 1, 255)}};
}

// Uncompressed true-colour TGA, stored bottom row first as the format's default.
std::string tga(const Picture& p, int bits)
{
    std::string out;
    out += char(0);   // no id
    out += char(0);   // no colour map
    out += char(2);   // uncompressed true colour
    out.append(5, '\0');
    le16(out, 0);
    le16(out, 0);
    le16(out, unsigned(p.width));
    le16(out, unsigned(p.height));
    out += char(bits);
    out += char(bits == 32 ? 8 : 0);   // alpha bits, bottom-left origin
    // Walking y downwards writes the bottom row first, which matches the origin bit left clear in
    // the descriptor; a loader that ignored the origin would return the picture upside down.
    for (int y = p.height - 1; y >= 0; --y) {
        for (int x = 0; x < p.width; ++x) {
            const Color& c = p.at(x, y);
            // The file order is blue, green, red, then alpha at 32 bits.
            out += char(c.b);
            out += char(c.g);
            out += char(c.r);
            if (bits == 32)
                out += char(c.a);
        }
    }
    return out;
}

std::string bmpHeaders(int width, int height, int bits, uint32_t compression, uint32_t extra, uint32_t dataSize)
{
    std::string out = "BM";
    // The extra bytes are the palette or the colour masks between the headers and the pixels. They
    // are only counted here, and the caller must append them: a 256-entry palette takes 1024
    // bytes, so the pixels start at 1078.
    uint32_t offset = 14 + 40 + extra;
    le32(out, offset + dataSize);
    le32(out, 0);
    le32(out, offset);
    le32(out, 40);
    // The casts let a negative height through as its two's complement, which BMP reads as top row
    // first; one case passes -30000 for this.
    le32(out, uint32_t(width));
    le32(out, uint32_t(height));   // positive: bottom row first
    le16(out, 1);
    le16(out, unsigned(bits));
    le32(out, compression);
    le32(out, dataSize);
    le32(out, 2835);
    le32(out, 2835);
    // Only 8-bit files declare a palette, and always with 256 entries, so a caller giving 8 bits
    // has to allow 1024 extra bytes.
    le32(out, bits == 8 ? 256 : 0);
    le32(out, 0);
    return out;
}

// 8 bits per pixel; pixel (x, y) has palette index indices[y * width + x].
std::string bmpPalette(int width, int height, const std::vector<Color>& palette, const std::vector<int>& indices)
{
    // Rows are padded to a multiple of four bytes: width 3 gives (3 + 3) / 4 * 4 = 4, one byte of
    // padding.
    int stride = (width + 3) / 4 * 4;
    std::string data;
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x)
            data += char(indices[size_t(y * width + x)]);
        data.append(size_t(stride - width), '\0');
    }
    std::string out = bmpHeaders(width, height, 8, 0, 256 * 4, uint32_t(data.size()));
    for (int i = 0; i < 256; ++i) {
        // The palette on disk has 256 entries whatever the caller gives, and the rest are filled
        // with a default colour. An index past the given colours still reads inside the file.
        Color c = i < int(palette.size()) ? palette[size_t(i)] : Color();
        out += char(c.b);
        out += char(c.g);
        out += char(c.r);
        out += char(0);
    }
    return out + data;
}

// 16 bits per pixel, 5-6-5 bit fields.
std::string bmp565(int width, int height, const std::vector<uint16_t>& pixels)
{
    // Two bytes a pixel with the same padding: width 2 needs none, width 3 takes 6 bytes padded to
    // 8.
    int stride = (width * 2 + 3) / 4 * 4;
    std::string data;
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x)
            le16(data, pixels[size_t(y * width + x)]);
        data.append(size_t(stride - width * 2), '\0');
    }
    // Compression 3 announces bit fields, and the 12 extra bytes are the three 32-bit masks for
    // red, green and blue that follow the headers.
    std::string out = bmpHeaders(width, height, 16, 3, 12, uint32_t(data.size()));
    le32(out, 0xF800);
    le32(out, 0x07E0);
    le32(out, 0x001F);
    return out + data;
}

void pngChunk(std::string& out, const char* type, const std::string& data)
{
    // The length counts the data alone, while the checksum covers the four letters of the type and
    // the data. Mixing the two up would make each chunk invalid.
    be32(out, uint32_t(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    be32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

// RGBA PNG at 8 or 16 bits per channel (16-bit channels repeat the byte); cut after IHDR when
// truncated.
std::string png(const Picture& p, int depth = 8, bool truncated = false)
{
    std::string out = "\x89PNG\r\n\x1a\n";
    std::string header;
    be32(header, uint32_t(p.width));
    be32(header, uint32_t(p.height));
    header += char(depth);
    header += char(6);   // RGBA
    // Compression, filter and interlace methods, all 0, which completes the 13 bytes of the header
    // chunk.
    header += std::string(3, '\0');
    pngChunk(out, "IHDR", header);
    if (truncated)
        return out;

    std::string raw;
    for (int y = 0; y < p.height; ++y) {
        // Each scan line starts with its filter byte, so a row of 2 pixels at 8 bits takes 1 + 2 *
        // 4 = 9 bytes before compression.
        raw += char(0);   // no filter
        for (int x = 0; x < p.width; ++x) {
            const Color& c = p.at(x, y);
            for (uint8_t channel : {c.r, c.g, c.b, c.a}) {
                raw += char(channel);
                // Writing the byte twice makes the 16-bit value 257 times the 8-bit one, so 255
                // becomes 65535 and the colours stay the same at both depths.
                if (depth == 16)
                    raw += char(channel);
            }
        }
    }
    pngChunk(out, "IDAT", testing_support::zlibStream(raw));
    pngChunk(out, "IEND", "");
    return out;
}

// A TGA header of that type with the pixel bytes given.
std::string tgaHeader(unsigned type, unsigned width, unsigned height, int bits, const std::string& data = "")
{
    std::string out;
    out += char(0);
    out += char(type == 1 || type == 9 ? 1 : 0);   // colour-mapped types carry a map
    out += char(type);
    le16(out, 0);
    // A colour-mapped type declares 256 entries of 24 bits, and the 768 zero bytes for them are
    // appended below. The pixel data then starts where the header says, and only the size or the
    // data is at fault in a case.
    le16(out, type == 1 || type == 9 ? 256 : 0);
    out += char(type == 1 || type == 9 ? 24 : 0);
    le16(out, 0);
    le16(out, 0);
    le16(out, width);
    le16(out, height);
    out += char(bits);
    out += char(0);
    if (type == 1 || type == 9)
        out.append(256 * 3, '\0');
    return out + data;
}

// A TGA of that type with a colour map of 24-bit entries and the pixel bytes given in file order,
// packed into packets of the lengths given for a run-length type (9 to 11).
std::string targa(unsigned type, unsigned width, unsigned height, int bits, unsigned descriptor, const std::string& map,
                  const std::string& pixels, const std::vector<int>& packets = {})
{
    const std::string head = testing_support::tgaHead(type, width, height, unsigned(bits), descriptor, "", map);
    // Types 1 to 3 store the bytes as they are. For the others the pixel size is rounded up to
    // whole bytes, so 16 bits give 2 and 24 bits give 3, and the packet lengths should add up to
    // width x height.
    return head + (type < 9 ? pixels : testing_support::runLengthPackets(pixels, size_t(bits + 7) / 8, packets));
}

// Just the IHDR and an IDAT of the raw scan lines given, compressed as tightly as zlib can.
std::string pngHeader(uint32_t width, uint32_t height, int depth, int colourType, const std::string& raw)
{
    std::string out = "\x89PNG\r\n\x1a\n";
    std::string header;
    be32(header, width);
    be32(header, height);
    header += char(depth);
    header += char(colourType);
    header += std::string(3, '\0');
    pngChunk(out, "IHDR", header);
    // The raw bytes need not match the declared size: most callers give 100 bytes for millions of
    // pixels. The chunks themselves are well formed, so it is the mismatch that gets tested.
    pngChunk(out, "IDAT", testing_support::zlibStream(raw));
    pngChunk(out, "IEND", "");
    return out;
}

void be16(std::string& out, unsigned v)
{
    out += char((v >> 8) & 0xff);
    out += char(v & 0xff);
}

// A JPEG's markers up to its first scan: a frame of that kind (0xC0 baseline, 0xC2 progressive,
// 0xC9 arithmetic) with three components, Y sampled 2 x 2, and a scan header; the scan's bytes
// and the end marker follow when given.
std::string jpegHeaders(unsigned frame, unsigned width, unsigned height, const std::string& scan = "",
                        bool end = false)
{
    std::string out = "\xFF\xD8";
    out += "\xFF\xDB";
    // A segment's length counts its own two bytes: 2 + 1 table number + 64 entries = 67.
    be16(out, 67);
    out += char(0);
    out.append(64, char(1));
    // One code of one bit in each table: DC difference 0, end of block.
    for (char table : {char(0x00), char(0x10)}) {
        out += "\xFF\xC4";
        // 2 for the length, 1 for the table, 16 counts of codes by length and 1 symbol make 20.
        // The first count is 1 and the other fifteen are 0, hence the single one-bit code.
        be16(out, 20);
        out += table;
        out += char(1);
        out.append(15, '\0');
        out += char(0);
    }
    out += "\xFF";
    out += char(frame);
    // 2 + 1 precision + 2 height + 2 width + 1 count + 3 x 3 for the components = 17. The height
    // is written before the width, the reverse of the parameters.
    be16(out, 17);
    out += char(8);
    be16(out, height);
    be16(out, width);
    out += char(3);
    // Each row is the component's number, its sampling and its quantisation table. 0x22 for the
    // first against 0x11 means four luma blocks for one block of each chroma component in every 16
    // x 16 pixels.
    const char components[3][3] = {{1, 0x22, 0}, {2, 0x11, 0}, {3, 0x11, 0}};
    for (const char* c : components)
        out.append(c, 3);
    out += "\xFF\xDA";
    // 2 + 1 count + 2 x 3 for the components + 3 for the coefficient range = 12.
    be16(out, 12);
    out += char(3);
    out += std::string("\x01\x00\x02\x00\x03\x00", 6);
    // A progressive file starts with a DC scan.
    out += std::string(frame == 0xC2 ? "\x00\x00\x00" : "\x00\x3F\x00", 3);
    out += scan;
    if (end)
        out += "\xFF\xD9";
    return out;
}

// Tiny files of the formats FreeImage knows beyond the accepted ones, each declaring a picture
// of gigabytes (or, for PBM, one its reader writes out of bounds for).
struct OtherFormat
{
    const char* file;
    std::string bytes;
    // The beginning of the expected message, to which the test adds the file name. Entries without
    // one of their own expect a refusal by format.
    const char* message = "Unknown file format: ";
};

std::vector<OtherFormat> otherFormats()
{
    std::vector<OtherFormat> out;
    std::string gif = "GIF89a";
    le16(gif, 65535);
    le16(gif, 65535);
    gif += std::string("\x00\x00\x00\x2C\x00\x00\x00\x00\xFF\xFF\xFF\xFF\x00\x08\x00\x3B", 16);
    out.push_back({"huge.gif", gif});

    std::string bmpInside;
    // The picture inside an icon declares twice its height, as the mask is counted too, so 80000
    // stands for 40000 rows. The 24 zero bytes complete the 40-byte header.
    le32(bmpInside, 40);
    le32(bmpInside, 40000);
    le32(bmpInside, 80000);
    le16(bmpInside, 1);
    le16(bmpInside, 32);
    bmpInside.append(24, '\0');
    std::string ico("\0\0\1\0\1\0", 6);
    ico += std::string("\0\0\0\0\1\0\x20\0", 8);
    le32(ico, uint32_t(bmpInside.size()));
    // The 6-byte icon header and one 16-byte entry come first, so the embedded picture begins at
    // 22.
    le32(ico, 22);
    out.push_back({"huge.ico", ico + bmpInside});

    out.push_back({"huge.pbm", "P4\n60000 60000\n\xFF\xFF"});
    out.push_back({"huge.pgm", "P5\n30000 30000\n255\n\x01"});
    // Six pixels are declared and fifteen values given, so a reader that trusts the data rather
    // than the size would write too many.
    out.push_back({"short.pbm", "P1\n3 2\n1 0 1 0 1 0 1 0 1 0 1 0 1 0 1"});

    std::string pcx("\x0A\x05\x01\x08", 4);
    le16(pcx, 0);
    le16(pcx, 0);
    le16(pcx, 39999);
    le16(pcx, 39999);
    pcx.append(54, '\0');
    pcx += char(0);
    pcx += char(3);
    le16(pcx, 40000);
    pcx.append(128 - pcx.size(), '\0');
    out.push_back({"huge.pcx", pcx + std::string("\xFF\x00", 2)});

    // Version 1, six reserved bytes and 3 channels, then the height, the width, a depth of 8 and
    // mode 3. The remaining zero bytes are empty length fields, so the file has no picture data
    // for its 30000 x 30000 pixels.
    std::string psd = "8BPS";
    psd += std::string("\0\1\0\0\0\0\0\0\0\3", 10);
    be32(psd, 30000);
    be32(psd, 30000);
    psd += std::string("\0\x08\0\x03", 4);
    psd.append(12, '\0');
    out.push_back({"huge.psd", psd});

    out.push_back({"huge.hdr", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 30000 +X 30000\n\x02\x02"});
    // Under an accepted name it reaches that format's reader only.
    out.push_back({"gif-inside.png", gif, "Error loading: "});
    return out;
}

// ---- checks ----

std::string text(const Color& c)
{
    // Channels are converted through integers, since a byte put into a stream would print as a
    // character.
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," + std::to_string(c.a);
}

// Every pixel as text, row by row, for readable comparisons.
std::vector<std::string> pixelsOf(const Image& image)
{
    std::vector<std::string> out;
    for (int y = 0; y < image.getHeight(); ++y) {
        for (int x = 0; x < image.getWidth(); ++x)
            out.push_back(text(image.getPixel(x, y)));
    }
    return out;
}

std::vector<std::string> pixelsOf(const Picture& p)
{
    std::vector<std::string> out;
    for (const Color& c : p.pixels)
        out.push_back(text(c));
    return out;
}

// Takes the picture by value, so the caller's copy keeps its alpha. It gives what a format or a
// save without alpha should load as.
Picture opaque(Picture p)
{
    for (Color& c : p.pixels)
        c.a = 255;
    return p;
}

Image imageOf(const Picture& p)
{
    // Built through setPixel, so a comparison with pixelsOf checks an image by the same row order
    // as the fixture's list.
    Image image(p.width, p.height);
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x)
            image.setPixel(x, y, p.at(x, y));
    }
    return image;
}

// An image whose red channel holds the values, row by row; green 7, blue 9, alpha 255.
Image redImage(int width, int height, const std::vector<int>& red)
{
    // The other channels are constant, so tests can also notice an operation that mixes channels
    // up. Red values must lie in 0 to 255, as the cast would wrap others.
    Image image(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, Color(uint8_t(red[size_t(y * width + x)]), 7, 9, 255));
    }
    return image;
}

std::vector<int> redOf(const Image& image)
{
    std::vector<int> out;
    for (int y = 0; y < image.getHeight(); ++y) {
        for (int x = 0; x < image.getWidth(); ++x)
            out.push_back(image.getPixel(x, y).r);
    }
    return out;
}

struct LoadCase
{
    const char* file;
    std::string bytes;
    std::string message;
};

class ImageFileTest : public ::testing::Test
{
protected:
    // The members exist before this body runs: the guard is made before the current directory is
    // changed, and the directory is there to be entered. Tests can then use bare file names, which
    // also keeps the expected messages short.
    ImageFileTest() { core::setCurrentDirectory(dir.path().c_str()); }

    // Writes the files, then loads them in a child that cannot take more than a few hundred
    // megabytes: 0 when each load fails with its message, else the number of the first that did
    // not (its message printed).
    int firstLoadNotFailingWith(const std::vector<LoadCase>& cases)
    {
        // Files are written before the limited child starts, so building them does not count
        // against its memory.
        for (const LoadCase& c : cases)
            dir.write(c.file, c.bytes);
        // The file names and messages are used by reference, which works because the call returns
        // before the vector goes away.
        return testing_support::runWithMemoryLimit(300, [&] {
            for (size_t i = 0; i < cases.size(); ++i) {
                std::string message = testing_support::messageOf([&] { Image image(cases[i].file); });
                if (message != cases[i].message) {
                    fprintf(stderr, "%s: %s\n", cases[i].file, message.c_str());
                    // One is added so that a failure of the first case does not look like success.
                    // The message goes to stderr because only the number returns.
                    return int(i) + 1;
                }
            }
            return 0;
        });
    }

    StateGuard guard;
    TempDir dir;
};

} // namespace

// ---- loading ----

TEST_F(ImageFileTest, LoadsEveryFixtureOrFailsWithItsMessage)
{
    Picture picture = samplePicture();
    // The palette's alphas are 0 because the file has no alpha to give; the expected pixels are
    // set to 255 below, so a loader that took the unused fourth byte for alpha would fail.
    std::vector<Color> palette = {Color(0, 0, 0, 0), Color(200, 100, 50, 0), Color(1, 2, 3, 0),
                                  Color(255, 255, 255, 0)};
    // These are the colours behind the indices 1, 2, 3, 3, 0, 1 written to pal.bmp. Width 3 also
    // brings in the row padding.
    Picture palettePicture{3, 2, {palette[1], palette[2], palette[3], palette[3], palette[0], palette[1]}};
    for (Color& c : palettePicture.pixels)
        c.a = 255;
    // Channels at full scale must widen to 255: red 31 of 31, green 63 of 63. A plain shift would
    // give 248 and 252.
    Picture picture565{
        2, 2, {Color(255, 0, 0, 255), Color(0, 255, 0, 255), Color(0, 0, 255, 255), Color(255, 255, 255, 255)}};

    dir.write("p24.tga", tga(picture, 24));
    dir.write("p32.tga", tga(picture, 32));
    dir.write("pal.bmp", bmpPalette(3, 2, palette, {1, 2, 3, 3, 0, 1}));
    dir.write("p565.bmp", bmp565(2, 2, {0xF800, 0x07E0, 0x001F, 0xFFFF}));
    dir.write("p8.png", png(picture));
    dir.write("png-inside.tga", png(picture));
    dir.write("garbage.tga", std::string("this is no picture, only a line of text that goes on and on"));
    dir.write("garbage.xyz", std::string("this is no picture, only a line of text that goes on and on"));
    dir.write("fax.g3", std::string("this is no picture, only a line of text that goes on and on"));
    dir.write("p16.png", png(picture, 16));
    dir.write("cut.png", png(picture, 8, true));

    struct Case
    {
        const char* file;
        const Picture* expected;   // null: the load fails with message
        std::string message;
    };
    // The table holds pointers to the expected pictures, so this needs a name that lives as long
    // as the loop.
    Picture opaquePicture = opaque(picture);
    const Case cases[] = {
        {"p24.tga", &opaquePicture, ""},   // alpha 255, rows in order
        {"p32.tga", &picture, ""},
        {"pal.bmp", &palettePicture, ""},
        {"p565.bmp", &picture565, ""},
        {"p8.png", &picture, ""},
        {"png-inside.tga", &picture, ""},   // the content wins over the extension
        {"garbage.tga", nullptr, "Error loading: garbage.tga"},
        {"garbage.xyz", nullptr, "Unknown file format: garbage.xyz"},
        // FreeImage knows the G3 extension, but only the checked formats are read.
        {"fax.g3", nullptr, "Unknown file format: fax.g3"},
        {"p16.png", nullptr, "Unknown bitmap type: p16.png"},
        {"cut.png", nullptr, "Error loading: cut.png"},
        {"missing.png", nullptr, "File not found: missing.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // A null picture marks an expected failure, and the case ends here since there is no image
        // to compare.
        if (!c.expected) {
            EXPECT_EQ(c.message, testing_support::messageOf([&] { Image image(c.file); }));
            continue;
        }
        Image image(c.file);
        // Sizes are asserted first, so a wrong one is reported as such and not as a long
        // difference between pixel lists.
        ASSERT_EQ(c.expected->width, image.getWidth());
        ASSERT_EQ(c.expected->height, image.getHeight());
        EXPECT_EQ(pixelsOf(*c.expected), pixelsOf(image));
    }
}

TEST_F(ImageFileTest, HeadersDeclaringMoreThanTheLimitsOrTheFileHoldFailBeforeDecoding)
{
    // Each of these made the library allocate gigabytes or walk millions of rows of nothing.
    std::string tiny(100, '\0');
    std::string full24 = tga(samplePicture(), 24);
    struct Case
    {
        const char* file;
        std::string bytes;
        const char* message;   // null: loads
    };
    // Which message appears depends on the declared pixels. 768 x 65535 is about 50 million,
    // inside the buffer's limit of just under 2^29, so the file's length decides: 150992640 bytes
    // needed against 100. 30000 x 30000 is 900 million and fails on size alone, also at one bit a
    // pixel in the larger bits.png. In overrun.tga 0x87 repeats a pixel 8 times where 2 fit; in
    // onerun.tga 0x85 gives exactly the 6 of 2 x 3. A top-down height is reported without its
    // sign.
    const Case cases[] = {
        {"huge.tga", tgaHeader(2, 65535, 65535, 32), "Image too large (65535 x 65535): huge.tga"},
        {"mapped.tga", tgaHeader(1, 30000, 30000, 8, tiny), "Image too large (30000 x 30000): mapped.tga"},
        {"rows.tga", tgaHeader(2, 768, 65535, 24, tiny), "Image file too short for 768 x 65535: rows.tga"},
        {"runs.tga", tgaHeader(10, 768, 65535, 24, tiny), "Image file too short for 768 x 65535: runs.tga"},
        {"mappedruns.tga", tgaHeader(9, 4000, 4000, 8, tiny), "Image file too short for 4000 x 4000: mappedruns.tga"},
        {"onebyteshort.tga", full24.substr(0, full24.size() - 1), "Image file too short for 2 x 3: onebyteshort.tga"},
        {"whole.tga", full24, nullptr},
        {"nodata.tga", tgaHeader(0, 15104, 30720, 8, tiny), "Error loading: nodata.tga"},
        {"bare.tga", tgaHeader(2, 18758, 8268, 8, "12345678"), "Image file too short for 18758 x 8268: bare.tga"},
        // Run-length packets are walked: one running past the last pixel made FreeImage write
        // past the picture, one the file does not hold made it read past the data.
        {"overrun.tga", tgaHeader(10, 1, 2, 32, std::string("\x87\1\2\3\4", 5)), "Error loading: overrun.tga"},
        {"lostruns.tga", tgaHeader(10, 3, 64, 32, std::string("\x70") + std::string(9, 'x')),
         "Image file too short for 3 x 64: lostruns.tga"},
        {"onerun.tga", tgaHeader(10, 2, 3, 32, std::string("\x85\1\2\3\4", 5)), nullptr},
        // Header fields the reader trusts: a colour map of no known kind, a footer whose
        // extension area lies beyond the file.
        {"maptype.tga", std::string(1, '\0') + char(8) + full24.substr(2), "Error loading: maptype.tga"},
        {"footer.tga", full24 + std::string("\xF0\0\0\0\0\0\0\0TRUEVISION-XFILE.\0", 26),
         "Error loading: footer.tga"},
        {"huge.bmp", bmpHeaders(INT32_MAX, INT32_MAX, 32, 0, 0, 0),
         "Image too large (2147483647 x 2147483647): huge.bmp"},
        {"wide.bmp", bmpHeaders(INT32_MAX, 1, 1, 0, 0, 0) + tiny, "Image too large (2147483647 x 1): wide.bmp"},
        {"topdown.bmp", bmpHeaders(30000, -30000, 8, 0, 1024, 0) + std::string(1024, '\0'),
         "Image too large (30000 x 30000): topdown.bmp"},
        {"rle.bmp", bmpHeaders(30000, 30000, 8, 1, 1024, 2) + std::string(1024, '\0') + std::string("\0\1", 2),
         "Error loading: rle.bmp"},
        {"rows.bmp", bmpHeaders(20000, 20000, 24, 0, 0, 0) + tiny, "Image file too short for 20000 x 20000: rows.bmp"},
        {"huge.png", pngHeader(1000000, 1000000, 8, 6, tiny), "Image too large (1000000 x 1000000): huge.png"},
        {"bits.png", pngHeader(50000, 50000, 1, 0, tiny), "Image too large (50000 x 50000): bits.png"},
        {"rows.png", pngHeader(20000, 20000, 8, 6, tiny), "Image file too short for 20000 x 20000: rows.png"},
        {"invalid.png", pngHeader(0x7fffffff, 0x7fffffff, 8, 6, tiny), "Image too large (2147483647 x 2147483647): invalid.png"},
        // Deflate at its best stays within what the file can hold.
        {"black.png", pngHeader(1024, 1024, 8, 6, std::string(1024 * (1 + 1024 * 4), '\0')), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        dir.write(c.file, c.bytes);
        // Success is checked only by a width above 0; the pixels of the formats are compared in
        // other tests.
        if (c.message)
            EXPECT_EQ(c.message, testing_support::messageOf([&] { Image image(c.file); }));
        else
            EXPECT_GT(Image(c.file).getWidth(), 0);
    }
}

// A caller's bounds refuse a file by its header, before the pixels (or a TGA's packets) are
// read, naming the bound it passes; a file at the bounds loads. The buffer's own bound comes
// first.
TEST_F(ImageFileTest, TheCallersBoundsRefuseAHeaderBeyondThem)
{
    // Small enough that each bound can be broken alone: 5 x 1 is only 5 pixels but too wide, 4 x 4
    // has allowed sides but 16 pixels.
    const core::ImageBounds bounds{4, 12};
    struct Case
    {
        const char* file;
        std::string bytes;
        const char* message;   // null: loads
    };
    // The refused files are often incomplete as well, so the message shows which check came first.
    // wide.jpg has no scan data or end marker, and runs.tga has one packet for 100 million pixels,
    // yet both are refused for their side. area.bmp is complete with 4 rows of 12 bytes, so only
    // its area can be at fault. buffer.tga breaks the caller's bounds too, but the buffer's limit
    // is named.
    const Case cases[] = {
        {"fits.tga", tga(Picture{4, 3, std::vector<Color>(12)}, 24), nullptr},
        {"fits.png", pngHeader(1, 4, 8, 6, std::string(4 * 5, '\0')), nullptr},
        {"wide.tga", tga(Picture{5, 1, std::vector<Color>(5)}, 24),
         "Image too large (5 x 1, more than 4 pixels a side): wide.tga"},
        {"tall.png", pngHeader(1, 5, 8, 6, std::string(5 * 5, '\0')),
         "Image too large (1 x 5, more than 4 pixels a side): tall.png"},
        {"area.bmp", bmpHeaders(4, 4, 24, 0, 0, 48) + std::string(48, '\0'),
         "Image too large (4 x 4, more than 12 pixels): area.bmp"},
        {"wide.jpg", jpegHeaders(0xC0, 8, 2), "Image too large (8 x 2, more than 4 pixels a side): wide.jpg"},
        {"runs.tga", tgaHeader(10, 10000, 10000, 24, std::string("\xFF\1\2\3", 4)),
         "Image too large (10000 x 10000, more than 4 pixels a side): runs.tga"},
        {"buffer.tga", tgaHeader(2, 65535, 65535, 32), "Image too large (65535 x 65535): buffer.tga"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        dir.write(c.file, c.bytes);
        if (c.message)
            EXPECT_EQ(c.message, testing_support::messageOf([&] { Image image(c.file, bounds); }));
        else
            EXPECT_GT(Image(c.file, bounds).getWidth(), 0);
    }
}

// Packets may cross the end of a row, as encoders write them: a run-length file loads as its
// stored twin does, at every depth and origin, and 1 to 3 pixels wide. Under AddressSanitizer the
// narrow ones damaged the heap.
TEST_F(ImageFileTest, RunLengthPacketsCrossingRowsLoadAsTheStoredPicture)
{
    auto repeat = [](const std::string& pixel, int count) {
        std::string out;
        for (int i = 0; i < count; ++i)
            out += pixel;
        return out;
    };
    const std::string grey("\x10\x20\x30", 3);
    const std::string teal("\x90\x80\x00", 3);
    // Four entries in blue, green, red order: black, blue, green, red. Distinct colours make a
    // shifted index visible.
    const std::string map("\0\0\0\xFF\0\0\0\xFF\0\0\0\xFF", 12);
    // Pixels 0, 1, 5, 6, 10 and 11 are teal and the rest differ from one another, which gives the
    // lengths 2, 3, 2, 3, 2. At 4 pixels a row the second packet covers pixels 2 to 4 and so
    // crosses into the next row.
    std::string mixed;
    for (int i = 0; i < 12; ++i)
        mixed += i % 5 < 2 ? teal : std::string{char(i), char(3 * i), char(100 + i)};
    struct Case
    {
        const char* file;
        unsigned type;
        unsigned width;
        unsigned height;
        int bits;
        unsigned descriptor;
        std::string map;
        std::string pixels;
        // Lengths in pixels. They add up to width x height in each case, such as 23 + 28 = 51 for
        // 3 x 17.
        std::vector<int> packets;
    };
    const Case cases[] = {
        // 26 bytes: two runs, over 7 and 9 rows.
        {"narrow.tga", 10, 3, 17, 24, 0, "", repeat(grey, 23) + repeat(teal, 28), {23, 28}},
        {"column.tga", 10, 1, 40, 24, 0, "", repeat(grey, 30) + repeat(teal, 10), {30, 10}},
        {"pair.tga", 10, 2, 9, 32, 8, "", repeat(std::string("\1\2\3\x80", 4), 18), {5, 11, 2}},
        {"onecolour.tga", 10, 5, 4, 32, 8, "", repeat(std::string("\x40\x50\x60\xC0", 4), 20), {7, 7, 6}},
        {"mixed.tga", 10, 4, 3, 24, 0, "", mixed, {2, 3, 2, 3, 2}},
        {"topleft.tga", 10, 4, 3, 24, 0x20, "", mixed, {1, 1, 5, 5}},
        {"mapped.tga", 9, 3, 4, 8, 0, map, std::string("\1\1\1\1\2\3\3\3\3\3\0\2", 12), {4, 2, 5, 1}},
        {"grey.tga", 11, 2, 5, 8, 0, "", std::string("\x10\x10\x10\x20\x30\x30\x30\x30\x30\x40", 10), {3, 2, 4, 1}},
        {"high.tga", 10, 3, 3, 16, 0, "", repeat(std::string("\x1F\x7C", 2), 4) + repeat(std::string("\xE0\x03", 2), 5),
         {4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string stored = std::string("stored-") + c.file;
        dir.write(c.file, targa(c.type, c.width, c.height, c.bits, c.descriptor, c.map, c.pixels, c.packets));
        // The run-length types 9, 10 and 11 are the stored types 1, 2 and 3 plus 8, so the twin
        // has the same header otherwise and the same pixels without packets.
        dir.write(stored, targa(c.type - 8, c.width, c.height, c.bits, c.descriptor, c.map, c.pixels));
        Image packed(c.file);
        Image plain(stored.c_str());
        ASSERT_EQ(int(c.width), packed.getWidth());
        ASSERT_EQ(int(c.height), packed.getHeight());
        // Both files go through the loader, so the test needs no expected colours of its own for
        // the mapped, grey and 16-bit cases. The checks after the loop compare two files with
        // fixed colours, in case both twins were wrong alike.
        EXPECT_EQ(pixelsOf(plain), pixelsOf(packed));
    }
    // An 18-byte header and two packets of one count byte and 3 colour bytes: 18 + 2 x 4 = 26.
    EXPECT_EQ(26u, dir.read("narrow.tga").size());
    // The file holds 40 50 60 C0 as blue, green, red, alpha, hence the reversed order of the first
    // three here.
    const std::vector<std::string> one(20, text(Color(0x60, 0x50, 0x40, 0xC0)));
    EXPECT_EQ(one, pixelsOf(Image("onecolour.tga")));
    Image narrow("narrow.tga");
    // The file's first pixel is at the bottom left, (0, 16). The first run has 23 pixels, 7 full
    // rows and 2 more, so it ends at (1, 9) and the second run begins at (2, 9).
    EXPECT_EQ(text(Color(0x30, 0x20, 0x10, 255)), text(narrow.getPixel(0, 16)));
    EXPECT_EQ(text(Color(0x30, 0x20, 0x10, 255)), text(narrow.getPixel(1, 9)));
    EXPECT_EQ(text(Color(0x00, 0x80, 0x90, 255)), text(narrow.getPixel(2, 9)));
    EXPECT_EQ(text(Color(0x00, 0x80, 0x90, 255)), text(narrow.getPixel(0, 0)));
}

// Each of these made FreeImage allocate gigabytes, run for tens of seconds or write out of
// bounds; in a child that cannot take more than a few hundred megabytes.
TEST_F(ImageFileTest, FormatsWithoutADeclaredSizeCheckAreRefusedUnread)
{
    std::vector<LoadCase> cases;
    for (const OtherFormat& f : otherFormats())
        cases.push_back({f.file, f.bytes, f.message + std::string(f.file)});
    EXPECT_EQ(0, firstLoadNotFailingWith(cases));
}

TEST_F(ImageFileTest, JpegFilesAreCheckedAgainstTheirBlocksAndTheirEnd)
{
    Picture picture = opaque(samplePicture());
    // The JPEG is made by the saver itself, so the first part of this test is a round trip through
    // a real file.
    imageOf(picture).save("p.jpg", false);
    std::string saved = dir.read("p.jpg");
    dir.write("jpeg-inside.tga", saved);
    for (const char* name : {"p.jpg", "jpeg-inside.tga"}) {
        SCOPED_TRACE(name);
        Image image(name);
        ASSERT_EQ(2, image.getWidth());
        ASSERT_EQ(3, image.getHeight());
        // JPEG loses detail, so the colours are not compared; only the alpha is exact, since the
        // format has none and 255 is filled in.
        for (int i = 0; i < 6; ++i) {
            Color got = image.getPixel(i % 2, i / 2);
            EXPECT_EQ(255, got.a);
        }
    }

    // 4000 x 4000 at 2 x 2 chroma: the chroma planes alone take 62500 blocks.
    std::string blocks(62500 * 2 / 8, '\0');
    const std::vector<LoadCase> cases = {
        {"huge.jpg", jpegHeaders(0xC0, 65000, 65000, "", true), "Image too large (65000 x 65000): huge.jpg"},
        {"rows.jpg", jpegHeaders(0xC0, 4000, 4000, std::string(200, '\0'), true),
         "Image file too short for 4000 x 4000: rows.jpg"},
        {"progressive.jpg", jpegHeaders(0xC2, 8000, 8000, std::string(1000, '\0'), true),
         "Image file too short for 8000 x 8000: progressive.jpg"},
        {"arithmetic.jpg", jpegHeaders(0xC9, 64, 64, std::string(200, '\0'), true), "Error loading: arithmetic.jpg"},
        {"noend.jpg", jpegHeaders(0xC0, 4000, 4000, blocks + blocks, false),
         "Image file too short for 4000 x 4000: noend.jpg"},
        {"cut.jpg", saved.substr(0, saved.size() - 2), "Image file too short for 2 x 3: cut.jpg"},
        {"noframe.jpg", std::string("\xFF\xD8\xFF\xD9", 4), "Error loading: noframe.jpg"},
    };
    EXPECT_EQ(0, firstLoadNotFailingWith(cases));
}

TEST_F(ImageFileTest, BitmapsThatCannotBeCheckedAreNotDecoded)
{
    std::string os2 = "BM";
    le32(os2, 0);
    le32(os2, 0);
    // The old header is 12 bytes with 16-bit sizes, so the pixels start at 14 + 12 = 26. At one
    // bit a pixel 16000 x 16000 takes 32000000 bytes, against the 100 that follow.
    le32(os2, 26);
    le32(os2, 12);
    le16(os2, 16000);
    le16(os2, 16000);
    le16(os2, 1);
    le16(os2, 1);
    const std::vector<LoadCase> cases = {
        {"os2.bmp", os2 + std::string(100, '\0'), "Image file too short for 16000 x 16000: os2.bmp"},
        // Two bytes end the picture of a run-length bitmap: its size tells nothing.
        {"rle.bmp", bmpHeaders(8000, 8000, 8, 1, 1024, 2) + std::string(1024, '\0') + std::string("\0\1", 2),
         "Error loading: rle.bmp"},
        {"header.bmp", bmpHeaders(2, 2, 24, 0, 0, 16).substr(0, 30), "Error loading: header.bmp"},
    };
    EXPECT_EQ(0, firstLoadNotFailingWith(cases));
}

// Every accepted format, one case each: each cut file and each mutated one ends in a clear error
// or a picture.
class AcceptedFormatTest : public ::testing::TestWithParam<std::string>
{
protected:
    AcceptedFormatTest() { core::setCurrentDirectory(dir.path().c_str()); }

    std::string validFile(const std::string& name)
    {
        Picture picture = samplePicture();
        if (name == "p.tga")
            return tga(picture, 32);
        // Two pixels of 16 bits fill a row of 4 bytes, so the file has no padding at its end.
        // Every cut then loses real data, as the prefix check in the test requires.
        if (name == "p.bmp")
            return bmp565(2, 2, {0xF800, 0x07E0, 0x001F, 0xFFFF});
        if (name == "p.png")
            return png(picture);
        // The remaining format is written by the saver and read back as bytes. This leaves a file
        // of the same name in the directory, which the test overwrites with each variant.
        imageOf(picture).save(name.c_str(), false);
        return dir.read(name);
    }

    StateGuard guard;
    TempDir dir;
};

TEST_P(AcceptedFormatTest, CutAndMutatedFilesFailCleanly)
{
    const std::string name = GetParam();
    const std::string valid = validFile(name);
    // The limited child keeps a huge allocation or a crash caused by one variant away from the
    // other tests.
    int result = testing_support::runWithMemoryLimit(300, [&] {
        // Writes the variant under the same name, since the extension takes part in choosing the
        // format, and lets the exception out for the helpers to judge.
        auto parse = [&](const std::string& bytes) {
            dir.write(name, bytes);
            Image image(name.c_str());
        };
        // Prefixes must all throw, while a mutated file may also load: a changed pixel byte still
        // makes a valid picture.
        testing_support::expectEveryPrefixThrows(valid, parse);
        testing_support::mutateAndParse(valid, 150, 42, parse);
        // Failures recorded in the child are not known to the parent, so they are turned into the
        // returned number that the parent checks.
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(0, result);
}

INSTANTIATE_TEST_SUITE_P(Images, AcceptedFormatTest, ::testing::Values("p.tga", "p.bmp", "p.png", "p.jpg"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             // Drops the leading "p." because a test's name may not contain a dot;
                             // "p.tga" becomes "tga".
                             return info.param.substr(2);
                         });

TEST_F(ImageFileTest, FreeImageMessagesReachTheDebugOutputOnceAnImageWasSized)
{
    dir.write("cut.png", png(samplePicture(), 8, true));
    // Making an image with a size sets up the message handler, so this must come before the load.
    // It also comes before the capture, which then sees only the output that follows.
    Image installsTheHandler(1, 1);
    DebugCapture capture;
    EXPECT_EQ("Error loading: cut.png", testing_support::messageOf([] { Image image("cut.png"); }));
    EXPECT_EQ(1, capture.count("FreeImage error: ")) << capture.text();
}

TEST_F(ImageFileTest, LoadsFromTheMountListAndTheSearchPaths)
{
    // The archive's entries are read through the same callbacks as loose files.
    std::string bytes = png(samplePicture());
    // Placed in a subfolder, so the bare name can be found only through the search path added
    // below.
    dir.write("loose/pic.png", bytes);
    Dla2Builder builder;
    // One entry is stored plain and one compressed, and both must give the same pixels as the
    // loose file, so reading and seeking have to work for either kind.
    builder.addPlain("pics/plain.png", bytes);
    builder.addCompressed("pics/packed.png", bytes);
    builder.add("pics/cut.png", png(samplePicture(), 8, true));
    core::ArchiveFileSystem archive(builder.writeTo(dir.file("data.dat")).c_str());
    core::FileSystem::mount(&archive, 0);
    core::FileSystem::addSearchPath("loose");

    std::vector<std::string> loose = pixelsOf(Image("pic.png"));
    EXPECT_EQ(pixelsOf(samplePicture()), loose);
    EXPECT_EQ(loose, pixelsOf(Image("pics/plain.png")));
    EXPECT_EQ(loose, pixelsOf(Image("pics/packed.png")));
    // A decoding error names the path as it was asked for, not the archive that holds it.
    EXPECT_EQ("Error loading: pics/cut.png", testing_support::messageOf([] { Image image("pics/cut.png"); }));
}

TEST_F(ImageFileTest, LoadsAFileFoundIgnoringLetterCase)
{
    // The folder and the file both differ in case from the name loaded below. The load still
    // succeeds, with exactly one warning.
    dir.write("Tex/Wall.tga", tga(samplePicture(), 32));
    DebugCapture capture;
    Image image("tex/wall.tga");
    EXPECT_EQ(pixelsOf(samplePicture()), pixelsOf(image));
    EXPECT_EQ(1, capture.count("WARNING!")) << capture.text();
}

// ---- saving ----

TEST_F(ImageFileTest, SaveRoundTripsThroughTheCurrentDirectory)
{
    Image image = imageOf(samplePicture());
    // Made beforehand, as saving does not create folders: the next test expects a failure for a
    // missing one.
    dir.makeDir("sub");
    image.save("alpha.png", true);
    image.save("sub\\opaque.png", false);   // a backslash is a separator
    image.save("copy.tga", true);

    // Reading back through the full path shows that the relative names were resolved against the
    // current directory. The flag decides the alpha: true keeps it, false loads as 255.
    EXPECT_EQ(pixelsOf(samplePicture()), pixelsOf(Image(dir.file("alpha.png").c_str())));
    EXPECT_EQ(pixelsOf(opaque(samplePicture())), pixelsOf(Image(dir.file("sub/opaque.png").c_str())));
    EXPECT_EQ(pixelsOf(samplePicture()), pixelsOf(Image("copy.tga")));
}

TEST_F(ImageFileTest, SaveFailuresNameTheFile)
{
    Image image(2, 2);
    // Three separate causes: an extension no format claims, a folder that does not exist, and an
    // image without pixels. The last two share a message, so it cannot tell them apart.
    EXPECT_EQ("Unknown file format: x.unknownext", testing_support::messageOf([&] { image.save("x.unknownext", true); }));
    EXPECT_EQ("Failed to save image: nofolder/x.png", testing_support::messageOf([&] { image.save("nofolder/x.png", true); }));
    EXPECT_EQ("Failed to save image: empty.png", testing_support::messageOf([] { Image().save("empty.png", true); }));
}

// ---- sizes and values ----

TEST(ImageTest, SizesOutsideTheLimitsGiveAnEmptyImageOrThrow)
{
    // Either side being zero or negative is enough. INT_MIN with -2 has a positive product in wide
    // arithmetic, so a check of the product alone would let it through.
    for (auto size : {std::make_pair(0, 5), std::make_pair(5, 0), std::make_pair(-1, 3), std::make_pair(INT_MIN, -2)}) {
        Image image(size.first, size.second);
        EXPECT_EQ(0, image.getWidth());
        EXPECT_EQ(0, image.getHeight());
        EXPECT_EQ(nullptr, image.getPixels());
    }
    // 32768 x 16384 is 2^29 pixels, the first count past the limit. The second pair overflows 32
    // bits when multiplied.
    EXPECT_EQ("Image too large (32768 x 16384)", testing_support::messageOf([] { Image image(32768, 16384); }));
    EXPECT_EQ("Image too large (2147483647 x 2147483647)", testing_support::messageOf([] { Image image(INT_MAX, INT_MAX); }));

    Image image = imageOf(samplePicture());
    // Sizes that are not positive and kernels other than 0 and 1 leave the image as it was,
    // without an exception.
    image.resample(0, 3);
    image.resample(3, -1);
    image.blur(7);
    image.blur(-1);
    EXPECT_EQ(pixelsOf(samplePicture()), pixelsOf(image));
    // 65536 x 65536 is 2^32, which would wrap to 0 in 32 bits. The comparison after it shows that
    // the image is intact when resample throws.
    EXPECT_EQ("Image too large (65536 x 65536)", testing_support::messageOf([&] { image.resample(65536, 65536); }));
    EXPECT_EQ(pixelsOf(samplePicture()), pixelsOf(image));

    // The operations leave an empty image empty.
    Image empty;
    empty.resample(4, 4);
    empty.blur(0);
    empty.downsample();
    empty.dilate(Color());
    empty.flipVertical();
    empty.fillRect(0, 0, 3, 3, Color(1, 2, 3, 4));
    EXPECT_EQ(0, empty.getWidth());
    EXPECT_EQ(nullptr, empty.getPixels());
    // With no pixel to read, sampling gives zero instead of touching the null buffer.
    EXPECT_EQ(0.0f, empty.sampleLinearClamp(0, 0).x);
}

TEST(ImageTest, CopiesAreDeepAndAnEmptySourceLeavesNoBuffer)
{
    Image a = imageOf(samplePicture());
    Image b(a);
    Image c(1, 1);
    c = a;
    // Changing the source after both the copy constructor and the assignment shows whether either
    // of them shares its buffer.
    a.setPixel(0, 0, Color(9, 9, 9, 9));
    EXPECT_EQ(pixelsOf(samplePicture()), pixelsOf(b));
    EXPECT_EQ(pixelsOf(samplePicture()), pixelsOf(c));
    // Self-assignment must not free the pixels before copying them.
    c = c;
    EXPECT_EQ(pixelsOf(samplePicture()), pixelsOf(c));
    // The old buffer has to go and both sides become 0, although a height of 4 was asked for.
    c = Image(0, 4);
    EXPECT_EQ(0, c.getWidth());
    EXPECT_EQ(0, c.getHeight());
    EXPECT_EQ(nullptr, c.getPixels());
}

TEST(ImageTest, StoresBlueGreenRedAlphaWithRowZeroAtTheTop)
{
    Image image(2, 2);
    // A new image starts with all channels 0, so it is transparent black.
    EXPECT_EQ("0,0,0,0", text(image.getPixel(1, 1)));
    image.setPixel(1, 0, Color(1, 2, 3, 4));
    // Pixel (1, 0) starts at byte 4 of the first row, and red 1, green 2, blue 3, alpha 4 are
    // stored as 3, 2, 1, 4. Code that reads the buffer directly depends on this order.
    const uint8_t* p = image.getPixels();
    EXPECT_EQ((std::vector<int>{3, 2, 1, 4}), (std::vector<int>{p[4], p[5], p[6], p[7]}));
    image.clear(Color(5, 6, 7, 8));
    EXPECT_EQ(std::vector<std::string>(4, "5,6,7,8"), pixelsOf(image));
}

// ---- drawing ----

TEST(ImageTest, FillRectFillsOnlyThePartInsideTheImage)
{
    struct Case
    {
        int x, y, w, h;
        std::vector<int> expected;   // 4 x 3, 1 where filled
    };
    // The rectangle is clipped, not moved: from (-1, -1), 3 x 2 covers columns -1 to 1 and rows -1
    // to 0, which leaves two pixels. The INT_MAX case would overflow if x + w were computed in 32
    // bits and could then look like a rectangle inside. The INT_MIN one ends at column -1, just
    // short of the image.
    const Case cases[] = {
        {1, 1, 2, 1, {0, 0, 0, 0, /**/ 0, 1, 1, 0, /**/ 0, 0, 0, 0}},
        {-1, -1, 3, 2, {1, 1, 0, 0, /**/ 0, 0, 0, 0, /**/ 0, 0, 0, 0}},
        {2, 1, 10, 10, {0, 0, 0, 0, /**/ 0, 0, 1, 1, /**/ 0, 0, 1, 1}},
        {-5, -5, 20, 20, {1, 1, 1, 1, /**/ 1, 1, 1, 1, /**/ 1, 1, 1, 1}},
        // Entirely outside, or empty: nothing.
        {5, 0, 2, 2, {0, 0, 0, 0, /**/ 0, 0, 0, 0, /**/ 0, 0, 0, 0}},
        {-5, 1, 2, 2, {0, 0, 0, 0, /**/ 0, 0, 0, 0, /**/ 0, 0, 0, 0}},
        {0, 3, 4, 1, {0, 0, 0, 0, /**/ 0, 0, 0, 0, /**/ 0, 0, 0, 0}},
        {0, 0, 0, 3, {0, 0, 0, 0, /**/ 0, 0, 0, 0, /**/ 0, 0, 0, 0}},
        {1, 1, -2, 1, {0, 0, 0, 0, /**/ 0, 0, 0, 0, /**/ 0, 0, 0, 0}},
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX, {0, 0, 0, 0, /**/ 0, 0, 0, 0, /**/ 0, 0, 0, 0}},
        {INT_MIN, 0, INT_MAX, 1, {0, 0, 0, 0, /**/ 0, 0, 0, 0, /**/ 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
        Image image(4, 3);
        image.fillRect(c.x, c.y, c.w, c.h, Color(1, 0, 0, 0));
        EXPECT_EQ(c.expected, redOf(image));
    }
}

TEST(ImageTest, CopySkipsTargetsAndSourcesOutsideTheirImages)
{
    Image src = redImage(2, 2, {1, 2, /**/ 3, 4});
    struct Case
    {
        int dstX, dstY, srcX, srcY, w, h;
        std::vector<int> expected;   // 3 x 3
    };
    // A pixel is copied only if its source and its target both exist; others leave the target
    // unchanged. To (2, -1) the source's row 0 falls above the image and its pixel 3 lands at (2,
    // 0). From (-1, 1) the first column has no source, so 3 and 4 land in columns 1 and 2.
    const Case cases[] = {
        {0, 0, 0, 0, 2, 2, {1, 2, 0, /**/ 3, 4, 0, /**/ 0, 0, 0}},
        {1, 1, 1, 0, 1, 2, {0, 0, 0, /**/ 0, 2, 0, /**/ 0, 4, 0}},
        {2, -1, 0, 0, 2, 2, {0, 0, 3, /**/ 0, 0, 0, /**/ 0, 0, 0}},
        {-1, 2, 0, 0, 2, 2, {0, 0, 0, /**/ 0, 0, 0, /**/ 2, 0, 0}},
        {0, 0, -1, 1, 3, 3, {0, 3, 4, /**/ 0, 0, 0, /**/ 0, 0, 0}},
        {5, 5, 0, 0, 2, 2, {0, 0, 0, /**/ 0, 0, 0, /**/ 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "to " << c.dstX << "," << c.dstY << " from " << c.srcX << "," << c.srcY);
        Image image = redImage(3, 3, std::vector<int>(9, 0));
        image.copy(c.dstX, c.dstY, src, c.srcX, c.srcY, c.w, c.h);
        EXPECT_EQ(c.expected, redOf(image));
    }
    // Whole pixels move, alpha included.
    Image target(1, 1);
    Image one = imageOf(Picture{1, 1, {Color(1, 2, 3, 4)}});
    target.copy(0, 0, one, 0, 0, 1, 1);
    EXPECT_EQ("1,2,3,4", text(target.getPixel(0, 0)));
    // Onto itself, the walk (left to right) reads what it has just written.
    Image row = redImage(4, 1, {1, 2, 3, 4});
    // Pixel 0 goes to 1, then the new value of 1 goes to 2, and so on, which spreads the first
    // value. Overlapping copies to the right therefore do not shift a row.
    row.copy(1, 0, row, 0, 0, 3, 1);
    EXPECT_EQ((std::vector<int>{1, 1, 1, 1}), redOf(row));
}

// ---- sampling ----

TEST(ImageTest, NearestSamplingRoundsHalfUpInSinglePrecisionAndClamps)
{
    Image image = redImage(3, 2, {10, 20, 30, /**/ 40, 50, 60});
    struct Case
    {
        float u, v;
        float red;
    };
    // The index is floor(u + 0.5), clamped to the image: (1.49, 0.5) gives column 1, row 1 and so
    // 50. Huge coordinates must be clamped before they are converted to an integer, which could
    // not hold them, and NaN lands on index 0.
    const Case cases[] = {
        {0.0f, 0.0f, 10},
        {0.49f, 0.0f, 10},
        {0.5f, 0.0f, 20},
        {1.49f, 0.5f, 50},
        {1.5f, 0.49f, 30},
        {-0.5f, 0.0f, 10},   // floor(0) = 0
        {-0.51f, 0.0f, 10},  // -1, clamped
        {100.0f, 100.0f, 60},
        {-1e30f, 1e30f, 40},
        {NAN, NAN, 10},
        // 0.49999997 + 0.5 is 1 in single precision (0.99999997 in double).
        {std::nextafter(0.5f, 0.0f), 0.0f, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.u << "," << c.v);
        core::Vec4 s = image.sampleNearestClamp(c.u, c.v);
        // Channels come back as floats from 0 to 255, not scaled to 1.
        EXPECT_EQ(c.red, s.x);
        EXPECT_EQ(7.0f, s.y);
        EXPECT_EQ(9.0f, s.z);
        EXPECT_EQ(255.0f, s.w);
    }
}

TEST(ImageTest, LinearSamplingWeighsTheFourNeighbours)
{
    Image image = imageOf(
        Picture{2, 2, {Color(0, 0, 0, 255), Color(100, 10, 1, 255), Color(200, 20, 2, 255), Color(40, 30, 3, 0)}});
    struct Case
    {
        float u, v;
        core::Vec4 expected;
    };
    // Whole coordinates hit pixels exactly, and fractions weigh the neighbours. At (0.5, 0.5) red
    // is (0 + 100 + 200 + 40) / 4 = 85, and alpha is 255 x 3 / 4 = 191.25. Alpha is averaged on
    // its own and does not weigh the colours.
    const Case cases[] = {
        {0, 0, {0, 0, 0, 255}},
        {1, 0, {100, 10, 1, 255}},
        {0, 1, {200, 20, 2, 255}},
        {1, 1, {40, 30, 3, 0}},
        {0.5f, 0, {50, 5, 0.5f, 255}},
        {0, 0.5f, {100, 10, 1, 255}},
        {0.5f, 0.5f, {85, 15, 1.5f, 191.25f}},
        {1.25f, 0.75f, {55, 25, 2.5f, 63.75f}},   // u clamped to 1
        {-3, 7, {200, 20, 2, 255}},
        // weights 0.5625, 0.1875, 0.1875, 0.0625
        {0.25f, 0.25f, {18.75f + 37.5f + 2.5f, 1.875f + 3.75f + 1.875f, 0.1875f + 0.375f + 0.1875f, 255 * 0.9375f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.u << "," << c.v);
        core::Vec4 s = image.sampleLinearClamp(c.u, c.v);
        EXPECT_FLOAT_EQ(c.expected.x, s.x);
        EXPECT_FLOAT_EQ(c.expected.y, s.y);
        EXPECT_FLOAT_EQ(c.expected.z, s.z);
        EXPECT_FLOAT_EQ(c.expected.w, s.w);
    }
}

// ---- resizing and filters ----

TEST(ImageTest, ResampleKeepsTheSameSizeAndInterpolatesUpwards)
{
    Image same = imageOf(samplePicture());
    // Resampling to the present size must not soften the picture.
    same.resample(2, 3);
    EXPECT_EQ(pixelsOf(samplePicture()), pixelsOf(same));

    // Centres line up: new pixel x samples old (x - 0.5) / 2; 58.75 rounds to 59.
    Image image = redImage(2, 2, {0, 200, /**/ 100, 40});
    image.resample(4, 4);
    ASSERT_EQ(4, image.getWidth());
    ASSERT_EQ(4, image.getHeight());
    // The samples lie at -0.25, 0.25, 0.75 and 1.25 on each axis, and the outer two are clamped to
    // the edge, so the corners keep their values. The second value of the second row is 50 x 0.75
    // + 85 x 0.25 = 58.75.
    EXPECT_EQ((std::vector<int>{0, 50, 150, 200, /**/ 25, 59, 126, 160, /**/ 75, 76, 79, 80, /**/ 100, 85, 55, 40}),
              redOf(image));
    EXPECT_EQ("100,7,9,255", text(image.getPixel(0, 3)));

    // Downwards: 4 x 1 to 2 x 1 samples at 0.5 and 2.5.
    Image row = redImage(4, 1, {0, 101, 200, 255});
    row.resample(2, 1);
    // Two neighbours are averaged at each point: (0 + 101) / 2 = 50.5 and (200 + 255) / 2 = 227.5,
    // both rounded up. Reducing by more than two would skip pixels, as only the neighbours of the
    // point count.
    EXPECT_EQ((std::vector<int>{51, 228}), redOf(row));
}

TEST(ImageTest, BlurKeepsOneColourAndSpreadsALonePixelByTheKernel)
{
    for (int kernel : {0, 1}) {
        Image flat(4, 3);
        // Each kernel's nine weights add up to 1, so one colour must stay exact in all channels,
        // up to the edges where reads are clamped.
        flat.clear(Color(10, 200, 255, 77));
        flat.blur(kernel);
        EXPECT_EQ(std::vector<std::string>(12, "10,200,255,77"), pixelsOf(flat)) << "kernel " << kernel;
    }

    struct Case
    {
        int kernel;
        int x, y;   // of the bright pixel in a black 3 x 3
        std::vector<int> expected;
    };
    // Results are rounded to the nearest, so 2.55 becomes 3 and 15.94 becomes 16. At the corner
    // the kernel's own column and the one beyond the edge read the same pixel: (0.5 + 0.25)
    // squared is 0.5625, and 255 times that is 143.4.
    const Case cases[] = {
        // 255 x 0.64 = 163.2, x 0.08 = 20.4, x 0.01 = 2.55
        {0, 1, 1, {3, 20, 3, /**/ 20, 163, 20, /**/ 3, 20, 3}},
        // 255 x 0.25 = 63.75, x 0.125 = 31.875, x 0.0625 = 15.94
        {1, 1, 1, {16, 32, 16, /**/ 32, 64, 32, /**/ 16, 32, 16}},
        // At a corner the clamped reads add up: 0.5625, 0.1875 and 0.0625 of 255.
        {1, 0, 0, {143, 48, 0, /**/ 48, 16, 0, /**/ 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kernel " << c.kernel << " at " << c.x << "," << c.y);
        Image image = redImage(3, 3, std::vector<int>(9, 0));
        image.setPixel(c.x, c.y, Color(255, 7, 9, 255));
        image.blur(c.kernel);
        EXPECT_EQ(c.expected, redOf(image));
        for (int i = 0; i < 9; ++i) {
            Color other = image.getPixel(i % 3, i / 3);
            // The other channels are the same in all nine pixels, so the blur must leave them
            // alone.
            EXPECT_EQ((std::vector<int>{7, 9, 255}), (std::vector<int>{other.g, other.b, other.a}));
        }
    }
}

TEST(ImageTest, DownsampleUsesTheBoxForPowersOfTwoAndTheTentOtherwise)
{
    Image one = imageOf(Picture{1, 1, {Color(1, 2, 3, 4)}});
    // A single pixel cannot shrink further; it stays as it is, so repeated calls come to rest at 1
    // x 1.
    one.downsample();
    ASSERT_EQ(1, one.getWidth());
    EXPECT_EQ("1,2,3,4", text(one.getPixel(0, 0)));

    // Box: (10 + 20 + 10 + 20) / 4, (31 + 40 + 31 + 40) / 4 = 35.5; the missing row is the last.
    Image row = redImage(4, 1, {10, 20, 31, 40});
    row.downsample();
    ASSERT_EQ(2, row.getWidth());
    ASSERT_EQ(1, row.getHeight());
    // The fraction is dropped, 35.5 giving 35, unlike in resample and blur, which round.
    EXPECT_EQ((std::vector<int>{15, 35}), redOf(row));
    row.downsample();
    ASSERT_EQ(1, row.getWidth());
    EXPECT_EQ((std::vector<int>{25}), redOf(row));

    // Tent over all nine pixels of 3 x 3, blue computed like the others: 15 stays 15.
    Image nine(3, 3);
    // Only the centre has alpha 255, with weight 4 of 16, so the expected 63 shows both the weight
    // and the dropped fraction.
    const int red[9] = {10, 20, 30, 40, 50, 60, 70, 80, 90};
    for (int i = 0; i < 9; ++i)
        nine.setPixel(i % 3, i / 3, Color(uint8_t(red[i]), 255, 15, i == 4 ? 255 : 0));
    nine.downsample();
    ASSERT_EQ(1, nine.getWidth());
    ASSERT_EQ(1, nine.getHeight());
    // red (10 + 2*20 + 30 + 2*40 + 4*50 + 2*60 + 70 + 2*80 + 90) / 16 = 50; alpha 1020 / 16 = 63.75
    EXPECT_EQ("50,255,15,63", text(nine.getPixel(0, 0)));

    // 6 x 4 is no power of two: tent, with column 6 and row 4 read as 5 and 3.
    std::vector<int> values;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 6; ++x)
            values.push_back(10 * x + y);
    }
    Image wide = redImage(6, 4, values);
    wide.downsample();
    ASSERT_EQ(3, wide.getWidth());
    ASSERT_EQ(2, wide.getHeight());
    // The tent is centred on old pixel (2x + 1, 2y + 1): (0, 0) reads around (1, 1) and gives 11.
    // In the last column the centre is 5 and column 6 is read as 5, so the mean column is (4 + 2 x
    // 5 + 5) / 4 = 4.75, and 47.5 + 1 = 48.5 becomes 48.
    EXPECT_EQ((std::vector<int>{11, 31, 48, /**/ 12, 32, 50}), redOf(wide));
    EXPECT_EQ("11,7,9,255", text(wide.getPixel(0, 0)));
}

TEST(ImageTest, DilateGrowsColoursIntoTheKeyOnePixelPerPass)
{
    const Color k(255, 0, 255, 255);
    const Color a(100, 50, 0, 255);
    const Color b(200, 50, 0, 255);
    // With a key of 10, corners 9 and 11 on the diagonals average back to the key on every
    // edge, and the centre never gets a neighbour: the passes stop when nothing changes.
    const Color k10(10, 10, 10, 255);
    const Color lo(9, 10, 10, 255);
    const Color hi(11, 10, 10, 255);
    struct Case
    {
        const char* name;
        Color key;
        Picture before;
        Picture after;
    };
    // A key pixel takes the average of its direct neighbours that are not the key, alpha included
    // and fractions dropped; diagonal ones do not count, as the four corners in the second case
    // show. In the row, the first pass fills pixels 1 and 3 and the second the middle with (100 +
    // 200) / 2 = 150. With only key pixels there is nothing to grow from, and the call must still
    // end.
    const Case cases[] = {
        {"no key pixels", k, Picture{2, 2, {a, b, b, a}}, Picture{2, 2, {a, b, b, a}}},
        {"one key among four colours", k,
         Picture{3, 3,
                 {a, Color(10, 0, 0, 255), a, Color(1, 2, 3, 4), k, Color(0, 20, 0, 255), a, Color(0, 0, 30, 255), a}},
         // (10 + 0 + 0 + 1) / 4, (0 + 20 + 0 + 2) / 4, (0 + 0 + 30 + 3) / 4, (3 * 255 + 4) / 4
         Picture{3, 3, {a, Color(10, 0, 0, 255), a, Color(1, 2, 3, 4), Color(2, 5, 8, 192), Color(0, 20, 0, 255), a,
                        Color(0, 0, 30, 255), a}}},
        {"all key", k, Picture{2, 2, {k, k, k, k}}, Picture{2, 2, {k, k, k, k}}},
        // Each pass reads the image as it was: the middle waits for its neighbours' pass.
        {"row", k, Picture{5, 1, {a, k, k, k, b}}, Picture{5, 1, {a, a, Color(150, 50, 0, 255), b, b}}},
        {"ring", k,
         Picture{5, 5, {a, a, b, a, a, /**/ a, k, k, k, a, /**/ a, k, k, k, a, /**/ a, k, k, k, a, /**/ a, a, a, a, a}},
         // The centre: (b + 3 a) / 4 in the second pass.
         Picture{5, 5, {a, a, b, a, a, /**/ a, a, b, a, a, /**/ a, a, Color(125, 50, 0, 255), a, a, /**/ a, a, a, a, a,
                        /**/ a, a, a, a, a}}},
        {"averages reproduce the key", k10, Picture{3, 3, {lo, k10, hi, k10, k10, k10, hi, k10, lo}},
         Picture{3, 3, {lo, k10, hi, k10, k10, k10, hi, k10, lo}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image image = imageOf(c.before);
        image.dilate(c.key);
        EXPECT_EQ(pixelsOf(c.after), pixelsOf(image));
    }
}

TEST(ImageTest, FlipVerticalSwapsRows)
{
    Image image = redImage(2, 3, {1, 2, /**/ 3, 4, /**/ 5, 6});
    // With three rows the middle one stays where it is; the two-row image below checks that an
    // even height swaps its only pair once and not back again.
    image.flipVertical();
    EXPECT_EQ((std::vector<int>{5, 6, /**/ 3, 4, /**/ 1, 2}), redOf(image));
    Image even = redImage(1, 2, {1, 2});
    even.flipVertical();
    EXPECT_EQ((std::vector<int>{2, 1}), redOf(even));
}
