// The Direct3D 9 video player's own cases on the strict headless device (padded pitches,
// poisoned new default-pool textures), its clock stepped by hand: staged planes against the
// decoder, reopening, a device reset of a paused video, the draws of an update, a failed lock
// and the shaders' names. The cases both back ends share run over each in
// tests/cross/VPXPlayer_test.cpp.
#include "core/src/FileSystem"
#include "d3d/Textures.h"
#include "engine/assets/Vp8Decoder.h"
#include "engine/d3d9/VPXPlayerD3D9.h"
#include "support/CraftedIvf.h"
#include "support/DebugCapture.h"
#include "support/IvfWriter.h"
#include "support/MalformedInput.h"
#include "support/MemoryFileSystem.h"
#include "support/Messages.h"
#include "support/d3d9renderer/RendererD3D9Test.h"
#include "support/d3d9renderer/ShaderContract.h"
#include "support/render/GoldenVideo.h"
#include "support/render/PixelChecks.h"
#include "support/render/VideoChecks.h"
#include "support/render/VideoPlayerTest.h"

#include <algorithm>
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
using testing_support::readStaging;
using testing_support::rgbAt;
using testing_support::SteppedClock;

namespace {

class VPXPlayerD3D9Test
    : public testing_support::VideoPlayerTest<testing_support::RendererD3D9Test, engine::VPXPlayerD3D9>
{
protected:
    engine::VPXPlayerD3D9& makePlayer() { return startPlayer(context()); }

    // One frame: clear, the player's update in the viewport, the back buffer read back.
    core::Image drawn(int x, int y, int width, int height)
    {
        renderer->beginRender();
        renderer->setViewport(x, y, width, height);
        try {
            player->update();
        } catch (...) {
            renderer->endRender();
            throw;
        }
        core::Image image = readBackBuffer();
        renderer->endRender();
        return image;
    }

    std::vector<uint8_t> stagedY() { return readStaging(*player->getStagingPlanes().y.get()); }
};

TEST_F(VPXPlayerD3D9Test, StagingHoldsTheDecodedPlanesAtThePaddedPitch)
{
    for (const auto& size : testing_support::kUploadSizes) {
        SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
        DebugCapture quiet;
        testing_support::DecodedGradient frame;
        ASSERT_NO_FATAL_FAILURE(testing_support::decodeGradient(size[0], size[1], frame));
        put("v.ivf", frame.file);

        engine::VPXPlayerD3D9& p = makePlayer();
        p.open("v.ivf");
        drawn(0, 0, kWidth, kHeight);
        const engine::VPXPlayerD3D9::Planes& staging = p.getStagingPlanes();
        const engine::VPXPlayerD3D9::Planes& display = p.getDisplayPlanes();
        const int cw = engine::chromaSide(size[0]), ch = engine::chromaSide(size[1]);
        EXPECT_EQ((std::vector<int>{display.y->getWidth(), display.y->getHeight(), display.u->getWidth(),
                                    display.v->getHeight()}),
                  (std::vector<int>{size[0], size[1], cw, ch}));
        EXPECT_EQ(display.y->getFormat(), d3d9::Format::A8);
        EXPECT_EQ(display.y->getPool(), d3d9::Pool::Default);
        EXPECT_EQ(staging.y->getPool(), d3d9::Pool::SystemMem);
        int pitch = 0;
        EXPECT_EQ(readStaging(*staging.y.get(), &pitch), frame.planes[0]);
        EXPECT_GT(pitch, size[0]) << "the strict layer pads pitches";
        EXPECT_EQ(readStaging(*staging.u.get()), frame.planes[1]);
        EXPECT_EQ(readStaging(*staging.v.get()), frame.planes[2]);
    }
}

TEST_F(VPXPlayerD3D9Test, ReopeningKeepsTexturesOfTheSameSize)
{
    for (const char* name : {"a.ivf", "b.ivf"}) {
        IvfWriter writer(64, 48);
        writer.encode(testing_support::flatPictures(64, 48, 1));
        put(name, writer.bytes());
    }
    IvfWriter other(32, 16);
    other.encode(testing_support::flatPictures(32, 16, 1));
    put("c.ivf", other.bytes());

    engine::VPXPlayerD3D9& p = makePlayer();
    const engine::VPXPlayerD3D9::Planes& staging = p.getStagingPlanes();
    const engine::VPXPlayerD3D9::Planes& display = p.getDisplayPlanes();
    auto textures = [&] {
        return std::vector<d3d9::BaseTexture9*>{staging.y->getD3DTexture(), staging.u->getD3DTexture(),
                                                staging.v->getD3DTexture(), display.y->getD3DTexture(),
                                                display.u->getD3DTexture(), display.v->getD3DTexture()};
    };
    // The textures come with the first picture, at its size.
    p.open("a.ivf");
    EXPECT_EQ(staging.y.get(), nullptr);
    drawn(0, 0, kWidth, kHeight);
    // Held here, the six cannot be freed and their addresses taken again.
    const std::vector<d3d9::BaseTexture9*> first = textures();
    for (d3d9::BaseTexture9* texture : first)
        texture->addRef();
    p.open("b.ivf");
    drawn(0, 0, kWidth, kHeight);
    EXPECT_EQ(textures(), first);
    p.open("c.ivf");
    drawn(0, 0, kWidth, kHeight);
    const std::vector<d3d9::BaseTexture9*> third = textures();
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(std::count(first.begin(), first.end(), third[i]), 0) << i;
    // The player let go of the old six.
    for (d3d9::BaseTexture9* texture : first)
        EXPECT_EQ(texture->release(), 0u);
    EXPECT_EQ((std::vector<int>{staging.y->getWidth(), staging.y->getHeight(), staging.u->getWidth(),
                                staging.v->getHeight(), display.y->getWidth(), display.y->getHeight(),
                                display.u->getWidth(), display.v->getHeight()}),
              (std::vector<int>{32, 16, 16, 8, 32, 16, 16, 8}));
    EXPECT_EQ((std::vector<int>{p.getWidth(), p.getHeight()}), (std::vector<int>{32, 16}));
}

// The display textures come back poisoned from a reset; a paused or finished video has no new
// picture to refill them, so the staging is copied again before the next draw. A picture that
// comes due while the device is lost is staged then and shown after the reset.
TEST_F(VPXPlayerD3D9Test, ADeviceResetRedrawsTheStagedPicture)
{
    IvfWriter writer(64, 48);
    writer.encode({bands(), testing_support::I420Picture(64, 48, 120)});
    put("v.ivf", writer.bytes());
    const struct
    {
        const char* name;
        double before, whileLost;
        // At a point of the Y 180 band; Y 120 is 121.
        int grey;
    } rows[] = {
        {"paused on the first picture", 0.0, 0.0, 191},
        {"finished", 10.0, 10.0, 121},
        {"the second picture due while lost", 0.0, 1.5 / 30, 121},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        engine::VPXPlayerD3D9& p = makePlayer();
        p.open("v.ivf");
        clock->now = row.before;
        const core::Image before = drawn(10, 20, 64, 48);
        control()->loseDevice();
        EXPECT_FALSE(renderer->isReadyToRender());
        // A script that skips the readiness test.
        clock->now = row.whileLost;
        renderer->beginRender();
        p.update();
        renderer->endRender();
        control()->allowReset();
        ASSERT_TRUE(renderer->isReadyToRender());
        const core::Image after = drawn(10, 20, 64, 48);
        EXPECT_TRUE(near(rgbAt(after, 10 + 8, 20 + 30), std::vector<int>(3, row.grey), 2))
            << rgbAt(after, 10 + 8, 20 + 30)[0];
        if (row.before != row.whileLost)
            continue;
        for (int y = 20; y < 20 + 48; ++y)
            for (int x = 10; x < 10 + 64; ++x)
                ASSERT_EQ(rgbAt(after, x, y), rgbAt(before, x, y)) << x << ", " << y;
    }
}

TEST_F(VPXPlayerD3D9Test, WithoutAFileUpdateDrawsNothingAndTheVideoIsDone)
{
    for (const auto& file : testing_support::goodAndBadVideos())
        put(file.first, file.second);

    engine::VPXPlayerD3D9& p = makePlayer();
    auto drawsOfAnUpdate = [&] {
        control()->resetCounters();
        drawn(0, 0, kWidth, kHeight);
        return control()->counter(d3d9::Counter::Draws);
    };
    EXPECT_TRUE(p.isDone());
    EXPECT_EQ(drawsOfAnUpdate(), 0u);
    p.open("good.ivf");
    EXPECT_FALSE(p.isDone());
    EXPECT_EQ(drawsOfAnUpdate(), 1u);
    EXPECT_EQ(messageOf([&] { p.open("bad.ivf"); }), "Not a valid IVF file: bad.ivf");
    EXPECT_TRUE(p.isDone());
    EXPECT_EQ((std::vector<int>{p.getWidth(), p.getHeight()}), (std::vector<int>{0, 0}));
    EXPECT_EQ(drawsOfAnUpdate(), 0u);
    EXPECT_EQ(messageOf([&] { p.open("missing.ivf"); }), "File not found: missing.ivf");
    p.open("good.ivf");
    p.close();
    EXPECT_TRUE(p.isDone());
    EXPECT_EQ(drawsOfAnUpdate(), 0u);
}

TEST_F(VPXPlayerD3D9Test, AFailedLockGivesTheDirect3DError)
{
    IvfWriter writer(64, 48);
    writer.encode(testing_support::flatPictures(64, 48, 2));
    put("v.ivf", writer.bytes());
    engine::VPXPlayerD3D9& p = makePlayer();
    p.open("v.ivf");
    drawn(0, 0, kWidth, kHeight);
    // Locked behind the player's back: its own lock of the level for the next picture fails.
    d3d::Texture2D& y = *p.getStagingPlanes().y.get();
    y.lockRect(0);
    clock->now = 1.5 / 30;
    {
        testing_support::ExpectD3D9Violation expected("LockRect of a level that is already locked");
        EXPECT_EQ(messageOf([&] { drawn(0, 0, kWidth, kHeight); }), "D3DError - LockRect failed: D3DERR_INVALIDCALL");
    }
    y.unlockRect(0);
}

TEST(VPXShaderContract, TheVideoPairReadsItsNames)
{
    const testing_support::ShaderContractRow rows[] = {
        {"vpx.hlsl", "main_vs", "vs_3_0", {}, {"g_texcoordOffset"}},
        {"vpx.hlsl", "main_ps", "ps_3_0", {}, {"g_texY", "g_texU", "g_texV"}},
    };
    for (const auto& row : rows)
        EXPECT_TRUE(testing_support::meetsShaderContract(row)) << row.entryPoint;
}

} // namespace
