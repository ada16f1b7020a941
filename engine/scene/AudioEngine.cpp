/*
 * Picks an audio back end by number and tracks the current one: the null engine is built in, while
 * XAudio2 needs its creator registered before create asks for it.
 */
#include "engine/scene/AudioEngine.h"

#include "core/src/Exception"
#include "engine/scene/AudioEngineNull.h"

namespace engine {

AudioEngine* g_currentAudioEngine = nullptr;

namespace {

AudioEngine::Factory s_xaudio2Factory = nullptr;

} // namespace

AudioEngine::~AudioEngine()
{
    // A sample made after this must not reach a freed engine.
    if (g_currentAudioEngine == this)
        g_currentAudioEngine = nullptr;
}

AudioEngine* AudioEngine::create(int type)
{
    AudioEngine* engine = nullptr;
    if (type == 0)
        engine = new AudioEngineNull;
    else if (type == kXAudio2 && s_xaudio2Factory)
        engine = s_xaudio2Factory();
    if (!engine)
        throw core::Exception("Invalid audio engine");
    // Reached only after construction succeeded, so a throw leaves the former engine current. That
    // engine is not deleted here, and its later destruction leaves this pointer alone.
    g_currentAudioEngine = engine;
    return engine;
}

AudioEngine::Factory registerAudioEngineFactory(int audioEngine, AudioEngine::Factory create)
{
    if (audioEngine != AudioEngine::kXAudio2)
        throw core::Exception("Invalid audio engine");
    AudioEngine::Factory previous = s_xaudio2Factory;
    s_xaudio2Factory = create;
    return previous;
}

} // namespace engine
