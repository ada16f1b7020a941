// Little-endian numbers and length-prefixed byte strings, field by field: the layout of the
// house's binary records (compiled shaders, the shader helper's messages, derived records).
//
// A read takes only what remains. A number past the end, a string whose length is beyond the
// bytes left, a count whose items cannot fit in them or that is past its bound fails, and so does
// every read after the first failure: a reader checks once, at the end or where it cares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace platform {

// Why a read failed.
enum class ByteFault
{
    None,
    Cut,            // a field past the end
    LengthBeyond,   // a string's length past the bytes left
    CountBeyond,    // a count whose items cannot fit in the bytes left
    TooMany,        // a count past its bound
};

class ByteReader
{
public:
    ByteReader(const void* data, size_t bytes) : m_at(static_cast<const uint8_t*>(data)), m_left(data ? bytes : 0) {}

    bool u32(uint32_t& value)
    {
        const uint8_t* p = nullptr;
        if (!take(4, p))
            return false;
        value = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        return true;
    }

    bool u64(uint64_t& value)
    {
        uint32_t low = 0;
        uint32_t high = 0;
        if (!u32(low) || !u32(high))
            return false;
        value = uint64_t(high) << 32 | low;
        return true;
    }

    // n bytes copied out.
    bool bytes(void* out, size_t n)
    {
        const uint8_t* p = nullptr;
        if (!take(n, p))
            return false;
        if (n > 0)
            memcpy(out, p, n);
        return true;
    }

    // n bytes where they lie: at points into the reader's data.
    bool take(size_t n, const uint8_t*& at)
    {
        if (!ok())
            return false;
        if (n > m_left)
            return fail(ByteFault::Cut);
        at = m_at;
        m_at += n;
        m_left -= n;
        return true;
    }

    // A u32 length, then that many bytes where they lie.
    bool span(const uint8_t*& at, uint32_t& length)
    {
        if (!u32(length))
            return false;
        if (length > m_left)
            return fail(ByteFault::LengthBeyond);
        return take(length, at);
    }

    // A u32 length, then that many bytes.
    template <class Text>
    bool string(Text& text)
    {
        const uint8_t* at = nullptr;
        uint32_t length = 0;
        if (!span(at, length))
            return false;
        text.assign(reinterpret_cast<const char*>(at), length);
        return true;
    }

    // A u32 count of items that take at least leastBytes each (more than 0), at most most of
    // them: checked against the bound and what remains before anything is made for them.
    bool count(uint32_t& value, size_t leastBytes, uint32_t most = UINT32_MAX)
    {
        if (!u32(value))
            return false;
        if (value > most)
            return fail(ByteFault::TooMany);
        if (value > m_left / leastBytes)
            return fail(ByteFault::CountBeyond);
        return true;
    }

    // Marks the reader failed: a caller's own check of a field joins the reader's.
    bool fail(ByteFault fault)
    {
        if (m_fault == ByteFault::None)
            m_fault = fault;
        return false;
    }

    bool ok() const { return m_fault == ByteFault::None; }
    ByteFault fault() const { return m_fault; }
    size_t left() const { return m_left; }
    // Every byte read and nothing failed.
    bool done() const { return ok() && m_left == 0; }

private:
    const uint8_t* m_at;
    size_t m_left;
    ByteFault m_fault = ByteFault::None;
};

// Writes into Bytes: a byte container with size(), resize() and data() (std::string,
// std::vector<uint8_t>, core::Array<uint8_t>).
template <class Bytes>
class ByteWriter
{
public:
    explicit ByteWriter(size_t expected = 0)
    {
        if (expected > 0)
            m_bytes.reserve(static_cast<decltype(m_bytes.size())>(expected));
    }

    void u32(uint32_t value)
    {
        uint8_t b[4];
        put(b, value);
        raw(b, 4);
    }

    void u64(uint64_t value)
    {
        u32(uint32_t(value));
        u32(uint32_t(value >> 32));
    }

    void raw(const void* data, size_t n)
    {
        if (n == 0)
            return;
        const size_t at = size();
        m_bytes.resize(static_cast<decltype(m_bytes.size())>(at + n));
        memcpy(reinterpret_cast<uint8_t*>(m_bytes.data()) + at, data, n);
    }

    // A u32 length, then the bytes.
    void string(const void* data, size_t n)
    {
        u32(uint32_t(n));
        raw(data, n);
    }
    template <class Text>
    void string(const Text& text)
    {
        string(text.data(), size_t(text.size()));
    }

    // Overwrites the u32 written at offset at.
    void patchU32(size_t at, uint32_t value) { put(reinterpret_cast<uint8_t*>(m_bytes.data()) + at, value); }

    size_t size() const { return size_t(m_bytes.size()); }
    Bytes& bytes() { return m_bytes; }

private:
    static void put(uint8_t* out, uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            out[i] = uint8_t(value >> (8 * i));
    }

    Bytes m_bytes;
};

} // namespace platform
