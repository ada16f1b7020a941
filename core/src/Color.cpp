/*
 * Turns a string of hex digits into a colour, two digits to a channel, reading missing or non-hex
 * digits as 0: "F80" gives 248, 0, 0.
 */
#include "core/src/Color"

#include <cstring>

namespace core {

static int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return 0;
}

void parseHexColor(Color& out, const char* text)
{
    if (!text)
        text = "";
    const size_t length = strlen(text);
    // The byte from digits i and i + 1, reading nothing past the terminator.
    auto byteAt = [text, length](size_t i) {
        const int high = i < length ? hexDigit(text[i]) : 0;
        const int low = i + 1 < length ? hexDigit(text[i + 1]) : 0;
        return static_cast<uint8_t>(high * 16 + low);
    };

    out = Color(byteAt(0), byteAt(2), byteAt(4), 255);
    // Alpha comes from the text at exactly eight digits; at other lengths it stays 255.
    if (length == 8)
        out.a = byteAt(6);
}

} // namespace core
