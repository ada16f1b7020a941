// The graph with a processing thread of its own while the test thread changes it.
#include "AudioFixture.h"

#include "platform/audio/SdlSink.h"
#include "platform/audio/WavFileSink.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>

using namespace audiotest;

namespace {

// Renders until stopped, small blocks so that deliveries come often.
struct Renderer
{
    // Must outlive this object, so declare the renderer after the graph.
    Graph& graph;
    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    // Not atomic: the render thread writes it, so read it only after joining. It turns false on a
    // sample that is not finite or lies outside -1 to 1.
    bool finite = true;
    std::thread thread;

    explicit Renderer(Graph& g, long maxBlocks = -1) : graph(g)
    {
        thread = std::thread([this, maxBlocks] {
            // With maxBlocks at -1 the count never matches, so only the stop flag ends the loop.
            while (!stop && blocks != maxBlocks) {
                for (float x : graph.render(64))
                    finite = finite && std::isfinite(x) && std::fabs(x) <= 1;
                ++blocks;
            }
        });
    }
    ~Renderer()
    {
        stop = true;
        // A test may have joined already, and joining twice throws.
        if (thread.joinable())
            thread.join();
    }
};

// Resubmits from the callback and notes any call after its voice was destroyed.
struct Resubmitter : VoiceCallback
{
    SourceVoice* voice = nullptr;
    PcmBlock data = block(ramp(16, 0, 100));
    // The test sets this after destroy() has returned, so a call that sees it came too late.
    std::atomic<bool> destroyed{false};
    std::atomic<int> calls{0};
    std::atomic<int> late{0};

    void onBufferEnd(void*) override
    {
        if (destroyed)
            ++late;
        ++calls;
        voice->submit(buffer(data));
    }
};

TEST(AudioThreads, NoCallbackRunsAfterDestroyReturns)
{
    Graph g;
    Renderer renderer(g);
    // Kept until the test ends, so that a late call is counted instead of reaching a deleted
    // object.
    std::vector<std::unique_ptr<Resubmitter>> callbacks;
    for (int round = 0; round < 40; ++round) {
        callbacks.push_back(std::make_unique<Resubmitter>());
        Resubmitter& cb = *callbacks.back();
        cb.voice = g.graph->createSourceVoice(pcm(1), 2, &cb, g.master);
        ASSERT_TRUE(cb.voice);
        ASSERT_TRUE(cb.voice->submit(buffer(cb.data)));
        ASSERT_TRUE(cb.voice->submit(buffer(cb.data)));
        cb.voice->start();
        // Only two buffers come from the test, so a third call proves that a buffer submitted by
        // the callback was delivered too.
        ASSERT_TRUE(waitFor([&] { return cb.calls >= 3; }));
        ASSERT_TRUE(cb.voice->destroy());
        cb.destroyed = true;
    }
    long seen = renderer.blocks;
    // Gives an overdue callback at least five more blocks in which to show up.
    ASSERT_TRUE(waitFor([&] { return renderer.blocks > seen + 4; }));
    for (auto& cb : callbacks)
        EXPECT_EQ(cb->late, 0);
}

TEST(AudioThreads, OneSecondOfRenderingWhileTheMainThreadChangesEverything)
{
    Graph g;
    SubmixVoice* submix = g.graph->createSubmixVoice(2, kSampleRate);
    std::vector<std::unique_ptr<Resubmitter>> callbacks;
    for (int i = 0; i < 8; ++i) {
        callbacks.push_back(std::make_unique<Resubmitter>());
        Resubmitter& cb = *callbacks.back();
        // Mixes mono and stereo at rates from 22050 to 99225 Hz; voices 0, 3 and 6 go straight to
        // the master, the others through the submix.
        cb.voice = g.graph->createSourceVoice(pcm(1 + i % 2, 22050 + 11025 * i), 2, &cb,
                                              i % 3 ? static_cast<Voice*>(submix) : g.master);
        ASSERT_TRUE(cb.voice->submit(buffer(cb.data)));
        cb.voice->start();
    }
    // 44100 / 64 gives 689 blocks, about one second of sound. The renderer is declared after the
    // callbacks, so it is joined before they go.
    Renderer renderer(g, kSampleRate / 64);
    // Four entries cover a stereo voice; a mono voice uses the first two.
    const float matrices[2][4] = {{0.25f, 0.5f, 0.75f, 1}, {1, 0, 0, 1}};
    for (int step = 0; renderer.blocks < kSampleRate / 64; ++step) {
        for (std::size_t i = 0; i < callbacks.size(); ++i) {
            SourceVoice* v = callbacks[i]->voice;
            v->setVolume(0.25f * float(step % 5));
            // Runs from 0.5 to 2, the maximum these voices were created with.
            v->setFrequencyRatio(0.5f + 0.125f * float((step + int(i)) % 13));
            // Queued in set 1 with the start or stop below, and applied by the commit that ends
            // the step.
            v->setOutputMatrix(v->channelCount(), 2, matrices[step % 2], 1);
            if ((step + int(i)) % 7 == 0)
                v->stop(1);
            else
                v->start(1);
            // The result is dropped; the call is here to read the state while the other thread
            // renders.
            v->state();
        }
        submix->setVolume(float(step % 3));
        g.graph->commit(1);
    }
    // The block limit has ended the loop, and joining makes the finite flag readable.
    renderer.thread.join();
    EXPECT_TRUE(renderer.finite);
    int calls = 0;
    for (auto& cb : callbacks)
        calls += cb->calls;
    EXPECT_GT(calls, 0);
}

TEST(AudioSinkThreads, APacedWavFileRendersOnItsOwnThread)
{
    std::string path = tempPath("paced.wav");
    // This sink drives the graph itself: the test never calls render().
    std::unique_ptr<AudioGraph> graph = AudioGraph::create(std::make_unique<WavFileSink>(path, true));
    MasteringVoice* master = graph->createMasteringVoice();
    ASSERT_TRUE(master) << lastError();
    Recorder recorder;
    SourceVoice* v = graph->createSourceVoice(pcm(1), 2, &recorder, master);
    ASSERT_TRUE(v->submit(buffer(block(std::vector<std::int16_t>(2048, 1000)))));
    v->start();
    ASSERT_TRUE(waitFor([&] {
        // The processing thread may be adding to the vector at this moment.
        std::lock_guard<std::mutex> held(recorder.lock);
        return !recorder.threads.empty();
    }));
    // Read without the lock: the single buffer has given its only callback, so the vector no
    // longer changes.
    std::thread::id processing = recorder.threads[0];
    // Ends processing and completes the file before it is read.
    graph.reset();
    EXPECT_NE(processing, std::this_thread::get_id());
    std::vector<unsigned char> b = readAll(path);
    std::remove(path.c_str());
    // A 44-byte header, then 4 bytes per stereo frame: 2048 frames need at least 8236 bytes.
    ASSERT_GE(b.size(), 44u + 2048u * 4);
    // Offset 40 holds the size of the sample data, which must match the file and consist of whole
    // blocks of 1024 frames.
    EXPECT_EQ(u32(b, 40), b.size() - 44);
    EXPECT_EQ(u32(b, 40) % (1024 * 4), 0u);
}

TEST(AudioSinkThreads, TheSdlSinkRunsUnderTheDummyDriver)
{
    // Must be set before SDL opens its audio; the dummy driver needs no sound device.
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
    // 0.2 s of the voice's own frames, changing it meanwhile.
    for (int i = 0; v->state().samplesPlayed < 22050 / 5; ++i) {
        // With at least 100 microseconds per round, this allows 20 seconds or more before giving
        // up.
        ASSERT_LT(i, 200000);
        v->setVolume(float(i % 3) * 0.5f);
        v->setFrequencyRatio(i % 2 ? 1.0f : 1.25f);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    // The voice is still looping here, so this also covers shutting down in the middle of
    // playback.
    graph.reset();
}

} // namespace
