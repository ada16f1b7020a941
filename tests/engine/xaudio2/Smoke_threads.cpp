/*
 * Runs the engine from play calls to a WAV file on disk and checks the levels read back from it. A
 * frame of beginFrame, render and endFrame starts the requested sources, and the sink then mixes
 * them in blocks and writes them out. One test pulls every block itself, so the file's length is
 * exact; another lets a pacing thread write in real time and polls the growing file. Both load the
 * file only after the engine's scope has closed. A further test compares the stored blip with the
 * bytes its generator makes.
 */
#include "core/src/FileSystem"
#include "core/src/SharedPtr"
#include "engine/scene/Sample.h"
#include "engine/xaudio2/AudioEngineXA2.h"
#include "engine/xaudio2/AudioWorldXA2.h"
#include "engine/xaudio2/SoundSourceXA2.h"
#include "engine/xaudio2/WaveFile.h"
#include "platform/audio/WavFileSink.h"
#include "support/MemoryFileSystem.h"
#include "support/StateGuard.h"
#include "support/TempDir.h"
#include "support/audio/VorbisEncoder.h"
#include "support/audio/WavWriter.h"
#include "support/engine/RegistryGuard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// A file that can't be opened gives an empty string, not an error, so a polling caller simply sees
// no data yet.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The largest absolute left sample of frames [from, to) of a 16-bit stereo block.
float peak(const engine::WaveFile& wave, int from, int to)
{
    // The block must be 16-bit stereo and hold at least "to" frames, since neither is checked
    // here; the left sample of frame i is at index 2 * i.
    const int16_t* s = reinterpret_cast<const int16_t*>(wave.getData());
    float p = 0;
    for (int i = from; i < to; ++i)
        p = std::max(p, std::fabs(s[2 * i] / 32767.0f));
    return p;
}

// The largest absolute left sample written so far to a 16-bit stereo WAV file whose header is
// not patched yet.
float writtenPeak(const std::string& path)
{
    const std::string bytes = readFile(path);
    float p = 0;
    // Samples start after the 44 header bytes, 4 bytes to a frame. The bound skips a last frame
    // that is only partly written, and a file with no whole frame gives 0.
    for (size_t at = 44; at + 4 <= bytes.size(); at += 4) {
        int16_t left = 0;
        std::memcpy(&left, bytes.data() + at, sizeof left);
        p = std::max(p, std::fabs(left / 32767.0f));
    }
    return p;
}

} // namespace

TEST(SmokeTest, TheBlipIsTheOneTheWriterMakes)
{
    EXPECT_EQ(readFile(std::string(SAMPLE_DIR) + "/sounds/blip.wav"), testing_support::blipWav())
        << "remake it with make_blip data/sample/sounds/blip.wav";
}

TEST(SmokeTest, BlipAndStreamIntoAWavFile)
{
    testing_support::RegistryGuard registry;
    testing_support::StateGuard state;
    testing_support::TempDir dir;
    testing_support::MemoryFileSystem files;
    files.add("music.ogg", testing_support::encodeVorbisSine(2, 44100, 44100));
    core::FileSystem::mount(&files, 0);
    const std::string out = dir.path() + "/out.wav";
    {
        auto owned = std::make_unique<platform::audio::WavFileSink>(out, false);
        // Ownership moves into the engine on the next line, so this pointer is kept to pull blocks
        // and is usable only while the engine lives.
        platform::audio::WavFileSink* sink = owned.get();
        engine::AudioEngineXA2 audio(std::move(owned));
        engine::g_currentAudioEngine = &audio;
        std::unique_ptr<engine::AudioWorld> world(audio.createWorld());
        std::unique_ptr<engine::AudioListener> listener(audio.createListener());
        core::SharedPtr<engine::Sample> blip(engine::Sample::load((std::string(SAMPLE_DIR) + "/sounds/blip.wav").c_str()));
        std::unique_ptr<engine::SoundSource> effect(world->createSoundSource());
        std::unique_ptr<engine::SoundSource> music(world->createSoundSource());
        auto frame = [&] {
            audio.beginFrame();
            audio.render(world.get(), listener.get());
            audio.endFrame();
        };
        effect->play(blip.get(), false, 0);
        frame();
        // Half a second of the blip and silence, then half a second of the stream.
        for (int i = 0; i < 22; ++i)
            ASSERT_TRUE(sink->render(1000));
        music->playStream("music.ogg");
        frame();
        const platform::audio::SourceVoice* voice = static_cast<engine::SoundSourceXA2*>(music.get())->getVoice();
        for (int i = 0; i < 22; ++i) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            // Blocks are pulled faster than real time, so each one waits for three queued buffers;
            // otherwise the stream could run dry and leave gaps in the file. After 20 seconds the
            // wait gives up and renders anyway.
            while (voice->state().buffersQueued < 3 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_TRUE(sink->render(1000));
        }
        // The end of the blip is noticed at a render, so its state is read after one more frame.
        // The stream has used 22000 of its 44100 frames and is still playing.
        frame();
        EXPECT_EQ(effect->getState(), 2);
        EXPECT_EQ(music->getState(), 0);
    }
    engine::WaveFile wave;
    wave.load(out.c_str());
    EXPECT_EQ(wave.m_channels, 2);
    EXPECT_EQ(wave.m_samplesPerSec, 44100u);
    // 44 blocks of 1000 frames at 4 bytes each make 176000 bytes.
    ASSERT_EQ(wave.m_dataSize, 44000u * 4);
    // The blip at half level through the centre pan, for its quarter second; the stream's sine.
    EXPECT_NEAR(peak(wave, 0, 11025), 0.5f * 0.70711f, 0.01f);
    // The blip ends at frame 11025, a quarter of 44100; the check starts 75 frames later and stops
    // where the stream comes in.
    EXPECT_LT(peak(wave, 11100, 22000), 1e-4f);
    EXPECT_NEAR(peak(wave, 22000, 44000), 0.5f, 0.05f);
}

TEST(SmokeTest, TheCreatorRecordsWhereDelvholdAudioWavSays)
{
    testing_support::RegistryGuard registry;
    testing_support::StateGuard state;
    testing_support::TempDir dir;
    const std::string out = dir.path() + "/heard.wav";
    // Set before the engine is created, because the creator takes the output path from it.
    setenv("DELVHOLD_AUDIO_WAV", out.c_str(), 1);
    {
        std::unique_ptr<engine::AudioEngine> audio(engine::createAudioEngineXA2());
        engine::g_currentAudioEngine = audio.get();
        std::unique_ptr<engine::AudioWorld> world(audio->createWorld());
        std::unique_ptr<engine::AudioListener> listener(audio->createListener());
        core::SharedPtr<engine::Sample> blip(engine::Sample::load((std::string(SAMPLE_DIR) + "/sounds/blip.wav").c_str()));
        std::unique_ptr<engine::SoundSource> effect(world->createSoundSource());
        effect->play(blip.get(), false, 0);
        audio->beginFrame();
        audio->render(world.get(), listener.get());
        audio->endFrame();
        // The pacing thread writes in real time from the engine's start, silence until the render
        // that plays the blip, which a busy machine may make late: wait until the file holds the
        // blip and half a second in all.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Both conditions must be met: at least 44 + 88200 = 88244 bytes, and a left peak of about
        // 0.344, just under the blip's 0.354. Size alone could be reached by silence.
        while ((core::getFileSize(out.c_str()) < 44 + 4 * 22050 || writtenPeak(out) < 0.5f * 0.70711f - 0.01f) &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    engine::WaveFile wave;
    wave.load(out.c_str());
    EXPECT_EQ(wave.m_channels, 2);
    EXPECT_EQ(wave.m_samplesPerSec, 44100u);
    // Only a lower bound, since the thread may write more blocks before the engine is destroyed.
    ASSERT_GE(wave.m_dataSize, 4u * 22050);
    // 4096 bytes are 1024 stereo frames, so the file holds whole blocks only.
    EXPECT_EQ(wave.m_dataSize % 4096, 0u);
    // The frame where the blip begins depends on timing, so the whole file is searched.
    EXPECT_NEAR(peak(wave, 0, static_cast<int>(wave.m_dataSize / 4)), 0.5f * 0.70711f, 0.01f);
}
