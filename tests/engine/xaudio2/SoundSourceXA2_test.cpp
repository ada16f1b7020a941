/*
 * Drives sources through play, pause, looping, reload and errors, and judges them by their state
 * and the mixed output. A play is only a request: frame() renders and starts or resumes the
 * source, pump() draws output frames, and silentFrame() is a frame in which it isn't heard, which
 * pauses it. The end of a sample is noticed at a render, so tests call frame() again after pumping
 * past it. Most samples are ramps whose values tell their frame, so rampFrame() turns output back
 * into a sample position.
 */
#include "XA2Fixture.h"

#include "support/Messages.h"

using namespace xa2test;
using testing_support::messageOf;

TEST_F(XA2Test, StatesThroughPlayPauseAndPlayOut)
{
    // 1500 frames outlast the first pump of 1024 by 476, so the source can still be paused and
    // resumed before the second pump runs past the end.
    auto s = stereo("a.wav", 1500);
    SoundSourceXA2* src = source();
    struct Step
    {
        const char* name;
        std::function<void()> action;
        // 0 is playing, 1 stopped or paused, 2 played out. A paused source differs from a stopped
        // one only in isPlaying, which stays true.
        int state;
        bool playing;
    };
    const Step steps[] = {
        {"never played", [] {}, 1, false},
        {"play requested", [&] { src->play(s.get(), false, 0); }, 0, true},
        {"rendered", [&] { frame(); pump(1024); }, 0, true},
        {"paused", [&] { silentFrame(); }, 1, true},
        {"resumed", [&] { frame(); }, 0, true},
        {"played out, seen at the next render", [&] { pump(1024); frame(); }, 2, false},
        {"stopped", [&] { src->stop(); }, 1, false},
    };
    // The steps share one source and each starts from the state the last one left, so their order
    // matters.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.action();
        EXPECT_EQ(src->getState(), step.state);
        EXPECT_EQ(src->isPlaying(), step.playing);
    }
}

TEST_F(XA2Test, MuteVolumeAndPitch)
{
    auto s = stereo("a.wav", 4096);
    SoundSourceXA2* src = source();
    src->setVolume(0.5f);
    src->play(s.get(), false, 0);
    frame();
    EXPECT_FLOAT_EQ(pump(4)[0], 0.5f * level(1));
    // Mute silences at once and unmuting brings the stored volume back.
    src->setMute(true);
    // A muted voice keeps moving: 4 frames heard and 4 muted put the next output at frame 8, whose
    // ramp level is 9.
    EXPECT_EQ(pump(4)[0], 0.0f);
    src->setMute(false);
    EXPECT_FLOAT_EQ(pump(4)[0], 0.5f * level(9));

    // Pitch 2 plays the 4096 frames in 2048 output frames.
    SoundSourceXA2* fast = source();
    fast->setPitch(2.0f);
    fast->play(s.get(), false, 0);
    frame();
    // 2040 output frames use 4080 of the 4096, so the render still finds the source playing; the 8
    // pumped later use the last 16.
    pump(2040);
    frame();
    EXPECT_EQ(fast->getState(), 0);
    pump(8);
    frame();
    EXPECT_EQ(fast->getState(), 2);
    EXPECT_FLOAT_EQ(fast->getPitch(), 2.0f);
}

TEST_F(XA2Test, PositionalStereoIsRefused)
{
    auto s = stereo("stereo.wav", 100);
    SoundSourceXA2* src = source();
    // The refusal must leave the source as it was, so that the same source can play right
    // afterwards.
    EXPECT_EQ(messageOf([&] { src->play(s.get(), true, 0); }), "Trying to play non-mono 3D sound: stereo.wav");
    EXPECT_EQ(src->getState(), 1);
    EXPECT_FALSE(src->isPlaying());
    // A non-positional stereo sample plays.
    src->play(s.get(), false, 0);
    frame();
    EXPECT_EQ(rampFrame(pump(4)[0]), 0);
}

TEST_F(XA2Test, LoopingSampleFromAnOffset)
{
    // n..N-1 once, then the whole sample for ever.
    auto s = stereo("loop.wav", 100);
    SoundSourceXA2* src = source();
    src->setLoop(true);
    src->play(s.get(), false, 60);
    frame();
    // 40 frames from 60 to 99, then three whole passes of 100.
    std::vector<float> out = pump(340);
    std::vector<int> expected;
    for (int i = 60; i < 100; ++i)
        expected.push_back(i);
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 100; ++i)
            expected.push_back(i);
    std::vector<int> got;
    for (int i = 0; i < 340; ++i)
        got.push_back(rampFrame(out[2 * static_cast<size_t>(i)]));
    EXPECT_EQ(got, expected);
    // The position wraps with the loop: (60 + 340) % 100 is 0.
    EXPECT_EQ(src->getSamplePosition(), 0);
}

TEST_F(XA2Test, PauseAndResumePositions)
{
    // Paused after 500 frames from offset 0 and from 1000: the position is where the sample is.
    const struct
    {
        int offset;
        bool loop;
        // The expected positions at the first and second pause, 500 and then 1000 output frames
        // further on.
        std::vector<int> pauses;
    } cases[] = {
        {0, false, {500, 1500}},
        {1000, false, {1500, 2500}},
        // 2900 + 500 wraps to 400 in a 3000-frame loop.
        {2900, true, {400, 1400}},
    };
    auto s = stereo("a.wav", 3000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        SoundSourceXA2* src = source();
        src->setLoop(c.loop);
        src->play(s.get(), false, c.offset);
        EXPECT_EQ(src->getSamplePosition(), c.offset);
        frame();
        pump(500);
        EXPECT_EQ(src->getSamplePosition(), c.pauses[0]);
        silentFrame();
        EXPECT_EQ(src->getSamplePosition(), c.pauses[0]);
        // Output that runs while the source is paused must not move its position; the resume below
        // starts from the first pause.
        pump(300);
        frame();
        std::vector<float> out = pump(1000);
        EXPECT_EQ(rampFrame(out[0]), c.pauses[0]);
        // A second pause counts from the resumed run.
        silentFrame();
        EXPECT_EQ(src->getSamplePosition(), c.pauses[1]);
        frame();
        EXPECT_EQ(rampFrame(pump(4)[0]), c.pauses[1]);
        // Later cases read the whole mix, so a source left playing would add its ramp to theirs.
        src->stop();
    }
}

TEST_F(XA2Test, OffsetsAtOrPastTheEnd)
{
    auto s = stereo("a.wav", 100);
    // Looping: wrapped modulo the length.
    SoundSourceXA2* looping = source();
    looping->setLoop(true);
    // 250 % 100 starts it at frame 50.
    looping->play(s.get(), false, 250);
    frame();
    EXPECT_EQ(rampFrame(pump(4)[0]), 50);
    looping->stop();
    // Once: nothing to play, so the next render finds it over.
    SoundSourceXA2* once = source();
    once->play(s.get(), false, 100);
    frame();
    EXPECT_EQ(pump(4)[0], 0.0f);
    // The first render starts the source and the second one finds it over.
    frame();
    EXPECT_EQ(once->getState(), 2);
}

TEST_F(XA2Test, ReloadWhilePlayingKeepsTheOldBlock)
{
    auto s = stereo("a.wav", 3000);
    SoundSourceXA2* src = source();
    src->play(s.get(), false, 0);
    frame();
    pump(100);
    // The file changes to a shorter one with other values; the voice plays on from the old block.
    files.add("a.wav", testing_support::wavBytes(2, 44100, stereoRamp(10, 0)));
    s->reload();
    EXPECT_EQ(static_cast<engine::SampleXA2*>(s.get())->getFrameCount(), 10u);
    // 100 frames were played before the reload, so the last of these 1000 is frame 1099, far
    // beyond the new sample's 10 frames.
    EXPECT_EQ(rampFrame(pump(1000)[2 * 999]), 1099);
    // A failed reload keeps what the sample had.
    files.add("a.wav", "RIFF");
    // Any exception will do here; what matters is that the 10 frames loaded before survive it and
    // can be played.
    EXPECT_NE(messageOf([&] { s->reload(); }), "(no exception)");
    EXPECT_EQ(static_cast<engine::SampleXA2*>(s.get())->getFrameCount(), 10u);
    src->play(s.get(), false, 0);
    frame();
    std::vector<float> out = pump(12);
    EXPECT_EQ(rampFrame(out[2 * 9]), 9);
    EXPECT_EQ(out[2 * 10], 0.0f);
}

TEST_F(XA2Test, SampleLoadErrors)
{
    const struct
    {
        const char* name;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"8bit.wav",
         [] {
             std::string b = testing_support::wavBytes(1, 8000, {1, 2});
             // Each broken case patches one field of a valid header: byte 34 holds the bits per
             // sample, 24 the sample rate and 32 the block align.
             b[34] = 8;
             return b;
         }(),
         "Invalid bits per sample in file 8bit.wav"},
        {"empty.wav", testing_support::wavBytes(1, 8000, {}), "Failed to load sample from file empty.wav"},
        {"norate.wav",
         [] {
             std::string b = testing_support::wavBytes(1, 8000, {1, 2});
             // 8000 fits in the low two bytes of the rate, so clearing them makes it zero.
             b[24] = b[25] = 0;
             return b;
         }(),
         "Failed to load sample from file norate.wav"},
        {"noalign.wav",
         [] {
             std::string b = testing_support::wavBytes(1, 8000, {1, 2});
             b[32] = 0;
             return b;
         }(),
         "Failed to load sample from file noalign.wav"},
        {"nothing.wav", std::string("RIFF\x04\0\0\0WAVE", 12), "Invalid bits per sample in file nothing.wav"},
    };
    for (const auto& c : cases) {
        files.add(c.name, c.bytes);
        // The delete matters only if a load succeeds unexpectedly, so that the sample isn't
        // leaked.
        EXPECT_EQ(messageOf([&] { delete engine::Sample::load(c.name); }), c.message);
    }
    // The voice refuses a block align that does not match the channels.
    std::string odd = testing_support::wavBytes(1, 8000, {1, 2, 3, 4});
    // 16-bit mono needs an align of 2. With 4 the sample still loads, its 8 data bytes making two
    // blocks, and the error comes only when play creates the voice.
    odd[32] = 4;
    auto s = sample("odd.wav", odd);
    SoundSourceXA2* src = source();
    EXPECT_EQ(messageOf([&] { src->play(s.get(), false, 0); }), "XAudio2 error in CreateSourceVoice");
}
