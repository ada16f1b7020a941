// The video player cases both back ends share, run over each: colours and orientation on the
// pixels, the golden video, the update rule, the life of a player without a file or after a
// failed open, a header's size as a claim, the crafted and mutated files, and a player that
// outlives its renderer. Each back end's own cases (its plane uploads, reopening, Direct3D 9's
// device reset, draws and locks) stay in its VPXPlayer test file.
#include "core/src/Exception"
#include "core/src/FileSystem"
#include "core/src/SharedPtr"
#include "engine/resources/RenderableTexture.h"
#include "engine/scene/Graphics.h"
#include "support/CraftedIvf.h"
#include "support/DebugCapture.h"
#include "support/IvfWriter.h"
#include "support/MalformedInput.h"
#include "support/MemoryFileSystem.h"
#include "support/Messages.h"
#include "support/RandomBytes.h"
#include "support/gl/GLTest.h"
#include "support/gl/RendererTest.h"
#include "support/render/BackEndHarness.h"
#include "support/render/GoldenVideo.h"
#include "support/render/PixelChecks.h"
#include "support/render/VideoChecks.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using testing_support::BackEnd;
using testing_support::bands;
using testing_support::channel;
using testing_support::DebugCapture;
using testing_support::IvfWriter;
using testing_support::messageOf;
using testing_support::near;
using testing_support::rgbAt;
using testing_support::SteppedClock;

namespace {

class VPXPlayerTest : public testing_support::BackEndTest<testing_support::RendererHarness>
{
protected:
    static constexpr int kWidth = testing_support::RendererHarness::kWidth;
    static constexpr int kHeight = testing_support::RendererHarness::kHeight;

    void SetUp() override
    {
        core::FileSystem::mount(&files, 0);
        BackEndTest::SetUp();
    }

    void TearDown() override
    {
        player.reset();
        BackEndTest::TearDown();
        core::FileSystem::unmount(&files);
    }

    // A player on the back end's renderer with a stepped clock.
    engine::VPXPlayer& makePlayer()
    {
        clock = new SteppedClock;
        player = harness->newVideoPlayer(clock);
        return *player;
    }

    void put(const std::string& name, const std::string& bytes) { files.add(name, bytes); }

    // One frame: clear, the player's update in the viewport, the back buffer read back.
    core::Image drawn(int x, int y, int width, int height)
    {
        return harness->frame(x, y, width, height, [&] { player->update(); });
    }
    core::Image drawn() { return drawn(0, 0, kWidth, kHeight); }

    std::vector<uint8_t> lumaPlane() { return harness->lumaPlane(*player); }

    testing_support::MemoryFileSystem files;
    std::unique_ptr<engine::VPXPlayer> player;
    SteppedClock* clock = nullptr;
};

TEST_P(VPXPlayerTest, DrawsRgbUprightAtTheViewport)
{
    IvfWriter writer(64, 48);
    writer.encode({bands()});
    put("v.ivf", writer.bytes());
    makePlayer().open("v.ivf");
    const core::Image image = drawn(10, 20, 64, 48);
    auto rgb = [&](int x, int y) { return rgbAt(image, 10 + x, 20 + y); };
    EXPECT_TRUE(near(rgb(8, 30), {191, 191, 191}, 2)) << rgb(8, 30)[0];
    EXPECT_EQ(rgb(24, 30), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(rgb(40, 30), (std::vector<int>{255, 255, 255}));
    EXPECT_TRUE(near(rgb(56, 30), {255, 0, 0}, 3)) << rgb(56, 30)[0] << " " << rgb(56, 30)[1] << " " << rgb(56, 30)[2];
    // The picture's top row is on top.
    EXPECT_EQ(rgb(8, 4), (std::vector<int>{0, 0, 0}));
    // At the video's own size block edges stay sharp (on Direct3D 9 through the half-pixel
    // offset).
    EXPECT_TRUE(near(rgb(15, 16), {191, 191, 191}, 2));
    EXPECT_TRUE(near(rgb(0, 47), {191, 191, 191}, 2));
    EXPECT_EQ(rgb(16, 16), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(rgb(8, 15), (std::vector<int>{0, 0, 0}));
    // Nothing outside the viewport.
    EXPECT_EQ(channel(image, 9, 40, 0), 0);
    EXPECT_EQ(channel(image, 18, 19, 0), 0);
    EXPECT_EQ(channel(image, 18, 68, 0), 0);
}

// A video drawn into a 64 x 48 target covers exactly the pixels the target's viewport puts it
// on, counted from the target's top left.
TEST_P(VPXPlayerTest, DrawnIntoATargetItFillsTheTargetsViewport)
{
    const int tw = 64, th = 48;
    IvfWriter writer(tw, th);
    writer.encode(testing_support::flatPictures(tw, th, 1, 235));
    put("v.ivf", writer.bytes());
    makePlayer().open("v.ivf");
    core::SharedPtr<engine::RenderableTexture> target(harness->renderer().createRenderBuffer(tw, th, 0));
    const struct
    {
        const char* name;
        int viewport[4];
    } cases[] = {{"the target's viewport", {0, 0, tw, th}}, {"a viewport inside the target", {8, 4, 32, 24}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        harness->frame(0, 0, kWidth, kHeight, [&] {
            engine::g_graphics->setRenderTarget(target.get());
            engine::g_graphics->clear(core::Color(0, 0, 0, 255));
            harness->renderer().setViewport(c.viewport[0], c.viewport[1], c.viewport[2], c.viewport[3]);
            player->update();
            engine::g_graphics->setRenderTarget(nullptr);
        });
        const core::Image image = harness->targetImage(*target);
        const int* v = c.viewport;
        int wrong = 0;
        for (int y = 0; y < th; ++y)
            for (int x = 0; x < tw; ++x) {
                const bool in = x >= v[0] && x < v[0] + v[2] && y >= v[1] && y < v[1] + v[3];
                const int red = channel(image, x, y, 0);
                wrong += in ? red < 240 : red != 0;
            }
        EXPECT_EQ(0, wrong) << "first row " << channel(image, 0, 0, 0) << ", last row " << channel(image, 0, th - 1, 0);
    }
}

TEST_P(VPXPlayerTest, GoldenVideoInAViewport)
{
    // Stretched into a viewport of another size.
    put("v.ivf", testing_support::goldenVideoFile());
    makePlayer().open("v.ivf");
    harness->renderer().m_clearColor = core::Color(0, 0, 64, 255);
    EXPECT_TRUE(testing_support::matchesGolden(drawn(20, 15, 120, 60), harness->videoGolden()));
}

TEST_P(VPXPlayerTest, DecodesWhatTheClockMakesDue)
{
    IvfWriter thirty(64, 48, 30);
    thirty.encode(testing_support::flatPictures(64, 48, 10));
    IvfWriter twentyFour(64, 48, 24);
    twentyFour.encode(testing_support::flatPictures(64, 48, 20, 40, 8));
    put("30.ivf", thirty.bytes());
    put("24.ivf", twentyFour.bytes());

    engine::VPXPlayer& p = makePlayer();
    p.open("30.ivf");
    EXPECT_EQ(harness->framesPerSecond(p), 30.0f);
    drawn();
    EXPECT_EQ(harness->framesDecoded(p), 1);
    EXPECT_EQ(lumaPlane()[0], 40);
    clock->now = 1.0;
    const core::Image last = drawn();
    EXPECT_EQ(harness->framesDecoded(p), 31);
    EXPECT_EQ(lumaPlane()[0], 40 + 16 * 9);
    // Y 184 on the screen: (184 - 16) x 255 / 219.
    EXPECT_TRUE(near(rgbAt(last, 80, 45), {196, 196, 196}, 2)) << rgbAt(last, 80, 45)[0];
    EXPECT_TRUE(p.isDone());
    // Further updates draw the last picture again.
    clock->now = 2.0;
    const core::Image again = drawn();
    EXPECT_EQ(lumaPlane()[0], 40 + 16 * 9);
    EXPECT_EQ(rgbAt(again, 80, 45), rgbAt(last, 80, 45));

    p.open("24.ivf");
    EXPECT_EQ(harness->framesPerSecond(p), 24.0f);
    clock->now = 0.5;
    drawn();
    EXPECT_EQ(harness->framesDecoded(p), 13);
    EXPECT_EQ(lumaPlane()[0], 40 + 8 * 12);
    EXPECT_FALSE(p.isDone());
}

TEST_P(VPXPlayerTest, LifecycleWithoutAFileAndAfterAFailedOpen)
{
    for (const auto& file : testing_support::goodAndBadVideos())
        put(file.first, file.second);

    engine::VPXPlayer& p = makePlayer();
    EXPECT_TRUE(p.isDone());
    drawn();
    p.open("good.ivf");
    EXPECT_FALSE(p.isDone());
    EXPECT_EQ(messageOf([&] { p.open("bad.ivf"); }), "Not a valid IVF file: bad.ivf");
    EXPECT_TRUE(p.isDone());
    EXPECT_EQ((std::vector<int>{p.getWidth(), p.getHeight()}), (std::vector<int>{0, 0}));
    EXPECT_EQ(harness->framesPerSecond(p), 0.0f);
    drawn();
    EXPECT_EQ(messageOf([&] { p.open("missing.ivf"); }), "File not found: missing.ivf");
    p.open("good.ivf");
    p.close();
    EXPECT_TRUE(p.isDone());
}

// A header's size is a claim: a tiny file that says 16383 x 16383 makes nothing of that size
// before a picture shows what the frames hold, and a picture smaller than the header is all the
// textures hold.
TEST_P(VPXPlayerTest, TexturesFollowTheDecodedPictureNotTheHeader)
{
    IvfWriter claim(16383, 16383);
    claim.frames.push_back(testing_support::noise(100, 3));
    ASSERT_EQ(claim.bytes().size(), 144u);
    put("claim.ivf", claim.bytes());
    IvfWriter over = testing_support::tenFlatFrames();
    over.width = over.height = 16383;
    put("over.ivf", over.bytes());

    engine::VPXPlayer& p = makePlayer();
    DebugCapture quiet;
    p.open("claim.ivf");
    EXPECT_EQ((std::vector<int>{p.getWidth(), p.getHeight()}), (std::vector<int>{16383, 16383}));
    EXPECT_EQ(messageOf([&] { drawn(); }), "Failed to decode frame");
    EXPECT_TRUE(lumaPlane().empty());
    EXPECT_TRUE(harness->drawnPlaneSizes(p).empty());
    EXPECT_EQ((std::vector<int>{p.getWidth(), p.getHeight()}), (std::vector<int>{16383, 16383}));

    p.open("over.ivf");
    drawn();
    EXPECT_EQ(harness->drawnPlaneSizes(p), (std::vector<int>{64, 48, 32, 24}));
    EXPECT_EQ(lumaPlane()[0], 40);
}

// What playing a file through the player gives, in the table's words: the error (with whether
// the video is then done), or "played" and the last picture's top-left luma.
std::string playerOutcome(const std::string& fileOutcome)
{
    const size_t luma = fileOutcome.find(" luma ");
    return luma == std::string::npos ? fileOutcome : "played, luma" + fileOutcome.substr(luma + 5);
}

TEST_P(VPXPlayerTest, CraftedFilesGiveTheirTextOrTheirMendedBehaviour)
{
    // A fresh player a row: the decoder keeps its reference frames across opens.
    auto play = [&](const std::string& bytes) -> std::string {
        engine::VPXPlayer& p = makePlayer();
        put("v.ivf", bytes);
        DebugCapture quiet;
        try {
            p.open("v.ivf");
        } catch (const core::Exception& e) {
            return e.getMessage();
        }
        // One frame a step, and a bound that a hang would cross.
        for (int step = 0; step < 40 && !p.isDone(); ++step) {
            clock->now = step / 30.0;
            try {
                drawn(0, 0, 64, 48);
            } catch (const core::Exception& e) {
                return std::string(e.getMessage()) + (p.isDone() ? ", at end" : ", not at end");
            }
        }
        if (!p.isDone())
            return "not done after 40 steps";
        return "played, luma " + std::to_string(lumaPlane()[0]);
    };
    for (const testing_support::CraftedIvf& c : testing_support::craftedIvfFiles())
        EXPECT_EQ(play(c.bytes), playerOutcome(c.expected)) << c.name;

    IvfWriter writer(64, 48);
    writer.encode(testing_support::flatPictures(64, 48, 4));
    // Frame 2 claims more than the file holds: the error names it, and the video is done.
    std::string lying = writer.bytes();
    testing_support::patchUInt32(lying, writer.frameOffset(2), 0xFFFFFFFFu);
    put("lying.ivf", lying);
    engine::VPXPlayer& p = makePlayer();
    p.open("lying.ivf");
    clock->now = 10.0;
    EXPECT_EQ(messageOf([&] { drawn(); }),
              "IVF frame 2 in lying.ivf is larger than the rest of the file (4294967295 > " +
                  std::to_string(lying.size() - writer.frameOffset(2) - 12) + " bytes)");
    EXPECT_TRUE(p.isDone());
    drawn();

    // An empty frame after the first keeps the first picture and counts as decoded.
    IvfWriter empty = writer;
    empty.frames.insert(empty.frames.begin() + 1, std::string());
    put("empty.ivf", empty.bytes());
    clock->now = 0;
    p.open("empty.ivf");
    drawn();
    EXPECT_EQ(lumaPlane()[0], 40);
    clock->now = 1.5 / 30;
    drawn();
    EXPECT_EQ(harness->framesDecoded(p), 2);
    EXPECT_EQ(lumaPlane()[0], 40);

    // A header larger than the pictures: the planes take the picture's size, with one warning.
    IvfWriter larger = testing_support::tenFlatFrames();
    larger.width = 128;
    larger.height = 96;
    put("larger.ivf", larger.bytes());
    DebugCapture debug;
    clock->now = 0;
    p.open("larger.ivf");
    drawn();
    clock->now = 1.0;
    drawn();
    EXPECT_EQ(debug.count("WARNING! larger.ivf: picture 64x48 differs from the IVF header's 128x96\n"), 1)
        << debug.text();
    const std::vector<uint8_t> y = lumaPlane();
    ASSERT_EQ(y.size(), size_t(64 * 48));
    EXPECT_EQ(y[0], 184);
    EXPECT_EQ(y[47 * 64 + 63], 184);
    EXPECT_EQ((std::vector<int>{p.getWidth(), p.getHeight()}), (std::vector<int>{128, 96}));
    // A stray tail ends the video, with its warning.
    put("tail.ivf", testing_support::tenFlatFrames().bytes() + "\x01\x02\x03");
    p.open("tail.ivf");
    clock->now = 1.0;
    drawn();
    EXPECT_TRUE(p.isDone());
    EXPECT_EQ(debug.count("WARNING! tail.ivf ends with 3 bytes that are not a frame\n"), 1) << debug.text();
}

TEST_P(VPXPlayerTest, MutatedFilesNeverCrash)
{
    engine::VPXPlayer& p = makePlayer();
    testing_support::mutateAndParse(testing_support::tenFlatFrames().bytes(), 60, 57, [&](const std::string& bytes) {
        put("v.ivf", bytes);
        DebugCapture quiet;
        try {
            p.open("v.ivf");
            for (int step = 0; step < 12 && !p.isDone(); ++step) {
                clock->now = step / 30.0;
                drawn(0, 0, 64, 48);
            }
        } catch (const core::Exception&) {
        }
    });
}

TEST_P(VPXPlayerTest, OutlivesItsRenderer)
{
    IvfWriter writer(64, 48);
    writer.encode(testing_support::flatPictures(64, 48, 2));
    put("v.ivf", writer.bytes());
    DebugCapture quiet;
    std::unique_ptr<engine::VPXPlayer> made(harness->renderer().createVPXPlayer());
    made->open("v.ivf");
    harness->frame(0, 0, kWidth, kHeight, [&] { made->update(); });
    harness->releaseRenderer();
    EXPECT_EQ(messageOf([&] { made->update(); }), "VPXPlayer's renderer no longer exists");
    EXPECT_EQ(messageOf([&] { made->open("v.ivf"); }), "VPXPlayer's renderer no longer exists");
    EXPECT_TRUE(made->isDone());
    made.reset();
}

INSTANTIATE_TEST_SUITE_P(BackEnds, VPXPlayerTest, ::testing::ValuesIn(testing_support::allBackEnds()),
                         testing_support::backEndParamName);

} // namespace
