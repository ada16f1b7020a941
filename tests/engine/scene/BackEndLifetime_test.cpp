// A renderer's 2D objects let go of the front end when they are destroyed, whichever back end
// they belong to, so nothing reaches a freed one after a restart.
#include "engine/scene/Graphics.h"
#include "engine/scene/Immediate.h"
#include "engine/scene/ImmediateMode.h"

#include <gtest/gtest.h>

namespace {

namespace im = engine::immediate;

// Back ends that do nothing and clean up nothing themselves.
class BareImmediateMode : public engine::ImmediateMode
{
public:
    void beginDraw() override {}
    void endDraw() override {}
    void setClipRect(int, int, int, int) override {}
    void setBlendMode(int) override {}
    void setTextureFilterMode(int) override {}
    void setTextureAddressMode(int) override {}
    void getScreenSize(int& width, int& height) override { width = height = 16; }
    void drawPoints(const im::Vertex*, int, const im::State&, bool) override {}
    void drawLines(const im::Vertex*, int, const im::State&, bool) override {}
    void drawTriangles(const im::Vertex*, int, const im::State&, engine::RenderableTexture*, bool) override {}
    void drawQuads(const im::Vertex*, int, const im::State&, engine::RenderableTexture*, bool) override {}
    void drawLinesAntialiased(const im::Vertex*, int, const im::State&, float) override {}
    void fillRoundedRects(const core::Vec2&, const core::Vec2&, float, const core::Color&) override {}
    bool supportsRoundedRects() override { return false; }
};

class BareGraphics : public engine::Graphics
{
public:
    void setRenderTarget(engine::RenderableTexture*) override {}
    void setViewport(int, int, int, int) override {}
    void clear(const core::Color&) override {}
    void drawRect(engine::RenderableTexture*, const core::Vec2&, const core::Vec2&, engine::Material*) override {}
    void drawRect(engine::RenderableTexture*, const core::Vec2&, engine::Material*) override {}
    void drawRect(engine::Material*) override {}
    void blit(engine::RenderableTexture*, engine::RenderableTexture*, engine::Material*) override {}
};

TEST(BackEndLifetime, TheBoundImmediateModeUnbindsItself)
{
    {
        BareImmediateMode backEnd;
        im::init(&backEnd);
        ASSERT_EQ(im::getBackEnd(), &backEnd);
    }
    EXPECT_EQ(im::getBackEnd(), nullptr);

    // One that is no longer bound leaves the current one alone.
    BareImmediateMode current;
    {
        BareImmediateMode old;
        im::init(&old);
        im::init(&current);
    }
    EXPECT_EQ(im::getBackEnd(), &current);
    im::init(nullptr);
}

TEST(BackEndLifetime, TheCurrentGraphicsClearsItself)
{
    {
        BareGraphics graphics;
        engine::g_graphics = &graphics;
    }
    EXPECT_EQ(engine::g_graphics, nullptr);

    BareGraphics current;
    {
        BareGraphics old;
        engine::g_graphics = &current;
    }
    EXPECT_EQ(engine::g_graphics, &current);
    engine::g_graphics = nullptr;
}

} // namespace
