/*
 * Runs the header checks on small pictures built in memory and compares the exception's message
 * with the expected one. The builders make just enough of a TGA, BMP, PNG or JPEG for its header
 * to be judged, so a case may lack real pixel data. One table goes through whole files, where an
 * accepted one must also leave the file rewound and the output buffer holding an expanded TGA or
 * nothing. The second test calls the size check directly to fix the order of its bounds.
 */
#include "core/src/Exception"
#include "core/src/FileSystem"
#include "core/src/ImageHeaders"

#include "support/MemoryFileSystem.h"
#include "support/Messages.h"
#include "support/RunLengthTga.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using core::PictureFormat;

namespace {

std::string le16(unsigned v)
{
    // Braces build the string from two characters, so a zero byte is kept.
    return std::string{char(v & 0xff), char((v >> 8) & 0xff)};
}

// A TGA header, its identification and 24-bit colour map, then the body.
std::string targa(unsigned type, unsigned width, unsigned height, unsigned bits, const std::string& id = "",
                  const std::string& map = "", const std::string& body = "", unsigned descriptor = 0)
{
    return testing_support::tgaHead(type, width, height, bits, descriptor, id, map) + body;
}

std::string bitmap(int width, int height, unsigned bits, unsigned compression, const std::string& body)
{
    // The 32-bit fields are written as a low half and a zero high half, so sizes must stay below
    // 65536. The headers come to 54 bytes, the pixel offset given here, and the file size field is
    // left 0.
    std::string out = "BM" + le16(0) + le16(0) + le16(0) + le16(0) + le16(54) + le16(0) + le16(40) + le16(0);
    out += le16(unsigned(width)) + le16(0) + le16(unsigned(height)) + le16(0) + le16(1) + le16(bits);
    out += le16(compression) + le16(0) + std::string(20, '\0');
    return out + body;
}

std::string png(unsigned width, unsigned height, const std::string& after)
{
    // The explicit length keeps the zero bytes, which would otherwise end the literal. The 16
    // bytes are the signature, the chunk length 13 and the chunk's name.
    std::string out("\x89PNG\r\n\x1a\n\0\0\0\x0DIHDR", 16);
    for (unsigned v : {width, height})
        out += std::string{char(v >> 24), char((v >> 16) & 0xff), char((v >> 8) & 0xff), char(v & 0xff)};
    // Eight bits per channel, RGBA, and three zero method bytes. No checksum follows, so a case
    // accepted with nothing after it shows that the check stops at these fields.
    return out + std::string("\x08\x06\0\0\0", 5) + after;
}

// A JPEG of one frame of that kind, 4 x 2 of one component, and its end marker.
std::string jpeg(unsigned frame, const std::string& scan)
{
    // The fixed parts take 25 bytes: 3 here, the frame kind, 11 for the frame and 10 for the scan
    // header. With two scan bytes, a cut at 27 therefore removes exactly the end marker.
    std::string out("\xFF\xD8\xFF", 3);
    out += char(frame);
    out += std::string("\0\x0B\x08\0\x02\0\x04\x01\x01\x11\0", 11);
    return out + std::string("\xFF\xDA\0\x08\x01\x01\0\0\x3F\0", 10) + scan + "\xFF\xD9";
}

} // namespace

// Each format's header against its file and the bounds: what loads, the message of what does
// not, and a run-length TGA's picture stored uncompressed, its identification and colour map
// kept, its packets expanded across the ends of rows.
TEST(ImageHeadersTest, EachFormatsHeaderIsCheckedAndARunLengthTgaExpanded)
{
    const std::string map("\1\2\3\4\5\6", 6);
    struct Case
    {
        const char* name;
        PictureFormat format;
        std::string bytes;
        std::string message;        // empty: accepted
        std::string uncompressed;   // what a run-length TGA becomes
    };
    // A packet byte of 0x80 or more repeats one pixel, a lower one precedes literal pixels, and
    // the low seven bits hold the count less one. In runs.tga 0x83 gives four pixels and 0x01 two
    // more, filling 3 x 2 across the row's end. In overrun.tga 0x82 gives three where two fit. A
    // 2-pixel BMP row at 24 bits is 6 bytes padded to 8, and the last row's padding may be absent:
    // 8 + 6 = 14 bytes pass, 13 do not.
    const Case cases[] = {
        {"stored.tga", PictureFormat::Targa, targa(2, 2, 1, 24, "", "", "abcdef"), "", ""},
        {"runs.tga", PictureFormat::Targa, targa(10, 3, 2, 24, "", "", "\x83xyz\x01" "abcdef"), "",
         targa(2, 3, 2, 24, "", "", "xyzxyzxyzxyzabcdef")},
        {"mapped.tga", PictureFormat::Targa, targa(9, 2, 3, 8, "id", map, std::string("\x84\1\x00\0", 4)), "",
         targa(1, 2, 3, 8, "id", map, std::string("\1\1\1\1\1\0", 6))},
        {"grey.tga", PictureFormat::Targa, targa(11, 1, 4, 8, "", "", std::string("\x81\x10\x01\x20\x30", 5)) + "tail", "",
         targa(3, 1, 4, 8, "", "", std::string("\x10\x10\x20\x30", 4))},
        {"overrun.tga", PictureFormat::Targa, targa(10, 1, 2, 24, "", "", "\x82xyz"), "Error loading: overrun.tga", ""},
        {"cut.tga", PictureFormat::Targa, targa(10, 3, 2, 24, "", "", "\x83xyz"), "Image file too short for 3 x 2: cut.tga",
         ""},
        {"rows.tga", PictureFormat::Targa, targa(2, 2, 2, 24, "", "", "abcdefghijk"),
         "Image file too short for 2 x 2: rows.tga", ""},
        {"interleaved.tga", PictureFormat::Targa, targa(2, 1, 1, 24, "", "", "abc", 0x40),
         "Error loading: interleaved.tga", ""},
        {"nodata.tga", PictureFormat::Targa, targa(0, 1, 1, 24), "Error loading: nodata.tga", ""},
        {"header.tga", PictureFormat::Targa, targa(2, 1, 1, 24).substr(0, 17), "Error loading: header.tga", ""},
        {"huge.tga", PictureFormat::Targa, targa(2, 65535, 65535, 32), "Image too large (65535 x 65535): huge.tga", ""},
        {"wide.tga", PictureFormat::Targa, targa(2, 5, 1, 8, "", "", "abcde"),
         "Image too large (5 x 1, more than 4 pixels a side): wide.tga", ""},
        {"footer.tga", PictureFormat::Targa,
         targa(2, 1, 1, 24, "", "", "abc") + std::string("\xF0\0\0\0\0\0\0\0TRUEVISION-XFILE.\0", 26),
         "Error loading: footer.tga", ""},
        {"stored.bmp", PictureFormat::Bitmap, bitmap(2, 2, 24, 0, std::string(14, 'p')), "", ""},
        {"rows.bmp", PictureFormat::Bitmap, bitmap(2, 2, 24, 0, std::string(13, 'p')),
         "Image file too short for 2 x 2: rows.bmp", ""},
        {"runs.bmp", PictureFormat::Bitmap, bitmap(2, 2, 8, 1, std::string("\0\1", 2)), "Error loading: runs.bmp", ""},
        {"area.bmp", PictureFormat::Bitmap, bitmap(4, 4, 8, 0, std::string(16, 'p')),
         "Image too large (4 x 4, more than 12 pixels): area.bmp", ""},
        {"header.bmp", PictureFormat::Bitmap, bitmap(2, 2, 24, 0, "").substr(0, 25), "Error loading: header.bmp", ""},
        {"small.png", PictureFormat::Png, png(4, 3, ""), "", ""},
        {"side.png", PictureFormat::Png, png(4000, 4000, ""), "Image too large (4000 x 4000, more than 4 pixels a side): side.png",
         ""},
        {"signature.png", PictureFormat::Png, "\x89PNX" + png(1, 1, "").substr(4), "Error loading: signature.png", ""},
        {"baseline.jpg", PictureFormat::Jpeg, jpeg(0xC0, "ab"), "", ""},
        {"progressive.jpg", PictureFormat::Jpeg, jpeg(0xC2, "a"), "", ""},
        {"arithmetic.jpg", PictureFormat::Jpeg, jpeg(0xC9, "ab"), "Error loading: arithmetic.jpg", ""},
        {"noframe.jpg", PictureFormat::Jpeg, std::string("\xFF\xD8\xFF\xD9", 4), "Error loading: noframe.jpg", ""},
        {"noend.jpg", PictureFormat::Jpeg, jpeg(0xC0, "ab").substr(0, 27), "Image file too short for 4 x 2: noend.jpg",
         ""},
    };
    // At most 4 pixels a side and 12 in all: 4 x 3 just passes, 5 x 1 breaks only the side and 4 x
    // 4 only the area.
    const core::ImageBounds bounds{4, 12};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::MemoryFileSystem files;
        files.add(c.name, c.bytes);
        std::unique_ptr<core::File> file(files.open(c.name));
        // Starts with leftovers, so an accepted file that needs no expansion must be seen to empty
        // the buffer.
        std::vector<uint8_t> uncompressed{1, 2, 3};
        std::string message = testing_support::messageOf(
            [&] { core::checkPictureHeader(c.format, *file, bounds, c.name, uncompressed); });
        EXPECT_EQ(c.message.empty() ? "(no exception)" : c.message, message);
        if (c.message.empty()) {
            EXPECT_EQ(c.uncompressed, std::string(uncompressed.begin(), uncompressed.end()));
            // The check has read from the file, and a decoder using the same handle afterwards has
            // to begin at the first byte.
            EXPECT_EQ(0, file->getPosition());
        }
    }
}

// The buffer's bound comes before the caller's, and a picture at the caller's bounds passes.
TEST(ImageHeadersTest, SizesMeetTheBuffersBoundThenTheCallers)
{
    const core::ImageBounds bounds{4, 12};
    // At four bytes a pixel, 16384 x 32768 would be 2^31 bytes, one more than a signed 32-bit
    // integer holds; one row less fits.
    EXPECT_TRUE(core::fitsInPictureBuffer(16384, 32767));
    EXPECT_FALSE(core::fitsInPictureBuffer(16384, 32768));
    EXPECT_EQ("(no exception)", testing_support::messageOf([&] { core::checkPictureSize(4, 3, bounds, "p"); }));
    EXPECT_EQ("Image too large (65536 x 32768): p",
              testing_support::messageOf([&] { core::checkPictureSize(65536, 32768, bounds, "p"); }));
    // 3 x 5 is 15 pixels and breaks both of the caller's bounds, so this fixes that the side is
    // reported before the area.
    EXPECT_EQ("Image too large (3 x 5, more than 4 pixels a side): p",
              testing_support::messageOf([&] { core::checkPictureSize(3, 5, bounds, "p"); }));
    EXPECT_EQ("Image too large (4 x 4, more than 12 pixels): p",
              testing_support::messageOf([&] { core::checkPictureSize(4, 4, bounds, "p"); }));
}
