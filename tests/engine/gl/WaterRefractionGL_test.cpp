// WaterRefractionGL apart from the geometry pass: the texels below the plane and the plane the
// renderer sends; then the refraction buffer in the light pre-pass frame.
#include "core/src/Mat"
#include "engine/gl/ProgramGL.h"
#include "engine/gl/RenderableTextureGL.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/TextureGL.h"
#include "engine/gl/WaterRefractionGL.h"
#include "support/gl/PostFilterTest.h"
#include "support/gl/RendererTest.h"
#include "support/render/WaterScenes.h"

#include <cmath>
#include <vector>

using core::Vec3;
using testing_support::PostFilterFrameTest;
using testing_support::PostFilterTest;

namespace {

TEST_F(PostFilterTest, RefractionKeepsTheTexelsBelowThePlane)
{
    // Distance of the wall from the camera; the loop below uses it again to find the world height
    // each row sees.
    const float wall = 10;
    writeGeometry(false, wall);
    const int w = kWidth, h = kHeight;
    engine::Texture2DGL source(w, h, 1, GL_RGBA8, GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, GL_RGBA);
    std::vector<uint8_t> texels = testing_support::refractionChecker(w, h, false);
    // Uploads to the bound texture, so it relies on the constructor leaving source bound and must
    // run before target is created.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    engine::Texture2DGL target(w, h, 1, GL_RGBA8, GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, GL_RGBA);

    for (const testing_support::RefractionPlaneCase& c : testing_support::kRefractionPlaneCases) {
        SCOPED_TRACE(c.cameraY);
        camera->setPosition(Vec3(0, c.cameraY, 0));
        water->setClippingPlane(c.plane[0], c.plane[1], c.plane[2], c.plane[3]);
        // A grey that is neither a source texel kept nor the expected 0: a pixel the pass left
        // untouched above the plane would read 51 and fail.
        fill(&target, 0.2f, 0.2f, 0.2f, 0.2f);
        water->apply(camera.get(), geometry.get(), &source, &target);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(uniform(water->getProgram(), "g_clippingPlane", i), c.plane[i]);

        std::vector<uint8_t> out(texels.size());
        // glReadPixels reads the current framebuffer, so target is bound explicitly and does not
        // depend on what the pass left bound.
        renderer().getContext()->setRenderTargets(&target, nullptr, 0, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        int below = 0;
        for (int y = 0; y < h; ++y) {
            // The height is the same along a row, so the ray of column 0 serves for all of it.
            // Only the plane's y and distance terms are used, which holds while its x and z parts
            // add nothing. With y 1 and distance 0, a height of -2 gives -2 and counts as below.
            const float worldY = c.cameraY + ray(0, y).y * wall;
            const bool under = c.plane[1] * worldY + c.plane[3] <= 0;
            // Rows this close to the plane may fall on either side through rounding, so they are
            // neither compared nor counted.
            if (std::fabs(c.plane[1] * worldY + c.plane[3]) < 1e-3f)
                continue;
            below += under;
            for (int x = 0; x < w; ++x) {
                const size_t i = (size_t(y) * w + size_t(x)) * 4;
                for (int k = 0; k < 4; ++k)
                    ASSERT_EQ(out[i + k], under ? texels[i + k] : 0) << x << " " << y << " " << k;
            }
        }
        // Each case must have rows on both sides of the plane, or one of the two outcomes would go
        // untested.
        EXPECT_GT(below, 0);
        EXPECT_LT(below, h);
    }
}

TEST_F(PostFilterTest, TheRendererSendsItsClipPlane)
{
    // The pointer is taken once and read again after the call below, so it must keep pointing at
    // the live values.
    const float* plane = water->getClippingPlane();
    EXPECT_EQ(plane[1], 1.0f);
    // This normal is longer than 1, so the checks also show that the plane is sent as given,
    // without being normalised.
    renderer().setRefractionClipPlane(core::Plane(Vec3(0.5f, -1, 2), 7));
    EXPECT_EQ(plane[0], 0.5f);
    EXPECT_EQ(plane[1], -1.0f);
    EXPECT_EQ(plane[2], 2.0f);
    EXPECT_EQ(plane[3], 7.0f);
}

TEST_F(PostFilterFrameTest, RefractionBufferAndDebugView)
{
    // A red wall: its lower half lies below y = 0.
    emissiveWall(10, Vec3(1, 0, 0));
    std::unique_ptr<engine::RenderableTexture> buffer(renderer().createRenderBuffer(kWidth, kHeight, 1));
    engine::TextureGL* refraction = static_cast<engine::RenderableTextureGL*>(buffer.get())->getTexture();
    fill(refraction);
    // No refraction buffer is set yet, so this frame must leave the filled value of 0.25 in place.
    frame();
    EXPECT_NEAR(texel(*refraction, 80, 40).r, 0.25f, 1e-3f);
    renderer().setRefractionBuffer(buffer.get());
    frame();
    // Row 40 shows the wall below y = 0 and keeps its red; row 50 lies above it and must be
    // cleared to 0.
    EXPECT_NEAR(texel(*refraction, 80, 40).r, 1.0f, 1e-3f);
    EXPECT_NEAR(texel(*refraction, 80, 50).r, 0.0f, 1e-3f);
    // The test owns the buffer, so it is taken back from the renderer while it still exists.
    renderer().setRefractionBuffer(nullptr);

    // Flag 8 shows the raw occlusion: unoccluded red, the depth in green.
    renderer().m_ambientOcclusion = true;
    renderer().m_debugFlags = 8;
    core::Image view = frame();
    EXPECT_EQ(255, testing_support::channel(view, 80, 45, 0));
    EXPECT_EQ(255, testing_support::channel(view, 80, 45, 1));
}

} // namespace
