/*
 * Checks when buffer-end callbacks are delivered and when deferred operations take effect.
 * Callbacks run inside render(), on the rendering thread and in queue order; they may submit more
 * buffers but may not destroy voices. Starts, stops and matrix changes given a set number wait for
 * commit() of that number and then land together on one frame. The last test destroys voices that
 * others still send to.
 */
#include "AudioFixture.h"

using namespace audiotest;

namespace {

TEST(AudioCallbacks, ContextsArriveInOrderOnTheProcessingThread)
{
    Graph g;
    Recorder recorder;
    SourceVoice* v = g.leftVoice(kSampleRate, 2, &recorder);
    // Only the addresses serve as contexts; the values are never read.
    int contexts[3];
    PcmBlock data = block(ramp(5));
    for (int& c : contexts)
        ASSERT_TRUE(v->submit(buffer(data, &c)));
    std::thread::id renderer;
    std::thread processing([&] {
        renderer = std::this_thread::get_id();
        // Three buffers of 5 frames end at frame 15, so this one block delivers all three
        // contexts.
        g.render(16);
    });
    // The join makes the thread's writes visible here, so the recorder is read without its lock.
    processing.join();
    EXPECT_EQ(recorder.contexts, (std::vector<void*>{&contexts[0], &contexts[1], &contexts[2]}));
    for (std::thread::id t : recorder.threads)
        EXPECT_EQ(t, renderer);
}

// Keeps its voice fed from the callback with the next chunk of a ramp.
struct Feeder : VoiceCallback
{
    // Set after construction, because creating the voice already needs the callback.
    SourceVoice* voice = nullptr;
    std::vector<std::int16_t> all;
    // Longer than the 256-frame blocks of the test, so at most one chunk ends in a block and the
    // other queued one carries on.
    int chunk = 300;
    int next = 0;

    bool feed()
    {
        // Running out of data is no failure: the queue is left to drain.
        if (next >= int(all.size()))
            return true;
        std::vector<std::int16_t> part(all.begin() + next, all.begin() + std::min<int>(next + chunk, int(all.size())));
        next += chunk;
        return voice->submit(buffer(block(part)));
    }
    void onBufferEnd(void*) override { EXPECT_TRUE(feed()) << lastError(); }
};

TEST(AudioCallbacks, SubmitFromTheCallbackIsGapless)
{
    Graph g;
    Feeder feeder;
    feeder.all = ramp(3000, -15000, 10);
    feeder.voice = g.leftVoice(kSampleRate, 2, &feeder);
    // Two chunks are queued up front, so that when one ends the next is already there while the
    // callback adds a third.
    ASSERT_TRUE(feeder.feed());
    ASSERT_TRUE(feeder.feed());
    std::vector<float> out;
    // 12 blocks of 256 are 3072 frames, 72 more than the ramp, so the voice runs dry once at the
    // end.
    for (int i = 0; i < 12; ++i) {
        std::vector<float> part = left(g.render(256));
        out.insert(out.end(), part.begin(), part.end());
    }
    // Ratio 1 and a left gain of 1 leave samples unaltered, so the comparison is exact; a gap of
    // one frame would shift all that follows.
    for (std::size_t k = 0; k < feeder.all.size(); ++k)
        ASSERT_EQ(out[k], feeder.all[k] / 32768.0f) << k;
    EXPECT_EQ(feeder.voice->state().underruns, 1u);   // after the last chunk only
}

TEST(AudioCallbacks, AFlushReportsEachContextAtTheNextRender)
{
    Graph g;
    Recorder recorder;
    SourceVoice* v = g.leftVoice(kSampleRate, 2, &recorder);
    int contexts[3];
    for (int& c : contexts)
        ASSERT_TRUE(v->submit(buffer(block(ramp(100)), &c)));
    // Stops 10 frames into the first buffer, so the flush meets one partly played buffer and two
    // untouched ones.
    g.render(10);
    ASSERT_TRUE(v->flush());
    // flush() itself calls nothing back; the contexts stay pending, while the queue is already
    // reported empty and samplesPlayed is kept.
    EXPECT_TRUE(recorder.contexts.empty());
    VoiceState state = v->state();
    EXPECT_EQ(state.buffersQueued, 0);
    EXPECT_EQ(state.currentContext, nullptr);
    EXPECT_EQ(state.samplesPlayed, 10u);
    // One frame with nothing to play is enough to deliver them, in the order of submission.
    g.render(1);
    EXPECT_EQ(recorder.contexts, (std::vector<void*>{&contexts[0], &contexts[1], &contexts[2]}));
    // The slots are free again only once delivered.
    for (int i = 0; i < kMaxQueuedBuffers; ++i)
        ASSERT_TRUE(v->submit(buffer(block(ramp(4)))));
    ASSERT_TRUE(v->flush());
    // Refused although the queue was flushed: the undelivered events still hold every slot.
    EXPECT_FALSE(v->submit(buffer(block(ramp(4)))));
    g.render(1);
    EXPECT_TRUE(v->submit(buffer(block(ramp(4)))));
}

TEST(AudioCallbacks, DestroyDropsPendingEvents)
{
    Graph g;
    Recorder recorder;
    SourceVoice* v = g.leftVoice(kSampleRate, 2, &recorder);
    // Both voices share the recorder, so its list shows which voice's event survived.
    SourceVoice* other = g.leftVoice(kSampleRate, 2, &recorder);
    int mine, theirs;
    ASSERT_TRUE(v->submit(buffer(block(ramp(4)), &mine)));
    ASSERT_TRUE(other->submit(buffer(block(ramp(4)), &theirs)));
    ASSERT_TRUE(v->flush());
    ASSERT_TRUE(other->flush());
    // The flush left this voice's event pending; destroying the voice discards it and must not
    // touch the other's.
    ASSERT_TRUE(v->destroy());
    g.render(8);
    EXPECT_EQ(recorder.contexts, (std::vector<void*>{&theirs}));
}

// Tries, from inside a callback, to destroy its own voice and another one, then submits. The two
// destroys must fail and the submit succeed.
struct SelfDestroyer : VoiceCallback
{
    SourceVoice* voice = nullptr;
    SourceVoice* other = nullptr;
    std::vector<bool> results;
    std::vector<std::string> errors;

    void onBufferEnd(void*) override
    {
        results.push_back(voice->destroy());
        results.push_back(other->destroy());
        // Read before the submit, so that it holds the text of the refused destroy.
        errors.push_back(lastError());
        results.push_back(voice->submit(buffer(block(ramp(4)))));
    }
};

TEST(AudioCallbacks, DestroyFromACallbackIsRefused)
{
    Graph g;
    SelfDestroyer cb;
    cb.voice = g.leftVoice(kSampleRate, 2, &cb);
    cb.other = g.leftVoice();
    ASSERT_TRUE(cb.voice->submit(buffer(block(ramp(4)))));
    g.render(8);
    EXPECT_EQ(cb.results, (std::vector<bool>{false, false, true}));
    // One error means one callback: the 4 frames submitted from it were not played out in the rest
    // of this 8-frame block and are still queued.
    ASSERT_EQ(cb.errors.size(), 1u);
    EXPECT_NE(cb.errors[0].find("callback"), std::string::npos);
    EXPECT_EQ(cb.voice->state().buffersQueued, 1);
    // The same calls succeed once no callback is running.
    EXPECT_TRUE(cb.voice->destroy());
    EXPECT_TRUE(cb.other->destroy());
}

// Two mono voices, a constant on each side.
struct TwoVoices : Graph
{
    SourceVoice* a;
    SourceVoice* b;
    // Leaves both voices stopped, so each test chooses how they start.
    TwoVoices()
    {
        const float l[] = {1, 0};
        const float r[] = {0, 1};
        a = graph->createSourceVoice(pcm(1), 2, nullptr, master);
        b = graph->createSourceVoice(pcm(1), 2, nullptr, master);
        a->setOutputMatrix(1, 2, l);
        b->setOutputMatrix(1, 2, r);
        // 8192 / 32768 is 0.25, the level of a playing side. The endless loop keeps a voice from
        // running dry however much a test renders.
        BufferDesc loop = buffer(block(std::vector<std::int16_t>(4, 8192)));
        loop.loopCount = kLoopInfinite;
        a->submit(loop);
        b->submit(loop);
    }
    // (left, right) of every frame of one block.
    std::vector<std::pair<float, float>> frames(int n)
    {
        std::vector<float> out = render(n);
        std::vector<std::pair<float, float>> f;
        for (int i = 0; i < n; ++i)
            f.push_back({out[std::size_t(i) * 2], out[std::size_t(i) * 2 + 1]});
        return f;
    }
    static std::vector<std::pair<float, float>> constant(int n, float l, float r)
    {
        return std::vector<std::pair<float, float>>(std::size_t(n), {l, r});
    }
};

TEST(AudioOperationSets, DeferredStartsBeginOnOneFrame)
{
    TwoVoices t;
    t.a->start(1);
    // A start in a set has no effect until its commit, however many blocks pass.
    EXPECT_EQ(t.frames(4), TwoVoices::constant(4, 0, 0));
    t.b->start(1);
    EXPECT_EQ(t.frames(4), TwoVoices::constant(4, 0, 0));
    t.graph->commit(1);
    EXPECT_EQ(t.frames(4), TwoVoices::constant(4, 0.25f, 0.25f));
    // Equal counts show that neither voice began a frame early.
    EXPECT_EQ(t.a->state().samplesPlayed, t.b->state().samplesPlayed);
}

TEST(AudioOperationSets, AStopAndAMatrixChangeLandTogether)
{
    TwoVoices t;
    t.a->start();
    t.b->start();
    const float left[] = {1, 0};
    t.a->stop(1);
    t.b->setOutputMatrix(1, 2, left, 1);
    // Both changes are still queued: a sounds left, b sounds right.
    EXPECT_EQ(t.frames(2), TwoVoices::constant(2, 0.25f, 0.25f));
    t.graph->commit(1);
    // The 0.25 on the left now comes from b. The stop alone would give (0, 0.25), the matrix alone
    // (0.5, 0).
    EXPECT_EQ(t.frames(2), TwoVoices::constant(2, 0.25f, 0));
}

TEST(AudioOperationSets, OtherSetsStayQueued)
{
    TwoVoices t;
    t.a->start(2);
    t.b->start(1);
    t.graph->commit(1);
    EXPECT_EQ(t.frames(2), TwoVoices::constant(2, 0, 0.25f));
    // Set 1 is used up by its first commit, so a second one changes nothing and leaves set 2
    // waiting.
    t.graph->commit(1);
    EXPECT_EQ(t.frames(2), TwoVoices::constant(2, 0, 0.25f));
    t.graph->commit(2);
    EXPECT_EQ(t.frames(2), TwoVoices::constant(2, 0.25f, 0.25f));
}

TEST(AudioOperationSets, ADestroyedVoicesOperationsAreDropped)
{
    TwoVoices t;
    const float both[] = {1, 1};
    t.a->start(1);
    t.a->setOutputMatrix(1, 2, both, 1);
    t.b->start(1);
    // Removes the queued start and matrix along with the voice, so the commit below applies only
    // b's start.
    ASSERT_TRUE(t.a->destroy());
    t.graph->commit(1);
    EXPECT_EQ(t.frames(2), TwoVoices::constant(2, 0, 0.25f));
}

TEST(AudioGraph, VoicesSendingToADestroyedSubmixPlaySilently)
{
    Graph g;
    Recorder recorder;
    SubmixVoice* submix = g.graph->createSubmixVoice(2, kSampleRate);
    SourceVoice* v = g.graph->createSourceVoice(pcm(1), 2, &recorder, submix);
    int context;
    ASSERT_TRUE(v->submit(buffer(block(std::vector<std::int16_t>(8, 1000)), &context)));
    v->start();
    g.render(2);
    ASSERT_TRUE(submix->destroy());
    // Four silent stereo frames make eight floats.
    EXPECT_EQ(g.render(4), std::vector<float>(8, 0.0f));
    // The voice still advances without a destination: 2 frames before the destroy and 4 after.
    EXPECT_EQ(v->state().samplesPlayed, 6u);
    // Passes the end at frame 8, so the callback comes even though nothing is heard.
    g.render(4);
    EXPECT_EQ(recorder.contexts, (std::vector<void*>{&context}));
    EXPECT_EQ(g.master->channelCount(), 2);
    EXPECT_EQ(g.master->sampleRate(), 44100);
    EXPECT_EQ(g.graph->channelCount(), 2);
    ASSERT_TRUE(g.master->destroy());
    // Without a mastering voice, render() still returns full stereo blocks of silence.
    EXPECT_EQ(g.render(2), std::vector<float>(4, 0.0f));
}

} // namespace
