// RendererGL without notebook mode: its getters and resize, the tonemapper into the window and
// into a target, the debug views, flag 32 against the notebook golden, a throw inside the light
// pass, and the light pre-pass goldens at 320 x 180.
#include "core/src/Exception"
#include "engine/gl/LightRenderersGL.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/RenderableTextureGL.h"
#include "engine/gl/RendererDefaultsGL.h"
#include "engine/gl/TonemapperGL.h"
#include "engine/scene/FogFilter.h"
#include "engine/scene/Node.h"
#include "engine/scene/ParticleRandom.h"
#include "engine/scene/SSAOFilter.h"
#include "engine/scene/Tonemapper.h"
#include "support/DebugCapture.h"
#include "support/gl/LightPrePassTest.h"
#include "support/gl/RendererTest.h"
#include "support/render/GoldenScenes.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using core::Vec3;
using engine::LightEntity;
using engine::Material;
using testing_support::channel;
using testing_support::DebugCapture;

namespace {

// Draws small scenes through the light pre-pass renderer and checks the pixels read back against
// computed colours, stored goldens or an earlier frame. Tests steer the renderer through its
// public fields, such as m_debugFlags and m_clearColor, and reach the pass's own buffers and
// lights through lpp(). The failure tests replace entries of the global table engine::g_gl with
// lambdas. Those entries are plain function pointers, so the lambdas cannot capture, and what they
// need is kept in static storage. Each replaced entry has to be put back before an ordinary frame
// is drawn again.
class LightPrePassRendererTest : public testing_support::LightPrePassTest
{
protected:
    // An unlit quad showing the emissive colour alone.
    engine::MeshEntity* emissiveQuad(const Vec3& colour)
    {
        // The material leaves out Lighting and its diffuse texture is black, so the emissive
        // colour is the one term left to reach the tonemapper.
        Material* m = newMaterial(Material::DoubleSided);
        m->m_diffuseMap = engine::g_blackTextureGL;
        engine::MeshEntity* quad = addQuad(Vec3(0, 0, 5), 10, m);
        quad->m_emissiveColor = colour;
        return quad;
    }
};

TEST_F(LightPrePassRendererTest, GettersAndResize)
{
    ASSERT_NE(nullptr, renderer().getTonemapper());
    EXPECT_EQ(1.0f, renderer().getTonemapper()->m_saturation);
    EXPECT_NE(nullptr, renderer().getSSAOFilter());
    EXPECT_NE(nullptr, renderer().getFogFilter());
    EXPECT_THROW(renderer().renderStaticShadowMap(nullptr, 64, 0, 0, nullptr), core::Exception);

    // Holding a reference keeps the old buffer alive across the resize. Its width and GL texture
    // can then still be read below, and the new buffer cannot land on the same address, which
    // would defeat the pointer comparison.
    core::SharedPtr<engine::RenderableTexture> old(renderer().getGeometryBuffer());
    ASSERT_NE(nullptr, old.get());
    renderer().resizeRenderBuffers(80, 40);
    engine::RenderableTexture* fresh = renderer().getGeometryBuffer();
    EXPECT_NE(old.get(), fresh);
    EXPECT_EQ(80, fresh->getWidth());
    EXPECT_EQ(kWidth, old->getWidth());
    engine::TextureGL* oldTexture = static_cast<engine::RenderableTextureGL*>(old.get())->getTexture();
    ASSERT_NE(nullptr, oldTexture);
    EXPECT_TRUE(glIsTexture(oldTexture->m_name));
    EXPECT_EQ(80, lpp().getFrameBuffer()->m_width);
    renderer().resizeRenderBuffers(kWidth, kHeight);
}

TEST_F(LightPrePassRendererTest, TonemapSaturatesAndClamps)
{
    engine::MeshEntity* quad = emissiveQuad(Vec3());
    // Saturation 0 puts the luminance in all three channels: 0.2126 * 0.8 + 0.7152 * 0.4 + 0.0722
    // * 0.2 = 0.4706, about 120 of 255. In the last case 3.0 clamps to 255 and -1.0 to 0, while
    // 0.5 between them passes unchanged.
    const struct
    {
        Vec3 colour;
        float saturation;
        Vec3 expected;
    } cases[] = {
        {{0.8f, 0.4f, 0.2f}, 1, {0.8f, 0.4f, 0.2f}},
        {{0.8f, 0.4f, 0.2f}, 0, Vec3(1, 1, 1) * (0.2126f * 0.8f + 0.7152f * 0.4f + 0.0722f * 0.2f)},
        {{3.0f, 0.5f, -1.0f}, 1, {1.0f, 0.5f, 0.0f}},
    };
    for (const auto& c : cases) {
        quad->m_emissiveColor = c.colour;
        renderer().getTonemapper()->m_saturation = c.saturation;
        core::Image image = frame();
        EXPECT_NEAR(c.expected.x * 255, channel(image, 80, 45, 0), 2);
        EXPECT_NEAR(c.expected.y * 255, channel(image, 80, 45, 1), 2);
        EXPECT_NEAR(c.expected.z * 255, channel(image, 80, 45, 2), 2);
    }
}

TEST_F(LightPrePassRendererTest, TonemapIntoATargetLeavesTheWindow)
{
    emissiveQuad(Vec3(0.2f, 0.6f, 1.0f));
    // Red marks an untouched window. Had the tonemapper drawn there, the pixel would hold the
    // quad's colour, about (51, 153, 255), and both window checks at the end would fail.
    renderer().m_clearColor = core::Color(255, 0, 0, 255);
    std::unique_ptr<engine::RenderableTexture> target(renderer().createRenderBuffer(kWidth, kHeight, 0));
    render(target.get());
    core::Image texels = testing_support::readTexture(*static_cast<engine::RenderableTextureGL*>(target.get())->getTexture());
    EXPECT_NEAR(0.6 * 255, channel(texels, 80, 45, 1), 2);
    // The window has to be the bound target again before its pixels are read, since the frame went
    // into a texture.
    renderer().getContext()->setDefaultRenderTarget();
    core::Image window = testing_support::readPixels(0, 0, kWidth, kHeight);
    EXPECT_EQ(255, channel(window, 80, 45, 0));
    EXPECT_EQ(0, channel(window, 80, 45, 1));
}

TEST_F(LightPrePassRendererTest, DebugViews)
{
    Material* m = newMaterial(Material::Lighting | Material::DoubleSided);
    m->m_glossiness = 50;
    addQuad(Vec3(0, 0, 5), 10, m);
    addLight(LightEntity::Directional, Vec3(), Vec3(0.25f, 0.5f, 0.75f));
    // The unrotated directional light meets the wall head on, so N.L is 1 and flag 4 shows the
    // light colour itself: 0.25, 0.5 and 0.75 times 255 give 64, 128 and 191. With 1 + 2 the
    // normals win over the glossiness, or red would be 128.
    const struct
    {
        int flags;
        int r, g, b;
    } cases[] = {
        // The normal (0, 0, -1) shows blue 0; the glossiness 50 at 0.01.
        {1, 0, 0, 0}, {2, 128, 0, 0}, {4, 64, 128, 191}, {1 + 2, 0, 0, 0},
        // The raw occlusion: a flat wall is unoccluded, its depth 5 saturates green.
        {8, 255, 255, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        renderer().m_debugFlags = c.flags;
        // Occlusion is switched on for the view that displays it and off for the others, whose
        // expected values are worked out without it.
        renderer().m_ambientOcclusion = c.flags == 8;
        core::Image image = frame();
        EXPECT_NEAR(c.r, channel(image, 80, 45, 0), 2);
        EXPECT_NEAR(c.g, channel(image, 80, 45, 1), 2);
        EXPECT_NEAR(c.b, channel(image, 80, 45, 2), 2);
    }
}

TEST_F(LightPrePassRendererTest, FlagThirtyTwoDrawsTheNotebookPath)
{
    // Restarting the particle random sequence before the scene is built makes the particles the
    // same in each run, which a golden comparison needs.
    engine::resetParticleRandom();
    testing_support::NotebookScene golden;
    golden.build(kWidth, kHeight);
    renderer().m_clearColor = core::Color(20, 20, 30, 255);
    renderer().beginRender();
    renderer().renderScene(golden.scene.get(), golden.camera.get(), nullptr, -1);
    core::Image prePass = testing_support::readPixels(0, 0, kWidth, kHeight);
    // The window case under Xvfb draws the same golden.
    EXPECT_TRUE(testing_support::matchesGolden(prePass, "notebook_scene_lightprepass"));

    renderer().m_debugFlags = 32;
    renderer().beginRender();
    renderer().renderScene(golden.scene.get(), golden.camera.get(), nullptr, -1);
    EXPECT_TRUE(testing_support::matchesGolden(testing_support::readPixels(0, 0, kWidth, kHeight), "notebook_scene"));
    EXPECT_NE(nullptr, renderer().getLightPrePassRenderer());

    // The third frame returns to the pre-pass after the notebook path has run on the same
    // renderer. It is compared with the first frame rather than the golden, so any state left over
    // from flag 32 that alters the picture shows up.
    renderer().m_debugFlags = 0;
    renderer().beginRender();
    renderer().renderScene(golden.scene.get(), golden.camera.get(), nullptr, -1);
    EXPECT_TRUE(testing_support::imagesMatch(testing_support::readPixels(0, 0, kWidth, kHeight), prePass));
}

// The replacement lambda calls through this pointer. It has static storage because a lambda
// converted to a function pointer cannot capture a local.
PFNGLSTENCILOPSEPARATEPROC s_realStencilOpSeparate = nullptr;

TEST_F(LightPrePassRendererTest, ShadowPoolsArePrefilledLoggedOnceAndShared)
{
    // The capture starts before the renderer is constructed, because the pools are filled and
    // logged in the constructor.
    DebugCapture capture;
    engine::LightPrePassRendererGL fresh(renderer().getContext(), 16, 16);
    std::string lines;
    // Keeps just the text from each "alloc" to its line break, so other debug output does not
    // disturb the comparison. The search resumes at the line break just passed, so no line is
    // taken twice.
    for (size_t at = 0; (at = capture.text().find("alloc", at)) != std::string::npos;) {
        const size_t end = capture.text().find('\n', at);
        lines += capture.text().substr(at, end + 1 - at);
        at = end;
    }
    // The number in brackets is the base 2 logarithm of the size: 1024 is 2^10 and 16 is 2^4.
    // Comparing one joined string also fixes the order of the allocations.
    EXPECT_EQ("alloc shadow map 1024 (10)\nalloc temp shadow map 1024 (10)\nalloc shadow depth buffer 1024 (10)\n"
              "alloc shadow cube map 16 (4)\nalloc temp shadow cube map 16 (4)\n"
              "alloc shadow cube map 32 (5)\nalloc temp shadow cube map 32 (5)\n"
              "alloc shadow cube map 64 (6)\nalloc temp shadow cube map 64 (6)\n"
              "alloc shadow cube map 128 (7)\nalloc temp shadow cube map 128 (7)\n"
              "alloc shadow cube map 256 (8)\nalloc temp shadow cube map 256 (8)\n",
              lines);
    capture.clear();
    // 512 is not among the prefilled sizes, so the first request allocates and logs a pair. The
    // second must return that same pair and log nothing.
    const engine::ShadowMapPair first = fresh.allocShadowMap(512);
    EXPECT_EQ("alloc shadow map 512 (9)\nalloc temp shadow map 512 (9)\n", capture.text());
    capture.clear();
    const engine::ShadowMapPair again = fresh.allocShadowMap(512);
    EXPECT_EQ(first.map, again.map);
    EXPECT_EQ(first.temporary, again.temporary);
    EXPECT_EQ(first.map->m_name, again.map->m_name);
    // A depth buffer of 1024 was made by the constructor, so neither request adds to the log,
    // which the empty capture below confirms.
    EXPECT_EQ(fresh.allocShadowDepthBuffer(1024), fresh.allocShadowDepthBuffer(1024));
    EXPECT_EQ("", capture.text());
    // Zero and -16 are not positive, 300 is not a power of two, and 8192 is a power of two but
    // still has to be refused.
    for (int size : {0, 300, 8192, -16}) {
        try {
            fresh.allocShadowCubeMap(size);
            ADD_FAILURE() << size;
        } catch (const core::Exception& e) {
            EXPECT_EQ("Invalid shadow map size " + std::to_string(size), std::string(e.getMessage()));
        }
        EXPECT_THROW(fresh.allocShadowMap(size), core::Exception);
        EXPECT_THROW(fresh.allocShadowDepthBuffer(size), core::Exception);
    }
}

TEST_F(LightPrePassRendererTest, AThrowInTheLightPassLeavesTheNextFrameRight)
{
    addQuad(Vec3(0, 0, 10), 20);
    addLight(LightEntity::Point, Vec3(0.5f, 0, 8), Vec3(1, 0.5f, 0.25f))->setLightRange(4);
    addLight(LightEntity::Ambient, Vec3(), Vec3(0.1f, 0.1f, 0.1f));
    // A minimum area of 0 sends even small lights through their stencil volumes. Without it the
    // light could skip the volume and the replaced stencil call might not run.
    lpp().getPointLightRenderer()->setVolumeMinArea(0);
    lpp().getSpotLightRenderer()->setVolumeMinArea(0);
    const core::Image before = frame();

    // Inside the volume pass: colour writes off, stencil and scissor on.
    s_realStencilOpSeparate = engine::g_gl.StencilOpSeparate;
    // The real call runs before the throw, so the exception leaves with the stencil state already
    // changed, as it would from the middle of the pass.
    engine::g_gl.StencilOpSeparate = [](GLenum face, GLenum a, GLenum b, GLenum c) {
        s_realStencilOpSeparate(face, a, b, c);
        throw core::Exception("injected");
    };
    EXPECT_THROW(render(), core::Exception);
    // Restored before the next frame, which would otherwise throw as well. EXPECT_THROW does not
    // end the test when it fails, so this line is reached either way.
    engine::g_gl.StencilOpSeparate = s_realStencilOpSeparate;

    EXPECT_TRUE(testing_support::imagesMatch(frame(), before));
}

// A GL error reported at the first check after a renderbuffer of the given width gets its
// storage; every renderbuffer and texture made meanwhile is recorded.
struct TargetFailure
{
    // The width that triggers the failure. It drops to 0 once matched, so a later renderbuffer of
    // the same width does not arm a second error.
    static int armWidth;
    static bool armed;
    static std::vector<GLuint> renderbuffers;
    static std::vector<GLuint> textures;
    static PFNGLGENRENDERBUFFERSPROC realGenRenderbuffers;
    static PFNGLRENDERBUFFERSTORAGEPROC realStorage;
    static PFNGLGENTEXTURESPROC realGenTextures;
    static PFNGLGETERRORPROC realGetError;

    // One instance may live at a time: the state is shared, and a second one would save the hooks
    // as the real functions, which would then call themselves.
    explicit TargetFailure(int width)
    {
        armWidth = width;
        armed = false;
        renderbuffers.clear();
        textures.clear();
        realGenRenderbuffers = engine::g_gl.GenRenderbuffers;
        realStorage = engine::g_gl.RenderbufferStorage;
        realGenTextures = engine::g_gl.GenTextures;
        realGetError = engine::g_gl.GetError;
        engine::g_gl.GenRenderbuffers = [](GLsizei n, GLuint* names) {
            realGenRenderbuffers(n, names);
            renderbuffers.insert(renderbuffers.end(), names, names + n);
        };
        engine::g_gl.RenderbufferStorage = [](GLenum target, GLenum format, GLsizei w, GLsizei h) {
            realStorage(target, format, w, h);
            if (w == armWidth) {
                armed = true;
                armWidth = 0;
            }
        };
        engine::g_gl.GenTextures = [](GLsizei n, GLuint* names) {
            realGenTextures(n, names);
            textures.insert(textures.end(), names, names + n);
        };
        // The real error is fetched first and replaced for one call only. Clearing the flag lets a
        // caller that reads errors until none is left come to an end.
        engine::g_gl.GetError = []() -> GLenum {
            const GLenum real = realGetError();
            if (!armed)
                return real;
            armed = false;
            return GLenum(GL_OUT_OF_MEMORY);
        };
    }
    // Restoring in the destructor puts the real functions back however the scope is left.
    ~TargetFailure()
    {
        engine::g_gl.GenRenderbuffers = realGenRenderbuffers;
        engine::g_gl.RenderbufferStorage = realStorage;
        engine::g_gl.GenTextures = realGenTextures;
        engine::g_gl.GetError = realGetError;
    }
    // Call this right after the failure, while the hooks are in place: GL may hand a deleted name
    // out again, and a reused name would count as live. The two checks for recorded names come
    // first because the loops would pass on empty lists.
    void expectNothingLive() const
    {
        EXPECT_FALSE(renderbuffers.empty());
        EXPECT_FALSE(textures.empty());
        for (GLuint name : renderbuffers)
            EXPECT_FALSE(glIsRenderbuffer(name)) << name;
        for (GLuint name : textures)
            EXPECT_FALSE(glIsTexture(name)) << name;
    }
};
int TargetFailure::armWidth;
bool TargetFailure::armed;
std::vector<GLuint> TargetFailure::renderbuffers;
std::vector<GLuint> TargetFailure::textures;
PFNGLGENRENDERBUFFERSPROC TargetFailure::realGenRenderbuffers;
PFNGLRENDERBUFFERSTORAGEPROC TargetFailure::realStorage;
PFNGLGENTEXTURESPROC TargetFailure::realGenTextures;
PFNGLGETERRORPROC TargetFailure::realGetError;

// Builds the message expected from the error check that receives the injected error; the operation
// names that check.
std::string failedCheck(const char* operation)
{
    return std::string("GL error: ") + operation + " failed (GL_OUT_OF_MEMORY 0x0505)";
}

// A new renderer failing in its screen targets or in its shadow pools: the error passes and no
// renderbuffer or texture it made stays live.
TEST_F(LightPrePassRendererTest, FailedConstructionLeavesNoTargetBehind)
{
    // 72 is the width of the new renderer's screen targets. 1024 is the width of the prefilled
    // shadow depth buffer, which the allocation log above places just before the first cube map,
    // so the error surfaces in the cube map's check.
    const struct
    {
        int armWidth;
        const char* operation;
    } cases[] = {{72, "createRenderTargets"}, {1024, "create cube map"}};
    for (const auto& c : cases) {
        TargetFailure failure(c.armWidth);
        // Stays empty if nothing is thrown, so the comparison below also fails when the
        // construction succeeds.
        std::string message;
        try {
            engine::LightPrePassRendererGL fresh(renderer().getContext(), 72, 40);
        } catch (const core::Exception& e) {
            message = e.getMessage();
        }
        EXPECT_EQ(failedCheck(c.operation), message);
        failure.expectNothingLive();
    }
}

// A failed resize deletes what it made and keeps every target it had.
TEST_F(LightPrePassRendererTest, FailedResizeKeepsTheOldTargets)
{
    const GLuint depthStencil = lpp().getDepthStencilBuffer();
    engine::Texture2DGL* frameBuffer = lpp().getFrameBuffer();
    engine::Texture2DGL* lightBuffer = lpp().getLightBuffer();
    engine::RenderableTextureGL* geometry = lpp().getGeometryBuffer();
    {
        // The inner scope removes the hooks before the old targets are examined. Width 80 matches
        // a renderbuffer made by the resize, not one the renderer already has.
        TargetFailure failure(80);
        std::string message;
        try {
            lpp().createRenderTargets(80, 40);
        } catch (const core::Exception& e) {
            message = e.getMessage();
        }
        EXPECT_EQ(failedCheck("createRenderTargets"), message);
        failure.expectNothingLive();
    }
    EXPECT_EQ(depthStencil, lpp().getDepthStencilBuffer());
    // An unchanged name does not prove the buffer still exists, so GL is asked as well; the light
    // buffer's texture gets the same check at the end.
    EXPECT_TRUE(glIsRenderbuffer(depthStencil));
    EXPECT_EQ(frameBuffer, lpp().getFrameBuffer());
    EXPECT_EQ(lightBuffer, lpp().getLightBuffer());
    EXPECT_EQ(geometry, lpp().getGeometryBuffer());
    EXPECT_EQ(kWidth, lpp().getFrameBuffer()->m_width);
    EXPECT_TRUE(glIsTexture(lpp().getLightBuffer()->m_name));
}

// Nothing is compared here: the test passes when each frame finishes without an exception.
// Squaring 1e30 already overflows a float, whose largest value is about 3.4e38, so distances
// become infinite or NaN.
TEST_F(LightPrePassRendererTest, ZeroViewportAndHugePositions)
{
    addQuad(Vec3(0, 0, 1e30f), 1e30f);
    addLight(LightEntity::Point, Vec3(std::nanf(""), 0, 5), Vec3(1, 1, 1))->setLightRange(3);
    addLight(LightEntity::Spot, Vec3(0, 0, 5), Vec3(1, 1, 1))->setLightRange(std::numeric_limits<float>::infinity());
    addLight(LightEntity::Point, Vec3(1e30f, 1e30f, 1e30f), Vec3(1, 1, 1))->setLightRange(1e30f);
    render();
    renderer().setViewport(0, 0, 0, 0);
    render();
    SetUp();
    render();
}

// The golden light pre-pass scene at 320 x 180 through a render target, and its normal and light
// views.
class LightPrePassGoldenTest : public testing_support::LightPrePassTest
{
protected:
    static constexpr int kGoldenWidth = testing_support::LightPrePassScene::kWidth;
    static constexpr int kGoldenHeight = testing_support::LightPrePassScene::kHeight;

    // Must run before draw(), which dereferences the target created here. The buffers are resized
    // and the random sequence restarted before the scene is built, so that it starts from the same
    // state in each run.
    void build()
    {
        renderer().resizeRenderBuffers(kGoldenWidth, kGoldenHeight);
        renderer().setViewport(0, 0, kGoldenWidth, kGoldenHeight);
        engine::resetParticleRandom();
        m_golden.build(renderer());
        renderer().m_clearColor = m_golden.clearColor;
        // What only this back end draws: the hemisphere of three ambient colours and a specular
        // term.
        m_golden.ambient->m_lightColor2 = Vec3(0.1f, 0.1f, 0.1f);
        m_golden.ambient->m_lightColor3 = Vec3(0.05f, 0.03f, 0.02f);
        m_golden.point->m_specular = true;
        m_target.reset(renderer().createRenderBuffer(kGoldenWidth, kGoldenHeight, 0));
    }
    // Can be called repeatedly after one build(); just the debug flags differ between calls. They
    // stay set on the renderer until the next call overwrites them.
    core::Image draw(int flags)
    {
        renderer().m_debugFlags = flags;
        renderer().beginRender();
        renderer().renderScene(m_golden.scene.get(), m_golden.camera.get(), m_target.get(), -1);
        return readTarget(*m_target);
    }

    testing_support::LightPrePassScene m_golden;
    std::unique_ptr<engine::RenderableTexture> m_target;
};

TEST_F(LightPrePassGoldenTest, SceneAndItsViews)
{
    build();
    EXPECT_TRUE(testing_support::matchesGolden(draw(0), "lightprepass_scene"));
    EXPECT_TRUE(testing_support::matchesGolden(draw(1), "lightprepass_normals"));
    EXPECT_TRUE(testing_support::matchesGolden(draw(4), "lightprepass_light"));
}

} // namespace
