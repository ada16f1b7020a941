/*
 * Blurs a texture by running one program twice with source and target swapped, so the result ends
 * up where it began. The fixed-function state is set once before the loop, and the sample offsets
 * are rebuilt for each pass.
 */
#include "engine/gl/BlurFilterGL.h"

#include "core/src/Exception"
#include "engine/gl/ProgramGL.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/TextureGL.h"

namespace engine {

BlurFilterGL::BlurFilterGL(RenderContextGL* context) : m_context(context)
{
    m_program.reset(new ProgramGL("shaders/gl/Blur.vsh", "shaders/gl/Blur.fsh"));
}

BlurFilterGL::~BlurFilterGL() = default;

void BlurFilterGL::apply(TextureGL* texture, TextureGL* temporary)
{
    // Both passes take their texel steps from the size of texture, so a temporary of another size
    // would be sampled at wrong distances.
    if (!temporary || temporary->m_width != texture->m_width || temporary->m_height != texture->m_height)
        throw core::Exception("Blur temporary texture must be %dx%d", int(texture->m_width), int(texture->m_height));
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glDisable(GL_CULL_FACE);
    glDisable(GL_STENCIL_TEST);
    m_context->setBlendMode(0);
    ProgramGL* program = m_program.get();
    m_context->setProgram(program);
    const float w = float(texture->m_width), h = float(texture->m_height);
    // One seventh: seven equal weights add up to 1 and keep the overall brightness.
    const float weight = 0.14285715f;
    // Within a pass the two entries differ, because reading a texture while rendering into it is
    // undefined in GL.
    TextureGL* const targets[2] = {temporary, texture};
    TextureGL* const inputs[2] = {texture, temporary};
    for (int pass = 0; pass < 2; ++pass) {
        m_context->setRenderTargets(targets[pass], nullptr, 0, 0);
        // Linear/Clamp stays on the input: a map blurred once samples linearly from then on.
        m_context->setTexture("g_tex", inputs[pass], 1, 1, 0);
        glUniform2f(program->findUniform("g_invTexRes"), 1.0f / w, 1.0f / h);
        float samples[21];
        // Fills seven triples of x offset, y offset and weight. For k = -1 the triple starts at
        // index 6, and with a width of 512 its x offset is -1/512 in the first pass and 0 in the
        // second.
        for (int k = -3; k <= 3; ++k) {
            float* s = samples + (k + 3) * 3;
            s[0] = pass == 0 ? float(k) / w : 0.0f;
            s[1] = pass == 0 ? 0.0f : float(k) / h;
            s[2] = weight;
        }
        glUniform3fv(program->findUniform("g_samples"), 7, samples);
        m_context->drawFullscreenQuad();
    }
}

} // namespace engine
