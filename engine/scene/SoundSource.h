// The sound-source component a node holds in its slot 2: it plays samples or streamed files.
#pragma once

#include "core/src/SharedPtr"
#include "engine/scene/Component.h"

namespace engine {

class Sample;

class SoundSource : public Component
{
public:
    SoundSource();
    // Releases the sample.
    ~SoundSource() override;

    // A positional source needs a mono sample where the back end plays sound.
    // The sound starts at the audio engine's next frame (the render of its world), not at once.
    virtual void play(Sample* sample, bool positional, int startSample) = 0;
    virtual void playStream(const char* file) = 0;
    virtual void stop() = 0;
    virtual bool isPlaying() = 0;
    virtual void setVolume(float volume) = 0;
    virtual void setMute(bool mute) = 0;
    virtual void setMinDistance(float distance) = 0;
    virtual void setMaxDistance(float distance) = 0;
    // The maximum distance of a new source, on every back end.
    static constexpr float kDefaultMaxDistance = 10.0f;
    virtual void setPitch(float pitch) = 0;
    virtual void setLoop(bool loop) = 0;
    virtual float getVolume() = 0;
    virtual bool getMute() = 0;
    virtual float getMinDistance() = 0;
    virtual float getMaxDistance() = 0;
    virtual float getPitch() = 0;
    virtual bool getLoop() = 0;
    virtual int getSamplePosition() = 0;
    // 0 playing (or asked to play), 1 stopped, 2 played to its end.
    virtual int getState() = 0;

protected:
    // Set by back ends that play a sample.
    core::SharedPtr<Sample> m_sample;
};

} // namespace engine
