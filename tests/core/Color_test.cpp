#include "core/src/Color"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using core::Color;

TEST(Color, ParseHexColor)
{
    struct Case
    {
        const char* text;
        int r, g, b, a;
    };
    const Case cases[] = {
        {"ff000080", 255, 0, 0, 128},
        {"00FF00", 0, 255, 0, 255},
        {"zz8000", 0, 128, 0, 255},   // not hex digits: 0
        {"1a2B3c", 0x1a, 0x2b, 0x3c, 255},
        {"123456789", 0x12, 0x34, 0x56, 255}, // alpha only from exactly eight characters
        {"1234567", 0x12, 0x34, 0x56, 255},
        {"0g0G0x", 0, 0, 0, 255},
        // Short texts: the missing digits count as 0, nothing is read past the end.
        {"ff", 255, 0, 0, 255},
        {"f", 0xf0, 0, 0, 255},
        {"", 0, 0, 0, 255},
    };
    for (const Case& c : cases) {
        // A heap copy of exactly the text, so a read past it shows under the sanitizer.
        const size_t n = strlen(c.text) + 1;
        std::unique_ptr<char[]> text(new char[n]);
        memcpy(text.get(), c.text, n);

        Color out(1, 2, 3, 4);
        core::parseHexColor(out, text.get());
        EXPECT_EQ(out.r, c.r) << c.text;
        EXPECT_EQ(out.g, c.g) << c.text;
        EXPECT_EQ(out.b, c.b) << c.text;
        EXPECT_EQ(out.a, c.a) << c.text;
    }
}
