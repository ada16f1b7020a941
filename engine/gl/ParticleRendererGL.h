// Draws the particles of a particle entity: every live record of every emitter goes into the
// stream buffer as a four-vertex quad, and the vertex program evaluates its motion, fading,
// colour table, texture frames, rotation and ground clamp from the emitter's parameters.
#pragma once

#include "core/src/Mat"
#include "core/src/ScopedPtr"
#include "engine/gl/GL.h"

namespace engine {

class Camera;
class ParticleEntity;
class ProgramGL;
class RenderContextGL;

class ParticleRendererGL
{
public:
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
