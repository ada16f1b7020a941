/*
 * Three stages share one pair of dimensions and the textures made for it: prepareDepth fills the
 * depth texture, then apply computes occlusion from it and blurs the result in two passes onto the
 * caller's frame buffer. apply samples whatever prepareDepth last wrote, so prepareDepth has to
 * run first in a frame. Each pass enters through beginPass, which sets target, fixed state and
 * program; only then may textures and uniforms be set, since they go to the bound program. The
 * state is not restored afterwards, so later drawing must set its own depth, culling and blend
 * state.
 */
#include "engine/gl/SSAOFilterGL.h"

#include "engine/gl/ProgramGL.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/TextureGL.h"
#include "engine/render/SSAOParams.h"
#include "engine/scene/Camera.h"

#include <algorithm>

namespace engine {

namespace {

// The null pointer ends the list, which is handed over without a count.
const char* const kOcclusionDefines[] = {"USE_HIGH_QUALITY", nullptr};
// The caller owns the result. Clamping to the edge makes a sample beyond the border repeat the
// border texel instead of wrapping to the opposite side of the screen.
Texture2DGL* newTarget(int width, int height, GLint internalFormat)
{
    return new Texture2DGL(width, height, 1, internalFormat, GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, GL_RGBA);
}

} // namespace

SSAOFilterGL::SSAOFilterGL(RenderContextGL* context, int width, int height)
    : m_context(context), m_width(0), m_height(0)
{
    createBuffers(width, height);
    m_programs[PrepareDepth].reset(new ProgramGL("shaders/gl/AmbientOcclusionPrepareDepth.vsh",
                                                 "shaders/gl/AmbientOcclusionPrepareDepth.fsh"));
    m_programs[Occlusion].reset(new ProgramGL("shaders/gl/AmbientOcclusion.vsh", "shaders/gl/AmbientOcclusion.fsh"));
    {
        // The stages are compiled one by one here so that the fragment stage can take the defines;
        // the sources are the same two files as the plain occlusion program's.
        ShaderStageGL vertex(compileShaderFile("shaders/gl/AmbientOcclusion.vsh", GL_VERTEX_SHADER, nullptr));
        ShaderStageGL fragment(
            compileShaderFile("shaders/gl/AmbientOcclusion.fsh", GL_FRAGMENT_SHADER, kOcclusionDefines));
        m_programs[HighQualityOcclusion].reset(new ProgramGL(vertex.get(), fragment.get()));
    }
    m_programs[BlurX].reset(new ProgramGL("shaders/gl/AmbientOcclusionBlur.vsh", "shaders/gl/AmbientOcclusionBlurX.fsh"));
    m_programs[BlurY].reset(new ProgramGL("shaders/gl/AmbientOcclusionBlur.vsh", "shaders/gl/AmbientOcclusionBlurY.fsh"));

    // The texels' memory order is GL_BGRA's.
    uint8_t texels[64];
    ssaoRotationTexels(texels);
    // GL_REPEAT tiles the 4 x 4 texels over the whole screen, and nearest filtering keeps
    // neighbouring rotations from being mixed into one.
    m_rotationTexture.reset(new Texture2DGL(4, 4, 1, GL_RGBA8, GL_NEAREST, GL_NEAREST, GL_REPEAT, GL_RGBA));
    // Writes to the texture bound to GL_TEXTURE_2D, so this relies on the one just created still
    // being bound. The array fits exactly: 4 x 4 texels of 4 bytes are 64.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_BGRA, GL_UNSIGNED_BYTE, texels);
    checkGLError("SSAOFilterGL");
}

// The textures go first, then the programs; each checks that its context still exists.
SSAOFilterGL::~SSAOFilterGL()
{
    m_rotationTexture.reset();
    m_blurTexture.reset();
    m_occlusionTexture.reset();
    m_depthTexture.reset();
    for (int i = ProgramCount - 1; i >= 0; --i)
        m_programs[i].reset();
}

void SSAOFilterGL::createBuffers(int width, int height)
{
    // A size of 0 becomes 1, which keeps the reciprocals 1 / m_width and 1 / m_height used by the
    // passes finite.
    m_width = std::max(width, 1);
    m_height = std::max(height, 1);
    // The old textures are replaced, so a pointer taken earlier from a getter must be fetched
    // again after this call.
    m_depthTexture.reset(newTarget(m_width, m_height, GL_R16F));
    m_occlusionTexture.reset(newTarget(m_width, m_height, GL_RGBA16F));
    m_blurTexture.reset(newTarget(m_width, m_height, GL_RG16F));
    checkGLError("SSAOFilterGL::createBuffers");
}

// Uniform calls act on the current program, so a pass sets its uniforms only after this has
// returned.
void SSAOFilterGL::beginPass(TextureGL* target, Program program)
{
    m_context->setRenderTargets(target, nullptr, 0, 0);
    glDepthMask(GL_FALSE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    // Needed on every pass: the vertical blur leaves blend mode 2 behind, and the next frame's
    // depth pass would otherwise start with it.
    m_context->setBlendMode(0);
    m_context->setProgram(m_programs[program].get());
}

void SSAOFilterGL::prepareDepth(TextureGL* geometryBuffer)
{
    if (!geometryBuffer)
        return;
    beginPass(m_depthTexture.get(), PrepareDepth);
    ProgramGL* program = m_programs[PrepareDepth].get();
    m_context->setTexture("g_geometryBuffer", geometryBuffer, -1, -1, 0);
    // The size of one texel in texture coordinates: a width of 800 gives 1 / 800 = 0.00125.
    glUniform2f(program->findUniform("g_invScreenSize"), 1.0f / float(m_width), 1.0f / float(m_height));
    m_context->drawFullscreenQuad();
    checkGLError("SSAOFilterGL::prepareDepth");
}

void SSAOFilterGL::apply(Camera* camera, TextureGL* geometryBuffer, TextureGL* frameBuffer)
{
    if (!camera || !geometryBuffer || !frameBuffer)
        return;
    const core::Vec2 invSize(1.0f / float(m_width), 1.0f / float(m_height));
    const core::Vec2 screenToView = ssaoScreenToView(camera->getInverseProjectionMatrix(), m_width, m_height);

    // Uniform locations belong to one program, so the choice is kept in a variable and used both
    // for binding and for every lookup below.
    const Program occlusion = m_quality > 0 ? HighQualityOcclusion : Occlusion;
    beginPass(m_occlusionTexture.get(), occlusion);
    ProgramGL* program = m_programs[occlusion].get();
    m_context->setTexture("g_geometryBuffer", geometryBuffer, -1, -1, 0);
    m_context->setTexture("g_depthBuffer", m_depthTexture.get(), -1, -1, 1);
    m_context->setTexture("g_rotTex", m_rotationTexture.get(), -1, -1, 2);
    // Makes unit 0 active again after units 0 to 2 were filled, because GL's texture binding and
    // upload calls act on the active unit.
    glActiveTexture(GL_TEXTURE0);
    glUniformMatrix4fv(program->findUniform("g_invProjectionMatrix"), 1, GL_FALSE,
                       camera->getInverseProjectionMatrix().m);
    glUniform1f(program->findUniform("g_invNear"), 1.0f / camera->getNear());
    // The count is in two-float vectors, not floats, so the kernel must lie in memory as
    // consecutive pairs from its first element.
    glUniform2fv(program->findUniform("g_samples"), kSSAOKernelSize, &kSSAOKernel[0][0]);
    glUniform1f(program->findUniform("g_pixRadius"), kSSAOPixelRadius);
    glUniform2f(program->findUniform("g_screenToView"), screenToView.x, screenToView.y);
    glUniform2f(program->findUniform("g_invScreenSize"), invSize.x, invSize.y);
    glUniform1f(program->findUniform("g_ssaoIntensity"), ssaoIntensityParam(m_intensity));
    m_context->drawFullscreenQuad();
    checkGLError("SSAOFilterGL occlusion");

    // Each array holds four offsets of two floats, the count of 4 that blurPass uploads.
    float horizontal[8], vertical[8];
    ssaoBlurOffsets(invSize.x, invSize.y, horizontal, vertical);
    // The occlusion goes through the blur texture to the frame buffer, so no pass reads the
    // texture it renders to. The horizontal pass must come first, as the vertical one reads its
    // result.
    blurPass(BlurX, m_occlusionTexture.get(), m_blurTexture.get(), horizontal);
    blurPass(BlurY, m_blurTexture.get(), frameBuffer, vertical);
}

void SSAOFilterGL::blurPass(Program which, TextureGL* source, TextureGL* target, const float offsets[8])
{
    // Must precede the blend mode change below, because beginPass sets the mode back to 0.
    beginPass(target, which);
    // The vertical pass multiplies the frame buffer by the visibility.
    if (which == BlurY)
        m_context->setBlendMode(2);
    ProgramGL* program = m_programs[which].get();
    m_context->setTexture("g_ssaoBuffer", source, -1, -1, 0);
    glUniform1f(program->findUniform("g_threshold"), kSSAOBlurThreshold);
    glUniform2fv(program->findUniform("g_offset"), 4, offsets);
    glUniform2f(program->findUniform("g_invScreenSize"), 1.0f / float(m_width), 1.0f / float(m_height));
    m_context->drawFullscreenQuad();
    checkGLError(which == BlurX ? "SSAOFilterGL blur X" : "SSAOFilterGL blur Y");
}

} // namespace engine
