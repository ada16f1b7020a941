// The cross tolerance between the frames of two renderers, GL's and Direct3D 9's, of one scene.
#pragma once

#include "core/src/Image"

#include <gtest/gtest.h>

namespace testing_support {

// Per channel |difference| <= small on at least share of the pixels, <= large on the rest, and
// a mean absolute difference <= mean per channel.
struct CrossTolerance
{
    int small = 3;
    double share = 0.995;
    int large = 24;
    double mean = 0.5;
};

// The first channels (3: colour only, 4: with alpha) within the tolerance. Prints the measured
// figures; on failure both frames and their difference go to the GL artifacts folder as
// cross-<name>-gl.png, -d3d9.png and -diff.png.
::testing::AssertionResult framesAgree(const char* name, const core::Image& gl, const core::Image& d3d9,
                                       int channels, const CrossTolerance& tolerance = CrossTolerance());

} // namespace testing_support
