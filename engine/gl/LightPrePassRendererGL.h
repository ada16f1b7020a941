// The light pre-pass (deferred lighting) renderer: the geometry pass writes view-space normals,
// depth and glossiness, the light pass adds every light into the light buffer through
// full-screen quads bounded by scissor rectangles and stencil volumes, and the material pass
// lights the surfaces from it into the frame buffer; three transparent layers follow, back to
// front, the particle systems in the last. The light renderers it owns draw the lights; shadowed
// lights have their maps, from the pools it holds, rendered on the way by the shadow renderers
// it owns.
#pragma once

#include "core/src/Array"
#include "core/src/Geometry"
#include "core/src/Mat"
#include "core/src/ScopedPtr"
#include "core/src/SharedPtr"
#include "core/src/Vec"
#include "engine/gl/GL.h"
#include "engine/gl/MeshDrawGL.h"
#include "engine/gl/RenderableTextureGL.h"
#include "engine/gl/TextureGL.h"
#include "engine/render/LightPrePassFrame.h"
#include "engine/render/ShadowChoice.h"
#include "engine/render/ShadowMath.h"
#include "engine/render/TransparentItems.h"

#include <cstdint>

namespace engine {

class BlurFilterGL;
class Camera;
class LightEntity;
class AmbientLightRendererGL;
class DirectionalLightRendererGL;
class ParticleRendererGL;
class PointLightRendererGL;
class PointShadowRendererGL;
class ProgramGL;
class RenderContextGL;
class RenderEntity;
class RenderQueue;
class RenderableShaderGL;
class RenderableTextureGL;
class ShadowRendererGL;
class SpotLightRendererGL;
class Texture2DGL;
class TextureCubeGL;
class TextureGL;

// A pool slot's map and the temporary its blur writes first.
struct ShadowMapPair
{
    Texture2DGL* map;
    Texture2DGL* temporary;
};

struct ShadowCubePair
{
    TextureCubeGL* cube;
    TextureCubeGL* temporary;
};

// The renderer's switches are the public members of LightPrePassSettings, copied in every frame.
class LightPrePassRendererGL : public LightPrePassSettings
{
public:
    LightPrePassRendererGL(RenderContextGL* context, int width, int height);
    ~LightPrePassRendererGL();
    LightPrePassRendererGL(const LightPrePassRendererGL&) = delete;
    LightPrePassRendererGL& operator=(const LightPrePassRendererGL&) = delete;

    // Both sizes at least 1.
    void createRenderTargets(int width, int height);
    void setViewport(int x, int y, int width, int height);
    // The height of the picture drawn, the target's or the window's: the viewport's y counts
    // down from its top. The screen height until set.
    void setTargetHeight(int height) { m_targetHeight = height; }

    void _RenderGeometryPass(Camera* camera, RenderQueue& queue);
    void _RenderLightPass(Camera* camera, RenderQueue& queue);
    // Half 1 the materials with ambient occlusion, half 2 the others.
    void _RenderMaterialPass(Camera* camera, RenderQueue& queue, int half);
    // One of the transparent layers of TransparentItems.h.
    void _RenderTransparentPass(Camera* camera, RenderQueue& queue, int layer);
    // Pass type 1 and 2 the material halves, 3 the transparent sub-meshes.
    void renderMeshes(Camera* camera, RenderEntity* const* entities, int count, int passType);

    // The shadow pools, shared by every light of a size: a power of two from 1 to 4096 ("Invalid
    // shadow map size %d" otherwise); each missing entry is made and logged on first request and
    // kept until destruction.
    ShadowMapPair allocShadowMap(int size);
    ShadowCubePair allocShadowCubeMap(int size);
    GLuint allocShadowDepthBuffer(int size);
    // The size the light pass asks the pools for: ShadowMapSize rounded up to a power of two,
    // within 16..4096 and the context's limits.
    int shadowPoolSizeOf(int shadowMapSize) const;

    RenderableTextureGL* getGeometryBuffer() const { return m_geometryBuffer.get(); }
    Texture2DGL* getGeometryTexture() const;
    Texture2DGL* getGlossinessBuffer() const { return m_glossinessBuffer.get(); }
    Texture2DGL* getLightBuffer() const { return m_lightBuffer.get(); }
    Texture2DGL* getFrameBuffer() const { return m_frameBuffer.get(); }
    GLuint getDepthStencilBuffer() const { return m_depthStencilBuffer.get(); }
    RenderableShaderGL* getMeshShaders() const { return m_meshShaders.get(); }
    RenderableShaderGL* getDissolveMeshShaders() const { return m_dissolveMeshShaders.get(); }
    BlurFilterGL* getBlurFilter() const { return m_blurFilter.get(); }
    ParticleRendererGL* getParticleRenderer() const { return m_particleRenderer.get(); }
    AmbientLightRendererGL* getAmbientLightRenderer() const { return m_ambientLight.get(); }
    PointLightRendererGL* getPointLightRenderer() const { return m_pointLight.get(); }
    SpotLightRendererGL* getSpotLightRenderer() const { return m_spotLight.get(); }
    DirectionalLightRendererGL* getDirectionalLightRenderer() const { return m_directionalLight.get(); }
    ShadowRendererGL* getShadowRenderer() const { return m_shadows.get(); }
    PointShadowRendererGL* getPointShadowRenderer() const { return m_pointShadows.get(); }
    const core::Mat4& getClipMatrix() const { return m_clipMatrix; }
    int getScreenWidth() const { return m_screenWidth; }
    int getScreenHeight() const { return m_screenHeight; }
    // x, y from the top left, width, height.
    const int32_t* getViewport() const { return m_viewport; }
    int getTargetHeight() const { return m_targetHeight; }

private:
    void applyViewport();
    core::Mat4 projection(Camera* camera) const;
    // A light as the light pass chose its shadow: unshadowed, with its baked map, or with its
    // live map rendered first.
    void renderDirectionalLight(Camera* camera, LightEntity* light, const ShadowChoice& choice);
    void renderPointLight(Camera* camera, LightEntity* light, LightShadow shadow);
    void renderSpotLight(Camera* camera, LightEntity* light, LightShadow shadow);
    void releasePools();

    RenderContextGL* m_context;
    int32_t m_screenWidth;
    int32_t m_screenHeight;
    int32_t m_viewport[4];
    int32_t m_targetHeight;
    core::ScopedPtr<ParticleRendererGL> m_particleRenderer;
    core::ScopedPtr<BlurFilterGL> m_blurFilter;
    RenderbufferGL m_depthStencilBuffer;
    core::SharedPtr<RenderableTextureGL> m_geometryBuffer;
    core::ScopedPtr<Texture2DGL> m_glossinessBuffer;
    core::ScopedPtr<Texture2DGL> m_lightBuffer;
    core::ScopedPtr<Texture2DGL> m_frameBuffer;
    core::ScopedPtr<RenderableShaderGL> m_meshShaders;
    core::ScopedPtr<RenderableShaderGL> m_dissolveMeshShaders;
    core::ScopedPtr<AmbientLightRendererGL> m_ambientLight;
    core::ScopedPtr<PointLightRendererGL> m_pointLight;
    core::ScopedPtr<SpotLightRendererGL> m_spotLight;
    core::ScopedPtr<DirectionalLightRendererGL> m_directionalLight;
    // After the mesh shaders, whose shadow programs it draws with.
    core::ScopedPtr<ShadowRendererGL> m_shadows;
    // After the shadow renderer, whose caster list and draws it uses.
    core::ScopedPtr<PointShadowRendererGL> m_pointShadows;
    core::ScopedPtr<Texture2DGL> m_shadowMaps[kShadowPoolSlots];
    core::ScopedPtr<Texture2DGL> m_tempShadowMaps[kShadowPoolSlots];
    core::ScopedPtr<TextureCubeGL> m_shadowCubeMaps[kShadowPoolSlots];
    core::ScopedPtr<TextureCubeGL> m_tempShadowCubeMaps[kShadowPoolSlots];
    RenderbufferGL m_shadowDepthBuffers[kShadowPoolSlots];
    // The largest size the context allows textures, cube maps and renderbuffers alike.
    int m_shadowSizeLimit;
    core::Mat4 m_clipMatrix;
    // The passes' work lists, emptied and refilled by each pass.
    core::Array<MeshDrawKey> m_geometryKeys;
    core::Array<MeshDrawKey> m_meshKeys;
    core::Array<TransparentItem> m_transparentItems;
};

} // namespace engine
