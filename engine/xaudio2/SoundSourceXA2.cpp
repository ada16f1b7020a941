/*
 * Plays a sample or a looping Ogg Vorbis stream through one source voice that feeds its world's
 * submix. play and playStream only create the voice and set PlayRequested; the engine's render
 * then calls start, and update3D on later frames. pause notes where a sample stands so that the
 * next start resumes there, while stop destroys the voice and forgets the position. Volume, mute
 * and pitch are kept across voices and applied again by start. A stream has a decoding thread that
 * uses the voice, so both are set up and torn down in a fixed order.
 */
#include "engine/xaudio2/SoundSourceXA2.h"

#include "core/src/Exception"
#include "engine/scene/Node.h"
#include "engine/xaudio2/AudioEngineXA2.h"
#include "engine/xaudio2/AudioWorldXA2.h"
#include "engine/xaudio2/SampleXA2.h"

#include <cmath>

namespace engine {

namespace {

// The highest pitch a voice accepts.
const float kMaxFrequencyRatio = 2.0f;
// Room for the widest destination the panner may serve.
const int kMaxMatrix = 32;

} // namespace

platform::audio::Vector3 pannerVector(const core::Vec3& v)
{
    platform::audio::Vector3 out;
    out.x = v.x;
    out.y = v.y;
    out.z = v.z;
    return out;
}

// Falls steeply near the source and flattens with distance. With distances 10 and 110, d = 35
// gives t = 0.25 and a gain of (1 / 5 - 0.0588) * 1.0588, about 0.15; t = 0 gives about 0.997 and
// t = 1 almost 0.
float distanceGain(float d, float minDistance, float maxDistance)
{
    float t;
    // Equal distances would divide by zero, so the gain becomes a step at that distance.
    if (maxDistance == minDistance)
        t = d >= maxDistance ? 1.0f : 0.0f;
    else
        t = (d - minDistance) / (maxDistance - minDistance);
    // NaN (a broken node or distance) counts as far away.
    if (!std::isfinite(t))
        t = 1.0f;
    t = std::fmin(std::fmax(t, 0.0f), 1.0f);
    float g = (1.0f / (16.0f * t + 1.0f) - 0.0588f) * 1.0588f;
    return std::fmin(std::fmax(g, 0.0f), 1.0f);
}

SoundSourceXA2::SoundSourceXA2(AudioWorldXA2* world) : m_world(world)
{
    m_world->m_sources.push_back(this);
}

SoundSourceXA2::~SoundSourceXA2()
{
    stop();
    if (m_world)
        m_world->removeSource(this);
}

platform::audio::SubmixVoice* SoundSourceXA2::destination() const
{
    platform::audio::SubmixVoice* submix = m_world ? m_world->getSubmix() : nullptr;
    if (!submix)
        throw core::Exception("Sound source has no world");
    return submix;
}

void SoundSourceXA2::play(Sample* sample, bool positional, int startSample)
{
    // This comes first because stop also resets the offset and the positional flag set below; it
    // also means that a throw further down leaves the source Stopped and without a voice.
    stop();
    m_startOffset = static_cast<uint32_t>(startSample);
    m_positional = positional;
    m_sample = sample;
    SampleXA2* pcm = dynamic_cast<SampleXA2*>(sample);
    if (positional && pcm && pcm->getFormat().channels > 1)
        throw core::Exception("Trying to play non-mono 3D sound: %s", sample->getFileName().c_str());
    platform::audio::SubmixVoice* submix = destination();
    // A null sample, or one that is not a SampleXA2, gets no voice and ends in the exception
    // below.
    m_voice = pcm ? m_world->getEngine()->getGraph().createSourceVoice(pcm->getFormat(), kMaxFrequencyRatio, nullptr, submix)
                  : nullptr;
    if (!m_voice)
        throw Exception_XA2Error("CreateSourceVoice");
    m_state = PlayRequested;
}

void SoundSourceXA2::playStream(const char* file)
{
    stop();
    m_positional = false;
    m_sample = nullptr;
    platform::audio::SubmixVoice* submix = destination();
    // Held locally until it is fully built, so a file that fails to open leaves m_stream empty.
    std::unique_ptr<AudioStreamXA2> stream(new AudioStreamXA2(file, true));
    platform::audio::PcmFormat format;
    format.channels = stream->getChannels();
    format.sampleRate = static_cast<int>(stream->getRate());
    format.bitsPerSample = 16;
    format.blockAlign = 2 * format.channels;
    // The stream is in place before the voice exists, so every callback finds it.
    m_stream = std::move(stream);
    // Passing this source as the callback is what brings played buffers back through onBufferEnd;
    // play passes none, as a sample is submitted whole.
    m_voice = m_world->getEngine()->getGraph().createSourceVoice(format, kMaxFrequencyRatio, this, submix);
    if (!m_voice) {
        m_stream.reset();
        throw Exception_XA2Error("CreateSourceVoice");
    }
    m_stream->setVoice(m_voice);
    m_state = PlayRequested;
}

void SoundSourceXA2::stop()
{
    // The stream's stop joins the thread that submits to the voice, so it must finish before the
    // voice is destroyed.
    if (m_stream)
        m_stream->stop();
    // No callback follows the voice's destroy, so the stream can go after it.
    if (m_voice)
        m_voice->destroy();
    m_voice = nullptr;
    m_stream.reset();
    m_startOffset = 0;
    m_playedAtStart = 0;
    m_positional = false;
    m_state = Stopped;
}

void SoundSourceXA2::applyVolume()
{
    if (m_voice)
        m_voice->setVolume(m_mute ? 0.0f : m_volume);
}

void SoundSourceXA2::setVolume(float volume)
{
    m_volume = volume;
    applyVolume();
}

void SoundSourceXA2::setMute(bool mute)
{
    m_mute = mute;
    applyVolume();
}

void SoundSourceXA2::setPitch(float pitch)
{
    m_pitch = pitch;
    if (m_voice)
        m_voice->setFrequencyRatio(pitch);
}

uint32_t SoundSourceXA2::currentPosition() const
{
    const SampleXA2* pcm = dynamic_cast<const SampleXA2*>(m_sample.get());
    if (!pcm || !m_voice || pcm->getFrameCount() == 0)
        return 0;
    uint64_t played = m_voice->state().samplesPlayed - m_playedAtStart;
    // The offset counts from the sample's start and wraps with the loop: offset 900 plus 300
    // frames played of a 1000-frame sample gives 200.
    return static_cast<uint32_t>((m_startOffset + played) % pcm->getFrameCount());
}

int SoundSourceXA2::getSamplePosition()
{
    // Until the next start, the offset is where playback will begin or resume.
    if (m_state == PlayRequested || m_state == Paused)
        return static_cast<int>(m_startOffset);
    if (m_state == Playing && !m_stream)
        return static_cast<int>(currentPosition());
    return 0;
}

// Gives 0 while requested or playing, 2 when Stopped with the voice still held, and 1 otherwise:
// paused, or without a voice after stop.
int SoundSourceXA2::getState()
{
    if (m_state == PlayRequested || m_state == Playing)
        return 0;
    if (m_state == Stopped && m_voice)
        return 2;
    return 1;
}

void SoundSourceXA2::start(unsigned opSet, const platform::audio::Panner& panner, const platform::audio::Listener& listener)
{
    m_state = Playing;
    if (!m_voice)
        return;
    const SampleXA2* pcm = dynamic_cast<const SampleXA2*>(m_sample.get());
    if (pcm && !m_stream) {
        const uint32_t frames = pcm->getFrameCount();
        platform::audio::BufferDesc buffer = pcm->getBuffer();
        if (m_loop) {
            buffer.loopBegin = 0;
            buffer.loopLength = buffer.playLength;
            buffer.loopCount = platform::audio::kLoopInfinite;
            // A looping sample wraps an offset past its end.
            if (frames)
                m_startOffset %= frames;
        }
        // A voice that was paused may still hold the rest of its old buffer; without the flush
        // that would play before the one submitted from the saved offset.
        if (!m_voice->flush())
            throw Exception_XA2Error("FlushSourceBuffers");
        // A one-shot sample started at or past its end has nothing to play: it is over at the
        // next render.
        if (m_startOffset < frames) {
            // With 1000 frames and an offset of 300, the first pass plays 700. The loop length was
            // taken before this cut, so later passes run over the whole sample.
            buffer.playBegin += m_startOffset;
            buffer.playLength -= m_startOffset;
            if (!m_voice->submit(buffer))
                throw Exception_XA2Error("SubmitSourceBuffer");
        }
        // The voice's count is not assumed to begin at 0 here; currentPosition subtracts this base
        // so that frames from before a pause are not counted twice.
        m_playedAtStart = m_voice->state().samplesPlayed;
        if (!m_voice->start(opSet))
            throw Exception_XA2Error("Start");
    } else if (m_stream) {
        if (!m_voice->start(opSet))
            throw Exception_XA2Error("Start");
        // Does nothing if the stream was started before, so a resumed stream goes on with the
        // buffers it had queued, without a flush.
        m_stream->start();
    }
    applyVolume();
    m_voice->setFrequencyRatio(m_pitch);
    // Sets the panning in the same operation set as the start, so that both take effect at one
    // commit.
    update3D(opSet, panner, listener);
}

void SoundSourceXA2::update3D(unsigned opSet, const platform::audio::Panner& panner, const platform::audio::Listener& listener)
{
    Node* node = getNode();
    if (!m_positional || !node || !m_voice || !m_world)
        return;
    const core::Vec3 position = node->getLocalToWorldMatrix().row(3);
    const int channels = m_world->m_channels;
    float matrix[kMaxMatrix];
    // The matrix has a fixed size and the panner fills it by its own channel count, so both counts
    // must agree and fit.
    if (channels < 1 || channels > kMaxMatrix || panner.channelCount() != channels)
        return;
    panner.matrix(listener, pannerVector(position), matrix);
    const float dx = listener.position.x - position.x;
    const float dy = listener.position.y - position.y;
    const float dz = listener.position.z - position.z;
    const float squared = dx * dx + dy * dy + dz * dz;
    const float gain = distanceGain(std::sqrt(squared), m_minDistance, m_maxDistance);
    for (int c = 0; c < channels; ++c)
        matrix[c] *= gain;
    // One input channel is enough, since play refuses positional samples with more.
    m_voice->setOutputMatrix(1, channels, matrix, opSet);
}

bool SoundSourceXA2::hasPlayedOut() const
{
    if (!m_voice)
        return false;
    // A stream whose thread runs is between buffers, not at its end.
    if (m_stream && m_stream->isDecoding())
        return false;
    // An endlessly looping sample keeps its buffer queued, so only a one-shot sample or a stream
    // that has ended gets here with 0.
    return m_voice->state().buffersQueued == 0;
}

void SoundSourceXA2::pause(unsigned opSet)
{
    if (m_voice) {
        // The stop waits for the commit of the set, and the voice is kept for the next start.
        m_voice->stop(opSet);
        // Read before the commit, as the voice stands now.
        if (m_state == Playing && !m_stream && m_sample)
            m_startOffset = currentPosition();
    }
    m_state = Paused;
}

// The context is the block address that the stream put in the buffer description, by which it
// finds the buffer to refill.
void SoundSourceXA2::onBufferEnd(void* context)
{
    if (m_stream)
        m_stream->bufferReturned(context);
}

} // namespace engine
