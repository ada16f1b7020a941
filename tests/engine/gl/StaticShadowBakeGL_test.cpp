// StaticShadowBakeGL's own cases: what a bake makes, no read-back without an output, and a
// refused framebuffer that leaves nothing behind. The cases both back ends share run over each
// in tests/cross/StaticShadowBake_test.cpp.
#include "core/src/Exception"
#include "engine/gl/RenderableTextureGL.h"
#include "support/gl/ShadowTest.h"

#include <string>

using engine::LightEntity;
using testing_support::ShadowTest;

namespace {

// A point light bakes a cube, a spot light a 2D map; without an output for the distances
// nothing is read back.
TEST_F(ShadowTest, BakesAreACubeOrAMapAndReadNothingWithoutAnOutput)
{
    buildRoom();
    static int reads;
    reads = 0;
    static PFNGLGETTEXIMAGEPROC real;
    real = engine::g_gl.GetTexImage;
    engine::g_gl.GetTexImage = [](GLenum t, GLint l, GLenum f, GLenum ty, void* p) {
        ++reads;
        real(t, l, f, ty, p);
    };
    core::ScopedPtr<engine::RenderableTexture> cube(renderer().renderStaticShadowMap(roomLight, 64, 0, 0, nullptr));
    engine::g_gl.GetTexImage = real;
    ASSERT_TRUE(cube.get());
    EXPECT_EQ(0, reads);
    EXPECT_EQ(GLenum(GL_TEXTURE_CUBE_MAP), static_cast<engine::RenderableTextureGL*>(cube.get())->getTexture()->m_target);

    roomLight->setLightType(LightEntity::Spot);
    roomLight->setSpotAngle(1.5707964f);
    float distances[6] = {-1, -1, -1, -1, -1, -1};
    core::ScopedPtr<engine::RenderableTexture> map(renderer().renderStaticShadowMap(roomLight, 32, 0, 0, distances));
    ASSERT_TRUE(map.get());
    EXPECT_EQ(GLenum(GL_TEXTURE_2D), static_cast<engine::RenderableTextureGL*>(map.get())->getTexture()->m_target);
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
