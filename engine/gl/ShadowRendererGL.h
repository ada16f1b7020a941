// The shadow maps of the light pre-pass: pools shared by every light of a size, the caster
// lists, the point, spot and directional shadow passes, the cone blur of cube maps and the
// static bake. Owned by the light pre-pass renderer, which draws the lights with the maps.
#pragma once

#include "core/src/Array"
#include "core/src/Mat"
#include "core/src/ScopedPtr"
#include "engine/gl/GL.h"
#include "engine/gl/MeshDrawGL.h"
#include "engine/gl/TextureGL.h"
#include "engine/render/ShadowMath.h"

#include <cstdint>

namespace engine {

class Camera;
class LightEntity;
class ProgramGL;
class RenderContextGL;
class RenderEntity;
class RenderableShaderGL;
class ShadowCasterList;
class Texture2DGL;
class TextureCubeGL;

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

class ShadowRendererGL
{
public:
    // The casters draw with the shadow programs of meshShaders, which outlive this object. Makes
    // the 1024 map, its depth buffer and the cube maps of 16 to 256 up front.
    ShadowRendererGL(RenderContextGL* context, RenderableShaderGL* meshShaders);
    ~ShadowRendererGL();
    ShadowRendererGL(const ShadowRendererGL&) = delete;
    ShadowRendererGL& operator=(const ShadowRendererGL&) = delete;

    // The pools: a power of two from 1 to 4096 ("Invalid shadow map size %d" otherwise); each
    // missing entry is made and logged on first request and kept until destruction.
    ShadowMapPair allocShadowMap(int size);
    ShadowCubePair allocShadowCubeMap(int size);
    GLuint allocShadowDepthBuffer(int size);
    // The size the light pass asks the pools for: ShadowMapSize rounded up to a power of two,
    // within 16..4096 and the context's limits.
    int shadowPoolSizeOf(int shadowMapSize) const;

    // Into the bound shadow target, with the shadow programs of the mesh shaders.
    void renderShadowCasters(RenderEntity* const* casters, int count, const core::Mat4x3& view,
                             const core::Mat4& projection, float invLightRange, bool staticOnly, int programOffset);
    void _RenderDirectionalLightShadowMap(LightEntity* light, Camera* camera, Texture2DGL* map,
                                          core::Mat4& shadowMatrix, float start, float end, GLuint depthBuffer);
    void _RenderPointLightShadowMap(LightEntity* light, Camera* camera, TextureCubeGL* cube, GLuint depthBuffer,
                                    bool staticOnly, int faceMask);
    void _RenderSpotLightShadowMap(LightEntity* light, Camera* camera, Texture2DGL* map, GLuint depthBuffer,
                                   bool staticOnly);
    // The cone blur of the masked faces; the others are cleared to 0.
    void blurCubeMap(TextureCubeGL* source, TextureCubeGL* destination, float angle, int faceMask);
    // A new baked cube (point lights) or spot map that the caller owns; distances, when given,
    // receives each face's largest static-caster distance (six for a point light, else one).
    TextureGL* renderStaticShadowMap(LightEntity* light, int size, float* distances);

    ProgramGL* getCubeBlurProgram() const { return m_cubeBlurProgram.get(); }
    ShadowCasterList* getShadowCasters() const { return m_shadowCasters.get(); }

private:
    // A whole-mesh shadow draw, sorted by program, then entity.
    struct WholeMeshKey
    {
        uint16_t program;
        int32_t entity;

        bool operator<(const WholeMeshKey& other) const
        {
            return program != other.program ? program < other.program : entity < other.entity;
        }
    };

    void gatherCasters(LightEntity* light, Camera* camera, const core::Plane* planes, int count);
    void releasePools();

    RenderContextGL* m_context;
    RenderableShaderGL* m_meshShaders;
    core::ScopedPtr<ShadowCasterList> m_shadowCasters;
    core::ScopedPtr<ProgramGL> m_cubeBlurProgram;
    core::ScopedPtr<Texture2DGL> m_shadowMaps[kShadowPoolSlots];
    core::ScopedPtr<Texture2DGL> m_tempShadowMaps[kShadowPoolSlots];
    core::ScopedPtr<TextureCubeGL> m_shadowCubeMaps[kShadowPoolSlots];
    core::ScopedPtr<TextureCubeGL> m_tempShadowCubeMaps[kShadowPoolSlots];
    RenderbufferGL m_shadowDepthBuffers[kShadowPoolSlots];
    // The largest size the context allows textures, cube maps and renderbuffers alike.
    int m_shadowSizeLimit;
    // The caster draws' work lists, emptied and refilled by each draw.
    core::Array<MeshDrawKey> m_shadowKeys;
    core::Array<WholeMeshKey> m_wholeMeshKeys;
};

// A light's baked map when its target fits the light; any other map would leave unit 2 with
// whatever it last held.
TextureGL* staticShadowMapOf(LightEntity* light, GLenum target);

} // namespace engine
