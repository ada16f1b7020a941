// A sink that renders only when asked: tests pump the graph block by block.
#pragma once

#include "platform/audio/Sink.h"

#include <vector>

namespace platform::audio {

class NullSink : public Sink
{
public:
    bool open(int sampleRate, int channels) override;
    bool start() override { return true; }
    void stop() override {}
    void close() override {}

    // One block of the master, interleaved; silence before the master exists. The block stays
    // valid until the next render.
    const std::vector<float>& render(int frames);

private:
    int m_channels = 2;
    std::vector<float> m_block;
};

} // namespace platform::audio
