// A graph on the null sink, pumped by hand, and PCM fixtures built in the test.
#pragma once

#include "platform/audio/AudioGraph.h"
#include "platform/audio/NullSink.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace audiotest {

using namespace platform::audio;

inline PcmFormat pcm(int channels, int rate = kSampleRate)
{
    return {channels, rate, 16, channels * 2};
}

inline PcmBlock block(const std::vector<std::int16_t>& samples)
{
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(samples.size() * 2);
    std::memcpy(bytes->data(), samples.data(), bytes->size());
    return bytes;
}

// The whole block as one buffer.
inline BufferDesc buffer(const PcmBlock& data, void* context = nullptr)
{
    BufferDesc b;
    b.data = data;
    b.bytes = std::uint32_t(data->size());
    b.context = context;
    return b;
}

inline std::vector<std::int16_t> ramp(int frames, int from = 0, int by = 10)
{
    std::vector<std::int16_t> r(std::size_t(frames), 0);
    for (int i = 0; i < frames; ++i)
        r[std::size_t(i)] = std::int16_t(from + i * by);
    return r;
}

struct Graph
{
    NullSink* sink = nullptr;
    std::unique_ptr<AudioGraph> graph;
    MasteringVoice* master = nullptr;

    Graph()
    {
        auto s = std::make_unique<NullSink>();
        sink = s.get();
        graph = AudioGraph::create(std::move(s));
        master = graph->createMasteringVoice();
    }

    std::vector<float> render(int frames) { return sink->render(frames); }

    // A running mono voice on the master's left channel only, so that the left output is the
    // voice itself.
    SourceVoice* leftVoice(int rate = kSampleRate, float maxRatio = 2.0f, VoiceCallback* callback = nullptr)
    {
        SourceVoice* v = graph->createSourceVoice(pcm(1, rate), maxRatio, callback, master);
        const float left[] = {1, 0};
        v->setOutputMatrix(1, 2, left);
        v->start();
        return v;
    }
};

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

} // namespace audiotest
