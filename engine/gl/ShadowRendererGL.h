// The spot and directional shadow passes of the light pre-pass with the caster list and draws
// (the point cubes have a renderer of their own). Owned by the light pre-pass renderer, which
// holds the pools of maps and draws the lights with them.
#pragma once

#include "core/src/Geometry"
#include "core/src/Mat"
#include "core/src/ScopedPtr"
#include "engine/gl/GL.h"
#include "engine/gl/TextureGL.h"
#include "engine/render/ShadowMath.h"

#include <cstdint>

namespace engine {

class Camera;
class LightEntity;
class RenderContextGL;
class RenderEntity;
class RenderableShaderGL;
class ShadowCasterList;
class ShadowCastersGL;
class Texture2DGL;
class TextureCubeGL;

class ShadowRendererGL
{
public:
    // The casters draw with the shadow programs of meshShaders, which outlive this object.
    ShadowRendererGL(RenderContextGL* context, RenderableShaderGL* meshShaders);
    ~ShadowRendererGL();
    ShadowRendererGL(const ShadowRendererGL&) = delete;
    ShadowRendererGL& operator=(const ShadowRendererGL&) = delete;

    void _RenderDirectionalLightShadowMap(LightEntity* light, Camera* camera, Texture2DGL* map,
                                          core::Mat4& shadowMatrix, float start, float end, GLuint depthBuffer);
    void _RenderSpotLightShadowMap(LightEntity* light, Camera* camera, Texture2DGL* map, GLuint depthBuffer,
                                   bool staticOnly);

    ShadowCasterList* getShadowCasters() const { return m_shadowCasters.get(); }
    ShadowCastersGL* getCasterDraws() const { return m_casterDraws.get(); }

private:
    void gatherCasters(LightEntity* light, Camera* camera, const core::Plane* planes, int count);

    RenderContextGL* m_context;
    core::ScopedPtr<ShadowCasterList> m_shadowCasters;
    core::ScopedPtr<ShadowCastersGL> m_casterDraws;
};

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

// diag(1, -1, 1, 1) x the depth range mapping, the shadow passes' projection.
core::Mat4 flippedDepthRange();
// Depth test and writes on, no blending, scissor or stencil, all colour channels.
void beginShadowPass(RenderContextGL* context);
// The whole texture, the shadow passes' viewport.
void mapViewport(const TextureGL* texture);
// White at depth 1.
void clearShadowTarget();

} // namespace engine
