// Cursors on GTK, made at their first use.
#include "platform/Toolkit.h"
#include "platform/WindowGtk.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace platform {

namespace {

// The theme's cursor called name is tried first; fallback is the built-in shape for a theme that
// has no cursor of that name.
struct SystemCursor
{
    const char* name;
    GdkCursorType fallback;
};

// The index is the system cursor number given to NativeCursor, so 3 is "pointer". Reordering the
// rows changes what existing numbers show; new rows go at the end.
const SystemCursor kSystemCursors[] = {
    {"default", GDK_LEFT_PTR},
    {"text", GDK_XTERM},
    {"wait", GDK_WATCH},
    {"pointer", GDK_HAND2},
    {"ew-resize", GDK_SB_H_DOUBLE_ARROW},
    {"ns-resize", GDK_SB_V_DOUBLE_ARROW},
};
constexpr int kSystemCursorCount = int(sizeof(kSystemCursors) / sizeof(kSystemCursors[0]));

GdkCursor* makeSystemCursor(GdkDisplay* display, int number)
{
    GdkCursor* cursor = gdk_cursor_new_from_name(display, kSystemCursors[number].name);
    if (!cursor)
        cursor = gdk_cursor_new_for_display(display, kSystemCursors[number].fallback);
    return cursor;
}

GdkCursor* makeImageCursor(GdkDisplay* display, const CursorImage& image)
{
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height);
    if (!pixbuf)
        return nullptr;
    // A pixbuf may pad its rows, so the stride can exceed width * 4 and the tightly packed image
    // is copied row by row.
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    size_t row = static_cast<size_t>(image.width) * 4;
    for (int y = 0; y < image.height; ++y)
        std::memcpy(pixels + static_cast<size_t>(y) * static_cast<size_t>(stride), &image.rgba[y * row], row);
    // GDK refuses a hot spot outside the image.
    int hotX = std::clamp(image.hotX, 0, image.width - 1);
    int hotY = std::clamp(image.hotY, 0, image.height - 1);
    GdkCursor* cursor = gdk_cursor_new_from_pixbuf(display, pixbuf, hotX, hotY);
    g_object_unref(pixbuf);
    return cursor;
}

// makeImageCursor relies on this check: the row copies read exactly width * height * 4 bytes (4096
// for 32 by 32), and the hot spot clamp needs sides of at least 1.
bool validImage(const CursorImage& image)
{
    return image.width > 0 && image.height > 0 &&
           image.rgba.size() == static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4;
}

} // namespace

NativeCursor::NativeCursor(int systemCursor) : m_systemCursor(systemCursor) {}

NativeCursor::NativeCursor(CursorImage image) : m_systemCursor(-1), m_image(std::move(image)) {}

NativeCursor::~NativeCursor()
{
    if (m_cursor)
        g_object_unref(m_cursor);
}

// Numbers from 0 up must be inside the table, -1 stands for an image, and other negative numbers
// are null.
bool NativeCursor::isNull() const
{
    if (m_systemCursor >= 0)
        return m_systemCursor >= kSystemCursorCount;
    if (m_systemCursor == -1)
        return !validImage(m_image);
    return true;
}

void* NativeCursor::toolkitCursor()
{
    // Without a UI nothing is marked as made, so a later call can still create the cursor. After
    // that there is one attempt, and its result, even null, is kept.
    if (m_made || !uiAvailable())
        return m_cursor;
    m_made = true;
    if (isNull())
        return nullptr;
    GdkDisplay* display = gdk_display_get_default();
    GdkCursor* cursor = m_systemCursor >= 0 ? makeSystemCursor(display, m_systemCursor) : makeImageCursor(display, m_image);
    // A null cursor has already returned above and does not count as a failure.
    if (!cursor)
        m_failed = true;
    m_cursor = cursor;
    return m_cursor;
}

bool NativeCursor::takeFailure()
{
    bool failed = m_failed;
    m_failed = false;
    return failed;
}

} // namespace platform
