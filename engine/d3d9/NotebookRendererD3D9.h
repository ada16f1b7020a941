// The forward renderer of notebook mode on Direct3D 9: one pass over the opaque sub-meshes with
// the ambient light, one directional light, one primary light and the 16 nearest point lights,
// then the transparent entities back to front in two layers, with a linear fog. Draws go in
// queue order, each sub-mesh with all its constants.
#pragma once

#include "core/src/Array"
#include "core/src/ScopedPtr"
#include "core/src/Vec"
#include "engine/render/MeshDrawKey.h"
#include "engine/render/NotebookLights.h"
#include "engine/render/TransparentItems.h"

#include <cstdint>

namespace engine {

class Camera;
class MeshEntity;
class ParticleRendererD3D9;
class RenderContextD3D9;
class RenderQueue;
class RenderableShaderD3D9;

class NotebookRendererD3D9
{
public:
    explicit NotebookRendererD3D9(RenderContextD3D9* context);
    virtual ~NotebookRendererD3D9();
    NotebookRendererD3D9(const NotebookRendererD3D9&) = delete;
    NotebookRendererD3D9& operator=(const NotebookRendererD3D9&) = delete;

    // Clears the bound target and its depth to the fog's clear colour, then draws the opaque
    // sub-meshes in draw-key order.
    void _RenderOpaquePass(Camera* camera, RenderQueue& queue);
    // The fogged layer or the one without fog.
    void _RenderTransparentPass(Camera* camera, RenderQueue& queue, int layer);
    // Mode 0 the opaque sub-meshes, 1 the others; all of them in order, or only subMesh.
    void renderMesh(Camera* camera, MeshEntity* entity, int mode, int subMesh = -1);

    RenderableShaderD3D9* getShaders() const { return m_shaders.get(); }
    ParticleRendererD3D9* getParticleRenderer() const { return m_particleRenderer.get(); }

    // The renderer's switches and fog, handed over every frame.
    bool m_diffuseMapping;
    bool m_normalMapping;
    // 0, 1 or 2: trilinear-nearest, trilinear or anisotropic material maps.
    int32_t m_textureFilter;
    core::Vec3 m_fogColor;
    float m_fogStart;
    float m_fogEnd;

    // The light constants of the last opaque pass.
    NotebookLights m_lights;

private:
    RenderContextD3D9* m_context;
    core::ScopedPtr<ParticleRendererD3D9> m_particleRenderer;
    core::ScopedPtr<RenderableShaderD3D9> m_shaders;
    // The passes' work lists, emptied and refilled by each pass.
    core::Array<MeshDrawKey> m_drawKeys;
    core::Array<TransparentItem> m_transparentItems;
};

// The opaque pass's clear colour for a fog colour: trunc(sqrt(channel) x 255) in 0..255 per
// channel, alpha 0; a channel that is not a number clears to 0.
void notebookClearColour(const core::Vec3& fogColour, uint8_t out[4]);

} // namespace engine
