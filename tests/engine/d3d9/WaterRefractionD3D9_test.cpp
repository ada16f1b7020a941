// The Direct3D 9 water refraction: apart from the geometry pass on an analytic geometry buffer (a
// wall facing the camera) and a checker frame buffer of single texels, probed row by row against
// the plane; the plane's register copy; and step 7 of the light pre-pass frame through the
// Renderer interface.
#include "core/src/Geometry"
#include "d3d/ComPtr.h"
#include "d3d/Device.h"
#include "d3d/Shaders.h"
#include "d3d/Textures.h"
#include "engine/d3d9/RenderableTextureD3D9.h"
#include "engine/d3d9/WaterRefractionD3D9.h"
#include "support/d3d9renderer/RendererD3D9Test.h"
#include "support/d3d9renderer/ShaderContract.h"
#include "support/d3d9renderer/TextureUpload.h"
#include "support/render/WaterScenes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using core::Vec3;
using testing_support::channel;

namespace {

const float kWall = 10;

class WaterRefractionD3D9Test : public testing_support::RendererD3D9Test
{
protected:
    void SetUp() override
    {
        RendererD3D9Test::SetUp();
        water = renderer->getWaterRefraction();
        geometry.reset(newTarget(d3d9::Format::A16B16G16R16F));
        frameBuffer.reset(newTarget(d3d9::Format::A8R8G8B8));
        target.reset(newTarget(d3d9::Format::A8R8G8B8));
        // A wall facing the camera at view depth 10.
        std::vector<float> texels(size_t(kWidth) * kHeight * 4);
        for (size_t i = 0; i < texels.size(); i += 4) {
            texels[i + 2] = -1;
            texels[i + 3] = kWall;
        }
        testing_support::uploadHalves(device(), geometry.get(), texels, 4);
        checker = testing_support::refractionChecker(kWidth, kHeight, true);
        testing_support::uploadTexels(device(), frameBuffer.get(), checker.data(), 4);
    }

    void TearDown() override
    {
        geometry.reset();
        frameBuffer.reset();
        target.reset();
        RendererD3D9Test::TearDown();
    }

    static d3d::Texture2D* newTarget(d3d9::Format::Type format)
    {
        return new d3d::Texture2D(kWidth, kHeight, 1, format, d3d9::Usage::RenderTarget, d3d9::Pool::Default);
    }

    // The refraction pass into the target cleared to grey; the target read back.
    core::Image refract()
    {
        engine::RenderContextD3D9& c = *context();
        c.beginScene();
        c.getDevice()->setRenderTarget(0, target.get(), 0);
        c.getDevice()->setDepthBuffer(renderer->getScreenDepthBuffer());
        const uint8_t grey[4] = {51, 51, 51, 51};
        c.getDevice()->clear(grey, 1);
        water->apply(camera.get(), geometry.get(), frameBuffer.get());
        c.endScene();
        d3d::ComPtr<d3d9::Surface9> surface(target->getSurfaceLevel(0));
        return testing_support::readRenderTarget(device(), surface.get());
    }

    // World y of the wall seen through the middle of row y (row 0 on top).
    float wallY(int y) const
    {
        const float ndcY = 1.0f - 2.0f * (float(y) + 0.5f) / float(kHeight);
        const core::Vec4 p = core::Vec4(0, ndcY, 0, 1) * camera->getInverseProjectionMatrix();
        return camera->getPosition().y + p.y / p.z * kWall;
    }

    const float* sentPlane()
    {
        d3d::ShaderConstant* plane = water->getPixelShader()->getConstantTable()->find("g_clippingPlane");
        return plane ? plane->data : nullptr;
    }

    engine::WaterRefractionD3D9* water = nullptr;
    std::unique_ptr<d3d::Texture2D> geometry;
    std::unique_ptr<d3d::Texture2D> frameBuffer;
    std::unique_ptr<d3d::Texture2D> target;
    std::vector<uint8_t> checker;
};

// Below the plane every texel comes through as it is, unblurred, unflipped and unshifted; above
// it the buffer holds 0. The camera at the origin with the default plane y <= 0, then at y = 5
// with y <= 3, which moves the boundary to the row where the wall crosses y = 3.
TEST_F(WaterRefractionD3D9Test, KeepsTheTexelsBelowThePlane)
{
    for (const testing_support::RefractionPlaneCase& c : testing_support::kRefractionPlaneCases) {
        SCOPED_TRACE(c.cameraY);
        camera->setPosition(Vec3(0, c.cameraY, 0));
        water->setClippingPlane(c.plane[0], c.plane[1], c.plane[2], c.plane[3]);
        const core::Image image = refract();
        int below = 0;
        int boundary = -1;
        for (int y = 0; y < kHeight; ++y) {
            const float side = c.plane[1] * wallY(y) + c.plane[3];
            if (std::fabs(side) < 1e-3f)
                continue;
            const bool under = side <= 0;
            below += under;
            if (under && boundary < 0)
                boundary = y;
            for (int x = 0; x < kWidth; ++x) {
                const uint8_t* t = &checker[(size_t(y) * kWidth + size_t(x)) * 4];
                const int expected[4] = {t[2], t[1], t[0], t[3]};
                for (int k = 0; k < 4; ++k)
                    ASSERT_EQ(under ? expected[k] : 0, channel(image, x, y, k)) << x << " " << y << " " << k;
            }
        }
        EXPECT_GT(below, 0);
        EXPECT_LT(below, kHeight);
        // The plane y = 3 seen from y = 5 at depth 10 crosses row 45 + 2 / (10 tan) of the view.
        if (c.cameraY == 5) {
            const float tanHalf = 1.0f / camera->getProjectionMatrix()(1, 1);
            EXPECT_EQ(int(std::ceil(kHeight / 2.0f * (1 + 2 / (kWall * tanHalf)) - 0.5f)), boundary);
        }
    }
}

TEST_F(WaterRefractionD3D9Test, SendsThePlaneExactlyAndANonFiniteOneRefractsNothing)
{
    refract();
    const float* plane = sentPlane();
    ASSERT_NE(nullptr, plane);
    EXPECT_EQ(0.0f, plane[0]);
    EXPECT_EQ(1.0f, plane[1]);
    EXPECT_EQ(0.0f, plane[2]);
    EXPECT_EQ(0.0f, plane[3]);

    renderer->setRefractionClipPlane(core::Plane(Vec3(0.5f, -1, 2), 7));
    const float* set = water->getClippingPlane();
    EXPECT_EQ(0.5f, set[0]);
    EXPECT_EQ(-1.0f, set[1]);
    EXPECT_EQ(2.0f, set[2]);
    EXPECT_EQ(7.0f, set[3]);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    water->setClippingPlane(0, nan, 0, 0);
    const core::Image image = refract();
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(std::isfinite(sentPlane()[i])) << i;
    for (int y = 0; y < kHeight; y += 7)
        for (int x = 0; x < kWidth; x += 7)
            for (int k = 0; k < 4; ++k)
                ASSERT_EQ(0, channel(image, x, y, k)) << x << " " << y;
}

TEST(WaterRefractionShaderContract, BothEntryPoints)
{
    const testing_support::ShaderContractRow rows[] = {
        {"water_refraction.hlsl", "main_vs", "vs_3_0", {}, {}},
        {"water_refraction.hlsl", "main_ps", "ps_3_0", {},
         {"g_frameBuffer", "g_geometryBuffer", "g_invProjectionMatrix", "g_invNear", "g_viewToWorldMatrix",
          "g_clippingPlane"}},
    };
    for (const auto& row : rows)
        EXPECT_TRUE(testing_support::meetsShaderContract(row)) << row.entryPoint;
}

// Step 7 of the light pre-pass frame: with a refraction buffer set, the lit wall below y = 0 lands
// in it and the rest is 0; the frame itself goes on into the frame buffer.
class RefractionFrameTest : public testing_support::RendererD3D9Test
{
protected:
    RefractionFrameTest() { notebookMode = false; }
};

TEST_F(RefractionFrameTest, TheFrameFillsTheRefractionBuffer)
{
    addQuad(Vec3(0, 0, 10), 30);
    addLight(engine::LightEntity::Directional, Vec3(), {0.5f, 0.5f, 0.5f});
    core::SharedPtr<engine::RenderableTexture> buffer(renderer->createRenderBuffer(kWidth, kHeight, 0));
    renderer->setRefractionBuffer(buffer.get());
    const core::Image image = frame();
    const core::Image refraction = readRenderBuffer(buffer.get());
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(128, channel(image, kWidth / 2, kHeight / 4, k), 2) << "frame above";
        EXPECT_NEAR(128, channel(image, kWidth / 2, 3 * kHeight / 4, k), 2) << "frame below";
        EXPECT_EQ(0, channel(refraction, kWidth / 2, kHeight / 4, k)) << "refraction above";
        EXPECT_NEAR(128, channel(refraction, kWidth / 2, 3 * kHeight / 4, k), 2) << "refraction below";
    }
    renderer->setRefractionBuffer(nullptr);
}

} // namespace
