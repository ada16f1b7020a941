/*
 * Turns elapsed clock time into staged pictures. advance() compares the frames due with those
 * already counted and passes the difference to decodeFrames(), which feeds that many file frames
 * to the decoder and copies the picture it takes out into the three planes. open() sets size,
 * rate, count and clock together, so the count and the clock start level for each file.
 */
#include "engine/render/VideoStream.h"

#include "core/src/Debug"
#include "engine/assets/IvfFile.h"
#include "engine/assets/Vp8Decoder.h"
#include "engine/scene/VideoClock.h"

#include <algorithm>

namespace engine {

VideoStream::VideoStream(VideoClock* clock)
    : m_clock(clock ? clock : new TimerVideoClock), m_width(0), m_height(0), m_framesPerSecond(0.0f),
      m_framesDecoded(0)
{
    m_decoder.reset(new Vp8Decoder);
}

VideoStream::~VideoStream()
{
    close();
    m_decoder.reset();
    m_frameBuffer.clear();
}

void VideoStream::open(const char* fileName)
{
    close();
    // A local pointer holds the file until the fields are set: if the constructor throws, m_file
    // is still null from the close() above.
    core::ScopedPtr<IvfFile> file(new IvfFile(fileName));
    const int width = file->getWidth(), height = file->getHeight();
    const int sides[3][2] = {{width, height},
                             {chromaSide(width), chromaSide(height)},
                             {chromaSide(width), chromaSide(height)}};
    // The header's size is only a bound: the staging is sized by the pictures that come.
    for (int i = 0; i < 3; ++i) {
        Plane& plane = m_planes[i];
        plane.width = sides[i][0];
        plane.height = sides[i][1];
        plane.copiedWidth = plane.copiedHeight = 0;
        plane.staging.clear();
    }
    m_width = width;
    m_height = height;
    m_framesPerSecond = file->getFramesPerSecond();
    m_framesDecoded = 0;
    m_file.reset(file.release());
    m_clock->restart();
}

void VideoStream::close()
{
    m_file.reset();
    m_framesPerSecond = 0.0f;
    m_width = 0;
    m_height = 0;
    m_framesDecoded = 0;
    for (Plane& plane : m_planes) {
        plane.staging.clear();
        plane.width = plane.height = plane.copiedWidth = plane.copiedHeight = 0;
    }
}

bool VideoStream::isDone()
{
    return !m_file || m_file->isAtEnd();
}

bool VideoStream::advance()
{
    if (!m_file)
        return false;
    const int64_t due = ivfFramesDue(m_clock->getElapsedTime(), m_framesPerSecond);
    if (due <= m_framesDecoded)
        return false;
    // With 7 frames counted and 10 due, this call decodes 3. The count follows the clock, not the
    // reads, so it can pass the number of frames in the file.
    const int64_t n = due - m_framesDecoded;
    // Counted before decoding: a frame that fails is not asked for again.
    m_framesDecoded = due;
    return decodeFrames(n);
}

bool VideoStream::decodeFrames(int64_t n)
{
    if (m_file->isAtEnd())
        return false;
    // Late frames are decoded, not skipped, because a VP8 frame may be predicted from the ones
    // before it.
    for (int64_t i = 0; i < n; ++i) {
        const uint32_t size = m_file->readFrame(m_frameBuffer);
        m_decoder->decode(m_frameBuffer.data(), size);
        if (m_file->isAtEnd())
            break;
    }
    VideoPicture picture;
    const int count = m_decoder->takePictures(picture);
    if (count > 1)
        debugPrint("warning! %d vpx frames in 1\n", count);
    // Staging stays untouched here, so the previous picture remains valid for the back end.
    if (count == 0)
        return false;
    m_file->notePictureSize(picture.planes[0].width, picture.planes[0].height);
    for (int i = 0; i < 3; ++i) {
        Plane& plane = m_planes[i];
        const VideoPlane& decoded = picture.planes[i];
        // A plane 320 wide takes 320 columns of a picture 352 wide, and 300 of one 300 wide.
        // Missing data gives 0 by 0, which empties the staging.
        const int width = decoded.data ? std::max(std::min(plane.width, decoded.width), 0) : 0;
        const int height = decoded.data ? std::max(std::min(plane.height, decoded.height), 0) : 0;
        plane.staging.resize(width * height);
        copyPlaneClamped(decoded, width, height, plane.staging.data(), plane.copiedWidth, plane.copiedHeight);
    }
    return true;
}

} // namespace engine
