// The null audio back end: it accepts every call and plays nothing.
#pragma once

#include "engine/scene/AudioEngine.h"
#include "engine/scene/AudioListener.h"
#include "engine/scene/AudioWorld.h"
#include "engine/scene/Sample.h"
#include "engine/scene/SoundSource.h"

namespace engine {

class AudioEngineNull : public AudioEngine
{
public:
    AudioWorld* createWorld() override;
    AudioListener* createListener() override;
    Sample* createSample() override;
    void beginFrame() override {}
    void render(AudioWorld*, AudioListener*) override {}
    void endFrame() override {}
};

class AudioWorldNull : public AudioWorld
{
public:
    SoundSource* createSoundSource() override;
    void setVolume(float) override {}
    float getVolume() override { return 0; }
};

class AudioListenerNull : public AudioListener
{
public:
    void setVolume(float) override {}
    float getVolume() override { return 0; }
};

// The file is never read.
class SampleNull : public Sample
{
public:
    void loadFromFile(const char*) override {}
};

class SoundSourceNull : public SoundSource
{
public:
    // Keeps no sample.
    void play(Sample*, bool, int) override {}
    void playStream(const char*) override {}
    void stop() override {}
    bool isPlaying() override { return false; }
    void setVolume(float) override {}
    void setMute(bool) override {}
    void setMinDistance(float) override {}
    void setMaxDistance(float) override {}
    void setPitch(float) override {}
    void setLoop(bool) override {}
    float getVolume() override { return 0; }
    bool getMute() override { return false; }
    float getMinDistance() override { return 0; }
    // As a new source of the other back ends.
    float getMaxDistance() override { return kDefaultMaxDistance; }
    float getPitch() override { return 1.0f; }
    bool getLoop() override { return false; }
    int getSamplePosition() override { return 0; }
    // Never playing, so always stopped.
    int getState() override { return 1; }
};

} // namespace engine
