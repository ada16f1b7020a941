/*
 * Loads a WAV file into a local reader, checks it, and only then fills the format and buffer
 * description that SoundSourceXA2 copies at each start.
 */
#include "engine/xaudio2/SampleXA2.h"

#include "core/src/Exception"
#include "engine/xaudio2/WaveFile.h"

#include <memory>

namespace engine {

void SampleXA2::loadFromFile(const char* file)
{
    WaveFile wave;
    wave.load(file);
    if (wave.m_bitsPerSample != 16)
        throw core::Exception("Invalid bits per sample in file %s", file);
    // The block align is tested before it divides, so a 0 never reaches the division.
    if (wave.m_channels == 0 || wave.m_samplesPerSec == 0 || wave.m_blockAlign == 0 ||
        wave.m_dataSize / wave.m_blockAlign == 0)
        throw core::Exception("Failed to load sample from file %s", file);

    // The division rounds down: 10 data bytes at a block align of 4 give 2 frames, or 8 bytes.
    m_frameCount = wave.m_dataSize / wave.m_blockAlign;
    m_format.channels = wave.m_channels;
    m_format.sampleRate = static_cast<int>(wave.m_samplesPerSec);
    m_format.bitsPerSample = 16;
    m_format.blockAlign = wave.m_blockAlign;
    m_buffer = platform::audio::BufferDesc();
    m_buffer.flags = platform::audio::kEndOfStream;
    // A partial frame at the end is not played.
    m_buffer.bytes = m_frameCount * wave.m_blockAlign;
    m_buffer.data = std::make_shared<const std::vector<uint8_t>>(wave.takeData());
    m_buffer.playLength = m_frameCount;
}

} // namespace engine
