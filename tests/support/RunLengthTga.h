// Run-length TGAs for tests: a header of any type with its identification and colour map, pixels
// packed into the packets given, and a picture of one colour of any size in 4 bytes per 128
// pixels, the fixture that makes a small file decode to gigabytes.
#pragma once

#include "support/ByteWriter.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// The header of that type, then the identification and the colour map of 24-bit entries.
inline std::string tgaHead(unsigned type, unsigned width, unsigned height, unsigned bits, unsigned descriptor = 0,
                           const std::string& id = "", const std::string& map = "")
{
    ByteWriter w;
    w.u8(uint8_t(id.size())).u8(map.empty() ? 0 : 1).u8(uint8_t(type));
    w.u16(0).u16(uint16_t(map.size() / 3)).u8(map.empty() ? 0 : 24);
    w.u16(0).u16(0).u16(uint16_t(width)).u16(uint16_t(height)).u8(uint8_t(bits)).u8(uint8_t(descriptor));
    return w.raw(id).raw(map).bytes();
}

// Pixels of `size` bytes each, in file order, packed into packets of the lengths given: a packet
// whose pixels are all one is a run, any other a raw packet.
inline std::string runLengthPackets(const std::string& pixels, size_t size, const std::vector<int>& packets)
{
    std::string out;
    size_t at = 0;
    for (int count : packets) {
        const std::string first = pixels.substr(at, size);
        bool run = count > 1;
        for (int i = 1; i < count; ++i)
            run = run && pixels.compare(at + size_t(i) * size, size, first) == 0;
        out += char((run ? 0x80 : 0) | (count - 1));
        out += run ? first : pixels.substr(at, size * size_t(count));
        at += size * size_t(count);
    }
    return out;
}

// 24 bits, top row first.
inline std::string runLengthTga(int width, int height)
{
    ByteWriter w;
    w.raw(tgaHead(10, unsigned(width), unsigned(height), 24, 0x20));
    for (int64_t left = int64_t(width) * height; left > 0; left -= 128) {
        const int run = int(std::min<int64_t>(left, 128));
        w.u8(uint8_t(0x80 | (run - 1))).u8(40).u8(80).u8(120);
    }
    return w.bytes();
}

} // namespace testing_support
