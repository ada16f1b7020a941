#include "core/src/DerivedRecord"

#include "core/src/ContentDigest"

#include <sodium.h>

#include <cstring>

namespace core {

namespace {

const char kMagic[4] = {'D', 'V', 'D', 'R'};
const uint32_t kFormat = 1;
const uint32_t kProvenFormat = 2;
constexpr size_t kProofBytes = crypto_auth_hmacsha256_BYTES;
static_assert(sizeof(Secret::bytes) == crypto_auth_hmacsha256_KEYBYTES, "the secret is the proof's key");
// Far above what any maker names; a count past it is not a record of this house.
const uint32_t kMaxInputs = 4096;
const uint32_t kMaxName = 4096;

class Writer
{
public:
    void raw(const void* data, size_t n)
    {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < n; ++i)
            m_bytes.push_back(p[i]);
    }
    void u32(uint32_t v)
    {
        uint8_t b[4];
        for (int i = 0; i < 4; ++i)
            b[i] = uint8_t(v >> (8 * i));
        raw(b, 4);
    }
    void u64(uint64_t v)
    {
        u32(uint32_t(v));
        u32(uint32_t(v >> 32));
    }

    Array<uint8_t> m_bytes;
};

class Reader
{
public:
    Reader(const uint8_t* data, size_t n) : m_data(data), m_left(n) {}

    bool raw(void* out, size_t n)
    {
        if (n > m_left)
            return false;
        memcpy(out, m_data, n);
        advance(n);
        return true;
    }
    bool u32(uint32_t& v)
    {
        uint8_t b[4];
        if (!raw(b, 4))
            return false;
        v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        return true;
    }
    bool u64(uint64_t& v)
    {
        uint32_t low = 0, high = 0;
        if (!u32(low) || !u32(high))
            return false;
        v = uint64_t(high) << 32 | low;
        return true;
    }
    const uint8_t* at() const { return m_data; }
    size_t left() const { return m_left; }
    void advance(size_t n)
    {
        m_data += n;
        m_left -= n;
    }

private:
    const uint8_t* m_data;
    size_t m_left;
};

Array<uint8_t> writeRecord(uint32_t format, const DerivedRecord& record, const void* body, size_t bodyBytes)
{
    Writer w;
    w.m_bytes.reserve(int(64 + bodyBytes + kProofBytes));
    w.raw(kMagic, sizeof(kMagic));
    w.u32(format);
    w.u64(record.key);
    w.u32(uint32_t(record.inputs.size()));
    for (const DerivedInput& input : record.inputs) {
        w.u32(uint32_t(input.name.length()));
        w.raw(input.name.c_str(), size_t(input.name.length()));
        w.u64(input.digest);
    }
    w.u32(uint32_t(bodyBytes));
    w.raw(body, bodyBytes);
    return w.m_bytes;
}

bool readRecord(uint32_t expected, const void* data, size_t bytes, DerivedRecord& record, const uint8_t** body,
                size_t* bodyBytes)
{
    if (!data)
        return false;
    Reader r(static_cast<const uint8_t*>(data), bytes);
    char magic[4];
    uint32_t format = 0;
    uint32_t count = 0;
    DerivedRecord out;
    if (!r.raw(magic, 4) || memcmp(magic, kMagic, 4) != 0 || !r.u32(format) || format != expected ||
        !r.u64(out.key) || !r.u32(count))
        return false;
    // Each input takes at least its length and digest.
    if (count > kMaxInputs || uint64_t(count) * 12 > r.left())
        return false;
    out.inputs.reserve(int(count));
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length = 0;
        if (!r.u32(length) || length > kMaxName || length > r.left())
            return false;
        DerivedInput input;
        input.name = String(reinterpret_cast<const char*>(r.at()), int(length));
        r.advance(length);
        if (!r.u64(input.digest))
            return false;
        out.inputs.push_back(input);
    }
    uint32_t length = 0;
    if (!r.u32(length) || length != r.left())
        return false;
    if (body)
        *body = r.at();
    if (bodyBytes)
        *bodyBytes = length;
    record = out;
    return true;
}

void prove(const Secret& secret, const void* data, size_t bytes, uint8_t out[kProofBytes])
{
    // The library's own start, once; it returns at once after the first.
    static const int ready = sodium_init();
    (void)ready;
    crypto_auth_hmacsha256(out, static_cast<const unsigned char*>(data), bytes, secret.bytes);
}

} // namespace

uint64_t derivedKey(const char* identity, const Array<DerivedInput>& inputs)
{
    ContentDigest digest;
    digest.text(identity);
    digest.number(uint64_t(inputs.size()));
    for (const DerivedInput& input : inputs) {
        digest.text(input.name.c_str(), size_t(input.name.length()));
        digest.number(input.digest);
    }
    return digest.value();
}

bool sameRecord(const DerivedRecord& a, const DerivedRecord& b)
{
    if (a.key != b.key || a.inputs.size() != b.inputs.size())
        return false;
    for (int i = 0; i < a.inputs.size(); ++i) {
        if (a.inputs[i].digest != b.inputs[i].digest || !(a.inputs[i].name == b.inputs[i].name))
            return false;
    }
    return true;
}

Array<uint8_t> writeDerivedRecord(const DerivedRecord& record, const void* body, size_t bodyBytes)
{
    return writeRecord(kFormat, record, body, bodyBytes);
}

bool readDerivedRecord(const void* data, size_t bytes, DerivedRecord& record, const uint8_t** body,
                       size_t* bodyBytes)
{
    return readRecord(kFormat, data, bytes, record, body, bodyBytes);
}

Array<uint8_t> writeProvenRecord(const DerivedRecord& record, const void* body, size_t bodyBytes,
                                 const Secret& secret)
{
    Array<uint8_t> bytes = writeRecord(kProvenFormat, record, body, bodyBytes);
    uint8_t proof[kProofBytes];
    prove(secret, bytes.data(), size_t(bytes.size()), proof);
    for (uint8_t b : proof)
        bytes.push_back(b);
    return bytes;
}

bool readProvenRecord(const void* data, size_t bytes, DerivedRecord& record, const uint8_t** body,
                      size_t* bodyBytes, const Secret& secret)
{
    if (!data || !secret.usable || bytes < kProofBytes)
        return false;
    const size_t proven = bytes - kProofBytes;
    uint8_t proof[kProofBytes];
    prove(secret, data, proven, proof);
    // Compared in a time that tells a forger nothing of how many of its first bytes were right.
    if (sodium_memcmp(proof, static_cast<const uint8_t*>(data) + proven, kProofBytes) != 0)
        return false;
    return readRecord(kProvenFormat, data, proven, record, body, bodyBytes);
}

} // namespace core
