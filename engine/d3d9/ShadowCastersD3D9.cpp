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
const uint32_t kTestMask = Material::BlendModeMask | Material::CastShadow | Material::AlphaTest;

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
    for (core::Array<MeshEntity*>& list : m_workLists)
        list.reserve(2048);
}

void ShadowCastersD3D9::sortCasters(const core::Array<RenderEntity*>& casters, bool staticOnly)
{
    for (core::Array<MeshEntity*>& list : m_workLists)
        list.resize(0);
    for (RenderEntity* item : casters) {
        MeshEntity* entity = static_cast<MeshEntity*>(item);
        RenderableMeshD3D9* mesh = static_cast<RenderableMeshD3D9*>(entity->getMesh());
        if (!mesh || !entity->getNode() || (staticOnly && !entity->getFlag(MeshEntity::StaticShadow)))
            continue;
        bool opaque = false;
        bool alphaTested = false;
        for (int k = 0; k < mesh->getSubMeshes().size(); ++k) {
            const Material* material = materialOf(entity, k, g_defaultMaterialD3D9);
            if (!material)
                continue;
            const uint32_t flags = material->m_flags & kTestMask;
            opaque = opaque || flags == kOpaqueTest;
            alphaTested = alphaTested || flags == kAlphaTestedTest;
        }
        const int skinned = mesh->isSkinned() && entity->getSkeleton() ? 1 : 0;
        if (opaque)
            m_workLists[skinned].push_back(entity);
        if (alphaTested)
            m_workLists[2 + skinned].push_back(entity);
    }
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
    if (directional)
        std::memset(block + 20, 0, sizeof(float) * 16);
    else
        writeColumns(block + 20, core::Mat4(modelView * invLightRange), 4);
    if (!skinned)
        return directional ? 5 : 9;

    Skeleton* skeleton = entity->getSkeleton();
    const int bones = std::max(skeleton->getBoneCount(), 0);
    if (bones > kMaxBones && !mesh->m_shadowBoneWarningShown) {
        mesh->m_shadowBoneWarningShown = true;
        debugPrint("WARNING! %s has %d bones, shadow casters use at most %d\n", meshName(mesh), bones, kMaxBones);
    }
    // The skeleton writes all its bones; the block takes what fits after c8.
    m_palette.resize(bones * 12);
    if (bones > 0)
        skeleton->getSkinningMatrices(entity, m_palette.data(), m_context->getFrameStamp());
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
    for (int l = 0; l < 4; ++l) {
        if (m_workLists[l].empty())
            continue;
        const bool skinned = (l & 1) != 0;
        const bool alphaTested = l >= 2;
        c.setVertexShader(g_defaultShaderD3D9->getVertexShader(vertexBase + (skinned ? 1 : 0)));
        c.setPixelShader(g_defaultShaderD3D9->getPixelShader(pixelBase + (alphaTested ? 1 : 0)));
        const uint32_t test = alphaTested ? kAlphaTestedTest : kOpaqueTest;
        // Casters sharing a mesh bind it once, and a cull mode reaches the device when it changes.
        RenderableMeshD3D9* bound = nullptr;
        uint32_t cull = ~0u;
        for (MeshEntity* entity : m_workLists[l]) {
            RenderableMeshD3D9* mesh = static_cast<RenderableMeshD3D9*>(entity->getMesh());
            if (mesh != bound) {
                mesh->bind(&c);
                bound = mesh;
            }
            const int registers = fillBlock(entity, skinned, view, projection, invLightRange, directional);
            device->setVertexShaderConstantF(0, g_casterBlock, uint32_t(registers));
            // Written past the tables: the next commit sends its whole file.
            c.getDevice()->setConstantOwner(false, nullptr);
            for (int k = 0; k < mesh->getSubMeshes().size(); ++k) {
                const Material* material = materialOf(entity, k, g_defaultMaterialD3D9);
                if (!material || (material->m_flags & kTestMask) != test)
                    continue;
                const uint32_t wanted = (material->m_flags & Material::DoubleSided) ? d3d9::Cull::None : d3d9::Cull::Ccw;
                if (wanted != cull) {
                    c.setRenderState(RS::CullMode, wanted);
                    cull = wanted;
                }
                if (alphaTested) {
                    // Without a diffuse map the caster is solid: white passes the alpha test.
                    RenderableTexture* given = material->m_diffuseMap.get();
                    RenderableTextureD3D9* diffuse =
                        given ? static_cast<RenderableTextureD3D9*>(given) : g_whiteTextureD3D9;
                    d3d::Sampler sampler;
                    sampler.texture = diffuse ? diffuse->getTexture() : nullptr;
                    sampler.filter = d3d::SamplerFilter::Linear_MipNearest;
                    sampler.addressMode = static_cast<d3d::SamplerAddress>(material->m_textureAddressMode);
                    sampler.apply(0);
                }
                mesh->drawSubMesh(&c, k);
                ++g_renderStats.shadowSegments;
            }
        }
    }
}

} // namespace engine
