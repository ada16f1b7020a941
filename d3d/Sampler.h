// A texture with its filter, address mode and sRGB flag, set on one sampler stage.
#pragma once

#include "engine/assets/TextureSampling.h"

#include <cstdint>

namespace d3d {

class BaseTexture;

struct Sampler
{
    BaseTexture* texture = nullptr;
    engine::TextureFilter filter = engine::TextureFilter::Nearest;
    engine::TextureAddressMode addressMode = engine::TextureAddressMode::Wrap;
    bool sRGB = false;

    // Binds the texture (or none) and sets the stage's states; MAXANISOTROPY is set only for
    // the anisotropic filter and otherwise left as it was.
    void apply(uint32_t stage) const;
};

} // namespace d3d
