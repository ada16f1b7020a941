// A vorbisfile decoder over a file of the mounted file systems, read through core::File.
#pragma once

#include <vorbis/vorbisfile.h>

#include <cstdint>

namespace engine {

class OggVorbisDecoder
{
public:
    // Throws the file system's error for a missing file, "Not an Ogg Vorbis file", "Couldn't
    // open Ogg Vorbis file", or "Unsupported channel count in Ogg Vorbis file" for anything but
    // mono and stereo. Nothing is left open after a throw.
    explicit OggVorbisDecoder(const char* file);
    // Closes the file.
    ~OggVorbisDecoder();
    OggVorbisDecoder(const OggVorbisDecoder&) = delete;
    OggVorbisDecoder& operator=(const OggVorbisDecoder&) = delete;

    int getChannels() const { return m_channels; }
    long getRate() const { return m_rate; }

    // Decodes 16-bit signed little-endian frames into dst until it holds `capacity` bytes or the
    // data ends; returns the bytes written and sets `ended` when the data ended. A read error
    // ends the data like the end of the file, after a debug line; a hole (a corrupt page) is
    // passed over, but more than a few in one fill end the data too.
    int fill(uint8_t* dst, int capacity, bool& ended);
    // Back to the first sample.
    void rewind();

private:
    OggVorbis_File m_file;
    int m_channels = 0;
    long m_rate = 0;
};

// The vorbisfile callbacks on a core::File, for the tests.
ov_callbacks coreFileCallbacks();

} // namespace engine
