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
    for (int n = 0; n < 768; ++n)
        next();

    const uint8_t* in = static_cast<const uint8_t*>(src);
    uint8_t* out = static_cast<uint8_t*>(dst);
    for (int n = 0; n < len; ++n)
        out[n] = static_cast<uint8_t>(in[n] ^ next());
}

void decrypt(const void* src, void* dst, int len, const void* key, int keyLen)
{
    encrypt(src, dst, len, key, keyLen);
}

} // namespace core
