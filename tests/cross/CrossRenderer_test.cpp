// The cross-renderer table: each row's scene rendered by RendererGL, then by RendererD3D9 (one
// renderer alive at a time), into a render buffer of the scene's size, and the two frames
// compared within the cross tolerance; the frame counters of the shared gathering and culling
// must agree exactly.
#include "core/src/Exception"
#include "core/src/FileSystem"
#include "core/src/Image"
#include "d3d/Direct3D.h"
#include "engine/d3d9/RenderableTextureD3D9.h"
#include "engine/d3d9/RendererD3D9.h"
#include "engine/gl/LightPrePassRendererGL.h"
#include "engine/gl/RenderableTextureGL.h"
#include "engine/gl/RendererGL.h"
#include "engine/scene/Graphics.h"
#include "engine/gl/TextureGL.h"
#include "engine/scene/DebugDraw.h"
#include "engine/scene/FogFilter.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/Node.h"
#include "engine/scene/ParticleRandom.h"
#include "engine/scene/Tonemapper.h"
#include "support/DebugCapture.h"
#include "support/d3d9/D3D9Test.h"
#include "support/d3d9renderer/RendererD3D9Test.h"
#include "support/gl/GLTest.h"
#include "support/render/CrossCompare.h"
#include "support/render/NeutralScenes.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

namespace {

using testing_support::framesAgree;
using testing_support::NeutralRow;
using testing_support::NeutralScene;

using Build = void (*)(NeutralScene&, int, int);

struct Frame
{
    core::Image image;
    engine::RenderStats stats;
    // GL only, for the depth-edge mask: view depth per pixel, row 0 on top.
    std::vector<float> viewDepth;
};

// The GL frame's view depths: the light pre-pass keeps them in the geometry buffer's alpha, the
// notebook path in its depth buffer, still bound after the frame.
std::vector<float> glViewDepth(engine::RendererGL& renderer, const NeutralRow& row, engine::Camera& camera)
{
    const int w = row.width, h = row.height;
    std::vector<float> depth(size_t(w) * h);
    if (engine::LightPrePassRendererGL* lpp = row.notebook ? nullptr : renderer.getLightPrePassRenderer()) {
        // The buffer has the window's size; a target's rows are its bottom rows.
        const engine::TextureGL& geometry = *lpp->getGeometryTexture();
        const std::vector<float> texels = testing_support::readFloatTexture(geometry);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                depth[size_t(y) * w + x] = texels[(size_t(h - 1 - y) * geometry.m_width + x) * 4 + 3];
        return depth;
    }
    std::vector<float> window(size_t(w) * h);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_DEPTH_COMPONENT, GL_FLOAT, window.data());
    const float n = camera.getNear(), f = camera.getFar();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            depth[size_t(y) * w + x] = n * f / (f - window[size_t(h - 1 - y) * w + x] * (f - n));
    return depth;
}

void expectCountersAgree(const NeutralRow& row, const engine::RenderStats& gl, const engine::RenderStats& d3d9)
{
    SCOPED_TRACE(row.name);
    EXPECT_EQ(gl.visibleMeshes, d3d9.visibleMeshes);
    EXPECT_EQ(gl.visibleLights, d3d9.visibleLights);
    EXPECT_EQ(gl.visibleParticleSystems, d3d9.visibleParticleSystems);
    EXPECT_EQ(gl.drawSegments, d3d9.drawSegments);
    EXPECT_EQ(gl.renderTriangles, d3d9.renderTriangles);
    if (row.shadows) {
        EXPECT_EQ(gl.shadowSegments, d3d9.shadowSegments);
    }
}

class CrossRendererTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        engine::DebugDraw::clearQueues();
        // Direct3D 9's compile cache lands in the working folder's shaders/d3d9.
        m_workingFolder = std::filesystem::current_path();
        std::filesystem::current_path(testing_support::d3d9ShaderFolder());
        const std::string data = DELVHOLD_DATA_DIR;
        m_glShaders.reset(new testing_support::FolderFileSystem("shaders/gl", data + "/shaders/gl"));
        m_d3d9Shaders.reset(new testing_support::FolderFileSystem("shaders/d3d9", data + "/shaders/d3d9"));
        core::FileSystem::mount(m_glShaders.get(), 1);
        core::FileSystem::mount(m_d3d9Shaders.get(), 1);
    }

    void TearDown() override
    {
        engine::DebugDraw::clearQueues();
        core::FileSystem::unmount(m_d3d9Shaders.get());
        core::FileSystem::unmount(m_glShaders.get());
        std::filesystem::current_path(m_workingFolder);
    }

    static engine::RendererSettings settingsOf(const NeutralRow& row)
    {
        engine::RendererSettings settings;
        settings.width = row.resize ? 160 : row.windowWidth ? row.windowWidth : row.width;
        settings.height = row.resize ? 90 : row.windowHeight ? row.windowHeight : row.height;
        settings.notebookMode = row.notebook;
        return settings;
    }

    // The row on a renderer that init made: into a render buffer, or the back buffer for 2D.
    template <class ReadBuffer, class ReadBack>
    static void renderRow(engine::Renderer& renderer, const NeutralRow& row, Build build, Frame& frame,
                          ReadBuffer readBuffer, ReadBack readBack)
    {
        renderer.m_clearColor = core::Color(0, 0, 0, 255);
        renderer.m_occlusionCulling = false;
        // Trilinear: llvmpipe's anisotropic footprints differ between the two sampler paths.
        renderer.m_textureFilter = 1;
        if (row.resize) {
            renderer.resizeRenderBuffers(row.width, row.height);
            renderer.setViewport(0, 0, row.width, row.height);
        }
        engine::resetParticleRandom();
        NeutralScene scene(renderer);
        build(scene, row.width, row.height);
        core::SharedPtr<engine::RenderableTexture> target(
            scene.draw2D ? nullptr : renderer.createRenderBuffer(row.width, row.height, 0));
        renderer.beginRender();
        if (scene.draw2D) {
            scene.draw2D();
            frame.image = readBack();
        } else {
            // Outside a sub-viewport the buffer keeps what it had: black on both.
            engine::g_graphics->setRenderTarget(target.get());
            engine::g_graphics->clear(core::Color(0, 0, 0, 255));
            engine::g_graphics->setRenderTarget(nullptr);
            renderer.renderScene(scene.scene.get(), scene.camera.get(), target.get(), -1);
            frame.image = readBuffer(scene.readBack ? scene.readBack : target.get(), *scene.camera);
        }
        frame.stats = engine::g_renderStats;
        renderer.endRender();
    }

    // False, with the init's message as a failure of the case, when the renderer refused.
    bool renderGL(const NeutralRow& row, Build build, Frame& frame)
    {
        core::ScopedPtr<engine::RendererGL> renderer(new engine::RendererGL(testing_support::debugContextOptions()));
        bool made = true;
        try {
            testing_support::DebugCapture quiet;
            renderer->init(settingsOf(row));
        } catch (const core::Exception& e) {
            ADD_FAILURE() << "RendererGL init: " << e.getMessage();
            made = false;
        }
        if (made) {
            testing_support::installGLDebugOutput();
            renderRow(
                *renderer, row, build, frame,
                [&](engine::RenderableTexture* target, engine::Camera& camera) {
                    frame.viewDepth = glViewDepth(*renderer, row, camera);
                    // Render buffers hold their rows bottom up.
                    core::Image image = testing_support::readTexture(
                        *static_cast<engine::RenderableTextureGL*>(target)->getTexture());
                    core::Image flipped(image.getWidth(), image.getHeight());
                    for (int y = 0; y < image.getHeight(); ++y)
                        for (int x = 0; x < image.getWidth(); ++x)
                            flipped.setPixel(x, image.getHeight() - 1 - y, image.getPixel(x, y));
                    return flipped;
                },
                [&] { return testing_support::readPixels(0, 0, row.width, row.height); });
            glDebugMessageCallback(nullptr, nullptr);
        }
        renderer.reset();
        return made;
    }

    // weaken, when given, adjusts the layer before init (capability overrides).
    bool renderD3D9(const NeutralRow& row, Build build, Frame& frame,
                    const std::function<void(d3d9::Control9*)>& weaken = nullptr)
    {
        core::ScopedPtr<engine::RendererD3D9> renderer(new engine::RendererD3D9(testing_support::builtD3D9Module()));
        d3d9::Control9* control = d3d::Direct3D::getInstance()->getD3D()->control();
        control->setStrict(true);
        testing_support::setD3D9ReportControl(control);
        if (weaken)
            weaken(control);
        bool made = true;
        try {
            testing_support::DebugCapture quiet;
            renderer->init(settingsOf(row));
        } catch (const core::Exception& e) {
            ADD_FAILURE() << "RendererD3D9 init: " << e.getMessage();
            made = false;
        }
        if (made) {
            d3d9::Device9* device = renderer->getContext()->getDevice9();
            renderRow(
                *renderer, row, build, frame,
                [device](engine::RenderableTexture* target, engine::Camera&) {
                    d3d::Texture2D* texture = static_cast<engine::RenderableTextureD3D9*>(target)->getTexture2D();
                    d3d::ComPtr<d3d9::Surface9> surface(texture->getSurfaceLevel(0));
                    return testing_support::readRenderTarget(device, surface.get());
                },
                [device] {
                    d3d::ComPtr<d3d9::Surface9> surface;
                    device->getBackBuffer(0, 0, d3d9::BackBufferType::Mono, surface.receive());
                    return testing_support::readRenderTarget(device, surface.get());
                });
        }
        testing_support::checkD3D9Reports(control);
        renderer.reset();
        testing_support::setD3D9ReportControl(nullptr);
        return made;
    }

    // Both back ends; false when either refused.
    bool renderBoth(const NeutralRow& row, Build build, Frame& gl, Frame& d3d9)
    {
        const bool glMade = renderGL(row, build, gl);
        const bool d3d9Made = renderD3D9(row, build, d3d9);
        return glMade && d3d9Made;
    }

private:
    core::ScopedPtr<testing_support::FolderFileSystem> m_glShaders;
    core::ScopedPtr<testing_support::FolderFileSystem> m_d3d9Shaders;
    std::filesystem::path m_workingFolder;
};

} // namespace

namespace testing_support {
// Rows print as their names.
void PrintTo(const NeutralRow& row, std::ostream* out)
{
    *out << row.name;
}
} // namespace testing_support

namespace {

class CrossRowTest : public CrossRendererTest, public ::testing::WithParamInterface<NeutralRow>
{
};

TEST_P(CrossRowTest, BothBackEndsDrawTheSameFrame)
{
    const NeutralRow& row = GetParam();
    Frame gl, d3d9;
    ASSERT_TRUE(renderBoth(row, row.build, gl, d3d9));
    std::vector<uint8_t> mask;
    if (!gl.viewDepth.empty())
        mask = testing_support::depthEdgeMask(gl.viewDepth, row.width, row.height);
    EXPECT_TRUE(framesAgree(row.name, gl.image, d3d9.image, row.notebook ? 3 : 4, testing_support::CrossTolerance(),
                            mask.empty() ? nullptr : &mask));
    expectCountersAgree(row, gl.stats, d3d9.stats);
    // A row that draws nothing proves nothing.
    EXPECT_TRUE(row.build == nullptr || gl.stats.drawSegments > 0 || row.notebook);
}

INSTANTIATE_TEST_SUITE_P(Table, CrossRowTest, ::testing::ValuesIn(testing_support::neutralRows()),
                         [](const ::testing::TestParamInfo<NeutralRow>& info) { return std::string(info.param.name); });

// The centre pixel's colour channels.
void expectCentre(const core::Image& image, int r, int g, int b, int tolerance, const char* side)
{
    SCOPED_TRACE(side);
    const core::Color p = image.getPixel(image.getWidth() / 2, image.getHeight() / 2);
    EXPECT_NEAR(r, p.r, tolerance);
    EXPECT_NEAR(g, p.g, tolerance);
    EXPECT_NEAR(b, p.b, tolerance);
}

int byteOf(float value)
{
    return int(std::lround(std::min(std::max(value, 0.0f), 1.0f) * 255.0f));
}

// Direct3D 9's diffuse sampler decodes sRGB, also for the fallback: its 128 arrives as 55.
TEST_F(CrossRendererTest, GreyFallbackIs64OnGLAnd128OnDirect3D9)
{
    const NeutralRow row = {"GreyFallback", true, 160, 90, testing_support::buildGreyFallback};
    Frame gl, d3d9;
    ASSERT_TRUE(renderBoth(row, row.build, gl, d3d9));
    expectCentre(gl.image, 64, 64, 64, 0, "GL");
    const double linear = std::pow((128 / 255.0 + 0.055) / 1.055, 2.4);
    const int decoded = int(std::lround(linear * 255));
    expectCentre(d3d9.image, decoded, decoded, decoded, 0, "Direct3D 9");
    expectCountersAgree(row, gl.stats, d3d9.stats);
}

// The notebook path's rule; the light pre-pass's ambient is a hemisphere of the three colours on
// both back ends and must agree.
TEST_F(CrossRendererTest, AmbientTakesTheMeanOnGLAndTheFirstColourOnDirect3D9)
{
    const NeutralRow notebook = {"AmbientNotebook", true, 160, 90, testing_support::buildAmbientColours};
    Frame gl, d3d9;
    ASSERT_TRUE(renderBoth(notebook, notebook.build, gl, d3d9));
    const core::Vec3* c = testing_support::kAmbientColours;
    const core::Vec3 mean = (c[0] + c[1] + c[2]) * (1.0f / 3.0f);
    expectCentre(gl.image, byteOf(mean.x), byteOf(mean.y), byteOf(mean.z), 1, "GL");
    expectCentre(d3d9.image, byteOf(c[0].x), byteOf(c[0].y), byteOf(c[0].z), 1, "Direct3D 9");
    expectCountersAgree(notebook, gl.stats, d3d9.stats);

    const NeutralRow lpp = {"AmbientLightPrePass", false, 160, 90, testing_support::buildAmbientColours};
    ASSERT_TRUE(renderBoth(lpp, lpp.build, gl, d3d9));
    EXPECT_TRUE(framesAgree(lpp.name, gl.image, d3d9.image, 4));
    expectCountersAgree(lpp, gl.stats, d3d9.stats);
}

// GL decodes only a texture loaded with the flag; Direct3D 9's diffuse sampler always decodes.
TEST_F(CrossRendererTest, ATextureWithoutTheSrgbFlagIsDecodedOnDirect3D9Only)
{
    const NeutralRow row = {"UnflaggedTexture", true, 160, 90, testing_support::buildUnflaggedTexture};
    Frame gl, d3d9;
    ASSERT_TRUE(renderBoth(row, row.build, gl, d3d9));
    const core::Color t = testing_support::kUnflaggedTexel;
    expectCentre(gl.image, t.r, t.g, t.b, 1, "GL");
    auto decoded = [](int v) {
        const double c = v / 255.0;
        return int(std::lround(255 * (c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4))));
    };
    expectCentre(d3d9.image, decoded(t.r), decoded(t.g), decoded(t.b), 1, "Direct3D 9");
    expectCountersAgree(row, gl.stats, d3d9.stats);
}

// Direct3D 9's wireframe overlay draws the meshes and particles a second time, uncounted: with
// it on, the counters still agree with GL's, which has no overlay.
TEST_F(CrossRendererTest, TheWireframeOverlayCountsNothing)
{
    const NeutralRow row = {"LightPrePassWireframe", false, 160, 90, [](NeutralScene& s, int width, int height) {
                                for (const NeutralRow& r : testing_support::neutralRows())
                                    if (std::string(r.name) == "Notebook")
                                        r.build(s, width, height);
                                s.renderer.m_wireframe = true;
                            }};
    Frame gl, d3d9;
    ASSERT_TRUE(renderBoth(row, row.build, gl, d3d9));
    EXPECT_GT(gl.stats.visibleParticleSystems, 0);
    expectCountersAgree(row, gl.stats, d3d9.stats);
}

TEST_F(CrossRendererTest, ARefusedInitFailsTheRowWithItsMessage)
{
    const NeutralRow row = testing_support::neutralRows().front();
    Frame frame;
    bool made = true;
    EXPECT_NONFATAL_FAILURE(made = renderD3D9(row, row.build, frame,
                                              [](d3d9::Control9* control) {
                                                  d3d9::Caps9 caps;
                                                  d3d::Direct3D::getInstance()->getD3D()->getDeviceCaps(
                                                      0, d3d9::DevType::Hal, &caps);
                                                  caps.pixelShaderVersion = d3d9::psVersion(2, 0);
                                                  control->overrideCaps(caps);
                                              }),
                            "Pixel shader version 3.0 or higher required");
    EXPECT_FALSE(made);
}

} // namespace

namespace {

using testing_support::probePixel;

core::Color pixelAt(const core::Image& image, const core::Vec2& at)
{
    return image.getPixel(int(at.x), int(at.y));
}

void expectColour(const core::Color& expected, const core::Color& actual, int tolerance, const char* what)
{
    SCOPED_TRACE(what);
    EXPECT_NEAR(expected.r, actual.r, tolerance);
    EXPECT_NEAR(expected.g, actual.g, tolerance);
    EXPECT_NEAR(expected.b, actual.b, tolerance);
}

int decodedByte(int v)
{
    const double c = v / 255.0;
    return int(std::lround(255 * (c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4))));
}

core::Color greyOf(int v)
{
    return core::Color(static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v), 255);
}

// Turns the light of a probe scene's specular off after the build.
void withoutSpecular(NeutralScene& s)
{
    for (int i = 0; i < s.scene->getNodeCount(); ++i) {
        engine::RenderEntity* e = s.scene->getNode(i)->getRenderEntity();
        if (e && e->getEntityType() == engine::RenderEntity::TypeLight)
            static_cast<engine::LightEntity*>(e)->m_specular = false;
    }
}

// A default material under a light of the defaults, seen from above: the grey fallback times
// N.L = 1 on every path, plus on GL's light pre-pass the specular term of the light's Specular
// flag (on by default) over the white specular fallback, which at the foot of the camera
// reaches 1 and clips. With the flag off GL's light pre-pass draws its notebook path's picture.
TEST_F(CrossRendererTest, ADefaultLightIsSpecularOnGLsLightPrePassOnly)
{
    const int w = 160, h = 90;
    const core::Vec2 centre = probePixel(core::Vec3(0, 0, 0), w, h);
    const core::Vec2 edge = probePixel(core::Vec3(0.9f, 0, 0.9f), w, h);
    const core::Color glGrey(64, 64, 64, 255);
    const int d3d9Grey = decodedByte(128);
    for (bool specular : {true, false}) {
        SCOPED_TRACE(specular ? "specular" : "specular off");
        for (bool notebook : {false, true}) {
            SCOPED_TRACE(notebook ? "notebook" : "light pre-pass");
            const NeutralRow row = {"DefaultMaterialProbe", notebook, w, h,
                                    specular ? testing_support::buildDefaultMaterialProbe
                                             : Build([](NeutralScene& s, int width, int height) {
                                                   testing_support::buildDefaultMaterialProbe(s, width, height);
                                                   withoutSpecular(s);
                                               })};
            Frame gl, d3d9;
            ASSERT_TRUE(renderBoth(row, row.build, gl, d3d9));
            const core::Color d3d9Expected = greyOf(d3d9Grey);
            expectColour(d3d9Expected, pixelAt(d3d9.image, centre), 1, "Direct3D 9 centre");
            expectColour(d3d9Expected, pixelAt(d3d9.image, edge), 1, "Direct3D 9 edge");
            if (notebook || !specular) {
                expectColour(glGrey, pixelAt(gl.image, centre), 1, "GL centre");
                expectColour(glGrey, pixelAt(gl.image, edge), 1, "GL edge");
            } else {
                expectColour(core::Color(255, 255, 255, 255), pixelAt(gl.image, centre), 0, "GL centre");
                EXPECT_GT(pixelAt(gl.image, edge).r, glGrey.r + 20);
            }
        }
    }
}

// The same quad, specular off, under the sun tilted by 60 degrees: the diffuse term is the map
// times N.L = 0.5 on all four paths, GL's grey 64 and Direct3D 9's decoded 128.
TEST_F(CrossRendererTest, ADiffuseQuadIsItsMapTimesNDotLOnEveryPath)
{
    const int w = 160, h = 90;
    const core::Vec2 centre = probePixel(core::Vec3(0, 0, 0), w, h);
    for (bool notebook : {false, true}) {
        SCOPED_TRACE(notebook ? "notebook" : "light pre-pass");
        const NeutralRow row = {"TiltedSunProbe", notebook, w, h, [](NeutralScene& s, int width, int height) {
                                    testing_support::buildDefaultMaterialProbe(s, width, height);
                                    withoutSpecular(s);
                                    // +Z, the way the light shines, 60 degrees off straight down.
                                    const core::Vec3 z(0, -0.5f, 0.8660254f);
                                    const core::Vec3 x(1, 0, 0);
                                    for (int i = 0; i < s.scene->getNodeCount(); ++i) {
                                        engine::Node* node = s.scene->getNode(i);
                                        engine::RenderEntity* e = node->getRenderEntity();
                                        if (e && e->getEntityType() == engine::RenderEntity::TypeLight)
                                            node->setRotation(core::Mat3(x, core::cross(z, x), z));
                                    }
                                }};
        Frame gl, d3d9;
        ASSERT_TRUE(renderBoth(row, row.build, gl, d3d9));
        expectColour(greyOf(32), pixelAt(gl.image, centre), 1, "GL");
        const double linear = std::pow((128 / 255.0 + 0.055) / 1.055, 2.4);
        expectColour(greyOf(int(std::lround(255 * linear * 0.5))), pixelAt(d3d9.image, centre), 1, "Direct3D 9");
    }
}

// Vertex colours reach no mesh program: a quad with white ones or with 128 draws as the same
// quad without, on all four paths. The texture loaded without the flag keeps its bytes on GL and
// is decoded on Direct3D 9.
TEST_F(CrossRendererTest, VertexColoursChangeNothingOnAnyPath)
{
    const int w = 160, h = 90;
    const core::Color grass = testing_support::kProbeTexel;
    const core::Color decodedGrass(uint8_t(decodedByte(grass.r)), uint8_t(decodedByte(grass.g)),
                                   uint8_t(decodedByte(grass.b)), 255);
    for (bool notebook : {false, true}) {
        SCOPED_TRACE(notebook ? "notebook" : "light pre-pass");
        const NeutralRow row = {"TextureProbe", notebook, w, h, [](NeutralScene& s, int width, int height) {
                                    testing_support::buildTextureProbe(s, width, height);
                                    withoutSpecular(s);
                                }};
        Frame gl, d3d9;
        ASSERT_TRUE(renderBoth(row, row.build, gl, d3d9));
        core::Color at[2][4];
        for (int i = 0; i < 4; ++i) {
            const core::Vec2 p = probePixel(core::Vec3(testing_support::kProbeQuadX[i], 0, 0), w, h);
            at[0][i] = pixelAt(gl.image, p);
            at[1][i] = pixelAt(d3d9.image, p);
        }
        expectColour(core::Color(64, 64, 64, 255), at[0][0], 1, "GL, no map");
        expectColour(at[0][0], at[0][1], 0, "GL, white vertex colours");
        expectColour(grass, at[0][2], 1, "GL, the map");
        expectColour(at[0][2], at[0][3], 0, "GL, the map with vertex colour 128");
        const int grey = decodedByte(128);
        expectColour(greyOf(grey), at[1][0], 1, "Direct3D 9, no map");
        expectColour(at[1][0], at[1][1], 0, "Direct3D 9, white vertex colours");
        expectColour(decodedGrass, at[1][2], 1, "Direct3D 9, the map");
        expectColour(at[1][2], at[1][3], 0, "Direct3D 9, the map with vertex colour 128");
    }
}

// The notebook path's clear: GL's is the clear colour, Direct3D 9's opaque pass clears to the
// root of the fog colour with alpha 0 (black without fog).
TEST_F(CrossRendererTest, TheDirect3D9NotebookClearsFromTheFogColour)
{
    const int w = 160, h = 90;
    const core::Vec3 fog(0.25f, 0.36f, 0.49f);
    const NeutralRow row = {"NotebookClear", true, w, h, [](NeutralScene& s, int width, int height) {
                                testing_support::buildDefaultMaterialProbe(s, width, height);
                                s.renderer.getFogFilter()->m_fogColor = core::Vec3(0.25f, 0.36f, 0.49f);
                            }};
    Frame gl, d3d9;
    ASSERT_TRUE(renderBoth(row, row.build, gl, d3d9));
    const core::Color sky(2, 2, 0, 0);
    const core::Color glSky = gl.image.getPixel(sky.r, sky.g);
    const core::Color d3d9Sky = d3d9.image.getPixel(sky.r, sky.g);
    const core::Color clear = testing_support::kProbeClearColour;
    expectColour(clear, glSky, 0, "GL");
    const core::Color root(uint8_t(std::sqrt(fog.x) * 255), uint8_t(std::sqrt(fog.y) * 255),
                           uint8_t(std::sqrt(fog.z) * 255), 0);
    expectColour(root, d3d9Sky, 0, "Direct3D 9");
    EXPECT_EQ(0, d3d9Sky.a);
}

// Lines: a 3D line after the scene is depth-tested against the scene on every path but GL's
// light pre-pass, whose scene depth stays in its own buffer while the window's is the one
// beginRender cleared; an antialiased line of width 3 is one pixel wide on GL, which ignores the
// width, and three on Direct3D 9. Debug lines queued before a renderer's first scene are drawn
// inside it and hidden by it on every path (GL's immediate mode knew no target size before its
// first beginDraw, so the flush clipped them all away).
TEST_F(CrossRendererTest, LinesAfterTheSceneFollowEachBackEndsRules)
{
    const int w = 160, h = 90;
    for (bool notebook : {false, true}) {
        SCOPED_TRACE(notebook ? "notebook" : "light pre-pass");
        const NeutralRow row = {"LineProbe", notebook, w, h, testing_support::buildLineProbe};
        Frame gl, d3d9;
        ASSERT_TRUE(renderBoth(row, row.build, gl, d3d9));
        const Frame* frames[2] = {&gl, &d3d9};
        for (int side = 0; side < 2; ++side) {
            SCOPED_TRACE(side == 0 ? "GL" : "Direct3D 9");
            const core::Image& image = frames[side]->image;
            auto rowsOf = [&](const core::Color& colour, int y0, int y1) {
                int rows = 0;
                for (int y = y0; y < y1; ++y) {
                    bool found = false;
                    for (int x = 0; x < image.getWidth() && !found; ++x) {
                        const core::Color p = image.getPixel(x, y);
                        found = std::abs(p.r - colour.r) + std::abs(p.g - colour.g) + std::abs(p.b - colour.b) < 30;
                    }
                    rows += found;
                }
                return rows;
            };
            const int above = int(probePixel(core::Vec3(0, 0, 0.5f), w, h).y);
            const int below = int(probePixel(core::Vec3(0, 0, -0.5f), w, h).y);
            EXPECT_EQ(1, rowsOf(testing_support::kProbeLineColour, 0, (above + below) / 2)) << "the line above";
            const int hidden = rowsOf(testing_support::kProbeLineColour, (above + below) / 2, h);
            EXPECT_EQ(side == 0 && !notebook ? 1 : 0, hidden) << "the line under the quad";
            EXPECT_EQ(side == 0 ? 1 : 3, rowsOf(testing_support::kProbeWideLineColour, 0, 12)) << "the wide line";
            EXPECT_EQ(1, rowsOf(testing_support::kProbeDebugLineColour, 0, h)) << "the debug lines";
        }
    }
}

const int kDebugLineRow = 20;

// A green debug line across row 20.
void queueDebugLine()
{
    engine::DebugDraw::drawLine2(core::Vec2(10, kDebugLineRow + 0.5f), core::Vec2(150, kDebugLineRow + 0.5f),
                                 core::Color(0, 255, 0, 255));
}

// The default-material probe, tonemapped to grey.
void buildGreyedProbe(NeutralScene& s, int width, int height)
{
    testing_support::buildDefaultMaterialProbe(s, width, height);
    s.renderer.getTonemapper()->m_saturation = 0.0f;
}

void buildDebugLineIntoTarget(NeutralScene& s, int width, int height)
{
    buildGreyedProbe(s, width, height);
    queueDebugLine();
}

void buildDebugLineIntoWindow(NeutralScene& s, int width, int height)
{
    buildGreyedProbe(s, width, height);
    NeutralScene* scene = &s;
    s.draw2D = [scene] {
        queueDebugLine();
        scene->renderer.renderScene(scene->scene.get(), scene->camera.get(), nullptr, -1);
    };
}

// A debug line over a tonemapped frame: both back ends flush the debug drawing into the frame
// buffer before tonemapping, so the tonemapper greys the line at saturation 0, and it reaches a
// target as it reaches the window.
TEST_F(CrossRendererTest, DebugLinesAreTonemappedWithOrWithoutATarget)
{
    const int w = 160, h = 90, y = kDebugLineRow;
    const core::Color green(0, 255, 0, 255);
    const core::Color grey = greyOf(byteOf(0.7152f));
    for (bool withTarget : {false, true}) {
        SCOPED_TRACE(withTarget ? "a target" : "no target");
        const Build build = withTarget ? buildDebugLineIntoTarget : buildDebugLineIntoWindow;
        const NeutralRow row = {"DebugLineTonemap", false, w, h, build};
        Frame gl, d3d9;
        engine::DebugDraw::clearQueues();
        ASSERT_TRUE(renderBoth(row, row.build, gl, d3d9));
        engine::DebugDraw::clearQueues();
        // Either row beside the line's centre: the two rasterisers round a line through pixel
        // centres apart.
        auto rowsOf = [y](const core::Image& image, const core::Color& colour) {
            int rows = 0;
            for (int r = y - 1; r <= y + 1; ++r) {
                const core::Color p = image.getPixel(image.getWidth() / 2, r);
                rows += std::abs(p.r - colour.r) <= 2 && std::abs(p.g - colour.g) <= 2 && std::abs(p.b - colour.b) <= 2;
            }
            return rows;
        };
        EXPECT_EQ(1, rowsOf(gl.image, grey)) << "GL";
        EXPECT_EQ(0, rowsOf(gl.image, green)) << "GL";
        EXPECT_EQ(1, rowsOf(d3d9.image, grey)) << "Direct3D 9";
        EXPECT_EQ(0, rowsOf(d3d9.image, green)) << "Direct3D 9";
    }
}

// A target's scene in the top-left 64 x 48, then the green line queued and the window's scene:
// the line belongs to the window's scene alone.
const int kCornerWidth = 64, kCornerHeight = 48;

void buildDebugLineAfterATargetsScene(NeutralScene& s, int width, int height)
{
    testing_support::buildDefaultMaterialProbe(s, width, height);
    NeutralScene* scene = &s;
    s.draw2D = [scene, width, height] {
        engine::Renderer& renderer = scene->renderer;
        scene->textures.emplace_back(renderer.createRenderBuffer(kCornerWidth, kCornerHeight, 0));
        renderer.setViewport(0, 0, kCornerWidth, kCornerHeight);
        renderer.renderScene(scene->scene.get(), scene->camera.get(), scene->textures.back().get(), -1);
        engine::g_graphics->setRenderTarget(nullptr);
        queueDebugLine();
        renderer.setViewport(0, 0, width, height);
        renderer.renderScene(scene->scene.get(), scene->camera.get(), nullptr, -1);
    };
}

// Debug figures queued after a scene drawn into a target and before the window's scene are drawn
// whole in the window's scene, not cut to the target's rectangle, on all four paths.
TEST_F(CrossRendererTest, DebugFiguresAfterATargetsSceneAreDrawnWholeInTheWindowsScene)
{
    const int w = 160, h = 90;
    for (bool notebook : {false, true}) {
        SCOPED_TRACE(notebook ? "notebook" : "light pre-pass");
        const NeutralRow row = {"DebugLineAfterTarget", notebook, w, h, buildDebugLineAfterATargetsScene};
        Frame gl, d3d9;
        ASSERT_TRUE(renderBoth(row, row.build, gl, d3d9));
        const Frame* frames[2] = {&gl, &d3d9};
        for (int side = 0; side < 2; ++side) {
            SCOPED_TRACE(side == 0 ? "GL" : "Direct3D 9");
            const core::Image& image = frames[side]->image;
            // Columns of the line's span, inside and beyond the target's width, with green on
            // either row beside its centre.
            int inside = 0, beyond = 0;
            for (int x = 12; x < 148; ++x) {
                bool green = false;
                for (int y = kDebugLineRow - 1; y <= kDebugLineRow + 1; ++y) {
                    const core::Color p = image.getPixel(x, y);
                    green = green || (p.g > p.r + 100 && p.g > p.b + 100);
                }
                (x < kCornerWidth ? inside : beyond) += green;
            }
            EXPECT_EQ(kCornerWidth - 12, inside);
            EXPECT_EQ(148 - kCornerWidth, beyond);
        }
    }
}

} // namespace

namespace {

// A scene rendered into a target smaller than the window, 160 x 90 in a 240 x 135 window.
const int kWindowWidth = 240, kWindowHeight = 135, kTargetWidth = 160, kTargetHeight = 90;

// The viewport set to the whole target, with a camera of its aspect.
void buildTargetViewport(NeutralScene& s, int width, int height)
{
    testing_support::buildLightTypes(s, width, height);
    s.renderer.setViewport(0, 0, width, height);
}

// A viewport inside the target: 80 x 45 at (40, 20) from its top left.
const int kInnerX = 40, kInnerY = 20, kInnerWidth = 80, kInnerHeight = 45;

void buildInnerViewport(NeutralScene& s, int, int)
{
    testing_support::buildLightTypes(s, kInnerWidth, kInnerHeight);
    s.renderer.setViewport(kInnerX, kInnerY, kInnerWidth, kInnerHeight);
}

// The window's viewport left as init set it, a camera of the window's aspect.
void buildWindowViewport(NeutralScene& s, int, int)
{
    testing_support::buildLightTypes(s, kWindowWidth, kWindowHeight);
}

// The target's viewport with a green debug line queued across its row 20.
void buildTargetViewportWithLine(NeutralScene& s, int width, int height)
{
    buildTargetViewport(s, width, height);
    queueDebugLine();
}

// The window's picture fitted into the target: the viewport of the target's size, the camera of
// the window's aspect.
void buildWindowPictureInTarget(NeutralScene& s, int, int)
{
    testing_support::buildLightTypes(s, kWindowWidth, kWindowHeight);
    s.renderer.setViewport(0, 0, kTargetWidth, kTargetHeight);
}

core::Image topLeft(const core::Image& image, int width, int height)
{
    core::Image out(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out.setPixel(x, y, image.getPixel(x, y));
    return out;
}

bool isBlack(const core::Color& p)
{
    return p.r + p.g + p.b == 0;
}

NeutralRow smallTargetRow(const char* name, bool notebook, Build build)
{
    NeutralRow row = {name, notebook, kTargetWidth, kTargetHeight, build};
    row.windowWidth = kWindowWidth;
    row.windowHeight = kWindowHeight;
    return row;
}

// The renderer's viewport is in the target's own pixels, y from its top, on all four paths:
// with the viewport set to the target's size the whole scene fills the target, and a viewport
// inside the target lands where its rectangle says, the rest of the target untouched.
TEST_F(CrossRendererTest, AViewportIsInTheTargetsPixelsFromItsTop)
{
    for (bool notebook : {false, true}) {
        SCOPED_TRACE(notebook ? "notebook" : "light pre-pass");
        for (bool inner : {false, true}) {
            SCOPED_TRACE(inner ? "a viewport inside the target" : "the target's viewport");
            const NeutralRow row = smallTargetRow(inner ? "SmallTargetInnerViewport" : "SmallTargetViewport",
                                                  notebook, inner ? buildInnerViewport : buildTargetViewport);
            Frame gl, d3d9;
            ASSERT_TRUE(renderBoth(row, row.build, gl, d3d9));
            const std::vector<uint8_t> mask =
                testing_support::depthEdgeMask(gl.viewDepth, kTargetWidth, kTargetHeight);
            EXPECT_TRUE(framesAgree(row.name, gl.image, d3d9.image, 3, testing_support::CrossTolerance(), &mask));
            expectCountersAgree(row, gl.stats, d3d9.stats);
            const int x0 = inner ? kInnerX : 0, y0 = inner ? kInnerY : 0;
            const int x1 = inner ? kInnerX + kInnerWidth : kTargetWidth;
            const int y1 = inner ? kInnerY + kInnerHeight : kTargetHeight;
            const Frame* frames[2] = {&gl, &d3d9};
            for (int side = 0; side < 2; ++side) {
                SCOPED_TRACE(side == 0 ? "GL" : "Direct3D 9");
                const core::Image& image = frames[side]->image;
                // The lit wall covers most of the viewport's rectangle, each of its halves; the
                // rest of the target keeps its black.
                int lit[2] = {0, 0}, outside = 0;
                for (int y = 0; y < kTargetHeight; ++y)
                    for (int x = 0; x < kTargetWidth; ++x) {
                        const bool in = x >= x0 && x < x1 && y >= y0 && y < y1;
                        const bool drawn = !isBlack(image.getPixel(x, y));
                        if (in)
                            lit[y < (y0 + y1) / 2] += drawn;
                        else
                            outside += drawn;
                    }
                const int half = (x1 - x0) * (y1 - y0) / 2;
                EXPECT_GT(lit[1], half / 2) << "the viewport's top half";
                EXPECT_GT(lit[0], half / 2) << "the viewport's bottom half";
                EXPECT_EQ(0, outside);
            }
        }
    }
}

// Debug figures of a scene drawn into a target take the scene's viewport in the target: a 2D
// line across row 20 of the viewport lands on row 20 of the target, on all four paths.
TEST_F(CrossRendererTest, DebugFiguresOfASceneInASmallerTargetTakeItsViewport)
{
    const core::Color green(0, 255, 0, 255);
    for (bool notebook : {false, true}) {
        SCOPED_TRACE(notebook ? "notebook" : "light pre-pass");
        const NeutralRow row = smallTargetRow("SmallTargetDebugLine", notebook, buildTargetViewportWithLine);
        Frame gl, d3d9;
        engine::DebugDraw::clearQueues();
        ASSERT_TRUE(renderBoth(row, row.build, gl, d3d9));
        engine::DebugDraw::clearQueues();
        const Frame* frames[2] = {&gl, &d3d9};
        for (int side = 0; side < 2; ++side) {
            SCOPED_TRACE(side == 0 ? "GL" : "Direct3D 9");
            const core::Image& image = frames[side]->image;
            // Either row beside the line's centre: the two rasterisers round it apart.
            int near = 0, far = 0;
            for (int y = 0; y < kTargetHeight; ++y) {
                const core::Color p = image.getPixel(kTargetWidth / 2, y);
                const bool line = std::abs(p.r - green.r) <= 2 && std::abs(p.g - green.g) <= 2 &&
                                  std::abs(p.b - green.b) <= 2;
                (std::abs(y - kDebugLineRow) <= 1 ? near : far) += line;
            }
            EXPECT_EQ(1, near);
            EXPECT_EQ(0, far);
        }
    }
}

// Without a viewport of its own a target is drawn with the window's: on GL (both paths) and on
// Direct3D 9's light pre-pass it holds the top-left corner of the window's picture, the rest
// falling beyond its edges. Direct3D 9 keeps a viewport within its target, and its notebook path
// draws into the target itself: there the viewport shrinks to the target and the window's whole
// picture fits into it.
TEST_F(CrossRendererTest, TheWindowsViewportGivesATargetTheCornerOfTheWindowsPicture)
{
    for (bool notebook : {false, true}) {
        SCOPED_TRACE(notebook ? "notebook" : "light pre-pass");
        const NeutralRow small = smallTargetRow("WindowViewportSmallTarget", notebook, buildWindowViewport);
        const NeutralRow window = {"WindowViewportWindowTarget", notebook, kWindowWidth, kWindowHeight,
                                   buildWindowViewport};
        {
            SCOPED_TRACE("GL");
            Frame inSmall, inWindow;
            ASSERT_TRUE(renderGL(small, small.build, inSmall));
            ASSERT_TRUE(renderGL(window, window.build, inWindow));
            EXPECT_TRUE(framesAgree("WindowViewportCornerGL", topLeft(inWindow.image, kTargetWidth, kTargetHeight),
                                    inSmall.image, 3));
        }
        {
            SCOPED_TRACE("Direct3D 9");
            Frame inSmall, reference;
            ASSERT_TRUE(renderD3D9(small, small.build, inSmall));
            if (notebook) {
                const NeutralRow fitted = smallTargetRow("WindowPictureFitted", notebook, buildWindowPictureInTarget);
                ASSERT_TRUE(renderD3D9(fitted, fitted.build, reference));
                EXPECT_TRUE(framesAgree("WindowViewportFittedD3D9", reference.image, inSmall.image, 3));
            } else {
                ASSERT_TRUE(renderD3D9(window, window.build, reference));
                EXPECT_TRUE(framesAgree("WindowViewportCornerD3D9",
                                        topLeft(reference.image, kTargetWidth, kTargetHeight), inSmall.image, 3));
            }
        }
    }
}

} // namespace
