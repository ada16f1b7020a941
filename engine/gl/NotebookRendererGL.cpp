/*
 * Draws the meshes and particles of a render queue forward, with the lights uploaded as uniforms.
 * The opaque pass gathers the lights and the oblique clip matrix into members, and the transparent
 * pass reads both again, so the opaque pass has to run first and with the same camera. Both passes
 * end in renderMeshes, which turns sub-meshes into sortable draw keys and hands them to the shared
 * sorted drawing with two upload callbacks. Transparent entities go through it one at a time to
 * keep their order, while particle entities go to the particle renderer.
 */
#include "engine/gl/NotebookRendererGL.h"

#include "core/src/Array"
#include "core/src/Profiler"
#include "engine/assets/Material.h"
#include "engine/gl/FogFilterGL.h"
#include "engine/gl/MeshDrawGL.h"
#include "engine/gl/ParticleRendererGL.h"
#include "engine/gl/ProgramGL.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/RenderableMeshGL.h"
#include "engine/gl/RenderableShaderGL.h"
#include "engine/gl/RenderableTextureGL.h"
#include "engine/gl/RendererDefaultsGL.h"
#include "engine/gl/TextureGL.h"
#include "engine/render/FogParams.h"
#include "engine/render/MaterialChoice.h"
#include "engine/scene/Camera.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/MeshEntity.h"
#include "engine/scene/ParticleEntity.h"
#include "engine/scene/RenderQueue.h"
#include "engine/scene/Renderer.h"

#include <algorithm>
#include <cmath>

namespace engine {

namespace {

// The first texture unit of a material's own parameters, past the three the pass binds.
const int kNotebookParameterUnit = 3;

// A null material counts as not opaque. For the rest the blend bits decide: all zero means opaque.
bool isOpaque(const Material* material)
{
    return material && (material->m_flags & Material::BlendModeMask) == 0;
}

core::Mat4 projectionOf(Camera* camera, const core::Mat4& clipMatrix)
{
    // The depth range matrix has to come before the clip matrix, because computeObliqueClipMatrix
    // derives its plane from the view-projection with that same matrix applied. The clip matrix
    // counts when the mask is exactly 1, which is plane 0 alone; a mask of 3 leaves the projection
    // plain.
    core::Mat4 projection = camera->getProjectionMatrix() * g_glDepthRangeMatrix;
    if (camera->getUserClipPlaneMask() == 1)
        projection = projection * clipMatrix;
    return projection;
}

} // namespace

core::Mat4 computeObliqueClipMatrix(Camera* camera)
{
    const core::Plane& plane = camera->getUserClipPlane(0);
    core::Mat4 t = camera->getViewProjectionMatrix() * g_glDepthRangeMatrix;
    t.invert();
    t.transpose();
    // Points are row vectors here, so a plane goes to clip space by the inverse transpose of the
    // matrix that takes points there.
    core::Vec4 q = core::Vec4(plane.normal, plane.d) * t;
    // A plane through the eye (or a degenerate camera) has no oblique near plane: the plain
    // projection stays.
    if (!(std::fabs(q.z) >= 1e-6f) || !std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z) ||
        !std::isfinite(q.w))
        return core::Mat4();
    // The scale makes |q.z| equal to 1, and taking 1 from q.w moves the plane's zero to z = -w,
    // the near plane of GL. For example q = (0, 0, 2, 1) scales to (0, 0, 1, 0.5) and becomes (0,
    // 0, 1, -0.5); a point on the plane has z = -0.5w and gets the new z = -0.5w - 0.5w = -w. The
    // test above is written negated so that a NaN in q.z also returns the identity.
    float s = 1.0f / std::fabs(q.z);
    q = q * s;
    q.w -= 1.0f;
    if (q.z < 0)
        q = q * -1.0f;
    // Just the column that yields the new z is replaced, so x, y and w pass through and the image
    // does not shift.
    core::Mat4 clip;
    clip(0, 2) = q.x;
    clip(1, 2) = q.y;
    clip(2, 2) = q.z;
    clip(3, 2) = q.w;
    return clip;
}

NotebookRendererGL::NotebookRendererGL(RenderContextGL* context)
    : m_diffuseMapping(true), m_normalMapping(true), m_fogStart(0), m_fogEnd(0), m_screenWidth(0),
      m_screenHeight(0), m_context(context), m_depthBuffer(0)
{
    m_particleRenderer.reset(new ParticleRendererGL(context));
    m_shaders.reset(new RenderableShaderGL());
    m_shaders->initNotebookRendererShader(nullptr, nullptr, nullptr);
}

NotebookRendererGL::~NotebookRendererGL()
{
    m_shaders.reset();
    m_particleRenderer.reset();
    if (m_depthBuffer)
        glDeleteRenderbuffers(1, &m_depthBuffer);
}

// Replaces the old renderbuffer with a new one, so a name read earlier from getDepthBuffer must be
// read again after this call. Sizes below 1 are raised to 1.
void NotebookRendererGL::createDepthBuffer(int width, int height)
{
    if (m_depthBuffer)
        glDeleteRenderbuffers(1, &m_depthBuffer);
    m_depthBuffer = 0;
    glGenRenderbuffers(1, &m_depthBuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, m_depthBuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, std::max(width, 1), std::max(height, 1));
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    checkGLError("createDepthBuffer");
}

void NotebookRendererGL::_RenderOpaquePass(Camera* camera, RenderQueue& queue)
{
    core::ProfilerScope profile("_RenderOpaquePass");
    glEnable(GL_DEPTH_TEST);
    // The transparent pass leaves depth writes off, so they have to be turned on again here.
    glDepthMask(GL_TRUE);

    // m_lights is filled here and not in the transparent pass, whose meshes therefore use the
    // lights of the last opaque pass.
    gatherNotebookLights(camera, queue, AmbientRule::AverageOfThree, m_lights);

    // With another mask the matrix keeps its earlier value, which does no harm because
    // projectionOf then ignores it.
    if (camera->getUserClipPlaneMask() == 1)
        m_clipMatrix = computeObliqueClipMatrix(camera);
    renderMeshes(camera, queue.getMeshes().data(), queue.getMeshes().size(), 0);
}

void NotebookRendererGL::_RenderTransparentPass(Camera* camera, RenderQueue& queue, int layer)
{
    core::ProfilerScope profile("_RenderTransparentPass");
    glEnable(GL_DEPTH_TEST);
    // Transparent surfaces are still hidden by nearer opaque ones but do not hide each other
    // through the depth buffer. Writes stay off when the pass returns.
    glDepthMask(GL_FALSE);

    gatherTransparentItems(camera, queue, layer, notebookLayerOf, kNotebookParticleLayer, g_defaultMaterialGL,
                           m_transparentItems);

    const core::Mat4 identity;
    for (int i = 0; i < m_transparentItems.size(); ++i) {
        RenderEntity* entity = m_transparentItems[i].entity;
        if (entity->getEntityType() == RenderEntity::TypeParticles) {
            m_particleRenderer->render(camera, static_cast<ParticleEntity*>(entity), m_diffuseMapping, identity);
        } else {
            // Particles leave culling and blending as they set them; each mesh sets its own.
            RenderEntity* one = entity;
            // renderMeshes sorts what it is given, so a single entity per call is what preserves
            // the order of the list. Passing several at once would let the sort mix them.
            renderMeshes(camera, &one, 1, 1);
        }
    }
}

// The fallback works slot by slot, so a material's set may supply some variants and leave the
// others to the notebook set. A null material goes straight to the notebook set.
ProgramGL* NotebookRendererGL::programFor(const Material* material, int slot) const
{
    RenderableShaderGL* set = material ? static_cast<RenderableShaderGL*>(material->m_shader.get()) : nullptr;
    ProgramGL* program = set ? set->getProgram(slot) : nullptr;
    return program ? program : m_shaders->getProgram(slot);
}

// The program must be current, because glUniform calls write to the current program. A uniform
// that the program lacks has location -1, which GL ignores, so one upload serves all variants. The
// screen size is raised to at least 1 to avoid a division by zero.
void NotebookRendererGL::uploadFrameUniforms(ProgramGL* program, const core::Mat4& projection)
{
    glUniformMatrix4fv(program->getUniformLocation(U_Proj), 1, GL_FALSE, projection.m);
    glUniform2f(program->getUniformLocation(U_InvScreenSize), 1.0f / float(std::max(m_screenWidth, 1)),
                1.0f / float(std::max(m_screenHeight, 1)));
    const NotebookLights& l = m_lights;
    glUniform3fv(program->findUniform("g_vlightColor"), NotebookLights::kPointLights, l.pointColours);
    glUniform4fv(program->findUniform("g_vlightPosition"), NotebookLights::kPointLights, l.pointPositions);
    glUniform3f(program->getUniformLocation(U_LightColor), l.primaryColour.x, l.primaryColour.y, l.primaryColour.z);
    glUniform3f(program->findUniform("g_lightPosition"), l.primaryPosition.x, l.primaryPosition.y,
                l.primaryPosition.z);
    glUniform1f(program->getUniformLocation(U_InvLightRange), l.primaryInvRange);
    glUniform3f(program->findUniform("g_ambientLight"), l.ambient.x, l.ambient.y, l.ambient.z);
    glUniform3f(program->findUniform("g_dirlightColor"), l.directionalColour.x, l.directionalColour.y,
                l.directionalColour.z);
    glUniform3f(program->findUniform("g_dirlightDirection"), l.directionalDirection.x, l.directionalDirection.y,
                l.directionalDirection.z);
    glUniform3f(program->findUniform("g_fogColor"), m_fogColor.x, m_fogColor.y, m_fogColor.z);
    core::Vec2 fog = fogRangeParams(m_fogStart, m_fogEnd);
    glUniform2f(program->findUniform("g_fogRangeParams"), fog.x, fog.y);
}

void NotebookRendererGL::renderMeshes(Camera* camera, RenderEntity* const* entities, int count, int mode)
{
    const core::Mat4 projection = projectionOf(camera, m_clipMatrix);

    // The outer callback reads what holds for the whole mesh, and the inner one it returns picks a
    // program for each material. A sub-mesh of the wrong kind for the mode gets kNoDrawProgram.
    collectMeshDrawKeys(m_drawKeys, entities, count, g_defaultMaterialGL, [&](MeshEntity* entity) {
        RenderableMeshGL* mesh = static_cast<RenderableMeshGL*>(entity->getMesh());
        const bool skinning = entity->m_skinning && mesh->isSkinned();
        const bool hasTangents = mesh->getAttributeOffset(RenderableMeshGL::A_Tangent) >= 0;
        return [this, mode, skinning, hasTangents](int, Material* material) {
            if (isOpaque(material) != (mode == 0))
                return kNoDrawProgram;
            const bool unlit = !(material->m_flags & Material::Lighting) || mode == 1;
            const bool normalMap = !unlit && hasTangents && m_normalMapping;
            const bool alphaTest = mode == 0 && (material->m_flags & Material::AlphaTest);
            // Each feature adds its own bit, so the sum is unique. A skinned, normal-mapped,
            // alpha-tested lit material gives the group plus 1 + 2 + 4 = 7, and a skinned
            // transparent one the group plus 1 + 16 = 17. The 2 and the 16 never meet, since
            // normal mapping needs a lit material.
            const int slot = RenderableShaderGL::GroupNotebookLit + (skinning ? 1 : 0) + (normalMap ? 2 : 0) +
                             (alphaTest ? 4 : 0) + (unlit ? 16 : 0);
            ProgramGL* program = programFor(material, slot);
            // The key holds the program's place in the registry, which can change when a program
            // is destroyed. Keys are therefore good for this call and not for keeping.
            return program ? int(program->getRegistryIndex()) : kNoDrawProgram;
        };
    });

    const SortedDrawUploads uploads{true, false};
    drawSortedMeshes(
        m_context, m_drawKeys, entities, camera->getWorldToLocalMatrix(), uploads,
        [&](ProgramGL* program, float) { uploadFrameUniforms(program, projection); },
        [&](ProgramGL* program, const Material* material) {
            // In mode 0 the masked value is 0, since isOpaque let the material through, so this
            // also turns off blending left by an earlier draw.
            m_context->setBlendMode(material->m_flags & Material::BlendModeMask);
            MaterialMapUnits units;
            // These units must stay below kNotebookParameterUnit; a fourth map here means raising
            // that constant too.
            units.diffuse = 0;
            units.specular = 1;
            units.normal = 2;
            units.diffuseMapping = m_diffuseMapping;
            units.normalMapping = m_normalMapping;
            bindMaterialMaps(m_context, program, material, units);
            m_context->setMaterialParameters(material, kNotebookParameterUnit);
        });
}

} // namespace engine
