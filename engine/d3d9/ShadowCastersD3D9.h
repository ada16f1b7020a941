// The shadow-caster draws every Direct3D 9 shadow pass shares: the casters' sub-meshes in
// draw-key order, the key's program numbering the four shader pairs of the default set (opaque
// or alpha-tested, unskinned or skinned), and each caster's vertex constants written into one
// 256-register block that goes to the device from c0 in one upload (mesh_shadow.hlsl declares
// those registers).
#pragma once

#include "core/src/Array"
#include "core/src/Mat"
#include "engine/render/MeshDrawKey.h"

namespace engine {

class MeshEntity;
class RenderContextD3D9;
class RenderEntity;

class ShadowCastersD3D9
{
public:
    static constexpr int kBlockRegisters = 256;
    // c0, c1..c4, c5..c8, then three registers a bone.
    static constexpr int kBoneRegister = 9;
    static constexpr int kMaxBones = (kBlockRegisters - kBoneRegister) / 3;

    // Reserves the work list.
    explicit ShadowCastersD3D9(RenderContextD3D9* context);
    ShadowCastersD3D9(const ShadowCastersD3D9&) = delete;
    ShadowCastersD3D9& operator=(const ShadowCastersD3D9&) = delete;

    // Draws the casters into the bound target and depth buffer with the states the caller set.
    // Point and spot casters ("shadow_vs" / "shadow_ps"): view is world to light view,
    // projection light view to clip, and invLightRange scales c5..c7. Directional casters
    // ("shadow_dirlight_vs" / "shadow_dirlight_ps"): view is the identity, projection the light
    // view-projection, c5..c8 stay zero. staticOnly keeps the entities with the StaticShadow
    // flag. Counts one shadow segment per sub-mesh drawn.
    void draw(const core::Array<RenderEntity*>& casters, const core::Mat4x3& view, const core::Mat4& projection,
              float invLightRange, bool staticOnly, bool directional);

    // The last draw's keys; program 0 opaque unskinned, 1 opaque skinned, 2 alpha-tested
    // unskinned, 3 alpha-tested skinned.
    const core::Array<MeshDrawKey>& getDrawKeys() const { return m_drawKeys; }

private:
    void sortCasters(const core::Array<RenderEntity*>& casters, bool staticOnly);
    // The block's registers for the entity; returns the register count to upload.
    int fillBlock(MeshEntity* entity, bool skinned, const core::Mat4x3& view, const core::Mat4& projection,
                  float invLightRange, bool directional);

    RenderContextD3D9* m_context;
    core::Array<MeshDrawKey> m_drawKeys;
    // The whole palette of a skeleton, of which the block takes at most kMaxBones.
    core::Array<float> m_palette;
};

} // namespace engine
