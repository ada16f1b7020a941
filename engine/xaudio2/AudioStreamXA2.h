// Streams an Ogg Vorbis file through a source voice: three 128 KiB buffers are decoded by a
// thread of the stream's own and queued on the voice; the voice's callback hands each played
// buffer back to be refilled.
#pragma once

#include "engine/xaudio2/OggVorbisDecoder.h"
#include "platform/audio/AudioGraph.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace engine {

class AudioStreamXA2
{
public:
    static constexpr int kBufferCount = 3;
    static constexpr int kBufferBytes = 131072;

    // Opens the file; the decoder's errors pass through.
    AudioStreamXA2(const char* file, bool loop);
    // Stops the thread when it still runs.
    ~AudioStreamXA2();
    AudioStreamXA2(const AudioStreamXA2&) = delete;
    AudioStreamXA2& operator=(const AudioStreamXA2&) = delete;

    int getChannels() const { return m_decoder.getChannels(); }
    long getRate() const { return m_decoder.getRate(); }
    // The voice the buffers are queued on, not owned.
    void setVoice(platform::audio::SourceVoice* voice) { m_voice = voice; }

    // Queues the three buffers and starts the thread, unless it runs. Throws "XAudio2 error in
    // _beginthreadex" when no thread can be made.
    void start();
    // Joins the thread, which ends within one decode step, then stops and flushes the voice.
    void stop();
    // Started and not yet ended by itself.
    bool isDecoding() const { return m_running && !m_finished; }

    // On the processing thread: the buffer with this context was played or flushed.
    void bufferReturned(void* context);

private:
    void run();
    // Decodes into buffer i and describes it; false once the data has ended and nothing more is
    // to be queued.
    bool fill(int i, platform::audio::BufferDesc& desc);

    OggVorbisDecoder m_decoder;
    bool m_loop;
    platform::audio::SourceVoice* m_voice = nullptr;
    std::shared_ptr<std::vector<uint8_t>> m_blocks[kBufferCount];

    // Guards the free list, the running flag and the stop request.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    int m_free[kBufferCount] = {};
    int m_freeCount = 0;
    // Set by start, cleared by stop: buffer returns count only while it is set.
    bool m_running = false;
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_finished{false};
    std::thread m_thread;
};

} // namespace engine
