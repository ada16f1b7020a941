// The 2D graphics cases both back ends share, run over each back end's renderer of 160 x 90: a
// rectangle covers exactly its pixels and leaves its texture in the default material. Each back
// end's own cases (GL's blit; Direct3D 9's blend modes, culling, viewports, targets, clears and
// built-in shaders) stay in its Graphics test file.
#include "core/src/Image"
#include "core/src/SharedPtr"
#include "engine/assets/Material.h"
#include "engine/render/MaterialGraphics.h"
#include "engine/resources/RenderableTexture.h"
#include "engine/scene/Graphics.h"
#include "engine/scene/Immediate.h"
#include "engine/scene/Renderer.h"
#include "support/gl/RendererTest.h"
#include "support/render/BackEndHarness.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using core::Vec2;
using testing_support::BackEnd;
using testing_support::channel;

class GraphicsTest : public testing_support::BackEndTest<testing_support::RendererHarness>
{
};

// A 4 x 4 texture of opaque red.
core::SharedPtr<engine::RenderableTexture> redTexture(engine::Renderer& renderer)
{
    core::Image texels(4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            texels.setPixel(x, y, core::Color(255, 0, 0, 255));
    core::SharedPtr<engine::RenderableTexture> red(renderer.createRenderableTexture());
    red->createFromImage(texels, false);
    return red;
}

TEST_P(GraphicsTest, DrawRectCoversExactlyItsPixelsAndKeepsTheTexture)
{
    const int w = testing_support::RendererHarness::kWidth, h = testing_support::RendererHarness::kHeight;
    core::SharedPtr<engine::RenderableTexture> red = redTexture(harness->renderer());
    harness->renderer().m_clearColor = core::Color(0, 0, 0, 255);
    const core::Image image = harness->frame(0, 0, w, h, [&] {
        engine::g_graphics->drawRect(red.get(), Vec2(10, 20), Vec2(30, 16), nullptr);
    });
    const struct
    {
        int x, y, red;
    } probes[] = {{10, 20, 255}, {39, 35, 255}, {39, 20, 255}, {10, 35, 255},
                  {9, 20, 0},    {40, 20, 0},   {10, 19, 0},   {10, 36, 0}};
    for (const auto& p : probes)
        EXPECT_EQ(p.red, channel(image, p.x, p.y, 0)) << p.x << "," << p.y;
    engine::Material* material = static_cast<engine::MaterialGraphics*>(engine::g_graphics)->getDefaultMaterial();
    ASSERT_GT(material->m_numParameters, 0);
    EXPECT_STREQ("g_sourceTex", material->m_parameters[0].name.c_str());
    EXPECT_EQ(red.get(), material->m_parameters[0].texture.get());
}

// A 2D fill into a 64 x 48 target covers exactly the pixels the target's viewport puts it on,
// counted from the target's top left: the viewport's y turns with the target's height, not the
// window's.
TEST_P(GraphicsTest, AFillIntoATargetLandsInTheTargetsViewport)
{
    const int tw = 64, th = 48;
    const struct
    {
        const char* name;
        int viewport[4];
        int fill[4];
        // The rectangle of the target it covers: x0, y0, x1, y1.
        int covered[4];
    } cases[] = {
        {"the whole target", {0, 0, tw, th}, {0, 0, tw, th}, {0, 0, tw, th}},
        {"a rectangle in the target's viewport", {0, 0, tw, th}, {4, 2, 8, 6}, {4, 2, 12, 8}},
        {"a viewport inside the target", {8, 4, 32, 24}, {0, 0, 32, 24}, {8, 4, 40, 28}},
    };
    engine::Renderer& renderer = harness->renderer();
    core::SharedPtr<engine::RenderableTexture> target(renderer.createRenderBuffer(tw, th, 0));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        harness->frame(0, 0, testing_support::RendererHarness::kWidth, testing_support::RendererHarness::kHeight,
                       [&] {
                           engine::g_graphics->setRenderTarget(target.get());
                           engine::g_graphics->clear(core::Color(0, 0, 0, 255));
                           renderer.setViewport(c.viewport[0], c.viewport[1], c.viewport[2], c.viewport[3]);
                           engine::immediate::beginDraw();
                           engine::immediate::fillRect(c.fill[0], c.fill[1], c.fill[2], c.fill[3],
                                                       core::Color(255, 0, 0, 255));
                           engine::immediate::endDraw();
                           engine::g_graphics->setRenderTarget(nullptr);
                       });
        const core::Image image = harness->targetImage(*target);
        int wrong = 0;
        for (int y = 0; y < th; ++y)
            for (int x = 0; x < tw; ++x) {
                const bool in = x >= c.covered[0] && x < c.covered[2] && y >= c.covered[1] && y < c.covered[3];
                wrong += channel(image, x, y, 0) != (in ? 255 : 0);
            }
        EXPECT_EQ(0, wrong) << "first row " << channel(image, 0, 0, 0) << ", last row " << channel(image, 0, th - 1, 0);
    }
}

// A rectangle drawn with an opaque material inside an immediate-mode block leaves the block's
// blending as it was: a half-transparent fill and rounded rectangle after it still blend.
TEST_P(GraphicsTest, ImmediateModeBlendsAfterAnOpaqueDrawRectInItsBlock)
{
    const int w = testing_support::RendererHarness::kWidth, h = testing_support::RendererHarness::kHeight;
    core::SharedPtr<engine::RenderableTexture> red = redTexture(harness->renderer());
    harness->renderer().m_clearColor = core::Color(200, 200, 200, 255);
    const core::Image image = harness->frame(0, 0, w, h, [&] {
        engine::immediate::beginDraw();
        engine::g_graphics->drawRect(red.get(), Vec2(0, 0), Vec2(8, 8), nullptr);
        engine::immediate::fillRect(Vec2(20, 20), Vec2(30, 16), core::Color(0, 0, 0, 128));
        engine::immediate::fillRoundedRect(80, 20, 40, 30, 4, core::Color(0, 0, 0, 128));
        engine::immediate::endDraw();
    });
    EXPECT_EQ(255, channel(image, 4, 4, 0));
    const struct
    {
        const char* what;
        int x, y;
    } probes[] = {{"fill", 30, 28}, {"rounded rectangle", 100, 35}};
    for (const auto& p : probes) {
        const int grey = channel(image, p.x, p.y, 0);
        EXPECT_GE(grey, 95) << p.what;
        EXPECT_LE(grey, 105) << p.what;
    }
}

INSTANTIATE_TEST_SUITE_P(BackEnds, GraphicsTest, ::testing::ValuesIn(testing_support::allBackEnds()),
                         testing_support::backEndParamName);

} // namespace
