/*
 * Translates a sampler's filter and address choices into Direct3D 9 sampler states and sets them
 * on one stage of the current device. Two constant tables hold the state values, and a bounded
 * lookup picks a row from each. Nothing is cached here, so each apply sends the texture and its
 * states again.
 */
#include "d3d/Sampler.h"

#include "d3d/Device.h"
#include "d3d/Textures.h"

namespace d3d {

namespace {

struct FilterStates
{
    uint32_t minFilter, magFilter, mipFilter;
};

// Indexed by the value of SamplerFilter, so rows and enumerators must keep the same order. A mip
// filter of None samples only the largest level in use.
const FilterStates kFilters[] = {
    {d3d9::TexFilter::Point, d3d9::TexFilter::Point, d3d9::TexFilter::None},
    {d3d9::TexFilter::Linear, d3d9::TexFilter::Linear, d3d9::TexFilter::None},
    {d3d9::TexFilter::Point, d3d9::TexFilter::Point, d3d9::TexFilter::Point},
    {d3d9::TexFilter::Linear, d3d9::TexFilter::Linear, d3d9::TexFilter::Point},
    {d3d9::TexFilter::Linear, d3d9::TexFilter::Linear, d3d9::TexFilter::Linear},
    {d3d9::TexFilter::Anisotropic, d3d9::TexFilter::Linear, d3d9::TexFilter::Linear},
};

struct AddressStates
{
    uint32_t u, v, w;
};

// Indexed by the value of SamplerAddress in the same way: value 3 gives clamp for u, wrap for v
// and wrap for w.
const AddressStates kAddresses[] = {
    {d3d9::TexAddress::Wrap, d3d9::TexAddress::Wrap, d3d9::TexAddress::Wrap},
    {d3d9::TexAddress::Clamp, d3d9::TexAddress::Clamp, d3d9::TexAddress::Clamp},
    {d3d9::TexAddress::Wrap, d3d9::TexAddress::Clamp, d3d9::TexAddress::Wrap},
    {d3d9::TexAddress::Clamp, d3d9::TexAddress::Wrap, d3d9::TexAddress::Wrap},
    {d3d9::TexAddress::Wrap, d3d9::TexAddress::Clamp, d3d9::TexAddress::Clamp},
    {d3d9::TexAddress::Clamp, d3d9::TexAddress::Wrap, d3d9::TexAddress::Clamp},
};

template <class T, size_t N>
const T& entry(const T (&table)[N], int index)
{
    // An out-of-range value from a file falls back to the first row instead of reading past.
    return (index >= 0 && static_cast<size_t>(index) < N) ? table[index] : table[0];
}

} // namespace

// Needs a current device, since g_device is used unchecked.
void Sampler::apply(uint32_t stage) const
{
    d3d9::Device9* device = g_device->getDevice();
    device->setTexture(stage, texture ? texture->getD3DTexture() : nullptr);
    device->setSamplerState(stage, d3d9::SamplerState::SrgbTexture, sRGB ? 1 : 0);
    const FilterStates& f = entry(kFilters, static_cast<int>(filter));
    device->setSamplerState(stage, d3d9::SamplerState::MinFilter, f.minFilter);
    device->setSamplerState(stage, d3d9::SamplerState::MagFilter, f.magFilter);
    device->setSamplerState(stage, d3d9::SamplerState::MipFilter, f.mipFilter);
    // Other filters ignore this limit, so a value left from an earlier sampler does not affect
    // them.
    if (filter == SamplerFilter::Anisotropic)
        device->setSamplerState(stage, d3d9::SamplerState::MaxAnisotropy, 8);
    const AddressStates& a = entry(kAddresses, static_cast<int>(addressMode));
    device->setSamplerState(stage, d3d9::SamplerState::AddressU, a.u);
    device->setSamplerState(stage, d3d9::SamplerState::AddressV, a.v);
    device->setSamplerState(stage, d3d9::SamplerState::AddressW, a.w);
}

} // namespace d3d
