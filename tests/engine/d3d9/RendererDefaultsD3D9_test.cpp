// RendererDefaultsD3D9 over the real layer: the six one-level textures with their texels (read
// back through padded pitches), the light volumes, the "default" material, the default shader
// set's 20 compilations and the release of every pointer.
#include "core/src/Exception"
#include "core/src/Image"
#include "engine/assets/Font.h"
#include "engine/assets/Material.h"
#include "engine/d3d9/RenderableMeshD3D9.h"
#include "engine/d3d9/RenderableShaderD3D9.h"
#include "engine/d3d9/RenderableTextureD3D9.h"
#include "engine/d3d9/RendererDefaultsD3D9.h"
#include "engine/render/DefaultImages.h"
#include "support/engine/RecordingRenderer.h"
#include "support/engine/RegistryGuard.h"
#include "support/d3d9renderer/WrapperDeviceTest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

using namespace engine;

// Builds the renderer defaults on a device with padded pitches and checks what the constructor
// publishes through the g_...D3D9 globals. The holds helper locks a texture and compares it with
// an expected image, which is either a single texel or the output of a shared image generator. One
// test follows the globals through the life of a defaults object, set inside its scope and null
// after it. The other makes the constructor throw and expects the globals to be null as well.
class DefaultsD3D9Test : public testing_support::WrapperDeviceTest
{
protected:
    // Every texel of the texture's only level equals the image's stored bytes, row by row.
    ::testing::AssertionResult holds(RenderableTextureD3D9* texture, const core::Image& image)
    {
        // A null texture and one that isn't 2D both end up as a null pointer here, so the one
        // check below covers both.
        auto* texture2D = dynamic_cast<d3d::Texture2D*>(texture ? texture->getTexture() : nullptr);
        if (!texture2D)
            return ::testing::AssertionFailure() << "no 2D texture";
        // Only level 0 is compared below, so a further level would go unnoticed without this
        // check.
        if (texture2D->getD3DTexture2D()->getLevelCount() != 1)
            return ::testing::AssertionFailure() << texture2D->getD3DTexture2D()->getLevelCount() << " levels";
        if (texture2D->getWidth() != image.getWidth() || texture2D->getHeight() != image.getHeight())
            return ::testing::AssertionFailure() << "size " << texture2D->getWidth() << "x" << texture2D->getHeight();
        const d3d9::LockedRect9 locked = texture2D->lockRect(0);
        // Image rows are tightly packed at 4 bytes a texel, so a width of 4 gives 16 bytes; the
        // locked rows are pitch bytes apart, and the padding between them is never compared.
        const size_t rowBytes = size_t(image.getWidth()) * 4;
        // The first differing row is remembered instead of returned at once, so that the texture
        // is unlocked on every path; -1 means all rows matched.
        int badRow = -1;
        for (int y = 0; y < image.getHeight() && badRow < 0; ++y)
            if (memcmp(static_cast<const uint8_t*>(locked.bits) + size_t(y) * size_t(locked.pitch),
                       image.getPixels() + size_t(y) * rowBytes, rowBytes) != 0)
                badRow = y;
        texture2D->unlockRect(0);
        if (badRow >= 0)
            return ::testing::AssertionFailure() << "row " << badRow << " differs";
        return ::testing::AssertionSuccess();
    }
    static core::Image texel(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
    {
        core::Image image(1, 1);
        image.setPixel(0, 0, core::Color(r, g, b, a));
        return image;
    }

    // Declared before the renderer, so it is destroyed after it.
    testing_support::RegistryGuard registries;
    // The font's glyph texture comes from the current renderer.
    testing_support::RecordingRenderer renderer;
};

TEST_F(DefaultsD3D9Test, PublishesEveryResourceAndReleasesThemAll)
{
    // A material of that name made before the renderer is the one published.
    core::SharedPtr<Material> scripted(Material::getMaterialByName("default"));
    {
        RendererDefaultsD3D9 defaults;
        EXPECT_EQ(compiles(), 20);
        EXPECT_TRUE(holds(g_blackTextureD3D9, texel(0, 0, 0, 255)));
        EXPECT_TRUE(holds(g_greyTextureD3D9, texel(128, 128, 128, 255)));
        EXPECT_TRUE(holds(g_whiteTextureD3D9, texel(255, 255, 255, 255)));
        EXPECT_TRUE(holds(g_flatNormalTextureD3D9, texel(0, 128, 0, 128)));
        EXPECT_TRUE(holds(g_rotationTextureD3D9, makeRotationImage()));
        EXPECT_TRUE(holds(g_noiseTextureD3D9, makeNoiseImage()));
        EXPECT_EQ(g_greyTextureD3D9->getTexture()->getFormat(), d3d9::Format::A8R8G8B8);

        // ASSERT rather than EXPECT, because the pointers are dereferenced just below.
        ASSERT_NE(g_sphereMeshD3D9, nullptr);
        ASSERT_NE(g_coneMeshD3D9, nullptr);
        EXPECT_GT(g_sphereMeshD3D9->getVertexCount(), 0);
        EXPECT_GT(g_coneMeshD3D9->getVertexCount(), 0);
        EXPECT_EQ(g_defaultMaterialD3D9, scripted.get());
        ASSERT_NE(g_defaultShaderD3D9, nullptr);
        // The upper bound is exclusive, so kNotebookVertex itself is not checked. A field counts
        // as filled when either the vertex or the pixel lookup returns a shader for it.
        for (int field = RenderableShaderD3D9::kMeshVertex; field < RenderableShaderD3D9::kNotebookVertex; ++field)
            EXPECT_TRUE(g_defaultShaderD3D9->getVertexShader(field) || g_defaultShaderD3D9->getPixelShader(field))
                << field;
        EXPECT_NE(g_defaultFontD3D9, nullptr);
    }
    // The inner scope has closed, so the destructor has run; scripted still holds its own
    // reference to the material, yet the global must be null.
    EXPECT_EQ(g_blackTextureD3D9, nullptr);
    EXPECT_EQ(g_noiseTextureD3D9, nullptr);
    EXPECT_EQ(g_coneMeshD3D9, nullptr);
    EXPECT_EQ(g_defaultMaterialD3D9, nullptr);
    EXPECT_EQ(g_defaultShaderD3D9, nullptr);
    EXPECT_EQ(g_defaultFontD3D9, nullptr);
}

// A broken default file ends the construction with the compiler's text and leaves nothing
// published.
TEST_F(DefaultsD3D9Test, ABrokenDefaultShaderEndsConstructionCleanly)
{
    // The undeclared name makes compilation fail, and the file has to be in place before the
    // constructor runs.
    folder.write("shaders/d3d9/mesh_shadow.hlsl", "float4 shadow_vs() : POSITION { return missing; }\n");
    try {
        RendererDefaultsD3D9 defaults;
        ADD_FAILURE() << "built with a broken shadow file";
    } catch (const core::Exception& e) {
        EXPECT_NE(std::string(e.getMessage()).find("mesh_shadow.hlsl"), std::string::npos) << e.getMessage();
    }
    // A constructor that throws never gets its own destructor call, so these hold only if the
    // globals are cleared while the exception unwinds.
    EXPECT_EQ(g_greyTextureD3D9, nullptr);
    EXPECT_EQ(g_defaultShaderD3D9, nullptr);
}

} // namespace
