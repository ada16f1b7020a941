// The ambient-occlusion filter's shared values.
#include "core/src/Mat"
#include "engine/render/SSAOParams.h"
#include "engine/scene/Camera.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

const float kPi = 3.14159265f;

TEST(SSAOMathTest, KernelRotationScreenToViewAndIntensity)
{
    // The kernel's lengths are k / 18 for k = 1 .. 17, sample 14 the shortest, 12 the longest.
    std::vector<float> lengths;
    for (const auto& s : engine::kSSAOKernel)
        lengths.push_back(std::sqrt(s[0] * s[0] + s[1] * s[1]));
    EXPECT_EQ(std::min_element(lengths.begin(), lengths.end()) - lengths.begin(), 14);
    EXPECT_EQ(std::max_element(lengths.begin(), lengths.end()) - lengths.begin(), 12);
    std::sort(lengths.begin(), lengths.end());
    for (int k = 1; k <= 17; ++k)
        EXPECT_NEAR(lengths[size_t(k - 1)], float(k) / 18.0f, 1e-5f) << k;

    // Memory order e(c), e(-s), e(s), e(c): m = 0 is (255, 127, 127, 255), m = 8 (half a turn)
    // (0, 127, 127, 0), m = 4 (a quarter) (127, 0, 255, 127), m = 2 (an eighth) (217, 37, 217, 217).
    uint8_t texels[64];
    engine::ssaoRotationTexels(texels);
    const struct
    {
        int texel;
        uint8_t bytes[4];
    } rows[] = {{0, {255, 127, 127, 255}}, {1, {0, 127, 127, 0}}, {5, {127, 0, 255, 127}}, {2, {217, 37, 217, 217}}};
    for (const auto& r : rows)
        for (int b = 0; b < 4; ++b)
            EXPECT_EQ(texels[4 * r.texel + b], r.bytes[b]) << r.texel << " " << b;

    // A 90-degree square camera spans 2 at unit depth.
    engine::Camera camera(kPi / 2, 1.0f, 0.5f, 100.0f);
    core::Vec2 s = engine::ssaoScreenToView(camera.getInverseProjectionMatrix(), 64, 64);
    EXPECT_NEAR(s.x, 2.0f / 64, 1e-5f);
    EXPECT_NEAR(s.y, 2.0f / 64, 1e-5f);

    EXPECT_EQ(engine::ssaoIntensityParam(0.0f), 0.0f);
    EXPECT_EQ(engine::ssaoIntensityParam(0.5f), 1.0f);
    EXPECT_EQ(engine::ssaoIntensityParam(std::numeric_limits<float>::quiet_NaN()), 0.0f);
    EXPECT_EQ(engine::ssaoIntensityParam(std::numeric_limits<float>::infinity()), 0.0f);
}

} // namespace
