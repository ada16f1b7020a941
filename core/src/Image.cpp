#include "core/src/Image"

#include "core/src/Debug"
#include "core/src/Exception"
#include "core/src/FileSystem"
#include "core/src/Platform"
#include "core/src/ReplaceFile"
#include "core/src/ScopedPtr"

#include <FreeImage.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

// Our stored order is FreeImage's: a 32-bit pixel is copied byte for byte.
static_assert(FI_RGBA_RED == 2 && FI_RGBA_GREEN == 1 && FI_RGBA_BLUE == 0 && FI_RGBA_ALPHA == 3,
              "FreeImage stores pixels as blue, green, red, alpha");

namespace core {

namespace {

bool g_messageHandlerInstalled = false;

// FreeImage calls these from C: nothing may unwind through it.

void DLL_CALLCONV showFreeImageMessage(FREE_IMAGE_FORMAT, const char* message)
{
    try {
        debugPrint("FreeImage error: %s\n", message ? message : "");
    } catch (...) {
    }
}

void reportCallbackFailure(const char* message)
{
    try {
        debugPrint("%s\n", message);
    } catch (...) {
    }
}

// The body's result, or the failure value after reporting what it threw.
template <typename R, typename Body>
R guardCallback(R failure, Body body)
{
    try {
        return body();
    } catch (const Exception& e) {
        reportCallbackFailure(e.getMessage());
    } catch (const std::exception& e) {
        reportCallbackFailure(e.what());
    } catch (...) {
    }
    return failure;
}

unsigned DLL_CALLCONV readFile(void* buffer, unsigned size, unsigned count, fi_handle handle)
{
    return guardCallback(0u, [&]() -> unsigned {
        if (size == 0 || count == 0)
            return 0;
        File* file = static_cast<File*>(handle);
        int64_t remaining = std::max<int64_t>(0, int64_t(file->getSize()) - int64_t(file->getPosition()));
        if (remaining < int64_t(size) * int64_t(count))
            count = static_cast<unsigned>(remaining / size);
        // At most the file's size, which fits an int.
        file->read(buffer, static_cast<int>(int64_t(size) * int64_t(count)));
        return count;
    });
}

unsigned DLL_CALLCONV writeFile(void*, unsigned, unsigned, fi_handle)
{
    return 0;
}

int DLL_CALLCONV seekFile(fi_handle handle, long offset, int origin)
{
    return guardCallback(-1, [&] {
        File* file = static_cast<File*>(handle);
        int64_t target;
        switch (origin) {
        case SEEK_SET:
            target = offset;
            break;
        case SEEK_CUR:
            target = int64_t(file->getPosition()) + offset;
            break;
        case SEEK_END:
            target = int64_t(file->getSize()) + offset;
            break;
        default:
            return 0;
        }
        if (target < 0 || target > INT32_MAX)
            return -1;
        file->seek(static_cast<int>(target));
        return 0;
    });
}

long DLL_CALLCONV tellFile(fi_handle handle)
{
    return guardCallback(-1L, [&] { return long(static_cast<File*>(handle)->getPosition()); });
}

// The file a picture is saved to, and whether a write to it failed: some encoders do not look
// at what the write returns.
struct SaveTarget
{
    File& file;
    bool failed;
};

unsigned DLL_CALLCONV writeTarget(void* buffer, unsigned size, unsigned count, fi_handle handle)
{
    SaveTarget* target = static_cast<SaveTarget*>(handle);
    const unsigned written = guardCallback(0u, [&]() -> unsigned {
        const int64_t bytes = int64_t(size) * int64_t(count);
        if (bytes == 0)
            return count;
        if (bytes > INT32_MAX)
            return 0;
        target->file.write(buffer, static_cast<int>(bytes));
        return count;
    });
    if (written != count)
        target->failed = true;
    return written;
}

unsigned DLL_CALLCONV readTarget(void* buffer, unsigned size, unsigned count, fi_handle handle)
{
    return readFile(buffer, size, count, &static_cast<SaveTarget*>(handle)->file);
}

int DLL_CALLCONV seekTarget(fi_handle handle, long offset, int origin)
{
    SaveTarget* target = static_cast<SaveTarget*>(handle);
    const int result = seekFile(&target->file, offset, origin);
    if (result != 0)
        target->failed = true;
    return result;
}

long DLL_CALLCONV tellTarget(fi_handle handle)
{
    return tellFile(&static_cast<SaveTarget*>(handle)->file);
}

ReplaceOptions pictureReplacement()
{
    // A picture is the player's, as a save is: a link under its name leads to where it is kept.
    ReplaceOptions options;
    options.followLinks = true;
    return options;
}

class Bitmap
{
public:
    explicit Bitmap(FIBITMAP* bitmap) : m_bitmap(bitmap) {}
    ~Bitmap()
    {
        if (m_bitmap)
            FreeImage_Unload(m_bitmap);
    }
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;

    FIBITMAP* get() const { return m_bitmap; }
    FIBITMAP* release()
    {
        FIBITMAP* bitmap = m_bitmap;
        m_bitmap = nullptr;
        return bitmap;
    }
    void reset(FIBITMAP* bitmap)
    {
        if (m_bitmap)
            FreeImage_Unload(m_bitmap);
        m_bitmap = bitmap;
    }

private:
    FIBITMAP* m_bitmap;
};

// Whether width x height x 4 bytes stay within INT32_MAX; both sides positive.
bool fitsInBuffer(int64_t width, int64_t height)
{
    return width <= INT32_MAX / 4 / height;
}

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

// A picture held in memory, read as a file.
class BytesFile : public File
{
public:
    BytesFile(const char* name, std::vector<uint8_t> bytes) : m_name(name), m_bytes(std::move(bytes)) {}

    void read(void* dst, int n) override
    {
        if (n < 0 || n > getRemaining())
            throw FileReadFailedException("Read failed on file %s", m_name.c_str());
        memcpy(dst, m_bytes.data() + m_at, size_t(n));
        m_at += n;
    }
    void write(const void*, int) override { throw FileWriteFailedException("Write failed on file %s", m_name.c_str()); }
    void seek(int position) override
    {
        if (position < 0 || position > getSize())
            throw FileReadFailedException("Read failed on file %s", m_name.c_str());
        m_at = position;
    }
    void skip(int offset) override { seek(m_at + offset); }
    const char* getName() const override { return m_name.c_str(); }
    int getPosition() override { return m_at; }
    int getSize() override { return int(m_bytes.size()); }

private:
    std::string m_name;
    std::vector<uint8_t> m_bytes;
    int m_at = 0;
};

DeclaredData declaredData(FREE_IMAGE_FORMAT format, const uint8_t* head, int length)
{
    // A file too short for the fields read here is too short for its reader.
    switch (format) {
    case FIF_TARGA:
        return length >= 18 ? targaData(head) : DeclaredData{0, 0, 0, false};
    case FIF_BMP:
        if (length < 26 || head[0] != 'B' || head[1] != 'M' || (length < 34 && le32(head + 14) != 12))
            return {0, 0, 0, false};
        return bitmapData(head);
    case FIF_PNG:
        if (length < 26 || memcmp(head, "\x89PNG\r\n\x1a\n", 8) != 0 || memcmp(head + 12, "IHDR", 4) != 0)
            return {0, 0, 0, false};
        return pngData(head);
    default:
        return {0, 0, 0};
    }
}

// The buffer's bound, then the caller's.
void checkSize(int64_t width, int64_t height, const ImageBounds& bounds, const char* fileName)
{
    if (!fitsInBuffer(width, height))
        throw Exception("Image too large (%lld x %lld): %s", (long long)width, (long long)height, fileName);
    if (width > bounds.maxSide || height > bounds.maxSide)
        throw Exception("Image too large (%lld x %lld, more than %lld pixels a side): %s", (long long)width,
                        (long long)height, (long long)bounds.maxSide, fileName);
    if (width * height > bounds.maxPixels)
        throw Exception("Image too large (%lld x %lld, more than %lld pixels): %s", (long long)width,
                        (long long)height, (long long)bounds.maxPixels, fileName);
}

// A crafted header could make the library allocate gigabytes or walk millions of missing rows:
// its declared size is checked before any pixel is decoded. Leaves the file at its start. A
// run-length TGA's picture stored uncompressed goes to `uncompressed`, which stays empty for any
// other file.
void checkDeclaredSize(FREE_IMAGE_FORMAT format, File& file, const ImageBounds& bounds, const char* fileName,
                       std::vector<uint8_t>& uncompressed)
{
    // Our own reading of the header first: the library's header-only load is no safer than its
    // reader on a crafted file.
    DeclaredData data{0, 0, 0};
    if (format == FIF_JPEG) {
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
        checkSize(data.width, data.height, bounds, fileName);
    if (data.leastFileSize > double(file.getSize()))
        throw Exception("Image file too short for %lld x %lld: %s", (long long)data.width,
                        (long long)data.height, fileName);
    // A footer whose extension area lies beyond the file leaves the reader's record of it unread.
    if (format == FIF_TARGA && file.getSize() >= 26) {
        uint8_t footer[26];
        file.seek(file.getSize() - 26);
        file.read(footer, 26);
        file.seek(0);
        uint32_t extension = le32(footer);
        if (memcmp(footer + 8, "TRUEVISION-XFILE.", 18) == 0 && extension != 0 &&
            int64_t(extension) + 495 > int64_t(file.getSize()))
            throw Exception("Error loading: %s", fileName);
    }
    if (format == FIF_TARGA && data.runLength) {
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

// The library's own reading of the header, within the same bounds. Leaves the file at its start.
void checkLibraryHeader(FREE_IMAGE_FORMAT format, FreeImageIO& io, File& file, const ImageBounds& bounds,
                        const char* fileName)
{
    if (FreeImage_FIFSupportsNoPixels(format)) {
        Bitmap header(FreeImage_LoadFromHandle(format, &io, &file, FIF_LOAD_NOPIXELS));
        file.seek(0);
        if (!header.get())
            throw Exception("Error loading: %s", fileName);
        int64_t width = FreeImage_GetWidth(header.get());
        int64_t height = FreeImage_GetHeight(header.get());
        if (width <= 0 || height <= 0)
            throw Exception("Error loading: %s", fileName);
        checkSize(width, height, bounds, fileName);
    }
}

// The formats decoded, in FreeImage's own order of identification: each has its declared size
// checked against the file before decoding. Any other format is refused before its reader runs.
const FREE_IMAGE_FORMAT kAcceptedFormats[] = {FIF_BMP, FIF_JPEG, FIF_PNG, FIF_TARGA};

bool isAccepted(FREE_IMAGE_FORMAT format)
{
    return std::find(std::begin(kAcceptedFormats), std::end(kAcceptedFormats), format) != std::end(kAcceptedFormats);
}

enum Fill
{
    Zeroed,
    Overwritten   // the caller writes every byte
};

// The pixels of an image of that size; null for an empty size.
uint8_t* newPixels(int width, int height, Fill fill)
{
    if (width <= 0 || height <= 0)
        return nullptr;
    if (!fitsInBuffer(width, height))
        throw Exception("Image too large (%d x %d)", width, height);
    size_t bytes = size_t(width) * size_t(height) * 4;
    return fill == Zeroed ? new uint8_t[bytes]() : new uint8_t[bytes];
}

bool isPowerOfTwo(int n)
{
    return n > 0 && (n & (n - 1)) == 0;
}

// A float coordinate clamped to a pixel index 0..last; not-a-number counts as 0.
int clampIndex(float f, int last)
{
    if (!(f > 0.0f))
        return 0;
    if (f >= float(last))
        return last;
    return int(f);
}

float clampCoordinate(float f, int last)
{
    if (!(f > 0.0f))
        return 0.0f;
    return std::min(f, float(last));
}

uint8_t roundChannel(double value)
{
    double rounded = value + 0.5;
    if (!(rounded > 0.0))
        return 0;
    if (rounded >= 255.0)
        return 255;
    return uint8_t(rounded);
}

const float kBlurWeights[2][3][3] = {
    {{0.01f, 0.08f, 0.01f}, {0.08f, 0.64f, 0.08f}, {0.01f, 0.08f, 0.01f}},
    {{0.0625f, 0.125f, 0.0625f}, {0.125f, 0.25f, 0.125f}, {0.0625f, 0.125f, 0.0625f}},
};

} // namespace

Image::Image() : m_width(0), m_height(0), m_pixels(nullptr), m_bitmap(nullptr)
{
}

Image::Image(int width, int height) : m_width(0), m_height(0), m_pixels(nullptr), m_bitmap(nullptr)
{
    if (!g_messageHandlerInstalled) {
        FreeImage_SetOutputMessage(&showFreeImageMessage);
        g_messageHandlerInstalled = true;
    }
    allocate(width, height, true);
}

Image::Image(const char* fileName) : Image(fileName, ImageBounds()) {}

Image::Image(const char* fileName, const ImageBounds& bounds)
    : m_width(0), m_height(0), m_pixels(nullptr), m_bitmap(nullptr)
{
    ScopedPtr<File> file(FileSystem::openFile(fileName));
    FreeImageIO io;
    io.read_proc = &readFile;
    io.write_proc = &writeFile;
    io.seek_proc = &seekFile;
    io.tell_proc = &tellFile;

    // Only the readers of the accepted formats ever see the bytes.
    FREE_IMAGE_FORMAT format = FIF_UNKNOWN;
    for (FREE_IMAGE_FORMAT accepted : kAcceptedFormats) {
        if (FreeImage_ValidateFromHandle(accepted, &io, file.get())) {
            format = accepted;
            break;
        }
    }
    if (format == FIF_UNKNOWN)
        format = FreeImage_GetFIFFromFilename(fileName);
    if (!isAccepted(format))
        throw Exception("Unknown file format: %s", fileName);
    if (!FreeImage_FIFSupportsReading(format))
        throw Exception("No image loader: %s", fileName);

    // Identification leaves the position where it found it, at the start.
    std::vector<uint8_t> uncompressed;
    checkDeclaredSize(format, *file, bounds, fileName, uncompressed);
    if (!uncompressed.empty())
        file.reset(new BytesFile(fileName, std::move(uncompressed)));
    checkLibraryHeader(format, io, *file, bounds, fileName);
    Bitmap bitmap(FreeImage_LoadFromHandle(format, &io, file.get(), 0));
    file.reset();
    if (!bitmap.get())
        throw Exception("Error loading: %s", fileName);
    if (FreeImage_GetImageType(bitmap.get()) != FIT_BITMAP)
        throw Exception("Unknown bitmap type: %s", fileName);

    unsigned bits = FreeImage_GetBPP(bitmap.get());
    if (bits != 24 && bits != 32) {
        bitmap.reset(FreeImage_ConvertTo32Bits(bitmap.get()));
        if (!bitmap.get())
            throw Exception("Error loading: %s", fileName);
        bits = FreeImage_GetBPP(bitmap.get());
        if (bits != 32)
            throw Exception("Error loading: %s", fileName);
    }

    int64_t width = FreeImage_GetWidth(bitmap.get());
    int64_t height = FreeImage_GetHeight(bitmap.get());
    if (width <= 0 || height <= 0 || !fitsInBuffer(width, height))
        throw Exception("Error loading: %s", fileName);
    size_t row = size_t(width) * 4;

    // A 32-bit bitmap without row padding becomes the buffer itself, turned upright in place
    // (FreeImage keeps the bottom row first).
    if (bits == 32 && FreeImage_GetPitch(bitmap.get()) == row) {
        m_bitmap = bitmap.release();
        m_pixels = FreeImage_GetBits(m_bitmap);
        m_width = int(width);
        m_height = int(height);
        flipVertical();
        return;
    }

    allocate(int(width), int(height), false);
    for (int y = 0; y < m_height; ++y) {
        const uint8_t* src = FreeImage_GetScanLine(bitmap.get(), m_height - 1 - y);
        uint8_t* dst = m_pixels + size_t(y) * row;
        if (bits == 32) {
            memcpy(dst, src, row);
            continue;
        }
        for (int x = 0; x < m_width; ++x, src += 3, dst += 4) {
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
            dst[3] = 255;
        }
    }
}

Image::Image(const Image& other) : m_width(0), m_height(0), m_pixels(nullptr), m_bitmap(nullptr)
{
    *this = other;
}

Image& Image::operator=(const Image& other)
{
    if (this == &other)
        return *this;
    uint8_t* pixels = newPixels(other.m_width, other.m_height, Overwritten);
    if (pixels)
        memcpy(pixels, other.m_pixels, size_t(other.m_width) * size_t(other.m_height) * 4);
    replacePixels(pixels, other.m_width, other.m_height);
    return *this;
}

Image::~Image()
{
    releasePixels();
}

void Image::allocate(int width, int height, bool zeroed)
{
    replacePixels(newPixels(width, height, zeroed ? Zeroed : Overwritten), width, height);
}

void Image::replacePixels(uint8_t* pixels, int width, int height)
{
    releasePixels();
    m_pixels = pixels;
    m_width = pixels ? width : 0;
    m_height = pixels ? height : 0;
}

void Image::releasePixels()
{
    if (m_bitmap)
        FreeImage_Unload(m_bitmap);
    else
        delete[] m_pixels;
    m_bitmap = nullptr;
    m_pixels = nullptr;
}

void Image::save(const char* fileName, bool alpha) const
{
    FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(fileName);
    if (format == FIF_UNKNOWN)
        throw Exception("Unknown file format: %s", fileName);

    unsigned bits = alpha ? 32 : 24;
    Bitmap bitmap(FreeImage_Allocate(m_width, m_height, int(bits), 0, 0, 0));
    if (!bitmap.get())
        throw Exception("Failed to save image: %s", fileName);
    size_t row = size_t(m_width) * 4;
    for (int y = 0; y < m_height; ++y) {
        uint8_t* dst = FreeImage_GetScanLine(bitmap.get(), m_height - 1 - y);
        const uint8_t* src = m_pixels + size_t(y) * row;
        if (alpha) {
            memcpy(dst, src, row);
            continue;
        }
        for (int x = 0; x < m_width; ++x, src += 4, dst += 3) {
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
        }
    }
    // Written beside the name and renamed over it once the close succeeded: a failed save keeps
    // the old picture.
    try {
        replaceFile(
            fileName,
            [&](File& file) {
                SaveTarget target{file, false};
                FreeImageIO io;
                io.read_proc = &readTarget;
                io.write_proc = &writeTarget;
                io.seek_proc = &seekTarget;
                io.tell_proc = &tellTarget;
                if (!FreeImage_SaveToHandle(format, bitmap.get(), &io, &target, 0) || target.failed)
                    throw Exception("Failed to save image: %s", fileName);
            },
            pictureReplacement());
    } catch (const Exception&) {
        throw Exception("Failed to save image: %s", fileName);
    }
}

void Image::clear(const Color& color)
{
    fillRect(0, 0, m_width, m_height, color);
}

void Image::setPixel(int x, int y, const Color& color)
{
    uint8_t* p = m_pixels + (size_t(x) + size_t(y) * size_t(m_width)) * 4;
    p[0] = color.b;
    p[1] = color.g;
    p[2] = color.r;
    p[3] = color.a;
}

Color Image::getPixel(int x, int y) const
{
    const uint8_t* p = m_pixels + (size_t(x) + size_t(y) * size_t(m_width)) * 4;
    return Color(p[2], p[1], p[0], p[3]);
}

void Image::fillRect(int x, int y, int w, int h, const Color& color)
{
    int64_t x0 = std::max<int64_t>(x, 0);
    int64_t y0 = std::max<int64_t>(y, 0);
    int64_t x1 = std::min<int64_t>(int64_t(x) + w - 1, m_width - 1);
    int64_t y1 = std::min<int64_t>(int64_t(y) + h - 1, m_height - 1);
    const uint8_t bytes[4] = {color.b, color.g, color.r, color.a};
    for (int64_t py = y0; py <= y1; ++py) {
        uint8_t* p = m_pixels + (size_t(py) * size_t(m_width) + size_t(x0)) * 4;
        for (int64_t px = x0; px <= x1; ++px, p += 4)
            memcpy(p, bytes, 4);
    }
}

void Image::copy(int dstX, int dstY, const Image& src, int srcX, int srcY, int w, int h)
{
    for (int64_t r = 0; r < h; ++r) {
        int64_t ty = dstY + r;
        int64_t sy = srcY + r;
        if (ty < 0 || ty >= m_height || sy < 0 || sy >= src.m_height)
            continue;
        for (int64_t k = 0; k < w; ++k) {
            int64_t tx = dstX + k;
            int64_t sx = srcX + k;
            if (tx < 0 || tx >= m_width || sx < 0 || sx >= src.m_width)
                continue;
            memcpy(m_pixels + (size_t(ty) * size_t(m_width) + size_t(tx)) * 4,
                   src.m_pixels + (size_t(sy) * size_t(src.m_width) + size_t(sx)) * 4, 4);
        }
    }
}

Vec4 Image::sampleNearestClamp(float u, float v) const
{
    if (!m_pixels)
        return Vec4();
    int x = clampIndex(std::floor(u + 0.5f), m_width - 1);
    int y = clampIndex(std::floor(v + 0.5f), m_height - 1);
    Color c = getPixel(x, y);
    return Vec4(c.r, c.g, c.b, c.a);
}

Vec4 Image::sampleLinearClamp(float u, float v) const
{
    if (!m_pixels)
        return Vec4();
    float cu = clampCoordinate(u, m_width - 1);
    float cv = clampCoordinate(v, m_height - 1);
    int x0 = int(std::floor(cu));
    int y0 = int(std::floor(cv));
    int x1 = std::min(x0 + 1, m_width - 1);
    int y1 = std::min(y0 + 1, m_height - 1);
    float fx = cu - float(x0);
    float fy = cv - float(y0);
    float w00 = (1.0f - fx) * (1.0f - fy);
    float w10 = fx * (1.0f - fy);
    float w01 = (1.0f - fx) * fy;
    float w11 = fx * fy;
    const uint8_t* p00 = m_pixels + (size_t(y0) * size_t(m_width) + size_t(x0)) * 4;
    const uint8_t* p10 = m_pixels + (size_t(y0) * size_t(m_width) + size_t(x1)) * 4;
    const uint8_t* p01 = m_pixels + (size_t(y1) * size_t(m_width) + size_t(x0)) * 4;
    const uint8_t* p11 = m_pixels + (size_t(y1) * size_t(m_width) + size_t(x1)) * 4;
    float c[4];
    for (int i = 0; i < 4; ++i)
        c[i] = w00 * p00[i] + w10 * p10[i] + w01 * p01[i] + w11 * p11[i];
    return Vec4(c[2], c[1], c[0], c[3]);
}

void Image::resample(int newWidth, int newHeight)
{
    if (newWidth < 1 || newHeight < 1 || !m_pixels)
        return;
    uint8_t* pixels = newPixels(newWidth, newHeight, Overwritten);
    float sx = float(newWidth) / float(m_width);
    float sy = float(newHeight) / float(m_height);
    float ox = (sx - 1.0f) * 0.5f;
    float oy = (sy - 1.0f) * 0.5f;
    uint8_t* dst = pixels;
    for (int y = 0; y < newHeight; ++y) {
        for (int x = 0; x < newWidth; ++x, dst += 4) {
            Vec4 s = sampleLinearClamp((float(x) - ox) / sx, (float(y) - oy) / sy);
            dst[0] = roundChannel(s.z);
            dst[1] = roundChannel(s.y);
            dst[2] = roundChannel(s.x);
            dst[3] = roundChannel(s.w);
        }
    }
    replacePixels(pixels, newWidth, newHeight);
}

void Image::blur(int kernel)
{
    if ((kernel != 0 && kernel != 1) || !m_pixels)
        return;
    const float(*weights)[3] = kBlurWeights[kernel];
    uint8_t* pixels = newPixels(m_width, m_height, Overwritten);
    for (int y = 0; y < m_height; ++y) {
        for (int x = 0; x < m_width; ++x) {
            double sum[4] = {0, 0, 0, 0};
            for (int dy = -1; dy <= 1; ++dy) {
                int py = std::min(std::max(y + dy, 0), m_height - 1);
                for (int dx = -1; dx <= 1; ++dx) {
                    int px = std::min(std::max(x + dx, 0), m_width - 1);
                    double weight = weights[dy + 1][dx + 1];
                    const uint8_t* p = m_pixels + (size_t(py) * size_t(m_width) + size_t(px)) * 4;
                    for (int i = 0; i < 4; ++i)
                        sum[i] += weight * p[i];
                }
            }
            uint8_t* dst = pixels + (size_t(y) * size_t(m_width) + size_t(x)) * 4;
            for (int i = 0; i < 4; ++i)
                dst[i] = roundChannel(sum[i]);
        }
    }
    replacePixels(pixels, m_width, m_height);
}

void Image::downsample()
{
    if (!m_pixels)
        return;
    int width = std::max(m_width / 2, 1);
    int height = std::max(m_height / 2, 1);
    uint8_t* pixels = newPixels(width, height, Overwritten);
    auto at = [this](int x, int y) {
        x = std::min(x, m_width - 1);
        y = std::min(y, m_height - 1);
        return m_pixels + (size_t(y) * size_t(m_width) + size_t(x)) * 4;
    };
    bool box = isPowerOfTwo(m_width) && isPowerOfTwo(m_height);
    uint8_t* dst = pixels;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x, dst += 4) {
            for (int i = 0; i < 4; ++i) {
                if (box) {
                    unsigned s = at(2 * x, 2 * y)[i] + at(2 * x + 1, 2 * y)[i] + at(2 * x, 2 * y + 1)[i] +
                                 at(2 * x + 1, 2 * y + 1)[i];
                    dst[i] = uint8_t(s / 4);
                } else {
                    static const unsigned kTent[3] = {1, 2, 1};
                    unsigned s = 0;
                    for (int dy = 0; dy < 3; ++dy) {
                        for (int dx = 0; dx < 3; ++dx)
                            s += kTent[dx] * kTent[dy] * at(2 * x + dx, 2 * y + dy)[i];
                    }
                    dst[i] = uint8_t(s / 16);
                }
            }
        }
    }
    replacePixels(pixels, width, height);
}

void Image::dilate(const Color& key)
{
    if (!m_pixels)
        return;
    const uint8_t keyBytes[4] = {key.b, key.g, key.r, key.a};
    auto isKey = [&keyBytes](const uint8_t* p) { return memcmp(p, keyBytes, 4) == 0; };
    size_t bytes = size_t(m_width) * size_t(m_height) * 4;
    Image working(*this);
    uint8_t* out = working.m_pixels;
    static const int kNeighbours[4][2] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
    for (;;) {
        bool finished = true;
        bool progress = false;
        for (int y = 0; y < m_height; ++y) {
            for (int x = 0; x < m_width; ++x) {
                const uint8_t* p = m_pixels + (size_t(y) * size_t(m_width) + size_t(x)) * 4;
                if (!isKey(p))
                    continue;
                unsigned sum[4] = {0, 0, 0, 0};
                unsigned count = 0;
                for (const int* d : kNeighbours) {
                    int nx = x + d[0];
                    int ny = y + d[1];
                    if (nx < 0 || nx >= m_width || ny < 0 || ny >= m_height)
                        continue;
                    const uint8_t* n = m_pixels + (size_t(ny) * size_t(m_width) + size_t(nx)) * 4;
                    if (isKey(n))
                        continue;
                    for (int i = 0; i < 4; ++i)
                        sum[i] += n[i];
                    ++count;
                }
                if (count == 0) {
                    finished = false;
                    continue;
                }
                uint8_t* q = out + (p - m_pixels);
                for (int i = 0; i < 4; ++i)
                    q[i] = uint8_t(sum[i] / count);
                if (!isKey(q))
                    progress = true;
            }
        }
        memcpy(m_pixels, out, bytes);
        // An image of nothing but key, or averages that come out as the key, would never end.
        if (finished || !progress)
            return;
    }
}

void Image::flipVertical()
{
    size_t row = size_t(m_width) * 4;
    for (int i = 0; i < m_height / 2; ++i)
        std::swap_ranges(m_pixels + size_t(i) * row, m_pixels + size_t(i + 1) * row,
                         m_pixels + size_t(m_height - 1 - i) * row);
}

} // namespace core
