// The Direct3D 9 light pre-pass passes on the layer's strict headless device, driven directly on
// the harness renderer's context and queue: the buffers are read back (floats through
// GetRenderTargetData, stencil through the layer's control) and compared with values computed
// from the light terms. Pixel centres are Direct3D 9's: pixel i of a viewport of width w samples
// NDC 2 i / w - 1.
#include "core/src/Exception"
#include "core/src/Half"
#include "d3d/ComPtr.h"
#include "d3d/Surfaces.h"
#include "d3d/Textures.h"
#include "engine/d3d9/BlurFilterD3D9.h"
#include "engine/d3d9/FillFilterD3D9.h"
#include "engine/d3d9/LightPrePassRendererD3D9.h"
#include "engine/d3d9/LightRenderersD3D9.h"
#include "engine/d3d9/RenderContextD3D9.h"
#include "engine/d3d9/RenderableShaderD3D9.h"
#include "engine/d3d9/RenderableTextureD3D9.h"
#include "engine/d3d9/TonemapperD3D9.h"
#include "engine/scene/Renderer.h"
#include "engine/render/FrameCulling.h"
#include "engine/render/LightMath.h"
#include "engine/render/ShadowMath.h"
#include "engine/scene/Node.h"
#include "engine/scene/OcclusionCuller.h"
#include "engine/scene/RenderQueue.h"
#include "support/DebugCapture.h"
#include "support/d3d9renderer/RendererD3D9Test.h"
#include "support/render/SmallLights.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

using engine::LightEntity;
using engine::Material;

const float kTolerance = 2.0f / 255.0f;
const float kWallDepth = 10.0f;

struct Viewport
{
    int x, y, width, height;
};

class LightPrePassD3D9Test : public testing_support::RendererD3D9Test
{
protected:
    void SetUp() override
    {
        RendererD3D9Test::SetUp();
        testing_support::DebugCapture quiet;
        lpp.reset(new engine::LightPrePassRendererD3D9(context(), false));
        tonemapper.reset(new engine::TonemapperD3D9(context()));
        output = renderer->createRenderBuffer(kWidth, kHeight, 0);
        textures.push_back(output);
    }

    void TearDown() override
    {
        tonemapper.reset();
        lpp.reset();
        RendererD3D9Test::TearDown();
    }

    // A wall facing the camera at kWallDepth that fills the screen.
    engine::MeshEntity* addWall(Material* material = nullptr) { return addQuad(core::Vec3(0, 0, kWallDepth), 30, material); }

    LightEntity* addPointLight(const core::Vec3& position, float range, const core::Vec3& colour = core::Vec3(1, 1, 1))
    {
        LightEntity* light = addLight(LightEntity::Point, position, colour);
        light->setLightRange(range);
        return light;
    }

    // Gathers as renderScene does and runs the geometry and light passes (and the material
    // halves when asked) in the viewport.
    void drawPasses(bool material = false, Viewport viewport = {0, 0, kWidth, kHeight})
    {
        renderer->beginRender();
        engine::RenderContextD3D9& c = *context();
        ++c.m_frameStamp;
        engine::RenderQueue& queue = *renderer->getRenderQueue();
        queue._GatherEntities(scene.get(), camera.get(), -1);
        engine::OcclusionCuller culler;
        engine::cullGatheredEntities(queue, culler, camera.get(), false);
        lpp->m_sceneDepthBuffer = renderer->getScreenDepthBuffer();
        lpp->setViewport(viewport.x, viewport.y, viewport.width, viewport.height);
        lpp->_RenderGeometryPass(camera.get(), *renderer->getRenderQueue());
        if (beforeLightPass)
            beforeLightPass();
        else
            lpp->_RenderLightPass(camera.get(), *renderer->getRenderQueue());
        if (material) {
            lpp->_RenderMaterialPass(camera.get(), *renderer->getRenderQueue(), 1);
            lpp->_RenderMaterialPass(camera.get(), *renderer->getRenderQueue(), 2);
            // Into an 8-bit target, where the frame can be read back.
            c.getDevice()->setRenderTarget(0, outputTexture(), 0);
            tonemapper->apply(lpp->getFrameBuffer(), viewport.x, viewport.y, viewport.width, viewport.height);
        }
        c.setVertexShader(nullptr);
        c.setPixelShader(nullptr);
        renderer->endRender();
    }

    // Four floats a texel, row 0 on top.
    std::vector<float> readFloats(d3d::Texture2D* texture)
    {
        d3d::ComPtr<d3d9::Surface9> surface(texture->getSurfaceLevel(0));
        d3d::ComPtr<d3d9::Surface9> copy;
        EXPECT_EQ(d3d9::D3D_OK, device()->createOffscreenPlainSurface(texture->getWidth(), texture->getHeight(),
                                                                      texture->getFormat(), d3d9::Pool::SystemMem,
                                                                      copy.receive(), nullptr));
        EXPECT_EQ(d3d9::D3D_OK, device()->getRenderTargetData(surface.get(), copy.get()));
        d3d9::LockedRect9 locked;
        EXPECT_EQ(d3d9::D3D_OK, copy->lockRect(&locked, nullptr, d3d9::Lock::ReadOnly));
        std::vector<float> out;
        for (int y = 0; y < texture->getHeight(); ++y) {
            const uint16_t* row =
                reinterpret_cast<const uint16_t*>(static_cast<const uint8_t*>(locked.bits) + y * locked.pitch);
            for (int i = 0; i < texture->getWidth() * 4; ++i)
                out.push_back(core::Half(row[i]).toFloat());
        }
        copy->unlockRect();
        return out;
    }

    static core::Vec4 texel(const std::vector<float>& texels, int x, int y)
    {
        const float* t = texels.data() + (y * kWidth + x) * 4;
        return core::Vec4(t[0], t[1], t[2], t[3]);
    }

    core::Vec4 lightAt(int x, int y) { return texel(readFloats(lpp->getLightBuffer()), x, y); }

    std::vector<uint8_t> readStencil()
    {
        std::vector<uint8_t> stencil(kWidth * kHeight);
        EXPECT_EQ(d3d9::D3D_OK, control()->readStencil(renderer->getScreenDepthBuffer()->getSurface(), stencil.data(),
                                                       stencil.size()));
        return stencil;
    }

    // The view-space point of the wall seen at pixel (x, y) of the viewport.
    core::Vec3 wallPoint(int x, int y, Viewport v = {0, 0, kWidth, kHeight}) const
    {
        const float ndcX = 2.0f * float(x - v.x) / float(v.width) - 1.0f;
        const float ndcY = 1.0f - 2.0f * float(y - v.y) / float(v.height);
        const core::Vec4 p = core::Vec4(ndcX, ndcY, 0, 1) * camera->getInverseProjectionMatrix();
        return core::Vec3(p.x, p.y, p.z) * (kWallDepth / p.z);
    }

    // N.L x falloff of a point light at the wall point (normal (0, 0, -1)).
    static float pointTerm(const core::Vec3& light, float range, const core::Vec3& point)
    {
        const core::Vec3 toLight = light - point;
        const float d = toLight.length();
        const float x = std::min(d / range, 1.0f);
        return std::max(-toLight.z / d, 0.0f) * (1 - x * x) * (1 - x * x);
    }

    // A new scene without entities; materials and textures stay.
    void clearScene() { scene.reset(engine::Scene::createSimpleScene()); }

    d3d::Texture2D* outputTexture() const
    {
        return static_cast<engine::RenderableTextureD3D9*>(output)->getTexture2D();
    }

    // The tonemapped frame of the last drawPasses (material).
    core::Image readOutput() { return readRenderBuffer(output); }

    core::ScopedPtr<engine::LightPrePassRendererD3D9> lpp;
    core::ScopedPtr<engine::TonemapperD3D9> tonemapper;
    engine::RenderableTexture* output = nullptr;
    std::function<void()> beforeLightPass;
};

struct Probe
{
    int x, y;
    core::Vec3 expected;
};

void expectNear(const core::Vec3& expected, const core::Vec4& actual, const char* what)
{
    EXPECT_NEAR(expected.x, actual.x, kTolerance) << what;
    EXPECT_NEAR(expected.y, actual.y, kTolerance) << what;
    EXPECT_NEAR(expected.z, actual.z, kTolerance) << what;
    EXPECT_EQ(0.0f, actual.w) << what;
}

// The geometry buffer holds the unit view-space normal and the view depth; pixels nothing was
// drawn on hold (0, 0, 0, far), written by the fill; the glossiness buffer (g, 0, 0, 1).
TEST_F(LightPrePassD3D9Test, GeometryPassWritesNormalDepthAndTheFarFill)
{
    Material* material = newMaterial(Material::Lighting | Material::DoubleSided);
    material->m_glossiness = 12.0f;
    addQuad(core::Vec3(0, 0, kWallDepth), 2, material);
    drawPasses();
    const std::vector<float> geometry = readFloats(lpp->getGeometryTexture());
    const core::Vec4 centre = texel(geometry, kWidth / 2, kHeight / 2);
    EXPECT_NEAR(0, centre.x, 1e-3);
    EXPECT_NEAR(0, centre.y, 1e-3);
    EXPECT_NEAR(-1, centre.z, 1e-3);
    EXPECT_NEAR(kWallDepth, centre.w, 0.01);
    const core::Vec4 corner = texel(geometry, 2, 2);
    EXPECT_EQ(0, corner.x);
    EXPECT_EQ(0, corner.y);
    EXPECT_EQ(0, corner.z);
    // Half floats step by 1/16 near 100.
    EXPECT_NEAR(camera->getFar(), corner.w, 0.0625);
    const core::Vec4 gloss = texel(readFloats(lpp->getGlossinessBuffer()), kWidth / 2, kHeight / 2);
    EXPECT_EQ(12.0f, gloss.x);
    EXPECT_EQ(1.0f, gloss.w);
}

// The light buffer, probed where the light terms give a number: every light type, the ambient
// hemisphere, the falloff and the cone, ranges that light nothing.
TEST_F(LightPrePassD3D9Test, LightBufferProbes)
{
    using Case = std::function<std::vector<Probe>()>;
    const int cx = kWidth / 2, cy = kHeight / 2;
    struct Row
    {
        std::string name;
        Case build;
    };
    std::vector<Row> rows;
    rows.push_back({"no lights", [=]() {
                        addWall();
                        return std::vector<Probe>{{cx, cy, {0, 0, 0}}, {3, 3, {0, 0, 0}}};
                    }});
    for (float degrees : {0.0f, 60.0f, 90.0f, 180.0f}) {
        rows.push_back({"directional " + std::to_string(int(degrees)), [=]() {
                            addWall();
                            const float a = degrees * 3.14159265f / 180.0f;
                            LightEntity* light = addLight(LightEntity::Directional, core::Vec3(0, 5, 0), {1, 0.5f, 0.25f});
                            light->getNode()->setRotation(core::Mat3::makeRotationY(a));
                            const float l = std::max(std::cos(a), 0.0f);
                            return std::vector<Probe>{{cx, cy, {l, 0.5f * l, 0.25f * l}},
                                                      {20, 70, {l, 0.5f * l, 0.25f * l}}};
                        }});
    }
    // Two ambient lights add, over normals tilted up, sideways and down, also after a material
    // whose red diffuse map the geometry pass sampled on the ambient's stage.
    for (float tilt : {0.7854f, 0.0f, -0.7854f}) {
        for (bool red : {false, true}) {
            rows.push_back({"ambient " + std::to_string(tilt) + (red ? " red" : ""), [=]() {
                                Material* material = nullptr;
                                if (red) {
                                    material = newMaterial(Material::Lighting | Material::DoubleSided |
                                                             Material::AlphaTest);
                                    material->m_diffuseMap = solidTexture(core::Color(255, 0, 0, 255));
                                }
                                engine::MeshEntity* wall = addWall(material);
                                const core::Mat3 rotation = core::Mat3::makeRotationX(tilt);
                                wall->getNode()->setRotation(rotation);
                                LightEntity* a = addLight(LightEntity::Ambient, core::Vec3(), {1, 0, 0});
                                a->m_lightColor2 = core::Vec3(0, 1, 0);
                                a->m_lightColor3 = core::Vec3(0, 0, 1);
                                LightEntity* b = addLight(LightEntity::Ambient, core::Vec3(), {0.1f, 0.1f, 0.1f});
                                b->m_lightColor2 = b->m_lightColor3 = core::Vec3(0.1f, 0.1f, 0.1f);
                                const float up = -rotation.row(2).y;
                                const core::Vec3 hemisphere = up >= 0 ? core::Vec3(up, 1 - up, 0) : core::Vec3(0, 1 + up, -up);
                                return std::vector<Probe>{{cx, cy, hemisphere + core::Vec3(0.1f, 0.1f, 0.1f)}};
                            }});
        }
    }
    // Point falloff (1 - (d/r)^2)^2 at 0.25, 0.5 and 0.98 of the range, nothing beyond it.
    for (float f : {0.25f, 0.5f, 0.98f}) {
        rows.push_back({"point " + std::to_string(f), [=]() {
                            addWall();
                            const core::Vec3 at(0, 0, kWallDepth - 4 * f);
                            addPointLight(at, 4);
                            std::vector<Probe> probes;
                            for (int x : {cx, cx + 6, 3})
                                probes.push_back({x, cy - 4, core::Vec3(1, 1, 1) * pointTerm(at, 4, wallPoint(x, cy - 4))});
                            return probes;
                        }});
    }
    for (float range : {0.0f, -1.0f}) {
        rows.push_back({"point range " + std::to_string(range), [=]() {
                            addWall();
                            addPointLight(core::Vec3(0, 0, 9), range);
                            return std::vector<Probe>{{cx, cy, {0, 0, 0}}};
                        }});
    }
    // The spot cone: on the axis, a step edge just inside and just outside a probe, and a wide
    // cone (A = 2.0) lit at 0.97 of its half-angle, where the volume's flat sides come closest.
    rows.push_back({"spot axis", [=]() {
                        addWall();
                        LightEntity* spot = addLight(LightEntity::Spot, core::Vec3(0, 0, 7), {1, 1, 1});
                        spot->setLightRange(6);
                        spot->setSpotAngle(1.0f);
                        spot->m_spotSharpness = 0.5f;
                        return std::vector<Probe>{
                            {cx, cy, core::Vec3(1, 1, 1) * pointTerm(core::Vec3(0, 0, 7), 6, wallPoint(cx, cy))}};
                    }});
    for (float margin : {1.03f, 0.97f}) {
        rows.push_back({"spot edge " + std::to_string(margin), [=]() {
                            addWall();
                            const core::Vec3 at(0, 0, 7);
                            const core::Vec3 p = wallPoint(cx + 12, cy);
                            const float theta = std::acos((p.z - at.z) / (p - at).length());
                            LightEntity* spot = addLight(LightEntity::Spot, at, {1, 1, 1});
                            spot->setLightRange(6);
                            spot->setSpotAngle(2 * theta * margin);
                            spot->m_spotSharpness = 1;
                            const float lit = margin > 1 ? pointTerm(at, 6, p) : 0.0f;
                            return std::vector<Probe>{{cx + 12, cy, core::Vec3(lit, lit, lit)}};
                        }});
    }
    rows.push_back({"wide spot", [=]() {
                        addWall();
                        const core::Vec3 at(0, 0, kWallDepth - 1);
                        int x = cx;
                        while (x < kWidth - 1 && wallPoint(x + 1, cy).x < std::tan(0.97f))
                            ++x;
                        LightEntity* spot = addLight(LightEntity::Spot, at, {1, 1, 1});
                        spot->setLightRange(6);
                        spot->setSpotAngle(2.0f);
                        spot->m_spotSharpness = 1;
                        const float lit = pointTerm(at, 6, wallPoint(x, cy));
                        EXPECT_GT(lit, 0.3f);
                        return std::vector<Probe>{{x, cy, core::Vec3(lit, lit, lit)}};
                    }});

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        clearScene();
        const std::vector<Probe> probes = row.build();
        drawPasses();
        const std::vector<float> light = readFloats(lpp->getLightBuffer());
        for (const Probe& probe : probes)
            expectNear(probe.expected, texel(light, probe.x, probe.y), (row.name + " at " + std::to_string(probe.x)).c_str());
    }
}

// The volume passes alone (the light draws would zero the mark): 1 exactly at the scene pixels
// inside the volume, counted by two-sided depth-fail stencil; 0 on the background, where the
// volume lies in front of the cleared depth.
TEST_F(LightPrePassD3D9Test, StencilVolumesMarkTheScenePixelsInside)
{
    const int cx = kWidth / 2, cy = kHeight / 2;
    struct Row
    {
        const char* name;
        int type;
        core::Vec3 position;
        float range;
        bool mirrored;
    };
    const Row rows[] = {
        {"sphere before the wall", LightEntity::Point, {0, 0, 9.5f}, 1.5f, false},
        {"camera inside the sphere", LightEntity::Point, {0, 0, 1}, 11.5f, false},
        {"mirrored camera, inverse culling", LightEntity::Point, {0, 0, 9.5f}, 1.5f, true},
        {"spot cone", LightEntity::Spot, {0, 0, 7}, 6, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        clearScene();
        // The wall leaves a background on every side.
        addQuad(core::Vec3(0, 0, kWallDepth), 4);
        LightEntity* light = addLight(row.type, row.position, {1, 1, 1});
        light->setLightRange(row.range);
        light->setSpotAngle(1.0f);
        camera->setTransform(core::Mat4x3(core::Vec3(row.mirrored ? -1.0f : 1.0f, 0, 0), core::Vec3(0, 1, 0),
                                          core::Vec3(0, 0, 1), core::Vec3(0, 0, 0)));
        camera->setInverseCulling(row.mirrored);
        beforeLightPass = [&] {
            if (row.type == LightEntity::Point)
                lpp->getPointLightRenderer()->renderStencil(camera.get(), light);
            else
                lpp->getSpotLightRenderer()->renderStencil(camera.get(), light);
        };
        drawPasses();
        const std::vector<uint8_t> stencil = readStencil();
        int inside = 0, outside = 0;
        for (int y = 0; y < kHeight; y += 3) {
            for (int x = 0; x < kWidth; x += 3) {
                const core::Vec3 p = wallPoint(x, y);
                const float edge = std::max(std::fabs(p.x), std::fabs(p.y));
                const bool onWall = edge < 3.9f;
                bool in = false, out = edge > 4.1f;
                if (onWall && row.type == LightEntity::Point) {
                    const float d = (p - row.position).length();
                    in = d < 0.9f * row.range;
                    out = d > 1.02f * row.range;
                } else if (onWall) {
                    const float ratio = std::hypot(p.x, p.y) / ((p.z - row.position.z) * std::tan(0.5f));
                    in = ratio < 0.9f;
                    out = ratio > 1.1f;
                }
                const int value = stencil[y * kWidth + x];
                if (in) {
                    ++inside;
                    EXPECT_EQ(1, value) << x << ", " << y;
                } else if (out) {
                    ++outside;
                    EXPECT_EQ(0, value) << x << ", " << y;
                }
            }
        }
        EXPECT_GT(inside, 10);
        EXPECT_GT(outside, 10);
        EXPECT_EQ(1, stencil[cy * kWidth + cx]);
    }
    camera->setTransform(core::Mat4x3());
    camera->setInverseCulling(false);
}

// A spot and then a point light on the same pixels both light: each light leaves the stencil 0.
TEST_F(LightPrePassD3D9Test, EveryLightLeavesAZeroStencil)
{
    lpp->getPointLightRenderer()->setVolumeMinArea(0);
    lpp->getSpotLightRenderer()->setVolumeMinArea(0);
    addWall();
    const core::Vec3 spotAt(0, 0, 7), pointAt(0.5f, 0, 8);
    LightEntity* spot = addLight(LightEntity::Spot, spotAt, {1, 0, 0});
    spot->setLightRange(6);
    spot->setSpotAngle(1.0f);
    spot->m_spotSharpness = 0;
    addPointLight(pointAt, 4, core::Vec3(0, 1, 0));
    drawPasses();
    const int cx = kWidth / 2, cy = kHeight / 2;
    const core::Vec3 p = wallPoint(cx, cy);
    expectNear(core::Vec3(pointTerm(spotAt, 6, p), pointTerm(pointAt, 4, p), 0), lightAt(cx, cy), "both lights");
    const std::vector<uint8_t> stencil = readStencil();
    EXPECT_EQ(stencil.size(), size_t(std::count(stencil.begin(), stencil.end(), 0)));
}

// Small lights go without their stencil volumes; their light buffer is the one they made
// through the volumes, texel for texel within the tolerance.
TEST_F(LightPrePassD3D9Test, SmallLightsLightTheSameWithoutTheirVolumes)
{
    testing_support::addSmallLightScene([&](const core::Vec3& at, float halfSize) { addQuad(at, halfSize); },
                                        [&](auto type, const core::Vec3& at, const core::Vec3& colour) {
                                            return addLight(type, at, colour);
                                        });
    uint64_t draws[2];
    std::vector<float> buffers[2];
    for (int pass = 0; pass < 2; ++pass) {
        const int minArea = pass == 0 ? 0 : engine::kLightVolumeMinArea;
        lpp->getPointLightRenderer()->setVolumeMinArea(minArea);
        lpp->getSpotLightRenderer()->setVolumeMinArea(minArea);
        control()->resetCounters();
        drawPasses();
        draws[pass] = control()->counter(d3d9::Counter::Draws);
        buffers[pass] = readFloats(lpp->getLightBuffer());
    }
    // Each light drew its volume the first time and none the second.
    EXPECT_EQ(std::size(testing_support::kSmallLights), draws[0] - draws[1]);
    EXPECT_GT(testing_support::texelsAbove(buffers[0], 0.05f), 500);
    EXPECT_EQ(0, testing_support::channelsApart(buffers[0], buffers[1], kTolerance));
}

// The Specular flag changes nothing here, and in the sub-viewport (40, 20, 80, 45) the lights
// rebuild positions from the viewport's own NDC and touch nothing outside it.
TEST_F(LightPrePassD3D9Test, SpecularFlagAndSubViewport)
{
    addWall();
    const core::Vec3 pointAt(1, 0.5f, 8);
    LightEntity* point = addPointLight(pointAt, 5, core::Vec3(1, 1, 1));
    LightEntity* sun = addLight(LightEntity::Directional, core::Vec3(), {0, 0, 0.5f});
    drawPasses();
    const std::vector<float> plain = readFloats(lpp->getLightBuffer());
    point->m_specular = sun->m_specular = true;
    drawPasses();
    EXPECT_EQ(plain, readFloats(lpp->getLightBuffer()));

    const std::vector<float> whole = readFloats(lpp->getLightBuffer());
    const Viewport v = {40, 20, 80, 45};
    drawPasses(false, v);
    const std::vector<float> light = readFloats(lpp->getLightBuffer());
    for (int y : {22, 41, 63})
        for (int x : {41, 80, 118}) {
            const float term = pointTerm(pointAt, 5, wallPoint(x, y, v));
            expectNear(core::Vec3(term, term, term + 0.5f), texel(light, x, y), "inside");
        }
    // Clears and lights stay inside the viewport.
    for (const Probe& outside : {Probe{39, 40, {}}, Probe{80, 65, {}}, Probe{120, 10, {}}})
        EXPECT_EQ(texel(whole, outside.x, outside.y).x, texel(light, outside.x, outside.y).x);
}

int srgbByte(int byte, float scale = 1.0f)
{
    const float c = byte / 255.0f;
    const float linear = c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
    return int(std::lround(std::min(linear * scale, 1.0f) * 255.0f));
}

void expectPixel(const core::Image& image, int x, int y, int r, int g, int b, const char* what)
{
    EXPECT_NEAR(r, testing_support::channel(image, x, y, 0), 2) << what;
    EXPECT_NEAR(g, testing_support::channel(image, x, y, 1), 2) << what;
    EXPECT_NEAR(b, testing_support::channel(image, x, y, 2), 2) << what;
}

// The material pass: diffuse (sRGB) x light + emissive; half 1 clears to the clear colour; with
// mapping off the grey fallback stands in for the diffuse map.
TEST_F(LightPrePassD3D9Test, MaterialPassLightsTheDiffuseMap)
{
    const int cx = kWidth / 2, cy = kHeight / 2;
    Material* material = newMaterial(Material::Lighting | Material::DoubleSided);
    material->m_diffuseMap = solidTexture(core::Color(200, 100, 50, 255));
    engine::MeshEntity* wall = addQuad(core::Vec3(0, 0, kWallDepth), 3, material);
    wall->m_emissiveColor = core::Vec3(0.1f, 0, 0);
    addLight(LightEntity::Ambient, core::Vec3(), {0.5f, 0.5f, 0.5f})->m_lightColor2 = core::Vec3(0.5f, 0.5f, 0.5f);
    lpp->m_clearColor[0] = 10;
    lpp->m_clearColor[1] = 20;
    lpp->m_clearColor[2] = 30;
    drawPasses(true);
    core::Image image = readOutput();
    expectPixel(image, cx, cy, int(std::lround((srgbByte(200, 0.5f) / 255.0f + 0.1f) * 255.0f)), srgbByte(100, 0.5f),
                srgbByte(50, 0.5f), "lit");
    expectPixel(image, 2, 2, 10, 20, 30, "cleared");

    lpp->m_diffuseMapping = false;
    drawPasses(true);
    image = readOutput();
    expectPixel(image, cx, cy, int(std::lround((srgbByte(128, 0.5f) / 255.0f + 0.1f) * 255.0f)), srgbByte(128, 0.5f),
                srgbByte(128, 0.5f), "grey fallback");
}

// The wireframe overlay adds the grey lines of the opaque sub-meshes after half 1 (the one with
// ambient occlusion, which half 2 does not draw over) and counts no draw; without lights the
// surfaces themselves stay black.
TEST_F(LightPrePassD3D9Test, WireframeAddsGreyLinesAndCountsNothing)
{
    addQuad(core::Vec3(0, 0, kWallDepth), 3,
            newMaterial(Material::Lighting | Material::DoubleSided | Material::AmbientOcclusion));
    drawPasses(true);
    const int segments = engine::g_renderStats.drawSegments;
    EXPECT_EQ(0, testing_support::channel(readOutput(), kWidth / 2 + 10, kHeight / 2 - 3, 0));
    lpp->m_wireframe = true;
    drawPasses(true);
    EXPECT_EQ(segments, engine::g_renderStats.drawSegments);
    const core::Image image = readOutput();
    int grey = 0, other = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const int r = testing_support::channel(image, x, y, 0);
            // The diagonal both triangles share is added twice.
            const bool line = std::abs(r - 128) <= 2 || r == 255;
            if (line && testing_support::channel(image, x, y, 2) == r)
                ++grey;
            else if (r != 0)
                ++other;
        }
    // The outline and one diagonal of the quad.
    EXPECT_GT(grey, 100);
    EXPECT_EQ(0, other);
}

// A dissolving entity draws through the dissolve set even when its material names its own set:
// dissolve 2 discards every pixel in both passes, 0 none.
TEST_F(LightPrePassD3D9Test, DissolveTakesTheDissolveSet)
{
    Material* material = newMaterial(Material::Lighting | Material::DoubleSided);
    engine::RenderableShaderD3D9* own = static_cast<engine::RenderableShaderD3D9*>(renderer->createRenderableShader());
    material->m_shader = own;
    {
        testing_support::DebugCapture quiet;
        own->initLightPrePassRendererShader(nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    engine::MeshEntity* wall = addQuad(core::Vec3(0, 0, kWallDepth), 3, material);
    addLight(LightEntity::Ambient, core::Vec3(), {1, 1, 1})->m_lightColor2 = core::Vec3(1, 1, 1);
    for (float dissolve : {0.0f, 2.0f}) {
        wall->m_dissolve = dissolve;
        drawPasses(true);
        const core::Vec4 g = texel(readFloats(lpp->getGeometryTexture()), kWidth / 2, kHeight / 2);
        EXPECT_NEAR(dissolve > 0 ? camera->getFar() : kWallDepth, g.w, 0.0625) << dissolve;
        EXPECT_EQ(dissolve > 0 ? 0 : 255, testing_support::channel(readOutput(), kWidth / 2, kHeight / 2, 1));
    }
}

// The scissor rectangle of the shared table, set on the device top-down: a fill drawn under it
// covers (left + vx, vy + vh - top) to (right + vx, vy + vh - bottom) of the GL bounds.
TEST_F(LightPrePassD3D9Test, ScissorRectangleOnTheDeviceIsTheSharedOneTopDown)
{
    engine::Camera wide(2 * std::atan(1 / 0.974279f), 0.5625f, 0.5f, 100.0f);
    const core::Vec2 focal = engine::lightScissorFocalFactors(wide.getInverseProjectionMatrix());
    ASSERT_NEAR(0.974279f, focal.x, 1e-4);
    struct Row
    {
        core::Vec3 centre;
        Viewport viewport;
        int area;
        int left, top, right, bottom;
    };
    const Row rows[] = {
        {{0, 0, 10}, {0, 0, 1280, 720}, 15625, 577, 298, 702, 423},
        {{0, 0, 10}, {100, 50, 640, 360}, 63 * 63, 388, 199, 451, 262},
        // The eye inside the sphere: no test, the whole viewport.
        {{0, 0, 0.5f}, {100, 50, 640, 360}, 640 * 360, 100, 50, 740, 410},
    };
    d3d::Texture2D target(1280, 720, 1, d3d9::Format::A8R8G8B8, d3d9::Usage::RenderTarget, d3d9::Pool::Default);
    d3d::DepthBuffer depth(1280, 720, 0, d3d9::Format::D24S8, 0);
    renderer->beginRender();
    engine::RenderContextD3D9& c = *context();
    c.getDevice()->setRenderTarget(0, &target, 0);
    c.getDevice()->setDepthBuffer(&depth);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.viewport.x);
        c.setRenderState(d3d9::RenderState::ScissorTestEnable, 0);
        c.setViewport(0, 0, 1280, 720);
        const uint8_t black[4] = {0, 0, 0, 255};
        c.getDevice()->clear(black, d3d9::Clear::Target);
        const Viewport& v = row.viewport;
        c.setViewport(v.x, v.y, v.width, v.height);
        EXPECT_EQ(row.area, engine::computeLightScissorRect(&c, &wide, row.centre, 1, v.x, v.y, v.width, v.height));
        lpp->getFillFilter()->apply(nullptr, core::Vec4(1, 1, 1, 1));
        d3d::ComPtr<d3d9::Surface9> surface(target.getSurfaceLevel(0));
        const core::Image image = testing_support::readRenderTarget(device(), surface.get());
        int left = 1280, top = 720, right = 0, bottom = 0;
        for (int y = 0; y < 720; ++y)
            for (int x = 0; x < 1280; ++x)
                if (testing_support::channel(image, x, y, 0) > 128) {
                    left = std::min(left, x);
                    top = std::min(top, y);
                    right = std::max(right, x + 1);
                    bottom = std::max(bottom, y + 1);
                }
        EXPECT_EQ(row.left, left);
        EXPECT_EQ(row.top, top);
        EXPECT_EQ(row.right, right);
        EXPECT_EQ(row.bottom, bottom);
    }
    c.setRenderState(d3d9::RenderState::ScissorTestEnable, 0);
    renderer->endRender();
}

// Tonemapping is clamp(mix(luma, c, s), 0, 1) into the caller's viewport; the blur spreads a
// one-texel column over seven texels, 1/7 each, and refuses a temporary of another size.
TEST_F(LightPrePassD3D9Test, TonemapAndBlurFilters)
{
    d3d::Texture2D source(16, 16, 1, d3d9::Format::A16B16G16R16F, d3d9::Usage::RenderTarget, d3d9::Pool::Default);
    d3d::Texture2D result(16, 16, 1, d3d9::Format::A8R8G8B8, d3d9::Usage::RenderTarget, d3d9::Pool::Default);
    d3d::Texture2D map(64, 64, 1, d3d9::Format::A16B16G16R16F, d3d9::Usage::RenderTarget, d3d9::Pool::Default);
    d3d::Texture2D temporary(64, 64, 1, d3d9::Format::A16B16G16R16F, d3d9::Usage::RenderTarget, d3d9::Pool::Default);
    d3d::Texture2D small(32, 32, 1, d3d9::Format::A16B16G16R16F, d3d9::Usage::RenderTarget, d3d9::Pool::Default);
    renderer->beginRender();
    engine::RenderContextD3D9& c = *context();
    d3d::Device& device9 = *c.getDevice();
    device9.setRenderTarget(0, &source, 0);
    device9.setDepthBuffer(nullptr);
    lpp->getFillFilter()->apply(nullptr, core::Vec4(2.0f, 0.5f, 0.25f, 1));

    const float luma = 0.2126f * 2.0f + 0.7152f * 0.5f + 0.0722f * 0.25f;
    struct Row
    {
        float saturation;
        int r, g, b;
    };
    const Row rows[] = {{1, 255, 128, 64}, {0, int(luma * 255 + 0.5f), int(luma * 255 + 0.5f), int(luma * 255 + 0.5f)},
                        {0.5f, 255, int((luma + 0.5f) * 0.5f * 255 + 0.5f), int((luma + 0.25f) * 0.5f * 255 + 0.5f)}};
    for (const Row& row : rows) {
        device9.setRenderTarget(0, &result, 0);
        const uint8_t black[4] = {0, 0, 0, 255};
        device9.clear(black, d3d9::Clear::Target);
        tonemapper->m_saturation = row.saturation;
        tonemapper->apply(&source, 4, 4, 8, 8);
        d3d::ComPtr<d3d9::Surface9> surface(result.getSurfaceLevel(0));
        const core::Image image = testing_support::readRenderTarget(device(), surface.get());
        expectPixel(image, 8, 8, row.r, row.g, row.b, "inside");
        expectPixel(image, 2, 8, 0, 0, 0, "outside the viewport");
    }

    device9.setRenderTarget(0, &map, 0);
    const uint8_t zero[4] = {0, 0, 0, 0};
    device9.clear(zero, d3d9::Clear::Target);
    c.setViewport(32, 0, 1, 64);
    lpp->getFillFilter()->apply(nullptr, core::Vec4(1, 1, 1, 1));
    lpp->getBlurFilter()->apply(&map, &temporary);
    EXPECT_THROW(lpp->getBlurFilter()->apply(&map, &small), core::Exception);
    c.setVertexShader(nullptr);
    c.setPixelShader(nullptr);
    renderer->endRender();

    const std::vector<float> blurred = readFloats(&map);
    auto at = [&](int x, int y) { return blurred[(y * 64 + x) * 4]; };
    for (int y : {0, 20, 63}) {
        for (int x : {29, 32, 35})
            EXPECT_NEAR(1.0f / 7.0f, at(x, y), 1e-3) << x << ", " << y;
        EXPECT_EQ(0.0f, at(28, y));
        EXPECT_EQ(0.0f, at(36, y));
    }
}

// A baked map is used only where it fits the light: a cube on a point light, a 2D map on a spot
// light. The wrong kind leaves the light unshadowed instead of sampling it as the other kind.
TEST_F(LightPrePassD3D9Test, StaticShadowMapOfTheWrongKindIsNotSampled)
{
    auto zeroMap = [&](bool cube) {
        d3d::BaseTexture* texture = nullptr;
        if (cube) {
            d3d::TextureCube* c = new d3d::TextureCube(16, 1, d3d9::Format::A8R8G8B8, 0, d3d9::Pool::Managed);
            for (int face = 0; face < 6; ++face) {
                d3d9::LockedRect9 locked = c->lockRect(face, 0);
                std::memset(locked.bits, 0, size_t(locked.pitch) * 16);
                c->unlockRect(face, 0);
            }
            texture = c;
        } else {
            d3d::Texture2D* t = new d3d::Texture2D(16, 16, 1, d3d9::Format::A8R8G8B8, 0, d3d9::Pool::Managed);
            d3d9::LockedRect9 locked = t->lockRect(0);
            std::memset(locked.bits, 0, size_t(locked.pitch) * 16);
            t->unlockRect(0);
            texture = t;
        }
        engine::RenderableTexture* wrapped = new engine::RenderableTextureD3D9(texture);
        textures.push_back(wrapped);
        return wrapped;
    };
    const int cx = kWidth / 2, cy = kHeight / 2;
    struct Row
    {
        int type;
        bool cube;
        bool shadowed;
    };
    const Row rows[] = {{LightEntity::Point, true, true},
                        {LightEntity::Point, false, false},
                        {LightEntity::Spot, false, true},
                        {LightEntity::Spot, true, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.type << (row.cube ? " cube" : " 2D"));
        clearScene();
        addWall();
        LightEntity* light = addLight(row.type, core::Vec3(0, 0, 8), {1, 1, 1});
        light->setLightRange(5);
        light->setSpotAngle(1.0f);
        light->m_castShadow = true;
        light->m_shadowMapSize = 16;
        light->setStaticShadowMap(zeroMap(row.cube));
        drawPasses();
        const float lit = pointTerm(core::Vec3(0, 0, 8), 5, wallPoint(cx, cy));
        EXPECT_NEAR(row.shadowed ? 0.0f : lit, lightAt(cx, cy).x, kTolerance);
    }
}

// The cascade tags leave each pixel in exactly one cascade: a shadowed directional light whose
// map holds no caster (cleared white) lights every depth as the unshadowed light does, a surface
// just past the near plane and one beyond the shadow distance included, and the stencil ends 0.
TEST_F(LightPrePassD3D9Test, CascadeTagsPutEachPixelInOneCascade)
{
    const float depths[] = {0.52f, 2.0f, 6.0f, 20.0f, 60.0f};
    for (int i = 0; i < 5; ++i) {
        // Side by side across the screen, each at its depth.
        const float z = depths[i];
        const float step = z * 2 * 0.68f / 5;
        addQuad(core::Vec3(-z * 0.68f + step * (i + 0.5f), 0, z), step * 0.45f);
    }
    LightEntity* sun = addLight(LightEntity::Directional, core::Vec3(), {0.25f, 0.5f, 1});
    sun->getNode()->setRotation(core::Mat3::makeRotationY(0.5f));
    sun->m_maxShadowDistance = 40;
    drawPasses();
    const std::vector<float> unshadowed = readFloats(lpp->getLightBuffer());

    beforeLightPass = [&] {
        engine::RenderContextD3D9& c = *context();
        d3d::Device& device9 = *c.getDevice();
        device9.setRenderTarget(0, lpp->getShadowMap(0), 0);
        device9.setDepthBuffer(lpp->getShadowDepthBuffer());
        const uint8_t white[4] = {255, 255, 255, 255};
        device9.clear(white, d3d9::Clear::Target);
        device9.setRenderTarget(0, lpp->getLightBuffer(), 0);
        device9.setDepthBuffer(renderer->getScreenDepthBuffer());
        const uint8_t zero[4] = {0, 0, 0, 0};
        device9.clear(zero, d3d9::Clear::Target);
        float splits[5];
        ASSERT_TRUE(engine::computeCascadeSplits(camera->getNear(), camera->getFar(), sun->m_maxShadowDistance, splits));
        for (int cascade = 0; cascade < 4; ++cascade)
            lpp->getDirectionalLightRenderer()->render(camera.get(), sun, lpp->getGeometryTexture(),
                                                       lpp->getGlossinessBuffer(), lpp->getShadowMap(0), core::Mat4(),
                                                       cascade, 4, splits[cascade], splits[cascade + 1]);
    };
    drawPasses();
    const std::vector<float> shadowed = readFloats(lpp->getLightBuffer());
    int lit = 0;
    for (size_t i = 0; i < unshadowed.size(); ++i) {
        ASSERT_NEAR(unshadowed[i], shadowed[i], kTolerance) << "texel " << i / 4;
        lit += unshadowed[i] > 0.1f;
    }
    EXPECT_GT(lit, 500);
    const std::vector<uint8_t> stencil = readStencil();
    EXPECT_EQ(stencil.size(), size_t(std::count(stencil.begin(), stencil.end(), 0)));
}

// Hostile light values light nothing they cannot and leave no non-finite texel; GL's light pass
// runs the same lights.
// After a frame, a zero viewport of the light pre-pass object itself over an empty scene draws
// nothing and breaks nothing (the hostile lights run over both back ends, through the renderer,
// in tests/cross/LightPrePassRenderer_test.cpp).
TEST_F(LightPrePassD3D9Test, AZeroViewportAndAnEmptySceneDrawNothing)
{
    addWall();
    drawPasses(true);
    clearScene();
    drawPasses(true, Viewport{0, 0, 0, 0});
}

// With normal mapping off, a normal-mapped material still draws through the normal-map variant,
// with the flat fallback: the geometry buffer holds the surface's own normal.
TEST_F(LightPrePassD3D9Test, NormalMappingOffBindsTheFlatNormal)
{
    Material* material = newMaterial(Material::Lighting | Material::DoubleSided);
    // x = 0.5 in green, y = 0 in alpha.
    material->m_normalMap = solidTexture(core::Color(0, 191, 0, 128));
    addMesh(testing_support::facingQuad(3, true), core::Vec3(0, 0, kWallDepth), material);
    for (bool mapping : {true, false}) {
        lpp->m_normalMapping = mapping;
        drawPasses();
        const core::Vec4 n = texel(readFloats(lpp->getGeometryTexture()), kWidth / 2, kHeight / 2);
        SCOPED_TRACE(mapping);
        if (mapping) {
            EXPECT_GT(std::hypot(n.x, n.y), 0.4f);
        } else {
            EXPECT_NEAR(0, n.x, 0.01);
            EXPECT_NEAR(0, n.y, 0.01);
            EXPECT_NEAR(-1, n.z, 0.01);
        }
    }
}

} // namespace
