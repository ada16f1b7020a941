// The file side of a video player, the same on every back end: an IVF file of VP8 frames,
// decoded as the clock demands, the latest picture copied into one staging plane per channel.
// The back end keeps only its textures, their upload and the draw.
#pragma once

#include "core/src/Array"
#include "core/src/ScopedPtr"

#include <cstdint>

namespace engine {

class IvfFile;
class VideoClock;
class Vp8Decoder;

class VideoStream
{
public:
    // A staged plane: the copied part of the picture, packed at its copied width.
    struct Plane
    {
        core::Array<uint8_t> staging;
        // The plane's side at the file's picture size, a bound on what is staged.
        int width = 0;
        int height = 0;
        // What the last picture filled, the part of it within the bound; 0 when it had nothing
        // for this plane. Staging holds no more than that.
        int copiedWidth = 0;
        int copiedHeight = 0;
    };

    // Takes the clock; without one the stream plays by the real timer. Starts the decoder,
    // whose errors propagate.
    explicit VideoStream(VideoClock* clock = nullptr);
    ~VideoStream();
    VideoStream(const VideoStream&) = delete;
    VideoStream& operator=(const VideoStream&) = delete;

    // Closes what was open first; a failure leaves the stream closed. Throws the file's and the
    // header's errors.
    void open(const char* fileName);
    void close();
    bool isOpen() const { return m_file.get() != nullptr; }
    // Also true without a file.
    bool isDone();
    // Decodes the frames the clock has made due; true when a new picture sits in staging.
    // Without a file it does nothing.
    bool advance();

    int getWidth() const { return m_width; }
    int getHeight() const { return m_height; }
    float getFramesPerSecond() const { return m_framesPerSecond; }
    int64_t getFramesDecoded() const { return m_framesDecoded; }
    // 0 Y, 1 U, 2 V.
    const Plane& getPlane(int i) const { return m_planes[i]; }

private:
    bool decodeFrames(int64_t n);

    core::ScopedPtr<VideoClock> m_clock;
    core::ScopedPtr<Vp8Decoder> m_decoder;
    core::ScopedPtr<IvfFile> m_file;
    core::Array<uint8_t> m_frameBuffer;
    Plane m_planes[3];
    int32_t m_width;
    int32_t m_height;
    float m_framesPerSecond;
    int64_t m_framesDecoded;
};

} // namespace engine
