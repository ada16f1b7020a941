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

class AmbientLightRendererGL
{
public:
    // "shaders/gl/AmbientLight".
    AmbientLightRendererGL(RenderContextGL* context, const LightPrePassRendererGL* lightPrePass);
    AmbientLightRendererGL(const AmbientLightRendererGL&) = delete;
    AmbientLightRendererGL& operator=(const AmbientLightRendererGL&) = delete;

    void render(Camera* camera, LightEntity* light);

    ProgramGL* getProgram() const { return m_program.get(); }

private:
    RenderContextGL* m_context;
    const LightPrePassRendererGL* m_lightPrePass;
    core::ScopedPtr<ProgramGL> m_program;
};

// The programs every light with a shadow variant and a stencil volume or tag has.
class ShadowingLightRendererGL
{
public:
    ShadowingLightRendererGL(const ShadowingLightRendererGL&) = delete;
    ShadowingLightRendererGL& operator=(const ShadowingLightRendererGL&) = delete;

    // Variant 0 plain, 1 shadow, 2 specular, 3 specular with shadow.
    ProgramGL* getProgram(int variant) const { return m_programs[variant].get(); }
    ProgramGL* getStencilProgram() const { return m_stencilProgram.get(); }
    // The scissor area in pixels above which point and spot lights draw their stencil volume
    // (kLightVolumeMinArea; 0 draws every volume before the far plane).
    void setVolumeMinArea(int pixels) { m_volumeMinArea = pixels; }

protected:
    // The light's vertex and fragment files (four variants linked), and the stencil program's
    // vertex file with "shaders/gl/Stencil.fsh".
    ShadowingLightRendererGL(RenderContextGL* context, const LightPrePassRendererGL* lightPrePass,
                             const char* vertexFile, const char* fragmentFile, const char* stencilVertexFile);
    ~ShadowingLightRendererGL() = default;

    // The variant's program made current with the two buffers and the uniforms every shadowing
    // light shares; screen gives the pixel size.
    ProgramGL* beginLight(bool shadow, LightEntity* light, Camera* camera, const TextureGL* screen);
    // The point and spot lights' full-screen draw inside their scissor, through the volume's
    // stencil mark when there is one.
    void drawLightRectangle(bool stencil, GLenum stencilFail, const char* stencilCheck);
    // The volume passes' shared state and the depth-fail counting.
    void beginVolumeStencil(Camera* camera);
    void endVolumeStencil();
    // The scissor of the light's sphere within the light pre-pass viewport.
    int setLightScissor(Camera* camera, const core::Vec3& centre, float radius);

    RenderContextGL* m_context;
    const LightPrePassRendererGL* m_lightPrePass;
    core::ScopedPtr<ProgramGL> m_programs[4];
    core::ScopedPtr<ProgramGL> m_stencilProgram;
    int m_volumeMinArea = kLightVolumeMinArea;
};

class PointLightRendererGL : public ShadowingLightRendererGL
{
public:
    // "shaders/gl/PointLight", stencil "shaders/gl/Stencil".
    PointLightRendererGL(RenderContextGL* context, const LightPrePassRendererGL* lightPrePass);

    // cube: a shadow cube map (pooled or baked) or null.
    void render(Camera* camera, LightEntity* light, TextureGL* cube = nullptr);
    void renderStencil(Camera* camera, LightEntity* light);
};

class SpotLightRendererGL : public ShadowingLightRendererGL
{
public:
    // "shaders/gl/SpotLight", stencil "shaders/gl/SpotLightStencil".
    SpotLightRendererGL(RenderContextGL* context, const LightPrePassRendererGL* lightPrePass);

    // map: a 2D shadow map (pooled or baked) or null.
    void render(Camera* camera, LightEntity* light, TextureGL* map = nullptr);
    void renderStencil(Camera* camera, LightEntity* light);
};

class DirectionalLightRendererGL : public ShadowingLightRendererGL
{
public:
    // "shaders/gl/DirectionalLight", the cascade tag through "shaders/gl/Stencil".
    DirectionalLightRendererGL(RenderContextGL* context, const LightPrePassRendererGL* lightPrePass);

    // One cascade slice with a map, else the whole screen unshadowed; the stencil is cleared
    // afterwards.
    void render(Camera* camera, LightEntity* light, Texture2DGL* map = nullptr,
                const core::Mat4& shadowMatrix = core::Mat4(), int cascade = 0, float start = 0, float end = 0);
};

// The scissor rectangle of a light's sphere (centre in view space) within the viewport (x, y from
// the top left of a target targetHeight high), set as GL's scissor box: the whole viewport
// switches the test off, an empty rectangle changes nothing. Returns the pixel area, 0 when
// nothing is to be drawn.
int computeLightScissorRect(Camera* camera, const core::Vec3& centre, float radius, int x, int y, int width,
                            int height, int targetHeight);

} // namespace engine
