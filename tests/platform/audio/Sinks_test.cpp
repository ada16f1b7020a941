#include "AudioFixture.h"

#include "platform/audio/SdlSink.h"
#include "platform/audio/WavFileSink.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unistd.h>

using namespace audiotest;

namespace {

std::string tempPath(const char* name)
{
    return (testing::TempDir() + name + std::to_string(getpid()));
}

std::vector<unsigned char> readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::uint32_t u32(const std::vector<unsigned char>& b, std::size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}

unsigned u16(const std::vector<unsigned char>& b, std::size_t at)
{
    return b[at] | b[at + 1] << 8;
}

std::int16_t s16(const std::vector<unsigned char>& b, std::size_t at)
{
    return std::int16_t(u16(b, at));
}

std::string tag(const std::vector<unsigned char>& b, std::size_t at)
{
    return std::string(b.begin() + long(at), b.begin() + long(at) + 4);
}

// Waits, with a bound, until done() holds.
template <typename F>
bool waitFor(F done)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(AudioSinks, TheWavFileReadsBackFieldByField)
{
    std::string path = tempPath("sink.wav");
    auto sink = std::make_unique<WavFileSink>(path, false);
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
    graph.reset();

    std::vector<unsigned char> b = readAll(path);
    std::remove(path.c_str());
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
    const std::int16_t expected[] = {32767, -32767, 32767, -32767, 0, 2, 0, 0};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(s16(b, 44 + std::size_t(i) * 2), expected[i]) << i;
}

TEST(AudioSinks, APacedWavFileRendersOnItsOwnThread)
{
    std::string path = tempPath("paced.wav");
    std::unique_ptr<AudioGraph> graph = AudioGraph::create(std::make_unique<WavFileSink>(path, true));
    MasteringVoice* master = graph->createMasteringVoice();
    ASSERT_TRUE(master) << lastError();
    Recorder recorder;
    SourceVoice* v = graph->createSourceVoice(pcm(1), 2, &recorder, master);
    ASSERT_TRUE(v->submit(buffer(block(std::vector<std::int16_t>(2048, 1000)))));
    v->start();
    ASSERT_TRUE(waitFor([&] { return v->state().buffersQueued == 0; }));
    std::thread::id processing;
    {
        std::lock_guard<std::mutex> held(recorder.lock);
        ASSERT_EQ(recorder.threads.size(), 1u);
        processing = recorder.threads[0];
    }
    graph.reset();
    EXPECT_NE(processing, std::this_thread::get_id());
    std::vector<unsigned char> b = readAll(path);
    std::remove(path.c_str());
    ASSERT_GE(b.size(), 44u + 2048u * 4);
    EXPECT_EQ(u32(b, 40), b.size() - 44);
    EXPECT_EQ(u32(b, 40) % (1024 * 4), 0u);
}

TEST(AudioSinks, TheSdlSinkRunsUnderTheDummyDriver)
{
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::unique_ptr<AudioGraph> graph = AudioGraph::create(std::make_unique<SdlSink>());
    ASSERT_TRUE(graph) << lastError();
    MasteringVoice* master = graph->createMasteringVoice();
    ASSERT_TRUE(master) << lastError();
    SourceVoice* v = graph->createSourceVoice(pcm(1, 22050), 2, nullptr, master);
    BufferDesc loop = buffer(block(ramp(100)));
    loop.loopCount = kLoopInfinite;
    ASSERT_TRUE(v->submit(loop));
    v->start();
    // 0.2 s of the voice's own frames.
    ASSERT_TRUE(waitFor([&] { return v->state().samplesPlayed >= 22050 / 5; }));
    graph.reset();
}

TEST(AudioSinks, AnUnknownSdlDriverFailsCreation)
{
    setenv("SDL_AUDIODRIVER", "bogus", 1);
    EXPECT_FALSE(AudioGraph::create(std::make_unique<SdlSink>()));
    EXPECT_EQ(lastError(), "Audio target 'bogus' not available");
}

} // namespace
