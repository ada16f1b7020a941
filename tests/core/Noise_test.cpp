/*
 * Checks the float noise functions against a double-precision reference written out here, which
 * reads the production permutation table and so depends on the table test. The reference floors
 * its cell, while the tested functions truncate theirs. The two are therefore compared directly on
 * non-negative points, and negative points are given to the reference as an explicit cell and
 * offset.
 */
#include "core/src/Noise"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

namespace {

// Ken Perlin's reference improved noise, in double precision and with floor, over our table.
double referenceFade(double t)
{
    // At t = 0.5 this is 0.125 * (0.5 * (3 - 15) + 10) = 0.5, so the curve keeps its midpoint.
    return t * t * t * (t * (t * 6 - 15) + 10);
}

double referenceLerp(double t, double a, double b)
{
    return a + t * (b - a);
}

double referenceGrad(int hash, double x, double y, double z)
{
    // The low four bits choose two of the three coordinates and their signs. Hash 12, for example,
    // takes u = y and v = x, both positive, giving x + y.
    const int h = hash & 15;
    const double u = h < 8 ? x : y;
    const double v = h < 4 ? y : h == 12 || h == 14 ? x : z;
    return ((h & 1) == 0 ? u : -u) + ((h & 2) == 0 ? v : -v);
}

// The noise in cell (X, Y, Z) at the offsets (x, y, z) from its corner.
double referenceNoiseInCell(int X, int Y, int Z, double x, double y, double z)
{
    // No index is wrapped here, which is why the table must hold its 256 values twice: with Y =
    // 255 and a table value of 255, A is 510 and p[A + 1] reads entry 511, the last one.
    const int* p = core::g_perlinPermutation;
    const double u = referenceFade(x), v = referenceFade(y), w = referenceFade(z);
    const int A = p[X] + Y, AA = p[A] + Z, AB = p[A + 1] + Z;
    const int B = p[X + 1] + Y, BA = p[B] + Z, BB = p[B + 1] + Z;
    return referenceLerp(
        w,
        referenceLerp(v, referenceLerp(u, referenceGrad(p[AA], x, y, z), referenceGrad(p[BA], x - 1, y, z)),
                      referenceLerp(u, referenceGrad(p[AB], x, y - 1, z), referenceGrad(p[BB], x - 1, y - 1, z))),
        referenceLerp(v,
                      referenceLerp(u, referenceGrad(p[AA + 1], x, y, z - 1), referenceGrad(p[BA + 1], x - 1, y, z - 1)),
                      referenceLerp(u, referenceGrad(p[AB + 1], x, y - 1, z - 1),
                                    referenceGrad(p[BB + 1], x - 1, y - 1, z - 1))));
}

double referenceNoise(double x, double y, double z)
{
    // The mask maps negative cells into the table too: -0.25 floors to -1, which becomes cell 255
    // with offset 0.75.
    return referenceNoiseInCell(static_cast<int>(std::floor(x)) & 255, static_cast<int>(std::floor(y)) & 255,
                                static_cast<int>(std::floor(z)) & 255, x - std::floor(x), y - std::floor(y),
                                z - std::floor(z));
}

} // namespace

TEST(Noise, PermutationIsPerlinsTableTwice)
{
    const int start[10] = {151, 160, 137, 91, 90, 15, 131, 13, 201, 95};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(core::g_perlinPermutation[i], start[i]);
    // 256 distinct values with smallest 0 and largest 255 can only be each of 0 to 255 once.
    std::set<int> values(core::g_perlinPermutation, core::g_perlinPermutation + 256);
    EXPECT_EQ(values.size(), 256u);
    EXPECT_EQ(*values.begin(), 0);
    EXPECT_EQ(*values.rbegin(), 255);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(core::g_perlinPermutation[i + 256], core::g_perlinPermutation[i]);

    // The reference's own printed value; it also checks the table entries it reaches.
    char text[32];
    // Seventeen significant digits identify a double exactly, so the text comparison allows no
    // rounding difference.
    snprintf(text, sizeof text, "%.17g", referenceNoise(3.14, 42, 7));
    EXPECT_STREQ(text, "0.13691995878400012");
}

TEST(Noise, MatchesTheReferenceOnNonNegativePoints)
{
    for (float x = 0; x < 6; x += 0.37f) {
        for (float y = 0; y < 6; y += 0.41f) {
            EXPECT_NEAR(core::perlinNoise2D(x, y), referenceNoise(x, y, 0), 1e-6) << x << ", " << y;
            // 255.5 needs the corner past the last cell, and 300.25 must wrap to cell 44.
            for (float z : {0.0f, 0.3f, 2.7f, 255.5f, 300.25f})
                EXPECT_NEAR(core::perlinNoise3D(x, y, z), referenceNoise(x, y, z), 1e-6)
                    << x << ", " << y << ", " << z;
        }
        EXPECT_EQ(core::perlinNoise1D(x), core::perlinNoise2D(x, 0));
        EXPECT_NEAR(core::perlinNoise1D(x), referenceNoise(x, 0, 0), 1e-6);
    }
}

TEST(Noise, EdgeValues)
{
    // At whole coordinates the offsets and fades are zero, so the noise vanishes. Running x up to
    // 259 crosses the wrap at 256.
    for (int x = 0; x < 260; x += 7)
        for (int y = 0; y < 5; ++y)
            EXPECT_EQ(core::perlinNoise2D(float(x), float(y)), 0);
    EXPECT_EQ(core::perlinNoise2D(0.5f, 0.5f), -0.25f);
    EXPECT_EQ(core::perlinNoise2D(0.5f, 0.5f), static_cast<float>(referenceNoise(0.5, 0.5, 0)));

    // The cell is truncated, not floored: -0.25 lies in cell 0 at offset -0.25, -1.5 in cell
    // 255 at offset -0.5.
    EXPECT_NEAR(core::perlinNoise2D(-0.25f, 0.5f), referenceNoiseInCell(0, 0, 0, -0.25, 0.5, 0), 1e-6);
    EXPECT_NEAR(core::perlinNoise2D(-1.5f, 2.25f), referenceNoiseInCell(255, 2, 0, -0.5, 0.25, 0), 1e-6);
    // -0.75 truncates to cell 0, and -3.5 to -3, which the mask turns into 253 with offset -0.5.
    EXPECT_NEAR(core::perlinNoise3D(0.5f, -0.75f, -3.5f), referenceNoiseInCell(0, 0, 253, 0.5, -0.75, -0.5), 1e-6);
    // Shows that flooring would give a visibly different value at this point, so the checks above
    // do tell the two apart.
    EXPECT_GT(std::fabs(core::perlinNoise2D(-0.25f, 0.5f) - referenceNoise(-0.25, 0.5, 0)), 1e-3);

    // Coordinates too large for an int are whole numbers: their cell is 0 and the noise 0.
    EXPECT_EQ(core::perlinNoise2D(3e9f, 1e20f), 0);
    EXPECT_EQ(core::perlinNoise3D(-3e9f, 4.5e15f, 1e38f), 0);
    EXPECT_TRUE(std::isnan(core::perlinNoise2D(std::numeric_limits<float>::infinity(), 0.5f)));
    EXPECT_TRUE(std::isnan(core::perlinNoise2D(std::numeric_limits<float>::quiet_NaN(), 0.5f)));
}

// The gradient inputs have different magnitudes, so a wrong coordinate or sign changes the sum.
// Hashes 16 to 31 repeat the first sixteen to show that higher bits are ignored.
TEST(Noise, Pieces)
{
    EXPECT_EQ(core::perlinFade(0), 0);
    EXPECT_EQ(core::perlinFade(0.5f), 0.5f);
    EXPECT_EQ(core::perlinFade(1), 1);
    EXPECT_EQ(core::perlinLerp(0.25f, 2, 6), 3);
    // Each of the sixteen gradients against the reference's choice.
    for (int h = 0; h < 32; ++h)
        EXPECT_EQ(core::perlinGrad(h, 0.5f, -0.25f, 2), referenceGrad(h, 0.5, -0.25, 2)) << h;
}
