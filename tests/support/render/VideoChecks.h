// What both back ends' video players are tested with: a clock stepped by hand, pictures that
// vary at every pixel or in bands, and the decoder's planes packed as an oracle for the uploads.
#pragma once

#include "engine/assets/Vp8Decoder.h"
#include "engine/scene/VideoClock.h"
#include "support/IvfWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace testing_support {

class SteppedClock : public engine::VideoClock
{
public:
    void restart() override { now = 0.0; }
    double getElapsedTime() override { return now; }

    double now = 0.0;
};

// Rows of the plane packed at the given width.
inline std::vector<uint8_t> packed(const engine::VideoPlane& plane, int width, int height)
{
    std::vector<uint8_t> out;
    for (int row = 0; row < height; ++row)
        out.insert(out.end(), plane.data + row * plane.stride, plane.data + row * plane.stride + width);
    return out;
}

// A picture whose luma and chroma vary at every pixel.
inline I420Picture gradient(int width, int height)
{
    I420Picture picture(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.y[size_t(y * width + x)] = uint8_t(16 + (x * 3 + y * 5) % 200);
    for (size_t i = 0; i < picture.u.size(); ++i) {
        picture.u[i] = uint8_t(60 + i % 120);
        picture.v[i] = uint8_t(200 - i % 130);
    }
    return picture;
}

// The upload cases' sizes: even, and odd with a rounded-up chroma.
const int kUploadSizes[][2] = {{64, 48}, {65, 49}};

// A one-frame file of gradient(width, height), and the oracle for its upload: its frame through
// the decoder alone, packed plane by plane (Y, U, V).
struct DecodedGradient
{
    std::string file;
    std::vector<uint8_t> planes[3];
};

inline void decodeGradient(int width, int height, DecodedGradient& out)
{
    IvfWriter writer(width, height);
    writer.encode({gradient(width, height)});
    out.file = writer.bytes();
    engine::Vp8Decoder decoder;
    decoder.decode(reinterpret_cast<const uint8_t*>(writer.frames[0].data()), uint32_t(writer.frames[0].size()));
    engine::VideoPicture picture;
    ASSERT_EQ(decoder.takePictures(picture), 1);
    const int cw = engine::chromaSide(width), ch = engine::chromaSide(height);
    out.planes[0] = packed(picture.planes[0], width, height);
    out.planes[1] = packed(picture.planes[1], cw, ch);
    out.planes[2] = packed(picture.planes[2], cw, ch);
}

// The lifecycle cases' files: good.ivf, three flat frames of 64 x 48, and bad.ivf, the same
// with its signature broken.
inline std::vector<std::pair<std::string, std::string>> goodAndBadVideos()
{
    IvfWriter writer(64, 48);
    writer.encode(flatPictures(64, 48, 3));
    std::string bad = writer.bytes();
    bad[3] = 'G';
    return {{"good.ivf", writer.bytes()}, {"bad.ivf", bad}};
}

// 64 x 48: bands of 16 columns below a black top block row, Y 180, 16 and 235 on grey chroma,
// and (81, 90, 240), a limited-range red.
inline I420Picture bands()
{
    I420Picture picture(64, 48, 16);
    const uint8_t luma[4] = {180, 16, 235, 81};
    for (int band = 0; band < 4; ++band)
        picture.fill(band * 16, 16, 16, 32, luma[band]);
    for (int row = 8; row < 24; ++row)
        for (int col = 24; col < 32; ++col) {
            picture.u[size_t(row * 32 + col)] = 90;
            picture.v[size_t(row * 32 + col)] = 240;
        }
    return picture;
}

} // namespace testing_support
