/*
 * Checks how audio engines are made and made current, how samples are shared by file name, and
 * what the null back end answers. The first test swaps factories for one engine type and follows
 * the current-engine pointer through creation, failure and destruction. The next two load samples
 * through that pointer, watching reference counts and the global resource registry. The last
 * drives a whole null scene, where setters leave the getters' fixed answers alone.
 */
#include "core/src/FileResource"
#include "engine/scene/AudioEngineNull.h"
#include "support/Messages.h"
#include "support/ReferenceCounts.h"
#include "support/engine/EngineFactories.h"
#include "support/engine/RegistryGuard.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using engine::AudioEngine;
using engine::Sample;
using testing_support::messageOf;

namespace {

class AudioTest : public ::testing::Test
{
protected:
    testing_support::RegistryGuard guard;
    testing_support::FactoryGuard factories;
};

// Shared by all TestSample objects and never emptied by them, so a test must clear it before
// comparing.
std::vector<std::string> g_loads;

// A sample that fails to load the files whose names start with "bad".
class TestSample : public Sample
{
public:
    void loadFromFile(const char* file) override
    {
        // Logged before the check, so a failed attempt shows up in the list too.
        g_loads.push_back(file);
        // Searching backwards from position 0 can match only at the start: "bad.wav" gives 0,
        // "notbad.wav" gives npos.
        if (std::string(file).rfind("bad", 0) == 0)
            throw core::Exception("Not a WAV file: %s", file);
    }
};

class TestAudioEngine : public engine::AudioEngineNull
{
public:
    Sample* createSample() override { return new TestSample; }
};

} // namespace

TEST_F(AudioTest, FactoryAndCurrentEngine)
{
    std::unique_ptr<AudioEngine> first(AudioEngine::create(0));
    EXPECT_EQ(engine::g_currentAudioEngine, first.get());
    EXPECT_NE(dynamic_cast<engine::AudioEngineNull*>(first.get()), nullptr);
    // Type 3 fails here as well, because its factory is registered further down. The delete runs
    // only if create unexpectedly returns an engine.
    for (int type : {1, 2, 3, 4, -1})
        EXPECT_EQ(messageOf([&] { delete AudioEngine::create(type); }), "Invalid audio engine") << type;
    EXPECT_EQ(engine::g_currentAudioEngine, first.get());

    engine::registerAudioEngineFactory(AudioEngine::kXAudio2, testing_support::createThrowingAudioEngine);
    EXPECT_EQ(messageOf([] { delete AudioEngine::create(3); }), "XAudio2 error in XAudio2Create");
    EXPECT_EQ(engine::g_currentAudioEngine, first.get());
    // Registering the same type again replaces the throwing factory, so create(3) now succeeds and
    // takes over as current.
    engine::registerAudioEngineFactory(AudioEngine::kXAudio2, testing_support::createLoggingAudioEngine);
    std::unique_ptr<AudioEngine> xaudio2(AudioEngine::create(3));
    EXPECT_EQ(engine::g_currentAudioEngine, xaudio2.get());
    for (int type : {0, 1, 2, 4})
        EXPECT_EQ(messageOf([&] { engine::registerAudioEngineFactory(type, nullptr); }), "Invalid audio engine");

    // Destroying the current engine clears the pointer; it does not fall back to the first engine,
    // which is still alive.
    xaudio2.reset();
    EXPECT_EQ(engine::g_currentAudioEngine, nullptr);
    EXPECT_EQ(messageOf([] { Sample::load("a.wav"); }), "audio engine not initialized");
    first.reset();
}

TEST_F(AudioTest, SamplesAreSharedByName)
{
    std::unique_ptr<AudioEngine> audio(AudioEngine::create(0));
    core::SharedPtr<Sample> a(Sample::load("sounds/a.wav"));
    core::SharedPtr<Sample> again(Sample::load("sounds/a.wav"));
    EXPECT_EQ(a.get(), again.get());
    // The two handles account for both references, so the registry itself holds none.
    EXPECT_EQ(testing_support::referenceCount(a.get()), 2);
    EXPECT_STREQ(a->getFileName().c_str(), "sounds/a.wav");
    EXPECT_EQ(core::FileResource::find<Sample>("sounds/a.wav"), a.get());
    EXPECT_NE(dynamic_cast<engine::SampleNull*>(a.get()), nullptr);
    a->reload();

    // A found sample needs no engine.
    audio.reset();
    EXPECT_EQ(Sample::load("sounds/a.wav"), again.get());

    // Counted while the sample is still registered. Dropping the last handle must remove one
    // entry, and the fresh load must bring the count back.
    const int registered = core::g_fileResources.size();
    a = nullptr;
    again = nullptr;
    EXPECT_EQ(core::g_fileResources.size(), registered - 1);
    audio.reset(AudioEngine::create(0));
    core::SharedPtr<Sample> fresh(Sample::load("sounds/a.wav"));
    EXPECT_EQ(core::g_fileResources.size(), registered);
    EXPECT_STREQ(fresh->getFileName().c_str(), "sounds/a.wav");
}

TEST_F(AudioTest, AFailedLoadLeavesNoSample)
{
    TestAudioEngine audio;
    // Made current by hand, so that Sample::load gets its sample from createSample above without a
    // factory.
    engine::g_currentAudioEngine = &audio;
    g_loads.clear();
    const int registered = core::g_fileResources.size();
    EXPECT_EQ(messageOf([] { Sample::load("bad.wav"); }), "Not a WAV file: bad.wav");
    EXPECT_EQ(core::g_fileResources.size(), registered);
    EXPECT_EQ(core::FileResource::find("bad.wav"), nullptr);

    core::SharedPtr<Sample> good(Sample::load("good.wav"));
    good->reload();
    // The failed load is logged once; the good file appears twice, for the load and for the
    // reload.
    EXPECT_EQ(g_loads, (std::vector<std::string>{"bad.wav", "good.wav", "good.wav"}));
}

TEST_F(AudioTest, NullObjectsPlayNothing)
{
    // Declared first and so destroyed last, after the source, sample, listener and world.
    std::unique_ptr<AudioEngine> audio(AudioEngine::create(0));
    audio->beginFrame();
    std::unique_ptr<engine::AudioWorld> world(audio->createWorld());
    std::unique_ptr<engine::AudioListener> listener(audio->createListener());
    audio->render(world.get(), listener.get());
    audio->endFrame();
    world->setVolume(0.5f);
    listener->setVolume(0.5f);
    EXPECT_EQ(world->getVolume(), 0);
    EXPECT_EQ(listener->getVolume(), 0);
    listener->setPosition(core::Vec3(1, 2, 3));
    EXPECT_EQ(listener->getLocalToWorldMatrix().translation().z, 3) << "listeners are nodes";

    core::SharedPtr<Sample> sample(Sample::load("s.wav"));
    core::SharedPtr<engine::SoundSource> source(world->createSoundSource());
    EXPECT_EQ(source->getComponentKind(), engine::Component::KindSoundSource);
    EXPECT_EQ(source->getNode(), nullptr);
    EXPECT_EQ(source->getState(), 1) << "never played: stopped";
    source->setPitch(2);
    source->setVolume(0.7f);
    source->setMute(true);
    source->setLoop(true);
    source->setMinDistance(1);
    source->setMaxDistance(2);
    source->play(sample.get(), true, 10);
    source->playStream("music.ogg");
    EXPECT_EQ(testing_support::referenceCount(sample.get()), 1) << "play keeps no sample";
    // Getters return constants whatever was set: pitch reads 1 after setPitch(2), and the maximum
    // distance reads 10 after 2.
    EXPECT_EQ(source->getPitch(), 1.0f);
    EXPECT_EQ(source->getVolume(), 0);
    EXPECT_FALSE(source->getMute());
    EXPECT_FALSE(source->getLoop());
    EXPECT_FALSE(source->isPlaying());
    EXPECT_EQ(source->getMinDistance(), 0);
    EXPECT_EQ(source->getMaxDistance(), 10.0f) << "a new source's, as on the other back ends";
    EXPECT_EQ(source->getSamplePosition(), 0);
    EXPECT_EQ(source->getState(), 1);
    source->stop();
}
