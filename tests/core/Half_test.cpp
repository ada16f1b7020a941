/*
 * Checks the conversions between 16-bit and 32-bit floats in both directions. The decoder is
 * compared with a second one written from the format's definition over all 65536 patterns, and
 * later tests use its results as inputs for the encoder. Rounding is tested with ties, with the
 * floats one step either side of them, and at both ends of the range.
 */
#include "core/src/Half"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

using core::Half;

namespace {

// Bits are compared because NaN differs from itself and -0 equals +0 as floats. memcpy avoids
// reading a float through an integer pointer, which is undefined.
uint32_t bitsOf(float f)
{
    uint32_t b;
    memcpy(&b, &f, sizeof b);
    return b;
}

float floatOf(uint32_t b)
{
    float f;
    memcpy(&f, &b, sizeof f);
    return f;
}

// The value of a half by its definition, as float bits.
uint32_t decodeByDefinition(uint16_t h)
{
    const uint32_t sign = (h & 0x8000u) << 16;
    const int exponent = (h >> 10) & 0x1F;
    const int fraction = h & 0x3FF;
    if (exponent == 31) // infinity, or NaN with the payload in the top fraction bits
        return sign | 0x7F800000u | (uint32_t(fraction) << 13);
    // Exponent 0 has no implied leading bit and counts units of 2^-24; the others add 1024 for it.
    // Pattern 0x3C00 has exponent 15 and fraction 0, giving 1024 x 2^-10 = 1.
    const float magnitude = exponent == 0 ? std::ldexp(float(fraction), -24)
                                          : std::ldexp(float(1024 + fraction), exponent - 25);
    return sign | bitsOf(magnitude);
}

uint16_t fromFloat(float f)
{
    Half h;
    h.fromFloat(f);
    return h.bits;
}

} // namespace

TEST(Half, ToFloatIsExactForEveryPattern)
{
    // The counter is wider than a pattern: a 16-bit one would wrap to 0 and never reach 65536.
    for (uint32_t i = 0; i < 65536; ++i) {
        const uint16_t h = static_cast<uint16_t>(i);
        ASSERT_EQ(bitsOf(Half(h).toFloat()), decodeByDefinition(h)) << std::hex << "pattern 0x" << i;
    }
}

TEST(Half, KnownValues)
{
    struct Case
    {
        uint16_t bits;
        float value;
    };
    const Case cases[] = {
        {0x3C00, 1.0f},           {0xC100, -2.5f},
        {0x7BFF, 65504.0f},       {0x0001, std::ldexp(1.0f, -24)},
        {0x03FF, std::ldexp(1023.0f, -24)}, {0x0400, std::ldexp(1.0f, -14)},
        {0x3555, 0.333251953125f}, {0x7C00, std::numeric_limits<float>::infinity()},
        {0xFC00, -std::numeric_limits<float>::infinity()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Half(c.bits).toFloat(), c.value) << std::hex << c.bits;
        EXPECT_EQ(fromFloat(c.value), c.bits) << c.value;
    }

    const float negativeZero = Half(0x8000).toFloat();
    EXPECT_EQ(bitsOf(negativeZero), 0x80000000u);
    EXPECT_EQ(fromFloat(-0.0f), 0x8000);
    EXPECT_EQ(fromFloat(0.0f), 0x0000);

    // Exponent 31 with fraction 0x123: decoding must keep that payload, moved up by the 13 bits a
    // float's fraction has more.
    const float nan = Half(0x7D23).toFloat();
    EXPECT_TRUE(std::isnan(nan));
    EXPECT_EQ(bitsOf(nan) & 0x7FFFFF, 0x123u << 13);
}

TEST(Half, FromFloatRoundsTiesAwayFromZero)
{
    EXPECT_EQ(fromFloat(65504.0f), 0x7BFF);
    EXPECT_EQ(fromFloat(65519.0f), 0x7BFF);
    // The step above 65504 is 32, so 65520 is the tie with 65536, which is out of range and
    // becomes infinity.
    EXPECT_EQ(fromFloat(65520.0f), 0x7C00);
    EXPECT_EQ(fromFloat(-65520.0f), 0xFC00);
    EXPECT_EQ(fromFloat(1e10f), 0x7C00);
    EXPECT_EQ(fromFloat(std::numeric_limits<float>::max()), 0x7C00);
    EXPECT_EQ(fromFloat(std::ldexp(1.0f, -24)), 0x0001);
    EXPECT_EQ(fromFloat(std::ldexp(1.0f, -25)), 0x0001); // the tie with zero
    for (float tiny : {std::nextafter(std::ldexp(1.0f, -25), 0.0f), std::ldexp(1.0f, -30), 1e-20f,
                       std::numeric_limits<float>::denorm_min()}) {
        EXPECT_EQ(fromFloat(tiny), 0x0000) << tiny;
        EXPECT_EQ(fromFloat(-tiny), 0x8000) << tiny;
    }
}

TEST(Half, EveryNaNBecomesTheQuietNaNWithItsSign)
{
    EXPECT_EQ(fromFloat(std::numeric_limits<float>::quiet_NaN()), 0x7E00);
    // This payload sits only in the lowest bit, so merely shifting the fraction down would leave
    // 0, the pattern of infinity.
    EXPECT_EQ(fromFloat(floatOf(0x7F800001u)), 0x7E00);
    EXPECT_EQ(fromFloat(floatOf(0x7FC12345u)), 0x7E00);
    EXPECT_EQ(fromFloat(floatOf(0xFFC00000u)), 0xFE00);
    EXPECT_EQ(fromFloat(std::numeric_limits<float>::infinity()), 0x7C00);
    EXPECT_EQ(fromFloat(-std::numeric_limits<float>::infinity()), 0xFC00);
}

TEST(Half, RoundTripsEveryNonNaNPattern)
{
    for (uint32_t i = 0; i < 65536; ++i) {
        const Half h(static_cast<uint16_t>(i));
        if (std::isnan(h.toFloat()))
            continue;
        ASSERT_EQ(fromFloat(h.toFloat()), h.bits) << std::hex << "pattern 0x" << i;
    }
}

TEST(Half, MidpointsGoAwayFromZeroAndTheirNeighboursToTheNearer)
{
    // Adjacent finite halves of each sign: magnitudes 0x0000..0x7BFF.
    for (uint32_t sign : {0x0000u, 0x8000u}) {
        // Stopping before 0x7BFF keeps the upper neighbour finite.
        for (uint32_t i = 0; i < 0x7BFF; ++i) {
            const uint16_t lower = static_cast<uint16_t>(sign | i);
            const uint16_t upper = static_cast<uint16_t>(sign | (i + 1));
            const float a = Half(lower).toFloat(), b = Half(upper).toFloat();
            // Neighbouring halves need at most 12 bits for their sum, so a float holds the
            // midpoint exactly; after 0x3C00 it is 1 + 2^-11.
            const float mid = (a + b) * 0.5f;
            ASSERT_EQ((mid - a), (b - mid)) << "midpoint not exact at 0x" << std::hex << i;
            ASSERT_EQ(fromFloat(mid), upper) << std::hex << "midpoint after 0x" << lower;
            // One float step off the tie must decide the result; for negative values the step
            // toward zero goes upwards.
            const float towardZero = sign ? std::nextafter(mid, 1.0f) : std::nextafter(mid, -1.0f);
            const float awayFromZero = sign ? std::nextafter(mid, -1e9f) : std::nextafter(mid, 1e9f);
            ASSERT_EQ(fromFloat(towardZero), lower) << std::hex << "below the midpoint after 0x" << lower;
            ASSERT_EQ(fromFloat(awayFromZero), upper) << std::hex << "above the midpoint after 0x" << lower;
        }
    }
}
