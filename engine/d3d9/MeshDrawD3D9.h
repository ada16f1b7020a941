// What the Direct3D 9 mesh passes compute alike per entity and sub-mesh: the normal matrix, the
// material samplers with their fallbacks, the filter of the renderer's texture-filter setting and
// the depth bias as the render state takes it; and the loop over the sorted draw keys.
#pragma once

#include "core/src/Array"
#include "core/src/Mat"
#include "d3d/Sampler.h"
#include "engine/assets/Material.h"
#include "engine/d3d9/RenderableTextureD3D9.h"
#include "engine/scene/MeshEntity.h"
#include "engine/d3d9/SamplerD3D9.h"
#include "engine/render/MeshDrawKey.h"

#include <cstdint>
#include <cstring>

namespace engine {

// The upper 3x3 of the object-to-view matrix with each row normalised; a zero row stays zero.
inline core::Mat4 normalMatrixOf(const core::Mat4x3& modelView)
{
    core::Mat4 m;
    for (int i = 0; i < 3; ++i) {
        core::Vec3 row = modelView.row(i);
        const float length = row.length();
        if (length > 0)
            row = row * (1.0f / length);
        m(i, 0) = row.x;
        m(i, 1) = row.y;
        m(i, 2) = row.z;
    }
    return m;
}

// Any of the entity's materials has a normal map.
inline bool hasNormalMap(const MeshEntity* entity)
{
    for (const core::SharedPtr<Material>& material : entity->getMaterials())
        if (material.get() && material->m_normalMap.get())
            return true;
    return false;
}

// The texture when there is one and use is set, else the fallback.
inline d3d::Sampler materialSampler(RenderableTexture* texture, RenderableTextureD3D9* fallback, bool use,
                                    TextureFilter filter, int addressMode, bool sRGB)
{
    RenderableTextureD3D9* chosen = texture && use ? static_cast<RenderableTextureD3D9*>(texture) : fallback;
    d3d::Sampler sampler;
    sampler.texture = chosen ? chosen->getTexture() : nullptr;
    sampler.filter = samplerFilter(filter);
    sampler.addressMode = static_cast<d3d::SamplerAddress>(addressMode);
    sampler.sRGB = sRGB;
    return sampler;
}

// A render target or built-in texture with the given filter and address mode, no sRGB.
inline d3d::Sampler plainSampler(d3d::BaseTexture* texture, TextureFilter filter, TextureAddressMode address)
{
    d3d::Sampler sampler;
    sampler.texture = texture;
    sampler.filter = samplerFilter(filter);
    sampler.addressMode = samplerAddress(address);
    return sampler;
}

// The material maps' filter of the texture-filter setting 0, 1 or 2; anything else reads as 0.
inline TextureFilter materialFilterOf(int setting)
{
    static const TextureFilter kFilters[] = {TextureFilter::Linear_MipNearest, TextureFilter::Linear_MipLinear,
                                             TextureFilter::Anisotropic};
    return kFilters[setting >= 0 && setting <= 2 ? setting : 0];
}

// D3DRS_DEPTHBIAS takes the float's bits.
inline uint32_t floatBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The keys' sub-meshes in key order; draw(entity, subMesh) sets every constant and state of
// its draw itself.
template <class Draw>
void drawSortedMeshes(const core::Array<MeshDrawKey>& keys, RenderEntity* const* entities, Draw draw)
{
    for (const MeshDrawKey& key : keys)
        draw(static_cast<MeshEntity*>(entities[key.entity]), key.subMesh);
}

} // namespace engine
