// The water refraction cases of both back ends: a frame buffer of single-texel checks and the
// camera heights and planes the refraction is probed under.
#pragma once

#include "core/src/Vec"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testing_support {

// A checker of single texels, red and green at even and odd x + y; blue x, alpha y. In memory
// RGBA, or BGRA (Direct3D 9's A8R8G8B8) when asked.
inline std::vector<uint8_t> refractionChecker(int width, int height, bool bgra)
{
    std::vector<uint8_t> texels(size_t(width) * height * 4);
    const int red = bgra ? 2 : 0, blue = bgra ? 0 : 2;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* t = &texels[(size_t(y) * width + size_t(x)) * 4];
            const bool even = (x + y) % 2 == 0;
            t[red] = even ? 255 : 0;
            t[1] = even ? 0 : 255;
            t[blue] = uint8_t(x);
            t[3] = uint8_t(y);
        }
    return texels;
}

struct RefractionPlaneCase
{
    float cameraY;
    float plane[4];
};

// The camera at the origin with the default plane y <= 0, then at y = 5 with y <= 3.
const RefractionPlaneCase kRefractionPlaneCases[] = {{0, {0, 1, 0, 0}}, {5, {0, 1, 0, -3}}};

} // namespace testing_support
