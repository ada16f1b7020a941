/*
 * Wraps a libvpx VP8 decoder: decode feeds it one compressed frame, and takePictures then collects
 * what came out as pointers into the decoder's own memory. The planes must therefore be copied,
 * for instance with copyPlaneClamped, before the next decode.
 */
#include "engine/assets/Vp8Decoder.h"

#include "core/src/Debug"
#include "core/src/Exception"

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <algorithm>
#include <cstring>

namespace engine {

struct Vp8Decoder::Context
{
    vpx_codec_ctx_t codec;
};

int chromaSide(int side)
{
    return std::max(side / 2, 1);
}

void copyPlaneClamped(const VideoPlane& plane, int width, int height, uint8_t* staging, int& copiedWidth,
                      int& copiedHeight)
{
    copiedWidth = std::max(std::min(width, plane.width), 0);
    copiedHeight = std::max(std::min(height, plane.height), 0);
    // A missing plane reports a copied size of 0x0, so nothing is read.
    if (!plane.data)
        copiedWidth = copiedHeight = 0;
    // Staging rows lie copiedWidth apart, not width: with a width of 8 and a plane 6 wide, row 1
    // starts at byte 6. Source rows follow the plane's stride, which can be wider than the
    // picture.
    for (int row = 0; row < copiedHeight; ++row)
        std::memcpy(staging + size_t(row) * size_t(copiedWidth), plane.data + ptrdiff_t(row) * plane.stride,
                    size_t(copiedWidth));
}

Vp8Decoder::Vp8Decoder() : m_context(new Context)
{
    std::memset(&m_context->codec, 0, sizeof m_context->codec);
    debugPrint("Using %s\n", vpx_codec_iface_name(vpx_codec_vp8_dx()));
    if (vpx_codec_dec_init(&m_context->codec, vpx_codec_vp8_dx(), nullptr, 0) != VPX_CODEC_OK)
        throw core::Exception("Failed to initialize vpx decoder");
}

Vp8Decoder::~Vp8Decoder()
{
    if (vpx_codec_destroy(&m_context->codec) != VPX_CODEC_OK)
        debugPrint("Failed to destroy vpx codec\n");
}

const char* Vp8Decoder::getName() const
{
    return vpx_codec_iface_name(vpx_codec_vp8_dx());
}

void Vp8Decoder::decode(const uint8_t* data, uint32_t size)
{
    if (size == 0)
        return;
    if (vpx_codec_decode(&m_context->codec, data, size, nullptr, 0) != VPX_CODEC_OK)
        throw core::Exception("Failed to decode frame");
}

int Vp8Decoder::takePictures(VideoPicture& picture)
{
    vpx_codec_iter_t iterator = nullptr;
    int count = 0;
    while (const vpx_image_t* image = vpx_codec_get_frame(&m_context->codec, &iterator)) {
        ++count;
        for (int i = 0; i < 3; ++i) {
            const unsigned shiftX = i ? image->x_chroma_shift : 0;
            const unsigned shiftY = i ? image->y_chroma_shift : 0;
            VideoPlane& plane = picture.planes[i];
            plane.data = image->planes[i];
            plane.stride = image->stride[i];
            // Chroma sides round up: a width of 5 gives 3, where chromaSide gives 2. Clamping in
            // copyPlaneClamped drops the extra column.
            plane.width = int((image->d_w + shiftX) >> shiftX);
            plane.height = int((image->d_h + shiftY) >> shiftY);
        }
    }
    // With a count of 0, picture keeps its former contents.
    return count;
}

} // namespace engine
