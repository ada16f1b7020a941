// The GL fog filter. The notebook path reads its colour and range; the light pre-pass frame calls
// apply: a full-screen pass that blends fog over the frame buffer by the scene's view depth,
// then the fog particles as camera-facing quads that fade into the scene.
#pragma once

#include "core/src/ScopedPtr"
#include "engine/gl/GL.h"
#include "engine/scene/FogFilter.h"

namespace engine {

class Camera;
class ProgramGL;
class RenderContextGL;
class TextureGL;

class FogFilterGL : public FogFilter
{
public:
    // The fog programs, in creation order.
    enum Program
    {
        Linear = 0,
        LinearLit,
        Exp,
        Dense,
        ProgramCount
    };
    // Each draw call holds at most this many particles: their vertices fill the stream buffer.
    static const int kBatchParticles;

    // Programs built first: their errors propagate.
    explicit FogFilterGL(RenderContextGL* context);
    ~FogFilterGL() override;

    // The program of a fog mode: 0 linear, 1 exp, 3 dense, 2 and any other value linear_lit.
    static Program programForMode(int mode);

    // The fog pass onto the frame buffer, then the particles when there are any and their size
    // is positive; nothing without a camera. depthTexture holds view depth and gives the screen
    // size.
    void apply(Camera* camera, TextureGL* depthTexture, TextureGL* frameBuffer);
    // Into the current render target.
    void renderParticles(Camera* camera, TextureGL* depthTexture);

    RenderContextGL* getContext() const { return m_context; }
    ProgramGL* getProgram(Program p) const { return m_programs[p].get(); }
    ProgramGL* getParticleProgram() const { return m_particleProgram.get(); }

private:
    RenderContextGL* m_context;
    GLuint m_vertexArray;
    int m_generation;
    core::ScopedPtr<ProgramGL> m_programs[ProgramCount];
    core::ScopedPtr<ProgramGL> m_particleProgram;
};

} // namespace engine
