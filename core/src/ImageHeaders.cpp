#include "core/src/ImageHeaders"

#include "core/src/Exception"
#include "core/src/FileSystem"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace core {

namespace {

// The pixel data a file's header declares, as far as its own bytes tell.
struct DeclaredData
{
    int64_t width;
    int64_t height;
    // The fewest bytes a file with that header can have; 0 when the format does not tell.
    double leastFileSize;
    // False when the header names no kind of pixel data the library decodes.
    bool decodable = true;
    // Run-length packets, walked before decoding.
    bool runLength = false;
};

unsigned le16(const uint8_t* p)
{
    return unsigned(p[0]) | unsigned(p[1]) << 8;
}

uint32_t le32(const uint8_t* p)
{
    return uint32_t(le16(p)) | uint32_t(le16(p + 2)) << 16;
}

uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

constexpr int kHeadBytes = 34;

// Uncompressed data is stored whole; a run-length packet covers at most 128 pixels in one byte
// plus one pixel.
DeclaredData targaData(const uint8_t* head)
{
    int64_t width = le16(head + 12);
    int64_t height = le16(head + 14);
    double pixels = double(width) * double(height);
    double pixelBytes = (head[16] + 7) / 8;
    double header = 18 + head[0] + (head[1] == 1 ? double(le16(head + 5)) * ((head[7] + 7) / 8) : 0.0);
    // Only the depths and the plain row order of the format's readers; no empty pictures.
    unsigned bits = head[16];
    unsigned mapBits = head[7];
    if (width == 0 || height == 0 || (head[17] & 0xC0) != 0 || head[1] > 1 ||
        (bits != 8 && bits != 15 && bits != 16 && bits != 24 && bits != 32) ||
        (head[1] == 1 && mapBits != 15 && mapBits != 16 && mapBits != 24 && mapBits != 32))
        return {width, height, 0, false};
    switch (head[2]) {
    case 1:
    case 2:
    case 3:
        return {width, height, header + pixels * pixelBytes};
    case 9:
    case 10:
    case 11:
        return {width, height, header + std::ceil(pixels / 128) * (1 + pixelBytes), true, true};
    default:
        return {width, height, 0, false};
    }
}

// Rows of uncompressed data are padded to 4 bytes, the last one possibly not. The run-length
// forms can skip pixels or end the picture in two bytes, so no size can be checked: they are not
// decoded.
DeclaredData bitmapData(const uint8_t* head)
{
    uint32_t infoSize = le32(head + 14);
    int64_t width;
    int64_t height;
    unsigned bits;
    uint32_t compression = 0;
    if (infoSize == 12) {
        // The OS/2 header: 16-bit sizes, never compressed.
        width = le16(head + 18);
        height = le16(head + 20);
        bits = le16(head + 24);
    } else if (infoSize >= 40) {
        width = int32_t(le32(head + 18));
        height = std::abs(int64_t(int32_t(le32(head + 22))));
        bits = le16(head + 28);
        compression = le32(head + 30);
    } else {
        return {0, 0, 0, false};
    }
    if (compression != 0 && compression != 3)
        return {width, height, 0, false};
    if (width <= 0 || height == 0)
        return {width, height, 0};
    // The pixels start at the offset the file header gives, past the masks and the palette.
    double masks = compression == 3 && infoSize == 40 ? 12 : 0;
    double start = std::max(double(le32(head + 10)), 14 + double(infoSize) + masks);
    double rowBits = double(width) * bits;
    double stride = std::ceil(rowBits / 32) * 4;
    return {width, height, start + stride * double(height - 1) + std::ceil(rowBits / 8)};
}

// Deflate turns at most 258 bytes into two bits, so the data cannot shrink below 1/1032 of the
// pixels' size.
DeclaredData pngData(const uint8_t* head)
{
    int64_t width = be32(head + 16);
    int64_t height = be32(head + 20);
    static const int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
    unsigned colourType = head[25];
    if (colourType > 6 || kChannels[colourType] == 0)
        return {width, height, 0};
    double pixelBits = double(width) * double(height) * kChannels[colourType] * head[24];
    return {width, height, std::floor(pixelBits / 8 / 1032)};
}

// Reads a file byte by byte through a buffer; 0 past the end.
class ByteReader
{
public:
    explicit ByteReader(File& file) : m_file(file), m_size(file.getSize()) {}

    bool atEnd() const { return m_at >= m_size; }
    int position() const { return m_at; }
    void skip(int n) { m_at = n > m_size - m_at ? m_size : m_at + n; }
    uint8_t next()
    {
        if (m_at >= m_size)
            return 0;
        if (m_at < m_start || m_at >= m_start + m_length) {
            m_start = m_at;
            m_length = std::min(m_size - m_at, int(sizeof(m_buffer)));
            m_file.seek(m_start);
            m_file.read(m_buffer, m_length);
        }
        return m_buffer[m_at++ - m_start];
    }
    unsigned next16()
    {
        unsigned high = next();
        return high << 8 | next();
    }

private:
    File& m_file;
    int m_size;
    int m_at = 0;
    int m_start = 0;
    int m_length = 0;
    uint8_t m_buffer[16384];
};

// The frame header of a Huffman-coded JPEG (baseline, extended or progressive). Every 8 x 8
// block of a component costs at least one bit in a progressive file's first DC scan and two
// (a DC code and an end of block) in a sequential one; a file may carry the scans of its
// smallest component only. The decoder fills a cut file with grey, so a file without its end
// marker counts as too short. Arithmetic coding costs next to nothing per block and the other
// processes are not decoded: neither is checked, so neither is decoded. Leaves the position
// anywhere.
DeclaredData jpegData(File& file)
{
    ByteReader in(file);
    in.skip(2);
    DeclaredData data{0, 0, 0, false};
    bool framed = false;
    while (!in.atEnd()) {
        uint8_t byte = in.next();
        if (byte != 0xFF)
            continue;   // entropy-coded data, or stray bytes the decoder skips
        uint8_t marker = in.next();
        while (marker == 0xFF && !in.atEnd())
            marker = in.next();   // fill bytes
        // Stuffed zeros and restart markers belong to the entropy-coded data.
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (marker == 0xD9)
            return framed ? data : DeclaredData{0, 0, 0, false};
        int segment = in.position();
        unsigned length = in.next16();
        if (length < 2 || (marker == 0xDA && !framed))
            return {data.width, data.height, 0, false};
        bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && !framed) {
            framed = true;
            in.next();   // precision
            int64_t height = in.next16();
            int64_t width = in.next16();
            int components = in.next();
            data = {width, height, 0};
            if (marker > 0xC2)
                return {width, height, 0, false};
            if (components < 1 || components > 4 || width == 0 || height == 0)
                return data;
            int sampling[4][2];
            int hMax = 1;
            int vMax = 1;
            for (int c = 0; c < components; ++c) {
                in.next();
                uint8_t factors = in.next();
                in.next();
                sampling[c][0] = std::max(1, factors >> 4);
                sampling[c][1] = std::max(1, factors & 15);
                hMax = std::max(hMax, sampling[c][0]);
                vMax = std::max(vMax, sampling[c][1]);
            }
            double fewestBlocks = 0;
            for (int c = 0; c < components; ++c) {
                double columns = std::ceil(std::ceil(double(width) * sampling[c][0] / hMax) / 8);
                double rows = std::ceil(std::ceil(double(height) * sampling[c][1] / vMax) / 8);
                fewestBlocks = c == 0 ? columns * rows : std::min(fewestBlocks, columns * rows);
            }
            double bitsPerBlock = marker == 0xC2 ? 1 : 2;
            data.leastFileSize = std::ceil(fewestBlocks * bitsPerBlock / 8);
        }
        in.skip(segment + int(length) - in.position());
    }
    // Cut before its end marker.
    if (framed)
        data.leastFileSize = std::max(data.leastFileSize, double(in.position()) + 1);
    return data;
}

// FreeImage's run-length TGA reader misreads packets that cross the end of a row (reading past
// its buffer), writes past the picture for one that runs beyond its last pixel and reads past the
// data for packets the file does not hold. The packets are walked here and expanded: the library
// is handed the same picture stored uncompressed, its header, identification and colour map as
// they were. 0 when the packets cover the picture exactly, else "Error loading" (1) or "too
// short" (2).
int expandTargaRuns(File& file, const uint8_t* head, std::vector<uint8_t>& out)
{
    ByteReader in(file);
    const unsigned pixelBytes = (head[16] + 7) / 8;
    const int map = head[1] == 1 ? int(le16(head + 5)) * int((head[7] + 7) / 8) : 0;
    int64_t left = int64_t(le16(head + 12)) * le16(head + 14);
    const int prefix = 18 + head[0] + map;
    if (prefix > file.getSize())
        return 2;
    out.clear();
    out.reserve(size_t(prefix) + size_t(left) * pixelBytes);
    for (int i = 0; i < prefix; ++i)
        out.push_back(in.next());
    out[2] = uint8_t(head[2] - 8);
    while (left > 0) {
        if (in.atEnd())
            return 2;
        uint8_t packet = in.next();
        int count = (packet & 0x7f) + 1;
        if (count > left)
            return 1;
        int bytes = int(pixelBytes) * (packet & 0x80 ? 1 : count);
        if (in.position() + bytes > file.getSize())
            return 2;
        if (packet & 0x80) {
            uint8_t pixel[4];
            for (unsigned b = 0; b < pixelBytes; ++b)
                pixel[b] = in.next();
            for (int p = 0; p < count; ++p)
                out.insert(out.end(), pixel, pixel + pixelBytes);
        } else {
            for (int b = 0; b < bytes; ++b)
                out.push_back(in.next());
        }
        left -= count;
    }
    return 0;
}

DeclaredData declaredData(PictureFormat format, const uint8_t* head, int length)
{
    // A file too short for the fields read here is too short for its reader.
    switch (format) {
    case PictureFormat::Targa:
        return length >= 18 ? targaData(head) : DeclaredData{0, 0, 0, false};
    case PictureFormat::Bitmap:
        if (length < 26 || head[0] != 'B' || head[1] != 'M' || (length < 34 && le32(head + 14) != 12))
            return {0, 0, 0, false};
        return bitmapData(head);
    case PictureFormat::Png:
        if (length < 26 || memcmp(head, "\x89PNG\r\n\x1a\n", 8) != 0 || memcmp(head + 12, "IHDR", 4) != 0)
            return {0, 0, 0, false};
        return pngData(head);
    case PictureFormat::Jpeg:
        break;   // read from the file, by jpegData
    }
    return {0, 0, 0};
}

} // namespace

bool fitsInPictureBuffer(int64_t width, int64_t height)
{
    return width <= INT32_MAX / 4 / height;
}

void checkPictureSize(int64_t width, int64_t height, const ImageBounds& bounds, const char* fileName)
{
    if (!fitsInPictureBuffer(width, height))
        throw Exception("Image too large (%lld x %lld): %s", (long long)width, (long long)height, fileName);
    if (width > bounds.maxSide || height > bounds.maxSide)
        throw Exception("Image too large (%lld x %lld, more than %lld pixels a side): %s", (long long)width,
                        (long long)height, (long long)bounds.maxSide, fileName);
    if (width * height > bounds.maxPixels)
        throw Exception("Image too large (%lld x %lld, more than %lld pixels): %s", (long long)width,
                        (long long)height, (long long)bounds.maxPixels, fileName);
}

void checkPictureHeader(PictureFormat format, File& file, const ImageBounds& bounds, const char* fileName,
                        std::vector<uint8_t>& uncompressed)
{
    uncompressed.clear();
    // Our own reading of the header first: the library's header-only load is no safer than its
    // reader on a crafted file.
    DeclaredData data{0, 0, 0};
    if (format == PictureFormat::Jpeg) {
        data = jpegData(file);
    } else {
        uint8_t head[kHeadBytes];
        int length = std::min(file.getSize(), kHeadBytes);
        file.read(head, length);
        data = declaredData(format, head, length);
    }
    file.seek(0);
    if (!data.decodable)
        throw Exception("Error loading: %s", fileName);
    if (data.width > 0 && data.height > 0)
        checkPictureSize(data.width, data.height, bounds, fileName);
    if (data.leastFileSize > double(file.getSize()))
        throw Exception("Image file too short for %lld x %lld: %s", (long long)data.width,
                        (long long)data.height, fileName);
    // A footer whose extension area lies beyond the file leaves the reader's record of it unread.
    if (format == PictureFormat::Targa && file.getSize() >= 26) {
        uint8_t footer[26];
        file.seek(file.getSize() - 26);
        file.read(footer, 26);
        file.seek(0);
        uint32_t extension = le32(footer);
        if (memcmp(footer + 8, "TRUEVISION-XFILE.", 18) == 0 && extension != 0 &&
            int64_t(extension) + 495 > int64_t(file.getSize()))
            throw Exception("Error loading: %s", fileName);
    }
    if (format == PictureFormat::Targa && data.runLength) {
        uint8_t head[18];
        file.read(head, 18);
        int fit = expandTargaRuns(file, head, uncompressed);
        file.seek(0);
        if (fit == 1)
            throw Exception("Error loading: %s", fileName);
        if (fit == 2)
            throw Exception("Image file too short for %lld x %lld: %s", (long long)data.width,
                            (long long)data.height, fileName);
    }
}

} // namespace core
