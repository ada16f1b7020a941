// The point-light shadow cubes of the GL light pre-pass: the six faces rendered with the shared
// caster drawing (faces outside the mask only cleared) and the cone blur of one cube into
// another. The casters are gathered into and drawn by the shadow renderer's list and draws.
#pragma once

#include "core/src/Geometry"
#include "core/src/ScopedPtr"
#include "engine/gl/GL.h"

namespace engine {

class Camera;
class LightEntity;
class ProgramGL;
class RenderContextGL;
class ShadowCasterList;
class ShadowCastersGL;
class ShadowRendererGL;
class TextureCubeGL;

class PointShadowRendererGL
{
public:
    // "shaders/gl/BlurCubeMap"; the shadow renderer, whose caster list and draws it uses,
    // outlives this object.
    PointShadowRendererGL(RenderContextGL* context, ShadowRendererGL* shadows);
    ~PointShadowRendererGL();
    PointShadowRendererGL(const PointShadowRendererGL&) = delete;
    PointShadowRendererGL& operator=(const PointShadowRendererGL&) = delete;

    // Faces whose mask bit is set are cleared white and receive the casters; the others are
    // cleared to 0.
    void _RenderPointLightShadowMap(LightEntity* light, Camera* camera, TextureCubeGL* cube, GLuint depthBuffer,
                                    bool staticOnly, int faceMask);
    // The cone blur of the masked faces; the others are cleared to 0.
    void blurCubeMap(TextureCubeGL* source, TextureCubeGL* destination, float angle, int faceMask);

    ProgramGL* getCubeBlurProgram() const { return m_cubeBlurProgram.get(); }

private:
    void gatherCasters(LightEntity* light, Camera* camera, const core::Plane* planes, int count);

    RenderContextGL* m_context;
    ShadowCasterList* m_shadowCasters;
    ShadowCastersGL* m_casterDraws;
    core::ScopedPtr<ProgramGL> m_cubeBlurProgram;
};

} // namespace engine
