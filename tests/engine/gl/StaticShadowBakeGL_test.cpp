// StaticShadowBakeGL: the point and spot bakes, the refused arguments, the baked cube in place
// of the live map, and a failed bake that leaves nothing behind.
#include "core/src/Exception"
#include "engine/gl/BlurFilterGL.h"
#include "engine/gl/PointShadowRendererGL.h"
#include "engine/gl/ProgramGL.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/RenderableTextureGL.h"
#include "engine/gl/ShadowRendererGL.h"
#include "engine/render/ShadowMath.h"
#include "engine/scene/Node.h"
#include "engine/scene/OccluderEntity.h"
#include "engine/scene/Renderer.h"
#include "support/DebugCapture.h"
#include "support/gl/ShadowTest.h"
#include "support/render/GoldenScenes.h"
#include "support/render/ShadowScenes.h"

#include <cmath>
#include <vector>

using core::Vec3;
using engine::LightEntity;
using testing_support::cubeDirection;
using testing_support::DebugCapture;
using testing_support::kCubeAxes;
using testing_support::kRoomLight;
using testing_support::Rgba;
using testing_support::ShadowTest;

namespace {

TEST_F(ShadowTest, PointBakeReportsEachWall)
{
    buildRoom();
    roomLight->setClipDistance(3, 0);
    float distances[6] = {-1, -1, -1, -1, -1, -1};
    core::ScopedPtr<engine::RenderableTexture> baked(renderer().renderStaticShadowMap(roomLight, 64, 0, 0, distances));
    ASSERT_TRUE(baked.get());
    const float expected[6] = {2, 3, 4, 0, 6, 7};
    for (int f = 0; f < 6; ++f)
        EXPECT_NEAR(expected[f], distances[f], 0.01f * expected[f] + 1e-6f) << f;
    engine::TextureGL* cube = static_cast<engine::RenderableTextureGL*>(baked.get())->getTexture();
    EXPECT_EQ(GLenum(GL_TEXTURE_CUBE_MAP), cube->m_target);
    for (float v : readFace(*cube, 3))
        ASSERT_EQ(0.0f, v);

    // A wall without the static flag casts nothing into the bake.
    roomWalls[0]->setFlag(engine::MeshEntity::StaticShadow, false);
    core::ScopedPtr<engine::RenderableTexture> again(renderer().renderStaticShadowMap(roomLight, 64, 0, 0, distances));
    EXPECT_NEAR(10.0f, distances[0], 0.1f);

    // Without an output nothing is read back.
    static int reads;
    reads = 0;
    static PFNGLGETTEXIMAGEPROC real;
    real = engine::g_gl.GetTexImage;
    engine::g_gl.GetTexImage = [](GLenum t, GLint l, GLenum f, GLenum ty, void* p) {
        ++reads;
        real(t, l, f, ty, p);
    };
    core::ScopedPtr<engine::RenderableTexture> quiet(renderer().renderStaticShadowMap(roomLight, 64, 0, 0, nullptr));
    engine::g_gl.GetTexImage = real;
    EXPECT_TRUE(quiet.get());
    EXPECT_EQ(0, reads);
}

TEST_F(ShadowTest, SpotBakeAndTheRefusedArguments)
{
    buildRoom();
    roomLight->setLightType(LightEntity::Spot);
    roomLight->setSpotAngle(1.5707964f);
    float distances[6] = {-1, -1, -1, -1, -1, -1};
    core::ScopedPtr<engine::RenderableTexture> baked(renderer().renderStaticShadowMap(roomLight, 32, 0, 0, distances));
    EXPECT_EQ(GLenum(GL_TEXTURE_2D), static_cast<engine::RenderableTextureGL*>(baked.get())->getTexture()->m_target);
    EXPECT_NEAR(6.0f, distances[0], 0.06f);
    EXPECT_EQ(-1.0f, distances[1]);

    for (int size : {0, 3, 4096, -2}) {
        try {
            renderer().renderStaticShadowMap(roomLight, size, 0, 0, nullptr);
            ADD_FAILURE() << size;
        } catch (const core::Exception& e) {
            EXPECT_STREQ("invalid shadow map size", e.getMessage());
        }
    }
    // Degenerate lights bake nothing and report 0.
    const struct
    {
        int type;
        float range, angle;
    } degenerate[] = {{LightEntity::Point, 0.05f, 1}, {LightEntity::Point, NAN, 1}, {LightEntity::Spot, 10, 0},
                      {LightEntity::Spot, 10, 3.1415927f}, {LightEntity::Spot, -1, 1}};
    for (const auto& row : degenerate) {
        SCOPED_TRACE(::testing::Message() << row.type << " " << row.range << " " << row.angle);
        roomLight->setLightType(row.type);
        roomLight->setLightRange(row.range);
        roomLight->setSpotAngle(row.angle);
        float out[6] = {-1, -1, -1, -1, -1, -1};
        core::ScopedPtr<engine::RenderableTexture> none(renderer().renderStaticShadowMap(roomLight, 16, 0, 0, out));
        ASSERT_TRUE(none.get());
        for (int f = 0; f < (row.type == LightEntity::Point ? 6 : 1); ++f)
            EXPECT_EQ(0.0f, out[f]) << f;
    }

    LightEntity loose(LightEntity::Point);
    try {
        renderer().renderStaticShadowMap(&loose, 64, 0, 0, nullptr);
        ADD_FAILURE();
    } catch (const core::Exception& e) {
        EXPECT_STREQ("Cannot bake the shadow map of a light outside a scene", e.getMessage());
    }
}

TEST_F(ShadowTest, BakedCubeReplacesTheLiveMap)
{
    buildRoom();
    const core::Vec3 shadow = kRoomLight + (roomPillar->getNode()->getLocalToWorldMatrix().translation() - kRoomLight) *
                                               (6.0f / 3.5f);
    const core::Vec3 screen = camera->projectWorldPoint(shadow);
    const int x = int(screen.x * kWidth);
    render();
    const float liveUmbra = red(x, 45), liveLit = red(80, 45);
    EXPECT_LT(liveUmbra, 0.1f * liveLit);

    roomLight->renderStaticShadowMap(64, 0, 0, true);
    ASSERT_TRUE(roomLight->getStaticShadowMap());
    const float expected[6] = {2, 3, 4, 5, 6, 7};
    for (int f = 0; f < 6; ++f)
        EXPECT_NEAR(expected[f], roomLight->getClipDistance(f), 0.01f * expected[f]) << f;
    DebugCapture capture;
    render();
    EXPECT_EQ(0, capture.count("alloc"));
    EXPECT_EQ(0, engine::g_renderStats.shadowSegments);
    EXPECT_LT(red(x, 45), 0.1f * liveLit);
    EXPECT_NEAR(liveLit, red(80, 45), kTolerance);
}

// The bake's framebuffer refused: the exception passes, and the result, the winding and the cull
// mode do not stay behind.
GLuint s_firstTexture;
PFNGLGENTEXTURESPROC s_realGenTextures;
PFNGLCHECKFRAMEBUFFERSTATUSPROC s_realStatus;

TEST_F(ShadowTest, FailedBakeLeavesNothingBehind)
{
    buildRoom();
    s_firstTexture = 0;
    s_realGenTextures = engine::g_gl.GenTextures;
    s_realStatus = engine::g_gl.CheckFramebufferStatus;
    engine::g_gl.GenTextures = [](GLsizei n, GLuint* names) {
        s_realGenTextures(n, names);
        if (!s_firstTexture)
            s_firstTexture = names[0];
    };
    engine::g_gl.CheckFramebufferStatus = [](GLenum) -> GLenum { return GL_FRAMEBUFFER_UNSUPPORTED; };
    glCullFace(GL_FRONT);
    std::string message;
    try {
        renderer().renderStaticShadowMap(roomLight, 64, 0, 0, nullptr);
    } catch (const core::Exception& e) {
        message = e.getMessage();
    }
    engine::g_gl.GenTextures = s_realGenTextures;
    engine::g_gl.CheckFramebufferStatus = s_realStatus;
    EXPECT_EQ("Could not set render targets (glCheckFramebufferStatus returned " +
                  std::to_string(GL_FRAMEBUFFER_UNSUPPORTED) + ")",
              message);
    ASSERT_NE(0u, s_firstTexture);
    EXPECT_FALSE(glIsTexture(s_firstTexture));
    GLint front = 0, cull = 0;
    glGetIntegerv(GL_FRONT_FACE, &front);
    glGetIntegerv(GL_CULL_FACE_MODE, &cull);
    EXPECT_EQ(GL_CW, front);
    EXPECT_EQ(GL_FRONT, cull);
    glCullFace(GL_BACK);
}

} // namespace
