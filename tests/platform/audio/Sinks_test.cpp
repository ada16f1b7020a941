/*
 * Plays a short stereo source through an audio graph into a WAV file, then reads the file back and
 * checks the header and first samples byte by byte. A second test expects graph creation to fail,
 * with a readable last error, when SDL is told to use a driver it does not have.
 */
#include "AudioFixture.h"

#include "platform/audio/SdlSink.h"
#include "platform/audio/WavFileSink.h"

#include <cstdio>
#include <cstdlib>

using namespace audiotest;

namespace {

std::int16_t s16(const std::vector<unsigned char>& b, std::size_t at)
{
    return std::int16_t(u16(b, at));
}

std::string tag(const std::vector<unsigned char>& b, std::size_t at)
{
    return std::string(b.begin() + long(at), b.begin() + long(at) + 4);
}

TEST(AudioSinks, TheWavFileReadsBackFieldByField)
{
    std::string path = tempPath("sink.wav");
    auto sink = std::make_unique<WavFileSink>(path, false);
    // Kept because the sink is moved into the graph but rendering is driven from here; not used
    // after the graph is reset.
    WavFileSink* wav = sink.get();
    std::unique_ptr<AudioGraph> graph = AudioGraph::create(std::move(sink));
    ASSERT_TRUE(graph);
    MasteringVoice* master = graph->createMasteringVoice();
    ASSERT_TRUE(master) << lastError();
    SourceVoice* v = graph->createSourceVoice(pcm(2), 2, nullptr, master);
    std::vector<std::int16_t> samples = {32767, -32768, 16384, -16384, 0, 1};
    ASSERT_TRUE(v->submit(buffer(block(samples))));
    v->setVolume(2);
    v->start();
    ASSERT_TRUE(wav->render(3));
    ASSERT_TRUE(wav->render(97));
    // The graph goes before the file is read, so the header sizes are checked on the finished
    // file.
    graph.reset();

    std::vector<unsigned char> b = readAll(path);
    std::remove(path.c_str());
    // 3 + 97 frames of 4 bytes follow the 44-byte header. Stopping here on a mismatch keeps the
    // fixed offsets below inside the buffer.
    ASSERT_EQ(b.size(), 44u + 400u);
    EXPECT_EQ(tag(b, 0), "RIFF");
    EXPECT_EQ(u32(b, 4), 36u + 400u);
    EXPECT_EQ(tag(b, 8), "WAVE");
    EXPECT_EQ(tag(b, 12), "fmt ");
    EXPECT_EQ(u32(b, 16), 16u);
    EXPECT_EQ(u16(b, 20), 1u);
    EXPECT_EQ(u16(b, 22), 2u);
    EXPECT_EQ(u32(b, 24), 44100u);
    EXPECT_EQ(u32(b, 28), 44100u * 4);
    EXPECT_EQ(u16(b, 32), 4u);
    EXPECT_EQ(u16(b, 34), 16u);
    EXPECT_EQ(tag(b, 36), "data");
    EXPECT_EQ(u32(b, 40), 400u);
    // Volume 2 doubles the samples: 16384 reaches full scale and clips to 32767, the negative side
    // clips to -32767, and 1 becomes 2. The source holds three frames, so the fourth is silence.
    const std::int16_t expected[] = {32767, -32767, 32767, -32767, 0, 2, 0, 0};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(s16(b, 44 + std::size_t(i) * 2), expected[i]) << i;
}

TEST(AudioSinks, AnUnknownSdlDriverFailsCreation)
{
    // SDL reads this variable when it starts its audio, so it must be set before the graph is
    // created; the final 1 replaces any existing value.
    setenv("SDL_AUDIODRIVER", "bogus", 1);
    EXPECT_FALSE(AudioGraph::create(std::make_unique<SdlSink>()));
    EXPECT_EQ(lastError(), "Audio target 'bogus' not available");
}

} // namespace
