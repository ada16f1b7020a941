// ImmediateModeD3D9 on the notebook renderer's off-screen frame: chunked batches, the pixel
// rules of points, lines and filled shapes, clipping, wide antialiased lines and rounded
// rectangles; the shader contract of its built-in sources and of immediate_mode.hlsl; and the
// golden UI frame.
#include "core/src/Color"
#include "engine/assets/Font.h"
#include "engine/d3d9/GraphicsD3D9.h"
#include "engine/d3d9/ImmediateModeD3D9.h"
#include "engine/d3d9/RendererDefaultsD3D9.h"
#include "engine/scene/Immediate.h"
#include "support/d3d9renderer/RendererD3D9Test.h"
#include "support/d3d9renderer/ShaderContract.h"
#include "support/gl/GLTest.h"
#include "support/gl/Scenes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using core::Vec2;
using engine::ImmediateModeD3D9;
using testing_support::channel;
using testing_support::ShaderContractRow;
namespace im = engine::immediate;

const core::Color kWhite(255, 255, 255, 255);

TEST(ImmediateModeD3D9Contract, EveryEntryPointHoldsTheNamesTheBackEndWrites)
{
    const ShaderContractRow rows[] = {
        {"immediate_mode.hlsl", "line_vs", "vs_3_0", {}, {"g_viewProjMatrix", "g_viewMatrix"}},
        {"immediate_mode.hlsl", "line_ps", "ps_3_0", {}, {"g_lineWidth"}},
        {"immediate_mode.hlsl", "rounded_rect_vs", "vs_3_0", {}, {"g_viewProjMatrix"}},
        {"immediate_mode.hlsl", "rounded_rect_ps", "ps_3_0", {}, {"g_rectPos", "g_rectSize", "g_rectRadius", "g_color"}},
        {"", "main", "vs_3_0", {}, {"g_transform"}, ImmediateModeD3D9::kVertexShaderSource},
        {"", "main", "ps_3_0", {}, {}, ImmediateModeD3D9::kColourPixelShaderSource},
        {"", "main", "ps_3_0", {}, {"g_tex"}, ImmediateModeD3D9::kTexturePixelShaderSource},
    };
    for (const ShaderContractRow& row : rows)
        EXPECT_TRUE(testing_support::meetsShaderContract(row));
    // A misspelt name fails the check.
    EXPECT_FALSE(testing_support::meetsShaderContract({"immediate_mode.hlsl", "line_ps", "ps_3_0", {}, {"g_linewidth"}}));
}

class ImmediateModeD3D9Test : public testing_support::RendererD3D9Test
{
protected:
    ImmediateModeD3D9* back() const { return renderer->getImmediateMode(); }
    void begin()
    {
        renderer->m_clearColor = core::Color(0, 0, 0, 255);
        renderer->beginRender();
        im::beginDraw();
        control()->resetCounters();
    }
    // Flushes, reads the frame back and ends it.
    core::Image end()
    {
        im::endDraw();
        core::Image image = readBackBuffer();
        renderer->endRender();
        return image;
    }
    uint64_t draws() { return control()->counter(d3d9::Counter::Draws); }
    static im::Vertex vertex(float x, float y, const core::Color& colour = kWhite)
    {
        im::Vertex v{};
        v.position = core::Vec3(x, y, 0);
        v.color = colour;
        return v;
    }
    static im::State identity()
    {
        im::State state{};
        state.transform = core::Mat4();
        state.lineWidth = 1;
        return state;
    }
};

// 25,000 one-pixel quads on distinct pixels of a 320 x 180 frame, row by row.
TEST_F(ImmediateModeD3D9Test, QuadBatchesGoInChunksOf10922AndEveryQuadIsDrawn)
{
    makeRenderer(320, 180);
    begin();
    const int quads = 25000;
    std::vector<im::Vertex> vertices;
    for (int i = 0; i < quads; ++i) {
        const float x = float(i % 320), y = float(i / 320);
        for (const Vec2& c : {Vec2(x, y), Vec2(x + 1, y), Vec2(x + 1, y + 1), Vec2(x, y + 1)})
            vertices.push_back(vertex(c.x, c.y));
    }
    back()->drawQuads(vertices.data(), int(vertices.size()), identity(), nullptr, false);
    EXPECT_EQ(3u, draws());
    core::Image image = end();
    int lit = 0, stray = 0;
    for (int y = 0; y < 180; ++y)
        for (int x = 0; x < 320; ++x) {
            const bool inside = y * 320 + x < quads;
            const bool on = channel(image, x, y, 1) == 255;
            lit += inside && on;
            stray += !inside && on;
        }
    EXPECT_EQ(quads, lit);
    EXPECT_EQ(0, stray);
}

// The pixel rules, each a row: what is drawn, where it must land and where it must not.
TEST_F(ImmediateModeD3D9Test, PrimitivesLandOnThePixelsTheOpenGLBackEndLights)
{
    begin();
    // A point at the origin lights pixel (0, 0).
    im::drawPoint(Vec2(0, 0), core::Color(255, 0, 0, 255));
    // A triangle reaching the top-right corner covers pixel (159, 0).
    const Vec2 triangle[3] = {Vec2(150, 0), Vec2(160, 0), Vec2(160, 10)};
    im::fillPolygon(triangle, 3, core::Color(0, 255, 0, 255));
    // A filled rectangle covers [x, x + w) x [y, y + h).
    im::fillRect(Vec2(20, 30), Vec2(4, 3), core::Color(0, 0, 255, 255));
    // A line batch of five vertices draws two lines; the fifth vertex is dropped.
    std::vector<im::Vertex> lines = {vertex(40, 50), vertex(60, 50), vertex(40, 60), vertex(60, 60), vertex(100, 80)};
    im::flush();
    const uint64_t before = draws();
    back()->drawLines(lines.data(), int(lines.size()), identity(), false);
    EXPECT_EQ(before + 1, draws());
    core::Image image = end();
    const struct
    {
        int x, y, c, value;
    } probes[] = {
        {0, 0, 0, 255},   {1, 0, 0, 0},     {0, 1, 0, 0},                       // the point
        {159, 0, 1, 255}, {159, 8, 1, 255}, {149, 0, 1, 0},                     // the triangle
        {20, 30, 2, 255}, {23, 32, 2, 255}, {24, 30, 2, 0}, {20, 33, 2, 0},    // the rectangle
        {19, 30, 2, 0},   {20, 29, 2, 0},                                       //
        {50, 50, 1, 255}, {50, 60, 1, 255}, {50, 51, 1, 0}, {80, 70, 1, 0},    // two lines
    };
    for (const auto& p : probes)
        EXPECT_EQ(p.value, channel(image, p.x, p.y, p.c)) << p.x << "," << p.y << " channel " << p.c;
}

TEST_F(ImmediateModeD3D9Test, TheClipRectangleIsTheScissorAndTheWholeViewportClipsNothing)
{
    begin();
    im::clipTo(10, 10, 50, 40);
    im::fillRect(Vec2(0, 0), Vec2(kWidth, kHeight), core::Color(255, 0, 0, 255));
    im::resetClip();
    im::fillRect(Vec2(0, 0), Vec2(kWidth, kHeight), core::Color(0, 255, 0, 128));
    core::Image image = end();
    // Red under half green inside the clip, half green alone outside it.
    EXPECT_GT(channel(image, 10, 10, 0), 100);
    EXPECT_GT(channel(image, 49, 39, 0), 100);
    EXPECT_EQ(0, channel(image, 50, 39, 0));
    EXPECT_EQ(0, channel(image, 9, 10, 0));
    EXPECT_GT(channel(image, 0, 0, 1), 100);
    EXPECT_GT(channel(image, kWidth - 1, kHeight - 1, 1), 100);
}

TEST_F(ImmediateModeD3D9Test, WideAntialiasedLineCoversItsRowsWithFallingEdges)
{
    begin();
    im::setLineWidth(4);
    im::drawLineAntialiased(Vec2(20, 40), Vec2(140, 40), kWhite);
    core::Image image = end();
    // Coverage = saturate(2.5 - d) by the row's distance d from the line.
    const int rows[][2] = {{40, 255}, {39, 255}, {41, 255}, {38, 128}, {42, 128}, {37, 0}, {43, 0}};
    for (const auto& row : rows)
        EXPECT_NEAR(row[1], channel(image, 80, row[0], 0), 3) << "row " << row[0];
    // Round caps: 2.5 pixels beyond the end, nothing.
    EXPECT_EQ(0, channel(image, 143, 40, 0));
    EXPECT_EQ(255, channel(image, 140, 40, 0));
}

// More lines than one stream allocation holds: the last one lies alone in the second chunk.
TEST_F(ImmediateModeD3D9Test, TenThousandAntialiasedLinesAreAllDrawn)
{
    begin();
    std::vector<im::Vertex> vertices;
    for (int i = 0; i < 9999; ++i) {
        vertices.push_back(vertex(2, 2));
        vertices.push_back(vertex(3, 2));
    }
    vertices.push_back(vertex(100, 70));
    vertices.push_back(vertex(120, 70));
    back()->drawLinesAntialiased(vertices.data(), int(vertices.size()), identity(), 1.0f);
    EXPECT_EQ(2u, draws());
    core::Image image = end();
    EXPECT_EQ(255, channel(image, 110, 70, 0));
    EXPECT_EQ(255, channel(image, 2, 2, 0));
}

// Drawn without the front end's transform: the shifted copy must not appear.
TEST_F(ImmediateModeD3D9Test, RoundedRectangleIsEmptyBeyondItsCornersAndFullInside)
{
    begin();
    EXPECT_TRUE(back()->supportsRoundedRects());
    im::translate(60, 0, 0);
    im::fillRoundedRectAntialiased(20, 20, 60, 40, 10, kWhite);
    core::Image image = end();
    const struct
    {
        int x, y, value;
    } probes[] = {
        {50, 40, 255}, {20, 40, 255}, {79, 40, 255}, {50, 20, 255}, {50, 59, 255}, // centre and edges
        {20, 20, 0},   {79, 20, 0},   {20, 59, 0},   {79, 59, 0},                   // corners beyond the radius
        {19, 40, 0},   {80, 40, 0},   {50, 19, 0},   {50, 60, 0},                   // outside
        {110, 40, 0},                                                              // the transformed place
    };
    for (const auto& p : probes)
        EXPECT_NEAR(p.value, channel(image, p.x, p.y, 1), 3) << p.x << "," << p.y;
}

// A million quads (92 chunks), and NaN and huge coordinates in every kind of draw.
TEST_F(ImmediateModeD3D9Test, HugeBatchesAndBadCoordinatesDrawWithoutHarm)
{
    begin();
    std::vector<im::Vertex> vertices(4000000, vertex(0, 0));
    back()->drawQuads(vertices.data(), int(vertices.size()), identity(), nullptr, false);
    EXPECT_EQ(92u, draws());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float huge = 3e38f;
    std::vector<im::Vertex> bad = {vertex(nan, 0), vertex(huge, -huge), vertex(0, nan), vertex(huge, huge)};
    back()->drawQuads(bad.data(), 4, identity(), nullptr, false);
    back()->drawLines(bad.data(), 4, identity(), false);
    back()->drawLinesAntialiased(bad.data(), 4, identity(), huge);
    back()->drawLinesAntialiased(bad.data(), 4, identity(), nan);
    back()->fillRoundedRects(Vec2(nan, 0), Vec2(huge, huge), nan, kWhite);
    back()->fillRoundedRects(Vec2(0, 0), Vec2(-10, -10), huge, kWhite);
    end();
}

// The golden 2D frame: immediate shapes, antialiased lines and rounded rectangles, text in the
// default font, a Graphics rectangle and a blit into a render buffer drawn back.
TEST_F(ImmediateModeD3D9Test, UiFrameGolden)
{
    renderer->m_clearColor = core::Color(30, 30, 30, 255);
    renderer->beginRender();
    im::beginDraw();
    im::fillRect(Vec2(4, 4), Vec2(40, 20), core::Color(200, 40, 40, 255));
    im::drawRect(Vec2(50, 4), Vec2(90, 24), core::Color(255, 255, 255, 255));
    im::drawLine(Vec2(4, 30), Vec2(150, 40), core::Color(40, 220, 40, 255));
    const Vec2 triangle[3] = {Vec2(100, 50), Vec2(150, 50), Vec2(125, 85)};
    im::fillPolygon(triangle, 3, core::Color(60, 60, 240, 160));
    im::setLineWidth(3);
    im::drawLineAntialiased(Vec2(96, 8), Vec2(154, 26), core::Color(250, 200, 60, 255));
    im::setLineWidth(1);
    im::drawLineAntialiased(Vec2(4, 46), Vec2(60, 60), core::Color(220, 220, 255, 255));
    im::fillRoundedRectAntialiased(110, 30, 44, 14, 5, core::Color(240, 120, 200, 200));
    im::fillRoundedRectAntialiased(64, 64, 30, 20, 8, core::Color(80, 200, 200, 255));
    im::drawText("Delvhold 55", 6, 70, engine::g_defaultFontD3D9, core::Color(255, 255, 0, 255), 64);
    im::endDraw();

    core::Image checkerImage = testing_support::checkerImage();
    engine::RenderableTexture* checker = newTexture(checkerImage);
    engine::g_graphics->drawRect(checker, Vec2(60, 40), Vec2(32, 16), nullptr);
    engine::RenderableTexture* buffer = renderer->createRenderBuffer(16, 16, 0);
    textures.push_back(buffer);
    engine::g_graphics->blit(checker, buffer, nullptr);
    engine::g_graphics->setRenderTarget(nullptr);
    engine::g_graphics->setViewport(0, 0, kWidth, kHeight);
    engine::g_graphics->drawRect(buffer, Vec2(10, 40), Vec2(16, 16), nullptr);
    core::Image image = readBackBuffer();
    renderer->endRender();
    EXPECT_TRUE(testing_support::matchesGolden(image, "d3d9_ui_frame"));
}

} // namespace
