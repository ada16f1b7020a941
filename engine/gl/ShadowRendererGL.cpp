#include "engine/gl/ShadowRendererGL.h"

#include "core/src/Debug"
#include "core/src/Exception"
#include "core/src/Profiler"
#include "core/src/ScopedPtr"
#include "engine/gl/ProgramGL.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/RenderableMeshGL.h"
#include "engine/gl/RenderableShaderGL.h"
#include "engine/gl/RenderableTextureGL.h"
#include "engine/gl/RendererDefaultsGL.h"
#include "engine/gl/TextureGL.h"
#include "engine/render/MaterialChoice.h"
#include "engine/render/ShadowMath.h"
#include "engine/scene/Camera.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/MeshEntity.h"
#include "engine/scene/Node.h"
#include "engine/scene/ShadowCasterList.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace engine {

namespace {

// Casters draw by their front faces whatever the frame's inverse culling left set.
class BackFaceCulling
{
public:
    BackFaceCulling()
    {
        glGetIntegerv(GL_CULL_FACE_MODE, &m_mode);
        glCullFace(GL_BACK);
    }
    ~BackFaceCulling() { glCullFace(GLenum(m_mode)); }
    BackFaceCulling(const BackFaceCulling&) = delete;
    BackFaceCulling& operator=(const BackFaceCulling&) = delete;

private:
    GLint m_mode = GL_BACK;
};

// The shadow projections flip y, which turns the winding over; clockwise again on every path.
class FlippedWinding
{
public:
    FlippedWinding() { glFrontFace(GL_CCW); }
    ~FlippedWinding() { glFrontFace(GL_CW); }
    FlippedWinding(const FlippedWinding&) = delete;
    FlippedWinding& operator=(const FlippedWinding&) = delete;
};

// The bake's camera is the context's for as long as the bake runs.
class CurrentCamera
{
public:
    CurrentCamera(RenderContextGL* context, Camera* camera) : m_context(context) { context->m_currentCamera = camera; }
    ~CurrentCamera() { m_context->m_currentCamera = nullptr; }
    CurrentCamera(const CurrentCamera&) = delete;
    CurrentCamera& operator=(const CurrentCamera&) = delete;

private:
    RenderContextGL* m_context;
};

// diag(1, -1, 1, 1) x the depth range mapping.
core::Mat4 flippedDepthRange()
{
    core::Mat4 flip;
    flip(1, 1) = -1;
    return flip * g_glDepthRangeMatrix;
}

// The affine rows of a matrix whose fourth column is (0, 0, 0, 1).
core::Mat4x3 affinePart(const core::Mat4& m)
{
    return core::Mat4x3(core::Vec3(m(0, 0), m(0, 1), m(0, 2)), core::Vec3(m(1, 0), m(1, 1), m(1, 2)),
                        core::Vec3(m(2, 0), m(2, 1), m(2, 2)), core::Vec3(m(3, 0), m(3, 1), m(3, 2)));
}

void beginShadowPass(RenderContextGL* context)
{
    glDepthMask(GL_TRUE);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    context->setBlendMode(0);
}

void mapViewport(const TextureGL* texture)
{
    glViewport(0, 0, texture->m_width, texture->m_height);
    checkGLError("glViewport");
}

void clearShadowTarget()
{
    glClearColor(1, 1, 1, 1);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// The pool slot of a size the pools hold; any other size is refused.
int checkedPoolSlot(int size)
{
    if (!isShadowPoolSize(size))
        throw core::Exception("Invalid shadow map size %d", size);
    return shadowPoolSlot(size);
}

// A pool's texture, made and logged on first use.
template <class T, class Make>
T* pooled(core::ScopedPtr<T>& slotTexture, const char* what, int size, int slot, Make make)
{
    if (!slotTexture) {
        debugPrint("alloc %s %d (%d)\n", what, size, slot);
        slotTexture.reset(make());
    }
    return slotTexture.get();
}

} // namespace

TextureGL* staticShadowMapOf(LightEntity* light, GLenum target)
{
    RenderableTextureGL* texture = static_cast<RenderableTextureGL*>(light->getStaticShadowMap());
    TextureGL* gl = texture ? texture->getTexture() : nullptr;
    return gl && gl->m_name != 0 && gl->m_target == target ? gl : nullptr;
}

ShadowRendererGL::ShadowRendererGL(RenderContextGL* context, RenderableShaderGL* meshShaders)
    : m_context(context), m_meshShaders(meshShaders), m_shadowCasters(new ShadowCasterList()),
      m_shadowSizeLimit(kMaxShadowPoolSize)
{
    m_cubeBlurProgram.reset(new ProgramGL("shaders/gl/BlurCubeMap.vsh", "shaders/gl/BlurCubeMap.fsh"));
    GLint limits[3] = {0, 0, 0};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limits[0]);
    glGetIntegerv(GL_MAX_CUBE_MAP_TEXTURE_SIZE, &limits[1]);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &limits[2]);
    m_shadowSizeLimit = std::min(std::min(limits[0], limits[1]), limits[2]);
    allocShadowMap(1024);
    allocShadowDepthBuffer(1024);
    for (int size = 16; size <= 256; size *= 2)
        allocShadowCubeMap(size);
}

ShadowRendererGL::~ShadowRendererGL()
{
    releasePools();
}

int ShadowRendererGL::shadowPoolSizeOf(int shadowMapSize) const
{
    return shadowPoolSize(shadowMapSize, m_shadowSizeLimit);
}

ShadowMapPair ShadowRendererGL::allocShadowMap(int size)
{
    const int slot = checkedPoolSlot(size);
    auto make = [size] {
        return new Texture2DGL(size, size, 1, GL_RG16, GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, GL_RGBA);
    };
    Texture2DGL* map = pooled(m_shadowMaps[slot], "shadow map", size, slot, make);
    Texture2DGL* temp = pooled(m_tempShadowMaps[slot], "temp shadow map", size, slot, make);
    return ShadowMapPair{map, temp};
}

ShadowCubePair ShadowRendererGL::allocShadowCubeMap(int size)
{
    const int slot = checkedPoolSlot(size);
    auto make = [size] { return new TextureCubeGL(size, 1, GL_RG16); };
    TextureCubeGL* cube = pooled(m_shadowCubeMaps[slot], "shadow cube map", size, slot, make);
    TextureCubeGL* temp = pooled(m_tempShadowCubeMaps[slot], "temp shadow cube map", size, slot, make);
    return ShadowCubePair{cube, temp};
}

GLuint ShadowRendererGL::allocShadowDepthBuffer(int size)
{
    const int slot = checkedPoolSlot(size);
    RenderbufferGL& buffer = m_shadowDepthBuffers[slot];
    if (!buffer) {
        debugPrint("alloc shadow depth buffer %d (%d)\n", size, slot);
        buffer.reset(newDepthStencilBuffer(size, size));
    }
    return buffer.get();
}

void ShadowRendererGL::releasePools()
{
    for (int slot = 0; slot < kShadowPoolSlots; ++slot) {
        m_shadowMaps[slot].reset();
        m_tempShadowMaps[slot].reset();
        m_shadowCubeMaps[slot].reset();
        m_tempShadowCubeMaps[slot].reset();
        m_shadowDepthBuffers[slot].reset();
    }
}

void ShadowRendererGL::gatherCasters(LightEntity* light, Camera* camera, const core::Plane* planes, int count)
{
    m_shadowCasters->_GatherEntities(light->getNode()->getScene(), camera, planes, count);
}

void ShadowRendererGL::renderShadowCasters(RenderEntity* const* casters, int count, const core::Mat4x3& view,
                                                 const core::Mat4& proj, float invLightRange, bool staticOnly,
                                                 int programOffset)
{
    m_shadowKeys.resize(0);
    m_wholeMeshKeys.resize(0);
    RenderableShaderGL* shaders = m_meshShaders;
    for (int i = 0; i < count; ++i) {
        MeshEntity* entity = static_cast<MeshEntity*>(casters[i]);
        RenderableMeshGL* mesh = static_cast<RenderableMeshGL*>(entity->getMesh());
        if (!mesh || (staticOnly && !entity->getFlag(MeshEntity::StaticShadow)))
            continue;
        const int skinning = entity->m_skinning && mesh->isSkinned() ? 1 : 0;
        const auto& subMeshes = mesh->getSubMeshes();
        // The whole index list in one draw only when every sub-mesh is a plain triangle list.
        bool whole = subMeshes.size() > 0;
        for (int k = 0; k < subMeshes.size() && whole; ++k)
            whole = (materialOf(entity, k, g_defaultMaterialGL)->m_flags & 0x19FF) == Material::CastShadow &&
                    subMeshes[k].primitive == GL_TRIANGLES;
        if (whole) {
            ProgramGL* program = shaders->getProgram(programOffset + skinning);
            if (program)
                m_wholeMeshKeys.push_back(WholeMeshKey{program->getRegistryIndex(), i});
            continue;
        }
        for (int k = 0; k < subMeshes.size(); ++k) {
            Material* material = materialOf(entity, k, g_defaultMaterialGL);
            if ((material->m_flags & 0x8FF) != Material::CastShadow)
                continue;
            const int alphaTest = (material->m_flags & Material::AlphaTest) ? 4 : 0;
            ProgramGL* program = shaders->getProgram(programOffset + skinning + alphaTest);
            if (program)
                m_shadowKeys.push_back(MeshDrawKey{program->getRegistryIndex(), uint16_t(material->getListIndex()), i, k});
        }
    }
    std::sort(m_shadowKeys.begin(), m_shadowKeys.end());
    std::sort(m_wholeMeshKeys.begin(), m_wholeMeshKeys.end());

    ProgramGL* lastProgram = nullptr;
    Material* lastMaterial = nullptr;
    auto useProgram = [&](ProgramGL* program) {
        if (program == lastProgram)
            return;
        m_context->setProgram(program);
        glUniform1f(program->getUniformLocation(U_InvLightRange), invLightRange);
        glUniformMatrix4fv(program->getUniformLocation(U_Proj), 1, GL_FALSE, proj.m);
        ++g_renderStats.bindShader;
        lastProgram = program;
        lastMaterial = nullptr;
    };
    auto uploadModelView = [&](MeshEntity* entity) {
        Node* node = entity->getNode();
        const core::Mat4 modelView(node ? node->getLocalToWorldMatrix() * view : view);
        glUniformMatrix4fv(lastProgram->getUniformLocation(U_ModelView), 1, GL_FALSE, modelView.m);
    };
    for (const MeshDrawKey& key : m_shadowKeys) {
        MeshEntity* entity = static_cast<MeshEntity*>(casters[key.entity]);
        RenderableMeshGL* mesh = static_cast<RenderableMeshGL*>(entity->getMesh());
        Material* material = materialOf(entity, key.subMesh, g_defaultMaterialGL);
        const bool alphaTest = material->m_flags & Material::AlphaTest;
        glBindVertexArray(mesh->getVertexArray());
        useProgram(g_glPrograms[key.program]);
        uploadModelView(entity);
        if (entity->m_skinning && mesh->isSkinned())
            m_context->setSkinningMatrices(entity);
        if (alphaTest)
            uploadTexcoords(lastProgram, material, mesh);
        if (material != lastMaterial) {
            if (alphaTest)
                m_context->bindTexture(textureOrDefault(material->m_diffuseMap.get(), g_whiteTextureGL, true), 0,
                                       lastProgram->getUniformLocation(U_DiffuseMap), kKeepSamplerState,
                                       material->m_textureAddressMode);
            m_context->setMaterialCulling(material);
            ++g_renderStats.bindMaterial;
            lastMaterial = material;
        }
        mesh->drawSubMesh(mesh->getSubMeshes()[key.subMesh]);
        ++g_renderStats.shadowSegments;
    }
    glEnable(GL_CULL_FACE);
    for (const WholeMeshKey& key : m_wholeMeshKeys) {
        MeshEntity* entity = static_cast<MeshEntity*>(casters[key.entity]);
        RenderableMeshGL* mesh = static_cast<RenderableMeshGL*>(entity->getMesh());
        glBindVertexArray(mesh->getVertexArray());
        useProgram(g_glPrograms[key.program]);
        if (entity->m_skinning && mesh->isSkinned())
            m_context->setSkinningMatrices(entity);
        uploadModelView(entity);
        GLenum type = mesh->getIndexSize() == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
        glDrawElements(GL_TRIANGLES, mesh->getIndexCount(), type, nullptr);
        ++g_renderStats.shadowSegments;
    }
}

void ShadowRendererGL::_RenderDirectionalLightShadowMap(LightEntity* light, Camera* camera, Texture2DGL* map,
                                                              core::Mat4& shadowMatrix, float start, float end,
                                                              GLuint depthBuffer)
{
    core::ProfilerScope profile("_RenderDirectionalLightShadowMap");
    Node* node = light->getNode();
    const core::Mat4x3& lightWorldToLocal = node->getWorldToLocalMatrix();
    const core::Mat4 lp =
        directionalShadowProjection(lightWorldToLocal, camera->getLocalToWorldMatrix().translation(),
                                    camera->getInverseProjectionMatrix(), camera->getNear(), end, map->m_width);
    shadowMatrix = lp;

    core::Plane planes[16];
    int count = 0;
    computeShadowCasterPlanes(light, camera, start, end, lp, planes, 16, count);
    gatherCasters(light, camera, planes, count);

    beginShadowPass(m_context);
    m_context->setRenderTargets(map, nullptr, depthBuffer, 0);
    mapViewport(map);
    clearShadowTarget();
    BackFaceCulling culling;
    FlippedWinding winding;
    auto& casters = m_shadowCasters->getCasters();
    renderShadowCasters(casters.data(), casters.size(), affinePart(lp), flippedDepthRange(), 0.0f, false, 64);
}

void ShadowRendererGL::_RenderPointLightShadowMap(LightEntity* light, Camera* camera, TextureCubeGL* cube,
                                                        GLuint depthBuffer, bool staticOnly, int faceMask)
{
    core::ProfilerScope profile("_RenderPointLightShadowMap");
    beginShadowPass(m_context);
    const float r = light->getLightRange();
    const core::Mat4 projection = core::Mat4::makePerspective(1.5707964f, 1.0f, 0.1f, r) * flippedDepthRange();
    const core::Vec3 position = light->getNode()->getLocalToWorldMatrix().translation();
    {
        BackFaceCulling culling;
        FlippedWinding winding;
        for (int face = 0; face < 6; ++face) {
            m_context->setCubeFaceRenderTarget(cube, face, depthBuffer, 0);
            mapViewport(cube);
            if (!(faceMask & (1 << face))) {
                glClearColor(0, 0, 0, 0);
                glClear(GL_COLOR_BUFFER_BIT);
                continue;
            }
            clearShadowTarget();
            core::Mat4x3 view(g_cubeFaceBases[face], position);
            core::Plane planes[6];
            core::computeFrustumPlanes(planes, 1.5707964f, 0.1f, std::min(r, light->getClipDistance(face)), view);
            gatherCasters(light, camera, planes, 6);
            view.invertRigid();
            auto& casters = m_shadowCasters->getCasters();
            renderShadowCasters(casters.data(), casters.size(), view, projection, 1.0f / r, staticOnly, 32);
        }
    }
    checkGLError("pointlight shadow");
}

void ShadowRendererGL::_RenderSpotLightShadowMap(LightEntity* light, Camera*, Texture2DGL* map,
                                                       GLuint depthBuffer, bool staticOnly)
{
    core::ProfilerScope profile("_RenderSpotLightShadowMap");
    beginShadowPass(m_context);
    Node* node = light->getNode();
    const float range = light->getLightRange();
    const float angle = light->getSpotAngle();
    core::Plane planes[6];
    core::computeFrustumPlanes(planes, angle, 0.0f, std::min(range, light->getClipDistance(0)),
                               node->getLocalToWorldMatrix());
    gatherCasters(light, m_context->m_currentCamera, planes, 6);
    const core::Mat4x3& view = node->getWorldToLocalMatrix();
    const core::Mat4 projection = core::Mat4::makePerspective(angle, 1.0f, 0.1f, range) * flippedDepthRange();

    m_context->setRenderTargets(map, nullptr, depthBuffer, 0);
    mapViewport(map);
    clearShadowTarget();
    {
        BackFaceCulling culling;
        FlippedWinding winding;
        auto& casters = m_shadowCasters->getCasters();
        renderShadowCasters(casters.data(), casters.size(), view, projection, 1.0f / range, staticOnly, 32);
    }
    checkGLError("spotlight shadow");
}

void ShadowRendererGL::blurCubeMap(TextureCubeGL* source, TextureCubeGL* destination, float angle, int faceMask)
{
    glDepthMask(GL_FALSE);
    glDisable(GL_DEPTH_TEST);
    m_context->setBlendMode(0);
    glDisable(GL_CULL_FACE);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    ProgramGL* program = m_cubeBlurProgram.get();
    m_context->setProgram(program);

    core::Vec3 samples[16];
    cubeBlurSamples(angle, samples);
    float packed[48];
    for (int k = 0; k < 16; ++k) {
        packed[3 * k] = samples[k].x;
        packed[3 * k + 1] = samples[k].y;
        packed[3 * k + 2] = samples[k].z;
    }
    m_context->setTexture("g_tex", source, -1, -1, 0);
    glUniform3fv(program->findUniform("g_samples"), 16, packed);
    const GLint faceRot = program->findUniform("g_faceRot");
    for (int face = 0; face < 6; ++face) {
        m_context->setCubeFaceRenderTarget(destination, face, 0, 0);
        mapViewport(destination);
        if (!(faceMask & (1 << face))) {
            glClearColor(0, 0, 0, 0);
            glClear(GL_COLOR_BUFFER_BIT);
            continue;
        }
        // Column by column, so that the GLSL matrix equals M_i.
        const core::Mat3& m = g_cubeBlurFaceRotations[face];
        float columns[9];
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r)
                columns[3 * c + r] = m(r, c);
        glUniformMatrix3fv(faceRot, 1, GL_FALSE, columns);
        m_context->drawFullscreenQuad();
    }
}

TextureGL* ShadowRendererGL::renderStaticShadowMap(LightEntity* light, int size, float* distances)
{
    const float range = light->getLightRange();
    core::ScopedPtr<Camera> bakeCamera(new Camera(1.5707964f, 1.0f, 0.01f, range));
    bakeCamera->setPosition(light->getNode()->getLocalToWorldMatrix().translation());
    core::ScopedPtr<TextureGL> result;
    const bool point = light->getLightType() == LightEntity::Point;
    // A light that cannot take a live map bakes none either: every face reads 0.
    const bool usable = point ? pointShadowUsable(range) : spotShadowUsable(range, light->getSpotAngle());
    {
        CurrentCamera current(m_context, bakeCamera.get());
        const GLuint depth = allocShadowDepthBuffer(size);
        if (point) {
            int mask = 0;
            for (int face = 0; usable && face < 6; ++face)
                if (light->getClipDistance(face) > 0)
                    mask |= 1 << face;
            TextureCubeGL* cube = new TextureCubeGL(size, 1, GL_RG16);
            result.reset(cube);
            const ShadowCubePair temporary = allocShadowCubeMap(size);
            _RenderPointLightShadowMap(light, bakeCamera.get(), temporary.temporary, depth, true, mask);
            blurCubeMap(temporary.temporary, cube, 0.17453294f, mask);
        } else {
            Texture2DGL* map =
                new Texture2DGL(size, size, 1, GL_RG16, GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE, GL_RGBA);
            result.reset(map);
            if (usable) {
                _RenderSpotLightShadowMap(light, bakeCamera.get(), map, depth, true);
            } else {
                m_context->setRenderTargets(map, nullptr, 0, 0);
                glClearColor(0, 0, 0, 0);
                glClear(GL_COLOR_BUFFER_BIT);
            }
        }
    }
    if (distances) {
        const int faces = point ? 6 : 1;
        std::vector<uint16_t> texels(size_t(2) * size_t(size) * size_t(size));
        glBindTexture(result->m_target, result->m_name);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        for (int f = 0; f < faces; ++f) {
            const GLenum target = point ? GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f) : GLenum(GL_TEXTURE_2D);
            glGetTexImage(target, 0, GL_RG, GL_UNSIGNED_SHORT, texels.data());
            distances[f] = bakedFaceDistance(texels.data(), size, 2, ShadowTexelKind::Unorm16, range);
        }
    }
    checkGLError("renderStaticShadowMap");
    return result.release();
}

} // namespace engine
