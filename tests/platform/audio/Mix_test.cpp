/*
 * Checks the mixer's output against values worked out in the test. Most cases build a new graph,
 * submit short constant or ramp buffers, render by hand and compare each frame, with a 16-bit
 * sample counting as its value over 32768. For regions, loops and joins, the test lists the source
 * frames that should be heard and interpolates over that list. The remaining tests cover queue
 * state, underruns, block ownership and the inputs that must be refused without changing a voice.
 */
#include "AudioFixture.h"

#include <cmath>
#include <functional>
#include <limits>

using namespace audiotest;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

struct MixCase
{
    const char* name;
    int channels;
    std::vector<std::int16_t> frame;   // one frame, held constant
    // Identical voices, whose outputs add up.
    int voices;
    float volume;
    float refusedVolume;          // set after volume; must be refused (0: none)
    std::vector<float> matrix;    // empty: the default
    float submixVolume;           // < 0: straight into the master
    float left, right;
};

TEST(AudioMix, VolumesMatricesAndSubmixesGiveTheMasterValue)
{
    // The gain a mono voice gets on each side by default: 16384 gives 0.5, and 0.5 * 0.70711 is
    // about 0.35355.
    const float c = 0.70711f;
    // In "stereo matrix" the inputs are 0.25 and 0.5: left is 0.5 * 0.25 + 1 * 0.5 = 0.625, right
    // is 1 * 0.25 = 0.25. "clamped at +1" sends nearly 4 into a submix at volume 0.5 and still
    // expects 1, so the submix must not clamp what it receives: that would give 0.5. "clamped at
    // -1" sums three voices to -3.
    const MixCase cases[] = {
        {"mono default", 1, {16384}, 1, 1, 0, {}, -1, 0.5f * c, 0.5f * c},
        {"stereo default", 2, {16384, -8192}, 1, 1, 0, {}, -1, 0.5f, -0.25f},
        {"volume and matrix", 1, {8192}, 1, 2, 0, {0.25f, 0.75f}, -1, 0.125f, 0.375f},
        {"stereo matrix", 2, {8192, 16384}, 1, 1, 0, {0.5f, 1, 1, 0}, -1, 0.625f, 0.25f},
        {"through a submix", 1, {16384}, 1, 1, 0, {}, 0.5f, 0.25f * c, 0.25f * c},
        {"submix volume 0", 1, {16384}, 1, 1, 0, {}, 0, 0, 0},
        {"two voices summed", 1, {8192}, 2, 1, 0, {1, 0.5f}, -1, 0.5f, 0.25f},
        {"clamped at +1", 2, {32767, 30000}, 1, 4, 0, {}, 0.5f, 1, 1},
        {"clamped at -1", 1, {-32768}, 3, 1, 0, {1, 1}, -1, -1, -1},
        {"NaN volume refused", 1, {16384}, 1, 0.5f, kNaN, {1, 1}, -1, 0.25f, 0.25f},
        {"infinite volume refused", 1, {16384}, 1, 0.5f, INFINITY, {1, 1}, -1, 0.25f, 0.25f},
    };
    for (const MixCase& m : cases) {
        SCOPED_TRACE(m.name);
        Graph g;
        Voice* destination = g.master;
        // Volume 0 is a real case with a submix, so only a negative value means none.
        if (m.submixVolume >= 0) {
            SubmixVoice* submix = g.graph->createSubmixVoice(2, kSampleRate);
            ASSERT_TRUE(submix);
            ASSERT_TRUE(submix->setVolume(m.submixVolume));
            destination = submix;
        }
        std::vector<std::int16_t> samples;
        // Eight equal frames, of which four are rendered, so the end of the buffer never shows in
        // the result.
        for (int i = 0; i < 8; ++i)
            samples.insert(samples.end(), m.frame.begin(), m.frame.end());
        for (int i = 0; i < m.voices; ++i) {
            SourceVoice* v = g.graph->createSourceVoice(pcm(m.channels), 2, nullptr, destination);
            ASSERT_TRUE(v) << lastError();
            ASSERT_TRUE(v->setVolume(m.volume));
            // NaN compares unequal to 0, so that case gets in here as well.
            if (m.refusedVolume != 0) {
                EXPECT_FALSE(v->setVolume(m.refusedVolume));
                // A refused volume leaves the earlier one in force, which the rendered level
                // confirms below.
                EXPECT_EQ(v->volume(), m.volume);
            }
            // An empty matrix tests the default: 0.70711 to both sides for mono, straight through
            // for stereo.
            if (!m.matrix.empty()) {
                ASSERT_TRUE(v->setOutputMatrix(m.channels, 2, m.matrix.data())) << lastError();
            }
            ASSERT_TRUE(v->submit(buffer(block(samples))));
            ASSERT_TRUE(v->start());
        }
        std::vector<float> out = g.render(4);
        for (int f = 0; f < 4; ++f) {
            EXPECT_NEAR(out[std::size_t(f) * 2], m.left, 1e-6);
            EXPECT_NEAR(out[std::size_t(f) * 2 + 1], m.right, 1e-6);
        }
    }
}

struct ResampleCase
{
    const char* name;
    int rate;
    float ratio;
    // Source frames per output frame: rate / 44100 times the ratio, after limiting the ratio to 2.
    // So 11025 Hz at ratio 2 gives 0.25 * 2 = 0.5.
    double framesPerOutput;   // the effective step
};

TEST(AudioMix, LinearResamplingKeepsARampARamp)
{
    const ResampleCase cases[] = {
        {"ratio 1", 44100, 1, 1},
        {"ratio 2", 44100, 2, 2},
        {"ratio 0.5", 44100, 0.5f, 0.5},
        {"22050 Hz source", 22050, 1, 0.5},
        {"clamped at the maximum", 44100, 3, 2},
        {"11025 Hz at ratio 2", 11025, 2, 0.5},
    };
    // Even at step 2 this uses 48 of the 64 source frames, so no case reaches the end.
    const int frames = 24;
    for (const ResampleCase& r : cases) {
        SCOPED_TRACE(r.name);
        Graph g;
        SourceVoice* v = g.leftVoice(r.rate, 2.0f);
        // A ratio above the maximum is accepted and limited, not refused: 3 plays as 2.
        ASSERT_TRUE(v->setFrequencyRatio(r.ratio));
        std::vector<std::int16_t> samples = ramp(64, -300, 10);
        ASSERT_TRUE(v->submit(buffer(block(samples))));
        std::vector<float> out = left(g.render(frames));
        for (int k = 0; k < frames; ++k) {
            // Interpolating a straight ramp gives the ramp itself: at step 0.5, output frame 3
            // lies at position 1.5, which is -300 + 15 = -285.
            float expected = float(-300 + 10 * k * r.framesPerOutput) / 32768;
            // At step 1 each output is a source sample, so it must match exactly.
            if (r.framesPerOutput == 1) {
                EXPECT_EQ(out[std::size_t(k)], float(samples[std::size_t(k)]) / 32768) << k;
            } else {
                EXPECT_NEAR(out[std::size_t(k)], expected, 1e-6) << k;
            }
        }
        // Counts source frames, not output frames: 24 outputs at step 0.5 are 12.
        EXPECT_EQ(v->state().samplesPlayed, std::uint64_t(frames * r.framesPerOutput));
    }
}

// What linear interpolation over the played frames gives at each output frame; past the end
// the frames are silence.
std::vector<float> interpolated(const std::vector<int>& played, double step, int frames)
{
    std::vector<float> out;
    for (int k = 0; k < frames; ++k) {
        // Multiplied out for each frame rather than added up, so rounding errors do not gather.
        double pos = k * step;
        std::size_t i = std::size_t(pos);
        double f = pos - double(i);
        // A missing neighbour counts as 0, so the last frame slides into silence: for {100, 200}
        // at position 1.5, a is 200 and b is 0, giving 100.
        double a = i < played.size() ? played[i] : 0;
        double b = i + 1 < played.size() ? played[i + 1] : 0;
        out.push_back(float((a + (b - a) * f) / 32768));
    }
    return out;
}

// The range excludes its end: for the ramp 100, 200, 300 and so on, frames(a, 3, 7) is 400 to 700.
std::vector<int> frames(const std::vector<std::int16_t>& s, int from, int to)
{
    return std::vector<int>(s.begin() + from, s.begin() + to);
}

void append(std::vector<int>& to, const std::vector<int>& more)
{
    to.insert(to.end(), more.begin(), more.end());
}

void expectOutput(const std::vector<float>& out, const std::vector<float>& expected)
{
    // Stops here on a length mismatch, since the loop indexes both vectors.
    ASSERT_EQ(out.size(), expected.size());
    for (std::size_t k = 0; k < out.size(); ++k)
        EXPECT_NEAR(out[k], expected[k], 1e-6) << "frame " << k;
}

TEST(AudioBuffers, PlayRegionsLoopsAndJoins)
{
    // Every frame value in a and b is different, so a frame played twice, skipped or out of place
    // shows up.
    std::vector<std::int16_t> a = ramp(10, 100, 100);
    std::vector<std::int16_t> b = ramp(6, -3000, 500);

    {
        SCOPED_TRACE("a middle play region");
        Graph g;
        SourceVoice* v = g.leftVoice();
        BufferDesc d = buffer(block(a));
        d.playBegin = 3;
        d.playLength = 4;
        ASSERT_TRUE(v->submit(d));
        // Frames 3 to 6 sound from the first output on, then four frames of silence, which
        // samplesPlayed leaves out.
        expectOutput(left(g.render(8)), interpolated(frames(a, 3, 7), 1, 8));
        EXPECT_EQ(v->state().samplesPlayed, 4u);
    }
    {
        SCOPED_TRACE("loop begin before play begin, count 2");
        Graph g;
        SourceVoice* v = g.leftVoice();
        BufferDesc d = buffer(block(a));
        d.playBegin = 7;
        // The loop may begin before the play region. Its length is left unset, so it runs to the
        // play end: 3 frames first, then all 10 twice, 23 in total.
        d.loopBegin = 0;
        d.loopCount = 2;
        ASSERT_TRUE(v->submit(d));
        std::vector<int> played = frames(a, 7, 10);
        append(played, frames(a, 0, 10));
        append(played, frames(a, 0, 10));
        expectOutput(left(g.render(28)), interpolated(played, 1, 28));
        EXPECT_EQ(v->state().samplesPlayed, 23u);
        EXPECT_EQ(v->state().buffersQueued, 0);
    }
    {
        SCOPED_TRACE("an inner loop, then on to the play end");
        Graph g;
        SourceVoice* v = g.leftVoice();
        BufferDesc d = buffer(block(a));
        d.loopBegin = 2;
        d.loopLength = 3;
        // A count of 1 means one repeat: frames 0 to 4, then 2 to 4 again, then on to 9, which
        // makes 13 frames.
        d.loopCount = 1;
        ASSERT_TRUE(v->submit(d));
        std::vector<int> played = frames(a, 0, 5);
        append(played, frames(a, 2, 10));
        expectOutput(left(g.render(16)), interpolated(played, 1, 16));
    }
    {
        SCOPED_TRACE("255 never ends");
        Graph g;
        SourceVoice* v = g.leftVoice();
        v->setFrequencyRatio(2);
        BufferDesc d = buffer(block(a));
        d.loopCount = kLoopInfinite;
        ASSERT_TRUE(v->submit(d));
        // 100000 outputs at ratio 2 pass 200000 source frames, a multiple of 10, so the next block
        // starts at frame 0 again.
        for (int i = 0; i < 100; ++i)
            g.render(1000);
        std::vector<float> out = left(g.render(5));
        // Step 2 through ten frames hears 0, 2, 4, 6 and 8.
        for (int k = 0; k < 5; ++k)
            EXPECT_NEAR(out[std::size_t(k)], float(a[std::size_t(k * 2 % 10)]) / 32768, 1e-6);
        EXPECT_EQ(v->state().buffersQueued, 1);
        EXPECT_EQ(v->state().samplesPlayed, 2u * 100005);
    }
    {
        SCOPED_TRACE("a gapless join inside one block");
        Graph g;
        SourceVoice* v = g.leftVoice();
        ASSERT_TRUE(v->submit(buffer(block(a))));
        ASSERT_TRUE(v->submit(buffer(block(b))));
        std::vector<int> played = frames(a, 0, 10);
        append(played, frames(b, 0, 6));
        // Both buffers and the silence after frame 16 fall into one render call, so the change of
        // buffer happens inside it.
        expectOutput(left(g.render(20)), interpolated(played, 1, 20));
    }
    {
        SCOPED_TRACE("across a loop seam and a join at ratio 0.5");
        Graph g;
        SourceVoice* v = g.leftVoice();
        v->setFrequencyRatio(0.5f);
        BufferDesc d = buffer(block(a));
        d.playLength = 4;
        d.loopCount = 1;
        ASSERT_TRUE(v->submit(d));
        ASSERT_TRUE(v->submit(buffer(block(b))));
        std::vector<int> played = frames(a, 0, 4);
        append(played, frames(a, 0, 4));
        append(played, frames(b, 0, 6));
        // Interpolation has to reach across both edges: position 3.5, at the seam, lies between
        // 400 and 100 and gives 250; position 7.5, at the join, lies between 400 and -3000 and
        // gives -1300. Treating either edge as an end would blend towards 0 instead.
        expectOutput(left(g.render(32)), interpolated(played, 0.5, 32));
        // 4 frames, their repeat and 6 of b; the four silent outputs at the end add nothing.
        EXPECT_EQ(v->state().samplesPlayed, 14u);
    }
}

TEST(AudioBuffers, StateStepsThroughTheQueue)
{
    Graph g;
    SourceVoice* v = g.leftVoice();
    int contexts[3];
    PcmBlock data = block(ramp(4));
    for (int& c : contexts)
        ASSERT_TRUE(v->submit(buffer(data, &c)));

    struct Step
    {
        int render;
        void* current;
        int queued;
        std::uint64_t played;
    };
    // A buffer leaves the queue as soon as its last frame is played: after exactly 4 frames the
    // second is current. The final step renders 6 frames with only 4 left, so the count stops at
    // 12.
    const Step steps[] = {
        {0, &contexts[0], 3, 0}, {4, &contexts[1], 2, 4}, {2, &contexts[1], 2, 6},
        {2, &contexts[2], 1, 8}, {6, nullptr, 0, 12},
    };
    for (const Step& s : steps) {
        // The first step looks at the queue before anything has been rendered.
        if (s.render)
            g.render(s.render);
        VoiceState state = v->state();
        EXPECT_EQ(state.currentContext, s.current);
        EXPECT_EQ(state.buffersQueued, s.queued);
        EXPECT_EQ(state.samplesPlayed, s.played);
    }
}

TEST(AudioBuffers, UnderrunsCountOnlyWithoutEndOfStream)
{
    for (unsigned flags : {0u, kEndOfStream}) {
        SCOPED_TRACE(flags);
        Graph g;
        SourceVoice* v = g.leftVoice();
        BufferDesc d = buffer(block(ramp(8)));
        d.flags = flags;
        ASSERT_TRUE(v->submit(d));
        // A second buffer, so that an ordinary change of buffer is seen not to count as an
        // underrun.
        ASSERT_TRUE(v->submit(d));
        g.render(4);
        EXPECT_EQ(v->state().underruns, 0u);
        g.render(64);
        // Runs dry after 16 frames. The long silence counts once, and not at all when the buffers
        // carry the end-of-stream flag.
        EXPECT_EQ(v->state().underruns, flags ? 0u : 1u);
        // A stopped voice never runs dry.
        v->stop();
        ASSERT_TRUE(v->submit(d));
        g.render(64);
        EXPECT_EQ(v->state().underruns, flags ? 0u : 1u);
        // The third buffer was not touched while the voice was stopped.
        EXPECT_EQ(v->state().samplesPlayed, 16u);
    }
}

TEST(AudioBuffers, StopKeepsThePositionAndAStartOnAnEmptyQueueRestartsAtAWholeFrame)
{
    Graph g;
    SourceVoice* v = g.leftVoice();
    std::vector<std::int16_t> a = ramp(16, 100, 100);
    v->setFrequencyRatio(0.5f);
    ASSERT_TRUE(v->submit(buffer(block(a))));
    g.render(3);   // at 1.5
    v->stop();
    // Rendering while stopped must not move the position.
    g.render(4);
    v->start();
    std::vector<float> out = left(g.render(2));
    // Resumes at 1.5, halfway between 200 and 300, and then reaches 300 at position 2.
    EXPECT_NEAR(out[0], (a[1] + a[2]) / 2.0f / 32768, 1e-6);
    EXPECT_NEAR(out[1], a[2] / 32768.0f, 1e-6);

    ASSERT_TRUE(v->flush());
    BufferDesc three = buffer(block(a));
    // At ratio 0.5 these three frames last six outputs, so the seventh finds the queue empty.
    three.playLength = 3;
    ASSERT_TRUE(v->submit(three));
    g.render(7);   // runs dry at 3.5
    v->stop();
    // Starting with nothing queued drops the leftover half frame. Had it been kept, the first
    // output would be 150, between a[0] and a[1], instead of 100.
    v->start();
    ASSERT_TRUE(v->submit(buffer(block(a))));
    out = left(g.render(2));
    EXPECT_EQ(out[0], a[0] / 32768.0f);
    EXPECT_NEAR(out[1], (a[0] + a[1]) / 2.0f / 32768, 1e-6);
}

TEST(AudioBuffers, AVoiceKeepsItsBlockAliveAfterTheOwnerDropsIt)
{
    Graph g;
    SourceVoice* v = g.leftVoice();
    std::vector<std::int16_t> a = ramp(32, 7, 3);
    PcmBlock data = block(a);
    // The descriptor is a temporary, so once data is reassigned the voice holds the only reference
    // to the block.
    ASSERT_TRUE(v->submit(buffer(data)));
    // Watches the block without keeping it alive.
    std::weak_ptr<const std::vector<std::uint8_t>> watch = data;
    data = block(ramp(32, -1000, 1));   // the owner reloads: the old block is its no more
    EXPECT_FALSE(watch.expired());
    expectOutput(left(g.render(32)), interpolated(frames(a, 0, 32), 1, 32));
    v->destroy();
    // Release is required only after the destroy; the test does not ask for it as soon as the last
    // frame has played.
    EXPECT_TRUE(watch.expired());
}

TEST(AudioBadInput, CreateSourceVoiceRefuses)
{
    struct Case
    {
        const char* name;
        PcmFormat format;
        float maxRatio;
        bool destination;
    };
    // Each row breaks one rule, most just past a limit: 999 and 200001 Hz, ratio 1025, or a block
    // align of 2 where stereo needs 4.
    const Case cases[] = {
        {"8 bits", {1, 44100, 8, 1}, 2, true},
        {"no channels", {0, 44100, 16, 0}, 2, true},
        {"three channels", {3, 44100, 16, 6}, 2, true},
        {"block align", {2, 44100, 16, 2}, 2, true},
        {"rate too low", {1, 999, 16, 2}, 2, true},
        {"rate too high", {1, 200001, 16, 2}, 2, true},
        {"ratio too small", {1, 44100, 16, 2}, 1.0f / 2048, true},
        {"ratio too large", {1, 44100, 16, 2}, 1025, true},
        {"ratio NaN", {1, 44100, 16, 2}, kNaN, true},
        {"no destination", {1, 44100, 16, 2}, 2, false},
    };
    Graph g;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(g.graph->createSourceVoice(c.format, c.maxRatio, nullptr, c.destination ? g.master : nullptr),
                  nullptr);
        EXPECT_FALSE(lastError().empty());
    }
    // The lowest rate and ratio are themselves allowed; the highest pair is checked at the end of
    // the test.
    SourceVoice* source = g.graph->createSourceVoice({1, 1000, 16, 2}, 1.0f / 1024, nullptr, g.master);
    EXPECT_TRUE(source);
    // A source voice cannot be a destination, and neither can a voice of another graph.
    EXPECT_FALSE(g.graph->createSourceVoice(pcm(1), 2, nullptr, source));
    Graph other;
    EXPECT_FALSE(g.graph->createSourceVoice(pcm(1), 2, nullptr, other.master));
    EXPECT_TRUE(g.graph->createSourceVoice({2, 200000, 16, 4}, 1024, nullptr, g.master));
}

TEST(AudioBadInput, SubmitRefuses)
{
    using Change = std::function<void(BufferDesc&)>;
    struct Case
    {
        // The block holds 48 bytes and the buffer uses 40. So 38 bytes cut a frame and 52 overrun
        // the block. In the wrapping case, 5 + 0xffffffff in 32 bits would come out as 4 and look
        // valid.
        const char* name;
        Change change;
    };
    // The fixture: 10 stereo frames in a block of 12.
    const Case cases[] = {
        {"no data", [](BufferDesc& d) { d.data.reset(); }},
        {"no bytes", [](BufferDesc& d) { d.bytes = 0; }},
        {"part of a frame", [](BufferDesc& d) { d.bytes = 38; }},
        {"beyond the block", [](BufferDesc& d) { d.bytes = 52; }},
        {"play begin at the end", [](BufferDesc& d) { d.playBegin = 10; }},
        {"play region beyond the end", [](BufferDesc& d) { d.playBegin = 5, d.playLength = 6; }},
        {"play region wrapping", [](BufferDesc& d) { d.playBegin = 5, d.playLength = 0xffffffffu; }},
        {"loop begin without count", [](BufferDesc& d) { d.loopBegin = 1; }},
        {"loop length without count", [](BufferDesc& d) { d.loopLength = 1; }},
        {"loop count 256", [](BufferDesc& d) { d.loopCount = 256; }},
        {"loop beyond the buffer", [](BufferDesc& d) { d.loopCount = 1, d.loopBegin = 8, d.loopLength = 3; }},
        {"empty loop", [](BufferDesc& d) { d.loopCount = 1, d.playLength = 4, d.loopBegin = 4; }},
        {"loop ending before play begin", [](BufferDesc& d) { d.loopCount = 1, d.playBegin = 5, d.loopLength = 5; }},
        {"loop ending after play end", [](BufferDesc& d) { d.loopCount = 1, d.playLength = 5, d.loopLength = 6; }},
        {"unknown flag", [](BufferDesc& d) { d.flags = 1; }},
    };
    Graph g;
    SourceVoice* v = g.graph->createSourceVoice(pcm(2), 2, nullptr, g.master);
    PcmBlock data = block(std::vector<std::int16_t>(24, 1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BufferDesc d = buffer(data);
        // Set before the change, so that a case can replace the length.
        d.bytes = 40;
        c.change(d);
        EXPECT_FALSE(v->submit(d));
        EXPECT_FALSE(lastError().empty());
    }
    // A refused buffer must not take a slot.
    EXPECT_EQ(v->state().buffersQueued, 0);

    BufferDesc whole = buffer(data);
    whole.bytes = 40;
    BufferDesc loop = whole;
    loop.playBegin = 5;
    loop.loopBegin = 0;
    // The smallest loop allowed with this play begin: it ends at frame 6, while a length of 5,
    // ending where play begins, is refused above.
    loop.loopLength = 6;
    loop.loopCount = 1;
    EXPECT_TRUE(v->submit(loop)) << lastError();
    // Starts at 1 because the looping buffer holds the first slot. The voice was never started, so
    // no slot is freed.
    for (int i = 1; i < kMaxQueuedBuffers; ++i)
        ASSERT_TRUE(v->submit(whole)) << i;
    EXPECT_FALSE(v->submit(whole));
    EXPECT_EQ(v->state().buffersQueued, kMaxQueuedBuffers);
}

TEST(AudioBadInput, OtherCallsRefuseAndKeepTheOldValue)
{
    Graph g;
    SourceVoice* v = g.leftVoice();
    ASSERT_TRUE(v->submit(buffer(block(std::vector<std::int16_t>(16, 16384)))));
    // Four entries, enough for the largest shape passed below.
    const float both[] = {1, 1, 1, 1};
    const float bad[] = {kNaN, 1};
    // The counts must match the voice and its destination: one channel in, two out.
    EXPECT_FALSE(v->setOutputMatrix(2, 2, both));
    EXPECT_FALSE(v->setOutputMatrix(1, 1, both));
    EXPECT_FALSE(v->setOutputMatrix(1, 2, bad));
    EXPECT_FALSE(v->setOutputMatrix(1, 2, nullptr));
    EXPECT_FALSE(v->start(0, 1));
    // Had this stop worked, no frames would play below.
    EXPECT_FALSE(v->stop(0, 4));
    EXPECT_FALSE(v->setFrequencyRatio(kNaN));
    EXPECT_FALSE(v->setFrequencyRatio(INFINITY));
    EXPECT_EQ(v->frequencyRatio(), 1.0f);
    std::vector<float> out = g.render(2);
    // The second frame: 16384 gives 0.5 on the left and nothing on the right, so the matrix set by
    // leftVoice() has survived every refused call.
    EXPECT_EQ(out[2], 0.5f);
    EXPECT_EQ(out[3], 0.0f);
    EXPECT_EQ(v->state().samplesPlayed, 2u);

    // A submix must be stereo and run at the graph's rate; the fixture already made the one
    // mastering voice, and a graph needs a sink.
    EXPECT_FALSE(g.graph->createSubmixVoice(1, kSampleRate));
    EXPECT_FALSE(g.graph->createSubmixVoice(2, 48000));
    EXPECT_FALSE(g.graph->createMasteringVoice());
    EXPECT_FALSE(AudioGraph::create(nullptr));
}

} // namespace
