// Checks on core's vectors for the math tests.
#pragma once

#include "core/src/Vec"

#include <gtest/gtest.h>

namespace testing_support {

inline constexpr float kPi = 3.14159265358979f;

// Each component within the tolerance.
inline void expectVec(const core::Vec3& v, const core::Vec3& e, float tolerance)
{
    EXPECT_NEAR(v.x, e.x, tolerance);
    EXPECT_NEAR(v.y, e.y, tolerance);
    EXPECT_NEAR(v.z, e.z, tolerance);
}

} // namespace testing_support
