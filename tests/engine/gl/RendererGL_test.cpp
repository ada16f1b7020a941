// RendererGL's slots and lifecycle and the shader sets it makes.
#include "core/src/Exception"
#include "engine/gl/NotebookRendererGL.h"
#include "engine/gl/ProgramGL.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/RenderableShaderGL.h"
#include "engine/gl/RenderableTextureGL.h"
#include "engine/gl/TextureGL.h"
#include "engine/gl/GraphicsGL.h"
#include "engine/scene/Camera.h"
#include "engine/scene/EngineSystems.h"
#include "engine/scene/Renderer.h"
#include "engine/scene/Scene.h"
#include "support/DebugCapture.h"
#include "support/Messages.h"
#include "support/gl/RendererTest.h"

#include <cstring>
#include <functional>

namespace {

using testing_support::messageOf;

using engine::RenderableShaderGL;
using testing_support::DebugCapture;

class RendererSlotsTest : public testing_support::RendererGLTest
{
};

// In notebook mode the slots that serve the light pre-pass answer null, and so does a request for
// a static shadow map, while the fog filter is there. Callers have to allow for null.
TEST_F(RendererSlotsTest, NotebookModeAnswers)
{
    EXPECT_EQ(nullptr, renderer->getSSAOFilter());
    EXPECT_EQ(nullptr, renderer->getTonemapper());
    EXPECT_EQ(nullptr, renderer->getGeometryBuffer());
    EXPECT_EQ(nullptr, renderer->renderStaticShadowMap(nullptr, 256, 0, 0, nullptr));
    EXPECT_NE(nullptr, renderer->getFogFilter());
    // Asking twice must give the same object, not a new filter for each call.
    EXPECT_EQ(renderer->getFogFilter(), renderer->getFogFilter());
    EXPECT_TRUE(renderer->isReadyToRender());
    EXPECT_EQ(0x10000000u, renderer->getAvailableTextureMemory());
    EXPECT_EQ(engine::g_graphics, static_cast<engine::Graphics*>(renderer->getGraphics()));

    engine::RendererInfo info;
    renderer->getRendererInfo(info);
    // Compared with what GL itself reports, so the test holds on any driver.
    EXPECT_STREQ(reinterpret_cast<const char*>(glGetString(GL_VENDOR)), info.vendor.c_str());
    EXPECT_STREQ(reinterpret_cast<const char*>(glGetString(GL_RENDERER)), info.renderer.c_str());

    // Headless there are no display modes; the list stays as it was.
    core::Array<engine::Resolution> resolutions;
    renderer->enumerateResolutions(resolutions);
    EXPECT_EQ(0, resolutions.size());
}

TEST_F(RendererSlotsTest, ResizeRebuildsOnlyTheDepthBufferAndClampsZero)
{
    // The old name is deliberately not compared with the new one: GL may hand out a name again
    // once it has been deleted, so a rebuilt buffer can carry the same number.
    GLuint before = renderer->getNotebookRenderer()->getDepthBuffer();
    // A zero size, as a minimised window may give, is raised to 1 by 1, so the depth buffer still
    // gets real storage.
    renderer->resizeRenderBuffers(0, 0);
    EXPECT_EQ(1, renderer->getSettings().width);
    EXPECT_EQ(1, renderer->getSettings().height);
    GLuint after = renderer->getNotebookRenderer()->getDepthBuffer();
    EXPECT_NE(0u, after);
    (void)before;
    // Back to the fixture's size before drawing, so that the depth buffer matches the frame again.
    // The frame below has no expectation of its own; it has to run without throwing.
    renderer->resizeRenderBuffers(kWidth, kHeight);
    // The viewport is left as it was.
    EXPECT_EQ(kWidth, renderer->m_viewport.width);
    renderer->beginRender();
    renderer->renderScene(scene.get(), camera.get(), nullptr, -1);
}

TEST_F(RendererSlotsTest, RenderBufferFormats)
{
    struct Row
    {
        // Format 0 asks for 8 bits a channel and 1 for 16-bit floats.
        int format;
        GLint internalFormat;
    } rows[] = {{0, GL_RGBA8}, {1, GL_RGBA16F}};
    for (const Row& row : rows) {
        std::unique_ptr<engine::RenderableTexture> buffer(renderer->createRenderBuffer(32, 16, row.format));
        engine::TextureGL* texture = static_cast<engine::RenderableTextureGL*>(buffer.get())->getTexture();
        // Bound directly because the queries below read from whichever texture is bound to
        // GL_TEXTURE_2D.
        glBindTexture(GL_TEXTURE_2D, texture->m_name);
        GLint internal = 0, filter = 0, wrap = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internal);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
        EXPECT_EQ(row.internalFormat, internal) << row.format;
        EXPECT_EQ(GL_NEAREST, filter);
        EXPECT_EQ(GL_CLAMP_TO_EDGE, wrap);
        EXPECT_EQ(32, buffer->getWidth());
        EXPECT_EQ(16, buffer->getHeight());
    }
}

// Leaves GL in a state that would spoil a frame, then draws one: the frame must set what it relies
// on and not assume that the last one ended properly.
TEST_F(RendererSlotsTest, StateIsResetAfterAThrowMidFrame)
{
    // A frame that threw after turning culling to front faces, masking colour and scissoring.
    glCullFace(GL_FRONT);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glEnable(GL_SCISSOR_TEST);
    // If this scissor stayed on, drawing would be confined to one corner pixel.
    glScissor(0, 0, 1, 1);
    glDepthFunc(GL_ALWAYS);
    // The blend mode is set through the context, then blending is switched off behind its back, so
    // what the context last set no longer agrees with GL.
    renderer->getContext()->setBlendMode(3);
    glDisable(GL_BLEND);
    renderer->m_clearColor = core::Color(0, 255, 0, 255);
    addQuad(core::Vec3(0, 0, 5), 10);
    core::Image image = frame();
    // Read after the frame, so these are the values the renderer has put back: back-face culling
    // and a less-or-equal depth test.
    GLint cull = 0, func = 0;
    glGetIntegerv(GL_CULL_FACE_MODE, &cull);
    glGetIntegerv(GL_DEPTH_FUNC, &func);
    EXPECT_EQ(GL_BACK, cull);
    EXPECT_EQ(GL_LEQUAL, func);
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    // The lit quad with no light is black over the green clear: the colour mask is back on.
    EXPECT_EQ(0, testing_support::channel(image, 80, 45, 1));
    EXPECT_EQ(0, testing_support::channel(image, 80, 45, 0));
}

class ShaderSetTest : public testing_support::RendererGLTest
{
};

TEST_F(ShaderSetTest, NotebookFillMakesTwelvePrograms)
{
    RenderableShaderGL set;
    // The list of programs is global and may hold others already, so the tests compare against its
    // size beforehand.
    int before = engine::g_glPrograms.size();
    {
        DebugCapture quiet;
        set.initNotebookRendererShader(nullptr, nullptr, nullptr);
    }
    EXPECT_EQ(before + 12, engine::g_glPrograms.size());
    for (int slot = 0; slot < RenderableShaderGL::kSlotCount; ++slot) {
        // Slots 128 to 135 are eight, and 144, 145, 148 and 149 bring the total to twelve.
        bool filled = (slot >= 128 && slot < 136) || slot == 144 || slot == 145 || slot == 148 || slot == 149;
        EXPECT_EQ(filled, set.getProgram(slot) != nullptr) << slot;
    }
    // A refill replaces the programs of its groups only.
    engine::ProgramGL* old = set.getProgram(128);
    // Fills slot 0 only. The program in slot 128 must stay the very same object, not an equal one
    // made afresh.
    set.createPostProcessShader("shaders/gl/PostProcess.fsh");
    EXPECT_EQ(old, set.getProgram(128));
    EXPECT_NE(nullptr, set.getProgram(0));
    {
        DebugCapture quiet;
        // The second fill replaces the twelve notebook programs and has to leave slot 0 alone.
        set.initNotebookRendererShader(nullptr, nullptr, nullptr);
    }
    EXPECT_NE(nullptr, set.getProgram(0));
    // Twelve notebook programs and one post-process program. Had the replaced ones stayed in the
    // list, it would have grown by 25.
    EXPECT_EQ(before + 13, engine::g_glPrograms.size());
}

TEST_F(ShaderSetTest, PostProcessSetHasOnlySlotZero)
{
    RenderableShaderGL set;
    set.createPostProcessShader("shaders/gl/PostProcess.fsh");
    for (int slot = 0; slot < RenderableShaderGL::kSlotCount; ++slot)
        EXPECT_EQ(slot == 0, set.getProgram(slot) != nullptr) << slot;
    // Slots on either side of the valid range answer null, so a caller can probe without checking
    // the range first.
    EXPECT_EQ(nullptr, set.getProgram(-1));
    EXPECT_EQ(nullptr, set.getProgram(150));
}

TEST_F(ShaderSetTest, FailedFillKeepsEarlierSlotsAndLeaksNoStage)
{
    RenderableShaderGL set;
    {
        DebugCapture quiet;
        set.initNotebookRendererShader(nullptr, nullptr, nullptr);
    }
    // Taken after a fill that worked, to show that the failing one below leaves this slot as it
    // is.
    engine::ProgramGL* old = set.getProgram(129);
    int before = engine::g_glPrograms.size();
    std::string message;
    {
        DebugCapture quiet;
        // Only the third path differs from the fill that worked, so the failure comes from this
        // one file.
        message = messageOf([&] { set.initNotebookRendererShader(nullptr, nullptr, "shaders/gl/Missing.fsh"); });
    }
    EXPECT_EQ("File not found: shaders/gl/Missing.fsh", message);
    EXPECT_EQ(old, set.getProgram(129));
    // Together with the unchanged slot this shows a fill that takes effect wholly or not at all:
    // no program is replaced and none is added.
    EXPECT_EQ(before, engine::g_glPrograms.size());
    // Every stage is deleted; those still attached to live programs only wait for them.
    for (GLuint name = 1; name < 256; ++name) {
        // GL has no call that lists shaders, so low names are tried in turn. A shader flagged for
        // deletion still counts as one while it is attached to a program.
        if (!glIsShader(name))
            continue;
        GLint deleted = GL_FALSE;
        // True once glDeleteShader has been called, even if an attachment keeps the shader alive.
        // False would mean a stage that nobody deleted.
        glGetShaderiv(name, GL_DELETE_STATUS, &deleted);
        EXPECT_EQ(GL_TRUE, deleted) << name;
    }
}

// The material's own set has only slot 0, so drawing it in notebook mode finds no program there.
// The quad must still be drawn, lit by the notebook set.
TEST_F(ShaderSetTest, MaterialWithoutNotebookSlotsFallsBackToTheNotebookSet)
{
    engine::Material* material = newMaterial(engine::Material::Lighting | engine::Material::DoubleSided);
    RenderableShaderGL* post = new RenderableShaderGL();
    post->createPostProcessShader("shaders/gl/PostProcess.fsh");
    // The material takes over the set made with new; the test does not delete it.
    material->m_shader = post;
    addQuad(core::Vec3(0, 0, 5), 10, material);
    engine::LightEntity* ambient = addLight(engine::LightEntity::Ambient, core::Vec3(), core::Vec3(1, 1, 1));
    // With all the light's colours white, the expected pixel does not depend on which way the quad
    // faces.
    ambient->m_lightColor2 = ambient->m_lightColor3 = core::Vec3(1, 1, 1);
    core::Image image = frame();
    EXPECT_NEAR(255, testing_support::channel(image, 80, 45, 0), 2);
    // The quad is drawn exactly once: neither skipped for want of a program nor drawn a second
    // time by the fallback.
    EXPECT_EQ(1, engine::g_renderStats.drawSegments);
}

// Covers a renderer before init and after an init that failed: each call must throw the same
// message instead of reaching GL, and the destructor must cope with both states.
TEST(RendererGLLifecycle, UninitialisedAndHalfBuilt)
{
    {
        engine::RendererGL renderer(testing_support::debugContextOptions());
        // The constructor already publishes the renderer, well before init makes it usable.
        EXPECT_EQ(&renderer, engine::g_currentRenderer);
        const std::string notInitialized = "OpenGL renderer not initialized";
        EXPECT_EQ(notInitialized, messageOf([&] { renderer.beginRender(); }));
        EXPECT_EQ(notInitialized, messageOf([&] { renderer.renderScene(nullptr, nullptr, nullptr, -1); }));
        EXPECT_EQ(notInitialized, messageOf([&] { renderer.endRender(); }));
        EXPECT_EQ(notInitialized, messageOf([&] { renderer.resizeRenderBuffers(10, 10); }));
        // The call is expected to throw before delete runs. If it did return an object, delete
        // would free it and only the message check would fail.
        EXPECT_EQ(notInitialized, messageOf([&] { delete renderer.createRenderableMesh(); }));
        EXPECT_EQ(notInitialized, messageOf([&] { delete renderer.createRenderBuffer(4, 4, 0); }));
        engine::RendererInfo info;
        EXPECT_EQ(notInitialized, messageOf([&] { renderer.getRendererInfo(info); }));

        engine::RendererSettings settings;
        settings.width = 32;
        settings.height = 32;
        // No shader folder is mounted: init stops after the context, half built, on either path.
        for (bool notebook : {false, true}) {
            settings.notebookMode = notebook;
            std::string message;
            {
                DebugCapture quiet;
                // The second pass calls init again on the same renderer, so a failed init must
                // leave it fit for another attempt.
                message = messageOf([&] { renderer.init(settings); });
            }
            // Only part of the message is compared, because the first file asked for depends on
            // the mode.
            EXPECT_NE(std::string::npos, message.find("not found")) << message;
            EXPECT_EQ(notInitialized, messageOf([&] { renderer.beginRender(); }));
        }
    }
    // The destructor has to clear both globals, or they would point at a renderer that no longer
    // exists.
    EXPECT_EQ(nullptr, engine::g_currentRenderer);
    EXPECT_EQ(nullptr, engine::g_graphics);
}

TEST(RendererGLFactory, EngineSystemsBuildTheLightPrePassWithoutNotebookMode)
{
    testing_support::FolderFileSystem shaders("shaders/gl", std::string(DELVHOLD_DATA_DIR) + "/shaders/gl");
    core::FileSystem::mount(&shaders, 0);
    // Empties the slot and keeps what was in it, so the renderer below can only come from
    // registerRendererGL. The old factory is put back at the end for the tests that follow.
    engine::Renderer::Factory previous = engine::registerRendererFactory(engine::Renderer::EngineOpenGL, nullptr);
    engine::registerRendererGL();
    engine::RendererSettings settings;
    settings.renderEngine = engine::Renderer::EngineOpenGL;
    settings.width = 64;
    settings.height = 36;
    {
        DebugCapture quiet;
        // Declared before the scene and the camera, so both are destroyed while the renderer still
        // exists.
        engine::EngineSystems systems(settings, -1, -1);
        engine::Renderer* renderer = systems.getRenderer();
        ASSERT_NE(nullptr, renderer);
        EXPECT_NE(nullptr, renderer->getTonemapper());
        EXPECT_NE(nullptr, renderer->getGeometryBuffer());
        EXPECT_NE(nullptr, renderer->getSSAOFilter());
        core::ScopedPtr<engine::Scene> scene(engine::Scene::createSimpleScene());
        // 0.5625 is 36 / 64, the height over the width set above.
        engine::Camera camera(1.2f, 0.5625f, 0.5f, 100.0f);
        renderer->beginRender();
        renderer->renderScene(scene.get(), &camera, nullptr, -1);
        renderer->endRender();
    }
    engine::registerRendererFactory(engine::Renderer::EngineOpenGL, previous);
    core::FileSystem::unmount(&shaders);
}

// The product's shaders without one file.
class ShadersWithout : public testing_support::FolderFileSystem
{
public:
    // The path is copied into a string. It is compared whole, so it has to be given with the
    // folder prefix, just as the engine asks for it.
    explicit ShadersWithout(const char* hidden)
        : FolderFileSystem("shaders/gl", std::string(DELVHOLD_DATA_DIR) + "/shaders/gl"), m_hidden(hidden)
    {
    }
    // Open and exists must agree on the hidden file; otherwise a caller that checks first would
    // take a different path from one that simply opens.
    core::File* open(const char* path) override { return m_hidden == path ? nullptr : FolderFileSystem::open(path); }
    bool exists(const char* path) override { return m_hidden != path && FolderFileSystem::exists(path); }

private:
    std::string m_hidden;
};

TEST(RendererGLLifecycle, AMissingLightShaderEndsInit)
{
    // Each file gets a new file system and a new renderer, so the first failure cannot affect the
    // second.
    for (const char* hidden : {"shaders/gl/PointLight.fsh", "shaders/gl/Tonemap.fsh"}) {
        SCOPED_TRACE(hidden);
        ShadersWithout shaders(hidden);
        core::FileSystem::mount(&shaders, 0);
        {
            // The inner scope destroys the renderer before the shader folder is unmounted.
            engine::RendererGL renderer(testing_support::debugContextOptions());
            engine::RendererSettings settings;
            settings.width = 32;
            settings.height = 32;
            std::string message;
            {
                DebugCapture quiet;
                message = messageOf([&] { renderer.init(settings); });
            }
            EXPECT_NE(std::string::npos, message.find(hidden)) << message;
            // Holds for both files: a failed init leaves no tonemapper for a caller to pick up.
            EXPECT_EQ(nullptr, renderer.getTonemapper());
            // Half built: no frame runs, and it is destroyed as it stands.
            EXPECT_EQ("OpenGL renderer not initialized", messageOf([&] { renderer.beginRender(); }));
        }
        core::FileSystem::unmount(&shaders);
    }
}

// Creates the renderer through the factory table rather than directly, and checks its real type
// and that it became the current one.
TEST(RendererGLFactory, EngineTwoIsRegisteredByTheApplication)
{
    engine::Renderer::Factory previous = engine::registerRendererFactory(engine::Renderer::EngineOpenGL, nullptr);
    engine::registerRendererGL();
    std::unique_ptr<engine::Renderer> renderer(engine::Renderer::create(engine::Renderer::EngineOpenGL));
    EXPECT_NE(nullptr, dynamic_cast<engine::RendererGL*>(renderer.get()));
    EXPECT_EQ(renderer.get(), engine::g_currentRenderer);
    // Destroyed before the earlier factory is put back, so nothing made by this registration is
    // left behind.
    renderer.reset();
    engine::registerRendererFactory(engine::Renderer::EngineOpenGL, previous);
}

} // namespace

namespace {

// At namespace scope because the replacement entry points are plain functions and cannot capture a
// local.
int s_glDeletes = 0;

TEST(RendererGLLifecycle, ResourcesOutlivingTheRendererMakeNoGLCalls)
{
    // A fixture driven by hand: TearDown has to run in the middle of the test, which TEST_F would
    // not allow. The using lines make the protected members callable, and the empty TestBody makes
    // the class complete enough to create.
    struct Fixture : testing_support::RendererGLTest
    {
        void TestBody() override {}
        using RendererGLTest::SetUp;
        using RendererGLTest::TearDown;
        using RendererGLTest::renderer;
    };
    Fixture f;
    f.SetUp();
    // The texture, the mesh buffers and the shader programs are made while the renderer lives, and
    // all of them are still held when it goes.
    std::unique_ptr<engine::RenderableTexture> texture(f.renderer->createRenderBuffer(4, 4, 0));
    std::unique_ptr<engine::Mesh> mesh(testing_support::facingQuad(1));
    std::unique_ptr<engine::RenderableMesh> renderable(f.renderer->createRenderableMesh());
    renderable->init(mesh.get(), false);
    std::unique_ptr<engine::RenderableShader> shader(f.renderer->createRenderableShader());
    shader->createPostProcessShader("shaders/gl/PostProcess.fsh");
    f.TearDown();

    // Replaced only after TearDown, so deletes made while the renderer shuts down are not counted,
    // only those from the resources released below.
    auto deleteTextures = engine::g_gl.DeleteTextures;
    auto deleteBuffers = engine::g_gl.DeleteBuffers;
    auto deleteProgram = engine::g_gl.DeleteProgram;
    engine::g_gl.DeleteTextures = [](GLsizei, const GLuint*) { ++s_glDeletes; };
    engine::g_gl.DeleteBuffers = [](GLsizei, const GLuint*) { ++s_glDeletes; };
    engine::g_gl.DeleteProgram = [](GLuint) { ++s_glDeletes; };
    texture.reset();
    renderable.reset();
    shader.reset();
    // Restored before the expectation, so that later tests get the real functions whatever the
    // result.
    engine::g_gl.DeleteTextures = deleteTextures;
    engine::g_gl.DeleteBuffers = deleteBuffers;
    engine::g_gl.DeleteProgram = deleteProgram;
    EXPECT_EQ(0, s_glDeletes);
}

} // namespace
