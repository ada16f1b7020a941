/*
 * Checks cursors made from a system number and from an image, and how a refused one looks: null,
 * with a warning only when an image was at fault. The tests read back the number or the image
 * record. A capture of the debug text, started before the cursor is made, shows whether a warning
 * came.
 */
#include "core/src/Cursor"
#include "core/src/Image"
#include "platform/Window.h"
#include "support/DebugCapture.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(Cursor, SystemNumbers)
{
    for (int number = 0; number < 6; ++number) {
        core::Cursor cursor(number);
        EXPECT_FALSE(cursor.isNull()) << number;
        EXPECT_EQ(cursor.getSystemCursor(), number);
    }
    // Outside the table: a null cursor, without a warning.
    testing_support::DebugCapture capture;
    for (int number : {6, -1, -7, 1000}) {
        core::Cursor cursor(number);
        EXPECT_TRUE(cursor.isNull()) << number;
    }
    EXPECT_EQ(capture.text(), "");
}

// The cut lies between alpha 127 and 128. A pixel above it becomes fully opaque; one below loses
// its colour too, so (40, 50, 60, 127) gives four zeros. An image cursor reports -1 as its system
// number.
TEST(Cursor, ImageKeepsOnlyOpaquePixels)
{
    // The left column opaque enough, the right one not.
    core::Image image(2, 2);
    image.setPixel(0, 0, core::Color(10, 20, 30, 255));
    image.setPixel(1, 0, core::Color(40, 50, 60, 127));
    image.setPixel(0, 1, core::Color(70, 80, 90, 128));
    image.setPixel(1, 1, core::Color(100, 110, 120, 0));
    core::Cursor cursor(image, 1, 0);

    EXPECT_FALSE(cursor.isNull());
    EXPECT_EQ(cursor.getSystemCursor(), -1);
    const platform::CursorImage& record = cursor.getImage();
    EXPECT_EQ(record.width, 2);
    EXPECT_EQ(record.height, 2);
    EXPECT_EQ(record.hotX, 1);
    EXPECT_EQ(record.hotY, 0);
    const std::vector<uint8_t> expected = {
        10, 20, 30, 255, 0, 0, 0, 0,
        70, 80, 90, 255, 0, 0, 0, 0,
    };
    EXPECT_EQ(record.rgba, expected);
}

// Each coordinate is clamped by itself to 0..size - 1: on 8x8, (-5, 100) gives (0, 7).
TEST(Cursor, HotSpotIsClamped)
{
    struct Case
    {
        int x, y, expectX, expectY;
    };
    const Case cases[] = {{3, 7, 3, 7}, {-5, 100, 0, 7}, {8, 8, 7, 7}, {0, -1, 0, 0}};
    core::Image image(8, 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        core::Cursor cursor(image, c.x, c.y);
        EXPECT_EQ(cursor.getImage().hotX, c.expectX);
        EXPECT_EQ(cursor.getImage().hotY, c.expectY);
    }
}

TEST(Cursor, EmptyOrOversizedImageWarns)
{
    testing_support::DebugCapture capture;
    core::Image empty;
    core::Cursor none(empty, 0, 0);
    EXPECT_TRUE(none.isNull());
    EXPECT_EQ(capture.count("WARNING!"), 1);

    // Cleared so that the count of 1 belongs to the next cursor alone.
    capture.clear();
    core::Image wide(core::Cursor::kMaxImageSize + 1, 1);
    core::Cursor tooWide(wide, 0, 0);
    EXPECT_TRUE(tooWide.isNull());
    EXPECT_EQ(capture.count("WARNING!"), 1);

    capture.clear();
    core::Image largest(core::Cursor::kMaxImageSize, 2);
    core::Cursor fits(largest, 0, 0);
    EXPECT_FALSE(fits.isNull());
    EXPECT_EQ(capture.text(), "");
}

} // namespace
