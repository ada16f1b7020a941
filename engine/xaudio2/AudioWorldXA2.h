// A world: the sound sources that mix into one submix voice with one volume.
#pragma once

#include "core/src/Array"
#include "engine/scene/AudioListener.h"
#include "engine/scene/AudioWorld.h"
#include "platform/audio/AudioGraph.h"

namespace engine {

class AudioEngineXA2;
class SoundSourceXA2;

class AudioWorldXA2 : public AudioWorld
{
public:
    // Joins the engine's world list. Throws "XAudio2 error in CreateSubmixVoice".
    explicit AudioWorldXA2(AudioEngineXA2* engine);
    // Stops its sources and leaves them without a world, then leaves the engine.
    ~AudioWorldXA2() override;

    SoundSource* createSoundSource() override;
    // Reaches the submix at the next render.
    void setVolume(float volume) override { m_volume = volume; }
    float getVolume() override { return m_volume; }

    // Null once the engine has gone.
    AudioEngineXA2* getEngine() const { return m_engine; }
    platform::audio::SubmixVoice* getSubmix() const { return m_submix; }
    void removeSource(SoundSourceXA2* source);
    // The engine is going: stops the sources, which lose their world, and frees the submix.
    void detach();

    core::Array<SoundSourceXA2*> m_sources;
    bool m_rendered = false;
    int m_channels = 0;

private:
    void stopSources();

    AudioEngineXA2* m_engine;
    platform::audio::SubmixVoice* m_submix = nullptr;
    float m_volume = 1.0f;
};

class AudioListenerXA2 : public AudioListener
{
public:
    void setVolume(float volume) override { m_volume = volume; }
    float getVolume() override { return m_volume; }

private:
    float m_volume = 1.0f;
};

} // namespace engine
