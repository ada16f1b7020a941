// SSAOFilterGL apart from the geometry pass, on analytic geometry buffers (a wall facing the
// camera, a 90-degree crease): the rotation texture, the prepared depth, the occlusion and its
// programs, buffers and uniforms; then in the light pre-pass frame.
#include "core/src/Mat"
#include "engine/gl/FogFilterGL.h"
#include "engine/gl/ProgramGL.h"
#include "engine/gl/RenderableTextureGL.h"
#include "engine/gl/RendererDefaultsGL.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/SSAOFilterGL.h"
#include "engine/gl/TextureGL.h"
#include "engine/gl/WaterRefractionGL.h"
#include "engine/render/SSAOParams.h"
#include "support/gl/LightPrePassTest.h"
#include "support/gl/PostFilterTest.h"
#include "support/gl/RendererTest.h"
#include "support/render/GoldenScenes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using core::Vec3;
using engine::Material;
using engine::SSAOFilterGL;
using testing_support::PostFilterFrameTest;
using testing_support::PostFilterTest;
using testing_support::Rgba;

namespace {

// Records the programs made current while it lives.
struct ProgramLog
{
    // Static because the replacement entry point cannot capture. Logs share it, so only one may be
    // alive at a time.
    static std::vector<GLuint> used;
    static PFNGLUSEPROGRAMPROC real;
    ProgramLog()
    {
        used.clear();
        // Saved before the entry is replaced; the other way round, the replacement would call
        // itself without end.
        real = engine::g_gl.UseProgram;
        engine::g_gl.UseProgram = [](GLuint p) {
            used.push_back(p);
            real(p);
        };
    }
    ~ProgramLog() { engine::g_gl.UseProgram = real; }
    // Compares GL names, so the log has to be searched while the program still exists. The pointer
    // must not be null.
    static bool contains(const engine::ProgramGL* p)
    {
        return std::find(used.begin(), used.end(), p->getProgram()) != used.end();
    }
};
std::vector<GLuint> ProgramLog::used;
PFNGLUSEPROGRAMPROC ProgramLog::real = nullptr;

TEST_F(PostFilterTest, RotationTextureAndPreparedDepth)
{
    core::Image rotation = testing_support::readTexture(*ssao->getRotationTexture());
    const struct
    {
        // Texels are counted row by row across a width of 4, so texel 5 is x = 1, y = 1.
        int texel, r, g, b, a;
    } rows[] = {{0, 127, 127, 255, 255}, {1, 127, 127, 0, 0}, {5, 255, 0, 127, 127}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.texel);
        const int x = row.texel % 4, y = row.texel / 4;
        EXPECT_EQ(row.r, testing_support::channel(rotation, x, y, 0));
        EXPECT_EQ(row.g, testing_support::channel(rotation, x, y, 1));
        EXPECT_EQ(row.b, testing_support::channel(rotation, x, y, 2));
        EXPECT_EQ(row.a, testing_support::channel(rotation, x, y, 3));
    }

    // True writes the crease and false the flat wall.
    writeGeometry(true);
    glViewport(0, 0, kWidth, kHeight);
    ssao->prepareDepth(geometry.get());
    std::vector<float> depth = testing_support::readFloatTexture(*ssao->getDepthTexture());
    // The two faces meet at depth 5 and come nearer by as much as they go sideways. Along a ray
    // that moves r.x sideways for each unit of depth, d = 5 - d * |r.x|, so d = 5 / (1 + |r.x|): 5
    // in the middle and about 3.33 where r.x is 0.5.
    for (int x : {0, 40, 80, 159})
        EXPECT_NEAR(depth[(size_t(10) * kWidth + size_t(x)) * 4], 5 / (1 + std::fabs(ray(x, 10).x)), 0.01f) << x;
}

TEST_F(PostFilterTest, WallKeepsItsLightAndTheCreaseDarkens)
{
    writeGeometry(false);
    std::vector<float> wall = occlude();
    // A flat wall has nothing to occlude it, so even the darkest value must stay close to 1. This
    // catches a surface that shades itself.
    EXPECT_GE(*std::min_element(wall.begin(), wall.end()), 0.97f);

    writeGeometry(true);
    std::vector<float> full = occlude();
    // Column 80 lies at the crease and column 100 on one of its faces, in the same row.
    const float crease = red(full, 80, 45), aside = red(full, 100, 45);
    EXPECT_LT(crease, aside - 0.05f) << crease << " " << aside;
    EXPECT_LT(crease, 0.9f);
    // Half the intensity must leave the crease clearly lighter than the full effect did, and not
    // merely different.
    ssao->m_intensity = 0.5f;
    const float half = red(occlude(), 80, 45);
    EXPECT_LT(crease, half - 0.05f) << crease << " " << half;

    // Intensity 0 multiplies by exactly 1.
    ssao->m_intensity = 0.0f;
    // The frame starts at 0.5 here, and every pixel's red must come back as 0.5. The index steps
    // by 4 because the values are stored as four channels.
    std::vector<float> none = occlude(0.5f);
    for (size_t i = 0; i < none.size(); i += 4)
        ASSERT_NEAR(none[i], 0.5f, 1.0f / 1024) << i / 4;
}

// Quality 0 and a negative value both use the plain program, and 5 uses the high quality one, so
// values outside the usual range still pick a program.
TEST_F(PostFilterTest, QualityPicksTheOcclusionProgram)
{
    writeGeometry(true);
    const struct
    {
        int quality;
        SSAOFilterGL::Program program, other;
    } cases[] = {{0, SSAOFilterGL::Occlusion, SSAOFilterGL::HighQualityOcclusion},
                 {-3, SSAOFilterGL::Occlusion, SSAOFilterGL::HighQualityOcclusion},
                 {5, SSAOFilterGL::HighQualityOcclusion, SSAOFilterGL::Occlusion}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quality);
        ssao->m_quality = c.quality;
        // Clears the current program, so that the next one is sure to be made current through the
        // logged entry point even if the last case left the same one in use.
        renderer().getContext()->setProgram(nullptr);
        ProgramLog log;
        std::vector<float> out = occlude();
        EXPECT_TRUE(ProgramLog::contains(ssao->getProgram(c.program)));
        EXPECT_FALSE(ProgramLog::contains(ssao->getProgram(c.other)));
        // Whichever program runs, the crease must still come out darker than the face beside it.
        EXPECT_LT(red(out, 80, 45), red(out, 100, 45) - 0.05f);
    }
}

TEST_F(PostFilterTest, BuffersAndUniformsFollowTheSize)
{
    // The sides differ, so a swapped width and height would show in the checks below.
    renderer().resizeRenderBuffers(80, 40);
    EXPECT_EQ(80, ssao->getDepthTexture()->m_width);
    EXPECT_EQ(40, ssao->getOcclusionTexture()->m_height);
    EXPECT_EQ(80, ssao->getBlurTexture()->m_width);
    // The fixture's targets still have the old size, so both are made again to match the filter's
    // resized buffers.
    geometry.reset(newFloatTarget(80, 40));
    frameBuffer.reset(newFloatTarget(80, 40));
    fill(frameBuffer.get(), 1, 1, 1, 1);
    // The filter's passes have to run before the uniforms are read, so that the programs hold the
    // values for the new size.
    ssao->prepareDepth(geometry.get());
    ssao->apply(camera.get(), geometry.get(), frameBuffer.get());

    engine::ProgramGL* occlusion = ssao->getProgram(SSAOFilterGL::HighQualityOcclusion);
    // Worked out again from the camera and the new size, so a value kept from before the resize
    // would fail.
    const core::Vec2 s = engine::ssaoScreenToView(camera->getInverseProjectionMatrix(), 80, 40);
    EXPECT_FLOAT_EQ(uniform(occlusion, "g_invScreenSize", 0), 1.0f / 80);
    EXPECT_FLOAT_EQ(uniform(occlusion, "g_invScreenSize", 1), 1.0f / 40);
    EXPECT_FLOAT_EQ(uniform(occlusion, "g_screenToView", 0), s.x);
    EXPECT_FLOAT_EQ(uniform(occlusion, "g_screenToView", 1), s.y);
    EXPECT_FLOAT_EQ(uniform(occlusion, "g_ssaoIntensity", 0), 2.0f);
    EXPECT_FLOAT_EQ(uniform(occlusion, "g_pixRadius", 0), 35.0f);
    EXPECT_FLOAT_EQ(uniform(occlusion, "g_samples", 0, 12), 0.944444f);
    engine::ProgramGL* blurX = ssao->getProgram(SSAOFilterGL::BlurX);
    engine::ProgramGL* blurY = ssao->getProgram(SSAOFilterGL::BlurY);
    // The last entry lies two pixels to the right, 2 / 80 = 0.025, with no vertical part. The
    // vertical blur's first entry lies two pixels the other way on its own axis, -2 / 40 = -0.05.
    EXPECT_FLOAT_EQ(uniform(blurX, "g_offset", 0, 3), 2.0f / 80);
    EXPECT_FLOAT_EQ(uniform(blurX, "g_offset", 1, 3), 0.0f);
    EXPECT_FLOAT_EQ(uniform(blurY, "g_offset", 1, 0), -2.0f / 40);
    EXPECT_FLOAT_EQ(uniform(blurY, "g_threshold", 0), 0.02f);
    EXPECT_FLOAT_EQ(uniform(blurY, "g_invScreenSize", 1), 1.0f / 40);
}

// Darkening needs both the material's flag and the renderer's switch, so the cases leave out one
// of them at a time.
TEST_F(PostFilterFrameTest, OcclusionDarkensOnlyTheFirstMaterialHalf)
{
    const int edge = creaseColumn();
    ASSERT_GT(edge, 20);
    ASSERT_LT(edge, kWidth - 5);
    const uint16_t lit = Material::Lighting | Material::DoubleSided;
    const struct
    {
        uint16_t flags;
        bool on;
        bool darker;
    } cases[] = {{uint16_t(lit | Material::AmbientOcclusion), true, true},
                 {uint16_t(lit | Material::AmbientOcclusion), false, false},
                 {lit, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.flags << " " << c.on);
        // A new scene for each case, so that the surfaces of the last one do not stay in the
        // picture.
        scene.reset(engine::Scene::createSimpleScene());
        crease(c.flags);
        renderer().m_ambientOcclusion = c.on;
        core::Image image = frame();
        // Compares a pixel just left of the crease with one 30 columns away on the same side,
        // where occlusion no longer reaches.
        const int atEdge = testing_support::channel(image, edge - 1, 45, 0);
        const int away = testing_support::channel(image, edge - 30, 45, 0);
        // The far pixel must stay nearly white in all the cases, so a frame that is dark all over
        // cannot pass as occlusion.
        EXPECT_NEAR(255, away, 10);
        if (c.darker)
            EXPECT_LT(atEdge, away - 30) << atEdge << " " << away;
        else
            EXPECT_NEAR(atEdge, away, 2);
    }
}

class SSAOLifetimeTest : public testing_support::LightPrePassTest
{
};

// The reference taken here keeps the filter alive past its renderer, as a script holding it could.
TEST_F(SSAOLifetimeTest, OutlivesItsRenderer)
{
    core::SharedPtr<engine::SSAOFilter> held(renderer().getSSAOFilter());
    held->m_intensity = 0.25f;
    // Removed while the context still exists; after the next line there is none to make the call
    // on.
    glDebugMessageCallback(nullptr, nullptr);
    s_renderer.reset();
    // Its textures and programs died with the context: no GL call is made for them.
    EXPECT_EQ(held->m_intensity, 0.25f);
    // Drops the test's reference after the context has gone, which is where a filter that still
    // tried to delete its GL objects would go wrong.
    held = nullptr;
}

} // namespace
