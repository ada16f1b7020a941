#include "core/src/NumberParsing"

#include <charconv>
#include <cmath>
#include <limits>

namespace core {

namespace {

bool isSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The power of the radix just above the leading digit of the mantissa in [p, end), with the
// exponent after it; its sign says whether a value out of range was too big or too small.
int64_t magnitude(const char* p, const char* end, bool hex)
{
    auto isMantissaDigit = [hex](char c) { return hex ? isHexDigit(c) : isDigit(c); };
    int64_t leading = 0;
    bool seenNonZero = false;
    bool afterPoint = false;
    for (; p < end && (isMantissaDigit(*p) || *p == '.'); ++p) {
        if (*p == '.') {
            afterPoint = true;
        } else if (*p != '0') {
            seenNonZero = true;
            break;
        } else if (afterPoint) {
            --leading;
        }
    }
    for (; p < end && isMantissaDigit(*p) && !afterPoint; ++p)
        ++leading;
    for (; p < end && (isMantissaDigit(*p) || *p == '.'); ++p) {
    }
    if (!seenNonZero)
        return 0;
    int64_t exponent = 0;
    if (p < end && (*p == (hex ? 'p' : 'e') || *p == (hex ? 'P' : 'E'))) {
        ++p;
        bool negative = p < end && *p == '-';
        if (p < end && (*p == '-' || *p == '+'))
            ++p;
        for (; p < end && isDigit(*p); ++p) {
            if (exponent < 1000000000)
                exponent = exponent * 10 + (*p - '0');
        }
        if (negative)
            exponent = -exponent;
    }
    // A hexadecimal digit stands for four binary places.
    return hex ? leading * 4 + exponent : leading + exponent;
}

} // namespace

double parseDouble(const char* bytes, int n)
{
    const char* p = bytes;
    const char* end = bytes + (n > 0 ? n : 0);
    while (p < end && isSpace(*p))
        ++p;
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) {
        negative = *p == '-';
        ++p;
    }
    // from_chars takes no sign of its own here: the one above is the only one allowed.
    if (p == end || *p == '-' || *p == '+')
        return 0;
    bool hex = end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
               ((end - p > 2 && isHexDigit(p[2])) || (end - p > 3 && p[2] == '.' && isHexDigit(p[3])));
    const char* start = hex ? p + 2 : p;
    double value = 0;
    std::from_chars_result result = std::from_chars(start, end, value, hex ? std::chars_format::hex : std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        value = magnitude(start, result.ptr, hex) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (result.ec != std::errc()) {
        // No number at all, sign included.
        return 0;
    }
    return negative ? -value : value;
}

int64_t parseInteger(const char* bytes, int n)
{
    const char* p = bytes;
    const char* end = bytes + (n > 0 ? n : 0);
    while (p < end && isSpace(*p))
        ++p;
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) {
        negative = *p == '-';
        ++p;
    }
    uint64_t value = 0;
    bool overflow = false;
    for (; p < end && isDigit(*p); ++p) {
        uint64_t digit = static_cast<uint64_t>(*p - '0');
        if (value > (static_cast<uint64_t>(INT64_MAX) + 1 - digit) / 10)
            overflow = true;
        else
            value = value * 10 + digit;
    }
    if (negative) {
        if (overflow || value > static_cast<uint64_t>(INT64_MAX))
            return INT64_MIN;
        return -static_cast<int64_t>(value);
    }
    if (overflow || value > static_cast<uint64_t>(INT64_MAX))
        return INT64_MAX;
    return static_cast<int64_t>(value);
}

} // namespace core
