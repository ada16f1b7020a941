// A whole 16-bit PCM WAV file in memory with its format and a ready buffer description. The
// PCM block is shared with every buffer submitted from it, so a reload never frees what a
// voice still plays.
#pragma once

#include "engine/scene/Sample.h"
#include "platform/audio/AudioGraph.h"

#include <cstdint>

namespace engine {

class SampleXA2 : public Sample
{
public:
    // Throws the WAV reader's errors, "Invalid bits per sample in file %s" and "Failed to load
    // sample from file %s" (no frames, or a channel count, rate or block align of 0); a failed
    // load keeps what the sample had.
    void loadFromFile(const char* file) override;

    const platform::audio::PcmFormat& getFormat() const { return m_format; }
    // The whole sample, end of stream, no loop.
    const platform::audio::BufferDesc& getBuffer() const { return m_buffer; }
    // The length in sample frames.
    uint32_t getFrameCount() const { return m_frameCount; }

private:
    platform::audio::PcmFormat m_format;
    platform::audio::BufferDesc m_buffer;
    uint32_t m_frameCount = 0;
};

} // namespace engine
