// The GL video player's own cases on a 160 x 90 notebook renderer, its clock stepped by hand:
// the viewport's conversion, the plane textures against the decoder, and reopening. The cases
// both back ends share run over each in tests/cross/VPXPlayer_test.cpp.
#include "core/src/Exception"
#include "core/src/FileSystem"
#include "engine/assets/IvfFile.h"
#include "engine/assets/Vp8Decoder.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/TextureGL.h"
#include "engine/gl/VPXPlayerGL.h"
#include "support/DebugCapture.h"
#include "support/IvfWriter.h"
#include "support/MemoryFileSystem.h"
#include "support/RandomBytes.h"
#include "support/Messages.h"
#include "support/gl/RendererTest.h"
#include "support/render/GoldenVideo.h"
#include "support/render/PixelChecks.h"
#include "support/render/VideoChecks.h"
#include "support/render/VideoPlayerTest.h"

#include <memory>
#include <string>
#include <vector>

using testing_support::bands;
using testing_support::channel;
using testing_support::DebugCapture;
using testing_support::gradient;
using testing_support::I420Picture;
using testing_support::IvfWriter;
using testing_support::messageOf;
using testing_support::near;
using testing_support::readPlane;
using testing_support::rgbAt;
using testing_support::SteppedClock;

namespace {

class VPXPlayerTest : public testing_support::VideoPlayerTest<testing_support::RendererGLTest, engine::VPXPlayerGL>
{
protected:
    // Starts the player on the context of the fixture's renderer. The tests get a reference and do
    // not delete the player.
    engine::VPXPlayerGL& makePlayer() { return startPlayer(renderer->getContext()); }
};

TEST(VideoViewportTest, ConvertsToTheLowerLeftOrigin)
{
    // A top-left viewport at y 100 with height 360 in a target 720 high has its lower edge at 720
    // - 100 - 360 = 260. The other three values pass through unchanged.
    engine::Renderer::Viewport viewport;
    viewport.x = 0;
    viewport.y = 100;
    viewport.width = 640;
    viewport.height = 360;
    engine::VideoViewportGL v = engine::videoViewportGL(viewport, 720);
    EXPECT_EQ((std::vector<int>{v.x, v.y, v.width, v.height}), (std::vector<int>{0, 260, 640, 360}));
    // The offset is half a pixel of the viewport, not of the target: the height used is 360, not
    // 720.
    EXPECT_EQ(v.texcoordOffset[0], 0.5f / 640);
    EXPECT_EQ(v.texcoordOffset[1], 0.5f / 360);
}

TEST_F(VPXPlayerTest, PlaneTexturesHoldTheDecodedPlanes)
{
    for (const auto& size : testing_support::kUploadSizes) {
        SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
        DebugCapture quiet;
        testing_support::DecodedGradient frame;
        // A fatal failure inside the helper returns only from the helper, so the macro is needed
        // to stop this test before it uses a half-filled frame.
        ASSERT_NO_FATAL_FAILURE(testing_support::decodeGradient(size[0], size[1], frame));
        put("v.ivf", frame.file);

        engine::VPXPlayerGL& p = makePlayer();
        p.open("v.ivf");
        // Opening alone creates no textures; the first update brings the picture that the checks
        // below read.
        p.update();
        const engine::VPXPlaneTextures& planes = p.getPlaneTextures();
        const int cw = engine::chromaSide(size[0]), ch = engine::chromaSide(size[1]);
        // These are assertions because a missing or wrongly sized plane would make the comparisons
        // of the contents below meaningless.
        ASSERT_EQ(planes.y->m_width, size[0]);
        ASSERT_EQ(planes.u->m_width, cw);
        ASSERT_EQ(planes.v->m_height, ch);
        EXPECT_EQ(readPlane(*planes.y), frame.planes[0]);
        EXPECT_EQ(readPlane(*planes.u), frame.planes[1]);
        EXPECT_EQ(readPlane(*planes.v), frame.planes[2]);
        // The unpack alignment is GL's default again.
        GLint alignment = 0;
        // Alignment is context state that outlasts the upload. Left changed, it would make later
        // uploads elsewhere read their rows with the wrong padding.
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        EXPECT_EQ(alignment, 4);
    }
}

TEST_F(VPXPlayerTest, ReopeningKeepsTexturesOfTheSameSize)
{
    // Two files of one size and a third of another: going from a to b must keep the textures, and
    // going from b to c must resize them.
    for (const char* name : {"a.ivf", "b.ivf"}) {
        IvfWriter writer(64, 48);
        writer.encode(testing_support::flatPictures(64, 48, 1));
        put(name, writer.bytes());
    }
    IvfWriter other(32, 16);
    other.encode(testing_support::flatPictures(32, 16, 1));
    put("c.ivf", other.bytes());

    // The textures come with the first picture, at its size.
    engine::VPXPlayerGL& p = makePlayer();
    p.open("a.ivf");
    // Held by reference across both reopenings, so each later check sees the player's current
    // textures.
    const engine::VPXPlaneTextures& planes = p.getPlaneTextures();
    EXPECT_EQ(planes.y.get(), nullptr);
    p.update();
    const engine::Texture2DGL* y = planes.y.get();
    // Names are saved as well as the address of y, because GL may hand out a deleted texture's
    // name again and an allocator may reuse an address.
    const GLuint names[3] = {planes.y->m_name, planes.u->m_name, planes.v->m_name};
    p.open("b.ivf");
    p.update();
    EXPECT_EQ(planes.y.get(), y);
    EXPECT_EQ((std::vector<GLuint>{planes.y->m_name, planes.u->m_name, planes.v->m_name}),
              (std::vector<GLuint>{names[0], names[1], names[2]}));
    p.open("c.ivf");
    p.update();
    // A luma plane of 32 x 16 comes with chroma planes of half each side, 16 x 8. The player's own
    // size must follow too.
    EXPECT_EQ((std::vector<int>{planes.y->m_width, planes.y->m_height, planes.u->m_width, planes.u->m_height,
                                planes.v->m_width, planes.v->m_height}),
              (std::vector<int>{32, 16, 16, 8, 16, 8}));
    EXPECT_EQ((std::vector<int>{p.getWidth(), p.getHeight()}), (std::vector<int>{32, 16}));
}

} // namespace
