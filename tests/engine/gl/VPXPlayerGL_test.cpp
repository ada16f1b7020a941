// The GL video player on a 160 x 90 notebook renderer, its clock stepped by hand: planes read
// back against the decoder, colours and orientation on the pixels, the update rule, reopening,
// crafted files and a player that outlives its renderer.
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
using testing_support::packed;
using testing_support::rgbAt;
using testing_support::SteppedClock;

namespace {

// A plane texture's texels, row 0 first.
std::vector<uint8_t> readPlane(const engine::TextureGL& texture)
{
    std::vector<uint8_t> texels(size_t(texture.m_width) * size_t(texture.m_height));
    glBindTexture(GL_TEXTURE_2D, texture.m_name);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, texels.data());
    return texels;
}

class VPXPlayerTest : public testing_support::RendererGLTest
{
protected:
    void SetUp() override
    {
        RendererGLTest::SetUp();
        core::FileSystem::mount(&files, 0);
    }

    void TearDown() override
    {
        player.reset();
        core::FileSystem::unmount(&files);
        RendererGLTest::TearDown();
    }

    // A player on the renderer's context with a stepped clock.
    engine::VPXPlayerGL& makePlayer()
    {
        clock = new SteppedClock;
        DebugCapture quiet;
        player.reset(new engine::VPXPlayerGL(renderer->getContext(), clock));
        return *player;
    }

    void put(const std::string& name, const std::string& bytes) { files.add(name, bytes); }

    testing_support::MemoryFileSystem files;
    std::unique_ptr<engine::VPXPlayerGL> player;
    SteppedClock* clock = nullptr;
};

TEST(VideoViewportTest, ConvertsToTheLowerLeftOrigin)
{
    engine::Renderer::Viewport viewport;
    viewport.x = 0;
    viewport.y = 100;
    viewport.width = 640;
    viewport.height = 360;
    engine::VideoViewportGL v = engine::videoViewportGL(viewport, 720);
    EXPECT_EQ((std::vector<int>{v.x, v.y, v.width, v.height}), (std::vector<int>{0, 260, 640, 360}));
    EXPECT_EQ(v.texcoordOffset[0], 0.5f / 640);
    EXPECT_EQ(v.texcoordOffset[1], 0.5f / 360);
}

TEST_F(VPXPlayerTest, PlaneTexturesHoldTheDecodedPlanes)
{
    const int sizes[][2] = {{64, 48}, {65, 49}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
        IvfWriter writer(size[0], size[1]);
        writer.encode({gradient(size[0], size[1])});
        put("v.ivf", writer.bytes());

        // The oracle: the same frame through the decoder alone.
        DebugCapture quiet;
        engine::Vp8Decoder decoder;
        decoder.decode(reinterpret_cast<const uint8_t*>(writer.frames[0].data()), uint32_t(writer.frames[0].size()));
        engine::VideoPicture picture;
        ASSERT_EQ(decoder.takePictures(picture), 1);

        engine::VPXPlayerGL& p = makePlayer();
        p.open("v.ivf");
        p.update();
        const engine::VPXPlaneTextures& planes = p.getPlaneTextures();
        const int cw = engine::chromaSide(size[0]), ch = engine::chromaSide(size[1]);
        ASSERT_EQ(planes.y->m_width, size[0]);
        ASSERT_EQ(planes.u->m_width, cw);
        ASSERT_EQ(planes.v->m_height, ch);
        EXPECT_EQ(readPlane(*planes.y), packed(picture.planes[0], size[0], size[1]));
        EXPECT_EQ(readPlane(*planes.u), packed(picture.planes[1], cw, ch));
        EXPECT_EQ(readPlane(*planes.v), packed(picture.planes[2], cw, ch));
        // The unpack alignment is GL's default again.
        GLint alignment = 0;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        EXPECT_EQ(alignment, 4);
    }
}

TEST_F(VPXPlayerTest, DrawsRgbUprightAtTheViewport)
{
    IvfWriter writer(64, 48);
    writer.encode({bands()});
    put("v.ivf", writer.bytes());

    engine::VPXPlayerGL& p = makePlayer();
    p.open("v.ivf");
    renderer->beginRender();
    renderer->setViewport(10, 20, 64, 48);
    p.update();
    core::Image image = readBack();
    auto rgb = [&](int x, int y) { return rgbAt(image, 10 + x, 20 + y); };
    EXPECT_TRUE(near(rgb(8, 30), {191, 191, 191}, 2)) << rgb(8, 30)[0];
    EXPECT_EQ(rgb(24, 30), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(rgb(40, 30), (std::vector<int>{255, 255, 255}));
    EXPECT_TRUE(near(rgb(56, 30), {255, 0, 0}, 3)) << rgb(56, 30)[0] << " " << rgb(56, 30)[1] << " " << rgb(56, 30)[2];
    // The picture's top row is on top.
    EXPECT_EQ(rgb(8, 4), (std::vector<int>{0, 0, 0}));
    // At the video's own size block edges stay sharp.
    EXPECT_TRUE(near(rgb(15, 16), {191, 191, 191}, 2));
    EXPECT_EQ(rgb(16, 16), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(rgb(8, 15), (std::vector<int>{0, 0, 0}));
    // Nothing outside the viewport.
    EXPECT_EQ(channel(image, 9, 40, 0), 0);
    EXPECT_EQ(channel(image, 18, 19, 0), 0);
    EXPECT_EQ(channel(image, 18, 68, 0), 0);
}

TEST_F(VPXPlayerTest, GoldenVideoInAViewport)
{
    // Stretched into a viewport of another size.
    put("v.ivf", testing_support::goldenVideoFile());
    engine::VPXPlayerGL& p = makePlayer();
    p.open("v.ivf");
    renderer->m_clearColor = core::Color(0, 0, 64, 255);
    renderer->beginRender();
    renderer->setViewport(20, 15, 120, 60);
    p.update();
    EXPECT_TRUE(testing_support::matchesGolden(readBack(), "video_viewport"));
}

TEST_F(VPXPlayerTest, DecodesWhatTheClockMakesDue)
{
    IvfWriter thirty(64, 48, 30);
    thirty.encode(testing_support::flatPictures(64, 48, 10));
    IvfWriter twentyFour(64, 48, 24);
    twentyFour.encode(testing_support::flatPictures(64, 48, 20, 40, 8));
    put("30.ivf", thirty.bytes());
    put("24.ivf", twentyFour.bytes());

    engine::VPXPlayerGL& p = makePlayer();
    p.open("30.ivf");
    EXPECT_EQ(p.getFramesPerSecond(), 30.0f);
    p.update();
    EXPECT_EQ(p.getFramesDecoded(), 1);
    EXPECT_EQ(readPlane(*p.getPlaneTextures().y)[0], 40);
    clock->now = 1.0;
    p.update();
    EXPECT_EQ(p.getFramesDecoded(), 31);
    EXPECT_EQ(readPlane(*p.getPlaneTextures().y)[0], 40 + 16 * 9);
    EXPECT_TRUE(p.isDone());
    // Further updates draw the last picture again.
    clock->now = 2.0;
    p.update();
    EXPECT_EQ(readPlane(*p.getPlaneTextures().y)[0], 40 + 16 * 9);

    p.open("24.ivf");
    EXPECT_EQ(p.getFramesPerSecond(), 24.0f);
    clock->now = 0.5;
    p.update();
    EXPECT_EQ(p.getFramesDecoded(), 13);
    EXPECT_EQ(readPlane(*p.getPlaneTextures().y)[0], 40 + 8 * 12);
    EXPECT_FALSE(p.isDone());
}

TEST_F(VPXPlayerTest, ReopeningKeepsTexturesOfTheSameSize)
{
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
    const engine::VPXPlaneTextures& planes = p.getPlaneTextures();
    EXPECT_EQ(planes.y.get(), nullptr);
    p.update();
    const engine::Texture2DGL* y = planes.y.get();
    const GLuint names[3] = {planes.y->m_name, planes.u->m_name, planes.v->m_name};
    p.open("b.ivf");
    p.update();
    EXPECT_EQ(planes.y.get(), y);
    EXPECT_EQ((std::vector<GLuint>{planes.y->m_name, planes.u->m_name, planes.v->m_name}),
              (std::vector<GLuint>{names[0], names[1], names[2]}));
    p.open("c.ivf");
    p.update();
    EXPECT_EQ((std::vector<int>{planes.y->m_width, planes.y->m_height, planes.u->m_width, planes.u->m_height,
                                planes.v->m_width, planes.v->m_height}),
              (std::vector<int>{32, 16, 16, 8, 16, 8}));
    EXPECT_EQ((std::vector<int>{p.getWidth(), p.getHeight()}), (std::vector<int>{32, 16}));
}

TEST_F(VPXPlayerTest, LifecycleWithoutAFileAndAfterAFailedOpen)
{
    IvfWriter writer(64, 48);
    writer.encode(testing_support::flatPictures(64, 48, 3));
    put("good.ivf", writer.bytes());
    std::string bad = writer.bytes();
    bad[3] = 'G';
    put("bad.ivf", bad);

    engine::VPXPlayerGL& p = makePlayer();
    EXPECT_TRUE(p.isDone());
    p.update();
    p.open("good.ivf");
    EXPECT_FALSE(p.isDone());
    EXPECT_EQ(messageOf([&] { p.open("bad.ivf"); }), "Not a valid IVF file: bad.ivf");
    EXPECT_TRUE(p.isDone());
    EXPECT_EQ((std::vector<int>{p.getWidth(), p.getHeight()}), (std::vector<int>{0, 0}));
    EXPECT_EQ(p.getFramesPerSecond(), 0.0f);
    p.update();
    EXPECT_EQ(messageOf([&] { p.open("missing.ivf"); }), "File not found: missing.ivf");
    p.open("good.ivf");
    p.close();
    EXPECT_TRUE(p.isDone());
}

TEST_F(VPXPlayerTest, CraftedFilesReachThePlayer)
{
    IvfWriter writer(64, 48);
    writer.encode(testing_support::flatPictures(64, 48, 4));
    // Frame 2 claims more than the file holds.
    std::string lying = writer.bytes();
    testing_support::patchUInt32(lying, writer.frameOffset(2), 0xFFFFFFFFu);
    put("lying.ivf", lying);
    // An empty frame after the first.
    IvfWriter empty = writer;
    empty.frames.insert(empty.frames.begin() + 1, std::string());
    put("empty.ivf", empty.bytes());
    // A header twice the stream's size.
    IvfWriter larger = writer;
    larger.width = 128;
    larger.height = 96;
    put("larger.ivf", larger.bytes());

    engine::VPXPlayerGL& p = makePlayer();
    p.open("lying.ivf");
    clock->now = 10.0;
    EXPECT_EQ(messageOf([&] { p.update(); }),
              "IVF frame 2 in lying.ivf is larger than the rest of the file (4294967295 > " +
                  std::to_string(lying.size() - writer.frameOffset(2) - 12) + " bytes)");
    EXPECT_TRUE(p.isDone());
    p.update();

    p.open("empty.ivf");
    p.update();
    EXPECT_EQ(readPlane(*p.getPlaneTextures().y)[0], 40);
    clock->now = 1.5 / 30;
    p.update();
    EXPECT_EQ(p.getFramesDecoded(), 2);
    EXPECT_EQ(readPlane(*p.getPlaneTextures().y)[0], 40);

    DebugCapture debug;
    p.open("larger.ivf");
    p.update();
    clock->now = 1.0;
    p.update();
    EXPECT_EQ(debug.count("WARNING! larger.ivf: picture 64x48 differs from the IVF header's 128x96\n"), 1)
        << debug.text();
    // The planes take the picture's size.
    std::vector<uint8_t> y = readPlane(*p.getPlaneTextures().y);
    ASSERT_EQ(y.size(), size_t(64 * 48));
    EXPECT_EQ(y[0], 40 + 16 * 3);
    EXPECT_EQ(y[47 * 64 + 63], 40 + 16 * 3);
}

// A tiny file whose header says 16383 x 16383 makes nothing of that size before a picture shows
// what its frames hold.
TEST_F(VPXPlayerTest, TexturesFollowTheDecodedPictureNotTheHeader)
{
    IvfWriter claim(16383, 16383);
    claim.frames.push_back(testing_support::noise(100, 3));
    ASSERT_EQ(claim.bytes().size(), 144u);
    put("claim.ivf", claim.bytes());
    engine::VPXPlayerGL& p = makePlayer();
    DebugCapture quiet;
    p.open("claim.ivf");
    EXPECT_EQ(messageOf([&] { p.update(); }), "Failed to decode frame");
    EXPECT_EQ(p.getPlaneTextures().y.get(), nullptr);
    EXPECT_EQ((std::vector<int>{p.getWidth(), p.getHeight()}), (std::vector<int>{16383, 16383}));
}

TEST_F(VPXPlayerTest, OutlivesItsRenderer)
{
    IvfWriter writer(64, 48);
    writer.encode(testing_support::flatPictures(64, 48, 2));
    put("v.ivf", writer.bytes());
    DebugCapture quiet;
    std::unique_ptr<engine::VPXPlayer> made(renderer->createVPXPlayer());
    made->open("v.ivf");
    made->update();
    glDebugMessageCallback(nullptr, nullptr);
    renderer.reset();
    EXPECT_EQ(messageOf([&] { made->update(); }), "VPXPlayer's renderer no longer exists");
    EXPECT_EQ(messageOf([&] { made->open("v.ivf"); }), "VPXPlayer's renderer no longer exists");
    EXPECT_TRUE(made->isDone());
    made.reset();
}

} // namespace
