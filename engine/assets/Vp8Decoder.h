// The VP8 decoder of the video players, over libvpx, and the copy of a decoded plane into the
// players' packed staging. GL-free, so both players and the fuzz target share it.
#pragma once

#include "core/src/ScopedPtr"

#include <cstdint>

namespace engine {

// One plane of a decoded picture, valid until the next decode.
struct VideoPlane
{
    const uint8_t* data = nullptr;
    int stride = 0;
    int width = 0;
    int height = 0;
};

// Y, U and V of an I420 picture.
struct VideoPicture
{
    VideoPlane planes[3];
};

// The side of a chroma plane for a picture side: half, truncated, but at least 1.
int chromaSide(int side);

// Copies the part of the plane that fits in width x height into staging (width x height bytes),
// packed at the copied width, and returns the copied size through the last two arguments.
void copyPlaneClamped(const VideoPlane& plane, int width, int height, uint8_t* staging, int& copiedWidth,
                      int& copiedHeight);

class Vp8Decoder
{
public:
    // Prints "Using %s\n" with the decoder's name; throws "Failed to initialize vpx decoder".
    Vp8Decoder();
    // A failing destroy is reported as "Failed to destroy vpx codec": a destructor cannot throw.
    ~Vp8Decoder();
    Vp8Decoder(const Vp8Decoder&) = delete;
    Vp8Decoder& operator=(const Vp8Decoder&) = delete;

    const char* getName() const;
    // Throws "Failed to decode frame". An empty frame decodes nothing: libvpx would refuse it
    // or not by the buffer's address.
    void decode(const uint8_t* data, uint32_t size);
    // Takes every decoded picture out, keeping the last in picture; returns how many there were.
    int takePictures(VideoPicture& picture);

private:
    struct Context;
    core::ScopedPtr<Context> m_context;
};

} // namespace engine
