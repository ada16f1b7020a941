// The shared screen-space matrices of the 2D paths.
#include "engine/render/ScreenMath.h"

#include <gtest/gtest.h>

namespace {

TEST(RectTransform, SixtyFourByThirtyTwoAtTheOrigin)
{
    core::Mat4 t = engine::rectTransform(0, 0, 64, 32, 1280, 720);
    EXPECT_FLOAT_EQ(0.05f, t(0, 0));
    EXPECT_FLOAT_EQ(32.0f / 720.0f, t(1, 1));
    EXPECT_FLOAT_EQ(-0.95f, t(3, 0));
    EXPECT_FLOAT_EQ(1.0f - 32.0f / 720.0f, t(3, 1));
}

TEST(ImmediatePixelMatrix, CornersLandOnTheClipEdgesShiftedByTheTranslation)
{
    // (tx, ty) = (-1, 1): pixel (0, 0) is the top-left clip corner, (W, H) the bottom-right one.
    const struct
    {
        float tx, ty;
    } rows[] = {{-1, 1}, {-1 - 1.0f / 64, 1 + 1.0f / 32}};
    for (const auto& row : rows) {
        const core::Mat4 p = engine::immediatePixelMatrix(64, 32, row.tx, row.ty);
        const core::Vec4 topLeft = core::Vec4(0, 0, 0, 1) * p;
        const core::Vec4 bottomRight = core::Vec4(64, 32, 0, 1) * p;
        EXPECT_FLOAT_EQ(row.tx, topLeft.x);
        EXPECT_FLOAT_EQ(row.ty, topLeft.y);
        EXPECT_FLOAT_EQ(row.tx + 2, bottomRight.x);
        EXPECT_FLOAT_EQ(row.ty - 2, bottomRight.y);
    }
}

} // namespace
