/*
 * Draws a frame forward, without a light buffer: an opaque pass that clears the target and lays
 * down the solid sub-meshes, then a transparent pass per layer for blended meshes and particles.
 * Both passes send their meshes through renderMesh, whose mode picks which materials it accepts.
 * The opaque pass also fills m_lights, which the transparent pass uses without gathering again, so
 * it has to run first for each camera. Shaders are chosen per material, with m_shaders as the
 * fallback set.
 */
#include "engine/d3d9/NotebookRendererD3D9.h"

#include "engine/assets/Material.h"
#include "engine/d3d9/MeshDrawD3D9.h"
#include "engine/d3d9/PassStatesD3D9.h"
#include "engine/d3d9/ParticleRendererD3D9.h"
#include "engine/d3d9/RenderContextD3D9.h"
#include "engine/d3d9/RenderableMeshD3D9.h"
#include "engine/d3d9/RenderableShaderD3D9.h"
#include "engine/d3d9/RenderableTextureD3D9.h"
#include "engine/d3d9/RendererDefaultsD3D9.h"
#include "engine/render/FogParams.h"
#include "engine/render/MaterialChoice.h"
#include "engine/scene/Camera.h"
#include "engine/scene/MeshEntity.h"
#include "engine/scene/ParticleEntity.h"
#include "engine/scene/RenderQueue.h"
#include "engine/scene/Renderer.h"

#include <algorithm>
#include <cmath>

namespace engine {

namespace {

// The light arrays go up as arrays of vectors.
static_assert(sizeof(core::Vec3) == 3 * sizeof(float) && sizeof(core::Vec4) == 4 * sizeof(float),
              "vectors are packed floats");

// Opaque means that no blend bit is set; an alpha-tested material without blending therefore
// counts as opaque and is drawn in the first pass.
bool isOpaque(const Material* material)
{
    return (material->m_flags & Material::BlendModeMask) == 0;
}

} // namespace

// The square root approximates the linear to display encoding, since the clear writes bytes
// directly. A channel of 0.25 gives 0.5 * 255 = 127.5, stored as 127; anything from 1 up gives
// 255.
void notebookClearColour(const core::Vec3& fogColour, uint8_t out[4])
{
    const float channels[3] = {fogColour.x, fogColour.y, fogColour.z};
    for (int i = 0; i < 3; ++i) {
        const float value = std::sqrt(channels[i]) * 255.0f;
        // Written as a negated test so that the NaN from the root of a negative channel also
        // becomes 0; converting NaN to a byte would be undefined.
        out[i] = !(value > 0) ? 0 : value >= 255.0f ? 255 : uint8_t(value);
    }
    out[3] = 0;
}

NotebookRendererD3D9::NotebookRendererD3D9(RenderContextD3D9* context)
    : m_diffuseMapping(true), m_normalMapping(true), m_textureFilter(0), m_fogStart(0), m_fogEnd(0),
      m_context(context)
{
    m_particleRenderer.reset(new ParticleRendererD3D9(context));
    m_shaders.reset(new RenderableShaderD3D9());
    m_shaders->initNotebookRendererShader(nullptr, nullptr, nullptr);
}

NotebookRendererD3D9::~NotebookRendererD3D9()
{
    m_shaders.reset();
    m_particleRenderer.reset();
}

// Clears colour and depth but not stencil, gathers the lights for both passes, then draws one
// sub-mesh per key.
void NotebookRendererD3D9::_RenderOpaquePass(Camera* camera, RenderQueue& queue)
{
    uint8_t clear[4];
    notebookClearColour(m_fogColor, clear);
    m_context->getDevice()->clear(clear, d3d9::Clear::Target | d3d9::Clear::ZBuffer);

    RenderContextD3D9& c = *m_context;
    c.applyRenderStates(kOpaquePassStates);
    c.setRenderState(d3d9::RenderState::AlphaRef, 128);

    gatherNotebookLights(camera, queue, AmbientRule::FirstColourOnly, m_lights);

    // In draw-key order, as every opaque pass: one material's draws in a row.
    RenderEntity* const* entities = queue.getMeshes().data();
    // Every opaque material reports the same program 0, so the program does not split the order;
    // blended ones report kNoDrawProgram.
    collectMeshDrawKeys(m_drawKeys, entities, queue.getMeshes().size(), g_defaultMaterialD3D9, [](MeshEntity*) {
        return [](int, Material* material) { return isOpaque(material) ? 0 : kNoDrawProgram; };
    });
    // A key holds an index into entities, so the queue's mesh array must stay unchanged between
    // collecting and drawing.
    drawSortedMeshes(m_drawKeys, entities,
                     [&](MeshEntity* entity, int subMesh) { renderMesh(camera, entity, 0, subMesh); });
    c.setRenderState(d3d9::RenderState::DepthBias, 0);
}

// Draws one layer over what is already in the target, with nothing cleared and the lights left by
// the opaque pass. Items are drawn in the order of the gathered list.
void NotebookRendererD3D9::_RenderTransparentPass(Camera* camera, RenderQueue& queue, int layer)
{
    RenderContextD3D9& c = *m_context;
    c.applyRenderStates(kTranslucentPassStates);
    c.setRenderState(d3d9::RenderState::AlphaRef, 128);

    gatherTransparentItems(camera, queue, layer, notebookLayerOf, kNotebookParticleLayer, g_defaultMaterialD3D9,
                           m_transparentItems);
    for (const TransparentItem& item : m_transparentItems) {
        if (item.entity->getEntityType() == RenderEntity::TypeParticles)
            m_particleRenderer->render(camera, static_cast<ParticleEntity*>(item.entity), m_diffuseMapping, false);
        else
            renderMesh(camera, static_cast<MeshEntity*>(item.entity), 1);
    }
}

// Mode 0 draws only opaque materials and mode 1 only blended ones, so a mesh mixing both is split
// between the passes. A negative subMesh means the whole mesh. An index past the end draws
// nothing: 7 of 5 sub-meshes gives first 7 and end 5.
void NotebookRendererD3D9::renderMesh(Camera* camera, MeshEntity* entity, int mode, int subMesh)
{
    RenderableMeshD3D9* mesh = static_cast<RenderableMeshD3D9*>(entity->getMesh());
    Node* node = entity->getNode();
    if (!mesh || !node)
        return;
    RenderContextD3D9& c = *m_context;
    const bool skinning = mesh->isSkinned() && entity->getSkeleton();
    // Decided once for the whole entity: one material with a normal map switches all its
    // sub-meshes to the normal-mapped variant, and those without a map sample the flat fallback.
    const bool normalMap = mesh->hasTangents() && m_normalMapping && hasNormalMap(entity);
    mesh->bind(&c);

    const TextureFilter filter = materialFilterOf(m_textureFilter);
    const uint32_t cull = camera->getInverseCulling() ? d3d9::Cull::Cw : d3d9::Cull::Ccw;

    const core::Mat4x3& world = node->getLocalToWorldMatrix();
    // Vectors are rows here, so the product reads left to right: object to world, then world to
    // view.
    const core::Mat4x3 modelView = world * camera->getWorldToLocalMatrix();
    const core::Mat4 worldViewProjection = core::Mat4(world) * camera->getViewProjectionMatrix();
    const core::Mat4 normalMatrix = normalMatrixOf(modelView);
    const core::Vec2 fogRange = fogRangeParams(m_fogStart, m_fogEnd);
    const NotebookLights& l = m_lights;
    // Four vertex variants in a row: plain 0, skinned 1, normal-mapped 2, both 3. Skinning does
    // not reach the pixel stage, so pixelField below adds only the normal map's 1.
    const int vertexField = RenderableShaderD3D9::kNotebookVertex + (normalMap ? 2 : 0) + (skinning ? 1 : 0);

    const auto& subMeshes = mesh->getSubMeshes();
    const int first = subMesh >= 0 ? subMesh : 0;
    const int end = subMesh >= 0 ? std::min(subMesh + 1, subMeshes.size()) : subMeshes.size();
    for (int k = first; k < end; ++k) {
        Material* material = materialOf(entity, k, g_defaultMaterialD3D9);
        if (!material || isOpaque(material) != (mode == 0))
            continue;

        // The material's own set where it has the variant, else the notebook set.
        const bool unlit = !(material->m_flags & Material::Lighting) || mode == 1;
        const int pixelField =
            unlit ? RenderableShaderD3D9::kNotebookUnlitPixel : RenderableShaderD3D9::kNotebookPixel + (normalMap ? 1 : 0);
        // The two stages fall back separately, so a material's own vertex shader may run with the
        // notebook pixel shader; its outputs must then match that shader's inputs.
        RenderableShaderD3D9* own = static_cast<RenderableShaderD3D9*>(material->m_shader.get());
        d3d::VertexShader* vertexShader = own ? own->getVertexShader(vertexField) : nullptr;
        d3d::PixelShader* pixelShader = own ? own->getPixelShader(pixelField) : nullptr;
        if (!vertexShader)
            vertexShader = m_shaders->getVertexShader(vertexField);
        if (!pixelShader)
            pixelShader = m_shaders->getPixelShader(pixelField);
        if (!vertexShader || !pixelShader)
            continue;
        c.setVertexShader(vertexShader);
        c.setPixelShader(pixelShader);

        // Despite the constant names, both matrices start in object space: the first includes the
        // world transform and the second is object to view.
        c.setMatrix(d3d::kViewProjMatrix, worldViewProjection);
        c.setMatrix(d3d::kViewMatrix, core::Mat4(modelView));
        c.setMatrix(d3d::kNormalMatrix, normalMatrix);
        if (skinning)
            c.setSkinningMatrices(entity);
        c.setConstant(d3d::kEmissiveColor, entity->m_emissiveColor);
        c.setConstant(d3d::kGlossiness, material->m_glossiness);
        // The lower bound of 1 avoids a division by zero while the context has no size.
        c.setConstant(d3d::kInvScreenSize,
                      core::Vec2(1.0f / float(std::max(c.getWidth(), 1)), 1.0f / float(std::max(c.getHeight(), 1))));

        // Every slot is uploaded, however many lights were gathered; the casts rely on the packing
        // asserted at the top.
        c.setConstantArray("g_vlightColor", reinterpret_cast<const core::Vec3*>(l.pointColours),
                           NotebookLights::kPointLights);
        c.setConstantArray("g_vlightPosition", reinterpret_cast<const core::Vec4*>(l.pointPositions),
                           NotebookLights::kPointLights);
        c.setConstant("g_lightColor", l.primaryColour);
        c.setConstant("g_lightPosition", l.primaryPosition);
        c.setConstant("g_invLightRange", l.primaryInvRange);
        c.setConstant("g_ambientLight", l.ambient);
        c.setConstant("g_dirlightColor", l.directionalColour);
        c.setConstant("g_dirlightDirection", l.directionalDirection);
        c.setConstant("g_fogColor", m_fogColor);
        c.setConstant("g_fogRangeParams", fogRange);

        c.setConstant(d3d::kTexcoordScaleOffset, mesh->texcoordScaleOffset(*material));
        if (material->m_numParameters > 0)
            c.setMaterialParameters(material);
        c.commitConstants();

        c.setBlendPair(material->m_flags & Material::BlendModeMask);
        c.setRenderState(d3d9::RenderState::CullMode,
                         (material->m_flags & Material::DoubleSided) ? uint32_t(d3d9::Cull::None) : cull);
        // The state takes an integer holding the float's bits: a bias of 1.0 goes in as
        // 0x3F800000, not as 1.
        c.setRenderState(d3d9::RenderState::DepthBias, floatBits(material->m_depthBias));
        c.setRenderState(d3d9::RenderState::AlphaTestEnable,
                         mode == 0 && (material->m_flags & Material::AlphaTest) ? 1 : 0);

        const int address = material->m_textureAddressMode;
        c.setTexture(d3d::kDiffuseMap, materialSampler(material->m_diffuseMap.get(), g_greyTextureD3D9,
                                                       m_diffuseMapping, filter, address, true));
        c.setTexture(d3d::kSpecularMap,
                     materialSampler(material->m_specularMap.get(), g_whiteTextureD3D9, true, filter, address, true));
        // Normals are vectors, not colours, so this map is read without the sRGB conversion the
        // other two get.
        c.setTexture(d3d::kNormalMap, materialSampler(material->m_normalMap.get(), g_flatNormalTextureD3D9,
                                                      m_normalMapping, filter, address, false));

        mesh->drawSubMesh(&c, k);
        ++g_renderStats.drawSegments;
        g_renderStats.renderTriangles += subMeshes[k].primitiveCount;
    }
    // The bias stays on the device after the draw; without this reset the last material's value
    // would shift later draws, such as particles. Zero has the same bits as float and integer.
    c.setRenderState(d3d9::RenderState::DepthBias, 0);
}

} // namespace engine
