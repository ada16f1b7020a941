// Point-light shadow cubes of the Direct3D 9 light pre-pass on the layer's strict headless device:
// the six faces against Direct3D's cube rule, the cone blur face by face, the light-buffer probes
// under and beside a caster, the pool a ShadowMapSize takes, and a device loss between two
// frames of the shadowed scene.
#include "d3d/Textures.h"
#include "engine/d3d9/PointShadowRendererD3D9.h"
#include "engine/d3d9/RenderableTextureD3D9.h"
#include "engine/scene/Renderer.h"
#include "support/d3d9renderer/ShaderContract.h"
#include "support/d3d9renderer/ShadowSceneD3D9.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace {

using core::Vec3;
using engine::LightEntity;
using testing_support::cubeDirection;
using testing_support::kCubeAxes;

const float kTolerance = 2.0f / 255.0f;
const int kCubeEntry = 6;
const int kCubeSize = 64;

// The probe scene: a wall at z = 10, a caster at (1, 0, 8) between it and the light at (2, 0, 6);
// the umbra falls on the screen centre.
const Vec3 kLight(2, 0, 6);
const Vec3 kCaster(1, 0, 8);
const int kUmbra[2] = {80, 45};
const int kLit[2] = {50, 45};

class PointShadowD3D9Test : public testing_support::ShadowSceneD3D9Test
{
protected:
    engine::PointShadowRendererD3D9& shadows() { return *lpp().getPointShadowRenderer(); }

    void buildProbeScene()
    {
        addQuad(Vec3(0, 0, 10), 20);
        addCaster(kCaster, 0.4f, kCaster - kLight);
        light = addShadowLight(LightEntity::Point, kLight, Vec3(0, 0, 1), 12, 64);
    }

    // The texel of face coordinates (s, t).
    static float at(const std::vector<float>& face, float s, float t)
    {
        const int x = int((s + 1) * 0.5f * kCubeSize), y = int((t + 1) * 0.5f * kCubeSize);
        return face[size_t(y) * kCubeSize + size_t(x)];
    }

    LightEntity* light = nullptr;
};

TEST(PointShadowShaderContract, CubeBlurReadsItsNames)
{
    const testing_support::ShaderContractRow rows[] = {
        {"blur_cube_map.hlsl", "blur_vs", "vs_3_0", {}, {}},
        {"blur_cube_map.hlsl", "blur_ps", "ps_3_0", {}, {"g_tex", "g_samples", "g_faceSize", "g_faceRot"}},
    };
    for (const auto& row : rows)
        EXPECT_TRUE(testing_support::meetsShaderContract(row)) << row.entryPoint;
}

// One caster per axis at 2..7 from the light, range 10: each face holds distance / range at its
// centre and the white clear elsewhere; a caster off the +Z axis lands where the cube rule puts
// it; the face outside the mask is cleared opaque black.
TEST_F(PointShadowD3D9Test, SixFacesHoldTheirCasterWhereTheCubeRulePutsIt)
{
    const Vec3 centre(1, 0, 5);
    const float distances[6] = {2, 3, 4, 5, 6, 7};
    for (int f = 0; f < 6; ++f)
        addCaster(centre + kCubeAxes[f] * distances[f], 0.5f, kCubeAxes[f]);
    const Vec3 offAxis = cubeDirection(4, 0.5f, -0.5f).normalized();
    addCaster(centre + offAxis * 3.0f, 0.15f, offAxis);
    light = addShadowLight(LightEntity::Point, centre, Vec3(0, 0, 1), 10, kCubeSize);

    d3d::TextureCube* cube = lpp().getShadowCube(kCubeEntry);
    const int mask = 0x3F & ~(1 << 3);
    inScene([&] { shadows()._RenderPointLightShadowMap(light, camera.get(), cube, false, mask); });

    for (int f = 0; f < 6; ++f) {
        SCOPED_TRACE(f);
        int channels = 0;
        const std::vector<float> texels = readFace(cube, f, channels);
        ASSERT_EQ(size_t(kCubeSize * kCubeSize * channels), texels.size());
        if (f == 3) {
            for (float v : texels)
                ASSERT_EQ(0.0f, v);
            continue;
        }
        const std::vector<float> r = firstChannel(cube, f);
        EXPECT_NEAR(distances[f] / 10.0f, at(r, 0, 0), 1.0f / 500.0f);
        // The second moment is the square of the first.
        const size_t centreTexel = size_t(kCubeSize / 2) * kCubeSize + kCubeSize / 2;
        EXPECT_NEAR(r[centreTexel] * r[centreTexel], texels[centreTexel * size_t(channels) + 1], 1.0f / 500.0f);
        for (float s : {-0.9f, 0.9f})
            for (float t : {-0.9f, 0.9f})
                EXPECT_EQ(1.0f, at(r, s, t)) << s << ", " << t;
    }
    const std::vector<float> front = firstChannel(cube, 4);
    EXPECT_NEAR(0.3f, at(front, 0.5f, -0.5f), 1.0f / 500.0f);
    const float mirrored[3][2] = {{-0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
    for (const auto& st : mirrored)
        EXPECT_EQ(1.0f, at(front, st[0], st[1])) << st[0] << ", " << st[1];
}

// Six faces of distinct values blurred over 3 degrees keep their own value across the face; at
// angle 0 the blur is the identity on the masked faces and clears the others black.
TEST_F(PointShadowD3D9Test, BlurKeepsEachFaceOnItsOwnFace)
{
    d3d::TextureCube* source = lpp().getTemporaryShadowCube(kCubeEntry);
    d3d::TextureCube* destination = lpp().getShadowCube(kCubeEntry);
    inScene([&] {
        for (int f = 0; f < 6; ++f) {
            const uint8_t colour[4] = {uint8_t(30 * (f + 1)), 0, 0, 255};
            context()->getDevice()->setRenderTarget(0, source, f, 0);
            context()->getDevice()->clear(colour, d3d9::Clear::Target);
        }
        shadows().blurCubeMap(source, destination, 0.05235988f, 0x3F);
    });
    for (int f = 0; f < 6; ++f) {
        const std::vector<float> r = firstChannel(destination, f);
        for (float s : {-0.5f, 0.0f, 0.5f})
            for (float t : {-0.5f, 0.0f, 0.5f})
                EXPECT_NEAR(float(30 * (f + 1)) / 255.0f, at(r, s, t), 1.0f / 1000.0f) << f << " " << s << ", " << t;
    }

    const Vec3 centre(1, 0, 5);
    for (int f = 0; f < 6; ++f)
        addCaster(centre + kCubeAxes[f] * float(f + 2), 0.7f, kCubeAxes[f] + Vec3(0.3f, 0.2f, 0.1f));
    light = addShadowLight(LightEntity::Point, centre, Vec3(0, 0, 1), 10, kCubeSize);
    const int mask = 0x3F & ~(1 << 1);
    inScene([&] {
        shadows()._RenderPointLightShadowMap(light, camera.get(), source, false, 0x3F);
        shadows().blurCubeMap(source, destination, 0.0f, mask);
    });
    for (int f = 0; f < 6; ++f) {
        const std::vector<float> in = firstChannel(source, f), out = firstChannel(destination, f);
        ASSERT_EQ(in.size(), out.size());
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_NEAR(f == 1 ? 0.0f : in[i], out[i], 1.0f / 1000.0f) << f << " texel " << i;
    }
}

// Under the caster the shadowed light is at most a tenth of the unshadowed one, beside it the
// same; CastShadow off and RenderShadows off light as without a map; at quality 0 and 1.
TEST_F(PointShadowD3D9Test, ProbesUnderAndBesideTheCaster)
{
    buildProbeScene();
    for (int quality : {0, 1}) {
        SCOPED_TRACE(quality);
        renderer->m_shadowQuality = quality;
        light->m_castShadow = false;
        frame();
        const float umbra = lightRed(kUmbra[0], kUmbra[1]), lit = lightRed(kLit[0], kLit[1]);
        ASSERT_GT(umbra, 0.1f);
        ASSERT_GT(lit, 0.1f);

        light->m_castShadow = true;
        frame();
        EXPECT_LE(lightRed(kUmbra[0], kUmbra[1]), 0.1f * umbra);
        EXPECT_NEAR(lit, lightRed(kLit[0], kLit[1]), kTolerance);

        renderer->m_renderShadows = false;
        frame();
        EXPECT_NEAR(umbra, lightRed(kUmbra[0], kUmbra[1]), kTolerance);
        EXPECT_NEAR(lit, lightRed(kLit[0], kLit[1]), kTolerance);
        renderer->m_renderShadows = true;
    }
}

// A baked 2D map on a point light cannot be sampled as a cube: the light renders its live cube.
TEST_F(PointShadowD3D9Test, WrongKindStaticMapRendersTheLiveCube)
{
    buildProbeScene();
    light->m_castShadow = false;
    frame();
    const float umbra = lightRed(kUmbra[0], kUmbra[1]);
    light->m_castShadow = true;
    engine::RenderableTexture* flat = new engine::RenderableTextureD3D9(
        new d3d::Texture2D(16, 16, 1, d3d9::Format::A8R8G8B8, 0, d3d9::Pool::Managed));
    textures.push_back(flat);
    light->setStaticShadowMap(flat);
    frame();
    EXPECT_LE(lightRed(kUmbra[0], kUmbra[1]), 0.1f * umbra);
    EXPECT_GT(engine::g_renderStats.shadowSegments, 0);
    light->setStaticShadowMap(nullptr);
}

// The first pool cube at least ShadowMapSize, else the 512 one; nothing out of range for sizes
// at or below 0 or at INT_MAX.
TEST_F(PointShadowD3D9Test, ShadowMapSizePicksThePoolCube)
{
    buildProbeScene();
    const struct
    {
        int size;
        int entry;
    } rows[] = {{100, 7}, {600, 9}, {1000, 9}, {0, 4}, {-5, 4}, {INT_MAX, 9}, {16, 4}, {17, 5}, {512, 9}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.size);
        EXPECT_EQ(row.entry, engine::LightPrePassRendererD3D9::shadowCubeEntry(row.size));
        light->m_shadowMapSize = row.size;
        inScene([&] {
            const uint8_t black[4] = {0, 0, 0, 255};
            for (int entry = engine::LightPrePassRendererD3D9::kFirstCubeEntry;
                 entry < engine::LightPrePassRendererD3D9::kCubePoolEntries; ++entry)
                for (int f = 0; f < 6; ++f) {
                    context()->getDevice()->setRenderTarget(0, lpp().getShadowCube(entry), f, 0);
                    context()->getDevice()->clear(black, d3d9::Clear::Target);
                }
        });
        frame();
        for (int entry = engine::LightPrePassRendererD3D9::kFirstCubeEntry;
             entry < engine::LightPrePassRendererD3D9::kCubePoolEntries; ++entry) {
            d3d::TextureCube* cube = lpp().getShadowCube(entry);
            ASSERT_EQ(1 << entry, cube->getWidth());
            bool written = false;
            for (int f = 0; f < 6 && !written; ++f)
                written = firstChannel(cube, f)[0] == 1.0f;
            EXPECT_EQ(entry == row.entry, written) << entry;
        }
    }
}

// Lost and reset through the layer's hook between two frames of the shadowed scene, blurred:
// every pool and target is made again and the frame after equals the one before.
TEST_F(PointShadowD3D9Test, DeviceLossBetweenTwoShadowedFrames)
{
    buildProbeScene();
    renderer->m_shadowQuality = 1;
    frame();
    const core::Image before = frame();
    ASSERT_LT(testing_support::channel(before, kUmbra[0], kUmbra[1], 0) + 10,
              testing_support::channel(before, kLit[0], kLit[1], 0));
    control()->loseDevice();
    EXPECT_FALSE(renderer->isReadyToRender());
    renderer->beginRender();
    renderer->renderScene(scene.get(), camera.get(), nullptr, -1);
    renderer->endRender();
    control()->allowReset();
    ASSERT_TRUE(renderer->isReadyToRender());
    const core::Image after = frame();
    ASSERT_EQ(before.getWidth(), after.getWidth());
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(testing_support::channel(before, x, y, c), testing_support::channel(after, x, y, c))
                    << x << ", " << y;
}

} // namespace
