// Reader of IVF video files: the 32-byte header, then frames of a 12-byte header (size and a
// time stamp) and that many bytes of codec data, read one at a time. Both video players read
// their files through it; it knows nothing of the codec or of GL.
#pragma once

#include "core/src/Array"
#include "core/src/FileInputStream"

#include <cstdint>

namespace ivf {

// The layout, shared by the reader and the test writer. All integers little-endian.
const uint8_t kSignature[4] = {'D', 'K', 'I', 'F'};
const int kHeaderSize = 32;
const int kVersionOffset = 4;
const int kHeaderSizeOffset = 6;
const int kCodecOffset = 8;
const int kWidthOffset = 12;
const int kHeightOffset = 14;
const int kRateOffset = 16;
const int kScaleOffset = 20;
const int kFrameCountOffset = 24;
const int kFrameHeaderSize = 12;
// VP8 codes each side in 14 bits.
const int kMaxPictureSide = 16383;

} // namespace ivf

namespace engine {

// Frames per second of a header's rate and scale: a scale of 1 or less counts as 1, and a result
// below 1 or above 120 becomes 30.
float ivfFramesPerSecond(int32_t rate, int32_t scale);

// The frames due after the given seconds of playing: the whole frames elapsed, plus the one
// shown at the start. In 64 bits; a negative or non-finite time counts as 0.
int64_t ivfFramesDue(double seconds, float framesPerSecond);

class IvfFile
{
public:
    // Opens the file and reads its header. Throws "File not found: %s", the file's read error
    // for a file shorter than the header, "Not a valid IVF file: %s" and "Unsupported IVF
    // picture size %dx%d in %s" (0, or above VP8's limit).
    explicit IvfFile(const char* path);

    const char* getName() { return m_stream.getFilename(); }
    int getWidth() const { return m_width; }
    int getHeight() const { return m_height; }
    float getFramesPerSecond() const { return m_framesPerSecond; }

    // True when no whole frame header is left. A shorter tail is warned about, once.
    bool isAtEnd();
    // Reads the next frame into the buffer, which grows to fit (new bytes zero) and never
    // shrinks; returns the frame's size, which may be 0. Call only while !isAtEnd(). A frame
    // that claims more than the rest of the file throws "IVF frame %d in %s is larger than the
    // rest of the file (%u > %lld bytes)", and the file then stands at its end.
    uint32_t readFrame(core::Array<uint8_t>& buffer);
    // Frames read so far.
    int getFramesRead() const { return m_framesRead; }

    // Warns, once per file, when a decoded picture's size differs from the header's.
    void notePictureSize(int width, int height);

private:
    core::FileInputStream m_stream;
    int m_width;
    int m_height;
    float m_framesPerSecond;
    int m_framesRead;
    bool m_atEnd;
    bool m_warnedTail;
    bool m_warnedPictureSize;
};

} // namespace engine
