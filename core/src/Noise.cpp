/*
 * Computes improved Perlin noise in one, two and three dimensions. A point is split into a cell
 * index and a position within the cell; the permutation table hashes each corner of the cell,
 * perlinGrad turns the hash into that corner's contribution, and faded weights blend the corners.
 * The functions share only the constant table, so they keep no state between calls.
 */
#include "core/src/Noise"

#include <cmath>

namespace core {

#define CORE_PERLIN_TABLE                                                                          \
    151, 160, 137, 91, 90, 15, 131, 13, 201, 95, 96, 53, 194, 233, 7, 225, 140, 36, 103, 30, 69,   \
        142, 8, 99, 37, 240, 21, 10, 23, 190, 6, 148, 247, 120, 234, 75, 0, 26, 197, 62, 94, 252,  \
        219, 203, 117, 35, 11, 32, 57, 177, 33, 88, 237, 149, 56, 87, 174, 20, 125, 136, 171, 168, \
        68, 175, 74, 165, 71, 134, 139, 48, 27, 166, 77, 146, 158, 231, 83, 111, 229, 122, 60, 211, \
        133, 230, 220, 105, 92, 41, 55, 46, 245, 40, 244, 102, 143, 54, 65, 25, 63, 161, 1, 216,   \
        80, 73, 209, 76, 132, 187, 208, 89, 18, 169, 200, 196, 135, 130, 116, 188, 159, 86, 164,   \
        100, 109, 198, 173, 186, 3, 64, 52, 217, 226, 250, 124, 123, 5, 202, 38, 147, 118, 126,    \
        255, 82, 85, 212, 207, 206, 59, 227, 47, 16, 58, 17, 182, 189, 28, 42, 223, 183, 170, 213, \
        119, 248, 152, 2, 44, 154, 163, 70, 221, 153, 101, 155, 167, 43, 172, 9, 129, 22, 39, 253, \
        19, 98, 108, 110, 79, 113, 224, 232, 178, 185, 112, 104, 218, 246, 97, 228, 251, 34, 242,  \
        193, 238, 210, 144, 12, 191, 179, 162, 241, 81, 51, 145, 235, 249, 14, 239, 107, 49, 192,  \
        214, 31, 181, 199, 106, 157, 184, 84, 204, 176, 115, 121, 50, 45, 127, 4, 150, 254, 138,   \
        236, 205, 93, 222, 114, 67, 29, 24, 72, 243, 141, 128, 195, 78, 66, 215, 61, 156, 180

// The table is listed twice so that sums need no wrapping: a cell index and a table entry are at
// most 255 each, and 255 + 255 + 1 = 511 is still inside.
const int g_perlinPermutation[512] = {CORE_PERLIN_TABLE, CORE_PERLIN_TABLE};

#undef CORE_PERLIN_TABLE

// Maps 0 to 0, 0.5 to 0.5 and 1 to 1 with zero slope at both ends, so neighbouring cells join
// smoothly.
float perlinFade(float t)
{
    return t * t * t * (t * (t * 6 - 15) + 10);
}

float perlinLerp(float t, float a, float b)
{
    return a + t * (b - a);
}

// The low four bits select two of the coordinates and their signs. A hash of 14 takes y for a and
// x for b; bit 0 is clear and bit 1 is set, so the result is y - x.
float perlinGrad(int hash, float x, float y, float z)
{
    const int h = hash & 15;
    const float a = h < 8 ? x : y;
    const float b = h < 4 ? y : (h == 12 || h == 14 ? x : z);
    return ((h & 1) ? -a : a) + ((h & 2) ? -b : b);
}

// The cell index modulo 256 of trunc(t). A float of magnitude 2^31 or more is a multiple of
// 256, so its cell is 0; converting it to int would overflow.
static int cellOf(float t)
{
    // The negated test also sends NaN to cell 0, since a comparison with NaN is false.
    if (!(std::fabs(t) < 2147483648.0f))
        return 0;
    return static_cast<int>(t) & 255;
}

float perlinNoise3D(float x, float y, float z)
{
    const int* p = g_perlinPermutation;
    const int cx = cellOf(x), cy = cellOf(y), cz = cellOf(z);
    x -= std::trunc(x);
    y -= std::trunc(y);
    z -= std::trunc(z);
    const float u = perlinFade(x), v = perlinFade(y), w = perlinFade(z);

    // a and b belong to the near and far side in x; the second letter does the same for y, and the
    // + 1 in the gradient lookups below steps in z.
    const int a = p[cx] + cy, aa = p[a] + cz, ab = p[a + 1] + cz;
    const int b = p[cx + 1] + cy, ba = p[b] + cz, bb = p[b + 1] + cz;

    return perlinLerp(w,
                      perlinLerp(v, perlinLerp(u, perlinGrad(p[aa], x, y, z), perlinGrad(p[ba], x - 1, y, z)),
                                 perlinLerp(u, perlinGrad(p[ab], x, y - 1, z), perlinGrad(p[bb], x - 1, y - 1, z))),
                      perlinLerp(v,
                                 perlinLerp(u, perlinGrad(p[aa + 1], x, y, z - 1),
                                            perlinGrad(p[ba + 1], x - 1, y, z - 1)),
                                 perlinLerp(u, perlinGrad(p[ab + 1], x, y - 1, z - 1),
                                            perlinGrad(p[bb + 1], x - 1, y - 1, z - 1))));
}

// Gives the same value as perlinNoise3D with z at 0, where cz and w are both 0, but from four
// corners instead of eight.
float perlinNoise2D(float x, float y)
{
    const int* p = g_perlinPermutation;
    const int cx = cellOf(x), cy = cellOf(y);
    x -= std::trunc(x);
    y -= std::trunc(y);
    const float u = perlinFade(x), v = perlinFade(y);

    const int a = p[cx] + cy, aa = p[a], ab = p[a + 1];
    const int b = p[cx + 1] + cy, ba = p[b], bb = p[b + 1];

    return perlinLerp(v, perlinLerp(u, perlinGrad(p[aa], x, y, 0), perlinGrad(p[ba], x - 1, y, 0)),
                      perlinLerp(u, perlinGrad(p[ab], x, y - 1, 0), perlinGrad(p[bb], x - 1, y - 1, 0)));
}

float perlinNoise1D(float x)
{
    return perlinNoise2D(x, 0);
}

} // namespace core
