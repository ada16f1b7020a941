// A texture with its filter, address mode and sRGB flag, set on one sampler stage.
#pragma once

#include <cstdint>

namespace d3d {

class BaseTexture;

// The rows of the sampler's filter and address tables.
enum class SamplerFilter : int32_t
{
    Nearest = 0,
    Linear = 1,
    Nearest_MipNearest = 2,
    Linear_MipNearest = 3,
    Linear_MipLinear = 4,
    Anisotropic = 5,
};

enum class SamplerAddress : int32_t
{
    Wrap = 0,
    Clamp = 1,
    WrapU_ClampV_WrapW = 2,
    ClampU_WrapV_WrapW = 3,
    WrapU_ClampV_ClampW = 4,
    ClampU_WrapV_ClampW = 5,
};

struct Sampler
{
    BaseTexture* texture = nullptr;
    SamplerFilter filter = SamplerFilter::Nearest;
    SamplerAddress addressMode = SamplerAddress::Wrap;
    bool sRGB = false;

    // Binds the texture (or none) and sets the stage's states; MAXANISOTROPY is set only for
    // the anisotropic filter and otherwise left as it was.
    void apply(uint32_t stage) const;
};

} // namespace d3d
