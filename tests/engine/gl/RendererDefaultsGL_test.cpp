// The built-in GL resources: texels as GL holds them, the default material, and the published
// pointers' lifetime.
#include "core/src/MersenneTwister"
#include "engine/assets/Font.h"
#include "engine/assets/Material.h"
#include "engine/gl/RenderableMeshGL.h"
#include "engine/gl/RenderableTextureGL.h"
#include "engine/gl/RendererDefaultsGL.h"
#include "engine/gl/TextureGL.h"
#include "engine/render/DefaultImages.h"
#include "support/engine/RecordingRenderer.h"
#include "support/engine/RegistryGuard.h"
#include "support/gl/GLTest.h"

#include <gtest/gtest.h>

#include <memory>

using testing_support::GLTest;
using testing_support::RecordingRenderer;
using testing_support::RegistryGuard;

namespace {

// Reads level 0 back from GL and picks one pixel, so the checks see what the texture holds and not
// the image it was filled from. Each call reads the texture again, which is cheap only for small
// textures.
core::Color texel(engine::RenderableTextureGL* texture, int x, int y)
{
    return testing_support::readTexture(*texture->getTexture(), 0).getPixel(x, y);
}

void expectColor(const core::Color& actual, int r, int g, int b, int a)
{
    EXPECT_EQ(actual.r, r);
    EXPECT_EQ(actual.g, g);
    EXPECT_EQ(actual.b, b);
    EXPECT_EQ(actual.a, a);
}

// The registry guard is declared before the renderer, so it is built first and destroyed last,
// after the renderer has gone.
class DefaultsGLTest : public GLTest
{
protected:
    RegistryGuard registries;
    // The default font makes its atlas through the current renderer.
    RecordingRenderer renderer;
};

TEST_F(DefaultsGLTest, TexturesHoldTheirTexels)
{
    std::unique_ptr<engine::RendererDefaultsGL> defaults(new engine::RendererDefaultsGL);
    expectColor(texel(engine::g_blackTextureGL, 0, 0), 0, 0, 0, 255);
    expectColor(texel(engine::g_greyTextureGL, 0, 0), 64, 64, 64, 255);
    expectColor(texel(engine::g_whiteTextureGL, 0, 0), 255, 255, 255, 255);
    expectColor(texel(engine::g_flatNormalTextureGL, 0, 0), 0, 128, 0, 128);

    // Rotation texels of the angles 0, 64 and 128 (1/255 turns), wherever the table has them.
    struct Case
    {
        // Alpha has no column: the check passes r a second time as the expected alpha.
        int angle, r, g, b;
    } cases[] = {{0, 255, 127, 127}, {64, 126, 0, 254}, {128, 0, 129, 125}};
    core::Image rotation = testing_support::readTexture(*engine::g_rotationTextureGL->getTexture(), 0);
    ASSERT_EQ(rotation.getWidth(), 32);
    // A full mip chain down from 32 texels: 32, 16, 8, 4, 2 and 1 make six levels.
    EXPECT_EQ(engine::g_rotationTextureGL->getTexture()->m_levels, 6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        int i = 0;
        // Finds the first table entry with this angle. The entry's index is also its texel,
        // counted row by row in rows of 32: index 70 would be x = 6, y = 2. An angle missing from
        // the table leaves i at the table size and stops the test.
        while (i < engine::kRandomAngleTableSize && engine::randomAngleTable[i] != c.angle)
            ++i;
        ASSERT_LT(i, engine::kRandomAngleTableSize);
        expectColor(rotation.getPixel(i % 32, i / 32), c.r, c.g, c.b, c.r);
    }

    // A fresh generator replays the sequence the noise was filled from, so the draws must be taken
    // in texel order: the first is texel (0, 0), the second (1, 0). Each draw loses its lowest bit
    // and is then reduced to 0 to 255.
    core::MersenneTwister random;
    int v = int((random.next() >> 1) % 256);
    EXPECT_EQ(engine::g_noiseTextureGL->getTexture()->m_levels, 1);
    expectColor(texel(engine::g_noiseTextureGL, 0, 0), v, v, v, 255);
    int w = int((random.next() >> 1) % 256);
    expectColor(texel(engine::g_noiseTextureGL, 1, 0), w, w, w, 255);

    ASSERT_NE(engine::g_sphereMeshGL, nullptr);
    ASSERT_NE(engine::g_coneMeshGL, nullptr);
    EXPECT_GT(engine::g_sphereMeshGL->getIndexCount(), 0);
    EXPECT_GT(engine::g_coneMeshGL->getIndexCount(), 0);
    ASSERT_NE(engine::g_defaultFontGL, nullptr);
}

TEST_F(DefaultsGLTest, AScriptMadeDefaultMaterialIsTheOnePublished)
{
    engine::Material* mine = new engine::Material("default");
    // This reference keeps the script's material alive after the inner scope has destroyed the
    // defaults.
    core::SharedPtr<engine::Material> keep(mine);
    {
        engine::RendererDefaultsGL defaults;
        EXPECT_EQ(engine::g_defaultMaterialGL, mine);
    }
    // Drops the last reference. The lookup can only answer null if the destroyed defaults gave up
    // theirs too, and the second defaults then have to make a material of their own.
    keep.reset();
    ASSERT_EQ(engine::Material::findMaterialByName("default"), nullptr);
    engine::RendererDefaultsGL defaults;
    ASSERT_NE(engine::g_defaultMaterialGL, nullptr);
    EXPECT_EQ(engine::g_defaultMaterialGL->m_name, "default");
}

TEST_F(DefaultsGLTest, DestructionNullsEveryPointer)
{
    { engine::RendererDefaultsGL defaults; }
    // The defaults above were built and destroyed within one scope, so a pointer that still holds
    // a value here would dangle.
    EXPECT_EQ(engine::g_blackTextureGL, nullptr);
    EXPECT_EQ(engine::g_greyTextureGL, nullptr);
    EXPECT_EQ(engine::g_whiteTextureGL, nullptr);
    EXPECT_EQ(engine::g_flatNormalTextureGL, nullptr);
    EXPECT_EQ(engine::g_rotationTextureGL, nullptr);
    EXPECT_EQ(engine::g_noiseTextureGL, nullptr);
    EXPECT_EQ(engine::g_sphereMeshGL, nullptr);
    EXPECT_EQ(engine::g_coneMeshGL, nullptr);
    EXPECT_EQ(engine::g_defaultMaterialGL, nullptr);
    EXPECT_EQ(engine::g_defaultFontGL, nullptr);
}

} // namespace
