// The cross tolerance between the frames of two renderers, GL's and Direct3D 9's, of one scene.
#pragma once

#include "core/src/Image"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace testing_support {

// Per channel |difference| <= small on at least share of the pixels, <= large on the rest, and
// a mean absolute difference <= mean per channel.
struct CrossTolerance
{
    int small = 3;
    double share = 0.995;
    int large = 24;
    double mean = 1.0;
};

// Pixels within one pixel of a depth discontinuity, from a frame's view depths (row 0 on top):
// where the inverse depth bends by more than 0.2 % between neighbours. There the back ends may
// cover a pixel differently, Direct3D 9 placing pixel centres at integer coordinates.
std::vector<uint8_t> depthEdgeMask(const std::vector<float>& viewDepth, int width, int height);

// The first channels (3: colour only, 4: with alpha) within the tolerance; pixels whose mask
// entry is set do not count. Prints the measured
// figures; on failure both frames and their difference go to the GL artifacts folder as
// cross-<name>-gl.png, -d3d9.png and -diff.png.
::testing::AssertionResult framesAgree(const char* name, const core::Image& gl, const core::Image& d3d9,
                                       int channels, const CrossTolerance& tolerance = CrossTolerance(),
                                       const std::vector<uint8_t>* mask = nullptr);

} // namespace testing_support
