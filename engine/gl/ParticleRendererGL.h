// Draws the particles of a particle entity: every live record of every emitter goes into the
// stream buffer as a four-vertex quad, and the vertex program evaluates its motion, fading,
// colour table, texture frames, rotation and ground clamp from the emitter's parameters.
#pragma once

#include "core/src/Mat"
#include "core/src/ScopedPtr"
#include "engine/gl/GL.h"

namespace engine {

class Camera;
class ParticleEmitter;
class ParticleEntity;
class ProgramGL;
class RenderContextGL;

// What the fade, texture animation and ground clamp uniforms of one emitter are.
struct ParticleUniforms
{
    float fadeParms[3];
    float textureAnimParms[4];
    float clampToGroundPlane;
};
// textureWidth is the emitter texture's width (0 without one).
ParticleUniforms computeParticleUniforms(const ParticleEmitter& emitter, int textureWidth);
// The entity's distance-fade factor at camera distance d: 1 without a fade range, at most 1,
// a step at start when end equals start.
float particleDistanceFade(float start, float end, float d);

class ParticleRendererGL
{
public:
    static constexpr int kVertexSize = 48;
    static constexpr int kParticleBytes = 4 * kVertexSize;
    // Live particles per draw: as many quads as the stream buffer holds.
    static constexpr int kBatchParticles = 0x100000 / kParticleBytes;

    explicit ParticleRendererGL(RenderContextGL* context);
    ~ParticleRendererGL();
    ParticleRendererGL(const ParticleRendererGL&) = delete;
    ParticleRendererGL& operator=(const ParticleRendererGL&) = delete;

    void render(Camera* camera, ParticleEntity* entity, bool diffuseMapping, const core::Mat4& clipMatrix);

    ProgramGL* getProgram() const { return m_program.get(); }
    ProgramGL* getHeightmapProgram() const { return m_heightmapProgram.get(); }

private:
    RenderContextGL* m_context;
    GLuint m_vertexArray;
    core::ScopedPtr<ProgramGL> m_program;
    core::ScopedPtr<ProgramGL> m_heightmapProgram;
};

} // namespace engine
