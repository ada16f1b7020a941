// A graph on the null sink, pumped by hand, and PCM fixtures built in the test.
#pragma once

#include "platform/audio/AudioGraph.h"
#include "platform/audio/NullSink.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

namespace audiotest {

using namespace platform::audio;

inline PcmFormat pcm(int channels, int rate = kSampleRate)
{
    // Block align is two bytes per channel, so pcm(2) gives 4.
    return {channels, rate, 16, channels * 2};
}

inline PcmBlock block(const std::vector<std::int16_t>& samples)
{
    // Sized in bytes: 5 samples need 10. The shared pointer lets several buffers use one block.
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(samples.size() * 2);
    std::memcpy(bytes->data(), samples.data(), bytes->size());
    return bytes;
}

// The whole block as one buffer.
inline BufferDesc buffer(const PcmBlock& data, void* context = nullptr)
{
    BufferDesc b;
    b.data = data;
    // Only the length is set; play region, loop and flags keep their defaults for the caller to
    // change.
    b.bytes = std::uint32_t(data->size());
    b.context = context;
    return b;
}

// The last value, from + (frames - 1) * by, must fit 16 bits: ramp(3000, -15000, 10) ends at
// 14990.
inline std::vector<std::int16_t> ramp(int frames, int from = 0, int by = 10)
{
    std::vector<std::int16_t> r(std::size_t(frames), 0);
    for (int i = 0; i < frames; ++i)
        r[std::size_t(i)] = std::int16_t(from + i * by);
    return r;
}

// The graph owns the sink, so the raw sink pointer is valid only while the graph lives. The
// mastering voice already exists, and a second one is refused.
struct Graph
{
    NullSink* sink = nullptr;
    std::unique_ptr<AudioGraph> graph;
    MasteringVoice* master = nullptr;

    Graph()
    {
        auto s = std::make_unique<NullSink>();
        // Taken before the move, which leaves s empty.
        sink = s.get();
        graph = AudioGraph::create(std::move(s));
        master = graph->createMasteringVoice();
    }

    // Processing happens inside this call on the calling thread, callbacks included.
    std::vector<float> render(int frames) { return sink->render(frames); }

    // A running mono voice on the master's left channel only, so that the left output is the
    // voice itself.
    SourceVoice* leftVoice(int rate = kSampleRate, float maxRatio = 2.0f, VoiceCallback* callback = nullptr)
    {
        SourceVoice* v = graph->createSourceVoice(pcm(1, rate), maxRatio, callback, master);
        // Replaces the default mono matrix, which would scale the voice by 0.70711 on both sides.
        const float left[] = {1, 0};
        v->setOutputMatrix(1, 2, left);
        v->start();
        return v;
    }
};

// Stereo is interleaved, so the left samples are the even entries: {L0, R0, L1, R1} gives {L0,
// L1}.
inline std::vector<float> left(const std::vector<float>& stereo)
{
    std::vector<float> l;
    for (std::size_t i = 0; i < stereo.size(); i += 2)
        l.push_back(stereo[i]);
    return l;
}

// Records contexts and the thread that delivered them.
struct Recorder : VoiceCallback
{
    // Hold this to read the vectors while another thread may still render; after a join, or when
    // the test renders itself, it is not needed.
    std::mutex lock;
    std::vector<void*> contexts;
    std::vector<std::thread::id> threads;

    void onBufferEnd(void* context) override
    {
        std::lock_guard<std::mutex> held(lock);
        contexts.push_back(context);
        threads.push_back(std::this_thread::get_id());
    }
};

// Waits, with a bound, until done() holds.
template <typename F>
bool waitFor(F done)
{
    // A steady clock keeps the bound independent of changes to the system time.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

inline std::string tempPath(const char* name)
{
    // The process id keeps parallel runs from sharing a file.
    return testing::TempDir() + name + std::to_string(::getpid());
}

inline std::vector<unsigned char> readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, so check the size before indexing.
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Little-endian: bytes 34 12 read as 0x1234. Both at and at + 1 must lie inside b.
inline unsigned u16(const std::vector<unsigned char>& b, std::size_t at)
{
    return b[at] | b[at + 1] << 8;
}

inline std::uint32_t u32(const std::vector<unsigned char>& b, std::size_t at)
{
    return u16(b, at) | std::uint32_t(u16(b, at + 2)) << 16;
}

} // namespace audiotest
