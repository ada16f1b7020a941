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

TEST_P(GraphicsTest, DrawRectCoversExactlyItsPixelsAndKeepsTheTexture)
{
    const int w = testing_support::RendererHarness::kWidth, h = testing_support::RendererHarness::kHeight;
    core::Image texels(4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            texels.setPixel(x, y, core::Color(255, 0, 0, 255));
    core::SharedPtr<engine::RenderableTexture> red(harness->renderer().createRenderableTexture());
    red->createFromImage(texels, false);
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

INSTANTIATE_TEST_SUITE_P(BackEnds, GraphicsTest, ::testing::ValuesIn(testing_support::allBackEnds()),
                         testing_support::backEndParamName);

} // namespace
