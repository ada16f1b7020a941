/*
 * Packs a key, a list of named input digests and a body into one block of bytes, and reads it
 * back. The plain and the proven form share writeRecord and readRecord but carry different format
 * numbers, and the proven form ends in an HMAC-SHA-256 of the bytes before it, keyed by the
 * secret. A reader that returns false leaves the caller's record untouched. The body it hands out
 * points into the caller's data, so that buffer must outlive it.
 */
#include "core/src/DerivedRecord"

#include "core/src/ContentDigest"
#include "platform/ByteCodec.h"

#include <sodium.h>

#include <cstring>
#include <utility>

namespace core {

namespace {

const char kMagic[4] = {'D', 'V', 'D', 'R'};
const uint32_t kFormat = 1;
// Differs from kFormat so that each reader refuses the other form at the format check.
const uint32_t kProvenFormat = 2;
constexpr size_t kProofBytes = crypto_auth_hmacsha256_BYTES;
static_assert(sizeof(Secret::bytes) == crypto_auth_hmacsha256_KEYBYTES, "the secret is the proof's key");
// Far above what any maker names; a count past it is not a record of this house.
const uint32_t kMaxInputs = 4096;
const uint32_t kMaxName = 4096;

Array<uint8_t> writeRecord(uint32_t format, const DerivedRecord& record, const void* body, size_t bodyBytes)
{
    platform::ByteWriter<Array<uint8_t>> w(64 + bodyBytes + kProofBytes);
    w.raw(kMagic, sizeof(kMagic));
    w.u32(format);
    w.u64(record.key);
    w.u32(uint32_t(record.inputs.size()));
    for (const DerivedInput& input : record.inputs) {
        w.string(input.name.c_str(), size_t(input.name.length()));
        w.u64(input.digest);
    }
    w.string(body, bodyBytes);
    return std::move(w.bytes());
}

bool readRecord(uint32_t expected, const void* data, size_t bytes, DerivedRecord& record, const uint8_t** body,
                size_t* bodyBytes)
{
    platform::ByteReader r(data, bytes);
    char magic[4] = {};
    uint32_t format = 0;
    uint32_t count = 0;
    // Filled on the side and copied out at the end, so a failure halfway changes neither the
    // record nor the body pointers.
    DerivedRecord out;
    // Each input takes at least its length and digest.
    if (!r.bytes(magic, 4) || memcmp(magic, kMagic, 4) != 0 || !r.u32(format) || format != expected ||
        !r.u64(out.key) || !r.count(count, 12, kMaxInputs))
        return false;
    out.inputs.reserve(int(count));
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* name = nullptr;
        uint32_t length = 0;
        DerivedInput input;
        if (!r.span(name, length) || length > kMaxName || !r.u64(input.digest))
            return false;
        input.name = String(reinterpret_cast<const char*>(name), int(length));
        out.inputs.push_back(input);
    }
    const uint8_t* at = nullptr;
    uint32_t length = 0;
    // The body must be the last thing in the block; bytes left over after it make the record
    // invalid.
    if (!r.span(at, length) || !r.done())
        return false;
    if (body)
        *body = at;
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
    // The inputs are digested in array order, after their count, so callers must list them in a
    // stable order to get the same key again.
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
    // Compared place by place: the same inputs in another order do not match. The digests go
    // first, as the cheaper test.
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
    // Taken before the proof is appended, so it covers the whole record, magic and format
    // included, but not itself.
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
    // In a block of 100 bytes the last 32 are the proof and the first 68 are what it covers. The
    // length test above keeps this subtraction from wrapping. Parsing waits until the proof
    // matches, so readRecord sees only bytes written with this secret.
    const size_t proven = bytes - kProofBytes;
    uint8_t proof[kProofBytes];
    prove(secret, data, proven, proof);
    // Compared in a time that tells a forger nothing of how many of its first bytes were right.
    if (sodium_memcmp(proof, static_cast<const uint8_t*>(data) + proven, kProofBytes) != 0)
        return false;
    return readRecord(kProvenFormat, data, proven, record, body, bodyBytes);
}

} // namespace core
