// The golden video of both back ends' players: one 64 x 48 frame of colour blocks of 16 x 16
// over a luma ramp, as IVF bytes.
#pragma once

#include "support/IvfWriter.h"

#include <string>

namespace testing_support {

inline std::string goldenVideoFile()
{
    I420Picture picture(64, 48);
    const uint8_t chroma[6][2] = {{128, 128}, {90, 240}, {54, 34}, {240, 110}, {160, 60}, {110, 200}};
    for (int by = 0; by < 3; ++by)
        for (int bx = 0; bx < 4; ++bx) {
            const int k = (by * 4 + bx) % 6;
            picture.fill(bx * 16, by * 16, 16, 16, uint8_t(50 + 15 * (by * 4 + bx)));
            for (int row = by * 8; row < by * 8 + 8; ++row)
                for (int col = bx * 8; col < bx * 8 + 8; ++col) {
                    picture.u[size_t(row * 32 + col)] = chroma[k][0];
                    picture.v[size_t(row * 32 + col)] = chroma[k][1];
                }
        }
    IvfWriter writer(64, 48);
    writer.encode({picture});
    return writer.bytes();
}

} // namespace testing_support
