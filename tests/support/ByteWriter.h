// Little-endian byte builder for hand-assembled file blocks: tests state the expected bytes
// independently of the writers they check.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace testing_support {

class ByteWriter
{
public:
    ByteWriter& u8(uint8_t v) { m_bytes.push_back(static_cast<char>(v)); return *this; }
    ByteWriter& u16(uint16_t v) { return little(v, 2); }
    ByteWriter& u32(uint32_t v) { return little(v, 4); }
    ByteWriter& i32(int32_t v) { return little(static_cast<uint32_t>(v), 4); }
    ByteWriter& u64(uint64_t v) { return little(v, 8); }
    ByteWriter& f32(float v)
    {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return u32(bits);
    }
    // The characters as they stand, no length and no terminator.
    ByteWriter& raw(const std::string& s) { m_bytes += s; return *this; }
    ByteWriter& zeros(size_t n) { m_bytes.append(n, '\0'); return *this; }

    const std::string& bytes() const { return m_bytes; }
    size_t size() const { return m_bytes.size(); }

private:
    ByteWriter& little(uint64_t v, int n)
    {
        for (int i = 0; i < n; ++i)
            m_bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
        return *this;
    }

    std::string m_bytes;
};

} // namespace testing_support
