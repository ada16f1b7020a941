/*
 * Computes SHA-256 digests and keyed HMAC-SHA-256 values over data that may arrive in pieces, and
 * compares byte strings without stopping at a difference. update hands full 64-byte blocks to
 * block and keeps the remainder in m_pending until more arrives. finish pads that remainder,
 * writes the state out and resets the object for another message. HmacSha256 runs two such hashes,
 * the inner one primed with the key in its constructor, the outer one made in finish.
 */
#include "core/src/Sha256"

#include <cstring>

namespace core {

namespace {

const uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Needs n from 1 to 31, because shifting a 32-bit value by 32 is undefined; block uses 2 to 25.
uint32_t rotr(uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

uint32_t bigEndian(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Wipes key material from memory the compiler could otherwise consider dead.
void wipe(void* data, size_t n)
{
    volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
    while (n--)
        *p++ = 0;
}

} // namespace

void Sha256::reset()
{
    static const uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    memcpy(m_state, kInitial, sizeof(m_state));
    m_length = 0;
    m_pendingBytes = 0;
}

void Sha256::block(const uint8_t* p)
{
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = bigEndian(p + 4 * i);
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
    uint32_t e = m_state[4], f = m_state[5], g = m_state[6], h = m_state[7];
    for (int i = 0; i < 64; ++i) {
        const uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // The shift runs from h down to a, so the old value is read before it is overwritten; e
        // takes the old d plus t1.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
    m_state[4] += e;
    m_state[5] += f;
    m_state[6] += g;
    m_state[7] += h;
}

void Sha256::update(const void* data, size_t n)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    m_length += n;
    if (m_pendingBytes > 0) {
        // Takes only what the partial block still lacks: with 60 bytes pending and n = 10, take is
        // 4, the block is hashed and 6 bytes are left for below.
        const size_t take = n < 64 - m_pendingBytes ? n : 64 - m_pendingBytes;
        memcpy(m_pending + m_pendingBytes, p, take);
        m_pendingBytes += take;
        p += take;
        n -= take;
        if (m_pendingBytes < 64)
            return;
        block(m_pending);
        m_pendingBytes = 0;
    }
    for (; n >= 64; n -= 64, p += 64)
        block(p);
    memcpy(m_pending, p, n);
    m_pendingBytes = n;
}

void Sha256::finish(uint8_t out[kSha256Bytes])
{
    // Read before the padding, since the update calls below add to m_length as well.
    const uint64_t bits = m_length * 8;
    const uint8_t one = 0x80;
    const uint8_t zero[64] = {};
    update(&one, 1);
    // Zeros bring the block to 56 bytes and leave 8 for the length. With 4 bytes pending 52 zeros
    // follow; with 60 pending, 120 - 60 = 60 zeros finish this block and put 56 in the next.
    update(zero, (m_pendingBytes <= 56 ? 56 : 120) - m_pendingBytes);
    uint8_t length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = uint8_t(bits >> (56 - 8 * i));
    update(length, 8);
    for (int i = 0; i < 8; ++i) {
        out[4 * i] = uint8_t(m_state[i] >> 24);
        out[4 * i + 1] = uint8_t(m_state[i] >> 16);
        out[4 * i + 2] = uint8_t(m_state[i] >> 8);
        out[4 * i + 3] = uint8_t(m_state[i]);
    }
    wipe(m_pending, sizeof(m_pending));
    reset();
}

HmacSha256::HmacSha256(const void* key, size_t keyBytes)
{
    uint8_t padded[64] = {};
    // A key longer than one block is replaced by its 32-byte digest; the rest of padded stays
    // zero.
    if (keyBytes > sizeof(padded)) {
        Sha256 hash;
        hash.update(key, keyBytes);
        hash.finish(padded);
    } else if (keyBytes > 0) {
        memcpy(padded, key, keyBytes);
    }
    uint8_t innerPad[64];
    for (int i = 0; i < 64; ++i) {
        innerPad[i] = padded[i] ^ 0x36;
        m_outerPad[i] = padded[i] ^ 0x5c;
    }
    m_inner.update(innerPad, sizeof(innerPad));
    wipe(padded, sizeof(padded));
    wipe(innerPad, sizeof(innerPad));
}

HmacSha256::~HmacSha256()
{
    wipe(m_outerPad, sizeof(m_outerPad));
}

void HmacSha256::finish(uint8_t out[kSha256Bytes])
{
    uint8_t inner[kSha256Bytes];
    // This also resets m_inner, which drops the inner pad hashed by the constructor, so one object
    // serves one message.
    m_inner.finish(inner);
    Sha256 outer;
    outer.update(m_outerPad, sizeof(m_outerPad));
    outer.update(inner, sizeof(inner));
    outer.finish(out);
}

bool equalInConstantTime(const void* a, const void* b, size_t n)
{
    const volatile uint8_t* x = static_cast<const volatile uint8_t*>(a);
    const volatile uint8_t* y = static_cast<const volatile uint8_t*>(b);
    // Differences are collected over all n bytes, so the loop's length does not depend on where
    // they lie. With n = 0 the result is true.
    uint8_t difference = 0;
    for (size_t i = 0; i < n; ++i)
        difference |= x[i] ^ y[i];
    return difference == 0;
}

} // namespace core
