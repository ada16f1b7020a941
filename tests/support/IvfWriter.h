// Videos made at test time: I420 pictures encoded with libvpx's VP8 encoder at quantizer 0-4,
// where flat 16-pixel blocks decode exactly, then written as IVF bytes that a test may patch.
// Header-only, so that only the binaries that make videos link the encoder.
#pragma once

#include "engine/assets/IvfFile.h"
#include "support/ByteWriter.h"

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

struct I420Picture
{
    I420Picture(int width_, int height_, uint8_t y_ = 16, uint8_t u_ = 128, uint8_t v_ = 128)
        : width(width_), height(height_), y(size_t(width_) * size_t(height_), y_),
          u(size_t(chromaWidth()) * size_t(chromaHeight()), u_), v(u.size(), v_)
    {
    }

    int chromaWidth() const { return (width + 1) / 2; }
    int chromaHeight() const { return (height + 1) / 2; }

    // Sets a rectangle of luma (and the chroma below it, when given) to one value.
    void fill(int x0, int y0, int w, int h, uint8_t luma)
    {
        for (int row = y0; row < y0 + h && row < height; ++row)
            for (int col = x0; col < x0 + w && col < width; ++col)
                y[size_t(row) * size_t(width) + size_t(col)] = luma;
    }

    int width;
    int height;
    std::vector<uint8_t> y;
    std::vector<uint8_t> u;
    std::vector<uint8_t> v;
};

// One VP8 frame per picture, the first a key frame, at the given rate. Pictures must share the
// first one's size.
inline std::vector<std::string> encodeVp8(const std::vector<I420Picture>& pictures, int fps = 30)
{
    std::vector<std::string> frames;
    if (pictures.empty())
        return frames;
    const int width = pictures[0].width, height = pictures[0].height;
    vpx_codec_enc_cfg_t config;
    if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &config, 0) != VPX_CODEC_OK)
        throw std::runtime_error("vpx_codec_enc_config_default failed");
    config.g_w = unsigned(width);
    config.g_h = unsigned(height);
    config.g_timebase.num = 1;
    config.g_timebase.den = fps;
    config.g_lag_in_frames = 0;
    config.g_threads = 1;
    config.rc_end_usage = VPX_VBR;
    config.rc_target_bitrate = 20000;
    config.rc_min_quantizer = 0;
    config.rc_max_quantizer = 4;
    config.kf_mode = VPX_KF_DISABLED;
    vpx_codec_ctx_t codec;
    if (vpx_codec_enc_init(&codec, vpx_codec_vp8_cx(), &config, 0) != VPX_CODEC_OK)
        throw std::runtime_error("vpx_codec_enc_init failed");
    vpx_codec_control(&codec, VP8E_SET_CPUUSED, 16);
    for (size_t i = 0; i < pictures.size(); ++i) {
        const I420Picture& picture = pictures[i];
        vpx_image_t image;
        vpx_img_wrap(&image, VPX_IMG_FMT_I420, unsigned(width), unsigned(height), 1,
                     const_cast<uint8_t*>(picture.y.data()));
        image.planes[0] = const_cast<uint8_t*>(picture.y.data());
        image.planes[1] = const_cast<uint8_t*>(picture.u.data());
        image.planes[2] = const_cast<uint8_t*>(picture.v.data());
        image.stride[0] = width;
        image.stride[1] = image.stride[2] = picture.chromaWidth();
        const vpx_enc_frame_flags_t flags = i == 0 ? VPX_EFLAG_FORCE_KF : 0;
        if (vpx_codec_encode(&codec, &image, vpx_codec_pts_t(i), 1, flags, VPX_DL_REALTIME) != VPX_CODEC_OK)
            throw std::runtime_error("vpx_codec_encode failed");
        vpx_codec_iter_t iterator = nullptr;
        while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&codec, &iterator)) {
            if (packet->kind == VPX_CODEC_CX_FRAME_PKT)
                frames.emplace_back(static_cast<const char*>(packet->data.frame.buf), packet->data.frame.sz);
        }
    }
    vpx_codec_destroy(&codec);
    if (frames.size() != pictures.size())
        throw std::runtime_error("the encoder did not give one frame per picture");
    return frames;
}

// Pictures of one flat luma each: picture i has luma base + step * i, grey chroma.
inline std::vector<I420Picture> flatPictures(int width, int height, int count, int base = 40, int step = 16)
{
    std::vector<I420Picture> pictures;
    for (int i = 0; i < count; ++i)
        pictures.emplace_back(width, height, uint8_t(base + step * i));
    return pictures;
}

// The IVF bytes of a header and frames. The header fields are public, for tests to lie with.
struct IvfWriter
{
    IvfWriter(int width_, int height_, int32_t rate_ = 30, int32_t scale_ = 1)
        : width(width_), height(height_), rate(rate_), scale(scale_)
    {
    }

    // The VP8 frames of the pictures, at this writer's rate.
    IvfWriter& encode(const std::vector<I420Picture>& pictures)
    {
        for (std::string& frame : encodeVp8(pictures, rate > 0 ? rate : 30))
            frames.push_back(std::move(frame));
        return *this;
    }

    std::string bytes() const
    {
        ByteWriter out;
        out.raw(std::string(reinterpret_cast<const char*>(ivf::kSignature), 4));
        out.u16(0).u16(uint16_t(ivf::kHeaderSize)).raw("VP80");
        out.u16(uint16_t(width)).u16(uint16_t(height)).i32(rate).i32(scale);
        out.u32(frameCount >= 0 ? uint32_t(frameCount) : uint32_t(frames.size())).u32(0);
        for (size_t i = 0; i < frames.size(); ++i)
            out.u32(uint32_t(frames[i].size())).u64(i).raw(frames[i]);
        return out.bytes();
    }

    // Where frame i's header starts in bytes().
    size_t frameOffset(size_t i) const
    {
        size_t offset = ivf::kHeaderSize;
        for (size_t k = 0; k < i; ++k)
            offset += ivf::kFrameHeaderSize + frames[k].size();
        return offset;
    }

    int width;
    int height;
    int32_t rate;
    int32_t scale;
    // Written as the frame count when not negative.
    int64_t frameCount = -1;
    std::vector<std::string> frames;
};

// Overwrites four bytes of a file little-endian.
inline void patchUInt32(std::string& bytes, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + size_t(i)] = char((value >> (8 * i)) & 0xff);
}

inline void patchUInt16(std::string& bytes, size_t offset, uint16_t value)
{
    bytes[offset] = char(value & 0xff);
    bytes[offset + 1] = char(value >> 8);
}

} // namespace testing_support
