/*
 * Builds small WAV files byte by byte in memory and checks what engine::WaveFile::load makes of
 * them: the fields and samples it stores, or the message it throws. fmt() and chunk() produce the
 * chunks, riff() wraps them with a size field, and the fixture mounts the in-memory file system
 * from which load reads them by name. Several cases depend on size fields that disagree with the
 * bytes present.
 */
#include "core/src/FileSystem"
#include "engine/xaudio2/WaveFile.h"
#include "support/ByteWriter.h"
#include "support/MemoryFileSystem.h"
#include "support/Messages.h"
#include "support/StateGuard.h"
#include "support/audio/WavWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testing_support::ByteWriter;
using testing_support::messageOf;

namespace {

// The size field counts the payload alone, so an odd payload keeps its odd size even when a pad
// follows. The pad is part of the returned string, so riff() counts it.
std::string chunk(const std::string& id, const std::string& payload, bool pad = false)
{
    ByteWriter w;
    w.raw(id).u32(static_cast<uint32_t>(payload.size())).raw(payload);
    if (pad)
        w.u8(0);
    return w.bytes();
}

// "fmt " of `size` bytes: the 16 PCM bytes, then zeros.
std::string fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t size = 16)
{
    ByteWriter w;
    w.u16(tag).u16(channels).u32(rate).u32(rate * channels * 2).u16(static_cast<uint16_t>(channels * 2)).u16(16);
    // `size` must be at least 16: the subtraction is unsigned, and a smaller value would wrap to a
    // huge count.
    w.zeros(size - 16);
    return chunk("fmt ", w.bytes());
}

// RIFF/WAVE around the chunks; the RIFF size counts `extra` more bytes than are there.
std::string riff(const std::string& chunks, int extra = 0, const std::string& form = "WAVE")
{
    ByteWriter w;
    // The 4 is the form name. A 24-byte fmt chunk and a 16-byte data chunk give 4 + 24 + 16 = 44,
    // in a file of 52 bytes.
    w.raw("RIFF").u32(static_cast<uint32_t>(4 + chunks.size() + extra)).raw(form).raw(chunks);
    return w.bytes();
}

const std::string kData = "\x01\x02\x03\x04\x05\x06\x07\x08";

class WaveFileTest : public ::testing::Test
{
protected:
    void SetUp() override { core::FileSystem::mount(&files, 0); }

    testing_support::StateGuard state;
    testing_support::MemoryFileSystem files;
};

} // namespace

TEST_F(WaveFileTest, WalksTheChunks)
{
    struct Case
    {
        const char* name;
        std::string file;
        uint16_t channels;
        std::string data;
    };
    // Odd chunks come both with a pad and with the next chunk right behind them, so a loader that
    // always skipped a byte after an odd size, or never did, would lose its place. In the last
    // case the fmt chunk lies beyond the RIFF size and must leave the fields at zero.
    const Case cases[] = {
        {"exact RIFF size", riff(fmt(1, 2, 44100) + chunk("data", kData)), 2, kData},
        {"fmt of 18 bytes", riff(fmt(1, 1, 22050, 18) + chunk("data", kData)), 1, kData},
        {"fmt of 40 bytes", riff(fmt(1, 1, 22050, 40) + chunk("data", kData)), 1, kData},
        {"LIST before data", riff(fmt(1, 1, 8000) + chunk("LIST", "INFOabcd") + chunk("data", kData)), 1, kData},
        {"LIST after data", riff(fmt(1, 1, 8000) + chunk("data", kData) + chunk("LIST", "INFOabcd")), 1, kData},
        {"odd chunk with its pad, counted", riff(fmt(1, 1, 8000) + chunk("LIST", "INFOa", true) + chunk("data", kData)), 1,
         kData},
        {"odd chunk without a pad, not counted", riff(fmt(1, 1, 8000) + chunk("LIST", "INFOa") + chunk("data", kData)), 1,
         kData},
        {"odd last chunk with its pad, not counted",
         riff(fmt(1, 1, 8000) + chunk("data", kData) + chunk("LIST", "INFOa")) + std::string(1, '\0'), 1, kData},
        {"odd data with its pad, counted", riff(fmt(1, 1, 8000) + chunk("data", "abc", true) + chunk("LIST", "INFO")), 1,
         "abc"},
        {"a second data replaces the first", riff(fmt(1, 1, 8000) + chunk("data", "xyzw") + chunk("data", kData)), 1, kData},
        {"a second fmt replaces the first", riff(fmt(1, 2, 8000) + fmt(1, 1, 8000) + chunk("data", kData)), 1, kData},
        {"RIFF size 4 holds nothing", riff("") + fmt(1, 1, 8000), 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        files.add("x.wav", c.file);
        engine::WaveFile wave;
        ASSERT_EQ(messageOf([&] { wave.load("x.wav"); }), "(no exception)");
        EXPECT_EQ(wave.m_channels, c.channels);
        EXPECT_EQ(wave.m_dataSize, c.data.size());
        // getData can return null for an empty record, and a std::string must not be built from
        // null, so the size is tested first.
        EXPECT_EQ(wave.m_dataSize ? std::string(reinterpret_cast<const char*>(wave.getData()), wave.m_dataSize) : "", c.data);
        if (c.channels) {
            EXPECT_EQ(wave.m_formatTag, 1);
            EXPECT_EQ(wave.m_bitsPerSample, 16);
            EXPECT_EQ(wave.m_blockAlign, c.channels * 2);
        }
    }
}

TEST_F(WaveFileTest, ReadsTheFormatFields)
{
    // Two stereo frames of 16-bit samples: 4 bytes a frame, 22050 * 4 = 88200 bytes a second and 8
    // bytes of data.
    files.add("x.wav", testing_support::wavBytes(2, 22050, {1, -2, 3, -4}));
    engine::WaveFile wave;
    wave.load("x.wav");
    EXPECT_EQ(wave.m_formatTag, 1);
    EXPECT_EQ(wave.m_channels, 2);
    EXPECT_EQ(wave.m_samplesPerSec, 22050u);
    EXPECT_EQ(wave.m_avgBytesPerSec, 88200u);
    EXPECT_EQ(wave.m_blockAlign, 4);
    EXPECT_EQ(wave.m_bitsPerSample, 16);
    ASSERT_EQ(wave.m_dataSize, 8u);
    const int16_t* samples = reinterpret_cast<const int16_t*>(wave.getData());
    EXPECT_EQ(samples[1], -2);
    EXPECT_EQ(samples[3], -4);

    // A load replaces what the record held, and the data can be taken over.
    files.add("y.wav", riff(fmt(1, 1, 8000)));
    wave.load("y.wav");
    EXPECT_EQ(wave.m_dataSize, 0u);
    EXPECT_EQ(wave.getData(), nullptr);
    wave.load("x.wav");
    std::vector<uint8_t> taken = wave.takeData();
    EXPECT_EQ(taken.size(), 8u);
    EXPECT_EQ(wave.getData(), nullptr);
}

TEST_F(WaveFileTest, RefusesBadFiles)
{
    const std::string readError = "Read failed on file x.wav";
    // Written by hand because chunk() would store the true size, while these fields claim far more
    // than the eight bytes that follow. The bound is 48000 * 4 * 600 = 115200000; a size equal to
    // it passes the length check and fails only when the bytes run out.
    ByteWriter hugeData, pastTheBound, atTheBound;
    hugeData.raw("data").u32(0xFFFFFFFFu).raw(kData);
    pastTheBound.raw("data").u32(engine::WaveFile::kMaxDataBytes + 1).raw(kData);
    atTheBound.raw("data").u32(engine::WaveFile::kMaxDataBytes).raw(kData);
    // The truncated file keeps 50 of its 52 bytes and so lacks the last two of its data.
    const struct
    {
        const char* name;
        std::string file;
        std::string message;
    } cases[] = {
        {"not RIFF", "RIFX" + riff(fmt(1, 1, 8000)).substr(4), "Not a RIFF file."},
        {"not WAVE", riff(fmt(1, 1, 8000), 0, "AVI "), "Not a WAVE file."},
        {"float samples", riff(fmt(3, 1, 8000) + chunk("data", kData)), "Not a PCM waveform file."},
        {"extensible", riff(fmt(0xFFFE, 2, 44100, 40) + chunk("data", kData)), "Not a PCM waveform file."},
        {"empty file", "", readError},
        {"truncated data", riff(fmt(1, 1, 8000) + chunk("data", kData)).substr(0, 50), readError},
        {"data size 0xFFFFFFFF in a small file", riff(fmt(1, 1, 8000) + hugeData.bytes()),
         "Sample too long (4294967295 bytes of data, more than 115200000 bytes): x.wav"},
        {"data one byte past ten minutes of 48 kHz stereo", riff(fmt(1, 2, 48000) + pastTheBound.bytes()),
         "Sample too long (115200001 bytes of data, more than 115200000 bytes): x.wav"},
        {"data of ten minutes in a small file", riff(fmt(1, 2, 48000) + atTheBound.bytes()), readError},
        {"RIFF size beyond the chunks", riff(fmt(1, 1, 8000) + chunk("data", kData), 20), readError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        files.add("x.wav", c.file);
        engine::WaveFile wave;
        EXPECT_EQ(messageOf([&] { wave.load("x.wav"); }), c.message);
    }
    engine::WaveFile wave;
    EXPECT_EQ(messageOf([&] { wave.load("missing.wav"); }), "File not found: missing.wav");
}
