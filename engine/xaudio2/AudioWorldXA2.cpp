#include "engine/xaudio2/AudioWorldXA2.h"

#include "core/src/Exception"
#include "engine/xaudio2/AudioEngineXA2.h"
#include "engine/xaudio2/SoundSourceXA2.h"

namespace engine {

AudioWorldXA2::AudioWorldXA2(AudioEngineXA2* engine) : m_channels(engine->getChannelCount()), m_engine(engine)
{
    m_submix = engine->getGraph().createSubmixVoice(m_channels, platform::audio::kSampleRate);
    if (!m_submix)
        throw Exception_XA2Error("CreateSubmixVoice");
    engine->m_worlds.push_back(this);
}

AudioWorldXA2::~AudioWorldXA2()
{
    stopSources();
    // Its own engine, which may no longer be the current one; none once the engine has gone.
    if (m_engine) {
        m_engine->m_worlds.removeAt(m_engine->m_worlds.indexOf(this));
        m_submix->destroy();
    }
}

SoundSource* AudioWorldXA2::createSoundSource()
{
    return new SoundSourceXA2(this);
}

void AudioWorldXA2::removeSource(SoundSourceXA2* source)
{
    m_sources.removeAt(m_sources.indexOf(source));
}

void AudioWorldXA2::stopSources()
{
    // The sources live on with their owners, without a world.
    for (SoundSourceXA2* source : m_sources) {
        source->stop();
        source->loseWorld();
    }
    m_sources.clear();
}

void AudioWorldXA2::detach()
{
    stopSources();
    m_submix->destroy();
    m_submix = nullptr;
    m_engine = nullptr;
}

} // namespace engine
