// The light draws of the GL light pass: each light is the full-screen quad, additively blended
// into the light buffer, its program rebuilding the lit surface from the geometry buffer. Point
// and spot lights are bounded by the scissor rectangle of their sphere and, when the rectangle is
// large and their volume lies before the far plane, by a two-sided depth-fail stencil mark of the
// volume (lightVolumeUsed); a shadowed directional light is drawn once per cascade, each limited
// to its depth slice by a stencil tag. The buffers, viewport and screen size are the light
// pre-pass renderer's that owns them.
#pragma once

#include "core/src/Mat"
#include "core/src/ScopedPtr"
#include "core/src/Vec"
#include "engine/gl/GL.h"
#include "engine/render/LightMath.h"

namespace engine {

class Camera;
class LightEntity;
class LightPrePassRendererGL;
class ProgramGL;
class RenderContextGL;
class Texture2DGL;
class TextureGL;

class LightRenderersGL
{
public:
    // The programs of "shaders/gl/": AmbientLight, PointLight, SpotLight and DirectionalLight
    // (four variants each), Stencil and SpotLightStencil.
    LightRenderersGL(RenderContextGL* context, const LightPrePassRendererGL* lightPrePass);
    LightRenderersGL(const LightRenderersGL&) = delete;
    LightRenderersGL& operator=(const LightRenderersGL&) = delete;

    void renderAmbientLight(Camera* camera, LightEntity* light);
    // One cascade slice with a map, else the whole screen unshadowed.
    void renderDirectionalLight(Camera* camera, LightEntity* light, Texture2DGL* map = nullptr,
                                const core::Mat4& shadowMatrix = core::Mat4(), int cascade = 0, float start = 0,
                                float end = 0);
    // A cube map (point) or 2D map (spot), pooled or baked, or null.
    void renderPointLight(Camera* camera, LightEntity* light, TextureGL* cube = nullptr);
    void renderSpotLight(Camera* camera, LightEntity* light, TextureGL* map = nullptr);
    void renderPointLightStencil(Camera* camera, LightEntity* light);
    void renderSpotLightStencil(Camera* camera, LightEntity* light);
    // Sets or clears the scissor test; returns the area, 0 when nothing is to be drawn.
    int setLightScissor(Camera* camera, const core::Vec3& centre, float radius);
    // The scissor area in pixels above which point and spot lights draw their stencil volume
    // (kLightVolumeMinArea; 0 draws every volume before the far plane).
    void setVolumeMinArea(int pixels) { m_volumeMinArea = pixels; }

    ProgramGL* getAmbientProgram() const { return m_ambientProgram.get(); }
    // Variant 0 plain, 1 shadow, 2 specular, 3 specular with shadow.
    ProgramGL* getPointProgram(int variant) const { return m_pointPrograms[variant].get(); }
    ProgramGL* getSpotProgram(int variant) const { return m_spotPrograms[variant].get(); }
    ProgramGL* getDirectionalProgram(int variant) const { return m_directionalPrograms[variant].get(); }
    ProgramGL* getStencilProgram() const { return m_stencilProgram.get(); }
    ProgramGL* getSpotStencilProgram() const { return m_spotStencilProgram.get(); }

private:
    void bindLightBuffers(ProgramGL* program);
    // The point, spot and directional programs' common uniforms; screen gives the pixel size.
    void beginLightProgram(ProgramGL* program, Camera* camera, const TextureGL* screen);
    // The point and spot lights' full-screen draw inside their scissor, through the volume's
    // stencil mark when there is one.
    void drawLightRectangle(bool stencil, GLenum stencilFail, const char* stencilCheck);
    // The volume passes' shared state and the depth-fail counting.
    void beginVolumeStencil(Camera* camera);
    void endVolumeStencil();

    RenderContextGL* m_context;
    const LightPrePassRendererGL* m_lightPrePass;
    core::ScopedPtr<ProgramGL> m_ambientProgram;
    core::ScopedPtr<ProgramGL> m_pointPrograms[4];
    core::ScopedPtr<ProgramGL> m_spotPrograms[4];
    core::ScopedPtr<ProgramGL> m_directionalPrograms[4];
    core::ScopedPtr<ProgramGL> m_stencilProgram;
    core::ScopedPtr<ProgramGL> m_spotStencilProgram;
    int m_volumeMinArea = kLightVolumeMinArea;
};

} // namespace engine
