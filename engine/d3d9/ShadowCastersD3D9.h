// The shadow-caster draws every Direct3D 9 shadow pass shares: casters sorted into four work
// lists (opaque or alpha-tested, unskinned or skinned), each list drawn with one shader pair of
// the default set, and each caster's vertex constants written into one 256-register block that
// goes to the device from c0 in one upload (mesh_shadow.hlsl declares those registers).
#pragma once

#include "core/src/Array"
#include "core/src/Mat"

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

    // Reserves the four work lists.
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

    // Opaque unskinned, opaque skinned, alpha-tested unskinned, alpha-tested skinned; as the last
    // draw left them.
    const core::Array<MeshEntity*>& getWorkList(int list) const { return m_workLists[list]; }

private:
    void sortCasters(const core::Array<RenderEntity*>& casters, bool staticOnly);
    // The block's registers for the entity; returns the register count to upload.
    int fillBlock(MeshEntity* entity, bool skinned, const core::Mat4x3& view, const core::Mat4& projection,
                  float invLightRange, bool directional);

    RenderContextD3D9* m_context;
    core::Array<MeshEntity*> m_workLists[4];
    // The whole palette of a skeleton, of which the block takes at most kMaxBones.
    core::Array<float> m_palette;
};

} // namespace engine
