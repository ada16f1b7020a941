// The first frames: textures from images and DDS files drawn on packed meshes, read back and
// probed, and one golden of a textured mesh.
#include "core/src/Mat"
#include "engine/assets/AssetProcessor.h"
#include "engine/assets/Mesh.h"
#include "engine/gl/RenderableTextureGL.h"
#include "support/DebugCapture.h"
#include "support/TempDir.h"
#include "support/engine/RecordingRenderer.h"
#include "support/engine/RegistryGuard.h"
#include "support/gl/GLTest.h"
#include "support/gl/Scenes.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// Draws textures loaded from images and DDS files onto a quad with TexturedDraw, reads the
// framebuffer back and compares single pixels with colours worked out by hand; a last test
// compares a whole frame with a stored golden. The probes sit away from the edges between texels
// or blocks, so most need no tolerance. Alpha is not compared, and the text passed along names the
// failing probe.
void expectNear(const core::Color& c, int r, int g, int b, int tolerance, const char* where)
{
    EXPECT_NEAR(c.r, r, tolerance) << where;
    EXPECT_NEAR(c.g, g, tolerance) << where;
    EXPECT_NEAR(c.b, b, tolerance) << where;
}

class FirstPixelsTest : public GLTest
{
protected:
    // Depth is cleared along with colour, because one test draws several frames in a row into the
    // same target.
    void clear()
    {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    // Members are destroyed in reverse order, so the renderer goes before the registry guard.
    RegistryGuard registries;
    RecordingRenderer renderer;
};

TEST_F(FirstPixelsTest, CheckerTiledTwiceKeepsOrientationAndChannelOrder)
{
    // Texture coordinates run to 2, so the 2 x 2 checker repeats twice each way and gives 4 x 4
    // tiles.
    std::unique_ptr<engine::Mesh> mesh = quadMesh(2.0f);
    engine::RenderableMeshGL quad;
    quad.init(mesh.get(), false);
    engine::RenderableTextureGL texture;
    texture.createFromImage(checkerImage(), false);
    DebugCapture quiet;
    TexturedDraw draw;
    clear();
    draw.draw(context(), quad, *texture.getTexture(), 0, core::Mat4());
    core::Image frame = readFramebuffer();
    // Each texel covers 16 x 16 pixels; image row 0 (red, green) lands on the top rows.
    const struct
    {
        int r, g, b;
    } texels[2][2] = {{{255, 0, 0}, {0, 255, 0}}, {{0, 0, 255}, {255, 255, 255}}};
    for (int ty = 0; ty < 4; ++ty)
        for (int tx = 0; tx < 4; ++tx) {
            std::string where = "tile " + std::to_string(tx) + "," + std::to_string(ty);
            const auto& t = texels[ty % 2][tx % 2];
            // Probes the centre of each tile: tile 3 is read at 3 x 16 + 8 = 56. The parity of the
            // tile number picks the texel, so a flipped image or swapped red and blue would show.
            expectNear(frame.getPixel(tx * 16 + 8, ty * 16 + 8), t.r, t.g, t.b, 0, where.c_str());
        }
}

TEST_F(FirstPixelsTest, DxtBlocksSampleTheirColours)
{
    // Registered before the first loadFromFile, which needs it to recognise the dds extension.
    engine::registerAssetProcessor(engine::AssetProcessor::AssetType::Texture, "dds", "dds");
    TempDir dir;
    // Red and blue in RGB 565; a mid grey (16, 32, 16) for the sRGB case.
    const uint16_t colours[2] = {0xF800, 0x001F};
    dir.write("blocks.dds", dxt1Blocks(colours, 2).bytes());
    const uint16_t grey[1] = {uint16_t(16 << 11 | 32 << 5 | 16)};
    dir.write("grey.dds", dxt1Blocks(grey, 1).bytes());

    std::unique_ptr<engine::Mesh> mesh = quadMesh(1.0f);
    engine::RenderableMeshGL quad;
    quad.init(mesh.get(), false);
    DebugCapture quiet;
    TexturedDraw draw;

    engine::RenderableTextureGL blocks;
    blocks.loadFromFile(dir.file("blocks.dds").c_str(), 0, false);
    clear();
    draw.draw(context(), quad, *blocks.getTexture(), 0, core::Mat4());
    core::Image frame = readFramebuffer();
    // Two blocks side by side fill the 64 pixel width, 32 each, so x = 8 and x = 56 are well
    // inside the left and right block.
    expectNear(frame.getPixel(8, 32), 255, 0, 0, 0, "left block");
    expectNear(frame.getPixel(56, 32), 0, 0, 255, 0, "right block");

    engine::RenderableTextureGL linear, srgb;
    linear.loadFromFile(dir.file("grey.dds").c_str(), 0, false);
    // The same file as for the linear texture; only the last argument differs, so any difference
    // in the result comes from sRGB decoding.
    srgb.loadFromFile(dir.file("grey.dds").c_str(), 0, true);
    clear();
    draw.draw(context(), quad, *linear.getTexture(), 0, core::Mat4());
    core::Color plain = readFramebuffer().getPixel(32, 32);
    // Widening to 8 bits repeats the top bits: 16 of 5 bits gives 128 + 4 = 132, and 32 of 6 bits
    // gives 128 + 2 = 130.
    expectNear(plain, 132, 130, 132, 1, "linear grey");
    clear();
    draw.draw(context(), quad, *srgb.getTexture(), 0, core::Mat4());
    core::Color decoded = readFramebuffer().getPixel(32, 32);
    // 132 / 255 is about 0.518, which the sRGB curve takes to about 0.23, or 59 of 255. The
    // tolerance of 3 leaves room for differences in how the decoding is rounded.
    expectNear(decoded, 57, 56, 57, 3, "sRGB grey");
}

TEST_F(FirstPixelsTest, TexturedMeshMatchesItsGolden)
{
    DebugCapture quiet;
    EXPECT_TRUE(matchesGolden(texturedBoxFrame(context(), kWidth, kHeight), "textured_box"));
}

} // namespace
