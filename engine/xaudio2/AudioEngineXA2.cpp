/*
 * Owns the voice graph, its mastering voice and the panner, and drives the sound sources once a
 * frame. The calls go beginFrame, render for each world to be heard, then endFrame: the first
 * clears the worlds' rendered flags, render sets one, and endFrame pauses what belongs to worlds
 * still unmarked. Sources queue their voice changes under a shared operation set, which render and
 * endFrame each commit at their end.
 */
#include "engine/xaudio2/AudioEngineXA2.h"

#include "core/src/Debug"
#include "core/src/Exception"
#include "engine/xaudio2/AudioWorldXA2.h"
#include "engine/xaudio2/SampleXA2.h"
#include "engine/xaudio2/SoundSourceXA2.h"
#include "platform/audio/SdlSink.h"
#include "platform/audio/WavFileSink.h"

#include <cstdlib>

namespace engine {

namespace {

// Starts, positions and retires in one set, committed together at the end of a render.
const unsigned kFrameOpSet = 1;

// The layer's reason, for the log; the exception names the step.
void logLayerError()
{
    const std::string& reason = platform::audio::lastError();
    if (!reason.empty())
        debugPrint("AudioEngineXA2: %s\n", reason.c_str());
}

} // namespace

AudioEngineXA2::AudioEngineXA2(std::unique_ptr<platform::audio::Sink> sink)
{
    m_graph = platform::audio::AudioGraph::create(std::move(sink));
    if (!m_graph) {
        logLayerError();
        throw Exception_XA2Error("XAudio2Create");
    }
    m_master = m_graph->createMasteringVoice();
    if (!m_master) {
        logLayerError();
        throw Exception_XA2Error("CreateMasteringVoice");
    }
    // The panner is built for the master's channel count, and worlds take the same count for their
    // submixes; SoundSourceXA2::update3D skips panning when the two differ.
    m_channels = m_master->channelCount();
    m_panner.reset(new platform::audio::Panner(m_channels));
}

AudioEngineXA2::~AudioEngineXA2()
{
    // Worlds outlive the engine only through a script's mistake; they stay usable and silent.
    for (AudioWorldXA2* world : m_worlds)
        world->detach();
    // detach clears a world's engine pointer, so a world deleted later does not reach for this
    // list.
    m_worlds.clear();
    if (m_master)
        m_master->destroy();
    m_graph.reset();
}

AudioWorld* AudioEngineXA2::createWorld()
{
    return new AudioWorldXA2(this);
}

AudioListener* AudioEngineXA2::createListener()
{
    return new AudioListenerXA2;
}

Sample* AudioEngineXA2::createSample()
{
    return new SampleXA2;
}

void AudioEngineXA2::beginFrame()
{
    for (AudioWorldXA2* world : m_worlds)
        world->m_rendered = false;
}

void AudioEngineXA2::render(AudioWorld* audioWorld, AudioListener* listenerNode)
{
    AudioWorldXA2* world = dynamic_cast<AudioWorldXA2*>(audioWorld);
    // A detached world has a null engine, so it is ignored here like a world of another engine.
    if (!world || world->getEngine() != this || !listenerNode)
        return;
    world->m_rendered = true;

    const core::Mat4x3& m = listenerNode->getLocalToWorldMatrix();
    platform::audio::Listener listener;
    // The matrix rows serve as axes: row 2 is the front, row 1 the top and row 3 the position.
    listener.front = pannerVector(m.row(2));
    listener.top = pannerVector(m.row(1));
    listener.position = pannerVector(m.row(3));
    world->getSubmix()->setVolume(listenerNode->getVolume() * world->getVolume());

    for (SoundSourceXA2* source : world->m_sources) {
        switch (source->getInternalState()) {
        // A paused source takes the same path as a new one, so a world skipped for some frames
        // resumes by itself at its next render.
        case SoundSourceXA2::PlayRequested:
        case SoundSourceXA2::Paused:
            source->start(kFrameOpSet, *m_panner, listener);
            break;
        case SoundSourceXA2::Playing:
            source->update3D(kFrameOpSet, *m_panner, listener);
            if (source->hasPlayedOut())
                source->retire();
            break;
        default:
            break;
        }
    }
    m_graph->commit(kFrameOpSet);
}

void AudioEngineXA2::endFrame()
{
    for (AudioWorldXA2* world : m_worlds) {
        if (world->m_rendered)
            continue;
        for (SoundSourceXA2* source : world->m_sources) {
            int state = source->getInternalState();
            // A source still waiting for its first start is paused too, and keeps its requested
            // start offset for later.
            if (state == SoundSourceXA2::PlayRequested || state == SoundSourceXA2::Playing)
                source->pause(kFrameOpSet);
        }
    }
    m_graph->commit(kFrameOpSet);
}

AudioEngine* createAudioEngineXA2()
{
    const char* wav = std::getenv("DELVHOLD_AUDIO_WAV");
    std::unique_ptr<platform::audio::Sink> sink;
    // An empty value counts as unset and selects the SDL device.
    if (wav && *wav)
        sink.reset(new platform::audio::WavFileSink(wav, true));
    else
        sink.reset(new platform::audio::SdlSink);
    return new AudioEngineXA2(std::move(sink));
}

} // namespace engine
