// The Direct3D 9 fog filter's own cases apart from the geometry pass (R16F view-depth fixtures
// and constant A8R8G8B8 frame buffers of 64 x 64 under a 90-degree square camera): the bound
// shaders, the register copies, the draws, the scene's depth surface, the batches, a filter that
// outlives its renderer; the fog in the light pre-pass frame and the entry points' contracts. The
// cases both back ends share run over each in tests/cross/FogFilter_test.cpp.
#include "d3d/ComPtr.h"
#include "d3d/Device.h"
#include "d3d/Shaders.h"
#include "d3d/Surfaces.h"
#include "d3d/Textures.h"
#include "engine/d3d9/FogFilterD3D9.h"
#include "engine/scene/Renderer.h"
#include "support/d3d9renderer/RendererD3D9Test.h"
#include "support/d3d9renderer/ShaderContract.h"
#include "support/d3d9renderer/TextureUpload.h"
#include "support/gl/GLTest.h"
#include "support/render/FogScenes.h"
#include "support/render/PixelChecks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using core::Vec3;
using engine::FogFilterD3D9;
using testing_support::channel;
using testing_support::near;
using testing_support::redBlue;

namespace {

const int kSize = testing_support::kFogFrameSize;
const float kPi = 3.14159265f;

class FogFilterD3D9Test : public testing_support::RendererD3D9Test
{
protected:
    void SetUp() override
    {
        RendererD3D9Test::SetUp();
        fog = static_cast<FogFilterD3D9*>(renderer->getFogFilter());
        squareCamera.reset(testing_support::newFogSquareCamera());
        depth.reset(new d3d::Texture2D(kSize, kSize, 1, d3d9::Format::R16F, d3d9::Usage::RenderTarget,
                                       d3d9::Pool::Default));
        frameBuffer.reset(new d3d::Texture2D(kSize, kSize, 1, d3d9::Format::A8R8G8B8, d3d9::Usage::RenderTarget,
                                             d3d9::Pool::Default));
        testing_support::setRedLinearFog(*fog);
    }

    void TearDown() override
    {
        depth.reset();
        frameBuffer.reset();
        RendererD3D9Test::TearDown();
    }

    void setDepth(float value)
    {
        testing_support::uploadHalves(device(), depth.get(), std::vector<float>(size_t(kSize) * kSize, value), 1);
    }

    // The window depth of a view-space point straight ahead.
    float windowDepth(float viewZ) const
    {
        const core::Vec4 p = core::Vec4(0, 0, viewZ, 1) * squareCamera->getProjectionMatrix();
        return p.z / p.w;
    }

    // The frame buffer cleared to the colour as render target 0, the screen depth surface at
    // sceneZ (window depth 1 without one) behind it; then the fog pass; the frame buffer read back.
    core::Image fogPass(const core::Color& clear = core::Color(0, 0, 255, 255), float sceneZ = 0)
    {
        engine::RenderContextD3D9& c = *context();
        c.beginScene();
        c.getDevice()->setRenderTarget(0, frameBuffer.get(), 0);
        c.getDevice()->setDepthBuffer(renderer->getScreenDepthBuffer());
        const uint32_t colour = uint32_t(clear.a) << 24 | uint32_t(clear.r) << 16 | uint32_t(clear.g) << 8 | clear.b;
        device()->clear(0, nullptr, d3d9::Clear::Target | d3d9::Clear::ZBuffer, colour,
                        sceneZ > 0 ? windowDepth(sceneZ) : 1.0f, 0);
        fog->apply(squareCamera.get(), depth.get());
        c.endScene();
        d3d::ComPtr<d3d9::Surface9> surface(frameBuffer->getSurfaceLevel(0));
        return testing_support::readRenderTarget(device(), surface.get());
    }

    core::Image fogAt(float d)
    {
        setDepth(d);
        return fogPass();
    }

    // The register copy of a constant of the pixel shader bound for the fog mode.
    const float* fogConstant(const char* name)
    {
        d3d::PixelShader* shader = fog->getPixelShader(FogFilterD3D9::pixelShaderForMode(fog->m_fogMode));
        d3d::ShaderConstant* constant = shader->getConstantTable()->find(name);
        return constant ? constant->data : nullptr;
    }

    FogFilterD3D9* fog = nullptr;
    std::unique_ptr<engine::Camera> squareCamera;
    std::unique_ptr<d3d::Texture2D> depth;
    std::unique_ptr<d3d::Texture2D> frameBuffer;
};

// The exp density goes up negated; linear_lit's direction goes up as it is, not normalised.
TEST_F(FogFilterD3D9Test, TheDensityAndTheLightDirectionReachTheirRegisters)
{
    fog->m_fogDensity = 0.05f;
    fog->m_fogMode = int(engine::FogMode::Exp);
    fogAt(10);
    EXPECT_EQ(-0.05f, fogConstant("g_fogDensity")[0]);

    fog->m_fogMode = int(engine::FogMode::LinearLit);
    fog->m_fogColor = Vec3(0.4f, 0, 0);
    for (const Vec3& light : {Vec3(0, 0, 0), Vec3(0, 0, 1), Vec3(0, 0, 0.5f), Vec3(0, 0, -1)}) {
        SCOPED_TRACE(light.z);
        fog->m_fogLightDirection = light;
        fogAt(60);
        const float* sent = fogConstant("g_lightDirection");
        EXPECT_EQ(light.x, sent[0]);
        EXPECT_EQ(light.z, sent[2]);
    }
}

// Non-finite density or range and empty ranges send no NaN to the registers.
TEST_F(FogFilterD3D9Test, NoNonFiniteValueReachesTheRegisters)
{
    for (const testing_support::FogSettingsRow& row : testing_support::noFogSettingsRows()) {
        SCOPED_TRACE(testing::Message() << row.mode << " " << row.start << " " << row.end << " " << row.density);
        testing_support::setFogSettingsRow(*fog, row);
        fogAt(60);
        const struct
        {
            const char* name;
            int floats;
        } sent[] = {{"g_fogRangeParams", 2}, {"g_fogDensity", 1}};
        for (const auto& constant : sent) {
            const float* values = fogConstant(constant.name);
            for (int i = 0; values && i < constant.floats; ++i)
                EXPECT_TRUE(std::isfinite(values[i])) << constant.name;
        }
    }
}

TEST_F(FogFilterD3D9Test, ModesPickTheirPixelShaders)
{
    const struct
    {
        int mode;
        FogFilterD3D9::PixelShaderIndex shader;
    } modes[] = {{0, FogFilterD3D9::Linear},    {1, FogFilterD3D9::Exp},       {2, FogFilterD3D9::LinearLit},
                 {3, FogFilterD3D9::Dense},     {7, FogFilterD3D9::LinearLit}, {-1, FogFilterD3D9::LinearLit}};
    for (const auto& row : modes) {
        fog->m_fogMode = row.mode;
        fogAt(20);
        EXPECT_EQ(fog->getPixelShader(row.shader), context()->getPixelShader()) << row.mode;
        EXPECT_EQ(fog->getVertexShader(), context()->getVertexShader()) << row.mode;
    }
}

// The fog quad is one draw, and the particles one more when any is drawn.
TEST_F(FogFilterD3D9Test, ParticlesAreOneDrawAfterTheFogQuad)
{
    setDepth(5);
    for (const testing_support::FogParticleRow& row : testing_support::fogParticleRows()) {
        SCOPED_TRACE(row.name);
        testing_support::setFogParticleRow(*fog, row);
        control()->resetCounters();
        fogPass(core::Color(0, 0, 0, 255));
        EXPECT_EQ(uint64_t(1 + row.segments), control()->counter(d3d9::Counter::Draws));
    }
}

// Where the depth texture holds nothing (the far distance) but the scene's depth surface has a
// wall at 5, the device's depth test alone removes the particle behind it: the documented
// difference from GL, whose particle target has no depth attachment.
TEST_F(FogFilterD3D9Test, ParticlesTestTheScenesDepthSurface)
{
    fog->m_fogRange = core::Vec2(0, 0);
    setDepth(100);
    const struct
    {
        float z;
        int red;
    } rows[] = {{3, 255}, {8, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.z);
        fog->m_particles.resize(0);
        fog->m_particles.push_back(engine::FogParticle{0, 0, row.z, 1, 0});
        fog->m_particleSize = 2;
        EXPECT_EQ(row.red, channel(fogPass(core::Color(0, 0, 0, 255), 5), 32, 32, 0));
    }
}

// Above one dynamic buffer of particles, every one is drawn: in batches of 9,362, one draw and
// one segment each.
TEST_F(FogFilterD3D9Test, TenThousandParticlesAreAllDrawn)
{
    EXPECT_EQ(9362, FogFilterD3D9::kBatchParticles);
    fog->m_fogRange = core::Vec2(0, 0);
    setDepth(50);
    fog->m_particleSize = 0.25f;
    testing_support::setFogParticleGrid(*fog, -9.9f);
    engine::g_renderStats = engine::RenderStats();
    control()->resetCounters();
    const core::Image image = fogPass(core::Color(0, 0, 0, 255));
    EXPECT_EQ(3u, control()->counter(d3d9::Counter::Draws));
    EXPECT_EQ(2, engine::g_renderStats.drawSegments);
    EXPECT_EQ(20000, engine::g_renderStats.renderTriangles);
    // A grid over the whole view, edges included (Direct3D 9 samples the top row on the
    // frustum's edge): the second batch's particles too, the top rows.
    int lit = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            lit += channel(image, x, y, 0) > 0;
    EXPECT_EQ(kSize * kSize, lit);
}

// A script may hold the filter, with its particle texture, beyond the renderer: its shaders and
// declaration died with the device and are let go without a layer call.
TEST_F(FogFilterD3D9Test, AFilterThatOutlivesItsRendererDiesQuietly)
{
    core::SharedPtr<engine::FogFilter> held(renderer->getFogFilter());
    held->m_particleTexture = solidTexture(core::Color(255, 0, 0, 255));
    depth.reset();
    frameBuffer.reset();
    releaseRenderer();
    held = nullptr;
}

// Step 9 of the light pre-pass frame: with fog on, the fog pass over the lit wall at depth 30
// reads the SSAO filter's depth copy, then a particle in front of the wall adds its colour.
class FogFrameTest : public testing_support::RendererD3D9Test
{
protected:
    FogFrameTest() { notebookMode = false; }
};

TEST_F(FogFrameTest, TheFrameFogsTheSceneAndDrawsTheParticles)
{
    addQuad(Vec3(0, 0, 30), 60);
    addLight(engine::LightEntity::Directional, Vec3(), {0.5f, 0.5f, 0.5f});
    engine::FogFilter& fog = *renderer->getFogFilter();
    fog.m_fogColor = Vec3(1, 0, 0);
    fog.m_fogRange = core::Vec2(10, 50);
    fog.m_particleSize = 4;
    const int cx = kWidth / 2, cy = kHeight / 2;
    const struct
    {
        bool on;
        float particleZ;
        int red, green;
    } rows[] = {{false, 0, 128, 128}, {true, 0, 191, 64}, {true, 20, 255, 255}, {true, 35, 191, 64}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.on << " " << row.particleZ);
        renderer->m_fog = row.on;
        fog.m_particles.resize(0);
        if (row.particleZ > 0)
            fog.m_particles.push_back(engine::FogParticle{0, 0, row.particleZ, 1, 0});
        const core::Image image = frame();
        EXPECT_NEAR(row.red, channel(image, cx, cy, 0), 3);
        EXPECT_NEAR(row.green, channel(image, cx, cy, 1), 3);
    }
}

// The post filters together in one 160 x 90 frame: ambient occlusion in the crease of two walls,
// a water quad showing the refraction buffer (the scene below y = -0.5), linear_lit fog with six
// particles, a shadowed spot light and FXAA.
TEST_F(FogFrameTest, PostFiltersPipelineGolden)
{
    using engine::Material;
    const uint16_t lit = Material::Lighting | Material::DoubleSided | Material::AmbientOcclusion;
    Material* stone = newMaterial(lit);
    stone->m_diffuseMap = solidTexture(core::Color(200, 180, 150, 255));
    addQuad(Vec3(0, 0, 8), 10, stone);
    addQuad(Vec3(2, 0, 5), 3, stone)->getNode()->setRotation(core::Mat3::makeRotation(Vec3(0, 1, 0), -kPi / 2));
    engine::LightEntity* ambient = addLight(engine::LightEntity::Ambient, Vec3(), Vec3(0.3f, 0.3f, 0.35f));
    ambient->m_lightColor2 = Vec3(0.2f, 0.2f, 0.2f);
    ambient->m_lightColor3 = Vec3(0.1f, 0.1f, 0.1f);

    // The spot light throws the shadow of a small tile onto the back wall.
    engine::LightEntity* spot = addLight(engine::LightEntity::Spot, Vec3(-1, 1, 3), Vec3(0.9f, 0.6f, 0.4f));
    spot->getNode()->lookAt(Vec3(-1.5f, 0, 8));
    spot->setLightRange(12);
    spot->setSpotAngle(1.4f);
    spot->m_castShadow = true;
    spot->m_shadowMapSize = 256;
    Material* tileMaterial = newMaterial(lit | Material::CastShadow);
    tileMaterial->m_diffuseMap = solidTexture(core::Color(140, 90, 60, 255));
    addQuad(Vec3(-1.3f, 0.6f, 5), 0.35f, tileMaterial);
    renderer->m_renderShadows = true;

    // Water: a quad facing the camera that shows the refraction buffer over its texture
    // coordinates, the scene below y = -0.5 in its lower part and nothing above, added onto the
    // frame whatever alpha the frame buffer holds.
    engine::RenderableTexture* buffer = renderer->createRenderBuffer(kWidth, kHeight, 1);
    textures.push_back(buffer);
    Material* waterMaterial = newMaterial(uint16_t(engine::BlendMode::Additive) | Material::DoubleSided);
    waterMaterial->m_diffuseMap = buffer;
    waterMaterial->m_emissiveMap = solidTexture(core::Color(0, 30, 80, 255));
    addQuad(Vec3(-2.2f, -0.7f, 4), 0.9f, waterMaterial)->setRenderHack(4);
    renderer->setRefractionBuffer(buffer);
    renderer->setRefractionClipPlane(core::Plane(Vec3(0, 1, 0), 0.5f));

    engine::FogFilter& fog = *renderer->getFogFilter();
    fog.m_fogMode = int(engine::FogMode::LinearLit);
    fog.m_fogColor = Vec3(0.3f, 0.35f, 0.45f);
    fog.m_fogRange = core::Vec2(3, 16);
    fog.m_fogLightDirection = Vec3(0.6f, 0, 0);
    for (int i = 0; i < 6; ++i)
        fog.m_particles.push_back(engine::FogParticle{-3.0f + 1.2f * float(i), 1.6f - 0.3f * float(i % 3),
                                                      5.0f + 0.4f * float(i), 0.5f, 0.3f * float(i)});
    fog.m_particleSize = 0.8f;
    fog.m_particleColor = Vec3(0.3f, 0.3f, 0.35f);

    renderer->m_clearColor = core::Color(20, 20, 30, 255);
    renderer->m_ambientOcclusion = true;
    renderer->m_fog = true;
    renderer->m_fxaa = true;
    EXPECT_TRUE(testing_support::matchesGolden(frame(), "d3d9_post_filters_pipeline"));
    renderer->setRefractionBuffer(nullptr);
}

using testing_support::ShaderContractRow;
using testing_support::meetsShaderContract;

// Every entry point declares what the filter writes to it; each fog pixel shader lacks the other
// modes' constants.
TEST(FogShaderContract, FogAndParticleEntryPoints)
{
    const std::vector<std::string> common = {"g_depthBuffer", "g_invScreenSize", "g_fogColor"};
    auto with = [&](std::vector<std::string> more) {
        more.insert(more.end(), common.begin(), common.end());
        return more;
    };
    const ShaderContractRow rows[] = {
        {"fog.hlsl", "fog_vs", "vs_3_0", {}, {"g_invProjectionMatrix"}},
        {"fog.hlsl", "fog_linear_ps", "ps_3_0", {}, with({"g_fogRangeParams"})},
        {"fog.hlsl", "fog_linear_lit_ps", "ps_3_0", {}, with({"g_fogRangeParams", "g_lightDirection"})},
        {"fog.hlsl", "fog_exp_ps", "ps_3_0", {}, with({"g_fogDensity"})},
        {"fog.hlsl", "fog_dense_ps", "ps_3_0", {}, with({"g_fogDensity"})},
        {"fog_particle.hlsl", "fog_particle_vs", "vs_3_0", {}, {"g_modelView", "g_proj", "g_particleSize"}},
        {"fog_particle.hlsl", "fog_particle_ps", "ps_3_0", {},
         {"g_depthBuffer", "g_texture", "g_invScreenSize", "g_particleSize", "g_particleColor"}},
    };
    for (const ShaderContractRow& row : rows)
        EXPECT_TRUE(meetsShaderContract(row)) << row.entryPoint;
    const ShaderContractRow lacking[] = {
        {"fog.hlsl", "fog_linear_ps", "ps_3_0", {}, {"g_fogDensity"}},
        {"fog.hlsl", "fog_linear_ps", "ps_3_0", {}, {"g_lightDirection"}},
        {"fog.hlsl", "fog_exp_ps", "ps_3_0", {}, {"g_fogRangeParams"}},
        {"fog.hlsl", "fog_dense_ps", "ps_3_0", {}, {"g_lightDirection"}},
    };
    for (const ShaderContractRow& row : lacking)
        EXPECT_FALSE(meetsShaderContract(row)) << row.entryPoint << " " << row.names[0];
}

} // namespace
