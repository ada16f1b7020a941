// A sound source component: it plays a sample (positioned for the listener, looping or not) or
// an Ogg Vorbis stream through one source voice that sends to its world's submix.
#pragma once

#include "core/src/Vec"
#include "engine/scene/SoundSource.h"
#include "engine/xaudio2/AudioStreamXA2.h"
#include "platform/audio/AudioGraph.h"
#include "platform/audio/Panner.h"

#include <cstdint>
#include <memory>

namespace engine {

class AudioWorldXA2;
class SampleXA2;

class SoundSourceXA2 : public SoundSource, public platform::audio::VoiceCallback
{
public:
    enum State
    {
        Stopped = 0,
        PlayRequested = 1,
        Playing = 2,
        Paused = 3
    };

    // Joins the world's source list.
    explicit SoundSourceXA2(AudioWorldXA2* world);
    // As stop, then leaves the world.
    ~SoundSourceXA2() override;

    // Heard from the world's next render. Throws "Trying to play non-mono 3D sound: %s" (the
    // source is left stopped with the new sample), "Sound source has no world" or "XAudio2
    // error in CreateSourceVoice".
    void play(Sample* sample, bool positional, int startSample) override;
    // Always looping. Throws the stream's errors, "Sound source has no world" or "XAudio2 error
    // in CreateSourceVoice", leaving the source stopped without a stream.
    void playStream(const char* file) override;
    void stop() override;
    bool isPlaying() override { return m_state != Stopped; }
    void setVolume(float volume) override;
    void setMute(bool mute) override;
    void setMinDistance(float distance) override { m_minDistance = distance; }
    void setMaxDistance(float distance) override { m_maxDistance = distance; }
    void setPitch(float pitch) override;
    void setLoop(bool loop) override { m_loop = loop; }
    float getVolume() override { return m_volume; }
    bool getMute() override { return m_mute; }
    float getMinDistance() override { return m_minDistance; }
    float getMaxDistance() override { return m_maxDistance; }
    float getPitch() override { return m_pitch; }
    bool getLoop() override { return m_loop; }
    // Sample frames from the sample's start; 0 for a stream.
    int getSamplePosition() override;
    int getState() override;

    // Called by the engine's render and endFrame.
    // Queues the sample from the start offset (or starts the stream) and starts the voice in
    // opSet. Throws "XAudio2 error in %s" with "FlushSourceBuffers", "SubmitSourceBuffer" or
    // "Start".
    void start(unsigned opSet, const platform::audio::Panner& panner, const platform::audio::Listener& listener);
    // The output matrix of a positional source on a node, in opSet. Allocates nothing.
    void update3D(unsigned opSet, const platform::audio::Panner& panner, const platform::audio::Listener& listener);
    // The voice has nothing left to play.
    bool hasPlayedOut() const;
    // Stopped after playing out: the voice stays, so getState reports the end.
    void retire() { m_state = Stopped; }
    // Stops the voice in opSet and keeps the position to resume from.
    void pause(unsigned opSet);
    int getInternalState() const { return m_state; }
    const platform::audio::SourceVoice* getVoice() const { return m_voice; }
    // The world is going.
    void loseWorld() { m_world = nullptr; }

    // A stream buffer was played or flushed (processing thread).
    void onBufferEnd(void* context) override;

private:
    // Sample frames played since the start offset, from the voice's count.
    uint32_t currentPosition() const;
    platform::audio::SubmixVoice* destination() const;
    void applyVolume();

    platform::audio::SourceVoice* m_voice = nullptr;
    uint32_t m_startOffset = 0;
    // The voice's samples-played count when the run from m_startOffset began.
    uint64_t m_playedAtStart = 0;
    int m_state = Stopped;
    AudioWorldXA2* m_world;
    std::unique_ptr<AudioStreamXA2> m_stream;
    bool m_positional = false;
    float m_volume = 1.0f;
    bool m_mute = false;
    float m_minDistance = 1.0f;
    float m_maxDistance = kDefaultMaxDistance;
    float m_pitch = 1.0f;
    bool m_loop = false;
};

// A node's vector as the panner takes it.
platform::audio::Vector3 pannerVector(const core::Vec3& v);

// The distance gain of a positional source at distance d: 0.99654 at or within the minimum
// distance, falling to 0.0000249 at the maximum; never NaN.
float distanceGain(float d, float minDistance, float maxDistance);

} // namespace engine
