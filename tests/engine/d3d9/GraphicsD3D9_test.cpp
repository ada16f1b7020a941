// GraphicsD3D9 on the notebook renderer's off-screen frame: blending, culling, viewports,
// targets and clears, and the contract of its built-in shaders.
#include "core/src/Color"
#include "d3d/ComPtr.h"
#include "d3d/Surfaces.h"
#include "d3d/Textures.h"
#include "engine/d3d9/GraphicsD3D9.h"
#include "engine/d3d9/ImmediateModeD3D9.h"
#include "engine/d3d9/RenderableTextureD3D9.h"
#include "engine/scene/Immediate.h"
#include "support/d3d9renderer/RendererD3D9Test.h"
#include "support/d3d9renderer/ShaderContract.h"

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using core::Vec2;
using testing_support::channel;

TEST(GraphicsD3D9Contract, TheBuiltInPairHoldsItsNames)
{
    // An empty file name goes with a source string in the last column: the built-in pair is
    // compiled from the text the class carries, not from a shader file.
    const testing_support::ShaderContractRow rows[] = {
        {"", "main", "vs_3_0", {}, {"g_transform"}, engine::GraphicsD3D9::kVertexShaderSource},
        {"", "main", "ps_3_0", {}, {"g_sourceTex"}, engine::GraphicsD3D9::kPixelShaderSource},
    };
    for (const auto& row : rows)
        EXPECT_TRUE(testing_support::meetsShaderContract(row));
}

class GraphicsD3D9Test : public testing_support::RendererD3D9Test
{
protected:
    engine::GraphicsD3D9* graphics() const { return renderer->getGraphics(); }
    engine::RenderableTexture* renderBuffer(int width, int height)
    {
        // The buffer also goes into the fixture's texture list, so a test uses the returned
        // pointer without releasing it.
        engine::RenderableTexture* buffer = renderer->createRenderBuffer(width, height, 0);
        textures.push_back(buffer);
        return buffer;
    }
    // A material of the flags whose "g_sourceTex" the rectangle draws (the built-in pair).
    engine::Material* flatMaterial(uint16_t flags)
    {
        engine::Material* material = new engine::Material("");
        // The flags are assigned whole, so a blend mode passed as a plain number is the material's
        // entire state, and DoubleSided is off unless the caller asks for it.
        material->m_flags = flags;
        materials.push_back(material);
        return material;
    }
};

// The tolerance absorbs rounding: the expected values come from truncating integer division, while
// the device blends at its own precision.
bool near(int actual, int expected, int tolerance = 2)
{
    return std::abs(actual - expected) <= tolerance;
}

// Over mid-grey: AdditiveSrcAlpha adds src x alpha, PremultipliedAlpha adds src to dst x (1 - alpha).
TEST_F(GraphicsD3D9Test, BlendModesFiveAndSixGiveTheirArithmetic)
{
    engine::RenderableTexture* source = solidTexture(core::Color(100, 50, 0, 128));
    const struct
    {
        // With source alpha 128 over grey 128, mode 5 expects red 128 + 50 = 178, green 128 + 25 =
        // 153 and blue 128. Mode 6 keeps 127/255 of the grey, which is 63, and expects 163, 113
        // and 63. The source colour is not premultiplied beforehand, so in mode 6 it is added in
        // full.
        uint16_t mode;
        int red, green, blue;
    } rows[] = {
        {5, 128 + 100 * 128 / 255, 128 + 50 * 128 / 255, 128},
        {6, 100 + 128 * 127 / 255, 50 + 128 * 127 / 255, 128 * 127 / 255},
    };
    for (const auto& row : rows) {
        renderer->beginRender();
        // Both modes read the destination, so each row starts from fresh grey instead of the
        // previous row's result.
        engine::g_graphics->clear(core::Color(128, 128, 128, 255));
        engine::g_graphics->drawRect(source, Vec2(0, 0), Vec2(40, 40), flatMaterial(row.mode));
        core::Image image = readBackBuffer();
        renderer->endRender();
        EXPECT_TRUE(near(channel(image, 20, 20, 0), row.red)) << "mode " << row.mode << ": " << channel(image, 20, 20, 0);
        EXPECT_TRUE(near(channel(image, 20, 20, 1), row.green)) << "mode " << row.mode;
        EXPECT_TRUE(near(channel(image, 20, 20, 2), row.blue)) << "mode " << row.mode;
        // Outside the rectangle the grey stays.
        EXPECT_EQ(128, channel(image, 60, 20, 0));
    }
}

// A negative width mirrors the quad, which turns it counter-clockwise.
TEST_F(GraphicsD3D9Test, MirroredRectangleDrawsDoubleSidedAndIsCulledSingleSided)
{
    engine::RenderableTexture* white = solidTexture(core::Color(255, 255, 255, 255));
    // The casts give both list elements one type, which a range-for over a braced list needs.
    for (uint16_t flags : {uint16_t(engine::Material::DoubleSided), uint16_t(0)}) {
        renderer->beginRender();
        // From x = 60 with width -20 the quad spans 40 to 60. Pixel 50 therefore lies inside, and
        // pixel 70 would light only if the width's sign were lost and the quad ran from 60 to 80.
        engine::g_graphics->drawRect(white, Vec2(60, 20), Vec2(-20, 20), flatMaterial(flags));
        core::Image image = readBackBuffer();
        renderer->endRender();
        EXPECT_EQ(flags ? 255 : 0, channel(image, 50, 30, 1)) << "flags " << flags;
        EXPECT_EQ(0, channel(image, 70, 30, 1));
    }
}

TEST_F(GraphicsD3D9Test, ViewportCountsFromTheTopLeft)
{
    renderer->beginRender();
    engine::g_graphics->setViewport(0, 0, 80, 45);
    // The whole renderer viewport squeezed into the device viewport.
    engine::g_graphics->drawRect(solidTexture(core::Color(0, 0, 255, 255)), Vec2(0, 0), Vec2(kWidth, kHeight), nullptr);
    core::Image image = readBackBuffer();
    renderer->endRender();
    // The frame is 160 x 90, so the viewport is its top-left quarter: (79, 44) is the last pixel
    // inside, (80, 44) and (79, 45) the first ones outside. Pixel (10, 80) would be blue if the
    // viewport counted from the bottom, as in OpenGL.
    EXPECT_EQ(255, channel(image, 0, 0, 2));
    EXPECT_EQ(255, channel(image, 79, 44, 2));
    EXPECT_EQ(0, channel(image, 80, 44, 2));
    EXPECT_EQ(0, channel(image, 79, 45, 2));
    EXPECT_EQ(0, channel(image, 10, 80, 2));
}

TEST_F(GraphicsD3D9Test, BlitFillsATargetAndTheWindowComesBack)
{
    renderer->beginRender();
    engine::RenderableTexture* target = renderBuffer(8, 8);
    engine::g_graphics->blit(solidTexture(core::Color(0, 0, 255, 255)), target, nullptr);
    core::Image texels = readRenderBuffer(target);
    EXPECT_EQ(255, channel(texels, 0, 0, 2));
    EXPECT_EQ(255, channel(texels, 7, 7, 2));
    EXPECT_EQ(0, channel(texels, 4, 4, 0));
    // Clearing takes alpha from the colour.
    engine::g_graphics->clear(core::Color(10, 20, 30, 40));
    texels = readRenderBuffer(target);
    EXPECT_EQ(40, channel(texels, 3, 3, 3));
    EXPECT_EQ(10, channel(texels, 3, 3, 0));
    engine::g_graphics->setRenderTarget(nullptr);
    engine::g_graphics->clear(core::Color(0, 200, 0, 255));
    core::Image image = readBackBuffer();
    renderer->endRender();
    // The far corner shows that the whole window is cleared. A device clear stops at the viewport,
    // so one left at 8 x 8 would not reach it.
    EXPECT_EQ(200, channel(image, kWidth - 1, kHeight - 1, 1));
}

TEST_F(GraphicsD3D9Test, NullTargetAfterAResizeIsTheResizeSwapChain)
{
    renderer->resizeRenderBuffers(120, 60);
    ASSERT_NE(nullptr, renderer->getResizeSwapChain());
    // The test sets the renderer's viewport to the new size itself, before beginRender.
    renderer->m_viewport.width = 120;
    renderer->m_viewport.height = 60;
    renderer->beginRender();
    // Another target is bound first, so that the null below has to find its way back to the
    // resized chain.
    engine::g_graphics->setRenderTarget(renderBuffer(16, 16));
    engine::g_graphics->setRenderTarget(nullptr);
    engine::g_graphics->clear(core::Color(0, 255, 0, 255));
    core::Image image = readBackBuffer();
    renderer->endRender();
    ASSERT_EQ(120, image.getWidth());
    EXPECT_EQ(255, channel(image, 0, 0, 1));
    EXPECT_EQ(255, channel(image, 119, 59, 1));
}

// Depth is cleared with the colour only when the bound depth buffer covers the target: not for
// a larger target, and not without a depth buffer, where the strict layer would report the call.
TEST_F(GraphicsD3D9Test, ClearTakesDepthOnlyWhereTheDepthBufferCoversTheTarget)
{
    renderer->beginRender();
    d3d9::Surface9* depth = renderer->getScreenDepthBuffer()->getSurface();
    std::vector<float> values(size_t(kWidth) * kHeight);
    auto depthAfterClear = [&](engine::RenderableTexture* target) {
        // Seeds the depth with 0.25, so the result tells the cases apart: 1 means the Graphics
        // clear took depth too, 0.25 that it left depth alone. The seed is written under the
        // target the previous call left bound, and after the half-size one it reaches only that
        // area; hence just the first value is compared.
        EXPECT_EQ(d3d9::D3D_OK, device()->clear(0, nullptr, d3d9::Clear::ZBuffer, 0, 0.25f, 0));
        engine::g_graphics->setRenderTarget(target);
        engine::g_graphics->clear(core::Color(200, 0, 0, 255));
        EXPECT_EQ(d3d9::D3D_OK, control()->readDepth(depth, values.data(), values.size()));
        return values.front();
    };
    EXPECT_FLOAT_EQ(1.0f, depthAfterClear(nullptr));
    EXPECT_FLOAT_EQ(1.0f, depthAfterClear(renderBuffer(kWidth / 2, kHeight / 2)));
    // Twice the width at the same height: one side exceeding the depth buffer is enough to leave
    // depth out, while the colour must still be cleared.
    engine::RenderableTexture* large = renderBuffer(kWidth * 2, kHeight);
    EXPECT_FLOAT_EQ(0.25f, depthAfterClear(large));
    EXPECT_EQ(200, channel(readRenderBuffer(large), 10, 10, 0));

    ASSERT_EQ(d3d9::D3D_OK, device()->setDepthStencilSurface(nullptr));
    engine::g_graphics->setRenderTarget(nullptr);
    engine::g_graphics->clear(core::Color(0, 0, 200, 255));
    checkReports();
    EXPECT_EQ(200, channel(readBackBuffer(), kWidth - 1, kHeight - 1, 2));
    renderer->endRender();
}

// A script that skips isReadyToRender: a lost render buffer has no surface to bind, and every
// draw finds no stream to fill; none of it may crash.
TEST_F(GraphicsD3D9Test, DrawingWhileTheDeviceIsLostDoesNothing)
{
    // Both textures are made while the device still works, so the calls below meet resources that
    // existed before the loss.
    engine::RenderableTexture* target = renderBuffer(16, 16);
    engine::RenderableTexture* white = solidTexture(core::Color(255, 255, 255, 255));
    control()->loseDevice();
    EXPECT_FALSE(renderer->isReadyToRender());
    engine::g_graphics->setRenderTarget(target);
    engine::g_graphics->clear(core::Color(1, 2, 3, 4));
    engine::g_graphics->drawRect(white, Vec2(0, 0), Vec2(8, 8), nullptr);
    engine::g_graphics->blit(white, target, nullptr);
    engine::g_graphics->setRenderTarget(nullptr);
    // The immediate calls cover filled, antialiased line and rounded rectangle drawing, and
    // endDraw flushes what is still batched. No pixels are compared; getting through the calls is
    // the test.
    engine::immediate::beginDraw();
    engine::immediate::fillRect(Vec2(0, 0), Vec2(8, 8), core::Color(255, 255, 255, 255));
    engine::immediate::drawLineAntialiased(Vec2(0, 0), Vec2(8, 8), core::Color(255, 255, 255, 255));
    engine::immediate::fillRoundedRectAntialiased(0, 0, 8, 8, 2, core::Color(255, 255, 255, 255));
    engine::immediate::endDraw();
}

} // namespace
