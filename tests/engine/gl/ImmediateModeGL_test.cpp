// ImmediateModeGL on the renderer's off-screen frame: the scissor, the primitives, the batches
// and the golden UI frame.
#include "core/src/Color"
#include "engine/gl/ImmediateModeGL.h"
#include "engine/gl/ProgramGL.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/RenderableTextureGL.h"
#include "engine/gl/RendererDefaultsGL.h"
#include "engine/gl/TextureGL.h"
#include "engine/scene/Immediate.h"
#include "engine/scene/Renderer.h"
#include "support/gl/RendererTest.h"
#include "support/render/GoldenScenes.h"

#include <vector>

namespace {

using core::Vec2;
using testing_support::channel;
using GraphicsTest = testing_support::RendererGLTest;
using GoldenTest = testing_support::RendererGLTest;

// Checks the immediate-mode drawing from the scissor arithmetic up to a whole UI frame. Primitives
// issued through engine::immediate are collected until flush, so each test flushes before it reads
// pixels or GL state. ImmediateTest opens a frame and a draw around each test, while the batch
// test hands its vertices straight to the renderer's back end and the golden test begins its own
// frame.
TEST(ImmediateScissor, Table)
{
    struct Row
    {
        // Corners count from the top, the box from the bottom as GL does: y = height - y1, so the
        // second row gives 90 - 50 = 40. Reversed corners give an empty box, not a negative size:
        // x from 50 to 40 becomes width 0.
        int x0, y0, x1, y1, height;
        int box[4];
    } rows[] = {
        {0, 0, 160, 90, 90, {0, 0, 160, 90}},
        {0, 0, 100, 50, 90, {0, 40, 100, 50}},
        {50, 10, 40, 20, 90, {50, 70, 0, 10}},
        {10, 30, 20, 20, 90, {10, 70, 10, 0}},
    };
    for (const Row& row : rows) {
        int box[4];
        engine::immediateScissor(row.x0, row.y0, row.x1, row.y1, row.height, box);
        EXPECT_EQ(std::vector<int>(row.box, row.box + 4), std::vector<int>(box, box + 4)) << row.x0 << "," << row.y0;
    }
}

class ImmediateTest : public GraphicsTest
{
protected:
    void SetUp() override
    {
        GraphicsTest::SetUp();
        renderer->beginRender();
        engine::immediate::beginDraw();
    }
    // Undoes SetUp in reverse: the draw ends before the base fixture is torn down.
    void TearDown() override
    {
        engine::immediate::endDraw();
        GraphicsTest::TearDown();
    }
};

TEST_F(ImmediateTest, PointAtTheOriginLightsPixelZeroAndTrianglesReachTheCorner)
{
    engine::immediate::drawPoint(Vec2(0, 0), core::Color(255, 0, 0, 255));
    // The centre of pixel (159, 0) is (159.5, 0.5), below the slanted edge y = x - 150 and so
    // inside the triangle.
    Vec2 triangle[3] = {Vec2(150, 0), Vec2(160, 0), Vec2(160, 10)};
    engine::immediate::fillPolygon(triangle, 3, core::Color(0, 255, 0, 255));
    engine::immediate::flush();
    core::Image image = readBack();
    EXPECT_EQ(255, channel(image, 0, 0, 0));
    // The neighbours to the right and below stay dark, so the point covers one pixel.
    EXPECT_EQ(0, channel(image, 1, 0, 0));
    EXPECT_EQ(0, channel(image, 0, 1, 0));
    EXPECT_EQ(255, channel(image, 159, 0, 1));
}

TEST_F(ImmediateTest, AntialiasedLinesAreLinesAndThereAreNoRoundedRects)
{
    engine::immediate::drawLineAntialiased(Vec2(10, 10.5f), Vec2(100, 40.5f), core::Color(255, 255, 255, 255));
    engine::immediate::flush();
    core::Image smooth = readBack();
    // The plain line gets a frame of its own, so the comparison is between two separate pictures.
    renderer->beginRender();
    engine::immediate::beginDraw();
    engine::immediate::drawLine(Vec2(10, 10.5f), Vec2(100, 40.5f), core::Color(255, 255, 255, 255));
    engine::immediate::flush();
    EXPECT_TRUE(testing_support::imagesMatch(readBack(), smooth));
    EXPECT_FALSE(renderer->getImmediateMode()->supportsRoundedRects());
}

TEST_F(ImmediateTest, ClampIsSetOnTheTextureOfAQuadBatch)
{
    engine::RenderableTextureGL* t = texture(2, 2, core::Color(255, 255, 255, 255));
    engine::immediate::setTextureAddressMode(1);
    engine::immediate::drawImageV(t, Vec2(0, 0), Vec2(8, 8), core::Color(255, 255, 255, 255), 0);
    engine::immediate::flush();
    glBindTexture(GL_TEXTURE_2D, t->getTexture()->m_name);
    GLint wrap = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
    EXPECT_EQ(GL_CLAMP_TO_EDGE, wrap);
}

TEST_F(ImmediateTest, DepthIsWrittenIn3DOnly)
{
    engine::immediate::fillRect(Vec2(0, 0), Vec2(20, 20), core::Color(255, 0, 0, 255));
    engine::immediate::flush();
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    // Starts at the opposite of the expected value, so a query that wrote nothing would fail the
    // check.
    GLint mask = 1;
    glGetIntegerv(GL_DEPTH_WRITEMASK, &mask);
    EXPECT_EQ(0, mask);
    engine::immediate::drawLine3D(core::Vec3(-1, 0, 0.5f), core::Vec3(1, 0, 0.5f), core::Color(0, 255, 0, 255));
    engine::immediate::flush();
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    glGetIntegerv(GL_DEPTH_WRITEMASK, &mask);
    EXPECT_EQ(1, mask);
}

TEST_F(ImmediateTest, HundredThousandVertexBatchIsDrawnWhole)
{
    engine::ImmediateModeGL* back = renderer->getImmediateMode();
    // 33,333 triangles in the corner, then one far away: only drawn when the batch is split.
    std::vector<engine::immediate::Vertex> vertices(100002);
    for (size_t i = 0; i < vertices.size(); ++i) {
        // The corners repeat as (0, 0), (2, 0), (0, 2), so all these triangles lie on top of each
        // other in the corner.
        vertices[i].position = core::Vec3(float(i % 3 == 1 ? 2 : 0), float(i % 3 == 2 ? 2 : 0), 0);
        vertices[i].color = core::Color(255, 255, 255, 255);
    }
    // The last triangle starts at vertex 99999, beyond the 65535 a 16-bit index can reach.
    engine::immediate::Vertex* last = &vertices[vertices.size() - 3];
    last[0].position = core::Vec3(100, 50, 0);
    last[1].position = core::Vec3(120, 50, 0);
    last[2].position = core::Vec3(120, 70, 0);
    engine::immediate::State state{};
    state.transform = core::Mat4();
    back->drawTriangles(vertices.data(), int(vertices.size()), state, nullptr, false);
    core::Image image = readBack();
    // The centre (118.5, 52.5) lies in the last triangle, whose slanted edge is y = x - 50, and
    // far from the corner ones.
    EXPECT_EQ(255, channel(image, 118, 52, 0));
}

TEST_F(GoldenTest, UiFrame)
{
    renderer->m_clearColor = core::Color(30, 30, 30, 255);
    renderer->beginRender();
    testing_support::drawUiFrame();
    EXPECT_TRUE(testing_support::matchesGolden(readBack(), "ui_frame"));
}

} // namespace
