// The 2D draws both back ends make through MaterialGraphics: which material, which texture under
// which name, the transform of the quad and the target, over a graphics object that records its
// quads and targets.
#include "core/src/Mat"
#include "core/src/Vec"
#include "engine/assets/Material.h"
#include "engine/render/MaterialGraphics.h"
#include "support/engine/RecordingRenderer.h"
#include "support/engine/RegistryGuard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Stands in for a back end's 2D graphics: setRenderTarget and drawQuad append to one list, so the
// tests can check which calls were made and in what order. The base class's drawRect and blit do
// the work under test, choosing the material, setting its texture and computing the transform
// before they reach drawQuad. The helpers below read the outcome back from the material's
// parameters and from the recorded matrix.
class RecordingMaterialGraphics final : public engine::MaterialGraphics
{
public:
    explicit RecordingMaterialGraphics(const char* blitSampler) : MaterialGraphics(blitSampler)
    {
        m_material = new engine::Material("default 2D");
    }

    void setRenderTarget(engine::RenderableTexture* target) override { calls.push_back(Call{"target", nullptr, target, {}}); }
    void setViewport(int, int, int, int) override {}
    void clear(const core::Color&) override {}

    // One list for both kinds of call keeps their relative order. A target call leaves the
    // material null and a quad call leaves the target null.
    struct Call
    {
        std::string what;
        engine::Material* material;
        engine::RenderableTexture* target;
        core::Mat4 transform;
    };
    std::vector<Call> calls;

protected:
    void drawQuad(engine::Material* material, const core::Mat4& transform) override
    {
        // Records the pointer, not a copy, so the tests see the material's parameters as they are
        // after the draw.
        calls.push_back(Call{"quad", material, nullptr, transform});
    }
};

// The texture the material holds under the name, or null.
engine::RenderableTexture* textureOf(const engine::Material& material, const char* name)
{
    for (int i = 0; i < material.m_numParameters; ++i)
        if (material.m_parameters[i].name == name)
            return material.m_parameters[i].texture.get();
    return nullptr;
}

// A corner of the full-screen quad (clip space, y up) through the transform, in pixels (y down)
// of a vw x vh viewport.
core::Vec2 pixelOf(const core::Mat4& transform, float cx, float cy, float vw, float vh)
{
    core::Vec4 p = core::Vec4(cx, cy, 0, 1) * transform;
    // Maps clip -1..1 to 0..vw and flips y. For a left edge at pixel 20 of 200, clip x is -0.8 and
    // (-0.8 + 1) * 0.5 * 200 gives 20 again. There is no division by w, so this suits only
    // transforms that leave w at 1.
    return core::Vec2((p.x + 1) * 0.5f * vw, (1 - p.y) * 0.5f * vh);
}

bool isIdentity(const core::Mat4& m)
{
    // Compares exactly, without a tolerance: an untransformed quad has to get the identity itself,
    // not a computed near match.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (m(r, c) != (r == c ? 1.0f : 0.0f))
                return false;
    return true;
}

class MaterialGraphicsTest : public ::testing::Test
{
protected:
    // Declared first, so it is constructed before the renderer, the graphics and the materials and
    // destroyed after them.
    testing_support::RegistryGuard guard;
    testing_support::RecordingRenderer renderer;
    RecordingMaterialGraphics graphics{"sourceTex"};
    core::SharedPtr<testing_support::RecordingTexture> texture{new testing_support::RecordingTexture};
    core::SharedPtr<testing_support::RecordingTexture> target{new testing_support::RecordingTexture};
    core::SharedPtr<engine::Material> own{new engine::Material("own")};
};

TEST_F(MaterialGraphicsTest, DrawRectCoversItsPixelsWithTheDefaultOrTheGivenMaterial)
{
    renderer.m_viewport.width = 200;
    renderer.m_viewport.height = 100;
    // The cast gives both list entries one type; a bare nullptr beside a Material pointer would
    // not deduce.
    for (engine::Material* given : {static_cast<engine::Material*>(nullptr), own.get()}) {
        SCOPED_TRACE(given ? "own material" : "default material");
        graphics.calls.clear();
        graphics.drawRect(texture.get(), core::Vec2(20, 10), core::Vec2(40, 30), given);
        engine::Material* used = given ? given : graphics.getDefaultMaterial();
        ASSERT_EQ(1u, graphics.calls.size());
        EXPECT_EQ("quad", graphics.calls[0].what);
        EXPECT_EQ(used, graphics.calls[0].material);
        EXPECT_EQ(texture.get(), textureOf(*used, "g_sourceTex"));
        // drawRect uses its own texture name whatever blit name the constructor was given. The
        // check relies on materials that are new for each test, as an earlier blit would have left
        // a "sourceTex" parameter behind.
        EXPECT_EQ(nullptr, textureOf(*used, "sourceTex"));
        const core::Vec2 topLeft = pixelOf(graphics.calls[0].transform, -1, 1, 200, 100);
        const core::Vec2 bottomRight = pixelOf(graphics.calls[0].transform, 1, -1, 200, 100);
        EXPECT_NEAR(20, topLeft.x, 1e-4f);
        EXPECT_NEAR(10, topLeft.y, 1e-4f);
        // The second vector is a size, not a corner: 20 + 40 = 60 across and 10 + 30 = 40 down.
        EXPECT_NEAR(60, bottomRight.x, 1e-4f);
        EXPECT_NEAR(40, bottomRight.y, 1e-4f);
    }
}

TEST_F(MaterialGraphicsTest, DrawRectInAnEmptyViewportDrawsNothing)
{
    // A width or height of zero or less leaves no pixels to map the rectangle onto; one bad side
    // is enough to skip the draw.
    const int sizes[][2] = {{0, 100}, {200, 0}, {-5, 100}, {0, 0}};
    for (const auto& size : sizes) {
        renderer.m_viewport.width = size[0];
        renderer.m_viewport.height = size[1];
        graphics.drawRect(texture.get(), core::Vec2(0, 0), core::Vec2(10, 10), nullptr);
        EXPECT_TRUE(graphics.calls.empty()) << size[0] << " x " << size[1];
    }
}

TEST_F(MaterialGraphicsTest, DrawRectOfAMaterialCoversTheTargetUntransformed)
{
    graphics.drawRect(own.get());
    graphics.drawRect(static_cast<engine::Material*>(nullptr));
    ASSERT_EQ(2u, graphics.calls.size());
    EXPECT_EQ(own.get(), graphics.calls[0].material);
    EXPECT_EQ(graphics.getDefaultMaterial(), graphics.calls[1].material);
    for (const auto& call : graphics.calls)
        EXPECT_TRUE(isIdentity(call.transform));
    // Drawing with a material alone adds no texture parameter to it.
    EXPECT_EQ(0, own->m_numParameters);
}

TEST_F(MaterialGraphicsTest, BlitSetsTheTargetThenHandsTheSourceUnderTheBackEndsName)
{
    for (engine::Material* given : {static_cast<engine::Material*>(nullptr), own.get()}) {
        SCOPED_TRACE(given ? "own material" : "default material");
        graphics.calls.clear();
        graphics.blit(texture.get(), target.get(), given);
        engine::Material* used = given ? given : graphics.getDefaultMaterial();
        ASSERT_EQ(2u, graphics.calls.size());
        // The order matters: a quad drawn before the switch would land on the previous target.
        EXPECT_EQ("target", graphics.calls[0].what);
        EXPECT_EQ(target.get(), graphics.calls[0].target);
        EXPECT_EQ("quad", graphics.calls[1].what);
        EXPECT_EQ(used, graphics.calls[1].material);
        EXPECT_EQ(texture.get(), textureOf(*used, "sourceTex"));
        EXPECT_EQ(nullptr, textureOf(*used, "g_sourceTex"));
        EXPECT_TRUE(isIdentity(graphics.calls[1].transform));
    }
    // Onto the back buffer: a null target.
    graphics.calls.clear();
    graphics.blit(texture.get(), nullptr, own.get());
    ASSERT_EQ(2u, graphics.calls.size());
    // The null target is still set explicitly; leaving the call out would keep drawing onto
    // whatever target was bound before.
    EXPECT_EQ(nullptr, graphics.calls[0].target);
}

} // namespace
