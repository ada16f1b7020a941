/*
 * Loads, saves and edits pictures held as one block of four-byte pixels, top row first, with
 * FreeImage doing the file formats. Loading identifies the format, has the header checked by
 * checkPictureHeader and checkLibraryHeader, and only then decodes; saving copies the pixels into
 * a FreeImage bitmap and writes that through replaceFile. Both reach the file through callbacks
 * that turn exceptions into failure returns. The pixels belong either to new[] or to a FreeImage
 * bitmap kept beside them, and m_bitmap tells releasePixels which. Operations that need a new
 * buffer fill it first and then hand it to replacePixels, so a failed allocation leaves the image
 * as it was.
 */
#include "core/src/Image"

#include "core/src/Debug"
#include "core/src/Exception"
#include "core/src/FileSystem"
#include "core/src/ImageHeaders"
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

// Keeps the sized constructor from registering the message handler again for each image.
bool g_messageHandlerInstalled = false;

// FreeImage calls these from C: nothing may unwind through it.

void DLL_CALLCONV showFreeImageMessage(FREE_IMAGE_FORMAT, const char* message)
{
    try {
        debugPrint("FreeImage error: %s\n", message ? message : "");
    } catch (...) {
    }
}

// Runs inside guardCallback's catch blocks, where a second exception would escape the guard, so a
// failure to print is swallowed.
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
    // Reached only after a throw. Each caller passes the value that means failure for its
    // callback: 0 items for reads and writes, -1 for seek and tell.
    return failure;
}

// Returns the number of whole items read, as fread does. A request past the end is cut to the
// items that still fit: with 10 bytes left and a size of 4, a count of 5 becomes 2 and 8 bytes are
// read.
unsigned DLL_CALLCONV readFile(void* buffer, unsigned size, unsigned count, fi_handle handle)
{
    return guardCallback(0u, [&]() -> unsigned {
        if (size == 0 || count == 0)
            return 0;
        // The cast from void* adjusts nothing, so the handle must have been made from a File*, not
        // from a pointer to a derived class.
        File* file = static_cast<File*>(handle);
        // Without the max, a position beyond the end would give a negative remainder and then a
        // huge unsigned count.
        int64_t remaining = std::max<int64_t>(0, int64_t(file->getSize()) - int64_t(file->getPosition()));
        if (remaining < int64_t(size) * int64_t(count))
            count = static_cast<unsigned>(remaining / size);
        // At most the file's size, which fits an int.
        file->read(buffer, static_cast<int>(int64_t(size) * int64_t(count)));
        return count;
    });
}

// Fills the write slot while loading, where there is nothing to write, and reports no items
// written.
unsigned DLL_CALLCONV writeFile(void*, unsigned, unsigned, fi_handle)
{
    return 0;
}

int DLL_CALLCONV seekFile(fi_handle handle, long offset, int origin)
{
    return guardCallback(-1, [&] {
        File* file = static_cast<File*>(handle);
        // Held in 64 bits so that a sum beyond the int range is still seen, and refused, by the
        // check below.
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
        // File::seek takes an int; a target that does not fit must be refused before the cast
        // changes it.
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
    // Set by a failed write or seek and never cleared, so one failure marks the whole save even if
    // later calls succeed.
    bool failed;
};

// All or nothing: the result is the full count, or 0 when the data exceeds an int or the file
// throws.
unsigned DLL_CALLCONV writeTarget(void* buffer, unsigned size, unsigned count, fi_handle handle)
{
    SaveTarget* target = static_cast<SaveTarget*>(handle);
    const unsigned written = guardCallback(0u, [&]() -> unsigned {
        const int64_t bytes = int64_t(size) * int64_t(count);
        // An empty write counts as done. Returning 0 for a size of 0 with a count of 5 would
        // differ from the count and mark the save as failed.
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

// While saving, the handle is a SaveTarget, so the read, seek and tell callbacks unwrap its file
// before calling the ones used for loading.
unsigned DLL_CALLCONV readTarget(void* buffer, unsigned size, unsigned count, fi_handle handle)
{
    return readFile(buffer, size, count, &static_cast<SaveTarget*>(handle)->file);
}

int DLL_CALLCONV seekTarget(fi_handle handle, long offset, int origin)
{
    SaveTarget* target = static_cast<SaveTarget*>(handle);
    const int result = seekFile(&target->file, offset, origin);
    // A failed seek is recorded too, since the next write would land in the wrong place.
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

// Owns one FreeImage bitmap, so a throw while loading or saving still unloads it. It may hold
// null, which is how a failed FreeImage call shows. Copying is deleted because two owners would
// unload the same bitmap twice.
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
    // Gives the bitmap up without unloading it; the caller has to do that from now on.
    FIBITMAP* release()
    {
        FIBITMAP* bitmap = m_bitmap;
        m_bitmap = nullptr;
        return bitmap;
    }
    // The argument is evaluated before the old bitmap is unloaded, so the old one can be the
    // source of a conversion passed in here. It must not be the bitmap already held, which would
    // be unloaded and then kept.
    void reset(FIBITMAP* bitmap)
    {
        if (m_bitmap)
            FreeImage_Unload(m_bitmap);
        m_bitmap = bitmap;
    }

private:
    FIBITMAP* m_bitmap;
};

// A picture held in memory, read as a file.
class BytesFile : public File
{
public:
    BytesFile(const char* name, std::vector<uint8_t> bytes) : m_name(name), m_bytes(std::move(bytes)) {}

    void read(void* dst, int n) override
    {
        // Checked before anything is copied or the position moves, so a refused read changes
        // nothing.
        if (n < 0 || n > getRemaining())
            throw FileReadFailedException("Read failed on file %s", m_name.c_str());
        memcpy(dst, m_bytes.data() + m_at, size_t(n));
        m_at += n;
    }
    void write(const void*, int) override { throw FileWriteFailedException("Write failed on file %s", m_name.c_str()); }
    void seek(int position) override
    {
        // The size itself is a legal position, meaning the end of the data.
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
        // Has to come before checkPictureSize, which divides by the height.
        if (width <= 0 || height <= 0)
            throw Exception("Error loading: %s", fileName);
        checkPictureSize(width, height, bounds, fileName);
    }
}

// The formats decoded, in FreeImage's own order of identification: each has its declared size
// checked against the file before decoding. Any other format is refused before its reader runs.
const FREE_IMAGE_FORMAT kAcceptedFormats[] = {FIF_BMP, FIF_JPEG, FIF_PNG, FIF_TARGA};

bool isAccepted(FREE_IMAGE_FORMAT format)
{
    return std::find(std::begin(kAcceptedFormats), std::end(kAcceptedFormats), format) != std::end(kAcceptedFormats);
}

// An accepted format's name for the header checks.
PictureFormat pictureFormat(FREE_IMAGE_FORMAT format)
{
    switch (format) {
    case FIF_BMP:
        return PictureFormat::Bitmap;
    case FIF_JPEG:
        return PictureFormat::Jpeg;
    case FIF_PNG:
        return PictureFormat::Png;
    // Stands for FIF_TARGA, the one accepted format without a case. A format added to
    // kAcceptedFormats needs its own case here, or its header would be checked as a Targa's.
    default:
        return PictureFormat::Targa;
    }
}

enum Fill
{
    Zeroed,
    Overwritten   // the caller writes every byte
};

// The pixels of an image of that size; null for an empty size.
uint8_t* newPixels(int width, int height, Fill fill)
{
    // Tested first because fitsInPictureBuffer divides by the height.
    if (width <= 0 || height <= 0)
        return nullptr;
    // The limit is INT32_MAX bytes at four bytes a pixel: a height of 1000 allows a width of up to
    // 536870.
    if (!fitsInPictureBuffer(width, height))
        throw Exception("Image too large (%d x %d)", width, height);
    size_t bytes = size_t(width) * size_t(height) * 4;
    return fill == Zeroed ? new uint8_t[bytes]() : new uint8_t[bytes];
}

bool isPowerOfTwo(int n)
{
    // A power of two has one bit set, and n & (n - 1) clears the lowest one: 8 & 7 is 0, while 6 &
    // 5 is 4.
    return n > 0 && (n & (n - 1)) == 0;
}

// A float coordinate clamped to a pixel index 0..last; not-a-number counts as 0.
int clampIndex(float f, int last)
{
    // Has to stay a negated test: f <= 0.0f is false for not-a-number, which would then reach the
    // int conversion, undefined for it.
    if (!(f > 0.0f))
        return 0;
    if (f >= float(last))
        return last;
    return int(f);
}

// Like clampIndex, but keeps the fraction, from which sampleLinearClamp takes its weights.
float clampCoordinate(float f, int last)
{
    if (!(f > 0.0f))
        return 0.0f;
    return std::min(f, float(last));
}

// Rounds to the nearest channel value, halves upwards: 127.4 becomes 127 and 127.5 becomes 128.
// The range is tested before the cast because converting a double that does not fit is undefined;
// not-a-number gives 0.
uint8_t roundChannel(double value)
{
    double rounded = value + 0.5;
    if (!(rounded > 0.0))
        return 0;
    if (rounded >= 255.0)
        return 255;
    return uint8_t(rounded);
}

// Indexed by blur's kernel number, then row and column. Each kernel adds up to 1, so a flat area
// keeps its colour: 4 x 0.01 + 4 x 0.08 + 0.64 for the first, 4 x 0.0625 + 4 x 0.125 + 0.25 for
// the second.
const float kBlurWeights[2][3][3] = {
    {{0.01f, 0.08f, 0.01f}, {0.08f, 0.64f, 0.08f}, {0.01f, 0.08f, 0.01f}},
    {{0.0625f, 0.125f, 0.0625f}, {0.125f, 0.25f, 0.125f}, {0.0625f, 0.125f, 0.0625f}},
};

} // namespace

Image::Image() : m_width(0), m_height(0), m_pixels(nullptr), m_bitmap(nullptr)
{
}

// The members are nulled before allocate runs, because replacePixels releases whatever they hold.
// A width or height below 1 gives an empty image.
Image::Image(int width, int height) : m_width(0), m_height(0), m_pixels(nullptr), m_bitmap(nullptr)
{
    if (!g_messageHandlerInstalled) {
        FreeImage_SetOutputMessage(&showFreeImageMessage);
        g_messageHandlerInstalled = true;
    }
    allocate(width, height, true);
}

Image::Image(const char* fileName) : Image(fileName, ImageBounds()) {}

// The destructor does not run when this constructor throws, so the file and the bitmap stay with
// local owners until nothing more can fail.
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
    // No reader recognised the content, so the file name's extension decides.
    if (format == FIF_UNKNOWN)
        format = FreeImage_GetFIFFromFilename(fileName);
    // The name can yield a format the loop never tried, so the result is checked against the list
    // again.
    if (!isAccepted(format))
        throw Exception("Unknown file format: %s", fileName);
    if (!FreeImage_FIFSupportsReading(format))
        throw Exception("No image loader: %s", fileName);

    // Identification leaves the position where it found it, at the start.
    std::vector<uint8_t> uncompressed;
    checkPictureHeader(pictureFormat(format), *file, bounds, fileName, uncompressed);
    // Filled only for a run-length Targa, with the whole picture stored uncompressed. The same
    // callbacks then read it from memory, as they use nothing but the File interface.
    if (!uncompressed.empty())
        file.reset(new BytesFile(fileName, std::move(uncompressed)));
    checkLibraryHeader(format, io, *file, bounds, fileName);
    Bitmap bitmap(FreeImage_LoadFromHandle(format, &io, file.get(), 0));
    file.reset();
    if (!bitmap.get())
        throw Exception("Error loading: %s", fileName);
    // Other image types have wider channels, which the byte copies below would misread.
    if (FreeImage_GetImageType(bitmap.get()) != FIT_BITMAP)
        throw Exception("Unknown bitmap type: %s", fileName);

    unsigned bits = FreeImage_GetBPP(bitmap.get());
    // Palette, grey and 16-bit pictures are converted; 24-bit ones are kept, and the loop below
    // gives them their alpha.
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
    // The order matters, as fitsInPictureBuffer divides by the height. Passing it also means both
    // sides fit the int casts below.
    if (width <= 0 || height <= 0 || !fitsInPictureBuffer(width, height))
        throw Exception("Error loading: %s", fileName);
    size_t row = size_t(width) * 4;

    // A 32-bit bitmap without row padding becomes the buffer itself, turned upright in place
    // (FreeImage keeps the bottom row first).
    if (bits == 32 && FreeImage_GetPitch(bitmap.get()) == row) {
        m_bitmap = bitmap.release();
        // The pixels now lie inside m_bitmap and must be freed by unloading it, never by delete[].
        m_pixels = FreeImage_GetBits(m_bitmap);
        m_width = int(width);
        m_height = int(height);
        flipVertical();
        return;
    }

    // Left unzeroed, since both branches of the loop write all four bytes of every pixel.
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
    // Made before the old pixels go, so a throw leaves this image unchanged. The copy lives in
    // new[] memory even when the other image holds a FreeImage bitmap.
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

// Takes over a buffer from new[], or null for an empty image. The old pixels are freed here, so
// the new ones must be finished by now. Null also sets both sides to 0, which keeps loops over the
// image from running.
void Image::replacePixels(uint8_t* pixels, int width, int height)
{
    releasePixels();
    m_pixels = pixels;
    m_width = pixels ? width : 0;
    m_height = pixels ? height : 0;
}

// Leaves the width and height alone, so it suits only callers that set them next or are destroying
// the image.
void Image::releasePixels()
{
    // With a bitmap, m_pixels points into its memory. Without one it came from new[] or is null,
    // for which delete[] does nothing.
    if (m_bitmap)
        FreeImage_Unload(m_bitmap);
    else
        delete[] m_pixels;
    m_bitmap = nullptr;
    m_pixels = nullptr;
}

void Image::save(const char* fileName, bool alpha) const
{
    // The extension alone picks the format, which is not limited to those accepted for loading.
    FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(fileName);
    if (format == FIF_UNKNOWN)
        throw Exception("Unknown file format: %s", fileName);

    unsigned bits = alpha ? 32 : 24;
    Bitmap bitmap(FreeImage_Allocate(m_width, m_height, int(bits), 0, 0, 0));
    if (!bitmap.get())
        throw Exception("Failed to save image: %s", fileName);
    size_t row = size_t(m_width) * 4;
    for (int y = 0; y < m_height; ++y) {
        // Each line's address is asked for because FreeImage pads rows to 4 bytes: five 24-bit
        // pixels take 16 bytes, not 15.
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
        // Replaces the message of any Exception from the lambda or replaceFile with this one;
        // other exception types pass through.
        throw Exception("Failed to save image: %s", fileName);
    }
}

void Image::clear(const Color& color)
{
    fillRect(0, 0, m_width, m_height, color);
}

// The caller must keep x and y inside the image. In an image 10 wide, pixel (3, 2) starts at byte
// (3 + 2 x 10) x 4 = 92.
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

// Clips to the image with inclusive corners: x = -2 and w = 5 fill columns 0 to 2. When nothing is
// left, the last column or row comes before the first and the loops do not run.
void Image::fillRect(int x, int y, int w, int h, const Color& color)
{
    int64_t x0 = std::max<int64_t>(x, 0);
    int64_t y0 = std::max<int64_t>(y, 0);
    // Added in 64 bits, since x + w can exceed an int.
    int64_t x1 = std::min<int64_t>(int64_t(x) + w - 1, m_width - 1);
    int64_t y1 = std::min<int64_t>(int64_t(y) + h - 1, m_height - 1);
    const uint8_t bytes[4] = {color.b, color.g, color.r, color.a};
    for (int64_t py = y0; py <= y1; ++py) {
        uint8_t* p = m_pixels + (size_t(py) * size_t(m_width) + size_t(x0)) * 4;
        for (int64_t px = x0; px <= x1; ++px, p += 4)
            memcpy(p, bytes, 4);
    }
}

// Each pixel is tested against both images, and one outside either is skipped, leaving the
// destination as it was. The 64-bit counters keep the sums with the offsets from overflowing.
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
    // In the last column the right neighbour is the column itself, so nothing outside the image is
    // read; the rows work the same way.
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
    // The stored bytes start with blue, the result with red.
    return Vec4(c[2], c[1], c[0], c[3]);
}

// Each new pixel is one linear sample of the old image, so at most four old pixels count towards
// it however far the image shrinks. A new size below 1 leaves the image unchanged.
void Image::resample(int newWidth, int newHeight)
{
    if (newWidth < 1 || newHeight < 1 || !m_pixels)
        return;
    uint8_t* pixels = newPixels(newWidth, newHeight, Overwritten);
    float sx = float(newWidth) / float(m_width);
    float sy = float(newHeight) / float(m_height);
    // Lines up the centres of the old and new images. From 2 to 4 pixels wide, sx is 2 and ox is
    // 0.5, so the new pixels sample at -0.25, 0.25, 0.75 and 1.25, evenly about the old centre at
    // 0.5.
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
    // A separate buffer, because every pixel must be computed from neighbours that are not yet
    // blurred.
    uint8_t* pixels = newPixels(m_width, m_height, Overwritten);
    for (int y = 0; y < m_height; ++y) {
        for (int x = 0; x < m_width; ++x) {
            double sum[4] = {0, 0, 0, 0};
            for (int dy = -1; dy <= 1; ++dy) {
                // Beyond the border the edge pixel is repeated, so the weights still add up to 1
                // there.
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

// Halves both sides, rounding down but never below 1: 5 x 1 becomes 2 x 1.
void Image::downsample()
{
    if (!m_pixels)
        return;
    int width = std::max(m_width / 2, 1);
    int height = std::max(m_height / 2, 1);
    uint8_t* pixels = newPixels(width, height, Overwritten);
    // Clamps at the far edges only, since the callers pass no negative position. On a side of 1,
    // both samples of a pair are the same pixel.
    auto at = [this](int x, int y) {
        x = std::min(x, m_width - 1);
        y = std::min(y, m_height - 1);
        return m_pixels + (size_t(y) * size_t(m_width) + size_t(x)) * 4;
    };
    // When both sides are powers of two, each result averages its own 2 x 2 block. Other sizes use
    // a 3 x 3 filter from the same corner, which reaches one pixel into the next block.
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
                    // Applied across and down, the weights add up to 4 x 4 = 16, hence the
                    // division below, which drops the fraction.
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

// Replaces pixels equal to the key, alpha included, by the average of their non-key neighbours
// above, right, below and left. Passes repeat, each filling one pixel further in: a row A K K K B
// gets its outer two K in the first pass and the middle one in the second.
void Image::dilate(const Color& key)
{
    if (!m_pixels)
        return;
    const uint8_t keyBytes[4] = {key.b, key.g, key.r, key.a};
    auto isKey = [&keyBytes](const uint8_t* p) { return memcmp(p, keyBytes, 4) == 0; };
    size_t bytes = size_t(m_width) * size_t(m_height) * 4;
    // Results go into a copy while m_pixels is read, so a pixel filled in this pass does not feed
    // its neighbours until the next one.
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
                    // No neighbour has a colour to give yet, so another pass is needed.
                    finished = false;
                    continue;
                }
                uint8_t* q = out + (p - m_pixels);
                for (int i = 0; i < 4; ++i)
                    q[i] = uint8_t(sum[i] / count);
                // An average can equal the key, as 99 and 101 do for a key of 100, and such a
                // pixel is no progress.
                if (!isKey(q))
                    progress = true;
            }
        }
        // Lets the next pass see the pixels just filled.
        memcpy(m_pixels, out, bytes);
        // An image of nothing but key, or averages that come out as the key, would never end.
        if (finished || !progress)
            return;
    }
}

// Swaps rows in place from both ends, so it also works on memory that belongs to FreeImage. The
// middle row of an odd height stays where it is.
void Image::flipVertical()
{
    size_t row = size_t(m_width) * 4;
    for (int i = 0; i < m_height / 2; ++i)
        std::swap_ranges(m_pixels + size_t(i) * row, m_pixels + size_t(i + 1) * row,
                         m_pixels + size_t(m_height - 1 - i) * row);
}

} // namespace core
