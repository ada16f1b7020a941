// The material's filter and address numbers as the rows of the d3d sampler, one to one.
#pragma once

#include "d3d/Sampler.h"
#include "engine/assets/TextureSampling.h"

namespace engine {

static_assert(int32_t(d3d::SamplerFilter::Anisotropic) == int32_t(TextureFilter::Anisotropic) &&
                  int32_t(d3d::SamplerFilter::Linear_MipLinear) == int32_t(TextureFilter::Linear_MipLinear),
              "the filters are numbered alike");
static_assert(int32_t(d3d::SamplerAddress::ClampU_WrapV_ClampW) == int32_t(TextureAddressMode::ClampU_WrapV_ClampW),
              "the address modes are numbered alike");

inline d3d::SamplerFilter samplerFilter(TextureFilter filter) { return d3d::SamplerFilter(int32_t(filter)); }

inline d3d::SamplerAddress samplerAddress(TextureAddressMode mode) { return d3d::SamplerAddress(int32_t(mode)); }

} // namespace engine
