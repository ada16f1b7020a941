#include "XA2Fixture.h"

#include "support/DebugCapture.h"
#include "support/Messages.h"

using namespace xa2test;
using testing_support::messageOf;

TEST_F(XA2Test, FrameProtocolStartsPausesAndResumes)
{
    // Two sources on separate channels: left shows the first one's frame, right the second's.
    auto a = stereo("a.wav", 5000, 0);
    auto b = sample("b.wav", testing_support::wavBytes(2, 44100, [] {
                        std::vector<int16_t> s = stereoRamp(5000, 1);
                        for (size_t i = 0; i < s.size(); i += 2)
                            s[i] = 0;
                        return s;
                    }()));
    SoundSourceXA2* first = source();
    SoundSourceXA2* second = source();
    first->play(a.get(), false, 0);
    pump(512);
    second->play(b.get(), false, 100);
    pump(512);
    // Requested sources wait for the render, then begin on one output frame.
    EXPECT_EQ(first->getSamplePosition(), 0);
    frame();
    std::vector<float> out = pump(1024);
    EXPECT_EQ(rampFrame(out[0]), 0);
    EXPECT_EQ(rampFrame(out[1]), 100);
    EXPECT_EQ(rampFrame(out[2 * 1023]), 1023);

    // Not heard in a frame: paused at its endFrame, from where it resumes at the next render.
    silentFrame();
    EXPECT_EQ(first->getSamplePosition(), 1024);
    EXPECT_EQ(second->getSamplePosition(), 1124);
    out = pump(1024);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[2 * 1023 + 1], 0.0f);
    frame();
    out = pump(1024);
    EXPECT_EQ(rampFrame(out[0]), 1024);
    EXPECT_EQ(rampFrame(out[1]), 1124);

    // Without beginFrame the rendered flag stays, so endFrame pauses nothing.
    audio->endFrame();
    out = pump(16);
    EXPECT_EQ(rampFrame(out[0]), 2048);
    EXPECT_EQ(first->getState(), 0);
}

TEST_F(XA2Test, SubmixVolumeIsListenerTimesWorld)
{
    // An empty world only takes its volume at the render.
    world->setVolume(0.5f);
    listener->setVolume(0.5f);
    frame();
    EXPECT_FLOAT_EQ(world->getVolume(), 0.5f);
    auto s = stereo("a.wav", 2000);
    SoundSourceXA2* src = source();
    src->play(s.get(), false, 0);
    frame();
    std::vector<float> out = pump(8);
    EXPECT_FLOAT_EQ(out[2 * 7], 0.25f * level(8));
    listener->setVolume(0);
    frame();
    out = pump(8);
    EXPECT_EQ(out[0], 0.0f);
}

TEST_F(XA2Test, DestroyedWorldStopsItsSources)
{
    auto s = stereo("a.wav", 5000);
    SoundSourceXA2* src = source();
    src->play(s.get(), false, 0);
    frame();
    pump(256);
    world.reset();
    EXPECT_FALSE(src->isPlaying());
    EXPECT_EQ(src->getState(), 1);
    // The engine no longer visits it.
    silentFrame();
    EXPECT_EQ(pump(64)[0], 0.0f);
    EXPECT_EQ(messageOf([&] { src->play(s.get(), false, 0); }), "Sound source has no world");
    EXPECT_EQ(messageOf([&] { src->playStream("x.ogg"); }), "Sound source has no world");
}

TEST_F(XA2Test, EngineDestroyedBeforeItsWorldDetachesIt)
{
    auto s = stereo("a.wav", 5000);
    SoundSourceXA2* src = source();
    src->play(s.get(), false, 0);
    frame();
    pump(256);
    audio.reset();
    EXPECT_EQ(world->getEngine(), nullptr);
    EXPECT_FALSE(src->isPlaying());
    EXPECT_EQ(messageOf([&] { src->play(s.get(), false, 0); }), "Sound source has no world");
    // The world goes after its engine, touching nothing of it.
    world.reset();
}

TEST_F(XA2Test, EngineFailsWithTheStepName)
{
    // Sinks that fail the way the layer's own do: with a reason in the layer's last error.
    struct FailingSink : platform::audio::Sink
    {
        explicit FailingSink(bool initFails) : initFails(initFails) {}
        bool init() override { return !initFails || platform::audio::fail("no audio subsystem"); }
        bool open(int, int) override { return platform::audio::fail("no audio device"); }
        bool start() override { return false; }
        void stop() override {}
        void close() override {}
        bool initFails;
    };
    struct Case
    {
        bool initFails;
        const char* message;
        const char* reason;
    };
    const Case cases[] = {
        {true, "XAudio2 error in XAudio2Create", "AudioEngineXA2: no audio subsystem\n"},
        {false, "XAudio2 error in CreateMasteringVoice", "AudioEngineXA2: no audio device\n"},
    };
    for (const Case& c : cases) {
        testing_support::DebugCapture debug;
        EXPECT_EQ(messageOf([&] { engine::AudioEngineXA2 e(std::make_unique<FailingSink>(c.initFails)); }), c.message);
        EXPECT_EQ(debug.text(), c.reason);
    }
}
