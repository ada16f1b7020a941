// The arithmetic of one source voice: its fixed ring of queued buffers, the walk through play and
// loop regions, and linear resampling into a float bus.
#pragma once

#include "platform/audio/AudioGraph.h"

#include <array>
#include <cstdint>

namespace platform::audio {

// One submitted buffer with its regions resolved to frame ranges.
struct QueuedBuffer
{
    PcmBlock data;
    const std::int16_t* samples = nullptr;
    std::uint32_t playBegin = 0;
    std::uint32_t playEnd = 0;
    std::uint32_t loopBegin = 0;
    std::uint32_t loopEnd = 0;
    unsigned loopsLeft = 0;   // kLoopInfinite never counts down
    unsigned flags = 0;
    void* context = nullptr;
};

// Queueing and popping never allocate. A popped slot keeps its block until releaseRetired or
// reuse, so that the processing thread never frees one.
class BufferRing
{
public:
    int size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    bool full() const { return m_count == kMaxQueuedBuffers; }
    QueuedBuffer& front() { return m_slots[m_head]; }
    const QueuedBuffer& at(int i) const { return m_slots[(m_head + i) % kMaxQueuedBuffers]; }

    void push(QueuedBuffer&& buffer)
    {
        m_slots[(m_head + m_count) % kMaxQueuedBuffers] = std::move(buffer);
        ++m_count;
    }
    void pop()
    {
        m_head = (m_head + 1) % kMaxQueuedBuffers;
        --m_count;
    }
    // Drops the blocks of popped slots.
    void releaseRetired()
    {
        for (int i = m_count; i < kMaxQueuedBuffers; ++i)
            m_slots[(m_head + i) % kMaxQueuedBuffers].data.reset();
    }

private:
    std::array<QueuedBuffer, kMaxQueuedBuffers> m_slots;
    int m_head = 0;
    int m_count = 0;
};

struct Playback
{
    BufferRing queue;
    int channels = 1;
    std::uint32_t frame = 0;      // in the current buffer
    std::uint32_t fraction = 0;   // of a frame, in 1/2^32
    std::uint64_t samplesPlayed = 0;
    std::uint64_t underruns = 0;
};

class BufferEnds
{
public:
    virtual void bufferEnded(void* context) = 0;

protected:
    ~BufferEnds() = default;
};

// The 32.32 source position step per output frame; ratio already clamped.
std::uint64_t resampleStep(int sourceRate, float ratio);

// Mixes up to frames output frames into dst (dstChannels interleaved, 1 or 2): source channel s
// goes into channel d scaled by gains[d * channels + s], which include the 1/32768 of the 16-bit
// scale. A queue that runs dry leaves the rest of dst untouched.
void mixSource(Playback& playback, std::uint64_t step, const float* gains, int dstChannels, float* dst, int frames,
               BufferEnds& ends);

} // namespace platform::audio
