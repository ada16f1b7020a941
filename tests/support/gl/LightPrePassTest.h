// One light pre-pass RendererGL per test suite (an init links about 80 programs; the other GL
// fixtures of the binary make their own contexts and defaults between suites), 160 x 90 on an
// off-screen debug context, with a fresh scene and camera per case, probes of the float
// buffers and a CPU oracle of the light terms on a wall facing the camera.
#pragma once

#include "core/src/Image"
#include "core/src/ScopedPtr"
#include "core/src/SharedPtr"
#include "engine/assets/Material.h"
#include "engine/assets/Mesh.h"
#include "engine/gl/LightPrePassRendererGL.h"
#include "engine/gl/RendererGL.h"
#include "engine/gl/TextureGL.h"
#include "engine/scene/Camera.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/MeshEntity.h"
#include "engine/scene/Scene.h"
#include "support/gl/GLTest.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace testing_support {

struct Rgba
{
    float r, g, b, a;
};

// A mesh of two quads side by side (x < 0 and x > 0) facing -z, one segment each.
engine::Mesh* twoSegmentQuad(float h);

class LightPrePassTest : public ::testing::Test
{
protected:
    static constexpr int kWidth = 160;
    static constexpr int kHeight = 90;

    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    engine::RendererGL& renderer() { return *s_renderer; }
    engine::LightPrePassRendererGL& lpp() { return *s_renderer->getLightPrePassRenderer(); }

    // A 1 x 1 texture of the colour, kept for the case.
    engine::RenderableTexture* colourTexture(const core::Color& colour);
    // A material with a white diffuse map.
    engine::Material* newMaterial(uint16_t flags);
    // A quad of the given half-size facing the camera (or turned about y by angle), lit and
    // double sided unless a material is given.
    engine::MeshEntity* addQuad(const core::Vec3& position, float halfSize, engine::Material* material = nullptr,
                                float angle = 0);
    engine::MeshEntity* addMesh(engine::Mesh* mesh, const core::Vec3& position);
    engine::LightEntity* addLight(int type, const core::Vec3& position, const core::Vec3& colour);

    void render(engine::RenderableTexture* target = nullptr);
    // The window read back, top row first.
    core::Image frame();
    // A render buffer of the renderer read back, top row first, opaque.
    static core::Image readTarget(engine::RenderableTexture& target);
    // Texels of a float buffer, x to the right and y up from the bottom row.
    Rgba texel(const engine::TextureGL& texture, int x, int yUp);
    Rgba lightTexel(int x, int yUp) { return texel(*lpp().getLightBuffer(), x, yUp); }
    Rgba geometryTexel(int x, int yUp) { return texel(*lpp().getGeometryTexture(), x, yUp); }
    Rgba frameTexel(int x, int yUp) { return texel(*lpp().getFrameBuffer(), x, yUp); }
    // Stencil of the shared depth-stencil buffer, bottom-up rows.
    std::vector<uint8_t> readStencil();

    // The point of the wall z = wallZ (view space = world space) seen through the centre of
    // light-buffer texel (x, yUp), for the viewport's camera.
    core::Vec3 wallPoint(int x, int yUp, float wallZ);

    core::ScopedPtr<engine::Scene> scene;
    std::unique_ptr<engine::Camera> camera;
    std::vector<core::SharedPtr<engine::Material>> materials;
    std::vector<core::SharedPtr<engine::RenderableTexture>> textures;

    static core::ScopedPtr<engine::RendererGL> s_renderer;

};

// (1 - (d / r)^2)^2 within the range, 0 beyond.
float falloffOracle(float d, float range);

} // namespace testing_support
