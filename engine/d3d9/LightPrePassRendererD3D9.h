// The Direct3D 9 light pre-pass renderer: it owns the screen-size targets (frame, geometry,
// glossiness and light buffers), the shadow maps, depth buffer and cube pools, the four light
// renderers, the blur and fill filters, the dissolve shader set and the particle renderer, and
// draws the geometry pass, the light pass, the two material halves and the transparent layers.
// The opaque passes draw their sub-meshes sorted by material, setting every constant and state
// per sub-mesh. Every pass draws the queue and for the camera it is given.
#pragma once

#include "core/src/Array"
#include "core/src/ScopedPtr"
#include "core/src/SharedPtr"
#include "d3d/Surfaces.h"
#include "d3d/Textures.h"
#include "engine/d3d9/DeviceObjects.h"
#include "engine/render/LightPrePassFrame.h"
#include "engine/render/MeshDrawKey.h"
#include "engine/render/ShadowChoice.h"
#include "engine/render/TransparentItems.h"

#include <cstdint>

namespace engine {

class AmbientLightRendererD3D9;
class BlurFilterD3D9;
class Camera;
class DirectionalLightRendererD3D9;
class FillFilterD3D9;
class LightEntity;
class MeshEntity;
class ParticleRendererD3D9;
class PointLightRendererD3D9;
class PointShadowRendererD3D9;
class RenderContextD3D9;
class RenderQueue;
class RenderableShaderD3D9;
class RenderableTextureD3D9;
class ShadowRendererD3D9;
class SpotLightRendererD3D9;

// The renderer's switches are the public members of LightPrePassSettings, copied in every frame.
class LightPrePassRendererD3D9 : public LightPrePassSettings
{
public:
    static constexpr int kShadowMapSize = 1024;
    // Cube pools are indexed by log2 of the size: 16 (entry 4) to 512 (entry 9).
    static constexpr int kCubePoolEntries = 10;
    static constexpr int kFirstCubeEntry = 4;

    // multisample is stored only: nothing on this back end reads it.
    LightPrePassRendererD3D9(RenderContextD3D9* context, bool multisample = false);
    ~LightPrePassRendererD3D9();
    LightPrePassRendererD3D9(const LightPrePassRendererD3D9&) = delete;
    LightPrePassRendererD3D9& operator=(const LightPrePassRendererD3D9&) = delete;

    // New frame, geometry, glossiness and light buffers (sizes at least 1); the geometry buffer
    // handle is replaced, so a script holding the old one keeps its own texture.
    void createRenderTargets(int width, int height);
    void setViewport(int x, int y, int width, int height);

    void _RenderGeometryPass(Camera* camera, RenderQueue& queue);
    void _RenderLightPass(Camera* camera, RenderQueue& queue);
    // Half 1 the opaque materials with ambient occlusion (after clearing the frame buffer), half
    // 2 the others.
    void _RenderMaterialPass(Camera* camera, RenderQueue& queue, int half);
    // One of the transparent layers of TransparentItems.h: the translucent meshes (and in the
    // last layer the particles) far first, into the frame buffer, with the wireframe overlay.
    void _RenderTransparentPass(Camera* camera, RenderQueue& queue, int layer);
    // Pass type 0 geometry, 1 and 2 the material halves, 3 transparent; subMesh -1 draws every
    // sub-mesh, else that one only.
    void renderMesh(Camera* camera, MeshEntity* entity, int passType, int subMesh = -1);
    // Grey lines through the default unlit shader, over what the caller's blend states add to.
    void renderWireframe(Camera* camera, MeshEntity* entity, int passType);

    RenderableTextureD3D9* getGeometryBuffer() const { return m_geometryBuffer.get(); }
    d3d::Texture2D* getGeometryTexture() const;
    d3d::Texture2D* getGlossinessBuffer() const { return m_glossinessBuffer.get(); }
    d3d::Texture2D* getLightBuffer() const { return m_lightBuffer.get(); }
    d3d::Texture2D* getFrameBuffer() const { return m_frameBuffer.get(); }
    d3d::Texture2D* getShadowMap(int i) const { return m_shadowMaps[i].get(); }
    d3d::DepthBuffer* getShadowDepthBuffer() const { return m_shadowDepthBuffer.get(); }
    // Null below entry 4 and past entry 9.
    d3d::TextureCube* getShadowCube(int entry) const;
    d3d::TextureCube* getTemporaryShadowCube(int entry) const;
    d3d9::Format::Type getShadowFormat() const { return m_shadowFormat; }
    AmbientLightRendererD3D9* getAmbientLightRenderer() const { return m_ambientLight.get(); }
    PointLightRendererD3D9* getPointLightRenderer() const { return m_pointLight.get(); }
    SpotLightRendererD3D9* getSpotLightRenderer() const { return m_spotLight.get(); }
    DirectionalLightRendererD3D9* getDirectionalLightRenderer() const { return m_directionalLight.get(); }
    PointShadowRendererD3D9* getPointShadowRenderer() const { return m_pointShadow.get(); }
    // The pool entry of a point light's ShadowMapSize: the first cube at least that large, else
    // the largest.
    static int shadowCubeEntry(int shadowMapSize);
    ShadowRendererD3D9* getSpotShadowRenderer() const { return m_spotShadows.get(); }
    ShadowRendererD3D9* getDirectionalShadowRenderer() const { return m_directionalShadows.get(); }
    BlurFilterD3D9* getBlurFilter() const { return m_blurFilter.get(); }
    FillFilterD3D9* getFillFilter() const { return m_fillFilter.get(); }
    RenderableShaderD3D9* getDissolveShaders() const { return m_dissolveShaders.get(); }
    ParticleRendererD3D9* getParticleRenderer() const { return m_particleRenderer.get(); }
    bool getMultisample() const { return m_multisample; }

    // Handed over by the renderer every frame; not owned.
    d3d::DepthBuffer* m_sceneDepthBuffer = nullptr;

private:
    // The queue's opaque sub-meshes of the pass in draw-key order (the key's program is 0).
    void renderSortedMeshes(Camera* camera, RenderQueue& queue, int passType);
    // Render target 0 and the scene depth, then the viewport (the target resets it).
    void bindTargets(d3d::Texture2D* target);
    // A light as the light pass chose its shadow: unshadowed, with its baked map, or with its
    // live map rendered first.
    void renderPointLight(Camera* camera, LightEntity* light, LightShadow shadow);
    // The light's live cube from the pool (blurred at quality > 0); the light buffer is bound
    // again afterwards.
    d3d::TextureCube* renderPointShadow(Camera* camera, LightEntity* light);
    void renderSpotLight(Camera* camera, LightEntity* light, LightShadow shadow);
    void renderDirectionalLight(Camera* camera, LightEntity* light, const ShadowChoice& choice);

    RenderContextD3D9* m_context;
    bool m_multisample;
    int32_t m_viewport[4] = {0, 0, 1, 1};
    d3d9::Format::Type m_shadowFormat = d3d9::Format::Unknown;
    DeviceObject<d3d::Texture2D> m_frameBuffer;
    core::SharedPtr<RenderableTextureD3D9> m_geometryBuffer;
    DeviceObject<d3d::Texture2D> m_glossinessBuffer;
    DeviceObject<d3d::Texture2D> m_lightBuffer;
    DeviceObject<d3d::Texture2D> m_shadowMaps[2];
    DeviceObject<d3d::DepthBuffer> m_shadowDepthBuffer;
    DeviceObject<d3d::TextureCube> m_shadowCubes[kCubePoolEntries];
    DeviceObject<d3d::TextureCube> m_temporaryShadowCubes[kCubePoolEntries];
    core::ScopedPtr<AmbientLightRendererD3D9> m_ambientLight;
    core::ScopedPtr<PointLightRendererD3D9> m_pointLight;
    core::ScopedPtr<SpotLightRendererD3D9> m_spotLight;
    core::ScopedPtr<DirectionalLightRendererD3D9> m_directionalLight;
    core::ScopedPtr<PointShadowRendererD3D9> m_pointShadow;
    core::ScopedPtr<ShadowRendererD3D9> m_spotShadows;
    core::ScopedPtr<ShadowRendererD3D9> m_directionalShadows;
    core::ScopedPtr<BlurFilterD3D9> m_blurFilter;
    core::ScopedPtr<FillFilterD3D9> m_fillFilter;
    core::ScopedPtr<RenderableShaderD3D9> m_dissolveShaders;
    core::ScopedPtr<ParticleRendererD3D9> m_particleRenderer;
    // Reused from pass to pass.
    core::Array<MeshDrawKey> m_drawKeys;
    // The transparent pass's work list, emptied and refilled by each layer.
    core::Array<TransparentItem> m_transparentItems;
};

} // namespace engine
