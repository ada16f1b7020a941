// Text helpers for the checks: a core::String as a std::string, and hex text as bytes.
#pragma once

#include "core/src/String"

#include <cstdint>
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

} // namespace testing_support
