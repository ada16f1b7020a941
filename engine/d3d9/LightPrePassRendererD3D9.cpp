/*
 * Renders meshes, lights and particles by light pre-pass. The geometry pass fills the geometry and
 * glossiness buffers and the scene depth; the light pass reads those buffers and gathers light in
 * a third; the material pass draws the opaque meshes again at equal depth and combines that light
 * with their materials in the frame buffer; the transparent pass blends over the result. The
 * passes therefore depend on that order. Live shadow maps are rendered inside the light pass into
 * maps shared between lights, so each one is used before the next overwrites it, and the light
 * buffer is bound again after each.
 */
#include "engine/d3d9/LightPrePassRendererD3D9.h"

#include "core/src/Profiler"
#include "d3d/RenderTargetFormat.h"
#include "engine/assets/Material.h"
#include "engine/d3d9/BlurFilterD3D9.h"
#include "engine/d3d9/FillFilterD3D9.h"
#include "engine/d3d9/LightRenderersD3D9.h"
#include "engine/d3d9/MeshDrawD3D9.h"
#include "engine/d3d9/PassStatesD3D9.h"
#include "engine/d3d9/ParticleRendererD3D9.h"
#include "engine/d3d9/PointShadowRendererD3D9.h"
#include "engine/d3d9/RenderContextD3D9.h"
#include "engine/d3d9/RenderableMeshD3D9.h"
#include "engine/d3d9/RenderableShaderD3D9.h"
#include "engine/d3d9/RenderableTextureD3D9.h"
#include "engine/d3d9/RendererDefaultsD3D9.h"
#include "engine/d3d9/ShadowRendererD3D9.h"
#include "engine/render/LightDispatch.h"
#include "engine/render/MaterialChoice.h"
#include "engine/render/ShadowMath.h"
#include "engine/render/TransparentItems.h"
#include "engine/scene/Camera.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/MeshEntity.h"
#include "engine/scene/Node.h"
#include "engine/scene/ParticleEntity.h"
#include "engine/scene/RenderQueue.h"
#include "engine/scene/Renderer.h"

#include <algorithm>
#include <cmath>

namespace engine {

namespace {

using RS = d3d9::RenderState;

bool isOpaque(const Material* material)
{
    return (material->m_flags & Material::BlendModeMask) == 0;
}

// Whether the pass draws the sub-meshes of the material.
bool selectedFor(const Material* material, int passType)
{
    // Splits the sub-meshes between the passes: a blended material belongs to the translucent pass
    // alone, an opaque one to the geometry pass and to one half of the material pass.
    const bool opaque = isOpaque(material);
    if (passType == MeshPassTranslucent)
        return !opaque;
    if (!opaque)
        return false;
    if (passType == MeshPassGeometry)
        return true;
    // The flag is compared with the half being drawn: flagged materials match MeshPassOccluded and
    // the rest match the other half, so the two halves together draw each opaque sub-mesh once.
    const bool occluded = (material->m_flags & Material::AmbientOcclusion) != 0;
    return occluded == (passType == MeshPassOccluded);
}

// The field of the set, else of the default set (a set made for another pass lacks it).
d3d::VertexShader* vertexShaderOf(RenderableShaderD3D9* set, int field)
{
    d3d::VertexShader* shader = set ? set->getVertexShader(field) : nullptr;
    return shader ? shader : g_defaultShaderD3D9->getVertexShader(field);
}

d3d::PixelShader* pixelShaderOf(RenderableShaderD3D9* set, int field)
{
    d3d::PixelShader* shader = set ? set->getPixelShader(field) : nullptr;
    return shader ? shader : g_defaultShaderD3D9->getPixelShader(field);
}

d3d::Texture2D* newTarget(int width, int height, d3d9::Format::Type format)
{
    // Direct3D 9 allows render targets only in the default pool, whose content goes when the
    // device is lost. One level is enough, as the targets have no mip chain.
    return new d3d::Texture2D(width, height, 1, format, d3d9::Usage::RenderTarget, d3d9::Pool::Default);
}

d3d::BaseTexture* textureOf(RenderableTextureD3D9* texture)
{
    return texture ? texture->getTexture() : nullptr;
}

// The matrices of a mesh draw; the camera's transforms over the node's.
void setMeshMatrices(RenderContextD3D9& c, Camera& camera, const core::Mat4x3& world)
{
    // The left matrix applies first: model to world, then world to camera. Despite their names,
    // kViewMatrix receives model-view and kViewProjMatrix the whole path from model to clip space,
    // so a shader must not apply the world matrix again before them.
    const core::Mat4x3 modelView = world * camera.getWorldToLocalMatrix();
    c.setMatrix(d3d::kViewProjMatrix, core::Mat4(world) * camera.getViewProjectionMatrix());
    c.setMatrix(d3d::kViewMatrix, core::Mat4(modelView));
    c.setMatrix(d3d::kWorldMatrix, core::Mat4(world));
    c.setMatrix(d3d::kProjectionMatrix, camera.getProjectionMatrix());
    c.setMatrix(d3d::kNormalMatrix, normalMatrixOf(modelView));
}

// A baked map of the kind the light samples, else null: a cube on a spot light or a 2D map on a
// point light would be sampled as the wrong kind.
template <class Kind>
Kind* staticShadowMapOf(LightEntity* light)
{
    // A map whose Direct3D texture does not exist at the moment counts as no map, so the light is
    // drawn without it.
    RenderableTextureD3D9* texture = static_cast<RenderableTextureD3D9*>(light->getStaticShadowMap());
    Kind* map = texture ? dynamic_cast<Kind*>(texture->getTexture()) : nullptr;
    return map && map->getD3DTexture() ? map : nullptr;
}

} // namespace

LightPrePassRendererD3D9::LightPrePassRendererD3D9(RenderContextD3D9* context, bool multisample)
    : m_context(context), m_multisample(multisample)
{
    // Until setViewport is called the passes cover the whole context; at least one pixel, as with
    // the targets.
    m_viewport[2] = std::max(context->getWidth(), 1);
    m_viewport[3] = std::max(context->getHeight(), 1);
    createRenderTargets(context->getWidth(), context->getHeight());

    // Candidate formats, ended by 0. The one chosen serves the 2D maps and both cube pools.
    static const uint32_t kShadowFormats[] = {d3d9::Format::G16R16, d3d9::Format::G16R16F,
                                              d3d9::Format::A16B16G16R16F, 0};
    m_shadowFormat = d3d::chooseRenderTargetFormat(kShadowFormats, d3d9::Usage::RenderTarget);
    for (DeviceObject<d3d::Texture2D>& map : m_shadowMaps)
        map.reset(newTarget(kShadowMapSize, kShadowMapSize, m_shadowFormat));
    // All shadow rendering shares this one depth buffer. Direct3D 9 needs a depth surface at least
    // as large as the target, so no cube face may be larger than kShadowMapSize. Discard means
    // that its content may be lost once another depth surface is bound, so no map can rely on
    // depth left by an earlier one.
    m_shadowDepthBuffer.reset(
        new d3d::DepthBuffer(kShadowMapSize, kShadowMapSize, 0, d3d9::Format::D24X8, d3d::DepthBuffer::Discard));
    // The index is the power of two of the face size: entry 8 holds 256 texels a side. Entries
    // below kFirstCubeEntry are left empty.
    for (int entry = kFirstCubeEntry; entry < kCubePoolEntries; ++entry) {
        const int size = 1 << entry;
        m_shadowCubes[entry].reset(
            new d3d::TextureCube(size, 1, m_shadowFormat, d3d9::Usage::RenderTarget, d3d9::Pool::Default));
        // The unblurred twin of the same size, rendered first when the shadow is to be blurred.
        m_temporaryShadowCubes[entry].reset(
            new d3d::TextureCube(size, 1, m_shadowFormat, d3d9::Usage::RenderTarget, d3d9::Pool::Default));
    }

    m_ambientLight.reset(new AmbientLightRendererD3D9(context));
    m_pointLight.reset(new PointLightRendererD3D9(context));
    m_spotLight.reset(new SpotLightRendererD3D9(context));
    m_directionalLight.reset(new DirectionalLightRendererD3D9(context));
    // The shadow renderers borrow the depth buffer, so it is made before them and has to outlive
    // them.
    m_pointShadow.reset(new PointShadowRendererD3D9(context, m_shadowDepthBuffer.get()));
    m_spotShadows.reset(new ShadowRendererD3D9(context, m_shadowDepthBuffer.get()));
    m_directionalShadows.reset(new ShadowRendererD3D9(context, m_shadowDepthBuffer.get()));
    m_blurFilter.reset(new BlurFilterD3D9(context));
    m_fillFilter.reset(new FillFilterD3D9(context));
    m_dissolveShaders.reset(new RenderableShaderD3D9());
    // Only the geometry and material stages have dissolve versions. For a field that this set
    // lacks, vertexShaderOf and pixelShaderOf fall back to the default set.
    m_dissolveShaders->initLightPrePassRendererShader(nullptr, "shaders/d3d9/mesh_geometry_dissolve.hlsl",
                                                      "shaders/d3d9/mesh_material_dissolve.hlsl", nullptr, nullptr);
    m_particleRenderer.reset(new ParticleRendererD3D9(context));
}

// Members go in reverse declaration order, the order of construction turned round.
LightPrePassRendererD3D9::~LightPrePassRendererD3D9() = default;

void LightPrePassRendererD3D9::createRenderTargets(int width, int height)
{
    // A window can shrink to nothing, but a texture needs at least one texel each way.
    width = std::max(width, 1);
    height = std::max(height, 1);
    // All new targets are made before an old one goes: a throw part-way keeps the old set.
    static const uint32_t kFrameFormats[] = {d3d9::Format::A2R10G10B10, d3d9::Format::A8R8G8B8, 0};
    const d3d9::Format::Type frameFormat = d3d::chooseRenderTargetFormat(kFrameFormats, d3d9::Usage::RenderTarget);
    core::ScopedPtr<d3d::Texture2D> frame(newTarget(width, height, frameFormat));
    core::ScopedPtr<d3d::Texture2D> geometry(newTarget(width, height, d3d9::Format::A16B16G16R16F));
    core::ScopedPtr<d3d::Texture2D> glossiness(newTarget(width, height, d3d9::Format::A16B16G16R16F));
    core::ScopedPtr<d3d::Texture2D> light(newTarget(width, height, d3d9::Format::A16B16G16R16F));

    // The texture is released from its scoped pointer only once the wrapper owns it: if making the
    // wrapper throws, the scoped pointer still frees the texture.
    core::SharedPtr<RenderableTextureD3D9> geometryBuffer(new RenderableTextureD3D9(geometry.get()));
    geometry.release();
    m_geometryBuffer = geometryBuffer;
    // From here on the new buffers only change hands, each freeing the one it replaces.
    m_frameBuffer.reset(frame.release());
    m_glossinessBuffer.reset(glossiness.release());
    m_lightBuffer.reset(light.release());
}

d3d::Texture2D* LightPrePassRendererD3D9::getGeometryTexture() const
{
    return m_geometryBuffer ? m_geometryBuffer->getTexture2D() : nullptr;
}

// Null for an index outside the pool, and for the low entries that the constructor leaves empty.
d3d::TextureCube* LightPrePassRendererD3D9::getShadowCube(int entry) const
{
    return entry >= 0 && entry < kCubePoolEntries ? m_shadowCubes[entry].get() : nullptr;
}

d3d::TextureCube* LightPrePassRendererD3D9::getTemporaryShadowCube(int entry) const
{
    return entry >= 0 && entry < kCubePoolEntries ? m_temporaryShadowCubes[entry].get() : nullptr;
}

// Only records the rectangle; bindTargets hands it to the device at the start of each pass and
// after each live shadow map.
void LightPrePassRendererD3D9::setViewport(int x, int y, int width, int height)
{
    m_viewport[0] = x;
    m_viewport[1] = y;
    m_viewport[2] = width;
    m_viewport[3] = height;
}

void LightPrePassRendererD3D9::bindTargets(d3d::Texture2D* target)
{
    d3d::Device& device = *m_context->getDevice();
    device.setRenderTarget(0, target, 0);
    // The same depth surface serves all passes, which is what lets the material pass test against
    // the depth that the geometry pass wrote.
    device.setDepthBuffer(m_sceneDepthBuffer);
    // Direct3D 9 resets the viewport to the whole target when render target 0 changes, so this
    // must follow setRenderTarget.
    m_context->setViewport(m_viewport[0], m_viewport[1], m_viewport[2], m_viewport[3]);
}

void LightPrePassRendererD3D9::_RenderGeometryPass(Camera* camera, RenderQueue& queue)
{
    core::ProfilerScope profile("_RenderGeometryPass");
    RenderContextD3D9& c = *m_context;
    d3d::Device& device = *c.getDevice();
    bindTargets(getGeometryTexture());
    // Meshes write both buffers in one draw. The clear below reaches both, as it applies to each
    // bound target.
    device.setRenderTarget(1, m_glossinessBuffer.get(), 0);
    const uint8_t zero[4] = {0, 0, 0, 0};
    device.clear(zero, d3d9::Clear::Target | d3d9::Clear::ZBuffer | d3d9::Clear::Stencil);
    // A device clear cannot write the far distance into a float target.
    device.setRenderTarget(1, nullptr);
    // Pixels that no mesh covers keep the camera's far distance in the fourth channel and so read
    // as lying at the far plane. The glossiness buffer is unbound meanwhile, so its zeros stay
    // untouched.
    m_fillFilter->apply(getGeometryTexture(), core::Vec4(0, 0, 0, camera->getFar()));
    device.setRenderTarget(1, m_glossinessBuffer.get(), 0);

    // The fill is a draw with its own states, so the pass sets its states after it.
    c.applyRenderStates(kOpaquePassStates);

    renderSortedMeshes(camera, queue, MeshPassGeometry);
    for (RenderEntity* item : queue.getMeshes()) {
        MeshEntity* entity = static_cast<MeshEntity*>(item);
        RenderableMeshD3D9* mesh = static_cast<RenderableMeshD3D9*>(entity->getMesh());
        if (!mesh || !entity->getNode())
            continue;
        // An entity with both flags set shows its tangents only.
        if (entity->getFlag(MeshEntity::DrawTangents))
            mesh->drawTangents(entity->getNode()->getLocalToWorldMatrix());
        else if (entity->getFlag(MeshEntity::DrawNormals))
            mesh->drawNormals(entity->getNode()->getLocalToWorldMatrix());
    }
    // The light pass samples the glossiness buffer, which must not still be bound as a target
    // then; later passes also write one target only.
    device.setRenderTarget(1, nullptr);
    c.setRenderState(RS::DepthBias, 0);
}

void LightPrePassRendererD3D9::_RenderMaterialPass(Camera* camera, RenderQueue& queue, int half)
{
    core::ProfilerScope profile("_RenderMaterialPass");
    RenderContextD3D9& c = *m_context;
    bindTargets(m_frameBuffer.get());
    // Only this half clears the frame, so it has to run first; the other half draws over what it
    // left.
    if (half == MeshPassOccluded)
        c.getDevice()->clear(m_clearColor, d3d9::Clear::Target);

    // With an equal-depth test only the front surface left by the geometry pass is shaded. Both
    // passes must therefore transform a vertex in exactly the same way, or its pixels fail the
    // test.
    c.applyRenderStates(kDepthEqualPassStates);
    renderSortedMeshes(camera, queue, half);

    // Drawn in one half only, yet for all opaque meshes: renderWireframe tells opaque from blended
    // and does not look at the occlusion flag.
    if (half == MeshPassOccluded && m_wireframe) {
        c.applyRenderStates(kWireframeOverlayStates);
        for (RenderEntity* entity : queue.getMeshes())
            renderWireframe(camera, static_cast<MeshEntity*>(entity), MeshPassOccluded);
        c.applyRenderStates(kWireframeOverlayEndStates);
    }
    c.setRenderState(RS::DepthBias, 0);
}

void LightPrePassRendererD3D9::_RenderTransparentPass(Camera* camera, RenderQueue& queue, int layer)
{
    core::ProfilerScope profile("_RenderTransparentPass");
    RenderContextD3D9& c = *m_context;
    bindTargets(m_frameBuffer.get());
    c.applyRenderStates(kTranslucentPassStates);

    // Meshes and particles go into one list because blending depends on the order of drawing. The
    // list is a member, so its storage can be used again by the next layer.
    gatherTransparentItems(camera, queue, layer, transparentLayerOf, kTransparentParticleLayer,
                           g_defaultMaterialD3D9, m_transparentItems);
    for (const TransparentItem& item : m_transparentItems) {
        if (item.entity->getEntityType() == RenderEntity::TypeParticles) {
            m_particleRenderer->render(camera, static_cast<ParticleEntity*>(item.entity), m_diffuseMapping, false);
            continue;
        }
        // HackNoDepthTest, which turns the depth test off on GL, does nothing here.
        const bool writeDepth = (item.entity->getRenderHack() & RenderEntity::HackDepthWrite) != 0;
        // Depth writes are on for this item alone; they go off again below so that the next item
        // does not hide what is drawn behind it later.
        if (writeDepth)
            c.setRenderState(d3d9::RenderState::ZWriteEnable, 1);
        renderMesh(camera, static_cast<MeshEntity*>(item.entity), MeshPassTranslucent);
        if (writeDepth)
            c.setRenderState(d3d9::RenderState::ZWriteEnable, 0);
    }
    // The lines wait until the whole layer is filled, so that no later surface blends over them.
    if (!m_wireframe)
        return;
    c.applyRenderStates(kWireframeOverlayStates);
    for (const TransparentItem& item : m_transparentItems) {
        if (item.entity->getEntityType() == RenderEntity::TypeParticles)
            m_particleRenderer->render(camera, static_cast<ParticleEntity*>(item.entity), m_diffuseMapping, true);
        else
            renderWireframe(camera, static_cast<MeshEntity*>(item.entity), MeshPassTranslucent);
    }
    c.applyRenderStates(kWireframeOverlayEndStates);
}

void LightPrePassRendererD3D9::renderSortedMeshes(Camera* camera, RenderQueue& queue, int passType)
{
    // With mesh drawing turned off the count is 0, so no keys are made and nothing is drawn.
    RenderEntity* const* entities = queue.getMeshes().data();
    // One material's draws in a row send its constants once, not at every draw.
    collectMeshDrawKeys(m_drawKeys, entities, m_renderMeshes ? queue.getMeshes().size() : 0, g_defaultMaterialD3D9,
                        [passType](MeshEntity*) {
                            // Sub-meshes for this pass all get program 0, so the program does not
                            // split up runs of one material; kNoDrawProgram leaves out the ones
                            // that another pass draws.
                            return [passType](int, Material* material) {
                                return selectedFor(material, passType) ? 0 : kNoDrawProgram;
                            };
                        });
    drawSortedMeshes(m_drawKeys, entities,
                     [&](MeshEntity* entity, int subMesh) { renderMesh(camera, entity, passType, subMesh); });
}

void LightPrePassRendererD3D9::renderMesh(Camera* camera, MeshEntity* entity, int passType, int subMesh)
{
    RenderableMeshD3D9* mesh = static_cast<RenderableMeshD3D9*>(entity->getMesh());
    Node* node = entity->getNode();
    if (!m_renderMeshes || !mesh || !node)
        return;
    RenderContextD3D9& c = *m_context;
    const float dissolve = entity->computeDissolve();
    // A skinned mesh without a skeleton is drawn rigid, with the plain vertex shader.
    const bool skinning = mesh->isSkinned() && entity->getSkeleton();
    const bool normalMap = mesh->hasTangents() && hasNormalMap(entity);
    mesh->bind(&c);

    const TextureFilter filter = materialFilterOf(m_textureFilter);
    // A mirroring camera turns the winding of the triangles round, so the culled side changes with
    // it.
    const uint32_t cull = camera->getInverseCulling() ? d3d9::Cull::Cw : d3d9::Cull::Ccw;
    const core::Mat4x3& world = node->getLocalToWorldMatrix();
    // The vertex shaders lie in a row from kMeshVertex: +1 for skinning, +2 for normal mapping. A
    // skinned, normal-mapped mesh takes +3 in the geometry pass but only +1 in the others, which
    // do not use the normal map variants.
    const int vertexField =
        RenderableShaderD3D9::kMeshVertex + (passType == MeshPassGeometry && normalMap ? 2 : 0) + (skinning ? 1 : 0);
    d3d::Texture2D* light = m_lightBuffer.get();
    // The geometry and light buffers have the same size, so this factor takes a pixel position to
    // the texture coordinates of either.
    const core::Vec2 invScreenSize(1.0f / float(light->getWidth()), 1.0f / float(light->getHeight()));

    const auto& subMeshes = mesh->getSubMeshes();
    // A negative index draws all sub-meshes. An index past the end draws none: 5 of 3 gives first
    // 5 and end 3.
    const int first = subMesh >= 0 ? subMesh : 0;
    const int end = subMesh >= 0 ? std::min(subMesh + 1, subMeshes.size()) : subMeshes.size();
    for (int k = first; k < end; ++k) {
        Material* material = materialOf(entity, k, g_defaultMaterialD3D9);
        if (!material || !selectedFor(material, passType))
            continue;
        const bool alphaTest = (material->m_flags & Material::AlphaTest) != 0;
        // Translucent sub-meshes keep this unlit shader whatever their lighting or alpha-test
        // flags. In the geometry pass, normal mapping with an alpha test selects kGeometryPixel +
        // 3; in the material pass the alpha test adds 1 to the lit or unlit shader.
        int pixelField = RenderableShaderD3D9::kUnlitPixel;
        if (passType == MeshPassGeometry)
            pixelField = RenderableShaderD3D9::kGeometryPixel + (normalMap ? 2 : 0) + (alphaTest ? 1 : 0);
        else if (passType != MeshPassTranslucent)
            pixelField = ((material->m_flags & Material::Lighting) ? RenderableShaderD3D9::kMaterialPixel
                                                                   : RenderableShaderD3D9::kUnlitPixel) +
                         (alphaTest ? 1 : 0);
        RenderableShaderD3D9* set = static_cast<RenderableShaderD3D9*>(
            shaderSetOf(material, dissolve, g_defaultShaderD3D9, m_dissolveShaders.get()));
        c.setVertexShader(vertexShaderOf(set, vertexField));
        c.setPixelShader(pixelShaderOf(set, pixelField));

        setMeshMatrices(c, *camera, world);
        if (skinning)
            c.setSkinningMatrices(entity);
        c.setConstant(d3d::kTexcoordScaleOffset, mesh->texcoordScaleOffset(*material));
        // One texel belongs to one screen pixel, so nearest sampling reads that pixel's value
        // without mixing in depths from across an edge.
        c.setTexture(d3d::kGeometryBuffer,
                     plainSampler(getGeometryTexture(), TextureFilter::Nearest, TextureAddressMode::Clamp));
        c.setTexture(d3d::kLightBuffer, plainSampler(light, TextureFilter::Nearest, TextureAddressMode::Clamp));
        c.setConstant(d3d::kInvScreenSize, invScreenSize);
        c.setConstant(d3d::kEmissiveColor, entity->m_emissiveColor);
        c.setConstant(d3d::kGlossiness, material->m_glossiness);
        if (dissolve > 0) {
            c.setTexture(d3d::kDissolveMap,
                         plainSampler(textureOf(g_noiseTextureD3D9), TextureFilter::Linear_MipNearest,
                                      TextureAddressMode::Wrap));
            c.setConstant(d3d::kDissolve, dissolve);
        }
        if (material->m_numParameters > 0)
            c.setMaterialParameters(material);
        // The calls below set only render states and textures; a new shader constant has to be set
        // above this line.
        c.commitConstants();

        // Mode 0 is the pair (ONE, ZERO), which writes the source unchanged, so opaque materials
        // need no case of their own.
        c.setBlendPair(material->m_flags & Material::BlendModeMask);
        c.setRenderState(RS::CullMode, (material->m_flags & Material::DoubleSided) ? uint32_t(d3d9::Cull::None) : cull);
        // Direct3D 9 takes this state as a 32-bit integer holding the bits of a float: 1.0 is
        // passed as 0x3F800000, not as 1.
        c.setRenderState(RS::DepthBias, floatBits(material->m_depthBias));

        const int address = material->m_textureAddressMode;
        c.setTexture(d3d::kDiffuseMap, materialSampler(material->m_diffuseMap.get(), g_greyTextureD3D9,
                                                       m_diffuseMapping, filter, address, true));
        c.setTexture(d3d::kSpecularMap,
                     materialSampler(material->m_specularMap.get(), g_whiteTextureD3D9, true, filter, address, true));
        c.setTexture(d3d::kNormalMap, materialSampler(material->m_normalMap.get(), g_flatNormalTextureD3D9,
                                                      m_normalMapping, filter, address, false));
        c.setTexture(d3d::kEmissiveMap,
                     materialSampler(material->m_emissiveMap.get(), g_blackTextureD3D9, true, filter, address, true));

        mesh->drawSubMesh(&c, k);
        ++g_renderStats.drawSegments;
        g_renderStats.renderTriangles += subMeshes[k].primitiveCount;
    }
    // The bias is set per material, so the last one would otherwise carry over into whatever is
    // drawn next.
    c.setRenderState(RS::DepthBias, 0);
}

void LightPrePassRendererD3D9::renderWireframe(Camera* camera, MeshEntity* entity, int passType)
{
    RenderableMeshD3D9* mesh = static_cast<RenderableMeshD3D9*>(entity->getMesh());
    Node* node = entity->getNode();
    if (!m_renderMeshes || !mesh || !node)
        return;
    RenderContextD3D9& c = *m_context;
    const bool skinning = mesh->isSkinned() && entity->getSkeleton();
    mesh->bind(&c);
    const int vertexField = RenderableShaderD3D9::kMeshVertex + (skinning ? 1 : 0);
    const auto& subMeshes = mesh->getSubMeshes();
    for (int k = 0; k < subMeshes.size(); ++k) {
        Material* material = materialOf(entity, k, g_defaultMaterialD3D9);
        // Skips the wrong kind for the pass: opaque sub-meshes in the translucent pass, blended
        // ones in any other.
        if (!material || isOpaque(material) == (passType == MeshPassTranslucent))
            continue;
        // The material's own vertex shader keeps the lines on the filled surface even if it moves
        // vertices; the pixel shader is always the default unlit one.
        c.setVertexShader(vertexShaderOf(static_cast<RenderableShaderD3D9*>(material->m_shader.get()), vertexField));
        c.setPixelShader(g_defaultShaderD3D9->getPixelShader(RenderableShaderD3D9::kUnlitPixel));
        setMeshMatrices(c, *camera, node->getLocalToWorldMatrix());
        if (skinning)
            c.setSkinningMatrices(entity);
        if (material->m_numParameters > 0)
            c.setMaterialParameters(material);
        // Nothing but the grey lines: no emissive term left over from an earlier draw.
        c.setConstant(d3d::kEmissiveColor, core::Vec3(0, 0, 0));
        c.commitConstants();
        // Takes the place of the material's diffuse map, so that the lines look the same on every
        // surface.
        c.setTexture(d3d::kDiffuseMap, plainSampler(textureOf(g_greyTextureD3D9), TextureFilter::Linear_MipNearest,
                                                    TextureAddressMode::Wrap));
        c.setTexture(d3d::kEmissiveMap, plainSampler(textureOf(g_blackTextureD3D9), TextureFilter::Linear_MipNearest,
                                                     TextureAddressMode::Wrap));
        mesh->drawSubMesh(&c, k);
    }
}

void LightPrePassRendererD3D9::_RenderLightPass(Camera* camera, RenderQueue& queue)
{
    core::ProfilerScope profile("_RenderLightPass");
    RenderContextD3D9& c = *m_context;
    bindTargets(m_lightBuffer.get());
    const uint8_t zero[4] = {0, 0, 0, 0};
    // The light buffer gathers the sum of the lights, so it has to start from zero.
    c.getDevice()->clear(zero, d3d9::Clear::Target);
    // Light shapes must be filled, even if an earlier draw left wireframe mode on.
    c.setRenderState(RS::FillMode, d3d9::Fill::Solid);

    // The light draws of this pass, shadowed ones with their maps rendered first.
    struct Lights
    {
        LightPrePassRendererD3D9& lpp;
        Camera* camera;
        d3d::Texture2D* geometry;

        void ambient(LightEntity* light) { lpp.m_ambientLight->render(camera, light, geometry); }
        void directional(LightEntity* light, const ShadowChoice& c) { lpp.renderDirectionalLight(camera, light, c); }
        void point(LightEntity* light, const ShadowChoice& c) { lpp.renderPointLight(camera, light, c.shadow); }
        void spot(LightEntity* light, const ShadowChoice& c) { lpp.renderSpotLight(camera, light, c.shadow); }
        bool hasBakedMap(LightEntity* light)
        {
            // Uses the same lookup as the draw itself, so a light reported here as baked also
            // finds its map in renderPointLight or renderSpotLight.
            if (light->getLightType() == LightEntity::Point)
                return staticShadowMapOf<d3d::TextureCube>(light) != nullptr;
            return staticShadowMapOf<d3d::Texture2D>(light) != nullptr;
        }
    };
    dispatchLights(queue, *camera, m_renderShadows, Lights{*this, camera, getGeometryTexture()});
}

// Picks the smallest cube that is at least the requested size, within the pool: 300 leads to entry
// 9 with 512 texels, if the pool spans it. A request above the largest gets the largest, and zero
// or less the first.
int LightPrePassRendererD3D9::shadowCubeEntry(int shadowMapSize)
{
    int entry = kFirstCubeEntry;
    while (entry < kCubePoolEntries - 1 && (1 << entry) < shadowMapSize)
        ++entry;
    return entry;
}

void LightPrePassRendererD3D9::renderPointLight(Camera* camera, LightEntity* light, LightShadow shadow)
{
    // A cube that stays null means the light is drawn without a shadow.
    d3d::TextureCube* cube = nullptr;
    if (shadow == LightShadow::Baked)
        cube = staticShadowMapOf<d3d::TextureCube>(light);
    else if (shadow == LightShadow::Live)
        cube = renderPointShadow(camera, light);
    m_pointLight->render(camera, light, getGeometryTexture(), m_glossinessBuffer.get(), cube, m_viewport[0],
                         m_viewport[1], m_viewport[2], m_viewport[3]);
}

d3d::TextureCube* LightPrePassRendererD3D9::renderPointShadow(Camera* camera, LightEntity* light)
{
    const int entry = shadowCubeEntry(light->m_shadowMapSize);
    // Lights of the same size class share this cube, so it is valid only until the next such
    // light; renderPointLight draws with it at once.
    d3d::TextureCube* cube = m_shadowCubes[entry].get();
    const int mask = light->m_visibleCubeFaces;
    // A texture cannot be read and written in the same draw, so a blurred shadow is rendered into
    // the temporary cube and then filtered into the final one. Both steps get the same mask of
    // visible faces.
    if (m_shadowQuality > 0) {
        d3d::TextureCube* temporary = m_temporaryShadowCubes[entry].get();
        m_pointShadow->_RenderPointLightShadowMap(light, camera, temporary, false, mask);
        m_pointShadow->blurCubeMap(temporary, cube, kLiveCubeBlurAngle, mask);
    } else {
        m_pointShadow->_RenderPointLightShadowMap(light, camera, cube, false, mask);
    }
    // Rendering the shadow changed the target, depth buffer and viewport; without this the light
    // would be drawn into the shadow cube.
    bindTargets(m_lightBuffer.get());
    return cube;
}

void LightPrePassRendererD3D9::renderSpotLight(Camera* camera, LightEntity* light, LightShadow shadow)
{
    d3d::Texture2D* map = nullptr;
    if (shadow == LightShadow::Baked) {
        map = staticShadowMapOf<d3d::Texture2D>(light);
    } else if (shadow == LightShadow::Live) {
        map = m_shadowMaps[0].get();
        m_spotShadows->_RenderSpotLightShadowMap(light, camera, map, false);
        // The second map is the blur's working space; the light goes on to read the first.
        if (m_shadowQuality > 0)
            m_blurFilter->apply(map, m_shadowMaps[1].get());
        // Needed only after a live shadow, as a baked map leaves the light buffer bound.
        bindTargets(m_lightBuffer.get());
    }
    m_spotLight->render(camera, light, getGeometryTexture(), m_glossinessBuffer.get(), map, m_viewport[0],
                        m_viewport[1], m_viewport[2], m_viewport[3]);
}

void LightPrePassRendererD3D9::renderDirectionalLight(Camera* camera, LightEntity* light, const ShadowChoice& choice)
{
    d3d::Texture2D* geometry = getGeometryTexture();
    d3d::Texture2D* glossiness = m_glossinessBuffer.get();
    const float* splits = choice.splits;
    // A baked choice has no branch here: anything but a live shadow draws the light once, with no
    // map and a cascade count of 0.
    if (choice.shadow != LightShadow::Live) {
        m_directionalLight->render(camera, light, geometry, glossiness, nullptr, core::Mat4(), 0, 0, 0, 0);
        return;
    }
    // Every cascade in turn through the first map, whatever ShadowMapSize says.
    d3d::Texture2D* map = m_shadowMaps[0].get();
    core::Mat4 shadowMatrix;
    // Five split distances bound four ranges; cascade 1 runs from splits[1] to splits[2]. Since
    // one map serves all four, each cascade must be lit before the next is rendered.
    for (int i = 0; i < 4; ++i) {
        // Fills shadowMatrix for this cascade, and the light draw below needs that same matrix to
        // look up the map.
        m_directionalShadows->_RenderDirectionalLightShadowMap(light, camera, map, shadowMatrix, splits[i],
                                                               splits[i + 1]);
        // The shadow render left its own map bound as the target, and the light draw is about to
        // sample that map.
        bindTargets(m_lightBuffer.get());
        m_directionalLight->render(camera, light, geometry, glossiness, map, shadowMatrix, i, 4, splits[i],
                                   splits[i + 1]);
    }
}

} // namespace engine
