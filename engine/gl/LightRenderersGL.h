// The light draws of the GL light pass: each light is the full-screen quad, additively blended
// into the light buffer, its program rebuilding the lit surface from the geometry buffer. Point
// and spot lights are bounded by the scissor rectangle of their sphere and, when the rectangle is
// large and their volume lies before the far plane, by a two-sided depth-fail stencil mark of the
// volume (lightVolumeUsed); a shadowed directional light is drawn once per cascade, each limited
// to its depth slice by a stencil tag. The light pre-pass renderer that owns them hands each draw
// its geometry and glossiness buffers and its viewport; the light buffer, bound by the light
// pass, has the geometry buffer's size.
#pragma once

#include "core/src/Mat"
#include "core/src/ScopedPtr"
#include "core/src/Vec"
#include "engine/gl/GL.h"
#include "engine/render/LightMath.h"

namespace engine {

class Camera;
class LightEntity;
class ProgramGL;
class RenderContextGL;
class Texture2DGL;
class TextureGL;

class AmbientLightRendererGL
{
public:
    // "shaders/gl/AmbientLight".
    explicit AmbientLightRendererGL(RenderContextGL* context);
    AmbientLightRendererGL(const AmbientLightRendererGL&) = delete;
    AmbientLightRendererGL& operator=(const AmbientLightRendererGL&) = delete;

    // The glossiness buffer is bound beside the geometry buffer, as for every light.
    void render(Camera* camera, LightEntity* light, Texture2DGL* geometry, Texture2DGL* glossiness);

    ProgramGL* getProgram() const { return m_program.get(); }

private:
    RenderContextGL* m_context;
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
    ShadowingLightRendererGL(RenderContextGL* context, const char* vertexFile, const char* fragmentFile,
                             const char* stencilVertexFile);
    ~ShadowingLightRendererGL() = default;

    // The variant's program made current with the two buffers and the uniforms every shadowing
    // light shares; the geometry buffer gives the pixel size.
    ProgramGL* beginLight(Camera* camera, bool shadow, LightEntity* light, Texture2DGL* geometry,
                          Texture2DGL* glossiness);
    // The point and spot lights' full-screen draw inside their scissor, through the volume's
    // stencil mark when there is one.
    void drawLightRectangle(bool stencil, GLenum stencilFail, const char* stencilCheck);
    // The volume passes' shared state and the depth-fail counting.
    void beginVolumeStencil(Camera* camera);
    void endVolumeStencil();

    RenderContextGL* m_context;
    core::ScopedPtr<ProgramGL> m_programs[4];
    core::ScopedPtr<ProgramGL> m_stencilProgram;
    int m_volumeMinArea = kLightVolumeMinArea;
};

class PointLightRendererGL : public ShadowingLightRendererGL
{
public:
    // "shaders/gl/PointLight", stencil "shaders/gl/Stencil".
    explicit PointLightRendererGL(RenderContextGL* context);

    // cube: a shadow cube map (pooled or baked) or null; the viewport (x, y from the top left of
    // a picture targetHeight high) bounds the scissor rectangle.
    void render(Camera* camera, LightEntity* light, Texture2DGL* geometry, Texture2DGL* glossiness, TextureGL* cube,
                int x, int y, int width, int height, int targetHeight);
    void renderStencil(Camera* camera, LightEntity* light);
};

class SpotLightRendererGL : public ShadowingLightRendererGL
{
public:
    // "shaders/gl/SpotLight", stencil "shaders/gl/SpotLightStencil".
    explicit SpotLightRendererGL(RenderContextGL* context);

    // map: a 2D shadow map (pooled or baked) or null; the viewport as for point lights.
    void render(Camera* camera, LightEntity* light, Texture2DGL* geometry, Texture2DGL* glossiness, TextureGL* map,
                int x, int y, int width, int height, int targetHeight);
    void renderStencil(Camera* camera, LightEntity* light);
};

class DirectionalLightRendererGL : public ShadowingLightRendererGL
{
public:
    // "shaders/gl/DirectionalLight", the cascade tag through "shaders/gl/Stencil".
    explicit DirectionalLightRendererGL(RenderContextGL* context);

    // One cascade slice of a shadowed light (count 4), or the whole light without a map (count
    // 0); the stencil is cleared afterwards.
    void render(Camera* camera, LightEntity* light, Texture2DGL* geometry, Texture2DGL* glossiness, Texture2DGL* map,
                const core::Mat4& shadowMatrix, int cascade, int count, float start, float end);
};

// The scissor rectangle of a light's sphere (centre in view space) within the viewport (x, y from
// the top left of a target targetHeight high), set as GL's scissor box: the whole viewport
// switches the test off, an empty rectangle changes nothing. Returns the pixel area, 0 when
// nothing is to be drawn.
int computeLightScissorRect(Camera* camera, const core::Vec3& centre, float radius, int x, int y, int width,
                            int height, int targetHeight);

} // namespace engine
