// GraphicsGL and ImmediateModeGL on the renderer's off-screen frame.
#include "core/src/Color"
#include "engine/gl/GraphicsGL.h"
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

core::Image solidImage(int width, int height, core::Color colour)
{
    core::Image image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, colour);
    return image;
}

class GraphicsTest : public testing_support::RendererGLTest
{
protected:
    engine::RenderableTextureGL* texture(int width, int height, core::Color colour)
    {
        engine::RenderableTextureGL* t = new engine::RenderableTextureGL();
        t->createFromImage(solidImage(width, height, colour), false);
        textures.push_back(t);
        return t;
    }
    std::vector<core::SharedPtr<engine::RenderableTexture>> textures;
};

TEST_F(GraphicsTest, DrawRectCoversExactlyItsPixelsAndKeepsTheTexture)
{
    renderer->beginRender();
    engine::RenderableTextureGL* red = texture(4, 4, core::Color(255, 0, 0, 255));
    engine::g_graphics->drawRect(red, Vec2(10, 20), Vec2(30, 16), nullptr);
    core::Image image = readBack();
    EXPECT_EQ(255, channel(image, 10, 20, 0));
    EXPECT_EQ(255, channel(image, 39, 35, 0));
    EXPECT_EQ(0, channel(image, 9, 20, 0));
    EXPECT_EQ(0, channel(image, 40, 20, 0));
    EXPECT_EQ(0, channel(image, 10, 19, 0));
    EXPECT_EQ(0, channel(image, 10, 36, 0));
    engine::Material* material = renderer->getGraphics()->getDefaultMaterial();
    ASSERT_GT(material->m_numParameters, 0);
    EXPECT_STREQ("g_sourceTex", material->m_parameters[0].name.c_str());
    EXPECT_EQ(red, material->m_parameters[0].texture.get());
}

TEST_F(GraphicsTest, BlitBindsSourceTexIntoATargetWithoutDepth)
{
    renderer->beginRender();
    std::unique_ptr<engine::RenderableTexture> target(renderer->createRenderBuffer(8, 8, 0));
    // A material whose program reads "sourceTex".
    engine::Material* material = newMaterial(0);
    engine::RenderableShaderGL* shader = new engine::RenderableShaderGL();
    shader->createPostProcessShader("shaders/gl/test/Blit.fsh");
    material->m_shader = shader;
    engine::g_graphics->blit(texture(2, 2, core::Color(0, 0, 255, 255)), target.get(), material);
    core::Image texels =
        testing_support::readTexture(*static_cast<engine::RenderableTextureGL*>(target.get())->getTexture());
    EXPECT_EQ(255, channel(texels, 4, 4, 2));
    EXPECT_EQ(0, channel(texels, 4, 4, 0));
    // Clearing takes alpha from the colour.
    engine::g_graphics->clear(core::Color(10, 20, 30, 40));
    texels = testing_support::readTexture(*static_cast<engine::RenderableTextureGL*>(target.get())->getTexture());
    EXPECT_EQ(40, channel(texels, 0, 0, 3));
    // Back to the window.
    engine::g_graphics->setRenderTarget(nullptr);
    GLint bound = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(0, bound);
}

TEST(ImmediateScissor, Table)
{
    struct Row
    {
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
    void TearDown() override
    {
        engine::immediate::endDraw();
        GraphicsTest::TearDown();
    }
};

TEST_F(ImmediateTest, PointAtTheOriginLightsPixelZeroAndTrianglesReachTheCorner)
{
    engine::immediate::drawPoint(Vec2(0, 0), core::Color(255, 0, 0, 255));
    Vec2 triangle[3] = {Vec2(150, 0), Vec2(160, 0), Vec2(160, 10)};
    engine::immediate::fillPolygon(triangle, 3, core::Color(0, 255, 0, 255));
    engine::immediate::flush();
    core::Image image = readBack();
    EXPECT_EQ(255, channel(image, 0, 0, 0));
    EXPECT_EQ(0, channel(image, 1, 0, 0));
    EXPECT_EQ(0, channel(image, 0, 1, 0));
    EXPECT_EQ(255, channel(image, 159, 0, 1));
}

TEST_F(ImmediateTest, AntialiasedLinesAreLinesAndThereAreNoRoundedRects)
{
    engine::immediate::drawLineAntialiased(Vec2(10, 10.5f), Vec2(100, 40.5f), core::Color(255, 255, 255, 255));
    engine::immediate::flush();
    core::Image smooth = readBack();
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
        vertices[i].position = core::Vec3(float(i % 3 == 1 ? 2 : 0), float(i % 3 == 2 ? 2 : 0), 0);
        vertices[i].color = core::Color(255, 255, 255, 255);
    }
    engine::immediate::Vertex* last = &vertices[vertices.size() - 3];
    last[0].position = core::Vec3(100, 50, 0);
    last[1].position = core::Vec3(120, 50, 0);
    last[2].position = core::Vec3(120, 70, 0);
    engine::immediate::State state{};
    state.transform = core::Mat4();
    back->drawTriangles(vertices.data(), int(vertices.size()), state, nullptr, false);
    core::Image image = readBack();
    EXPECT_EQ(255, channel(image, 118, 52, 0));
}

} // namespace

namespace {

class GoldenTest : public testing_support::RendererGLTest
{
};

TEST_F(GoldenTest, NotebookScene)
{
    testing_support::NotebookScene golden;
    golden.build(kWidth, kHeight);
    renderer->m_clearColor = core::Color(20, 20, 30, 255);
    renderer->beginRender();
    renderer->renderScene(golden.scene.get(), golden.camera.get(), nullptr, -1);
    EXPECT_TRUE(testing_support::matchesGolden(readBack(), "notebook_scene"));
}

TEST_F(GoldenTest, UiFrame)
{
    renderer->m_clearColor = core::Color(30, 30, 30, 255);
    renderer->beginRender();
    testing_support::drawUiFrame();
    EXPECT_TRUE(testing_support::matchesGolden(readBack(), "ui_frame"));
}

} // namespace
