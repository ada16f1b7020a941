// The notebook path of RendererGL: viewports and targets, hostile input and the golden scene,
// probed on the pixels of a 160 x 90 off-screen frame; and the oblique clip matrix that makes the
// user clip plane the near plane of GL's clip space. What both back ends' notebook paths share is
// in tests/cross/NotebookRenderer_test.cpp.
#include "core/src/Exception"
#include "engine/gl/FogFilterGL.h"
#include "engine/gl/NotebookRendererGL.h"
#include "engine/gl/ProgramGL.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/RenderableShaderGL.h"
#include "engine/gl/RenderableTextureGL.h"
#include "engine/gl/RendererDefaultsGL.h"
#include "engine/gl/TextureGL.h"
#include "engine/scene/Camera.h"
#include "engine/scene/FogFilter.h"
#include "engine/scene/Immediate.h"
#include "engine/scene/Node.h"
#include "engine/scene/Renderer.h"
#include "support/gl/RendererTest.h"
#include "support/render/GoldenScenes.h"

#include <cmath>
#include <limits>

using core::Vec3;
using engine::LightEntity;
using engine::Material;
using testing_support::channel;

namespace {

class NotebookTest : public testing_support::RendererGLTest
{
};

TEST_F(NotebookTest, ViewportIsConvertedAndOnlyItIsCleared)
{
    renderer->m_clearColor = core::Color(0, 0, 255, 255);
    renderer->beginRender();
    renderer->m_clearColor = core::Color(255, 0, 0, 128);
    renderer->setViewport(20, 10, 80, 40);
    GLint seen[4] = {0, 0, 0, 0};
    renderer->renderScene(scene.get(), camera.get(), nullptr, -1);
    core::Image image = readBack();
    EXPECT_EQ(255, channel(image, 20, 10, 0));
    EXPECT_EQ(255, channel(image, 99, 49, 0));
    EXPECT_EQ(0, channel(image, 100, 49, 0));
    EXPECT_EQ(255, channel(image, 100, 49, 2));
    EXPECT_EQ(0, channel(image, 19, 10, 0));
    EXPECT_EQ(0, channel(image, 20, 9, 0));
    EXPECT_EQ(0, channel(image, 20, 50, 0));
    // The frame ends on the whole target again.
    glGetIntegerv(GL_VIEWPORT, seen);
    EXPECT_EQ((std::vector<int>{0, 0, kWidth, kHeight}), (std::vector<int>{seen[0], seen[1], seen[2], seen[3]}));
}

TEST_F(NotebookTest, TargetTakesTheClearAlphaAndItsOwnHeight)
{
    // The pbuffer has no alpha channel: a render buffer shows it.
    std::unique_ptr<engine::RenderableTexture> target(renderer->createRenderBuffer(100, 50, 0));
    renderer->m_clearColor = core::Color(255, 0, 0, 128);
    renderer->beginRender();
    renderer->setViewport(0, 0, 100, 10);
    renderer->renderScene(scene.get(), camera.get(), target.get(), -1);
    core::Image texels =
        testing_support::readTexture(*static_cast<engine::RenderableTextureGL*>(target.get())->getTexture());
    // GL rows count from the bottom: the top 10 window rows are the last texture rows.
    EXPECT_EQ(255, channel(texels, 50, 45, 0));
    EXPECT_EQ(128, channel(texels, 50, 45, 3));
    EXPECT_EQ(0, channel(texels, 50, 39, 0));
}

using GoldenTest = testing_support::RendererGLTest;

TEST_F(GoldenTest, NotebookScene)
{
    testing_support::NotebookScene golden;
    golden.build(kWidth, kHeight);
    renderer->m_clearColor = core::Color(20, 20, 30, 255);
    renderer->beginRender();
    renderer->renderScene(golden.scene.get(), golden.camera.get(), nullptr, -1);
    EXPECT_TRUE(testing_support::matchesGolden(readBack(), "notebook_scene"));
}

} // namespace

namespace {

class NotebookBadInputTest : public testing_support::RendererGLTest
{
};

TEST_F(NotebookBadInputTest, NaNAndHugePositionsZeroViewportAndEmptySceneDrawNothingWrong)
{
    renderer->beginRender();
    renderer->renderScene(scene.get(), camera.get(), nullptr, -1);
    EXPECT_EQ(0, engine::g_renderStats.drawSegments);
    addQuad(Vec3(NAN, 0, 5), 1);
    addQuad(Vec3(3e38f, -3e38f, 3e38f), 1e30f);
    addLight(LightEntity::Point, Vec3(NAN, NAN, NAN), Vec3(1, 1, 1))->setLightRange(NAN);
    addLight(LightEntity::Directional, Vec3(), Vec3(NAN, 1, 1));
    frame();
    renderer->setViewport(0, 0, 0, 0);
    frame();
    engine::immediate::beginDraw();
    engine::immediate::drawPoint(core::Vec2(NAN, 1e30f), core::Color(255, 255, 255, 255));
    engine::immediate::flush();
    engine::immediate::endDraw();
}

} // namespace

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
