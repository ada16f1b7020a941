// The GL fog filter's own cases apart from the geometry pass (R16F view-depth fixtures and
// constant frame buffers of 64 x 64 under a 90-degree square camera): a failed construction, the
// programs per mode, the particles' stream bytes and batches, a filter that outlives its
// renderer; then the fog in the light pre-pass frame. The cases both back ends share run over
// each in tests/cross/FogFilter_test.cpp.
#include "core/src/Exception"
#include "core/src/Mat"
#include "engine/gl/FogFilterGL.h"
#include "engine/gl/ProgramGL.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/TextureGL.h"
#include "engine/scene/Camera.h"
#include "engine/scene/Renderer.h"
#include "support/gl/PostFilterTest.h"
#include "support/gl/RendererTest.h"
#include "support/render/GoldenScenes.h"
#include "support/render/FogScenes.h"
#include "support/render/PixelChecks.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using core::Vec3;
using engine::FogFilterGL;
using testing_support::near;
using testing_support::redBlue;

namespace {

const int kSize = testing_support::kFogFrameSize;

class FogFilterTest : public testing_support::RendererGLTest
{
protected:
    void SetUp() override
    {
        RendererGLTest::SetUp();
        fog = static_cast<FogFilterGL*>(renderer->getFogFilter());
        squareCamera.reset(testing_support::newFogSquareCamera());
        depth.reset(new engine::Texture2DGL(kSize, kSize, 1, GL_R16F, GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, GL_RED));
        frameBuffer.reset(
            new engine::Texture2DGL(kSize, kSize, 1, GL_RGBA8, GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, GL_RGBA));
        testing_support::setRedLinearFog(*fog);
    }

    void TearDown() override
    {
        depth.reset();
        frameBuffer.reset();
        RendererGLTest::TearDown();
    }

    void setDepth(float value)
    {
        std::vector<float> texels(size_t(kSize) * kSize, value);
        glBindTexture(GL_TEXTURE_2D, depth->m_name);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kSize, kSize, GL_RED, GL_FLOAT, texels.data());
    }

    // The frame buffer cleared to blue.
    void clearFrameBuffer(float r = 0, float g = 0, float b = 1)
    {
        renderer->getContext()->setRenderTargets(frameBuffer.get(), nullptr, 0, 0);
        glViewport(0, 0, kSize, kSize);
        glClearColor(r, g, b, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    // The fog pass over depth d onto the blue frame buffer; the frame buffer read back.
    core::Image fogAt(float d)
    {
        setDepth(d);
        clearFrameBuffer();
        fog->apply(squareCamera.get(), depth.get(), frameBuffer.get());
        return testing_support::readTexture(*frameBuffer);
    }

    FogFilterGL* fog = nullptr;
    std::unique_ptr<engine::Camera> squareCamera;
    std::unique_ptr<engine::Texture2DGL> depth;
    std::unique_ptr<engine::Texture2DGL> frameBuffer;
};

// A GL error at the constructor's last check: the error passes and the vertex array it made is
// deleted with it.
GLuint s_fogVertexArray = 0;
bool s_failNextCheck = false;
PFNGLGENVERTEXARRAYSPROC s_realGenVertexArrays = nullptr;
PFNGLGETERRORPROC s_realGetError = nullptr;

TEST_F(FogFilterTest, AFailedConstructionDeletesItsVertexArray)
{
    s_realGenVertexArrays = engine::g_gl.GenVertexArrays;
    s_realGetError = engine::g_gl.GetError;
    s_fogVertexArray = 0;
    engine::g_gl.GenVertexArrays = [](GLsizei n, GLuint* names) {
        s_realGenVertexArrays(n, names);
        s_fogVertexArray = names[0];
        s_failNextCheck = true;
    };
    engine::g_gl.GetError = []() -> GLenum {
        const GLenum real = s_realGetError();
        if (!s_failNextCheck)
            return real;
        s_failNextCheck = false;
        return GLenum(GL_OUT_OF_MEMORY);
    };
    std::string message;
    try {
        FogFilterGL failing(renderer->getContext());
    } catch (const core::Exception& e) {
        message = e.getMessage();
    }
    engine::g_gl.GenVertexArrays = s_realGenVertexArrays;
    engine::g_gl.GetError = s_realGetError;
    EXPECT_EQ("GL error: FogFilterGL failed (GL_OUT_OF_MEMORY 0x0505)", message);
    ASSERT_NE(0u, s_fogVertexArray);
    EXPECT_FALSE(glIsVertexArray(s_fogVertexArray));
}

TEST_F(FogFilterTest, ModesPickTheirPrograms)
{
    const struct
    {
        int mode;
        FogFilterGL::Program program;
    } modes[] = {{0, FogFilterGL::Linear},    {1, FogFilterGL::Exp},       {2, FogFilterGL::LinearLit},
                 {3, FogFilterGL::Dense},     {7, FogFilterGL::LinearLit}, {-1, FogFilterGL::LinearLit}};
    for (const auto& row : modes) {
        fog->m_fogMode = row.mode;
        fogAt(20);
        GLint current = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &current);
        EXPECT_EQ(GLuint(current), fog->getProgram(row.program)->getProgram()) << row.mode;
    }
}

// Each particle drawn takes 112 bytes of the stream buffer.
TEST_F(FogFilterTest, ParticlesTakeTheirStreamBytes)
{
    setDepth(5);
    for (const testing_support::FogParticleRow& row : testing_support::fogParticleRows()) {
        SCOPED_TRACE(row.name);
        testing_support::setFogParticleRow(*fog, row);
        clearFrameBuffer(0, 0, 0);
        const int offset = renderer->getContext()->getStreamOffset();
        fog->apply(squareCamera.get(), depth.get(), frameBuffer.get());
        if (row.segments) {
            EXPECT_EQ(renderer->getContext()->getStreamOffset() - offset, int(row.particles.size()) * 112);
        }
    }
}

TEST_F(FogFilterTest, ManyParticlesAreDrawnInBatches)
{
    fog->m_fogRange = core::Vec2(0, 0);
    setDepth(50);
    fog->m_particleSize = 0.25f;
    testing_support::setFogParticleGrid(*fog, -10);
    clearFrameBuffer(0, 0, 0);
    engine::g_renderStats = engine::RenderStats();
    fog->apply(squareCamera.get(), depth.get(), frameBuffer.get());
    EXPECT_EQ(engine::g_renderStats.drawSegments, 2);
    EXPECT_EQ(engine::g_renderStats.renderTriangles, 20000);
    // A grid over the whole view: the second batch's particles too.
    core::Image image = testing_support::readTexture(*frameBuffer);
    int lit = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            lit += testing_support::channel(image, x, y, 0) > 0;
    EXPECT_EQ(lit, kSize * kSize);
}

} // namespace

namespace {

class FogFilterLifetimeTest : public testing_support::RendererGLTest
{
};

TEST_F(FogFilterLifetimeTest, OutlivesItsRenderer)
{
    core::SharedPtr<engine::FogFilter> held(renderer->getFogFilter());
    glDebugMessageCallback(nullptr, nullptr);
    renderer.reset();
    // Its programs and vertex array died with the context: no GL call is made for them.
    held = nullptr;
}

} // namespace

// The fog pass in the light pre-pass frame, after the other post filters.
namespace {

using engine::Material;
using testing_support::PostFilterFrameTest;
using testing_support::Rgba;

TEST_F(PostFilterFrameTest, FogReadsThePreparedDepthWithOcclusionOff)
{
    emissiveWall(30, Vec3(0, 0, 1));
    core::Image clear = frame();
    EXPECT_NEAR(255, testing_support::channel(clear, 80, 45, 2), 1);
    EXPECT_NEAR(0, testing_support::channel(clear, 80, 45, 0), 1);

    renderer().m_fog = true;
    core::Image fogged = frame();
    const Rgba d = texel(*ssao->getDepthTexture(), 80, 45);
    EXPECT_NEAR(d.r, 30, 0.05f);
    // Half way along the ramp at the centre; the eye distance grows towards the edges.
    EXPECT_NEAR(128, testing_support::channel(fogged, 80, 45, 0), 3);
    EXPECT_NEAR(127, testing_support::channel(fogged, 80, 45, 2), 3);
    EXPECT_GT(testing_support::channel(fogged, 0, 0, 0), testing_support::channel(fogged, 80, 45, 0));

    // A fog particle in front of the wall adds its colour there.
    fog->m_particles.push_back(engine::FogParticle{0, 0, 5, 1, 0});
    fog->m_particleSize = 2;
    fog->m_particleColor = Vec3(0, 1, 0);
    core::Image particles = frame();
    EXPECT_GT(testing_support::channel(particles, 80, 45, 1), testing_support::channel(fogged, 80, 45, 1) + 20);
    EXPECT_EQ(testing_support::channel(particles, 2, 2, 1), testing_support::channel(fogged, 2, 2, 1));
}

TEST_F(PostFilterFrameTest, PipelineGolden)
{
    testing_support::PostFiltersScene golden;
    golden.build(renderer(), kWidth, kHeight);
    renderer().beginRender();
    renderer().renderScene(golden.scene.get(), golden.camera.get(), nullptr, -1);
    EXPECT_TRUE(
        testing_support::matchesGolden(testing_support::readPixels(0, 0, kWidth, kHeight), "post_filters_pipeline"));
}

} // namespace
