// The IVF reader and the VP8 decoder without GL: the header rules, the frame loop, and crafted
// files made from videos encoded at test time.
#include "core/src/Exception"
#include "core/src/FileSystem"
#include "engine/assets/IvfFile.h"
#include "engine/assets/Vp8Decoder.h"
#include "support/CraftedIvf.h"
#include "support/DebugCapture.h"
#include "support/IvfWriter.h"
#include "support/MalformedInput.h"
#include "support/MemoryFileSystem.h"
#include "support/Messages.h"
#include "support/StateGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using testing_support::DebugCapture;
using testing_support::I420Picture;
using testing_support::IvfWriter;
using testing_support::messageOf;

namespace {

// Plain functions, tested without a file or a decoder: the frame rate from the header's two
// numbers, the count of frames due at a time, and the side of a chroma plane.
TEST(IvfRulesTest, FramesPerSecondDueCountAndChromaSides)
{
    struct Rate
    {
        int32_t rate, scale;
        float fps;
    };
    // The rate is the first number divided by the second, so 25 / 2 is 12.5. A zero or negative
    // part and the 1000 frames per second fall back to 30, while 120 is still accepted.
    const Rate rates[] = {{30, 1, 30}, {1000, 1, 30}, {120, 1, 120}, {24, 1, 24}, {25, 2, 12.5f},
                          {0, 1, 30},  {30, 0, 30},   {30, -5, 30},  {-24, 1, 30}};
    for (const Rate& r : rates)
        EXPECT_EQ(engine::ivfFramesPerSecond(r.rate, r.scale), r.fps) << r.rate << "/" << r.scale;

    struct Due
    {
        double seconds;
        float fps;
        int64_t due;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The first frame is due at time 0, hence the one on top: 0.1 s at 30 is 3 + 1 = 4. Negative
    // times and NaN count as the start. Huge and infinite times are held at a count that still
    // fits into int64_t.
    const Due dues[] = {{0, 30, 1},         {0.1, 30, 4},      {1, 30, 31},     {1, 24, 25},
                        {-5, 30, 1},        {std::nan(""), 30, 1}, {inf, 30, 4000000000000000001LL},
                        {1e30, 120, 4000000000000000001LL}};
    for (const Due& d : dues)
        EXPECT_EQ(engine::ivfFramesDue(d.seconds, d.fps), d.due) << d.seconds << " s at " << d.fps;

    // Halves and rounds down, 641 to 320, but does not go below 1, so sides of 1 and 0 both give
    // 1.
    const int sides[][2] = {{641, 320}, {361, 180}, {640, 320}, {1, 1}, {0, 1}, {65, 32}};
    for (const auto& s : sides)
        EXPECT_EQ(engine::chromaSide(s[0]), s[1]) << s[0];
}

TEST(Vp8PlaneCopyTest, ClampsToThePlaneAndPacksRows)
{
    // A 5 x 3 plane at stride 8, copied into 4 x 4 and 6 x 2 staging.
    std::vector<uint8_t> plane(8 * 3, 0xEE);
    // A pixel holds row * 10 + column, and the three bytes after each row keep 0xEE, so a copy
    // that ignores the stride brings padding into the result.
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 5; ++col)
            plane[size_t(row * 8 + col)] = uint8_t(row * 10 + col);
    engine::VideoPlane source;
    source.data = plane.data();
    source.stride = 8;
    source.width = 5;
    source.height = 3;
    // Filled with 0xFF so that bytes the copy did not write can be told apart.
    std::vector<uint8_t> staging(16, 0xFF);
    int w = 0, h = 0;
    // The copied size is the smaller of plane and staging on each axis: 4 of 5 columns and 3 of 3
    // rows. That is 12 bytes, so the last four keep 0xFF.
    engine::copyPlaneClamped(source, 4, 4, staging.data(), w, h);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(staging, (std::vector<uint8_t>{0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23, 0xFF, 0xFF, 0xFF, 0xFF}));
    std::vector<uint8_t> wide(12, 0xFF);
    // Here the plane is the narrower one. Rows are packed at the copied width of 5, not at the
    // staging width of 6, so the second row starts at byte 5.
    engine::copyPlaneClamped(source, 6, 2, wide.data(), w, h);
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(wide, (std::vector<uint8_t>{0, 1, 2, 3, 4, 10, 11, 12, 13, 14, 0xFF, 0xFF}));
}

class IvfFileTest : public ::testing::Test
{
protected:
    void SetUp() override { core::FileSystem::mount(&files, 0); }

    // The file as "v.ivf" in front of every other file system.
    void put(const std::string& bytes) { files.add("v.ivf", bytes); }

    // Reads the whole of v.ivf as a player does, one frame per step, and describes what came
    // out: "<frames read> frames, <pictures> pictures, last <w>x<h> luma <top-left>" or the
    // error, followed by whether the file then stands at its end.
    std::string play(const std::string& bytes)
    {
        put(bytes);
        std::string out;
        int pictures = 0;
        engine::VideoPicture last;
        // Two levels of catch: a failure while opening the file gives the message alone, since
        // there is no file to ask about its end. A failure while reading or decoding is caught
        // inside, where file is still in scope.
        try {
            engine::IvfFile file("v.ivf");
            engine::Vp8Decoder decoder;
            core::Array<uint8_t> buffer;
            try {
                while (!file.isAtEnd()) {
                    uint32_t size = file.readFrame(buffer);
                    // Passes the size that readFrame returned and not the length of the buffer,
                    // which is reused from frame to frame.
                    decoder.decode(buffer.data(), size);
                    engine::VideoPicture picture;
                    // A frame may give no picture. The count goes up by one for a step that gave
                    // any, whatever number takePictures returned.
                    if (decoder.takePictures(picture) > 0) {
                        ++pictures;
                        last = picture;
                        // Reports the luma size, which IvfFile compares with its header; the
                        // warnings about another size come from this call.
                        file.notePictureSize(picture.planes[0].width, picture.planes[0].height);
                    }
                }
            } catch (const core::Exception& e) {
                out = std::string(e.getMessage()) + (file.isAtEnd() ? ", at end" : ", not at end");
                return out;
            }
            // Stays inside the outer try because the picture's planes are pointers to pixel data,
            // read here while the decoder still exists.
            out = std::to_string(file.getFramesRead()) + " frames, " + std::to_string(pictures) + " pictures";
            if (pictures)
                out += ", last " + std::to_string(last.planes[0].width) + "x" + std::to_string(last.planes[0].height) +
                       " luma " + std::to_string(last.planes[0].data[0]);
        } catch (const core::Exception& e) {
            out = e.getMessage();
        }
        return out;
    }

    // Members are built in this order and destroyed in reverse, so state is there before files and
    // outlives it.
    testing_support::StateGuard state;
    testing_support::MemoryFileSystem files;
};

TEST_F(IvfFileTest, ReadsTheHeaderAndEveryFrame)
{
    IvfWriter writer = testing_support::tenFlatFrames(24);
    put(writer.bytes());
    engine::IvfFile file("v.ivf");
    EXPECT_EQ(file.getWidth(), 64);
    EXPECT_EQ(file.getHeight(), 48);
    EXPECT_EQ(file.getFramesPerSecond(), 24.0f);
    core::Array<uint8_t> buffer;
    // Reads through to the end with one buffer and compares each frame byte for byte with what the
    // writer stored, using the returned size as the length.
    for (size_t i = 0; i < writer.frames.size(); ++i) {
        ASSERT_FALSE(file.isAtEnd()) << i;
        uint32_t size = file.readFrame(buffer);
        ASSERT_EQ(size, writer.frames[i].size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), size), writer.frames[i]) << i;
    }
    EXPECT_TRUE(file.isAtEnd());
    EXPECT_EQ(file.getFramesRead(), 10);
}

TEST_F(IvfFileTest, DecodesFlatBlocksExactly)
{
    // Luma 180 on the left 32 columns, 16 on the right; chroma of red.
    I420Picture picture(64, 48, 16, 90, 240);
    // The edge at column 32 is a multiple of 16, the side of a VP8 macroblock, so no block holds
    // both values.
    picture.fill(0, 0, 32, 48, 180);
    IvfWriter writer(64, 48);
    writer.encode({picture});
    put(writer.bytes());
    // Has to be in place before the decoder is constructed, as the constructor already prints the
    // line that is checked.
    DebugCapture debug;
    engine::IvfFile file("v.ivf");
    engine::Vp8Decoder decoder;
    EXPECT_EQ(debug.text(), "Using " + std::string(decoder.getName()) + "\n");
    core::Array<uint8_t> buffer;
    decoder.decode(buffer.data(), file.readFrame(buffer));
    engine::VideoPicture decoded;
    ASSERT_EQ(decoder.takePictures(decoded), 1);
    const engine::VideoPlane& y = decoded.planes[0];
    ASSERT_EQ(y.width, 64);
    ASSERT_EQ(y.height, 48);
    // Rows may be padded, so the loop below steps by stride and not by width.
    EXPECT_GE(y.stride, 64);
    for (int row = 0; row < 48; ++row)
        for (int col = 0; col < 64; ++col)
            ASSERT_EQ(y.data[row * y.stride + col], col < 32 ? 180 : 16) << col << "," << row;
    // Chroma planes have half the luma side, 64 / 2 = 32.
    EXPECT_EQ(decoded.planes[1].width, 32);
    EXPECT_EQ(decoded.planes[1].data[0], 90);
    EXPECT_EQ(decoded.planes[2].data[0], 240);
}

TEST_F(IvfFileTest, CraftedFiles)
{
    // Each entry brings its own expected text in the format that play returns, so a change to that
    // format means changing those entries as well.
    for (const testing_support::CraftedIvf& c : testing_support::craftedIvfFiles()) {
        DebugCapture quiet;
        EXPECT_EQ(play(c.bytes), c.expected) << c.name;
    }
}

TEST_F(IvfFileTest, WarnsOnceAboutAStrayTailAndAPictureOfAnotherSize)
{
    const std::string valid = testing_support::tenFlatFrames().bytes();
    // An IVF frame header takes 12 bytes, so 11 is the longest tail that cannot hold one. The ten
    // whole frames before it must still play.
    for (int tail : {1, 11}) {
        DebugCapture debug;
        EXPECT_EQ(play(valid + std::string(size_t(tail), '\x01')), "10 frames, 10 pictures, last 64x48 luma 184");
        EXPECT_EQ(debug.count("WARNING! v.ivf ends with " + std::to_string(tail) + " bytes that are not a frame\n"), 1)
            << debug.text();
        // Counting the bare prefix as well makes sure that no other warning was printed.
        EXPECT_EQ(debug.count("WARNING!"), 1) << debug.text();
    }

    // A 32 x 16 key frame in the middle of a 64 x 48 stream.
    IvfWriter mixed = testing_support::tenFlatFrames();
    IvfWriter small(32, 16);
    small.encode(testing_support::flatPictures(32, 16, 1, 100));
    // Puts the small key frame at index 5, so the picture size changes after five frames that
    // match the header.
    mixed.frames.insert(mixed.frames.begin() + 5, small.frames[0]);
    IvfWriter larger = testing_support::tenFlatFrames();
    // Changes only the header. The frames still decode to 64x48, so each picture differs from it,
    // yet the warning may appear just once.
    larger.width = 128;
    larger.height = 96;
    const struct
    {
        std::string bytes;
        const char* warning;
    } cases[] = {
        {mixed.bytes(), "WARNING! v.ivf: picture 32x16 differs from the IVF header's 64x48\n"},
        {larger.bytes(), "WARNING! v.ivf: picture 64x48 differs from the IVF header's 128x96\n"},
    };
    for (const auto& c : cases) {
        DebugCapture debug;
        play(c.bytes);
        EXPECT_EQ(debug.count(c.warning), 1) << debug.text();
        EXPECT_EQ(debug.count("WARNING!"), 1) << debug.text();
    }
}

TEST_F(IvfFileTest, MutatedFilesNeverCrash)
{
    const std::string valid = testing_support::tenFlatFrames().bytes();
    // play turns a core::Exception into text, which is ignored here. The test fails only through a
    // crash or an exception of another type.
    testing_support::mutateAndParse(valid, 200, 11, [&](const std::string& bytes) {
        DebugCapture quiet;
        play(bytes);
    });
}

} // namespace
