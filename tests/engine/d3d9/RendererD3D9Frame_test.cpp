// The light pre-pass frame of RendererD3D9 through the Renderer interface: a renderer made
// without notebookMode draws the lit scene tonemapped into the back buffer, debug flag 32 takes
// the notebook path, flags 1, 2 and 4 show the buffers, resize makes new targets, and user clip
// plane 0 clips the material pass but not the geometry pass.
#include "core/src/Geometry"
#include "d3d/Textures.h"
#include "engine/d3d9/LightPrePassRendererD3D9.h"
#include "engine/d3d9/RenderableTextureD3D9.h"
#include "support/d3d9renderer/RendererD3D9Test.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using engine::LightEntity;
using testing_support::channel;

class LightPrePassFrameTest : public testing_support::RendererD3D9Test
{
protected:
    LightPrePassFrameTest() { notebookMode = false; }

    // A white wall filling the screen under a directional light of 0.5 along the view.
    void buildScene()
    {
        addQuad(core::Vec3(0, 0, 10), 30);
        addLight(LightEntity::Directional, core::Vec3(), {0.5f, 0.5f, 0.5f});
    }
};

void expectGrey(const core::Image& image, int x, int y, int value, const char* what)
{
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(value, channel(image, x, y, c), 2) << what << " channel " << c;
}

TEST_F(LightPrePassFrameTest, DrawsTheLitSceneTonemapped)
{
    ASSERT_NE(nullptr, renderer->getLightPrePassRenderer());
    EXPECT_NE(nullptr, renderer->getTonemapper());
    EXPECT_NE(nullptr, renderer->getGeometryBuffer());
    buildScene();
    expectGrey(frame(), kWidth / 2, kHeight / 2, 128, "lit wall");
    // Flag 4 shows the light buffer itself.
    renderer->setDebugFlag(4, true);
    expectGrey(frame(), kWidth / 2, kHeight / 2, 128, "light buffer");
    renderer->setDebugFlag(4, false);
    renderer->setDebugFlag(1, true);
    // The geometry buffer's normal (0, 0, -1): blue clamps to 0, red and green 0.
    expectGrey(frame(), kWidth / 2, kHeight / 2, 0, "geometry buffer");
}

TEST_F(LightPrePassFrameTest, FlagThirtyTwoDrawsTheNotebookFrame)
{
    buildScene();
    renderer->setDebugFlag(32, true);
    const core::Image flagged = frame();
    notebookMode = true;
    makeRenderer(kWidth, kHeight);
    buildScene();
    const core::Image notebook = frame();
    for (int y = 0; y < kHeight; y += 7)
        for (int x = 0; x < kWidth; x += 7)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(channel(notebook, x, y, c), channel(flagged, x, y, c)) << x << ", " << y;
}

TEST_F(LightPrePassFrameTest, ResizeMakesNewTargetsAndKeepsTheFrame)
{
    buildScene();
    engine::RenderableTexture* before = renderer->getGeometryBuffer();
    renderer->resizeRenderBuffers(200, 100);
    renderer->setViewport(0, 0, 200, 100);
    EXPECT_NE(before, renderer->getGeometryBuffer());
    EXPECT_EQ(200, renderer->getLightPrePassRenderer()->getFrameBuffer()->getWidth());
    const core::Image image = frame();
    ASSERT_EQ(200, image.getWidth());
    expectGrey(image, 100, 50, 128, "lit after resize");
}

// Clip plane 0 keeps x >= 0: the geometry pass already leaves the left half empty, so the light
// buffer holds nothing there and the material pass leaves the clear colour.
TEST_F(LightPrePassFrameTest, ClipPlaneClipsTheGeometryAndMaterialPasses)
{
    buildScene();
    camera->setUserClipPlane(0, core::Plane(core::Vec3(1, 0, 0), 0));
    camera->setUserClipPlaneMask(1);
    const core::Image image = frame();
    expectGrey(image, kWidth / 4, kHeight / 2, 0, "clipped");
    expectGrey(image, 3 * kWidth / 4, kHeight / 2, 128, "kept");
    renderer->setDebugFlag(4, true);
    expectGrey(frame(), kWidth / 4, kHeight / 2, 0, "no light on the clipped side");
    expectGrey(frame(), 3 * kWidth / 4, kHeight / 2, 128, "light on the kept side");
}

} // namespace
