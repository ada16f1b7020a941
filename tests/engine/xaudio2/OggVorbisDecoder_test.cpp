#include "core/src/FileSystem"
#include "engine/xaudio2/OggVorbisDecoder.h"
#include "support/DebugCapture.h"
#include "support/MemoryFileSystem.h"
#include "support/Messages.h"
#include "support/StateGuard.h"
#include "support/audio/VorbisEncoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using testing_support::messageOf;

namespace {

class OggVorbisDecoderTest : public ::testing::Test
{
protected:
    void SetUp() override { core::FileSystem::mount(&files, 0); }

    testing_support::StateGuard state;
    testing_support::MemoryFileSystem files;
};

// Everything the decoder gives, decoded in blocks of the given size.
std::vector<int16_t> decodeAll(engine::OggVorbisDecoder& decoder, int block = 131072)
{
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> buffer(static_cast<size_t>(block));
    bool ended = false;
    while (!ended) {
        int n = decoder.fill(buffer.data(), block, ended);
        EXPECT_TRUE(n == block || ended);
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + n);
    }
    std::vector<int16_t> samples(bytes.size() / 2);
    if (!samples.empty())
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

} // namespace

TEST_F(OggVorbisDecoderTest, DecodesSampleExactLengths)
{
    for (int channels : {1, 2}) {
        for (int frames : {0, 1, 1000, 32768, 65536, 100000}) {
            SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(frames) + " frames");
            files.add("s.ogg", testing_support::encodeVorbisSine(channels, 44100, frames));
            engine::OggVorbisDecoder decoder("s.ogg");
            EXPECT_EQ(decoder.getChannels(), channels);
            EXPECT_EQ(decoder.getRate(), 44100);
            std::vector<int16_t> samples = decodeAll(decoder);
            ASSERT_EQ(samples.size(), static_cast<size_t>(frames * channels));
            float worst = 0;
            for (int i = 0; i < frames; ++i)
                for (int c = 0; c < channels; ++c)
                    worst = std::max(worst, std::fabs(samples[static_cast<size_t>(i * channels + c)] / 32768.0f -
                                                      testing_support::vorbisSineValue(44100, i)));
            EXPECT_LT(worst, 0.1f);
            // A rewind gives the same length again, here in smaller blocks.
            decoder.rewind();
            EXPECT_EQ(decodeAll(decoder, 12012).size(), samples.size());
        }
    }
}

TEST_F(OggVorbisDecoderTest, RefusesBadStreams)
{
    EXPECT_EQ(messageOf([] { engine::OggVorbisDecoder d("missing.ogg"); }), "File not found: missing.ogg");
    for (const testing_support::BadVorbisFile& bad : testing_support::badVorbisFiles()) {
        files.add(bad.name, bad.bytes);
        EXPECT_EQ(messageOf([&] { engine::OggVorbisDecoder d(bad.name.c_str()); }), bad.message) << bad.name;
    }
}

TEST_F(OggVorbisDecoderTest, CorruptPagesAreSkipped)
{
    // A damaged page in the middle of the audio: the decoder passes the hole and goes on to
    // the end, instead of ending there.
    const size_t headers = testing_support::encodeVorbisSine(1, 44100, 0).size();
    std::string file = testing_support::encodeVorbisSine(1, 44100, 300000);
    file[(headers + file.size()) / 2] ^= 0x55;
    files.add("hole.ogg", file);
    testing_support::DebugCapture debug;
    engine::OggVorbisDecoder decoder("hole.ogg");
    std::vector<int16_t> samples = decodeAll(decoder);
    EXPECT_GT(samples.size(), 150000u);
    EXPECT_LT(samples.size(), 300000u);
    EXPECT_EQ(debug.count("error while reading"), 0);
}

TEST_F(OggVorbisDecoderTest, AStreamOfHolesEnds)
{
    // A hole at every page: one fill passes a few of them, then takes the rest for the end of the
    // data and says so, instead of spinning through the file.
    files.add("holes.ogg", testing_support::encodeVorbisSineWithHoles(1, 44100, 100000));
    testing_support::DebugCapture debug;
    engine::OggVorbisDecoder decoder("holes.ogg");
    std::vector<uint8_t> block(131072);
    bool ended = false;
    int n = decoder.fill(block.data(), static_cast<int>(block.size()), ended);
    EXPECT_TRUE(ended);
    EXPECT_LT(n, 40000);
    EXPECT_EQ(debug.count("AudioStreamXA2: too many holes in the data, taken for its end\n"), 1);
}
