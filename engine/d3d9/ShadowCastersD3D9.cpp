/*
 * Draws shadow casters into the target the caller has bound, changing device state only where
 * neighbouring draws differ. Each draw call first turns the caster list into sorted keys, one per
 * sub-mesh to draw, then walks them and touches shaders, mesh, constants and cull mode only when
 * they change. The constants are assembled in a block shared by every instance, so each fill must
 * be uploaded before the next one overwrites it. The keys hold indices into the caster list, which
 * must stay unchanged from the sorting to the last draw.
 */
#include "engine/d3d9/ShadowCastersD3D9.h"

#include "core/src/Debug"
#include "d3d/Sampler.h"
#include "engine/assets/Material.h"
#include "engine/d3d9/RenderContextD3D9.h"
#include "engine/d3d9/RenderableMeshD3D9.h"
#include "engine/d3d9/RenderableShaderD3D9.h"
#include "engine/d3d9/RenderableTextureD3D9.h"
#include "engine/d3d9/RendererDefaultsD3D9.h"
#include "engine/render/MaterialChoice.h"
#include "engine/scene/MeshEntity.h"
#include "engine/scene/Node.h"
#include "engine/scene/Renderer.h"
#include "engine/scene/Skeleton.h"

#include <algorithm>
#include <cstring>

namespace engine {

namespace {

using RS = d3d9::RenderState;
using Block = ShadowCastersD3D9;

// Shared by every caster draw; registers a caster does not write stay zero.
float g_casterBlock[Block::kBlockRegisters * 4];

const uint32_t kOpaqueTest = Material::CastShadow;
const uint32_t kAlphaTestedTest = Material::CastShadow | Material::AlphaTest;
// The blend bits are in the mask but in neither test value, so a material with any blend bit set
// matches neither and casts no shadow.
const uint32_t kTestMask = Material::BlendModeMask | Material::CastShadow | Material::AlphaTest;

// Each register receives one matrix column. Positions are row vectors here (local to world, then
// view, then projection), so a dot product with one register gives one output component. Writes 4
// * columns floats.
void writeColumns(float* out, const core::Mat4& m, int columns)
{
    for (int c = 0; c < columns; ++c)
        for (int r = 0; r < 4; ++r)
            *out++ = m(r, c);
}

const char* meshName(const RenderableMeshD3D9* mesh)
{
    return mesh->m_fileName.isEmpty() ? "a mesh" : mesh->m_fileName.c_str();
}

} // namespace

ShadowCastersD3D9::ShadowCastersD3D9(RenderContextD3D9* context) : m_context(context)
{
    // Capacity only: the list is reused between draws, so its storage need not be allocated afresh
    // for each pass.
    m_drawKeys.reserve(2048);
}

// The outer lambda settles what holds for the whole entity, and the one it returns judges each
// material. A skinned entity with an alpha-tested caster material gives 2 + 1 = 3. draw does not
// check for kNoDrawProgram, so it relies on such sub-meshes getting no key.
void ShadowCastersD3D9::sortCasters(const core::Array<RenderEntity*>& casters, bool staticOnly)
{
    auto pairsOf = [staticOnly](MeshEntity* entity) {
        const bool drawn = !staticOnly || entity->getFlag(MeshEntity::StaticShadow);
        // The mesh is used without a null check, even for entities that staticOnly leaves out, so
        // every caster must be a MeshEntity with a mesh.
        const RenderableMeshD3D9* mesh = static_cast<RenderableMeshD3D9*>(entity->getMesh());
        // A skinned mesh whose entity has no skeleton is drawn unskinned, which lets fillBlock use
        // the skeleton unchecked.
        const int skinned = mesh->isSkinned() && entity->getSkeleton() ? 1 : 0;
        return [drawn, skinned](int, Material* material) {
            const uint32_t flags = material->m_flags & kTestMask;
            if (!drawn || (flags != kOpaqueTest && flags != kAlphaTestedTest))
                return kNoDrawProgram;
            return (flags == kAlphaTestedTest ? 2 : 0) + skinned;
        };
    };
    collectMeshDrawKeys(m_drawKeys, casters.data(), casters.size(), g_defaultMaterialD3D9, pairsOf);
}

int ShadowCastersD3D9::fillBlock(MeshEntity* entity, bool skinned, const core::Mat4x3& view,
                                 const core::Mat4& projection, float invLightRange, bool directional)
{
    RenderableMeshD3D9* mesh = static_cast<RenderableMeshD3D9*>(entity->getMesh());
    const core::Mat4x3 modelView = entity->getNode()->getLocalToWorldMatrix() * view;
    float* block = g_casterBlock;
    const float* scale = mesh->getTexcoordScale();
    const float* offset = mesh->getTexcoordOffset();
    const float c0[4] = {scale[0], scale[1], offset[0], offset[1]};
    std::memcpy(block, c0, sizeof c0);
    writeColumns(block + 4, core::Mat4(modelView) * projection, 4);
    // The block still holds the previous caster's values, perhaps from a point or spot pass. A
    // skinned directional upload runs through c5..c8 to reach the bones, so they are cleared here.
    if (directional)
        std::memset(block + 20, 0, sizeof(float) * 16);
    else
        writeColumns(block + 20, core::Mat4(modelView * invLightRange), 4);
    // Counts are in registers from c0: c0..c4 make 5, and c0..c8 make 9. The unskinned directional
    // upload stops before the cleared registers.
    if (!skinned)
        return directional ? 5 : 9;

    Skeleton* skeleton = entity->getSkeleton();
    const int bones = std::max(skeleton->getBoneCount(), 0);
    // The flag lives on the mesh, so the warning appears once per mesh rather than on every pass.
    if (bones > kMaxBones && !mesh->m_shadowBoneWarningShown) {
        mesh->m_shadowBoneWarningShown = true;
        debugPrint("WARNING! %s has %d bones, shadow casters use at most %d\n", meshName(mesh), bones, kMaxBones);
    }
    // The skeleton writes all its bones; the block takes what fits after c8.
    m_palette.resize(bones * 12);
    if (bones > 0)
        skeleton->getSkinningMatrices(entity, m_palette.data(), m_context->getFrameStamp());
    // The limit is (256 - 9) / 3 = 82 bones. A skeleton of 100 fills 1200 floats of palette, of
    // which 984 are copied, and the upload is 9 + 246 = 255 registers. Bones past the limit never
    // reach the shader.
    const int used = std::min(bones, kMaxBones);
    std::memcpy(block + kBoneRegister * 4, m_palette.data(), sizeof(float) * size_t(used) * 12);
    return kBoneRegister + 3 * used;
}

void ShadowCastersD3D9::draw(const core::Array<RenderEntity*>& casters, const core::Mat4x3& view,
                             const core::Mat4& projection, float invLightRange, bool staticOnly, bool directional)
{
    RenderContextD3D9& c = *m_context;
    d3d9::Device9* device = c.getDevice9();
    device->setSamplerState(0, d3d9::SamplerState::SrgbTexture, 0);
    device->setSamplerState(0, d3d9::SamplerState::MinFilter, d3d9::TexFilter::Linear);
    device->setSamplerState(0, d3d9::SamplerState::MagFilter, d3d9::TexFilter::Linear);
    device->setSamplerState(0, d3d9::SamplerState::MipFilter, d3d9::TexFilter::Point);
    device->setSamplerState(0, d3d9::SamplerState::AddressW, d3d9::TexAddress::Wrap);
    sortCasters(casters, staticOnly);

    const int vertexBase =
        directional ? RenderableShaderD3D9::kShadowDirlightVertex : RenderableShaderD3D9::kShadowVertex;
    const int pixelBase = directional ? RenderableShaderD3D9::kShadowDirlightPixel : RenderableShaderD3D9::kShadowPixel;
    // Casters sharing a mesh bind it once, a caster's block goes up once for its run of draws,
    // and a cull mode reaches the device when it changes.
    int pair = -1;
    RenderableMeshD3D9* bound = nullptr;
    MeshEntity* uploaded = nullptr;
    uint32_t cull = ~0u;
    for (const MeshDrawKey& key : m_drawKeys) {
        MeshEntity* entity = static_cast<MeshEntity*>(casters[key.entity]);
        RenderableMeshD3D9* mesh = static_cast<RenderableMeshD3D9*>(entity->getMesh());
        const bool skinned = (key.program & 1) != 0;
        const bool alphaTested = key.program >= 2;
        if (key.program != pair) {
            c.setVertexShader(g_defaultShaderD3D9->getVertexShader(vertexBase + (skinned ? 1 : 0)));
            c.setPixelShader(g_defaultShaderD3D9->getPixelShader(pixelBase + (alphaTested ? 1 : 0)));
            pair = key.program;
            // An entity with both opaque and alpha-tested sub-meshes therefore has its block sent
            // again when the program changes.
            uploaded = nullptr;
        }
        if (mesh != bound) {
            mesh->bind(&c);
            bound = mesh;
        }
        if (entity != uploaded) {
            const int registers = fillBlock(entity, skinned, view, projection, invLightRange, directional);
            device->setVertexShaderConstantF(0, g_casterBlock, uint32_t(registers));
            // Written past the tables: the next commit sends its whole file.
            c.getDevice()->setConstantOwner(false, nullptr);
            uploaded = entity;
        }
        const Material* material = materialOf(entity, key.subMesh, g_defaultMaterialD3D9);
        const uint32_t wanted = (material->m_flags & Material::DoubleSided) ? d3d9::Cull::None : d3d9::Cull::Ccw;
        if (wanted != cull) {
            c.setRenderState(RS::CullMode, wanted);
            cull = wanted;
        }
        if (alphaTested) {
            // Without a diffuse map the caster is solid: white passes the alpha test.
            RenderableTexture* given = material->m_diffuseMap.get();
            RenderableTextureD3D9* diffuse = given ? static_cast<RenderableTextureD3D9*>(given) : g_whiteTextureD3D9;
            d3d::Sampler sampler;
            sampler.texture = diffuse ? diffuse->getTexture() : nullptr;
            sampler.filter = d3d::SamplerFilter::Linear_MipNearest;
            // The cast relies on both enums numbering the address modes alike, which SamplerD3D9.h
            // asserts at compile time.
            sampler.addressMode = static_cast<d3d::SamplerAddress>(material->m_textureAddressMode);
            sampler.apply(0);
        }
        mesh->drawSubMesh(&c, key.subMesh);
        ++g_renderStats.shadowSegments;
    }
}

} // namespace engine
