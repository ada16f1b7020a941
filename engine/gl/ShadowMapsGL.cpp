// The shadow maps of the light pre-pass renderer: the pools, the three shadow passes, the cube
// blur, the light pass's shadowed branches and the static bake with its read-back.
#include "core/src/Debug"
#include "core/src/Exception"
#include "core/src/Profiler"
#include "core/src/ScopedPtr"
#include "engine/gl/BlurFilterGL.h"
#include "engine/gl/LightPrePassRendererGL.h"
#include "engine/gl/ProgramGL.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/TextureGL.h"
#include "engine/render/ShadowMath.h"
#include "engine/scene/Camera.h"
#include "engine/scene/LightEntity.h"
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
    // Only the cull mode is saved and put back; whether GL_CULL_FACE is enabled is left to the
    // surrounding code.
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
    // Nothing is saved here, unlike the cull mode above: leaving the scope sets GL_CW outright, so
    // the code around it must run with clockwise front faces and two such scopes must not nest.
    FlippedWinding() { glFrontFace(GL_CCW); }
    ~FlippedWinding() { glFrontFace(GL_CW); }
    FlippedWinding(const FlippedWinding&) = delete;
    FlippedWinding& operator=(const FlippedWinding&) = delete;
};

// The bake's camera is the context's for as long as the bake runs.
class CurrentCamera
{
public:
    // The previous camera is not kept, so the context has no current camera after the scope. The
    // camera must outlive this object, and the spot pass reads it back through m_currentCamera.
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
    // Matrices here take row vectors from the left, so the flip acts before the depth mapping:
    // clip (x, y, z, w) first becomes (x, -y, z, w).
    core::Mat4 flip;
    flip(1, 1) = -1;
    return flip * g_glDepthRangeMatrix;
}

// The affine rows of a matrix whose fourth column is (0, 0, 0, 1).
core::Mat4x3 affinePart(const core::Mat4& m)
{
    // Rows 0 to 2 are the axes and row 3 the translation. A perspective matrix must not come
    // through here, since its w terms sit in the dropped column.
    return core::Mat4x3(core::Vec3(m(0, 0), m(0, 1), m(0, 2)), core::Vec3(m(1, 0), m(1, 1), m(1, 2)),
                        core::Vec3(m(2, 0), m(2, 1), m(2, 2)), core::Vec3(m(3, 0), m(3, 1), m(3, 2)));
}

// Has to run before clearShadowTarget, because glClear obeys the depth mask, the colour mask and
// the scissor. blurCubeMap leaves depth writes off, for instance, and the next pass's depth clear
// would then do nothing.
void beginShadowPass(RenderContextGL* context)
{
    glDepthMask(GL_TRUE);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    context->setBlendMode(0);
}

// Each pass leaves this viewport set, so the light pass calls applyViewport once it has bound the
// light buffer again.
void mapViewport(const TextureGL* texture)
{
    glViewport(0, 0, texture->m_width, texture->m_height);
    checkGLError("glViewport");
}

// White is the largest value a GL_RG16 texel holds, 65535 in both channels, and stays wherever no
// caster is drawn. Faces that are skipped are cleared to 0 instead.
void clearShadowTarget()
{
    glClearColor(1, 1, 1, 1);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// A light's baked map when its target fits the light; any other map would leave unit 2 with
// whatever it last held.
TextureGL* staticMapOf(LightEntity* light, GLenum target)
{
    // The cast is unchecked, so the light's static map must be a RenderableTextureGL. Null comes
    // back for no map, no GL name or the wrong target, such as a 2D map on a point light, and the
    // callers then render a live map.
    RenderableTextureGL* texture = static_cast<RenderableTextureGL*>(light->getStaticShadowMap());
    TextureGL* gl = texture ? texture->getTexture() : nullptr;
    return gl && gl->m_name != 0 && gl->m_target == target ? gl : nullptr;
}

// The pool slot of a size the pools hold; any other size is refused.
int checkedPoolSlot(int size)
{
    // The live passes come with a size from shadowPoolSizeOf, but the bake passes its caller's
    // size unchanged, so a bake can throw here.
    if (!isShadowPoolSize(size))
        throw core::Exception("Invalid shadow map size %d", size);
    return shadowPoolSlot(size);
}

// A pool's texture, made and logged on first use.
template <class T, class Make>
T* pooled(core::ScopedPtr<T>& slotTexture, const char* what, int size, int slot, Make make)
{
    // The slot owns the texture until releaseShadowPools. The size is not compared on later calls,
    // so a slot has to stand for one size.
    if (!slotTexture) {
        debugPrint("alloc %s %d (%d)\n", what, size, slot);
        slotTexture.reset(make());
    }
    return slotTexture.get();
}

} // namespace

int LightPrePassRendererGL::shadowPoolSizeOf(int shadowMapSize) const
{
    // The result goes straight to the alloc functions, which throw on a size outside the pools.
    return shadowPoolSize(shadowMapSize, m_shadowSizeLimit);
}

ShadowMapPair LightPrePassRendererGL::allocShadowMap(int size)
{
    // The pair is shared by all lights of this size. A light must therefore be drawn with its map
    // before the next shadow pass of the same size overwrites it.
    const int slot = checkedPoolSlot(size);
    auto make = [size] {
        return new Texture2DGL(size, size, 1, GL_RG16, GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, GL_RGBA);
    };
    Texture2DGL* map = pooled(m_shadowMaps[slot], "shadow map", size, slot, make);
    Texture2DGL* temp = pooled(m_tempShadowMaps[slot], "temp shadow map", size, slot, make);
    return ShadowMapPair{map, temp};
}

ShadowCubePair LightPrePassRendererGL::allocShadowCubeMap(int size)
{
    // Same sharing as the 2D pair. With blurring on, the pass draws into the temporary cube and
    // the blur writes the other one.
    const int slot = checkedPoolSlot(size);
    auto make = [size] { return new TextureCubeGL(size, 1, GL_RG16); };
    TextureCubeGL* cube = pooled(m_shadowCubeMaps[slot], "shadow cube map", size, slot, make);
    TextureCubeGL* temp = pooled(m_tempShadowCubeMaps[slot], "temp shadow cube map", size, slot, make);
    return ShadowCubePair{cube, temp};
}

GLuint LightPrePassRendererGL::allocShadowDepthBuffer(int size)
{
    // One buffer per size serves the 2D maps and all cube faces alike, which works because a pass
    // clears depth before it draws. The pool keeps ownership of the returned name.
    const int slot = checkedPoolSlot(size);
    RenderbufferGL& buffer = m_shadowDepthBuffers[slot];
    if (!buffer) {
        debugPrint("alloc shadow depth buffer %d (%d)\n", size, slot);
        buffer.reset(newDepthStencilBuffer(size, size));
    }
    return buffer.get();
}

void LightPrePassRendererGL::releaseShadowPools()
{
    // Texture pointers and buffer names handed out earlier are invalid after this. The next alloc
    // of a size fills its slot again.
    for (int slot = 0; slot < kShadowPoolSlots; ++slot) {
        m_shadowMaps[slot].reset();
        m_tempShadowMaps[slot].reset();
        m_shadowCubeMaps[slot].reset();
        m_tempShadowCubeMaps[slot].reset();
        m_shadowDepthBuffers[slot].reset();
    }
}

void LightPrePassRendererGL::gatherCasters(LightEntity* light, Camera* camera, const core::Plane* planes, int count)
{
    // The result lands in the one list of m_shadowCasters, so a pass must draw from getCasters()
    // before anything gathers again.
    m_shadowCasters->_GatherEntities(light->getNode()->getScene(), camera, planes, count);
}

void LightPrePassRendererGL::_RenderDirectionalLightShadowMap(LightEntity* light, Camera* camera, Texture2DGL* map,
                                                              core::Mat4& shadowMatrix, float start, float end,
                                                              GLuint depthBuffer)
{
    core::ProfilerScope profile("_RenderDirectionalLightShadowMap");
    Node* node = light->getNode();
    const core::Mat4x3& lightWorldToLocal = node->getWorldToLocalMatrix();
    // The projection reaches from the camera's near plane to end; start goes only into the caster
    // planes below.
    const core::Mat4 lp =
        directionalShadowProjection(lightWorldToLocal, camera->getLocalToWorldMatrix().translation(),
                                    camera->getInverseProjectionMatrix(), camera->getNear(), end, map->m_width);
    // The caller gets the matrix without the y flip and depth mapping, which are added for the
    // draw alone.
    shadowMatrix = lp;

    // Room for 16 planes; count receives how many were written, and only those are tested.
    core::Plane planes[16];
    int count = 0;
    computeShadowCasterPlanes(light, camera, start, end, lp, planes, 16, count);
    gatherCasters(light, camera, planes, count);

    beginShadowPass(m_context);
    m_context->setRenderTargets(map, nullptr, depthBuffer, 0);
    mapViewport(map);
    clearShadowTarget();
    // Both guards last to the end of the function, so the light pass that follows has its culling
    // and winding back.
    BackFaceCulling culling;
    FlippedWinding winding;
    auto& casters = m_shadowCasters->getCasters();
    // lp is affine, so it serves as the view, and the projection is left with just the flip and
    // the depth mapping. The inverse range is 0 as a directional light has none; 64 picks the
    // directional programs.
    renderShadowCasters(casters.data(), casters.size(), affinePart(lp), flippedDepthRange(), 0.0f, false, 64);
}

void LightPrePassRendererGL::_RenderPointLightShadowMap(LightEntity* light, Camera* camera, TextureCubeGL* cube,
                                                        GLuint depthBuffer, bool staticOnly, int faceMask)
{
    core::ProfilerScope profile("_RenderPointLightShadowMap");
    beginShadowPass(m_context);
    const float r = light->getLightRange();
    // 1.5707964 is a quarter turn, so six square faces cover the whole sphere without gaps.
    const core::Mat4 projection = core::Mat4::makePerspective(1.5707964f, 1.0f, 0.1f, r) * flippedDepthRange();
    const core::Vec3 position = light->getNode()->getLocalToWorldMatrix().translation();
    {
        BackFaceCulling culling;
        FlippedWinding winding;
        for (int face = 0; face < 6; ++face) {
            m_context->setCubeFaceRenderTarget(cube, face, depthBuffer, 0);
            mapViewport(cube);
            // A face outside the mask is still bound and zeroed, as the pooled cube holds an
            // earlier light's texels. Mask 5, binary 101, draws faces 0 and 2 and zeroes the other
            // four.
            if (!(faceMask & (1 << face))) {
                glClearColor(0, 0, 0, 0);
                glClear(GL_COLOR_BUFFER_BIT);
                continue;
            }
            clearShadowTarget();
            // At first this is the face's local-to-world matrix, which the frustum planes need;
            // invertRigid below turns it into the view for drawing. The order of the two uses
            // matters.
            core::Mat4x3 view(g_cubeFaceBases[face], position);
            core::Plane planes[6];
            // The clip distance shortens the gathering only. With range 20 and clip distance 8,
            // casters wholly beyond 8 are left out, while the projection and the inverse range
            // still use 20.
            core::computeFrustumPlanes(planes, 1.5707964f, 0.1f, std::min(r, light->getClipDistance(face)), view);
            gatherCasters(light, camera, planes, 6);
            view.invertRigid();
            auto& casters = m_shadowCasters->getCasters();
            renderShadowCasters(casters.data(), casters.size(), view, projection, 1.0f / r, staticOnly, 32);
        }
    }
    checkGLError("pointlight shadow");
}

void LightPrePassRendererGL::_RenderSpotLightShadowMap(LightEntity* light, Camera*, Texture2DGL* map,
                                                       GLuint depthBuffer, bool staticOnly)
{
    core::ProfilerScope profile("_RenderSpotLightShadowMap");
    beginShadowPass(m_context);
    Node* node = light->getNode();
    const float range = light->getLightRange();
    const float angle = light->getSpotAngle();
    core::Plane planes[6];
    // The gathering frustum starts at the light itself, not at the projection's near plane of 0.1,
    // and ends at the shorter of range and clip distance.
    core::computeFrustumPlanes(planes, angle, 0.0f, std::min(range, light->getClipDistance(0)),
                               node->getLocalToWorldMatrix());
    // The camera parameter is unnamed and unused: the gathering takes the context's current
    // camera, which is why the bake has to install its own through CurrentCamera first.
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

// Source and destination must be different cubes, since sampling a texture while rendering into it
// is undefined in GL. Depth test and depth writes stay off afterwards until the next
// beginShadowPass.
void LightPrePassRendererGL::blurCubeMap(TextureCubeGL* source, TextureCubeGL* destination, float angle, int faceMask)
{
    glDepthMask(GL_FALSE);
    glDisable(GL_DEPTH_TEST);
    m_context->setBlendMode(0);
    glDisable(GL_CULL_FACE);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    ProgramGL* program = m_cubeBlurProgram.get();
    // glUniform calls write to the current program, so this must come before the samples and the
    // face rotations are set.
    m_context->setProgram(program);

    core::Vec3 samples[16];
    cubeBlurSamples(angle, samples);
    // Sixteen tightly packed triples for glUniform3fv: sample 5, for example, fills elements 15,
    // 16 and 17.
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
        // A face outside the mask is zeroed, not blurred, so that no values from neighbouring
        // faces spread into it.
        if (!(faceMask & (1 << face))) {
            glClearColor(0, 0, 0, 0);
            glClear(GL_COLOR_BUFFER_BIT);
            continue;
        }
        // Column by column, so that the GLSL matrix equals M_i.
        const core::Mat3& m = g_cubeBlurFaceRotations[face];
        // GL reads the array by columns because transpose is GL_FALSE, so m(r, c) goes to 3 * c +
        // r; m(0, 2) lands in element 6.
        float columns[9];
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r)
                columns[3 * c + r] = m(r, c);
        glUniformMatrix3fv(faceRot, 1, GL_FALSE, columns);
        m_context->drawFullscreenQuad();
    }
}

void LightPrePassRendererGL::renderShadowedDirectionalLight(Camera* camera, LightEntity* light)
{
    float splits[5];
    const core::Vec2 fade = shadowFadeParams(light->m_maxShadowDistance, camera->getFar());
    // Without valid splits, or with a fade that is infinite or NaN, the light is drawn unshadowed.
    if (!computeCascadeSplits(camera->getNear(), camera->getFar(), light->m_maxShadowDistance, splits) ||
        !std::isfinite(fade.x) || !std::isfinite(fade.y)) {
        renderDirectionalLight(camera, light);
        return;
    }
    const int size = shadowPoolSizeOf(light->m_shadowMapSize);
    core::Mat4 shadowMatrix;
    // Five split distances bound four cascades. All four get the same pooled map, so each cascade
    // is rendered and lit before the next one overwrites it; gathering the lighting into a later
    // loop would leave only the last map.
    for (int i = 0; i < 4; ++i) {
        const ShadowMapPair maps = allocShadowMap(size);
        const GLuint depth = allocShadowDepthBuffer(size);
        _RenderDirectionalLightShadowMap(light, camera, maps.map, shadowMatrix, splits[i], splits[i + 1], depth);
        // The shadow pass left its own target and viewport bound, so both are set back before the
        // light is drawn.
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
    // A fitting baked cube replaces the live pass entirely, so neither the pools nor the casters
    // are touched.
    if (TextureGL* baked = staticMapOf(light, GL_TEXTURE_CUBE_MAP)) {
        renderPointLight(camera, light, baked);
        return;
    }
    const int size = shadowPoolSizeOf(light->m_shadowMapSize);
    const ShadowCubePair cubes = allocShadowCubeMap(size);
    const GLuint depth = allocShadowDepthBuffer(size);
    const int mask = light->m_visibleCubeFaces;
    // Either way the finished map ends up in cubes.cube, which is what the light samples. The blur
    // angle of 0.05235988 is 3 degrees.
    if (m_shadowQuality > 0) {
        _RenderPointLightShadowMap(light, camera, cubes.temporary, depth, false, mask);
        blurCubeMap(cubes.temporary, cubes.cube, 0.05235988f, mask);
    } else {
        _RenderPointLightShadowMap(light, camera, cubes.cube, depth, false, mask);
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
    // The target check matters here too: a cube map on a spot light is passed over and a live map
    // rendered.
    if (TextureGL* baked = staticMapOf(light, GL_TEXTURE_2D)) {
        renderSpotLight(camera, light, baked);
        return;
    }
    const int size = shadowPoolSizeOf(light->m_shadowMapSize);
    const ShadowMapPair maps = allocShadowMap(size);
    const GLuint depth = allocShadowDepthBuffer(size);
    _RenderSpotLightShadowMap(light, camera, maps.map, depth, false);
    // In the shadow pass's viewport, the map's.
    if (m_shadowQuality > 0)
        m_blurFilter->apply(maps.map, maps.temporary);
    // Must follow the blur, which works in the map's viewport.
    m_context->setRenderTargets(m_lightBuffer.get(), nullptr, m_depthStencilBuffer.get(), m_depthStencilBuffer.get());
    applyViewport();
    renderSpotLight(camera, light, maps.map);
}

// The caller owns the returned texture. distances may be null; otherwise it needs room for six
// floats for a point light and one for other types.
TextureGL* LightPrePassRendererGL::renderStaticShadowMap(LightEntity* light, int size, float* distances)
{
    const float range = light->getLightRange();
    // Declared before the CurrentCamera scope, so it outlives the context's pointer to it.
    core::ScopedPtr<Camera> bakeCamera(new Camera(1.5707964f, 1.0f, 0.01f, range));
    bakeCamera->setPosition(light->getNode()->getLocalToWorldMatrix().translation());
    core::ScopedPtr<TextureGL> result;
    const bool point = light->getLightType() == LightEntity::Point;
    // A light that cannot take a live map bakes none either: every face reads 0.
    const bool usable = point ? pointShadowUsable(range) : spotShadowUsable(range, light->getSpotAngle());
    {
        CurrentCamera current(m_context, bakeCamera.get());
        // Throws on a size the pools do not hold, before the result texture is made.
        const GLuint depth = allocShadowDepthBuffer(size);
        if (point) {
            // An unusable light keeps mask 0, so all six faces are zeroed. Clip distances of 5, 0,
            // 5, 5, 5, 5 give binary 111101, which is 61.
            int mask = 0;
            for (int face = 0; usable && face < 6; ++face)
                if (light->getClipDistance(face) > 0)
                    mask |= 1 << face;
            TextureCubeGL* cube = new TextureCubeGL(size, 1, GL_RG16);
            // Owned at once, so an exception in the passes below frees the cube.
            result.reset(cube);
            const ShadowCubePair temporary = allocShadowCubeMap(size);
            _RenderPointLightShadowMap(light, bakeCamera.get(), temporary.temporary, depth, true, mask);
            // 0.17453294 is 10 degrees, against 3 for live cubes.
            blurCubeMap(temporary.temporary, cube, 0.17453294f, mask);
        } else {
            // Filtered linearly, unlike the pooled maps, and not blurred after the pass.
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
        // Two 16-bit channels per texel; size 512 needs 524288 values, or 1 MiB, reused for every
        // face.
        std::vector<uint16_t> texels(size_t(2) * size_t(size) * size_t(size));
        glBindTexture(result->m_target, result->m_name);
        // An RG texel of two shorts is 4 bytes, so rows come without padding at this alignment.
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        for (int f = 0; f < faces; ++f) {
            const GLenum target = point ? GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f) : GLenum(GL_TEXTURE_2D);
            glGetTexImage(target, 0, GL_RG, GL_UNSIGNED_SHORT, texels.data());
            distances[f] = bakedFaceDistance(texels.data(), size, 2, ShadowTexelKind::Unorm16, range);
        }
    }
    checkGLError("renderStaticShadowMap");
    // Hands ownership over; until here the scoped pointer would free the texture on an exception.
    return result.release();
}

} // namespace engine
