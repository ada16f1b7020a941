// Analytic fixtures for the filter cases: texels written through LockRect of a system-memory
// texture (row by row through the locked pitch, which strict mode pads) and sent to a
// default-pool texture with UpdateTexture.
#pragma once

#include "core/src/Half"
#include "d3d/Textures.h"
#include "platform/d3d9/D3D9.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace testing_support {

// Level 0 of target from packed rows of its format's texels (bytesPerTexel each, row 0 on top).
inline void uploadTexels(d3d9::Device9* device, d3d::Texture2D* target, const void* texels, int bytesPerTexel)
{
    d3d::Texture2D staging(target->getWidth(), target->getHeight(), 1, target->getFormat(), 0,
                           d3d9::Pool::SystemMem);
    const d3d9::LockedRect9 locked = staging.lockRect(0);
    const size_t rowBytes = size_t(target->getWidth()) * size_t(bytesPerTexel);
    for (int y = 0; y < target->getHeight(); ++y)
        std::memcpy(static_cast<uint8_t*>(locked.bits) + size_t(y) * size_t(locked.pitch),
                    static_cast<const uint8_t*>(texels) + size_t(y) * rowBytes, rowBytes);
    staging.unlockRect(0);
    EXPECT_EQ(d3d9::D3D_OK, device->updateTexture(staging.getD3DTexture(), target->getD3DTexture()));
}

// Floats as halves, for R16F, G16R16F and A16B16G16R16F targets.
inline void uploadHalves(d3d9::Device9* device, d3d::Texture2D* target, const std::vector<float>& values,
                         int channels)
{
    std::vector<uint16_t> halves(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        core::Half h;
        h.fromFloat(values[i]);
        halves[i] = h.bits;
    }
    uploadTexels(device, target, halves.data(), 2 * channels);
}

} // namespace testing_support
