#include "engine/gl/LightPrePassRendererGL.h"

#include "core/src/Array"
#include "core/src/Profiler"
#include "engine/assets/Material.h"
#include "engine/gl/BlurFilterGL.h"
#include "engine/gl/MeshDrawGL.h"
#include "engine/gl/NotebookRendererGL.h"
#include "engine/gl/ParticleRendererGL.h"
#include "engine/gl/ProgramGL.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/RenderableMeshGL.h"
#include "engine/gl/RenderableShaderGL.h"
#include "engine/gl/RenderableTextureGL.h"
#include "engine/gl/RendererDefaultsGL.h"
#include "engine/gl/ShadowRendererGL.h"
#include "engine/gl/TextureGL.h"
#include "engine/render/LightMath.h"
#include "engine/render/MaterialChoice.h"
#include "engine/render/ShadowMath.h"
#include "engine/render/TransparentItems.h"
#include "engine/scene/Camera.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/MeshEntity.h"
#include "engine/scene/ParticleEntity.h"
#include "engine/scene/RenderQueue.h"
#include "engine/scene/Renderer.h"

#include <algorithm>
#include <cmath>

namespace engine {

namespace {

// The first texture unit of a material's own parameters, past the units each pass binds.
const int kGeometryParameterUnit = 3;
const int kMaterialParameterUnit = 7;

// A throw inside the geometry pass must not leave two draw buffers on the shared framebuffer.
class TwoDrawBuffers
{
public:
    TwoDrawBuffers()
    {
        const GLenum buffers[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
        glDrawBuffers(2, buffers);
    }
    ~TwoDrawBuffers()
    {
        const GLenum buffer = GL_COLOR_ATTACHMENT0;
        glDrawBuffers(1, &buffer);
    }
    TwoDrawBuffers(const TwoDrawBuffers&) = delete;
    TwoDrawBuffers& operator=(const TwoDrawBuffers&) = delete;
};

bool finite(const core::Vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

bool isOpaque(const Material* material)
{
    return (material->m_flags & Material::BlendModeMask) == 0;
}

TextureGL* textureOf(RenderableTextureGL* texture)
{
    return texture ? texture->getTexture() : nullptr;
}

void uploadVec3(GLint location, const core::Vec3& v)
{
    glUniform3f(location, v.x, v.y, v.z);
}

// The light node's position and +Z axis in view space.
core::Vec3 lightViewPosition(LightEntity* light, Camera* camera)
{
    return light->getNode()->getLocalToWorldMatrix().translation() * camera->getWorldToLocalMatrix();
}

core::Vec3 lightViewDirection(LightEntity* light, Camera* camera)
{
    return light->getNode()->getLocalToWorldMatrix().row(2) * camera->getWorldToLocalMatrix().axes();
}

} // namespace

LightPrePassRendererGL::LightPrePassRendererGL(RenderContextGL* context, int width, int height)
    : m_clearColor{0, 0, 0, 0}, m_diffuseMapping(true), m_normalMapping(true), m_renderMeshes(true),
      m_renderShadows(true), m_shadowQuality(0), m_context(context), m_screenWidth(std::max(width, 1)),
      m_screenHeight(std::max(height, 1)), m_viewport{0, 0, m_screenWidth, m_screenHeight}
{
    m_particleRenderer.reset(new ParticleRendererGL(context));
    m_blurFilter.reset(new BlurFilterGL(context));

    m_meshShaders.reset(new RenderableShaderGL());
    m_meshShaders->initLightPrePassRendererShader(nullptr, nullptr, nullptr, nullptr, nullptr);
    m_dissolveMeshShaders.reset(new RenderableShaderGL());
    m_dissolveMeshShaders->initLightPrePassRendererShader(nullptr, "shaders/gl/MeshGeometryDissolve.fsh",
                                                          "shaders/gl/MeshMaterialDissolve.fsh", nullptr, nullptr);

    m_ambientProgram.reset(new ProgramGL("shaders/gl/AmbientLight.vsh", "shaders/gl/AmbientLight.fsh"));
    // The shadow variants link with the plain code until shadows are sampled.
    static const char* const variantDefines[4][3] = {
        {nullptr}, {"CAST_SHADOW", nullptr}, {"SPECULAR", nullptr}, {"SPECULAR", "CAST_SHADOW", nullptr}};
    const char* const files[3][2] = {{"shaders/gl/PointLight.vsh", "shaders/gl/PointLight.fsh"},
                                     {"shaders/gl/SpotLight.vsh", "shaders/gl/SpotLight.fsh"},
                                     {"shaders/gl/DirectionalLight.vsh", "shaders/gl/DirectionalLight.fsh"}};
    ShaderStageGL vertex[3];
    ShaderStageGL fragment[3][4];
    for (int type = 0; type < 3; ++type) {
        vertex[type].reset(compileShaderFile(files[type][0], GL_VERTEX_SHADER, nullptr));
        for (int v = 0; v < 4; ++v)
            fragment[type][v].reset(compileShaderFile(files[type][1], GL_FRAGMENT_SHADER, variantDefines[v]));
    }
    core::ScopedPtr<ProgramGL>* programs[3] = {m_pointPrograms, m_spotPrograms, m_directionalPrograms};
    for (int type = 0; type < 3; ++type)
        for (int v = 0; v < 4; ++v)
            programs[type][v].reset(new ProgramGL(vertex[type].get(), fragment[type][v].get()));
    m_stencilProgram.reset(new ProgramGL("shaders/gl/Stencil.vsh", "shaders/gl/Stencil.fsh"));
    m_spotStencilProgram.reset(new ProgramGL("shaders/gl/SpotLightStencil.vsh", "shaders/gl/Stencil.fsh"));
    createRenderTargets(m_screenWidth, m_screenHeight);
    m_shadows.reset(new ShadowRendererGL(context, m_meshShaders.get()));
}

LightPrePassRendererGL::~LightPrePassRendererGL()
{
    m_depthStencilBuffer.reset();
    m_shadows.reset();
}

void LightPrePassRendererGL::createRenderTargets(int width, int height)
{
    width = std::max(width, 1);
    height = std::max(height, 1);
    // The new targets are all made before any old one goes: a throw part-way leaves the old
    // ones in place and deletes what it made.
    RenderbufferGL depthStencil;
    depthStencil.reset(newDepthStencilBuffer(width, height));
    auto target = [&] {
        return new Texture2DGL(width, height, 1, GL_RGBA16F, GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, GL_RGBA);
    };
    core::ScopedPtr<Texture2DGL> geometry(target());
    core::ScopedPtr<Texture2DGL> glossiness(target());
    core::ScopedPtr<Texture2DGL> light(target());
    core::ScopedPtr<Texture2DGL> frame(target());
    checkGLError("createRenderTargets");

    // A script holding the old handle keeps its own texture.
    core::SharedPtr<RenderableTextureGL> geometryBuffer(new RenderableTextureGL(geometry.get()));
    geometry.release();
    m_geometryBuffer = geometryBuffer;
    m_depthStencilBuffer.swap(depthStencil);
    m_glossinessBuffer.reset(glossiness.release());
    m_lightBuffer.reset(light.release());
    m_frameBuffer.reset(frame.release());
    m_screenWidth = width;
    m_screenHeight = height;
}

Texture2DGL* LightPrePassRendererGL::getGeometryTexture() const
{
    return static_cast<Texture2DGL*>(m_geometryBuffer->getTexture());
}

void LightPrePassRendererGL::setViewport(int x, int y, int width, int height)
{
    m_viewport[0] = x;
    m_viewport[1] = y;
    m_viewport[2] = width;
    m_viewport[3] = height;
}

void LightPrePassRendererGL::applyViewport()
{
    glViewport(m_viewport[0], m_screenHeight - m_viewport[1] - m_viewport[3], m_viewport[2], m_viewport[3]);
    checkGLError("glViewport");
}

core::Mat4 LightPrePassRendererGL::projection(Camera* camera) const
{
    core::Mat4 p = camera->getProjectionMatrix() * g_glDepthRangeMatrix;
    if (camera->getUserClipPlaneMask() == 1)
        p = p * m_clipMatrix;
    return p;
}

namespace {

// A set without the slot (a post-process or notebook-only set) falls back on the mesh shaders.
ProgramGL* programOf(RenderableShaderGL* set, RenderableShaderGL* meshShaders, int slot)
{
    ProgramGL* program = set->getProgram(slot);
    return program ? program : meshShaders->getProgram(slot);
}

// The sorted draws of every sub-mesh that slotOf(entity, mesh, material, skinning) gives a
// program slot; a negative slot leaves the sub-mesh out of the pass.
template <class SlotOf>
void collectDrawKeys(core::Array<MeshDrawKey>& keys, RenderEntity* const* entities, int count,
                     RenderableShaderGL* meshShaders, RenderableShaderGL* dissolveShaders, SlotOf slotOf)
{
    keys.resize(0);
    for (int j = 0; j < count; ++j) {
        MeshEntity* entity = static_cast<MeshEntity*>(entities[j]);
        RenderableMeshGL* mesh = static_cast<RenderableMeshGL*>(entity->getMesh());
        if (!mesh)
            continue;
        const float dissolve = entity->computeDissolve();
        const bool skinning = entity->m_skinning && mesh->isSkinned();
        const auto& subMeshes = mesh->getSubMeshes();
        for (int k = 0; k < subMeshes.size(); ++k) {
            Material* material = materialOf(entity, k, g_defaultMaterialGL);
            const int slot = slotOf(mesh, material, skinning);
            if (slot < 0)
                continue;
            RenderableShaderGL* set =
                static_cast<RenderableShaderGL*>(shaderSetOf(material, dissolve, meshShaders, dissolveShaders));
            ProgramGL* program = programOf(set, meshShaders, slot);
            keys.push_back(MeshDrawKey{program->getRegistryIndex(), uint16_t(material->getListIndex()), j, k});
        }
    }
    std::sort(keys.begin(), keys.end());
}

} // namespace

void LightPrePassRendererGL::_RenderGeometryPass(Camera* camera, RenderQueue& queue)
{
    core::ProfilerScope profile("_RenderGeometryPass");
    m_context->setRenderTargets(getGeometryTexture(), m_glossinessBuffer.get(), m_depthStencilBuffer.get(),
                                m_depthStencilBuffer.get());
    applyViewport();
    if (camera->getUserClipPlaneMask() == 1)
        m_clipMatrix = computeObliqueClipMatrix(camera);

    TwoDrawBuffers drawBuffers;
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    m_context->setBlendMode(0);
    glDepthFunc(GL_LEQUAL);
    glClearColor(0, 0, 0, camera->getFar());
    glClearDepth(1.0);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    const core::Mat4 proj = projection(camera);

    RenderEntity* const* entities = queue.getMeshes().data();
    const int count = queue.getMeshes().size();
    collectDrawKeys(m_geometryKeys, entities, m_renderMeshes ? count : 0, m_meshShaders.get(),
                    m_dissolveMeshShaders.get(), [this](RenderableMeshGL* mesh, Material* material, bool skinning) {
                        if (!isOpaque(material))
                            return -1;
                        const bool tangents = mesh->getAttributeOffset(RenderableMeshGL::A_Tangent) >= 0;
                        const bool normalMap = tangents && m_normalMapping && material->m_normalMap.get();
                        const bool alphaTest = material->m_flags & Material::AlphaTest;
                        return RenderableShaderGL::GroupGeometry + (skinning ? 1 : 0) + (normalMap ? 2 : 0) +
                               (alphaTest ? 4 : 0);
                    });

    const SortedDrawUploads uploads{false, true};
    drawSortedMeshes(
        m_context, m_geometryKeys, entities, camera->getWorldToLocalMatrix(), uploads,
        [&](ProgramGL* program, float dissolve) {
            glUniformMatrix4fv(program->getUniformLocation(U_Proj), 1, GL_FALSE, proj.m);
            if (dissolve > 0)
                m_context->bindTexture(textureOf(g_noiseTextureGL), 2, program->getUniformLocation(U_DissolveMap),
                                       kKeepSamplerState, kKeepSamplerState);
        },
        [&](ProgramGL* program, const Material* material) {
            m_context->setMaterialCulling(material);
            glUniform1f(program->getUniformLocation(U_Glossiness), material->m_glossiness);
            const int address = material->m_textureAddressMode;
            m_context->bindTexture(textureOrDefault(material->m_diffuseMap.get(), g_greyTextureGL, m_diffuseMapping), 0,
                                   program->getUniformLocation(U_DiffuseMap), kKeepSamplerState, address);
            m_context->bindTexture(
                textureOrDefault(material->m_normalMap.get(), g_flatNormalTextureGL, m_normalMapping), 1,
                program->getUniformLocation(U_NormalMap), kKeepSamplerState, address);
            m_context->setMaterialParameters(material, kGeometryParameterUnit);
        });
}

void LightPrePassRendererGL::_RenderMaterialPass(Camera* camera, RenderQueue& queue, int half)
{
    core::ProfilerScope profile("_RenderMaterialPass");
    m_context->setRenderTargets(m_frameBuffer.get(), nullptr, m_depthStencilBuffer.get(), m_depthStencilBuffer.get());
    applyViewport();
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    if (half == MeshPassOccluded) {
        glClearColor(m_clearColor[0] / 255.0f, m_clearColor[1] / 255.0f, m_clearColor[2] / 255.0f,
                     m_clearColor[3] / 255.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    renderMeshes(camera, queue.getMeshes().data(), queue.getMeshes().size(), half);
}

void LightPrePassRendererGL::renderMeshes(Camera* camera, RenderEntity* const* entities, int count, int passType)
{
    const core::Mat4 proj = projection(camera);
    collectDrawKeys(m_meshKeys, entities, m_renderMeshes ? count : 0, m_meshShaders.get(), m_dissolveMeshShaders.get(),
                    [passType](RenderableMeshGL*, Material* material, bool skinning) {
                        const bool opaque = isOpaque(material);
                        if (passType == MeshPassTranslucent)
                            return opaque ? -1 : RenderableShaderGL::GroupMaterialUnlit + (skinning ? 1 : 0);
                        const bool occluded = material->m_flags & Material::AmbientOcclusion;
                        if (!opaque || occluded != (passType == MeshPassOccluded))
                            return -1;
                        const bool lit = material->m_flags & Material::Lighting;
                        const bool alphaTest = material->m_flags & Material::AlphaTest;
                        return (lit ? RenderableShaderGL::GroupMaterialLit : RenderableShaderGL::GroupMaterialUnlit) +
                               (skinning ? 1 : 0) + (alphaTest ? 4 : 0);
                    });

    const SortedDrawUploads uploads{true, true};
    drawSortedMeshes(
        m_context, m_meshKeys, entities, camera->getWorldToLocalMatrix(), uploads,
        [&](ProgramGL* program, float) {
            glUniformMatrix4fv(program->getUniformLocation(U_Proj), 1, GL_FALSE, proj.m);
            glUniform2f(program->getUniformLocation(U_InvScreenSize), 1.0f / float(m_screenWidth),
                        1.0f / float(m_screenHeight));
            m_context->bindTexture(textureOf(g_noiseTextureGL), 4, program->getUniformLocation(U_DissolveMap),
                                   kKeepSamplerState, kKeepSamplerState);
            m_context->bindTexture(m_lightBuffer.get(), 5, program->getUniformLocation(U_LightBuffer),
                                   kKeepSamplerState, kKeepSamplerState);
            m_context->bindTexture(getGeometryTexture(), 6, program->getUniformLocation(U_GeometryBuffer),
                                   kKeepSamplerState, kKeepSamplerState);
        },
        [&](ProgramGL* program, const Material* material) {
            m_context->setMaterialCulling(material);
            m_context->setBlendMode(material->m_flags & Material::BlendModeMask);
            glUniform1f(program->getUniformLocation(U_Glossiness), material->m_glossiness);
            const int address = material->m_textureAddressMode;
            m_context->bindTexture(textureOrDefault(material->m_diffuseMap.get(), g_greyTextureGL, m_diffuseMapping), 0,
                                   program->getUniformLocation(U_DiffuseMap), kKeepSamplerState, address);
            m_context->bindTexture(textureOrDefault(material->m_specularMap.get(), g_whiteTextureGL, m_diffuseMapping),
                                   1, program->getUniformLocation(U_SpecularMap), kKeepSamplerState, address);
            m_context->bindTexture(
                textureOrDefault(material->m_normalMap.get(), g_flatNormalTextureGL, m_normalMapping), 2,
                program->getUniformLocation(U_NormalMap), kKeepSamplerState, address);
            m_context->bindTexture(textureOrDefault(material->m_emissiveMap.get(), g_blackTextureGL, true), 3,
                                   program->getUniformLocation(U_EmissiveMap), kKeepSamplerState, address);
            m_context->setMaterialParameters(material, kMaterialParameterUnit);
        });
}

void LightPrePassRendererGL::_RenderTransparentPass(Camera* camera, RenderQueue& queue, int layer)
{
    core::ProfilerScope profile("_RenderTransparentPass");
    m_context->setRenderTargets(m_frameBuffer.get(), nullptr, m_depthStencilBuffer.get(), m_depthStencilBuffer.get());
    applyViewport();
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);

    gatherTransparentItems(camera, queue, layer, transparentLayerOf, kTransparentParticleLayer, g_defaultMaterialGL,
                           m_transparentItems);

    for (int i = 0; i < m_transparentItems.size(); ++i) {
        RenderEntity* entity = m_transparentItems[i].entity;
        if (entity->getEntityType() == RenderEntity::TypeParticles) {
            m_particleRenderer->render(camera, static_cast<ParticleEntity*>(entity), m_diffuseMapping, m_clipMatrix);
            continue;
        }
        const int hack = entity->getRenderHack();
        if (hack & 1)
            glDepthMask(GL_TRUE);
        if (hack & 8)
            glDisable(GL_DEPTH_TEST);
        RenderEntity* one = entity;
        renderMeshes(camera, &one, 1, MeshPassTranslucent);
        if (hack & 1)
            glDepthMask(GL_FALSE);
        if (hack & 8)
            glEnable(GL_DEPTH_TEST);
    }
}

void LightPrePassRendererGL::_RenderLightPass(Camera* camera, RenderQueue& queue)
{
    core::ProfilerScope profile("_RenderLightPass");
    m_context->setRenderTargets(m_lightBuffer.get(), nullptr, m_depthStencilBuffer.get(), m_depthStencilBuffer.get());
    applyViewport();
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);

    for (RenderEntity* entity : queue.getLights()) {
        LightEntity* light = static_cast<LightEntity*>(entity);
        if (!light->getNode())
            continue;
        const bool shadowed = light->m_castShadow && m_renderShadows;
        switch (light->getLightType()) {
        case LightEntity::Ambient:
            renderAmbientLight(camera, light);
            break;
        case LightEntity::Directional:
            if (shadowed)
                renderShadowedDirectionalLight(camera, light);
            else
                renderDirectionalLight(camera, light);
            break;
        case LightEntity::Point:
            if (light->m_visibleCubeFaces == 0)
                break;
            if (shadowed)
                renderShadowedPointLight(camera, light);
            else
                renderPointLight(camera, light);
            break;
        case LightEntity::Spot:
            if (shadowed)
                renderShadowedSpotLight(camera, light);
            else
                renderSpotLight(camera, light);
            break;
        default:
            break;
        }
    }
}

void LightPrePassRendererGL::renderShadowedDirectionalLight(Camera* camera, LightEntity* light)
{
    float splits[5];
    const core::Vec2 fade = shadowFadeParams(light->m_maxShadowDistance, camera->getFar());
    if (!computeCascadeSplits(camera->getNear(), camera->getFar(), light->m_maxShadowDistance, splits) ||
        !std::isfinite(fade.x) || !std::isfinite(fade.y)) {
        renderDirectionalLight(camera, light);
        return;
    }
    const int size = m_shadows->shadowPoolSizeOf(light->m_shadowMapSize);
    core::Mat4 shadowMatrix;
    for (int i = 0; i < 4; ++i) {
        const ShadowMapPair maps = m_shadows->allocShadowMap(size);
        const GLuint depth = m_shadows->allocShadowDepthBuffer(size);
        m_shadows->_RenderDirectionalLightShadowMap(light, camera, maps.map, shadowMatrix, splits[i], splits[i + 1], depth);
        m_context->setRenderTargets(m_lightBuffer.get(), nullptr, m_depthStencilBuffer.get(),
                                    m_depthStencilBuffer.get());
        applyViewport();
        renderDirectionalLight(camera, light, maps.map, shadowMatrix, i, splits[i], splits[i + 1]);
    }
}

void LightPrePassRendererGL::renderShadowedPointLight(Camera* camera, LightEntity* light)
{
    if (!pointShadowUsable(light->getLightRange())) {
        renderPointLight(camera, light);
        return;
    }
    if (TextureGL* baked = staticShadowMapOf(light, GL_TEXTURE_CUBE_MAP)) {
        renderPointLight(camera, light, baked);
        return;
    }
    const int size = m_shadows->shadowPoolSizeOf(light->m_shadowMapSize);
    const ShadowCubePair cubes = m_shadows->allocShadowCubeMap(size);
    const GLuint depth = m_shadows->allocShadowDepthBuffer(size);
    const int mask = light->m_visibleCubeFaces;
    if (m_shadowQuality > 0) {
        m_shadows->_RenderPointLightShadowMap(light, camera, cubes.temporary, depth, false, mask);
        m_shadows->blurCubeMap(cubes.temporary, cubes.cube, 0.05235988f, mask);
    } else {
        m_shadows->_RenderPointLightShadowMap(light, camera, cubes.cube, depth, false, mask);
    }
    m_context->setRenderTargets(m_lightBuffer.get(), nullptr, m_depthStencilBuffer.get(), m_depthStencilBuffer.get());
    applyViewport();
    renderPointLight(camera, light, cubes.cube);
}

void LightPrePassRendererGL::renderShadowedSpotLight(Camera* camera, LightEntity* light)
{
    if (!spotShadowUsable(light->getLightRange(), light->getSpotAngle())) {
        renderSpotLight(camera, light);
        return;
    }
    if (TextureGL* baked = staticShadowMapOf(light, GL_TEXTURE_2D)) {
        renderSpotLight(camera, light, baked);
        return;
    }
    const int size = m_shadows->shadowPoolSizeOf(light->m_shadowMapSize);
    const ShadowMapPair maps = m_shadows->allocShadowMap(size);
    const GLuint depth = m_shadows->allocShadowDepthBuffer(size);
    m_shadows->_RenderSpotLightShadowMap(light, camera, maps.map, depth, false);
    // In the shadow pass's viewport, the map's.
    if (m_shadowQuality > 0)
        m_blurFilter->apply(maps.map, maps.temporary);
    m_context->setRenderTargets(m_lightBuffer.get(), nullptr, m_depthStencilBuffer.get(), m_depthStencilBuffer.get());
    applyViewport();
    renderSpotLight(camera, light, maps.map);
}

void LightPrePassRendererGL::bindLightBuffers(ProgramGL* program)
{
    m_context->bindTexture(getGeometryTexture(), 0, program->getUniformLocation(U_GeometryBuffer), kKeepSamplerState, kKeepSamplerState);
    m_context->bindTexture(m_glossinessBuffer.get(), 1, program->findUniform("g_glossinessBuffer"), kKeepSamplerState, kKeepSamplerState);
}

void LightPrePassRendererGL::renderAmbientLight(Camera* camera, LightEntity* light)
{
    ProgramGL* program = m_ambientProgram.get();
    m_context->setProgram(program);
    // The geometry buffer's normals, not whatever the last material left on the units.
    bindLightBuffers(program);
    glUniform2f(program->getUniformLocation(U_InvScreenSize), 1.0f / float(m_screenWidth), 1.0f / float(m_screenHeight));
    uploadVec3(program->getUniformLocation(U_LightColor), light->m_lightColor);
    uploadVec3(program->findUniform("g_lightColor2"), light->m_lightColor2);
    uploadVec3(program->findUniform("g_lightColor3"), light->m_lightColor3);
    uploadVec3(program->findUniform("g_zenith"), camera->getWorldToLocalMatrix().row(1));
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glDisable(GL_CULL_FACE);
    glDisable(GL_STENCIL_TEST);
    m_context->setBlendMode(1);
    m_context->drawFullscreenQuad();
}

void LightPrePassRendererGL::renderDirectionalLight(Camera* camera, LightEntity* light, Texture2DGL* map,
                                                    const core::Mat4& shadowMatrix, int cascade, float start, float end)
{
    const core::Vec3 direction = lightViewDirection(light, camera);
    if (!finite(direction))
        return;
    if (map && cascade < 3) {
        // Tag the scene at or beyond the cascade's end; the cascade then lights stencil 0 only.
        glEnable(GL_DEPTH_TEST);
        glDepthMask(GL_FALSE);
        m_context->setBlendMode(0);
        glEnable(GL_STENCIL_TEST);
        glDisable(GL_CULL_FACE);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glStencilFunc(GL_ALWAYS, 0, 0xFF);
        glStencilOp(GL_KEEP, GL_KEEP, GL_INCR_WRAP);
        ProgramGL* stencil = m_stencilProgram.get();
        m_context->setProgram(stencil);
        const core::Vec4 projected = core::Vec4(0, 0, end, 1) * camera->getProjectionMatrix();
        core::Mat4 quad;
        quad(3, 2) = projected.z / projected.w;
        const core::Mat4 matrix = quad * g_glDepthRangeMatrix;
        glUniformMatrix4fv(stencil->findUniform("g_viewProjMatrix"), 1, GL_FALSE, matrix.m);
        m_context->drawFullscreenQuad();
    }
    ProgramGL* program = m_directionalPrograms[(map ? 1 : 0) + (light->m_specular ? 2 : 0)].get();
    beginLightProgram(program, camera, getGeometryTexture());
    uploadVec3(program->findUniform("g_lightDirection"), direction);
    uploadVec3(program->getUniformLocation(U_LightColor), light->m_lightColor);
    // Cascade 0 starts at GL's near plane: 0 would be mid-depth.
    float startZ = map ? -1.0f : 0.0f;
    if (map) {
        const core::Mat4 toWorld(camera->getLocalToWorldMatrix());
        // GL draws each sample at its texel's centre: no half-texel term.
        const core::Mat4 shadowProj =
            toWorld * shadowMatrix * shadowTextureMatrix(1.0f, map->m_width, map->m_height, false);
        glUniformMatrix4fv(program->findUniform("g_shadowProjMatrix"), 1, GL_FALSE, shadowProj.m);
        m_context->bindTexture(map, 2, program->findUniform("g_shadowMap"), 0, 1);
        m_context->bindTexture(textureOf(g_rotationTextureGL), 3, program->findUniform("g_rotTex"), 0, 0);
        glUniform2fv(program->findUniform("g_samples"), 17, g_directionalShadowSamples);
        const core::Vec2 fade = shadowFadeParams(light->m_maxShadowDistance, camera->getFar());
        glUniform2f(program->findUniform("g_shadowFade"), fade.x, fade.y);
        if (cascade > 0) {
            const core::Vec4 projected = core::Vec4(0, 0, start, 1) * (camera->getProjectionMatrix() * g_glDepthRangeMatrix);
            startZ = projected.z / projected.w;
        }
    }
    glUniform1f(program->findUniform("g_cascadeStartZ"), startZ);
    if (map)
        glEnable(GL_DEPTH_TEST);
    else
        glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glDisable(GL_CULL_FACE);
    glDisable(GL_STENCIL_TEST);
    m_context->setBlendMode(1);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (map) {
        glEnable(GL_STENCIL_TEST);
        glStencilFunc(GL_EQUAL, 0, 0xFF);
        glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    }
    m_context->drawFullscreenQuad();
    glClearStencil(0);
    glClear(GL_STENCIL_BUFFER_BIT);
    glDisable(GL_STENCIL_TEST);
}

void LightPrePassRendererGL::renderPointLight(Camera* camera, LightEntity* light, TextureGL* cube)
{
    const core::Vec3 p = lightViewPosition(light, camera);
    const float r = light->getLightRange();
    if (!lightIsDrawable(*light, p))
        return;
    if (setLightScissor(camera, p, r) == 0)
        return;
    const bool stencil = camera->getFar() > p.z + r;
    if (stencil)
        renderPointLightStencil(camera, light);

    ProgramGL* program = m_pointPrograms[(cube ? 1 : 0) + (light->m_specular ? 2 : 0)].get();
    beginLightProgram(program, camera, m_lightBuffer.get());
    uploadVec3(program->findUniform("g_lightPosition"), p);
    uploadVec3(program->getUniformLocation(U_LightColor), light->m_lightColor);
    glUniform1f(program->getUniformLocation(U_InvLightRange), 1.0f / r);
    if (cube) {
        // View space to the light-relative world vector over the range: the cube direction.
        core::Mat4x3 m = camera->getLocalToWorldMatrix();
        m.setTranslation(m.translation() - light->getNode()->getLocalToWorldMatrix().translation());
        const core::Mat4 shadowProj(m * (1.0f / r));
        m_context->bindTexture(cube, 2, program->findUniform("g_shadowCubeMap"), kKeepSamplerState, kKeepSamplerState);
        glUniformMatrix4fv(program->findUniform("g_shadowProjMatrix"), 1, GL_FALSE, shadowProj.m);
    }

    // The lit pixels go back to 0 for the next light.
    drawLightRectangle(stencil, GL_KEEP, "pointlight stencil");
}

void LightPrePassRendererGL::renderSpotLight(Camera* camera, LightEntity* light, TextureGL* map)
{
    const core::Vec3 p = lightViewPosition(light, camera);
    const core::Vec3 direction = lightViewDirection(light, camera);
    const float r = light->getLightRange();
    const float angle = light->getSpotAngle();
    if (!lightIsDrawable(*light, p) || !finite(direction) || !std::isfinite(angle))
        return;
    if (setLightScissor(camera, p, r) == 0)
        return;
    const core::Vec2 volume = spotStencilParams(r, angle);
    const bool stencil = std::isfinite(volume.x) && std::isfinite(volume.y) && volume.x > 0 && volume.y > 0 &&
                         camera->getFar() > p.z + volume.y;
    if (stencil)
        renderSpotLightStencil(camera, light);

    ProgramGL* program = m_spotPrograms[(map ? 1 : 0) + (light->m_specular ? 2 : 0)].get();
    beginLightProgram(program, camera, getGeometryTexture());
    uploadVec3(program->findUniform("g_lightPosition"), p);
    uploadVec3(program->findUniform("g_lightDirection"), direction);
    uploadVec3(program->getUniformLocation(U_LightColor), light->m_lightColor);
    const core::Vec2 falloff = spotFalloffParams(angle, light->m_spotSharpness);
    glUniform2f(program->findUniform("g_spotFalloff"), falloff.x, falloff.y);
    glUniform1f(program->getUniformLocation(U_InvLightRange), 1.0f / r);
    if (map) {
        // Every GL spot map is filled whole: k = 1 with the map's own size.
        const core::Mat4 m(camera->getLocalToWorldMatrix() * light->getNode()->getWorldToLocalMatrix());
        const core::Mat4 shadowProj = m * core::Mat4::makePerspective(angle, 1.0f, 0.1f, r) *
                                      shadowTextureMatrix(1.0f, map->m_width, map->m_height, false);
        m_context->bindTexture(map, 2, program->findUniform("g_shadowMap"), kKeepSamplerState, kKeepSamplerState);
        glUniformMatrix4fv(program->findUniform("g_shadowProjMatrix"), 1, GL_FALSE, shadowProj.m);
    }

    // Every pixel of the rectangle leaves with 0.
    drawLightRectangle(stencil, GL_ZERO, "spotlight stencil");
}

void LightPrePassRendererGL::beginLightProgram(ProgramGL* program, Camera* camera, const TextureGL* screen)
{
    m_context->setProgram(program);
    bindLightBuffers(program);
    glUniform2f(program->getUniformLocation(U_InvScreenSize), 1.0f / float(screen->m_width),
                1.0f / float(screen->m_height));
    glUniform1f(program->findUniform("g_invNear"), 1.0f / camera->getNear());
    glUniformMatrix4fv(program->findUniform("g_invProjectionMatrix"), 1, GL_FALSE,
                       camera->getInverseProjectionMatrix().m);
}

void LightPrePassRendererGL::drawLightRectangle(bool stencil, GLenum stencilFail, const char* stencilCheck)
{
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glDisable(GL_CULL_FACE);
    glDisable(GL_STENCIL_TEST);
    m_context->setBlendMode(1);
    if (stencil) {
        glEnable(GL_STENCIL_TEST);
        glStencilFunc(GL_EQUAL, 1, 0xFF);
        glStencilOp(stencilFail, GL_ZERO, GL_ZERO);
        checkGLError(stencilCheck);
    }
    m_context->drawFullscreenQuad();
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
}

void LightPrePassRendererGL::beginVolumeStencil(Camera* camera)
{
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    m_context->setBlendMode(0);
    glDisable(GL_CULL_FACE);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glEnable(GL_STENCIL_TEST);
    glStencilFunc(GL_ALWAYS, 0, 0xFF);
    // Depth-fail counting: 1 exactly where the scene lies inside the volume.
    const bool inverse = camera->getInverseCulling();
    glStencilOpSeparate(GL_FRONT, GL_KEEP, inverse ? GL_INCR_WRAP : GL_DECR_WRAP, GL_KEEP);
    glStencilOpSeparate(GL_BACK, GL_KEEP, inverse ? GL_DECR_WRAP : GL_INCR_WRAP, GL_KEEP);
}

void LightPrePassRendererGL::endVolumeStencil()
{
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

void LightPrePassRendererGL::renderPointLightStencil(Camera* camera, LightEntity* light)
{
    beginVolumeStencil(camera);
    ProgramGL* program = m_stencilProgram.get();
    m_context->setProgram(program);
    const float r = light->getLightRange();
    const core::Vec3 position = light->getNode()->getLocalToWorldMatrix().translation();
    const core::Mat4 scale(core::Mat4x3(core::Vec3(r, 0, 0), core::Vec3(0, r, 0), core::Vec3(0, 0, r), position));
    const core::Mat4 matrix = scale * camera->getViewProjectionMatrix() * g_glDepthRangeMatrix;
    glUniformMatrix4fv(program->findUniform("g_viewProjMatrix"), 1, GL_FALSE, matrix.m);
    m_context->drawMesh(g_sphereMeshGL);
    endVolumeStencil();
}

void LightPrePassRendererGL::renderSpotLightStencil(Camera* camera, LightEntity* light)
{
    beginVolumeStencil(camera);
    ProgramGL* program = m_spotStencilProgram.get();
    m_context->setProgram(program);
    const core::Vec2 params = spotStencilParams(light->getLightRange(), light->getSpotAngle());
    glUniform2f(program->findUniform("g_spotlightParams"), params.x, params.y);
    const core::Mat4 world(light->getNode()->getLocalToWorldMatrix());
    const core::Mat4 matrix = world * camera->getViewProjectionMatrix() * g_glDepthRangeMatrix;
    glUniformMatrix4fv(program->findUniform("g_viewProjMatrix"), 1, GL_FALSE, matrix.m);
    m_context->drawMesh(g_coneMeshGL);
    endVolumeStencil();
}

int LightPrePassRendererGL::setLightScissor(Camera* camera, const core::Vec3& centre, float radius)
{
    const core::Vec2 focal = lightScissorFocalFactors(camera->getInverseProjectionMatrix());
    const LightScissor s = computeLightScissor(focal, centre, radius, m_viewport[2], m_viewport[3]);
    if (s.area == 0)
        return 0;
    if (s.whole) {
        glDisable(GL_SCISSOR_TEST);
        return s.area;
    }
    glEnable(GL_SCISSOR_TEST);
    glScissor(s.left + m_viewport[0], s.bottom + m_screenHeight - m_viewport[1] - m_viewport[3], s.width, s.height);
    checkGLError("glScissor");
    return s.area;
}

} // namespace engine
