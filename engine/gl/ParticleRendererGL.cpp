/*
 * Draws a particle entity emitter by emitter with one of two programs, the second of which reads a
 * heightmap. For each emitter it sets blending, culling, uniforms and textures, then lets the
 * shared batching code fill stream memory through one callback and draw it through another. The
 * two callbacks share the byte offset of the current batch, so each allocation has to be drawn
 * before the next is made. Depth testing and depth writes are left to the caller.
 */
#include "engine/gl/ParticleRendererGL.h"

#include "engine/gl/ProgramGL.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/RenderableTextureGL.h"
#include "engine/gl/RendererDefaultsGL.h"
#include "engine/gl/TextureGL.h"
#include "engine/render/ParticleDraw.h"
#include "engine/scene/Camera.h"
#include "engine/scene/ParticleEmitter.h"
#include "engine/scene/ParticleEmitterState.h"
#include "engine/scene/ParticleEntity.h"
#include "engine/scene/Renderer.h"

namespace engine {

namespace {

// render asks for quads * 4 * kParticleVertexSize bytes per batch, so a full batch has to fit the
// buffer in one allocation.
static_assert(kParticleBatch * 4 * kParticleVertexSize <= RenderContextGL::kStreamBufferSize,
              "a particle batch fits the stream buffer");

// Gives null for an emitter or entity without a texture. The cast is unchecked and relies on
// textures here being GL ones.
TextureGL* glTexture(RenderableTexture* texture)
{
    return texture ? static_cast<RenderableTextureGL*>(texture)->getTexture() : nullptr;
}

} // namespace

ParticleRendererGL::ParticleRendererGL(RenderContextGL* context) : m_context(context), m_vertexArray(0)
{
    // The list ends with a null pointer, which is where the define insertion stops. The vertex
    // file is compiled twice, plain and with HEIGHTMAP defined as 1, and both programs share the
    // one fragment stage.
    const char* const heightmap[] = {"HEIGHTMAP", nullptr};
    ShaderStageGL vertex(compileShaderFile("shaders/gl/ParticleSystem.vsh", GL_VERTEX_SHADER, nullptr));
    ShaderStageGL vertexHeightmap(compileShaderFile("shaders/gl/ParticleSystem.vsh", GL_VERTEX_SHADER, heightmap));
    ShaderStageGL fragment(compileShaderFile("shaders/gl/ParticleSystem.fsh", GL_FRAGMENT_SHADER, nullptr));
    m_program.reset(new ProgramGL(vertex.get(), fragment.get()));
    m_heightmapProgram.reset(new ProgramGL(vertexHeightmap.get(), fragment.get()));

    glGenVertexArrays(1, &m_vertexArray);
    // The vertex array records which attributes are enabled, so this is done once; the pointers
    // depend on the batch offset and are set at each draw. The numbers index glAttributeNames: 0
    // position, 8 velocity, 4 texcoord, 9 particleParms.
    glBindVertexArray(m_vertexArray);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(8);
    glEnableVertexAttribArray(4);
    glEnableVertexAttribArray(9);
    glBindVertexArray(0);
    checkGLError("ParticleRendererGL");
}

ParticleRendererGL::~ParticleRendererGL()
{
    if (m_vertexArray)
        glDeleteVertexArrays(1, &m_vertexArray);
    m_heightmapProgram.reset();
    m_program.reset();
}

// A null camera or entity draws nothing. Blend mode, program and disabled culling stay as the last
// emitter set them.
void ParticleRendererGL::render(Camera* camera, ParticleEntity* entity, bool diffuseMapping,
                                const core::Mat4& clipMatrix)
{
    if (!camera || !entity)
        return;
    drawnEmitters(*entity, *camera, [&](ParticleEmitterState* state, ParticleEmitter* emitter, float opacity,
                                        const core::Mat4x3& localToWorld) {
        m_context->setBlendMode(emitter->m_blendMode == 1 ? 5 : 3);
        glDisable(GL_CULL_FACE);

        // Ground clamping through the heightmap needs both the emitter's flag and a heightmap on
        // the entity; if either is missing the plain program is used.
        TextureGL* heightmap = emitter->m_clampToGroundPlane ? glTexture(entity->getHeightmap()) : nullptr;
        ProgramGL* program = heightmap ? m_heightmapProgram.get() : m_program.get();
        m_context->setProgram(program);

        // An emitter without a texture draws white.
        TextureGL* texture = glTexture(emitter->m_texture.get());
        if (!texture || !diffuseMapping)
            texture = g_whiteTextureGL ? g_whiteTextureGL->getTexture() : nullptr;
        // The width comes from the emitter's own texture even when white is bound in its place.
        // With diffuse mapping off, a 256 texel wide texture still gives 256, so the uniforms
        // computed from the width do not change with that switch.
        int textureWidth = texture ? texture->m_width : 0;
        if (emitter->m_texture.get() && glTexture(emitter->m_texture.get()))
            textureWidth = glTexture(emitter->m_texture.get())->m_width;
        const ParticleUniforms u = computeParticleUniforms(*emitter, textureWidth, 0.0f);

        // Object-space particles are carried along by the entity's transform. The others get the
        // identity, which leaves their positions as stored.
        core::Mat4 toWorld = emitter->m_objectSpace ? core::Mat4(localToWorld) : core::Mat4();
        core::Mat4 view(camera->getWorldToLocalMatrix());
        core::Mat4 projection = camera->getProjectionMatrix() * g_glDepthRangeMatrix;
        if (camera->getUserClipPlaneMask() == 1)
            projection = projection * clipMatrix;
        glUniformMatrix4fv(program->getUniformLocation(U_LocalToWorld), 1, GL_FALSE, toWorld.m);
        // This uniform gets the view matrix alone, because the model part travels separately in
        // U_LocalToWorld.
        glUniformMatrix4fv(program->getUniformLocation(U_ModelView), 1, GL_FALSE, view.m);
        glUniformMatrix4fv(program->getUniformLocation(U_Proj), 1, GL_FALSE, projection.m);
        glUniform3fv(program->getUniformLocation(U_FadeParms), 1, u.fadeParms);
        glUniform4fv(program->getUniformLocation(U_TextureAnimParms), 1, u.textureAnimParms);
        glUniform3f(program->getUniformLocation(U_Gravity), emitter->m_gravity.x, emitter->m_gravity.y,
                    emitter->m_gravity.z);
        glUniform1f(program->getUniformLocation(U_AirResistance), emitter->m_airResistance);
        glUniform2f(program->getUniformLocation(U_RotationParams), emitter->m_rotationSpeed,
                    emitter->m_randomInitialRotation ? 6.2831855f : 0.0f);
        glUniform1f(program->getUniformLocation(U_ClampToGroundPlane), u.clampToGroundPlane);
        glUniform1f(program->getUniformLocation(U_DepthBias), emitter->m_depthBias);
        // Four colours of three floats each, matching the count of 4 in the upload below.
        float colours[12];
        particleColourTable(*emitter, colours);
        glUniform3fv(program->getUniformLocation(U_ColorTable), 4, colours);
        glUniform1f(program->getUniformLocation(U_Opacity), opacity);

        if (texture) {
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(texture->m_target, texture->m_name);
            glUniform1i(program->getUniformLocation(U_Texture), 0);
            m_context->setSamplerState(texture, -1, 1);
        }
        // The heightmap goes on unit 1 so that it does not displace the particle texture on unit
        // 0. Unit 0 is made active again at the end for whatever binds next.
        if (heightmap) {
            glActiveTexture(GL_TEXTURE1);
            glBindTexture(heightmap->m_target, heightmap->m_name);
            glUniform1i(program->findUniform("g_heightmap"), 1);
            m_context->setSamplerState(heightmap, 1, 1);
            glActiveTexture(GL_TEXTURE0);
        }

        glBindVertexArray(m_vertexArray);
        int offset = 0;
        // Stores the batch's start in offset, which draw reads by reference.
        auto alloc = [&](int quads) {
            return static_cast<ParticleVertex*>(m_context->allocStreamVertices(quads * 4 * kParticleVertexSize, offset));
        };
        // A vertex is laid out as position at byte 0, velocity at 12, texcoord at 24 and four
        // parameters at 32, ending at 48. With a batch at offset 4800 the velocity pointer is
        // 4812. GL records the array buffer bound at the time of each pointer call, so the stream
        // buffer must still be bound here.
        auto draw = [&](int quads) {
            const uintptr_t base = uintptr_t(offset);
            const int size = kParticleVertexSize;
            glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, size, reinterpret_cast<const void*>(base));
            glVertexAttribPointer(8, 3, GL_FLOAT, GL_FALSE, size, reinterpret_cast<const void*>(base + 12));
            glVertexAttribPointer(4, 2, GL_FLOAT, GL_FALSE, size, reinterpret_cast<const void*>(base + 24));
            glVertexAttribPointer(9, 4, GL_FLOAT, GL_FALSE, size, reinterpret_cast<const void*>(base + 32));
            m_context->drawStreamVertices(BatchQuads, quads * 4);
        };
        drawParticleBatches(*state, true, alloc, draw);
    });
}

} // namespace engine
