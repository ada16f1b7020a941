// Big-endian IFF bytes for LightWave objects, assembled value by value: chunks with U4 sizes,
// sub-chunks with U2 sizes, the VX and S0 encodings, and sizes that lie when asked.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace testing_support {

class LwoBuilder
{
public:
    static const int64_t kRealSize = -1;

    LwoBuilder& u1(uint8_t v)
    {
        m_bytes.push_back(static_cast<char>(v));
        return *this;
    }
    LwoBuilder& u2(uint16_t v) { return big(v, 2); }
    LwoBuilder& i2(int16_t v) { return big(static_cast<uint16_t>(v), 2); }
    LwoBuilder& u4(uint32_t v) { return big(v, 4); }
    LwoBuilder& f4(float v)
    {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return u4(bits);
    }
    LwoBuilder& vec12(float x, float y, float z) { return f4(x).f4(y).f4(z); }
    // Four characters, as they stand.
    LwoBuilder& id(const char* id4) { return raw(std::string(id4, 4)); }
    // 2 bytes below 0xFF00, else 0xFF and three bytes.
    LwoBuilder& vx(uint32_t v) { return v < 0xFF00 ? u2(static_cast<uint16_t>(v)) : u4(0xFF000000u | v); }
    // The text, a zero byte and a pad byte when that makes an odd count.
    LwoBuilder& s0(const std::string& text)
    {
        raw(text).u1(0);
        if ((text.size() + 1) % 2 != 0)
            u1(0);
        return *this;
    }
    LwoBuilder& raw(const std::string& bytes)
    {
        m_bytes += bytes;
        return *this;
    }

    // A top-level chunk: id, U4 size (the body's, or the given one) and the body.
    LwoBuilder& chunk(const char* id4, const LwoBuilder& body, int64_t size = kRealSize)
    {
        id(id4).u4(static_cast<uint32_t>(size == kRealSize ? body.size() : size));
        return raw(body.bytes());
    }
    // A sub-chunk: id, U2 size and the body.
    LwoBuilder& sub(const char* id4, const LwoBuilder& body, int64_t size = kRealSize)
    {
        id(id4).u2(static_cast<uint16_t>(size == kRealSize ? body.size() : size));
        return raw(body.bytes());
    }

    // A whole file: "FORM", its size, the type and the chunks.
    static std::string form(const LwoBuilder& chunks, const char* type = "LWO2", int64_t size = kRealSize)
    {
        LwoBuilder body;
        body.id(type).raw(chunks.bytes());
        return LwoBuilder().chunk("FORM", body, size).bytes();
    }

    const std::string& bytes() const { return m_bytes; }
    size_t size() const { return m_bytes.size(); }

private:
    LwoBuilder& big(uint32_t v, int n)
    {
        for (int i = n - 1; i >= 0; --i)
            m_bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
        return *this;
    }

    std::string m_bytes;
};

} // namespace testing_support
