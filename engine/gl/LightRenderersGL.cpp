/*
 * Adds each light to the light buffer by drawing a full-screen quad whose program reads the
 * geometry and glossiness buffers. Point and spot draws follow a fixed order: scissor rectangle,
 * optional volume mark in the stencil, shared program set-up, light uniforms, then the quad. The
 * directional draw sets no scissor and uses the stencil to cut a cascade off at its far end. GL
 * state carries over from step to step and from light to light, so the order matters, and a path
 * that marks the stencil also resets its marks. Matrices act on row vectors, so products read left
 * to right.
 */
#include "engine/gl/LightRenderersGL.h"

#include "engine/gl/ProgramGL.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/RenderableTextureGL.h"
#include "engine/gl/RendererDefaultsGL.h"
#include "engine/gl/TextureGL.h"
#include "engine/render/LightMath.h"
#include "engine/render/ShadowMath.h"
#include "engine/scene/Camera.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/Node.h"
#include "engine/scene/Renderer.h"

#include <cmath>

namespace engine {

namespace {

// Passes null through, so a default texture that was not created reaches the bind call as null
// instead of being dereferenced here.
TextureGL* textureOf(RenderableTextureGL* texture)
{
    return texture ? texture->getTexture() : nullptr;
}

// Writes to the program that is current, so setProgram has to come first. GL ignores a location of
// -1, so a uniform the linker dropped needs no test here.
void uploadVec3(GLint location, const core::Vec3& v)
{
    glUniform3f(location, v.x, v.y, v.z);
}

// The geometry and glossiness buffers on units 0 and 1.
void bindLightBuffers(RenderContextGL* context, Texture2DGL* geometry, Texture2DGL* glossiness, ProgramGL* program)
{
    context->bindTexture(geometry, 0, program->getUniformLocation(U_GeometryBuffer), kKeepSamplerState,
                         kKeepSamplerState);
    context->bindTexture(glossiness, 1, program->findUniform("g_glossinessBuffer"), kKeepSamplerState,
                         kKeepSamplerState);
}

} // namespace

AmbientLightRendererGL::AmbientLightRendererGL(RenderContextGL* context) : m_context(context)
{
    m_program.reset(new ProgramGL("shaders/gl/AmbientLight.vsh", "shaders/gl/AmbientLight.fsh"));
}

ShadowingLightRendererGL::ShadowingLightRendererGL(RenderContextGL* context, const char* vertexFile,
                                                   const char* fragmentFile, const char* stencilVertexFile)
    : m_context(context)
{
    // The shadow variants link with the plain code until shadows are sampled.
    static const char* const variantDefines[4][3] = {
        {nullptr}, {"CAST_SHADOW", nullptr}, {"SPECULAR", nullptr}, {"SPECULAR", "CAST_SHADOW", nullptr}};
    // One vertex stage is compiled without defines and linked into all four programs; only the
    // fragment stage differs between variants.
    ShaderStageGL vertex(compileShaderFile(vertexFile, GL_VERTEX_SHADER, nullptr));
    ShaderStageGL fragment[4];
    // The index is a bit pattern that beginLight relies on: bit 0 is the shadow, bit 1 the
    // specular term. Reordering variantDefines without changing beginLight would select the wrong
    // program.
    for (int v = 0; v < 4; ++v)
        fragment[v].reset(compileShaderFile(fragmentFile, GL_FRAGMENT_SHADER, variantDefines[v]));
    for (int v = 0; v < 4; ++v)
        m_programs[v].reset(new ProgramGL(vertex.get(), fragment[v].get()));
    m_stencilProgram.reset(new ProgramGL(stencilVertexFile, "shaders/gl/Stencil.fsh"));
}

PointLightRendererGL::PointLightRendererGL(RenderContextGL* context)
    : ShadowingLightRendererGL(context, "shaders/gl/PointLight.vsh", "shaders/gl/PointLight.fsh",
                               "shaders/gl/Stencil.vsh")
{
}

SpotLightRendererGL::SpotLightRendererGL(RenderContextGL* context)
    : ShadowingLightRendererGL(context, "shaders/gl/SpotLight.vsh", "shaders/gl/SpotLight.fsh",
                               "shaders/gl/SpotLightStencil.vsh")
{
}

DirectionalLightRendererGL::DirectionalLightRendererGL(RenderContextGL* context)
    : ShadowingLightRendererGL(context, "shaders/gl/DirectionalLight.vsh", "shaders/gl/DirectionalLight.fsh",
                               "shaders/gl/Stencil.vsh")
{
}

void AmbientLightRendererGL::render(Camera* camera, LightEntity* light, Texture2DGL* geometry, Texture2DGL* glossiness)
{
    // Tested before any GL call, so a skipped light leaves the state as it was.
    if (!lightIsDrawable(*light, camera->getWorldToLocalMatrix()))
        return;
    ProgramGL* program = m_program.get();
    m_context->setProgram(program);
    // The geometry buffer's normals, not whatever the last material left on the units.
    bindLightBuffers(m_context, geometry, glossiness, program);
    glUniform2f(program->getUniformLocation(U_InvScreenSize), 1.0f / float(geometry->m_width),
                1.0f / float(geometry->m_height));
    uploadVec3(program->getUniformLocation(U_LightColor), light->m_lightColor);
    uploadVec3(program->findUniform("g_lightColor2"), light->m_lightColor2);
    uploadVec3(program->findUniform("g_lightColor3"), light->m_lightColor3);
    // With row vectors, row 1 of the world-to-view matrix is the world's y axis (0, 1, 0)
    // expressed in view space, the space of the other light vectors uploaded here.
    uploadVec3(program->findUniform("g_zenith"), camera->getWorldToLocalMatrix().row(1));
    // Ambient light has no volume, so the depth, cull and stencil tests are all switched off and
    // none of them can reject part of the quad.
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glDisable(GL_CULL_FACE);
    glDisable(GL_STENCIL_TEST);
    m_context->setBlendMode(1);
    m_context->drawFullscreenQuad();
}

// Lights one depth slice with two limits. The stencil tag removes what lies at or beyond the end,
// and the depth test of the lit quad, placed at the start, removes what lies before it. With a
// start of 10 and an end of 30, a surface at 40 is tagged 1 and skipped, one at 5 fails the depth
// test, and one at 20 is lit. Without a map both limits are off and the quad covers the whole
// screen.
void DirectionalLightRendererGL::render(Camera* camera, LightEntity* light, Texture2DGL* geometry,
                                        Texture2DGL* glossiness, Texture2DGL* map, const core::Mat4& shadowMatrix,
                                        int cascade, int count, float start, float end)
{
    if (!lightIsDrawable(*light, camera->getWorldToLocalMatrix()))
        return;
    const core::Vec3 direction = lightViewDirection(light, camera);
    // The last cascade has no tag pass and so lights everything beyond its start. With a count of
    // 4, cascades 0 to 2 are tagged and cascade 3 is not.
    if (map && cascade < count - 1) {
        // Tag the scene at or beyond the cascade's end; the cascade then lights stencil 0 only.
        glEnable(GL_DEPTH_TEST);
        glDepthMask(GL_FALSE);
        m_context->setBlendMode(0);
        glEnable(GL_STENCIL_TEST);
        glDisable(GL_CULL_FACE);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glStencilFunc(GL_ALWAYS, 0, 0xFF);
        // Only the depth-pass case counts: where the quad at the cascade's end is not hidden by
        // the scene, the stencil goes from 0 to 1. The colour mask above keeps this pass out of
        // the light buffer.
        glStencilOp(GL_KEEP, GL_KEEP, GL_INCR_WRAP);
        ProgramGL* stencil = m_stencilProgram.get();
        m_context->setProgram(stencil);
        const core::Vec4 projected = core::Vec4(0, 0, end, 1) * camera->getProjectionMatrix();
        core::Mat4 quad;
        // The quad is moved to the depth of the cascade's end. The division by w comes first
        // because the quad is drawn without perspective; the depth range matrix then converts that
        // depth to GL's range.
        quad(3, 2) = projected.z / projected.w;
        const core::Mat4 matrix = quad * g_glDepthRangeMatrix;
        glUniformMatrix4fv(stencil->findUniform("g_viewProjMatrix"), 1, GL_FALSE, matrix.m);
        m_context->drawFullscreenQuad();
    }
    // Has to follow the tag pass, which made the stencil program current; the uniforms below go to
    // the program selected here.
    ProgramGL* program = beginLight(camera, map != nullptr, light, geometry, glossiness);
    uploadVec3(program->findUniform("g_lightDirection"), direction);
    uploadVec3(program->getUniformLocation(U_LightColor), light->m_lightColor);
    // Cascade 0 starts at GL's near plane: 0 would be mid-depth.
    float startZ = map ? -1.0f : 0.0f;
    if (map) {
        // The chain takes a view-space position to world space, then to the cascade's shadow
        // space, then to shadow map coordinates.
        const core::Mat4 toWorld(camera->getLocalToWorldMatrix());
        // GL draws each sample at its texel's centre: no half-texel term.
        const core::Mat4 shadowProj =
            toWorld * shadowMatrix * shadowTextureMatrix(1.0f, map->m_width, map->m_height, false);
        glUniformMatrix4fv(program->findUniform("g_shadowProjMatrix"), 1, GL_FALSE, shadowProj.m);
        m_context->bindTexture(map, 2, program->findUniform("g_shadowMap"), 0, 1);
        m_context->bindTexture(textureOf(g_rotationTextureGL), 3, program->findUniform("g_rotTex"), 0, 0);
        // The count is in pairs, so the array must supply 17 two-component samples, 34 floats, and
        // has to change together with the shader's array.
        glUniform2fv(program->findUniform("g_samples"), 17, g_directionalShadowSamples);
        const core::Vec2 fade = shadowFadeParams(light->m_maxShadowDistance, camera->getFar());
        glUniform2f(program->findUniform("g_shadowFade"), fade.x, fade.y);
        if (cascade > 0) {
            // The same conversion as for the cascade's end, with the depth range matrix applied
            // before the division instead of after. Both give the same depth, so one cascade's end
            // meets the next one's start when the two distances are equal.
            const core::Vec4 projected = core::Vec4(0, 0, start, 1) * (camera->getProjectionMatrix() * g_glDepthRangeMatrix);
            startZ = projected.z / projected.w;
        }
    }
    glUniform1f(program->findUniform("g_cascadeStartZ"), startZ);
    // The depth test is what enforces the slice's start. An unshadowed light has no slice, so its
    // startZ of 0 must not be tested against the scene.
    if (map)
        glEnable(GL_DEPTH_TEST);
    else
        glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glDisable(GL_CULL_FACE);
    glDisable(GL_STENCIL_TEST);
    m_context->setBlendMode(1);
    // Undoes the tag pass's colour mask; without this the light would draw nothing.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (map) {
        glEnable(GL_STENCIL_TEST);
        // Tagged pixels hold 1 and fail. For the last cascade nothing was tagged, so this passes
        // everywhere, provided the stencil came in at 0.
        glStencilFunc(GL_EQUAL, 0, 0xFF);
        glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    }
    m_context->drawFullscreenQuad();
    glClearStencil(0);
    // The tags must go before the next cascade: the pixels cascade 0 tagged as beyond its end are
    // the very ones cascade 1 has to light.
    glClear(GL_STENCIL_BUFFER_BIT);
    glDisable(GL_STENCIL_TEST);
}

void PointLightRendererGL::render(Camera* camera, LightEntity* light, Texture2DGL* geometry, Texture2DGL* glossiness,
                                  TextureGL* cube, int x, int y, int width, int height, int targetHeight)
{
    const core::Vec3 p = lightViewPosition(light, camera);
    const float r = light->getLightRange();
    if (!lightIsDrawable(*light, camera->getWorldToLocalMatrix()))
        return;
    // Sets the scissor before the volume is drawn, so the marks and the quad that consumes them
    // cover the same rectangle. An empty rectangle returns with the scissor state unchanged.
    const int area = computeLightScissorRect(camera, p, r, x, y, width, height, targetHeight);
    if (area == 0)
        return;
    // p.z + r is the sphere's farthest view depth. Depth-fail counting needs the back faces, and a
    // sphere reaching past the far plane would have them clipped, so the volume's depth is checked
    // as well as the area.
    const bool stencil = lightVolumeUsed(area, p.z + r, camera->getFar(), m_volumeMinArea);
    if (stencil)
        renderStencil(camera, light);

    // Comes after renderStencil, which leaves the stencil program current.
    ProgramGL* program = beginLight(camera, cube != nullptr, light, geometry, glossiness);
    uploadVec3(program->findUniform("g_lightPosition"), p);
    uploadVec3(program->getUniformLocation(U_LightColor), light->m_lightColor);
    glUniform1f(program->getUniformLocation(U_InvLightRange), 1.0f / r);
    if (cube) {
        // View space to the light-relative world vector over the range: the cube direction.
        core::Mat4x3 m = camera->getLocalToWorldMatrix();
        // Subtracting the light's world position makes the result relative to the light, and
        // dividing by the range gives it length 1 at the edge. With a range of 10, a point 5 units
        // along world x from the light becomes (0.5, 0, 0).
        m.setTranslation(m.translation() - light->getNode()->getLocalToWorldMatrix().translation());
        const core::Mat4 shadowProj(m * (1.0f / r));
        m_context->bindTexture(cube, 2, program->findUniform("g_shadowCubeMap"), kKeepSamplerState, kKeepSamplerState);
        glUniformMatrix4fv(program->findUniform("g_shadowProjMatrix"), 1, GL_FALSE, shadowProj.m);
    }

    // The lit pixels go back to 0 for the next light.
    drawLightRectangle(stencil, GL_KEEP, "pointlight stencil");
}

void SpotLightRendererGL::render(Camera* camera, LightEntity* light, Texture2DGL* geometry, Texture2DGL* glossiness,
                                 TextureGL* map, int x, int y, int width, int height, int targetHeight)
{
    const SpotLightView spot = spotLightView(light, camera);
    if (!spot.drawable)
        return;
    // The rectangle bounds the whole sphere of the light's range, not the cone, so it may be much
    // larger than the lit area; the stencil volume narrows it.
    const int area = computeLightScissorRect(camera, spot.position, spot.range, x, y, width, height, targetHeight);
    if (area == 0)
        return;
    const bool stencil = spotVolumeUsed(area, spot, camera->getFar(), m_volumeMinArea);
    if (stencil)
        renderStencil(camera, light);

    ProgramGL* program = beginLight(camera, map != nullptr, light, geometry, glossiness);
    uploadVec3(program->findUniform("g_lightPosition"), spot.position);
    uploadVec3(program->findUniform("g_lightDirection"), spot.direction);
    uploadVec3(program->getUniformLocation(U_LightColor), light->m_lightColor);
    const core::Vec2 falloff = spotFalloffParams(spot.angle, light->m_spotSharpness);
    glUniform2f(program->findUniform("g_spotFalloff"), falloff.x, falloff.y);
    glUniform1f(program->getUniformLocation(U_InvLightRange), 1.0f / spot.range);
    if (map) {
        // Every GL spot map is filled whole: k = 1 with the map's own size.
        const core::Mat4 m(camera->getLocalToWorldMatrix() * light->getNode()->getWorldToLocalMatrix());
        // From view space through the world into the light's own space, then through a square
        // projection from 0.1 to the light's range. Angle, near and far must match those the map
        // was rendered with, or the depths will not compare.
        const core::Mat4 shadowProj = m * core::Mat4::makePerspective(spot.angle, 1.0f, 0.1f, spot.range) *
                                      shadowTextureMatrix(1.0f, map->m_width, map->m_height, false);
        m_context->bindTexture(map, 2, program->findUniform("g_shadowMap"), kKeepSamplerState, kKeepSamplerState);
        glUniformMatrix4fv(program->findUniform("g_shadowProjMatrix"), 1, GL_FALSE, shadowProj.m);
    }

    // Every pixel of the rectangle leaves with 0.
    drawLightRectangle(stencil, GL_ZERO, "spotlight stencil");
}

ProgramGL* ShadowingLightRendererGL::beginLight(Camera* camera, bool shadow, LightEntity* light,
                                                Texture2DGL* geometry, Texture2DGL* glossiness)
{
    // A shadowed light with specular gives 1 + 2 = 3, the variant built with both defines.
    ProgramGL* program = m_programs[(shadow ? 1 : 0) + (light->m_specular ? 2 : 0)].get();
    m_context->setProgram(program);
    bindLightBuffers(m_context, geometry, glossiness, program);
    glUniform2f(program->getUniformLocation(U_InvScreenSize), 1.0f / float(geometry->m_width),
                1.0f / float(geometry->m_height));
    glUniform1f(program->findUniform("g_invNear"), 1.0f / camera->getNear());
    glUniformMatrix4fv(program->findUniform("g_invProjectionMatrix"), 1, GL_FALSE,
                       camera->getInverseProjectionMatrix().m);
    return program;
}

// Relies on the scissor left by computeLightScissorRect and, when stencil is true, on marks made
// by renderStencil.
void ShadowingLightRendererGL::drawLightRectangle(bool stencil, GLenum stencilFail, const char* stencilCheck)
{
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glDisable(GL_CULL_FACE);
    glDisable(GL_STENCIL_TEST);
    m_context->setBlendMode(1);
    if (stencil) {
        glEnable(GL_STENCIL_TEST);
        glStencilFunc(GL_EQUAL, 1, 0xFF);
        // With the depth test off, a pixel marked 1 takes the last action and returns to 0 as it
        // is lit. stencilFail decides what happens to a pixel holding another value.
        glStencilOp(stencilFail, GL_ZERO, GL_ZERO);
        checkGLError(stencilCheck);
    }
    m_context->drawFullscreenQuad();
    glDisable(GL_STENCIL_TEST);
    // The scissor also limits glClear, so leaving it on would confine a later stencil clear to
    // this light's rectangle.
    glDisable(GL_SCISSOR_TEST);
}

// Leaves colour writes off until endVolumeStencil is called, so the two must be paired around the
// volume's draw. Culling is off because both faces have to be counted.
void ShadowingLightRendererGL::beginVolumeStencil(Camera* camera)
{
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    m_context->setBlendMode(0);
    glDisable(GL_CULL_FACE);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glEnable(GL_STENCIL_TEST);
    glStencilFunc(GL_ALWAYS, 0, 0xFF);
    // Depth-fail counting: 1 exactly where the scene lies inside the volume.
    const bool inverse = camera->getInverseCulling();
    // Normally front faces subtract and back faces add where the scene hides them. A scene in
    // front of the volume hides both, -1 + 1 = 0; inside, only the back face, giving 1; behind,
    // neither, giving 0. Wrapping is needed because a front face may be drawn first: 0 goes to 255
    // and back to 0, where clamping would end at 1. Inverse culling swaps the two faces' roles.
    glStencilOpSeparate(GL_FRONT, GL_KEEP, inverse ? GL_INCR_WRAP : GL_DECR_WRAP, GL_KEEP);
    glStencilOpSeparate(GL_BACK, GL_KEEP, inverse ? GL_DECR_WRAP : GL_INCR_WRAP, GL_KEEP);
}

// Restores only the colour writes; the depth and stencil tests stay on until drawLightRectangle
// sets its own.
void ShadowingLightRendererGL::endVolumeStencil()
{
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

void PointLightRendererGL::renderStencil(Camera* camera, LightEntity* light)
{
    beginVolumeStencil(camera);
    ProgramGL* program = m_stencilProgram.get();
    m_context->setProgram(program);
    const float r = light->getLightRange();
    const core::Vec3 position = light->getNode()->getLocalToWorldMatrix().translation();
    // Only the node's translation is used, so its rotation or scale does not alter the volume. A
    // mesh vertex at (1, 0, 0) lands r units from the light along world x.
    const core::Mat4 scale(core::Mat4x3(core::Vec3(r, 0, 0), core::Vec3(0, r, 0), core::Vec3(0, 0, r), position));
    const core::Mat4 matrix = scale * camera->getViewProjectionMatrix() * g_glDepthRangeMatrix;
    glUniformMatrix4fv(program->findUniform("g_viewProjMatrix"), 1, GL_FALSE, matrix.m);
    m_context->drawMesh(g_sphereMeshGL);
    endVolumeStencil();
}

void SpotLightRendererGL::renderStencil(Camera* camera, LightEntity* light)
{
    beginVolumeStencil(camera);
    ProgramGL* program = m_stencilProgram.get();
    m_context->setProgram(program);
    // Range and angle reach the vertex shader as parameters, so the matrix below carries just the
    // node's transform and the camera.
    const core::Vec2 params = spotStencilParams(light->getLightRange(), light->getSpotAngle());
    glUniform2f(program->findUniform("g_spotlightParams"), params.x, params.y);
    const core::Mat4 world(light->getNode()->getLocalToWorldMatrix());
    const core::Mat4 matrix = world * camera->getViewProjectionMatrix() * g_glDepthRangeMatrix;
    glUniformMatrix4fv(program->findUniform("g_viewProjMatrix"), 1, GL_FALSE, matrix.m);
    m_context->drawMesh(g_coneMeshGL);
    endVolumeStencil();
}

int computeLightScissorRect(Camera* camera, const core::Vec3& centre, float radius, int x, int y, int width,
                            int height, int targetHeight)
{
    const core::Vec2 focal = lightScissorFocalFactors(camera->getInverseProjectionMatrix());
    const LightScissor s = computeLightScissor(focal, centre, radius, width, height);
    if (s.area == 0)
        return 0;
    if (s.whole) {
        glDisable(GL_SCISSOR_TEST);
        return s.area;
    }
    glEnable(GL_SCISSOR_TEST);
    // The viewport's y runs down from the top while GL's scissor counts up from the bottom. With a
    // target 1080 high, y = 100 and height = 480, the viewport's lower edge is at 500, so an
    // s.bottom of 20 gives 520.
    glScissor(s.left + x, s.bottom + targetHeight - y - height, s.width, s.height);
    checkGLError("glScissor");
    return s.area;
}

} // namespace engine
