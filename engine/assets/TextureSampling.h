// How a texture is sampled: the filter and addressing numbers that materials store and the
// renderers' samplers apply.
#pragma once

#include <cstdint>

namespace engine {

enum class TextureFilter : int32_t
{
    Nearest = 0,
    Linear = 1,
    Nearest_MipNearest = 2,
    Linear_MipNearest = 3,
    Linear_MipLinear = 4,
    Anisotropic = 5,
};

enum class TextureAddressMode : int32_t
{
    Wrap = 0,
    Clamp = 1,
    WrapU_ClampV_WrapW = 2,
    ClampU_WrapV_WrapW = 3,
    WrapU_ClampV_ClampW = 4,
    ClampU_WrapV_ClampW = 5,
};

} // namespace engine
