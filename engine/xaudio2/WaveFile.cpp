/*
 * Walks the chunks of a RIFF file, filling the format fields from "fmt ", the data block from
 * "data", and stepping over the others. load checks the two outer tags first, then counts down the
 * bytes the RIFF header announced. A chunk's size is held against the bytes the file still has
 * before it is used to allocate, read or skip.
 */
#include "engine/xaudio2/WaveFile.h"

#include "core/src/Exception"
#include "core/src/FileInputStream"

namespace engine {

namespace {

// Packs the first character into the lowest byte, as the little-endian readUInt32 delivers it:
// "RIFF" becomes 0x46464952.
uint32_t tag(const char (&id)[5])
{
    return static_cast<uint32_t>(static_cast<uint8_t>(id[0])) | static_cast<uint32_t>(static_cast<uint8_t>(id[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(id[2])) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(id[3])) << 24;
}

void readFormat(core::InputStream& in, WaveFile& wave)
{
    in.readUInt16(wave.m_formatTag);
    in.readUInt16(wave.m_channels);
    in.readUInt32(wave.m_samplesPerSec);
    in.readUInt32(wave.m_avgBytesPerSec);
    in.readUInt16(wave.m_blockAlign);
    in.readUInt16(wave.m_bitsPerSample);
    if (wave.m_formatTag != 1)
        throw core::Exception("Not a PCM waveform file.");
}

} // namespace

void WaveFile::load(const char* file)
{
    m_data = std::vector<uint8_t>();
    m_dataSize = 0;
    core::FileInputStream in(file, core::ByteOrder::LittleEndian);

    uint32_t id = 0, riffSize = 0, form = 0;
    in.readUInt32(id);
    in.readUInt32(riffSize);
    in.readUInt32(form);
    if (id != tag("RIFF"))
        throw core::Exception("Not a RIFF file.");
    if (form != tag("WAVE"))
        throw core::Exception("Not a WAVE file.");

    uint32_t left = riffSize - 4;
    while (left != 0) {
        uint32_t chunk = 0, size = 0;
        in.readUInt32(chunk);
        in.readUInt32(size);
        left -= 8;
        if (chunk == tag("data") && size > kMaxDataBytes)
            throw core::Exception("Sample too long (%u bytes of data, more than %u bytes): %s", size, kMaxDataBytes,
                                  file);
        // A size beyond the file fails before anything is allocated or skipped for it.
        if (size > static_cast<uint32_t>(in.availableBytes()))
            throw core::FileReadFailedException("Read failed on file %s", in.getFilename());
        int start = in.getPosition();
        if (chunk == tag("fmt ")) {
            readFormat(in, *this);
        } else if (chunk == tag("data")) {
            // A second data chunk replaces the first. The old block is released before the new one
            // is allocated, and the size stays 0 until the read succeeds.
            m_data = std::vector<uint8_t>();
            m_dataSize = 0;
            m_data.resize(size);
            in.read(m_data.data(), static_cast<int>(size));
            m_dataSize = size;
        }
        // Skips what was not read: 2 bytes of an 18-byte "fmt " chunk, or the whole of an unknown
        // one.
        int consumed = in.getPosition() - start;
        if (static_cast<int>(size) > consumed)
            in.skip(static_cast<int>(size) - consumed);
        left -= size;
        // RIFF pads odd chunks to an even size; writers that count the pad leave an odd
        // remainder, writers that leave it out an even one.
        if ((size & 1) && (left & 1)) {
            // The pad byte may be missing at the end of the file; left drops either way.
            if (in.availableBytes() > 0)
                in.skip(1);
            left -= 1;
        }
    }
}

} // namespace engine
