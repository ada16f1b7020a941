/*
 * Blends fog over a frame buffer and then draws soft particles on top, both reading the scene's
 * depth texture. apply() picks one of four programs by fog mode, sends the fog settings and draws
 * a full-screen quad, then calls renderParticles(), which draws into the target that apply() has
 * bound. Particles are expanded to quads in the context's shared stream buffer, batch by batch.
 * The programs and the vertex array are built once in the constructor.
 */
#include "engine/gl/FogFilterGL.h"

#include "engine/gl/ProgramGL.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/RenderableTextureGL.h"
#include "engine/gl/RendererDefaultsGL.h"
#include "engine/gl/TextureGL.h"
#include "engine/render/FogParams.h"
#include "engine/scene/Camera.h"
#include "engine/scene/Renderer.h"

#include <algorithm>

namespace engine {

namespace {

// Indexed by the Program enum, so the order here must follow it.
const char* const kProgramDefines[FogFilterGL::ProgramCount] = {"FOG_LINEAR", "FOG_LINEAR_LIT", "FOG_EXP",
                                                                "FOG_DENSE"};

// A particle is a quad of four vertices.
const int kParticleBytes = 4 * int(sizeof(FogParticleVertex));

void uniformMatrix(ProgramGL* program, const char* name, const core::Mat4& m)
{
    glUniformMatrix4fv(program->findUniform(name), 1, GL_FALSE, m.m);
}

// Binds directly on unit 0 and leaves the texture's own sampling settings as they are. The program
// must already be in use, since glUniform1i writes to the current one.
void bindDepth(ProgramGL* program, TextureGL* depthTexture)
{
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, depthTexture->m_name);
    glUniform1i(program->findUniform("g_depthBuffer"), 0);
}

} // namespace

// The division rounds down so that a full batch still fits: with a 1000-byte buffer and 112-byte
// particles it would give 8 particles, or 896 bytes.
const int FogFilterGL::kBatchParticles = RenderContextGL::kStreamBufferSize / kParticleBytes;

FogFilterGL::FogFilterGL(RenderContextGL* context)
    : m_context(context), m_vertexArray(0), m_generation(g_glContextGeneration)
{
    // Compiled once and linked into the four fog programs, which differ only in the fragment
    // stage's define.
    ShaderStageGL vertex(compileShaderFile("shaders/gl/Fog.vsh", GL_VERTEX_SHADER, nullptr));
    for (int i = 0; i < ProgramCount; ++i) {
        const char* const defines[] = {kProgramDefines[i], nullptr};
        ShaderStageGL fragment(compileShaderFile("shaders/gl/Fog.fsh", GL_FRAGMENT_SHADER, defines));
        m_programs[i].reset(new ProgramGL(vertex.get(), fragment.get()));
    }
    m_particleProgram.reset(new ProgramGL("shaders/gl/FogParticle.vsh", "shaders/gl/FogParticle.fsh"));

    glGenVertexArrays(1, &m_vertexArray);
    glBindVertexArray(m_vertexArray);
    // Attribute 0 takes the position and 4 the remaining four floats. The vertex array remembers
    // that they are enabled; their pointers are set per batch.
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(4);
    glBindVertexArray(0);
    // The destructor does not run for a throwing constructor; the programs free themselves.
    try {
        checkGLError("FogFilterGL");
    } catch (...) {
        glDeleteVertexArrays(1, &m_vertexArray);
        m_vertexArray = 0;
        throw;
    }
}

FogFilterGL::~FogFilterGL()
{
    // A script may hold the filter beyond its renderer's context.
    if (m_vertexArray && m_generation == g_glContextGeneration)
        glDeleteVertexArrays(1, &m_vertexArray);
    m_particleProgram.reset();
    for (int i = ProgramCount - 1; i >= 0; --i)
        m_programs[i].reset();
}

FogFilterGL::Program FogFilterGL::programForMode(int mode)
{
    switch (mode) {
    case int(FogMode::Linear): return Linear;
    case int(FogMode::Exp): return Exp;
    case int(FogMode::Dense): return Dense;
    default: return LinearLit;
    }
}

void FogFilterGL::apply(Camera* camera, TextureGL* depthTexture, TextureGL* frameBuffer)
{
    if (!camera || !depthTexture)
        return;
    m_context->setRenderTargets(frameBuffer, nullptr, 0, 0);
    glDepthMask(GL_FALSE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    m_context->setBlendMode(3);
    ProgramGL* program = m_programs[programForMode(m_fogMode)].get();
    m_context->setProgram(program);
    bindDepth(program, depthTexture);

    uniformMatrix(program, "g_invProjectionMatrix", camera->getInverseProjectionMatrix());
    // The near distance must not be 0.
    glUniform1f(program->findUniform("g_invNear"), 1.0f / camera->getNear());
    glUniform1f(program->findUniform("g_far"), camera->getFar());
    // The floor of 1 keeps a texture of size 0 from causing a division by zero; a width of 1920
    // gives about 0.00052.
    glUniform2f(program->findUniform("g_invScreenSize"), 1.0f / float(std::max(depthTexture->m_width, 1)),
                1.0f / float(std::max(depthTexture->m_height, 1)));
    glUniform3f(program->findUniform("g_fogColor"), m_fogColor.x, m_fogColor.y, m_fogColor.z);
    const core::Vec2 range = fogRangeParams(m_fogRange.x, m_fogRange.y);
    glUniform2f(program->findUniform("g_fogParams"), range.x, range.y);
    glUniform1f(program->findUniform("g_fogDensity"), fogDensityParam(m_fogDensity));
    // Converted on each call because the direction in view space changes as the camera turns.
    const core::Vec3 light = fogLightDirectionInView(m_fogLightDirection, camera->getWorldToLocalMatrix());
    glUniform3f(program->findUniform("g_lightDirection"), light.x, light.y, light.z);
    m_context->drawFullscreenQuad();
    // Checked before the particles so that an error is reported under the right pass.
    checkGLError("fog pass");

    if (m_particles.size() > 0 && m_particleSize > 0.0f)
        renderParticles(camera, depthTexture);
}

void FogFilterGL::renderParticles(Camera* camera, TextureGL* depthTexture)
{
    // Tested again because this method is public and can be called without apply(). Such a caller
    // must have bound the render target itself.
    if (!camera || !depthTexture)
        return;
    ProgramGL* program = m_particleProgram.get();
    m_context->setProgram(program);
    m_context->setBlendMode(5);
    glDisable(GL_CULL_FACE);
    // The target has no depth attachment: the test passes everything, and the shader compares
    // with the scene depth itself.
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);

    uniformMatrix(program, "g_modelView", core::Mat4(camera->getWorldToLocalMatrix()));
    // The depth range matrix stands last in the product so that it acts on the projected position.
    uniformMatrix(program, "g_proj", camera->getProjectionMatrix() * g_glDepthRangeMatrix);
    glUniform2f(program->findUniform("g_invScreenSize"), 1.0f / float(std::max(depthTexture->m_width, 1)),
                1.0f / float(std::max(depthTexture->m_height, 1)));
    glUniform1f(program->findUniform("g_particleSize"), m_particleSize);
    glUniform3f(program->findUniform("g_particleColor"), m_particleColor.x, m_particleColor.y, m_particleColor.z);
    bindDepth(program, depthTexture);
    TextureGL* texture = m_particleTexture ? static_cast<RenderableTextureGL*>(m_particleTexture.get())->getTexture()
                                           : nullptr;
    // Without a particle texture a white one takes its place, so the same program serves both
    // cases.
    if (!texture)
        texture = g_whiteTextureGL->getTexture();
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(texture->m_target, texture->m_name);
    glUniform1i(program->findUniform("g_texture"), 1);
    // Back to unit 0, so that later binds that do not choose a unit do not land on the particle
    // texture's.
    glActiveTexture(GL_TEXTURE0);

    // In batches that each fill at most the stream buffer, so that no count is too many.
    glBindVertexArray(m_vertexArray);
    const int count = m_particles.size();
    for (int first = 0; first < count; first += kBatchParticles) {
        // With room for 1000 particles, 2500 are drawn as 1000, 1000 and 500.
        const int batch = std::min(kBatchParticles, count - first);
        int offset = 0;
        FogParticleVertex* out =
            static_cast<FogParticleVertex*>(m_context->allocStreamVertices(batch * kParticleBytes, offset));
        // Leaves the loop rather than the method, so the vertex array is still unbound and errors
        // are still checked below.
        if (!out)
            break;
        fillFogParticleQuads(m_particles.data() + first, batch, out);
        const uintptr_t base = uintptr_t(offset);
        // The pointers are byte offsets into the stream buffer, and each allocation may start
        // elsewhere, so they are set again for each batch. The second attribute begins at 12,
        // after three floats of position.
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(FogParticleVertex), reinterpret_cast<const void*>(base));
        glVertexAttribPointer(4, 4, GL_FLOAT, GL_FALSE, sizeof(FogParticleVertex),
                              reinterpret_cast<const void*>(base + 12));
        m_context->drawStreamVertices(BatchQuads, 4 * batch);
        g_renderStats.drawSegments += 1;
        // A quad counts as two triangles, so a batch of 500 adds 1000.
        g_renderStats.renderTriangles += 2 * batch;
    }
    glBindVertexArray(0);
    checkGLError("fog particles");
}

} // namespace engine
