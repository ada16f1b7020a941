#include "XA2Fixture.h"

#include "engine/xaudio2/OggVorbisDecoder.h"
#include "support/Messages.h"
#include "support/audio/VorbisEncoder.h"

#include <atomic>

using namespace xa2test;
using testing_support::messageOf;

namespace {

class StreamingTest : public XA2Test
{
protected:
    // The file's decoded samples, interleaved.
    std::vector<int16_t> decoded(const std::string& name)
    {
        engine::OggVorbisDecoder decoder(name.c_str());
        std::vector<int16_t> samples;
        std::vector<uint8_t> block(65536);
        bool ended = false;
        while (!ended) {
            int n = decoder.fill(block.data(), static_cast<int>(block.size()), ended);
            const int16_t* s = reinterpret_cast<const int16_t*>(block.data());
            samples.insert(samples.end(), s, s + n / 2);
        }
        return samples;
    }

    // Waits, with a bound, until the streaming thread has refilled every buffer it was given.
    void waitQueued(SoundSourceXA2* src)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (src->getVoice()->state().buffersQueued < engine::AudioStreamXA2::kBufferCount) {
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "the streaming thread did not refill its buffers";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // frames of output in 1024-frame blocks, the queue full before each block.
    std::vector<float> play(SoundSourceXA2* src, int frames)
    {
        std::vector<float> out;
        while (static_cast<int>(out.size()) < 2 * frames) {
            waitQueued(src);
            const std::vector<float>& block = pump(1024);
            out.insert(out.end(), block.begin(), block.end());
        }
        out.resize(2 * static_cast<size_t>(frames));
        return out;
    }

    SoundSourceXA2* streaming(const std::string& name, int channels, int rate, int frames)
    {
        files.add(name, testing_support::encodeVorbisSine(channels, rate, frames));
        SoundSourceXA2* src = source();
        src->playStream(name.c_str());
        frame();
        return src;
    }
};

} // namespace

TEST_F(StreamingTest, LoopsSeamlesslyOverBufferBoundaries)
{
    // Shorter than a buffer (each buffer one copy of the file), several buffers (32768, 32768,
    // 32768, 1696, then the start again), and exactly two buffers' worth, whose end falls on a
    // buffer boundary and queues no empty buffer.
    for (int frames : {1000, 100000, 65536}) {
        SCOPED_TRACE(frames);
        SoundSourceXA2* src = streaming("s.ogg", 2, 44100, frames);
        std::vector<int16_t> expected = decoded("s.ogg");
        ASSERT_EQ(expected.size(), 2 * static_cast<size_t>(frames));
        const int length = frames * 2 + 5000;
        std::vector<float> out = play(src, length);
        int mismatches = 0;
        for (int i = 0; i < length; ++i)
            for (int c = 0; c < 2; ++c)
                mismatches += out[2 * static_cast<size_t>(i) + c] != level(expected[2 * static_cast<size_t>(i % frames) + c]);
        EXPECT_EQ(mismatches, 0);
        EXPECT_EQ(src->getVoice()->state().underruns, 0u);
        EXPECT_EQ(src->getState(), 0);
        EXPECT_EQ(src->getSamplePosition(), 0);
        src->stop();
    }
}

TEST_F(StreamingTest, MonoStreamPlaysAtItsOwnRate)
{
    // 22050 Hz mono: every second output frame is a decoded frame, through the centre pan.
    SoundSourceXA2* src = streaming("m.ogg", 1, 22050, 22050);
    std::vector<int16_t> expected = decoded("m.ogg");
    ASSERT_EQ(expected.size(), 22050u);
    std::vector<float> out = play(src, 44100 + 4000);
    float worst = 0;
    for (int k = 0; k < 22050 + 2000; ++k)
        worst = std::max(worst, std::fabs(out[4 * static_cast<size_t>(k)] - level(expected[static_cast<size_t>(k % 22050)]) * 0.70711f));
    EXPECT_LT(worst, 1e-5f);
}

TEST_F(StreamingTest, PauseAndResumeKeepTheThread)
{
    SoundSourceXA2* src = streaming("s.ogg", 2, 44100, 100000);
    std::vector<int16_t> expected = decoded("s.ogg");
    std::vector<float> out = play(src, 3072);
    silentFrame();
    EXPECT_TRUE(src->isPlaying());
    EXPECT_EQ(src->getState(), 1);
    EXPECT_EQ(pump(1024)[0], 0.0f);
    // The buffers stayed queued on the stopped voice: resuming goes on from frame 3072.
    frame();
    out = play(src, 2048);
    for (int i = 0; i < 2048; i += 256)
        EXPECT_EQ(out[2 * static_cast<size_t>(i)], level(expected[2 * static_cast<size_t>(3072 + i)])) << i;
    EXPECT_EQ(src->getVoice()->state().underruns, 0u);
}

TEST_F(StreamingTest, AStarvedLoopingStreamStaysPlaying)
{
    // One block drains all three 1000-frame buffers; the render that follows finds the queue
    // empty while the thread refills it, and must not take that for the end.
    SoundSourceXA2* src = streaming("s.ogg", 2, 44100, 1000);
    waitQueued(src);
    pump(8192);
    frame();
    EXPECT_EQ(src->getState(), 0);
    EXPECT_TRUE(src->isPlaying());
    std::vector<float> out = play(src, 2048);
    float loudest = 0;
    for (float v : out)
        loudest = std::max(loudest, std::fabs(v));
    EXPECT_GT(loudest, 0.4f);
}

TEST_F(StreamingTest, StopWhileAnotherThreadRenders)
{
    files.add("long.ogg", testing_support::encodeVorbisSine(2, 44100, 441000));
    std::atomic<bool> rendering{true};
    std::atomic<int> blocks{0};
    std::thread renderer([&] {
        while (rendering) {
            sink->render(1024);
            ++blocks;
        }
    });
    for (int round = 0; round < 20; ++round) {
        SoundSourceXA2* src = source();
        src->playStream("long.ogg");
        frame();
        const int seen = blocks;
        while (blocks < seen + 3)
            std::this_thread::yield();
        // Returns within a decode step; the stream and its buffers go at once.
        src->stop();
        EXPECT_FALSE(src->isPlaying());
        sources.pop_back();
    }
    rendering = false;
    renderer.join();
}

// A stop ends the streaming thread before it stops and flushes the voice, so a buffer the
// thread was about to queue never outlives the stop, and the voice's next stream plays only its
// own data. A short non-looping stream queues one buffer right after its start; busy blocks on
// another thread hold the graph lock that the submit waits for, and stops land at times spread
// over the thread's first decode and submit.
TEST_F(StreamingTest, StopLeavesNothingQueuedOnTheVoice)
{
    files.add("short.ogg", testing_support::encodeVorbisSine(2, 44100, 300));
    files.add("next.ogg", testing_support::encodeVorbisSine(2, 44100, 5000));
    auto busy = stereo("busy.wav", 44100);
    for (int i = 0; i < 4; ++i) {
        SoundSourceXA2* src = source();
        src->setLoop(true);
        src->play(busy.get(), false, 0);
    }
    frame();
    platform::audio::PcmFormat format;
    format.channels = 2;
    format.sampleRate = 44100;
    format.bitsPerSample = 16;
    format.blockAlign = 4;
    platform::audio::SourceVoice* voice = audio->getGraph().createSourceVoice(format, 2.0f, nullptr, world->getSubmix());
    ASSERT_NE(voice, nullptr);

    std::atomic<bool> rendering{true};
    std::thread renderer([&] {
        while (rendering) {
            sink->render(8192);
            std::this_thread::yield();
        }
    });
    int stale = 0;
    for (int round = 0; round < 60; ++round) {
        engine::AudioStreamXA2 stream("short.ogg", false);
        stream.setVoice(voice);
        stream.start();
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50 * (round % 20));
        while (std::chrono::steady_clock::now() < until) {
        }
        stream.stop();
        if (voice->state().buffersQueued != 0) {
            ++stale;
            voice->flush();
        }
    }
    rendering = false;
    renderer.join();
    EXPECT_EQ(stale, 0) << "rounds that left a buffer queued after the stop";

    // The next stream on the voice starts with its own first frame.
    for (auto& src : sources)
        src->stop();
    std::vector<int16_t> expected = decoded("next.ogg");
    engine::AudioStreamXA2 next("next.ogg", false);
    next.setVoice(voice);
    next.start();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (next.isDecoding()) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the stream did not queue its data";
        std::this_thread::yield();
    }
    EXPECT_EQ(voice->state().buffersQueued, 1);
    voice->start();
    std::vector<float> out = pump(1024);
    int mismatches = 0;
    for (size_t i = 0; i < out.size(); ++i)
        mismatches += out[i] != level(expected[i]);
    EXPECT_EQ(mismatches, 0);
    next.stop();
    voice->destroy();
}

TEST_F(StreamingTest, BadFilesLeaveTheSourceStopped)
{
    std::vector<testing_support::BadVorbisFile> bad = testing_support::badVorbisFiles();
    bad.push_back({"missing.ogg", "", "File not found: missing.ogg"});
    SoundSourceXA2* src = source();
    for (const testing_support::BadVorbisFile& b : bad) {
        if (!b.bytes.empty())
            files.add(b.name, b.bytes);
        EXPECT_EQ(messageOf([&] { src->playStream(b.name.c_str()); }), b.message);
        EXPECT_FALSE(src->isPlaying());
        EXPECT_EQ(src->getState(), 1);
    }
}
