// An XAudio2 engine on the null sink, pumped by hand, with WAV and Ogg Vorbis files served from
// memory.
#pragma once

#include "core/src/FileSystem"
#include "core/src/SharedPtr"
#include "engine/scene/Sample.h"
#include "engine/xaudio2/AudioEngineXA2.h"
#include "engine/xaudio2/AudioWorldXA2.h"
#include "engine/xaudio2/SampleXA2.h"
#include "engine/xaudio2/SoundSourceXA2.h"
#include "platform/audio/NullSink.h"
#include "support/MemoryFileSystem.h"
#include "support/StateGuard.h"
#include "support/audio/WavWriter.h"
#include "support/engine/RegistryGuard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace xa2test {

using engine::SoundSourceXA2;

// A sample frame's value as the mixer sees it.
inline float level(int16_t s)
{
    return s / 32768.0f;
}

// Stereo frames whose left channel is 1, 2, 3, ... and whose right channel is `right` times that.
inline std::vector<int16_t> stereoRamp(int frames, int right = 0)
{
    std::vector<int16_t> s;
    for (int i = 0; i < frames; ++i) {
        s.push_back(static_cast<int16_t>(i + 1));
        s.push_back(static_cast<int16_t>((i + 1) * right));
    }
    return s;
}

// The frame index of a stereo ramp that an output frame's left value shows, -1 for silence.
inline int rampFrame(float left)
{
    return static_cast<int>(std::lround(left * 32768.0f)) - 1;
}

class XA2Test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        core::FileSystem::mount(&files, 0);
        auto sink = std::make_unique<platform::audio::NullSink>();
        this->sink = sink.get();
        audio.reset(new engine::AudioEngineXA2(std::move(sink)));
        // As the factory would: samples are made by the current engine.
        engine::g_currentAudioEngine = audio.get();
        world.reset(static_cast<engine::AudioWorldXA2*>(audio->createWorld()));
        listener.reset(static_cast<engine::AudioListenerXA2*>(audio->createListener()));
    }

    void TearDown() override
    {
        world.reset();
        audio.reset();
    }

    core::SharedPtr<engine::Sample> sample(const std::string& name, const std::string& bytes)
    {
        files.add(name, bytes);
        core::SharedPtr<engine::Sample> s(engine::Sample::load(name.c_str()));
        return s;
    }

    core::SharedPtr<engine::Sample> stereo(const std::string& name, int frames, int right = 0)
    {
        return sample(name, testing_support::wavBytes(2, 44100, stereoRamp(frames, right)));
    }

    SoundSourceXA2* source()
    {
        sources.push_back(std::unique_ptr<engine::SoundSource>(world->createSoundSource()));
        return static_cast<SoundSourceXA2*>(sources.back().get());
    }

    // One frame of the scripts' protocol with the world heard.
    void frame()
    {
        audio->beginFrame();
        audio->render(world.get(), listener.get());
        audio->endFrame();
    }

    // One frame in which the world is not heard.
    void silentFrame()
    {
        audio->beginFrame();
        audio->endFrame();
    }

    std::vector<float> pump(int frames) { return sink->render(frames); }

    testing_support::RegistryGuard registry;
    testing_support::StateGuard state;
    testing_support::MemoryFileSystem files;
    platform::audio::NullSink* sink = nullptr;
    std::unique_ptr<engine::AudioEngineXA2> audio;
    std::unique_ptr<engine::AudioWorldXA2> world;
    std::unique_ptr<engine::AudioListenerXA2> listener;
    // Destroyed first, after TearDown has taken their world away.
    std::vector<std::unique_ptr<engine::SoundSource>> sources;
};

} // namespace xa2test
