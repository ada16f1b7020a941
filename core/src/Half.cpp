#include "core/src/Half"

#include <cstring>

namespace core {

static float floatFromBits(uint32_t bits)
{
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

static uint32_t bitsFromFloat(float f)
{
    uint32_t bits;
    memcpy(&bits, &f, sizeof bits);
    return bits;
}

float Half::toFloat() const
{
    const uint32_t h = bits;
    uint32_t m = (h & 0x7FFFu) << 13;
    const uint32_t e = m & (0x1Fu << 23);
    m += 112u << 23;
    if (e == (0x1Fu << 23)) {
        // infinity or NaN: float exponent 255
        m += 112u << 23;
    } else if (e == 0) {
        // zero or subnormal: take it as 2^-14 x (1 + fraction), then drop the 2^-14
        m += 1u << 23;
        m = bitsFromFloat(floatFromBits(m) - 0.00006103515625f);
    }
    return floatFromBits(m | ((h & 0x8000u) << 16));
}

void Half::fromFloat(float f)
{
    const uint32_t b = bitsFromFloat(f);
    const uint32_t sign = (b >> 16) & 0x8000u;
    const int e = static_cast<int>((b >> 23) & 0xFF);
    uint32_t r;
    if (e < 102) {
        r = 0;
    } else if (e <= 112) {
        // subnormal half: the shifted fraction plus the first bit shifted out
        const uint32_t frac = (b & 0x7FFFFFu) | 0x800000u;
        r = ((frac >> (126 - e)) & 0x3FFu) + ((frac >> (125 - e)) & 1u);
    } else if (e <= 142) {
        // The + 0x4000 within 15 bits rebases the exponent by -112; a rounding carry moves
        // into the exponent, and past the largest finite half into infinity.
        r = (((b >> 13) & 0x7FFFu) + ((b >> 12) & 1u) + 0x4000u) & 0x7FFFu;
    } else if (e < 255) {
        r = 0x7C00;
    } else {
        r = (b & 0x7FFFFFu) ? 0x7E00 : 0x7C00;
    }
    bits = static_cast<uint16_t>(r | sign);
}

} // namespace core
