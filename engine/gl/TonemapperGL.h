// The last pass of the light pre-pass frame: the floating-point frame buffer onto the window or
// a render target, saturation about the luminance and clamped to 0..1.
#pragma once

#include "core/src/ScopedPtr"
#include "engine/scene/Tonemapper.h"

namespace engine {

class ProgramGL;
class RenderContextGL;
class TextureGL;

class TonemapperGL : public Tonemapper
{
public:
    explicit TonemapperGL(RenderContextGL* context);
    ~TonemapperGL() override;
    TonemapperGL(const TonemapperGL&) = delete;
    TonemapperGL& operator=(const TonemapperGL&) = delete;

    // Null target: the window. The viewport is the caller's.
    void apply(TextureGL* source, TextureGL* target);

    ProgramGL* getProgram() const { return m_program.get(); }

private:
    RenderContextGL* m_context;
    core::ScopedPtr<ProgramGL> m_program;
};

} // namespace engine
