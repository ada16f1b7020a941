#include "engine/xaudio2/AudioStreamXA2.h"

#include "core/src/Exception"

#include <system_error>

namespace engine {

namespace {

// Decoding runs in pieces this size, so a stop request waits at most one of them.
const int kDecodeStep = 4096;

} // namespace

AudioStreamXA2::AudioStreamXA2(const char* file, bool loop) : m_decoder(file), m_loop(loop)
{
    for (auto& block : m_blocks)
        block = std::make_shared<std::vector<uint8_t>>(kBufferBytes);
}

AudioStreamXA2::~AudioStreamXA2()
{
    stop();
}

void AudioStreamXA2::start()
{
    if (m_running)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Each inserted at the front: the list reads 2, 1, 0.
        m_freeCount = 0;
        for (int i = 0; i < kBufferCount; ++i) {
            for (int k = m_freeCount; k > 0; --k)
                m_free[k] = m_free[k - 1];
            m_free[0] = i;
            ++m_freeCount;
        }
        m_stopRequested = false;
        m_finished = false;
        m_running = true;
    }
    try {
        m_thread = std::thread(&AudioStreamXA2::run, this);
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
        throw Exception_XA2Error("_beginthreadex");
    }
}

void AudioStreamXA2::stop()
{
    if (!m_running)
        return;
    {
        // From here on buffer returns are ignored, so the flush puts nothing back.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
        m_stopRequested = true;
    }
    m_wake.notify_all();
    // The thread may be submitting one last buffer: it ends first, so the flush takes that too.
    if (m_thread.joinable())
        m_thread.join();
    if (m_voice) {
        m_voice->stop();
        m_voice->flush();
    }
}

void AudioStreamXA2::bufferReturned(void* context)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running || m_freeCount == kBufferCount)
            return;
        for (int i = 0; i < kBufferCount; ++i) {
            if (context != m_blocks[i].get())
                continue;
            for (int k = m_freeCount; k > 0; --k)
                m_free[k] = m_free[k - 1];
            m_free[0] = i;
            ++m_freeCount;
            break;
        }
    }
    m_wake.notify_one();
}

void AudioStreamXA2::run()
{
    for (;;) {
        int i;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopRequested || m_freeCount > 0; });
            if (m_stopRequested)
                break;
            i = m_free[0];
            --m_freeCount;
            for (int k = 0; k < m_freeCount; ++k)
                m_free[k] = m_free[k + 1];
        }
        // Decoding and submitting run without the lock: the processing thread takes it inside
        // its callbacks, and a voice call must never wait behind it.
        platform::audio::BufferDesc desc;
        bool more = fill(i, desc);
        if (m_stopRequested)
            break;
        if (desc.bytes > 0)
            m_voice->submit(desc);
        if (!more)
            break;
    }
    m_finished = true;
}

bool AudioStreamXA2::fill(int i, platform::audio::BufferDesc& desc)
{
    uint8_t* data = m_blocks[i]->data();
    const int frameBytes = 2 * m_decoder.getChannels();
    int filled = 0;
    bool ended = false;
    bool rewound = false;
    for (;;) {
        while (filled < kBufferBytes && !ended && !m_stopRequested) {
            int step = kBufferBytes - filled < kDecodeStep ? kBufferBytes - filled : kDecodeStep;
            filled += m_decoder.fill(data + filled, step, ended);
        }
        // An end that falls on the buffer's start is never queued: a looping stream starts
        // again in the same buffer, unless the file holds nothing at all.
        if (ended && filled == 0 && m_loop && !rewound && !m_stopRequested) {
            m_decoder.rewind();
            rewound = true;
            ended = false;
            continue;
        }
        break;
    }
    desc = platform::audio::BufferDesc();
    desc.data = m_blocks[i];
    desc.bytes = static_cast<uint32_t>(filled - filled % frameBytes);
    desc.playLength = static_cast<uint32_t>(filled / frameBytes);
    desc.context = m_blocks[i].get();
    if (!ended)
        return true;
    desc.flags = platform::audio::kEndOfStream;
    if (!m_loop || filled == 0)
        return false;
    m_decoder.rewind();
    return true;
}

} // namespace engine
