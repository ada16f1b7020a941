/*
 * Reads an IVF file strictly front to back through one little-endian stream. The constructor
 * checks the header and settles the picture size and frame rate; after that a caller alternates
 * isAtEnd and readFrame until the end flag is set, which is permanent. ivfFramesDue turns playing
 * time into a count that can be compared with getFramesRead.
 */
#include "engine/assets/IvfFile.h"

#include "core/src/Debug"
#include "core/src/Exception"

#include <cmath>
#include <cstring>

namespace engine {

namespace {

uint16_t readUInt16LE(const uint8_t* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

int32_t readInt32LE(const uint8_t* p)
{
    // Widened to unsigned first, so shifting the top byte cannot overflow a signed int.
    return int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24));
}

bool validSide(int side)
{
    return side > 0 && side <= ivf::kMaxPictureSide;
}

} // namespace

float ivfFramesPerSecond(int32_t rate, int32_t scale)
{
    if (scale <= 1)
        scale = 1;
    // A double holds both 32-bit values exactly. 30000 over 1001 gives about 29.97, while a zero
    // or negative rate falls below 1 and becomes 30.
    float fps = float(double(rate) / double(scale));
    return fps < 1.0f || fps > 120.0f ? 30.0f : fps;
}

int64_t ivfFramesDue(double seconds, float framesPerSecond)
{
    double frames = seconds * double(framesPerSecond);
    // Written as a negation so that NaN, which fails every comparison, also lands here. Half a
    // second at 30 frames per second gives 15 + 1 = 16.
    if (!(frames > 0.0))
        return 1;
    // Far beyond any video, and still inside int64_t.
    const double kLimit = 4.0e18;
    return (frames < kLimit ? int64_t(frames) : int64_t(kLimit)) + 1;
}

IvfFile::IvfFile(const char* path)
    : m_stream(path, core::ByteOrder::LittleEndian), m_width(0), m_height(0), m_framesPerSecond(0.0f),
      m_framesRead(0), m_atEnd(false), m_warnedTail(false), m_warnedPictureSize(false)
{
    uint8_t header[ivf::kHeaderSize];
    m_stream.read(header, ivf::kHeaderSize);
    if (std::memcmp(header, ivf::kSignature, sizeof ivf::kSignature) != 0)
        throw core::Exception("Not a valid IVF file: %s", path);
    // Version, header size, codec and frame count say nothing the frames don't.
    m_width = readUInt16LE(header + ivf::kWidthOffset);
    m_height = readUInt16LE(header + ivf::kHeightOffset);
    if (!validSide(m_width) || !validSide(m_height))
        throw core::Exception("Unsupported IVF picture size %dx%d in %s", m_width, m_height, path);
    m_framesPerSecond =
        ivfFramesPerSecond(readInt32LE(header + ivf::kRateOffset), readInt32LE(header + ivf::kScaleOffset));
}

bool IvfFile::isAtEnd()
{
    if (m_atEnd)
        return true;
    int remaining = m_stream.availableBytes();
    // Exactly 12 bytes still count as a frame, since a frame may be empty.
    if (remaining >= ivf::kFrameHeaderSize)
        return false;
    m_atEnd = true;
    if (remaining > 0 && !m_warnedTail) {
        m_warnedTail = true;
        debugPrint("WARNING! %s ends with %d bytes that are not a frame\n", getName(), remaining);
    }
    return true;
}

uint32_t IvfFile::readFrame(core::Array<uint8_t>& buffer)
{
    uint32_t size;
    m_stream.readUInt32(size);
    // The time stamp: frames play at the header's rate.
    m_stream.skip(ivf::kFrameHeaderSize - 4);
    long long remaining = m_stream.availableBytes();
    // Compared in 64 bits. Passing this test also means that size fits an int, which the casts
    // below rely on.
    if (size > remaining) {
        // The stream now stands inside a broken frame, so isAtEnd must not offer it for another
        // read.
        m_atEnd = true;
        throw core::Exception("IVF frame %d in %s is larger than the rest of the file (%u > %lld bytes)", m_framesRead,
                              getName(), size, remaining);
    }
    // The buffer may stay larger than the frame and hold old bytes past it, so callers must go by
    // the returned size.
    if (int(size) > buffer.size())
        buffer.resize(int(size), 0);
    if (size > 0)
        m_stream.read(buffer.data(), int(size));
    ++m_framesRead;
    return size;
}

void IvfFile::notePictureSize(int width, int height)
{
    if ((width == m_width && height == m_height) || m_warnedPictureSize)
        return;
    m_warnedPictureSize = true;
    debugPrint("WARNING! %s: picture %dx%d differs from the IVF header's %dx%d\n", getName(), width, height, m_width,
               m_height);
}

} // namespace engine
