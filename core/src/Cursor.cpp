/*
 * Holds one platform cursor, built either from a system cursor number or from an Image, and
 * answers its queries from that object. On the image path, BGRA pixels become an RGBA record whose
 * alpha is 0 or 255, and the native cursor is made from that record. An empty or oversized image
 * raises no error: a warning is printed and the cursor is built from a default record.
 */
#include "core/src/Cursor"

#include "core/src/Debug"
#include "core/src/Image"
#include "platform/Window.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace core {

namespace {

// Alpha >= 128 keeps the colour, opaque; anything less is fully transparent.
platform::CursorImage cursorImage(const Image& image, int hotX, int hotY)
{
    platform::CursorImage record;
    int width = image.getWidth();
    int height = image.getHeight();
    const uint8_t* pixels = image.getPixels();
    if (width <= 0 || height <= 0 || width > Cursor::kMaxImageSize || height > Cursor::kMaxImageSize || !pixels) {
        debugPrint("WARNING! Cursor image of %d x %d pixels is empty or too large\n", width, height);
        return record;
    }
    size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    record.width = width;
    record.height = height;
    // The size check above makes width - 1 at least 0, as clamp needs. A hot spot outside the
    // image moves to the nearest edge: 40 on a 32-pixel-wide image becomes 31.
    record.hotX = std::clamp(hotX, 0, width - 1);
    record.hotY = std::clamp(hotY, 0, height - 1);
    record.rgba.assign(count * 4, 0);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* bgra = pixels + i * 4;
        if (bgra[3] < 128)
            continue;
        uint8_t* rgba = &record.rgba[i * 4];
        rgba[0] = bgra[2];
        rgba[1] = bgra[1];
        rgba[2] = bgra[0];
        rgba[3] = 255;
    }
    return record;
}

} // namespace

Cursor::Cursor(int systemCursor) : m_hcursor(new platform::NativeCursor(systemCursor)) {}

Cursor::Cursor(const Image& image, int hotX, int hotY)
    : m_hcursor(new platform::NativeCursor(cursorImage(image, hotX, hotY)))
{
}

Cursor::~Cursor() = default;

bool Cursor::isNull() const
{
    return m_hcursor->isNull();
}

int Cursor::getSystemCursor() const
{
    return m_hcursor->systemCursor();
}

const platform::CursorImage& Cursor::getImage() const
{
    return m_hcursor->image();
}

} // namespace core
