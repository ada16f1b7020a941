// A set of sound sources with one volume; the engine renders it for a listener.
#pragma once

namespace engine {

class SoundSource;

class AudioWorld
{
public:
    AudioWorld() {}
    AudioWorld(const AudioWorld&) = delete;
    AudioWorld& operator=(const AudioWorld&) = delete;
    virtual ~AudioWorld() {}

    // Owned by the caller.
    virtual SoundSource* createSoundSource() = 0;
    virtual void setVolume(float volume) = 0;
    virtual float getVolume() = 0;
};

} // namespace engine
