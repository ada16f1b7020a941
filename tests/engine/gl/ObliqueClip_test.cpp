// The oblique clip matrix that makes the user clip plane the near plane of GL's clip space.
#include "core/src/Vec"
#include "engine/gl/NotebookRendererGL.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/scene/Camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// A point in GL clip space of the camera's projection times the clip matrix: inside when
// -w <= z <= w.
core::Vec4 clip(engine::Camera& camera, const core::Mat4& clipMatrix, const core::Vec3& p)
{
    return core::Vec4(p, 1) * camera.getViewProjectionMatrix() * engine::g_glDepthRangeMatrix * clipMatrix;
}

bool insideDepth(const core::Vec4& q)
{
    return q.z >= -q.w && q.z <= q.w;
}

TEST(ObliqueClipMatrix, TheUserPlaneBecomesTheNearPlane)
{
    engine::Camera camera(1.2f, 0.5625f, 0.5f, 100.0f);
    // User planes keep n.p + d >= 0: z <= 7 (a plane facing the camera) and z >= 7 (facing away).
    const core::Plane planes[2] = {core::Plane(core::Vec3(0, 0, -1), 7), core::Plane(core::Vec3(0, 0, 1), -7)};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        camera.setUserClipPlane(0, planes[i]);
        core::Mat4 m = engine::computeObliqueClipMatrix(&camera);
        const core::Vec3 kept = i == 0 ? core::Vec3(0.3f, 0.2f, 5) : core::Vec3(0.3f, 0.2f, 9);
        const core::Vec3 cut = i == 0 ? core::Vec3(0.3f, 0.2f, 9) : core::Vec3(0.3f, 0.2f, 5);
        EXPECT_TRUE(insideDepth(clip(camera, m, kept)));
        EXPECT_FALSE(insideDepth(clip(camera, m, cut)));
    }
}

TEST(ObliqueClipMatrix, APlaneThroughTheEyeKeepsThePlainProjection)
{
    engine::Camera camera(1.2f, 0.5625f, 0.5f, 100.0f);
    // Water at eye height, seen level.
    camera.setUserClipPlane(0, core::Plane(core::Vec3(0, 1, 0), 0));
    core::Mat4 m = engine::computeObliqueClipMatrix(&camera);
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(core::Mat4().m[k], m.m[k]) << k;
    camera.setUserClipPlane(0, core::Plane(core::Vec3(0, 0, std::numeric_limits<float>::quiet_NaN()), 1));
    m = engine::computeObliqueClipMatrix(&camera);
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(core::Mat4().m[k], m.m[k]) << k;
}

} // namespace
