// A run-length TGA of one colour: a picture of any size in 4 bytes per 128 pixels, the fixture
// that makes a small file decode to gigabytes.
#pragma once

#include "support/ByteWriter.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace testing_support {

// 24 bits, top row first.
inline std::string runLengthTga(int width, int height)
{
    ByteWriter w;
    w.u8(0).u8(0).u8(10).zeros(5).u16(0).u16(0).u16(uint16_t(width)).u16(uint16_t(height)).u8(24).u8(0x20);
    for (int64_t left = int64_t(width) * height; left > 0; left -= 128) {
        const int run = int(std::min<int64_t>(left, 128));
        w.u8(uint8_t(0x80 | (run - 1))).u8(40).u8(80).u8(120);
    }
    return w.bytes();
}

} // namespace testing_support
