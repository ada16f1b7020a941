// A RIFF/WAVE file read whole into memory: the PCM fields of its "fmt " chunk and the bytes of
// its "data" chunk.
#pragma once

#include <cstdint>
#include <vector>

namespace engine {

class WaveFile
{
public:
    // The longest sample a game may load whole: ten minutes of 16-bit stereo at 48 kHz (twenty
    // of mono). Longer sounds stream, as music does through Ogg Vorbis.
    static constexpr uint32_t kMaxDataBytes = 600u * 48000u * 2u * 2u;

    WaveFile() = default;
    WaveFile(const WaveFile&) = delete;
    WaveFile& operator=(const WaveFile&) = delete;

    // Replaces what an earlier load read. Throws "Not a RIFF file.", "Not a WAVE file.", "Not a
    // PCM waveform file." or the stream's read error for a file that ends before its chunks do;
    // "Sample too long (%u bytes of data, more than %u bytes): %s" for a data chunk past
    // kMaxDataBytes, from its header, before anything is read or allocated for it.
    void load(const char* file);

    // The data block, which the caller then owns; the record keeps its size.
    std::vector<uint8_t> takeData()
    {
        std::vector<uint8_t> data;
        data.swap(m_data);
        return data;
    }
    const uint8_t* getData() const { return m_data.empty() ? nullptr : m_data.data(); }

    uint16_t m_formatTag = 0;
    uint16_t m_channels = 0;
    uint32_t m_samplesPerSec = 0;
    uint32_t m_avgBytesPerSec = 0;
    uint16_t m_blockAlign = 0;
    uint16_t m_bitsPerSample = 0;
    uint32_t m_dataSize = 0;

private:
    std::vector<uint8_t> m_data;
};

} // namespace engine
