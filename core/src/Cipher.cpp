/*
 * Holds two symmetric ciphers that work on raw memory. The first is the RC4 stream cipher, which
 * XORs the data with a key-driven byte stream, so one routine serves both directions. The second
 * is XTEA, run over independent 8-byte blocks by a shared loop that takes the block function as a
 * parameter.
 */
#include "core/src/Cipher"

#include "core/src/Exception"

#include <cstdint>

namespace core {

void encrypt(const void* src, void* dst, int len, const void* key, int keyLen)
{
    if (keyLen < 1)
        throw Exception("invalid key length");
    if (len < 1)
        return;

    const uint8_t* k = static_cast<const uint8_t*>(key);
    uint8_t s[256];
    for (int i = 0; i < 256; ++i)
        s[i] = static_cast<uint8_t>(i);
    uint8_t j = 0;
    for (int i = 0; i < 256; ++i) {
        j = static_cast<uint8_t>(j + s[i] + k[i % keyLen]);
        uint8_t t = s[i];
        s[i] = s[j];
        s[j] = t;
    }

    uint8_t i = 0;
    j = 0;
    auto next = [&]() {
        i = static_cast<uint8_t>(i + 1);
        j = static_cast<uint8_t>(j + s[i]);
        uint8_t t = s[i];
        s[i] = s[j];
        s[j] = t;
        return s[static_cast<uint8_t>(s[i] + s[j])];
    };
    // The first 768 bytes of the key stream are thrown away. Both sides must skip the same number,
    // or the streams no longer line up.
    for (int n = 0; n < 768; ++n)
        next();

    const uint8_t* in = static_cast<const uint8_t*>(src);
    uint8_t* out = static_cast<uint8_t*>(dst);
    for (int n = 0; n < len; ++n)
        out[n] = static_cast<uint8_t>(in[n] ^ next());
}

void decrypt(const void* src, void* dst, int len, const void* key, int keyLen)
{
    // XOR with the same key stream undoes itself, so encrypting again restores the data.
    encrypt(src, dst, len, key, keyLen);
}

namespace {

const uint32_t kXteaDelta = 0x9E3779B9u;

uint32_t loadLittleEndian(const uint8_t* bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

void storeLittleEndian(uint32_t word, uint8_t* bytes)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(word >> (8 * i));
}

void xteaBlocks(const void* src, void* dst, int len, const uint32_t key[4],
                void (*cipher)(uint32_t*, const uint32_t*))
{
    const uint8_t* in = static_cast<const uint8_t*>(src);
    uint8_t* out = static_cast<uint8_t*>(dst);
    // Whole blocks are handled and the rest of dst is not written: a len of 20 covers bytes 0 to
    // 15 and leaves the last 4 alone. A block is loaded before it is stored, so src and dst may be
    // the same buffer.
    for (int at = 0; at + 8 <= len; at += 8) {
        uint32_t block[2] = {loadLittleEndian(in + at), loadLittleEndian(in + at + 4)};
        cipher(block, key);
        storeLittleEndian(block[0], out + at);
        storeLittleEndian(block[1], out + at + 4);
    }
}

} // namespace

void xteaEncipherBlock(uint32_t block[2], const uint32_t key[4])
{
    uint32_t v0 = block[0], v1 = block[1], sum = 0;
    for (int cycle = 0; cycle < 32; ++cycle) {
        v0 += (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + key[sum & 3]);
        sum += kXteaDelta;
        v1 += (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + key[(sum >> 11) & 3]);
    }
    block[0] = v0;
    block[1] = v1;
}

void xteaDecipherBlock(uint32_t block[2], const uint32_t key[4])
{
    // Starts from the sum that enciphering ends with, 0xC6EF3720 after wrapping to 32 bits, and
    // runs the steps backwards, v1 before v0.
    uint32_t v0 = block[0], v1 = block[1], sum = kXteaDelta * 32;
    for (int cycle = 0; cycle < 32; ++cycle) {
        v1 -= (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + key[(sum >> 11) & 3]);
        sum -= kXteaDelta;
        v0 -= (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + key[sum & 3]);
    }
    block[0] = v0;
    block[1] = v1;
}

void xteaEncipher(const void* src, void* dst, int len, const uint32_t key[4])
{
    xteaBlocks(src, dst, len, key, xteaEncipherBlock);
}

void xteaDecipher(const void* src, void* dst, int len, const uint32_t key[4])
{
    xteaBlocks(src, dst, len, key, xteaDecipherBlock);
}

} // namespace core
