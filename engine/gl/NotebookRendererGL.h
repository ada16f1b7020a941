// The forward renderer of notebook mode: one pass over the opaque sub-meshes with the ambient
// light, one directional light, one primary light and the 16 nearest point lights, then the
// transparent entities back to front in two layers, with a linear fog.
#pragma once

#include "core/src/Array"
#include "core/src/Mat"
#include "core/src/ScopedPtr"
#include "core/src/Vec"
#include "engine/gl/GL.h"
#include "engine/gl/MeshDrawGL.h"
#include "engine/render/NotebookLights.h"
#include "engine/render/TransparentItems.h"

#include <cstdint>

namespace engine {

class Camera;
class Material;
class ParticleRendererGL;
class ProgramGL;
class RenderContextGL;
class RenderEntity;
class RenderQueue;
class RenderableShaderGL;

class NotebookRendererGL
{
public:
    explicit NotebookRendererGL(RenderContextGL* context);
    virtual ~NotebookRendererGL();
    NotebookRendererGL(const NotebookRendererGL&) = delete;
    NotebookRendererGL& operator=(const NotebookRendererGL&) = delete;

    // Both sizes at least 1.
    void createDepthBuffer(int width, int height);
    void _RenderOpaquePass(Camera* camera, RenderQueue& queue);
    // The fogged layer or the one without fog.
    void _RenderTransparentPass(Camera* camera, RenderQueue& queue, int layer);
    // Mode 0 the opaque sub-meshes, 1 the others.
    void renderMeshes(Camera* camera, RenderEntity* const* entities, int count, int mode);

    GLuint getDepthBuffer() const { return m_depthBuffer; }
    RenderableShaderGL* getShaders() const { return m_shaders.get(); }
    ParticleRendererGL* getParticleRenderer() const { return m_particleRenderer.get(); }

    bool m_diffuseMapping;
    bool m_normalMapping;
    core::Vec3 m_fogColor;
    float m_fogStart;
    float m_fogEnd;
    int32_t m_screenWidth;
    int32_t m_screenHeight;

    // The light uniforms of the last opaque pass.
    NotebookLights m_lights;
    core::Mat4 m_clipMatrix;

private:
    // The program of a slot: the material's set, else the notebook set when that one lacks it.
    ProgramGL* programFor(const Material* material, int slot) const;
    void uploadFrameUniforms(ProgramGL* program, const core::Mat4& projection);

    RenderContextGL* m_context;
    GLuint m_depthBuffer;
    core::ScopedPtr<ParticleRendererGL> m_particleRenderer;
    core::ScopedPtr<RenderableShaderGL> m_shaders;
    // The passes' work lists, emptied and refilled by each pass.
    core::Array<MeshDrawKey> m_drawKeys;
    core::Array<TransparentItem> m_transparentItems;
};

// The oblique clip matrix that makes user clip plane 0 the near plane; the identity for a plane
// through the eye (clip-space |q.z| below 1e-6) or a matrix that is not finite.
core::Mat4 computeObliqueClipMatrix(Camera* camera);

} // namespace engine
