// Pixel probes that both back ends' tests read their frames with.
#pragma once

#include "core/src/Image"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace testing_support {

// The red, green and blue of the pixel at (x, y), top-left origin.
inline std::vector<int> rgbAt(const core::Image& image, int x, int y)
{
    const core::Color p = image.getPixel(x, y);
    return {p.r, p.g, p.b};
}

// The red and blue of the pixel at (x, y).
inline std::vector<int> redBlue(const core::Image& image, int x, int y)
{
    const core::Color p = image.getPixel(x, y);
    return {p.r, p.b};
}

// Each expected value within the tolerance of the actual one; a failure shows the actual values.
inline ::testing::AssertionResult near(const std::vector<int>& actual, const std::vector<int>& expected,
                                       int tolerance)
{
    for (size_t i = 0; i < expected.size(); ++i) {
        if (std::abs(actual[i] - expected[i]) <= tolerance)
            continue;
        ::testing::AssertionResult failure = ::testing::AssertionFailure();
        for (size_t k = 0; k < actual.size(); ++k)
            failure << (k ? ", " : "(") << actual[k];
        return failure << ")";
    }
    return ::testing::AssertionSuccess();
}

} // namespace testing_support
