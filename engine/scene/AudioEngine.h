// The audio engine interface: it makes worlds, listeners and samples and brackets each frame's
// audio work. The engine systems create the one engine through the factory, which records it as
// the current one.
#pragma once

namespace engine {

class AudioListener;
class AudioWorld;
class Sample;

class AudioEngine
{
public:
    // The XAudio2 back end's number, whose creator the program registers.
    static const int kXAudio2 = 3;

    using Factory = AudioEngine* (*)();

    AudioEngine() {}
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;
    // Clears g_currentAudioEngine when it points to this engine.
    virtual ~AudioEngine();

    // New objects owned by the caller.
    virtual AudioWorld* createWorld() = 0;
    virtual AudioListener* createListener() = 0;
    // Empty and registered as a file resource.
    virtual Sample* createSample() = 0;
    virtual void beginFrame() = 0;
    // Positions and updates the world's sources for the listener.
    virtual void render(AudioWorld* world, AudioListener* listener) = 0;
    virtual void endFrame() = 0;

    // 0 makes the null engine, 3 the registered XAudio2 engine (whose failures pass through);
    // a made engine becomes current. Other types, and 3 while nothing is registered, throw
    // "Invalid audio engine" with the current engine unchanged.
    static AudioEngine* create(int type);
};

// The engine that samples are made with; null while none lives.
extern AudioEngine* g_currentAudioEngine;

// Records the creator of a back end by number (only 3 takes one) and returns the previous
// creator; null unregisters. Other numbers throw "Invalid audio engine".
AudioEngine::Factory registerAudioEngineFactory(int audioEngine, AudioEngine::Factory create);

} // namespace engine
