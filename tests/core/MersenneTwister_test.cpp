#include "core/src/MersenneTwister"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <set>

using core::MersenneTwister;

TEST(MersenneTwister, DefaultKeyArrayGivesTheReferenceOutputs)
{
    // The reference's published test values for init_by_array {0x123, 0x234, 0x345, 0x456}.
    MersenneTwister mt;
    const uint32_t first[5] = {1067595299u, 955945823u, 477289528u, 4107218783u, 4228976476u};
    for (uint32_t expected : first)
        EXPECT_EQ(mt.next(), expected);
    for (int i = 5; i < 995; ++i)
        mt.next();
    const uint32_t outputs996to1000[5] = {2643151863u, 3896204135u, 2416995901u, 1397735321u, 3460025646u};
    for (uint32_t expected : outputs996to1000)
        EXPECT_EQ(mt.next(), expected);
}

TEST(MersenneTwister, SeedGivesTheReferenceOutputs)
{
    MersenneTwister mt;
    mt.seed(5489);
    EXPECT_EQ(mt.next(), 3499211612u);
    for (int i = 2; i < 10000; ++i)
        mt.next();
    EXPECT_EQ(mt.next(), 4123659995u); // the check value for std::mt19937

    mt.seed(1);
    EXPECT_EQ(mt.next(), 1791095845u);
}

TEST(MersenneTwister, SeedMatchesTheStandardEngine)
{
    for (uint32_t s : {0u, 1u, 42u, 5489u, 0x80000000u, 0xFFFFFFFFu}) {
        MersenneTwister mt;
        for (int i = 0; i < 7; ++i) // reseeding restarts whatever was drawn before
            mt.next();
        mt.seed(s);
        std::mt19937 reference(s);
        for (int i = 0; i < 2000; ++i)
            ASSERT_EQ(mt.next(), reference()) << "seed " << s << " output " << i;
    }
}

TEST(MersenneTwister, RandomIntStaysInRange)
{
    struct Case
    {
        int a, b;
    };
    const Case cases[] = {{5, 5}, {1, 10}, {10, 1}, {-3, 3}, {INT_MIN, INT_MAX}, {INT_MAX, INT_MIN},
                          {INT_MAX - 1, INT_MAX}, {INT_MIN, INT_MIN + 2}, {-1, INT_MAX}};
    for (const Case& c : cases) {
        MersenneTwister mt;
        const int64_t low = c.a < c.b ? c.a : c.b, high = c.a < c.b ? c.b : c.a;
        std::set<int> seen;
        for (int i = 0; i < 2000; ++i) {
            const int r = mt.randomInt(c.a, c.b);
            ASSERT_GE(r, low) << c.a << ".." << c.b;
            ASSERT_LE(r, high) << c.a << ".." << c.b;
            seen.insert(r);
        }
        // Small ranges are covered; wide ones are not stuck at one end.
        if (high - low < 100)
            EXPECT_EQ(static_cast<int64_t>(seen.size()), high - low + 1) << c.a << ".." << c.b;
        else
            EXPECT_GT(seen.size(), 1000u) << c.a << ".." << c.b;
    }
}

TEST(MersenneTwister, RandomIntReducesThe31HighBits)
{
    // 1 + ((out >> 1) mod 6) over the reference outputs of the default generator.
    const uint32_t outputs[5] = {1067595299u, 955945823u, 477289528u, 4107218783u, 4228976476u};
    MersenneTwister mt;
    for (uint32_t out : outputs)
        EXPECT_EQ(mt.randomInt(1, 6), static_cast<int>(1 + (out >> 1) % 6));

    // The reversed order counts from the smaller end too.
    MersenneTwister reversed;
    for (uint32_t out : outputs)
        EXPECT_EQ(reversed.randomInt(6, 1), static_cast<int>(1 + (out >> 1) % 6));

    // The full range is 2^32 wide, more than the 31 bits: the result is a + (out >> 1).
    MersenneTwister wide;
    for (uint32_t out : outputs)
        EXPECT_EQ(wide.randomInt(INT_MIN, INT_MAX), static_cast<int>(int64_t(INT_MIN) + (out >> 1)));
}
