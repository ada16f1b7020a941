// A separable 7-tap box blur of a texture, in place through a temporary of the same size: the
// spot-light shadow maps' soft edges.
#pragma once

#include "core/src/ScopedPtr"

namespace engine {

class ProgramGL;
class RenderContextGL;
class TextureGL;

class BlurFilterGL
{
public:
    explicit BlurFilterGL(RenderContextGL* context);
    ~BlurFilterGL();
    BlurFilterGL(const BlurFilterGL&) = delete;
    BlurFilterGL& operator=(const BlurFilterGL&) = delete;

    // Horizontally into temporary, then vertically back into texture. Both keep Linear/Clamp
    // sampling afterwards; the viewport is the caller's. Throws "Blur temporary texture must be
    // %dx%d" when temporary is missing or of another size.
    void apply(TextureGL* texture, TextureGL* temporary);

    ProgramGL* getProgram() const { return m_program.get(); }

private:
    RenderContextGL* m_context;
    core::ScopedPtr<ProgramGL> m_program;
};

} // namespace engine
