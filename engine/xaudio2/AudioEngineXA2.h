// The XAudio2 back end of the audio interface, over our voice graph: one mastering voice, a
// submix voice per world and a panner for positional sources.
#pragma once

#include "core/src/Array"
#include "engine/scene/AudioEngine.h"
#include "platform/audio/AudioGraph.h"
#include "platform/audio/Panner.h"

#include <memory>

namespace platform::audio {
class Sink;
}

namespace engine {

class AudioWorldXA2;

class AudioEngineXA2 : public AudioEngine
{
public:
    // The graph over the sink, then its master. Throws "XAudio2 error in XAudio2Create" or
    // "XAudio2 error in CreateMasteringVoice".
    explicit AudioEngineXA2(std::unique_ptr<platform::audio::Sink> sink);
    // Detaches the worlds still alive (their sources' voices, then their submixes), then frees
    // the master and the graph.
    ~AudioEngineXA2() override;

    AudioWorld* createWorld() override;
    AudioListener* createListener() override;
    Sample* createSample() override;
    void beginFrame() override;
    // Starts, positions and retires the world's sources for the listener, all at one commit.
    void render(AudioWorld* world, AudioListener* listener) override;
    // Pauses the sources of the worlds not rendered since beginFrame.
    void endFrame() override;

    platform::audio::AudioGraph& getGraph() { return *m_graph; }
    platform::audio::MasteringVoice* getMaster() const { return m_master; }
    int getChannelCount() const { return m_channels; }
    const platform::audio::Panner& getPanner() const { return *m_panner; }

private:
    friend class AudioWorldXA2;

    std::unique_ptr<platform::audio::AudioGraph> m_graph;
    platform::audio::MasteringVoice* m_master = nullptr;
    int m_channels = 0;
    std::unique_ptr<platform::audio::Panner> m_panner;
    // Not owned: each world adds itself and leaves in its destructor.
    core::Array<AudioWorldXA2*> m_worlds;
};

// The program's creator of audio engine type 3: the SDL device, or a WAV file written in real
// time when DELVHOLD_AUDIO_WAV names one.
AudioEngine* createAudioEngineXA2();

} // namespace engine
