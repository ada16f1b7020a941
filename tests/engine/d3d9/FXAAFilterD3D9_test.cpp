// FXAA on Direct3D 9: the filter alone on uploaded images (a one-pixel diagonal is softened, a
// flat image passes unchanged), and the renderer's last step, where the tonemapper writes the
// FXAA intermediate and FXAA the final target: a tilted quad's staircase gets in-between values
// only with FXAA on, and after resize and after a device reset the intermediate still covers
// the viewport.
#include "d3d/Textures.h"
#include "engine/d3d9/FXAAFilterD3D9.h"
#include "engine/d3d9/RenderableTextureD3D9.h"
#include "support/d3d9renderer/RendererD3D9Test.h"
#include "support/d3d9renderer/ShaderContract.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

namespace {

using testing_support::channel;

class FXAAFilterD3D9Test : public testing_support::RendererD3D9Test
{
protected:
    FXAAFilterD3D9Test() { notebookMode = false; }

    void TearDown() override
    {
        sources.clear();
        RendererD3D9Test::TearDown();
    }

    // An A8R8G8B8 default-pool texture of grey levels, written through a system-memory texture.
    d3d::Texture2D* greyImage(const std::function<uint8_t(int, int)>& grey)
    {
        d3d::Texture2D staging(kWidth, kHeight, 1, d3d9::Format::A8R8G8B8, 0, d3d9::Pool::SystemMem);
        const d3d9::LockedRect9 locked = staging.lockRect(0);
        for (int y = 0; y < kHeight; ++y) {
            uint32_t* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.bits) + y * locked.pitch);
            for (int x = 0; x < kWidth; ++x) {
                const uint32_t g = grey(x, y);
                row[x] = 0xFF000000u | g << 16 | g << 8 | g;
            }
        }
        staging.unlockRect(0);
        sources.emplace_back(new d3d::Texture2D(kWidth, kHeight, 1, d3d9::Format::A8R8G8B8, 0, d3d9::Pool::Default));
        EXPECT_EQ(d3d9::D3D_OK, device()->updateTexture(staging.getD3DTexture(), sources.back()->getD3DTexture()));
        return sources.back().get();
    }

    // FXAA of source into a new render buffer over the whole target.
    core::Image filtered(d3d::Texture2D* source)
    {
        engine::RenderableTexture* output = renderer->createRenderBuffer(kWidth, kHeight, 0);
        textures.push_back(output);
        renderer->beginRender();
        engine::RenderContextD3D9& c = *context();
        c.getDevice()->setRenderTarget(0, static_cast<engine::RenderableTextureD3D9*>(output)->getTexture2D(), 0);
        renderer->getFXAAFilter()->apply(source, 0, 0, kWidth, kHeight);
        c.setVertexShader(nullptr);
        c.setPixelShader(nullptr);
        renderer->endRender();
        return readRenderBuffer(output);
    }

    // A white quad turned 30 degrees about the view axis, lit full white: its edges are
    // staircases.
    void buildTiltedQuad()
    {
        engine::MeshEntity* quad = addQuad(core::Vec3(0, 0, 10), 3);
        quad->getNode()->setRotation(core::Mat3::makeRotationZ(float(M_PI / 6)));
        addLight(engine::LightEntity::Directional, core::Vec3(), {1, 1, 1});
    }

    // Pixels of the rectangle that are neither black nor white.
    static int inBetween(const core::Image& image, int x0, int y0, int x1, int y1)
    {
        int count = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const int v = channel(image, x, y, 0);
                count += v > 8 && v < 247;
            }
        return count;
    }

    std::vector<std::unique_ptr<d3d::Texture2D>> sources;
};

TEST_F(FXAAFilterD3D9Test, AOnePixelDiagonalIsSoftened)
{
    const core::Image out = filtered(greyImage([](int x, int y) { return uint8_t(x == y ? 255 : 0); }));
    for (int i = 10; i < 60; i += 7) {
        EXPECT_LT(channel(out, i, i, 0), 200) << "on the line at " << i;
        EXPECT_GT(channel(out, i, i, 0), 80) << "on the line at " << i;
        EXPECT_GT(channel(out, i + 1, i, 0), 10) << "beside the line at " << i;
    }
    // Far from the line nothing changes.
    EXPECT_EQ(0, channel(out, 40, 10, 0));
}

TEST_F(FXAAFilterD3D9Test, AFlatImageOrAGentleGradientPassesUnchanged)
{
    const std::function<uint8_t(int, int)> images[] = {
        [](int, int) { return uint8_t(77); },
        [](int x, int) { return uint8_t(40 + x); },
    };
    for (const auto& image : images) {
        const core::Image out = filtered(greyImage(image));
        for (int y = 0; y < kHeight; y += 3)
            for (int x = 0; x < kWidth; x += 3)
                ASSERT_NEAR(int(image(x, y)), channel(out, x, y, 1), 1) << x << ", " << y;
    }
}

TEST_F(FXAAFilterD3D9Test, TheFrameIsSoftenedOnlyWithFXAAOn)
{
    buildTiltedQuad();
    ASSERT_NE(nullptr, renderer->getFXAAIntermediate());
    EXPECT_EQ(d3d9::Format::A8R8G8B8, renderer->getFXAAIntermediate()->getFormat());
    const core::Image sharp = frame();
    EXPECT_EQ(0, inBetween(sharp, 0, 0, kWidth, kHeight));
    EXPECT_EQ(255, channel(sharp, kWidth / 2, kHeight / 2, 0));
    renderer->m_fxaa = true;
    const core::Image soft = frame();
    EXPECT_GT(inBetween(soft, 0, 0, kWidth, kHeight), 20);
    EXPECT_EQ(255, channel(soft, kWidth / 2, kHeight / 2, 0));
    EXPECT_EQ(0, channel(soft, 5, 5, 0));
}

// A lit wall in a sub-viewport reaching past the old size: FXAA reads the intermediate there,
// so it must have followed the resize and come back after the reset.
TEST_F(FXAAFilterD3D9Test, TheIntermediateCoversTheViewportAfterResizeAndDeviceReset)
{
    const int w = 200, h = 120;
    addQuad(core::Vec3(0, 0, 10), 30);
    addLight(engine::LightEntity::Directional, core::Vec3(), {0.5f, 0.5f, 0.5f});
    renderer->m_fxaa = true;
    renderer->resizeRenderBuffers(w, h);
    EXPECT_EQ(w, renderer->getFXAAIntermediate()->getWidth());
    EXPECT_EQ(h, renderer->getFXAAIntermediate()->getHeight());
    renderer->setViewport(120, 70, 80, 50);
    camera.reset(new engine::Camera(1.2f, 50.0f / 80.0f, 0.5f, 100.0f));
    const auto probe = [&](const char* what) {
        const core::Image image = frame();
        EXPECT_NEAR(128, channel(image, w - 3, h - 3, 0), 2) << what;
        EXPECT_NEAR(128, channel(image, 125, 75, 0), 2) << what;
        // Cleared by beginRender, outside the viewport.
        EXPECT_EQ(0, channel(image, 10, 10, 0)) << what << ": outside the viewport";
    };
    probe("after resize");

    control()->loseDevice();
    EXPECT_FALSE(renderer->isReadyToRender());
    control()->allowReset();
    ASSERT_TRUE(renderer->isReadyToRender());
    ASSERT_NE(nullptr, renderer->getFXAAIntermediate()->getD3DTexture());
    probe("after the reset");
}

TEST(FXAAShaderContract, TheEntryPointsDeclareTheNamesTheFilterWrites)
{
    EXPECT_TRUE(testing_support::meetsShaderContract({"post.hlsl", "fxaa_vs", "vs_3_0", {}, {}}));
    EXPECT_TRUE(testing_support::meetsShaderContract({"post.hlsl", "fxaa_ps", "ps_3_0", {}, {"g_tex", "g_invTexRes"}}));
}

} // namespace
