// Text helpers for the checks: a core::String as a std::string, hex text as bytes, and short
// texts of numbers and colours.
#pragma once

#include "core/src/Color"
#include "core/src/String"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace testing_support {

// Embedded zero bytes included.
inline std::string str(const core::String& s)
{
    return std::string(s.c_str(), static_cast<size_t>(s.length()));
}

// "0a 1B ff" and "0a1bff" alike; spaces are ignored.
inline std::vector<uint8_t> hexBytes(const std::string& text)
{
    std::vector<uint8_t> out;
    std::string digits;
    for (char c : text) {
        if (c != ' ')
            digits += c;
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// A float with %g: "0.5", "1e+30".
inline std::string number(float v)
{
    char text[32];
    snprintf(text, sizeof text, "%g", v);
    return text;
}

// A colour as eight hex digits, rgba: "ff8000ff".
inline std::string hex(const core::Color& c)
{
    char text[16];
    snprintf(text, sizeof text, "%02x%02x%02x%02x", c.r, c.g, c.b, c.a);
    return text;
}

} // namespace testing_support
