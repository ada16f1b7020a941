/*
 * Draws a light's shadow casters in two batches, into whatever target the caller has bound. Each
 * caster goes to one batch at most: those whose sub-meshes are all plain are drawn with a single
 * call for the whole index list, the others sub-mesh by sub-mesh. Both batches are first collected
 * as keys naming a program by its registry index and a caster by its position in the array, so the
 * keys mean something only during that call. The two drawing loops share the program tracking in
 * useProgram, which skips repeated binds.
 */
#include "engine/gl/ShadowCastersGL.h"

#include "engine/gl/MeshDrawGL.h"
#include "engine/gl/ProgramGL.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/RenderableMeshGL.h"
#include "engine/gl/RenderableShaderGL.h"
#include "engine/gl/RendererDefaultsGL.h"
#include "engine/render/MaterialChoice.h"
#include "engine/scene/MeshEntity.h"
#include "engine/scene/Node.h"

#include <algorithm>

namespace engine {

ShadowCastersGL::ShadowCastersGL(RenderContextGL* context, RenderableShaderGL* meshShaders)
    : m_context(context), m_meshShaders(meshShaders)
{
}

// programOffset picks a group of shader programs; 1 is added for skinning and 4 for alpha testing.
// With an offset of 8, a skinned, alpha-tested sub-mesh takes program 8 + 1 + 4 = 13. The casters
// must all be mesh entities, since they are cast without a check.
void ShadowCastersGL::draw(RenderEntity* const* casters, int count, const core::Mat4x3& view, const core::Mat4& proj,
                           float invLightRange, bool staticOnly, int programOffset)
{
    m_wholeMeshKeys.resize(0);
    RenderableShaderGL* shaders = m_meshShaders;
    auto casts = [staticOnly](MeshEntity* entity) {
        return entity->getMesh() && entity->getNode() && (!staticOnly || entity->getFlag(MeshEntity::StaticShadow));
    };
    // The whole index list in one draw only when every sub-mesh is a plain triangle list.
    auto wholeMesh = [](MeshEntity* entity) {
        // A mesh without sub-meshes does not count as whole, and the loop stops at the first
        // sub-mesh that fails. The mask 0x19FF covers two more bits than the 0x8FF used for single
        // sub-meshes, 0x100 and 0x1000, so a material with either set can fail here and still be
        // drawn by sub-mesh.
        const auto& subMeshes = static_cast<RenderableMeshGL*>(entity->getMesh())->getSubMeshes();
        bool whole = subMeshes.size() > 0;
        for (int k = 0; k < subMeshes.size() && whole; ++k)
            whole = (materialOf(entity, k, g_defaultMaterialGL)->m_flags & 0x19FF) == Material::CastShadow &&
                    subMeshes[k].primitive == GL_TRIANGLES;
        return whole;
    };
    for (int i = 0; i < count; ++i) {
        MeshEntity* entity = static_cast<MeshEntity*>(casters[i]);
        if (!casts(entity) || !wholeMesh(entity))
            continue;
        // Both are needed: the entity must ask for skinning and the mesh must carry the data for
        // it.
        const bool skinning = entity->m_skinning && static_cast<RenderableMeshGL*>(entity->getMesh())->isSkinned();
        if (ProgramGL* program = shaders->getProgram(programOffset + (skinning ? 1 : 0)))
            m_wholeMeshKeys.push_back(WholeMeshKey{program->getRegistryIndex(), i});
    }
    // Sorted keys let useProgram skip the bind between neighbours with the same program.
    std::sort(m_wholeMeshKeys.begin(), m_wholeMeshKeys.end());
    // The outer lambda settles what holds for the whole entity, the inner one judges each
    // material. The inner one captures by value because drawn and skinning are locals of the outer
    // one and are gone once it returns.
    collectMeshDrawKeys(m_shadowKeys, casters, count, g_defaultMaterialGL, [&](MeshEntity* entity) {
        // The exact opposite of the first loop's wholeMesh condition, so no caster is drawn twice.
        const bool drawn = casts(entity) && !wholeMesh(entity);
        const bool skinning = entity->m_skinning && static_cast<RenderableMeshGL*>(entity->getMesh())->isSkinned();
        return [=](int, Material* material) {
            if (!drawn || (material->m_flags & 0x8FF) != Material::CastShadow)
                return kNoDrawProgram;
            const int alphaTest = (material->m_flags & Material::AlphaTest) ? 4 : 0;
            ProgramGL* program = shaders->getProgram(programOffset + (skinning ? 1 : 0) + alphaTest);
            return program ? int(program->getRegistryIndex()) : kNoDrawProgram;
        };
    });

    ProgramGL* lastProgram = nullptr;
    Material* lastMaterial = nullptr;
    // The projection and light range stay the same for the whole call, so they are uploaded only
    // when the program changes.
    auto useProgram = [&](ProgramGL* program) {
        if (program == lastProgram)
            return;
        m_context->setProgram(program);
        glUniform1f(program->getUniformLocation(U_InvLightRange), invLightRange);
        glUniformMatrix4fv(program->getUniformLocation(U_Proj), 1, GL_FALSE, proj.m);
        ++g_renderStats.bindShader;
        lastProgram = program;
        // Forgetting the material forces its texture to be bound again, as the sampler's uniform
        // location belongs to the program.
        lastMaterial = nullptr;
    };
    // Reads lastProgram, so useProgram has to be called first. The local-to-world matrix stands on
    // the left of the product and the view on the right.
    auto uploadModelView = [&](MeshEntity* entity) {
        const core::Mat4 modelView(entity->getNode()->getLocalToWorldMatrix() * view);
        glUniformMatrix4fv(lastProgram->getUniformLocation(U_ModelView), 1, GL_FALSE, modelView.m);
    };
    for (const MeshDrawKey& key : m_shadowKeys) {
        MeshEntity* entity = static_cast<MeshEntity*>(casters[key.entity]);
        RenderableMeshGL* mesh = static_cast<RenderableMeshGL*>(entity->getMesh());
        Material* material = materialOf(entity, key.subMesh, g_defaultMaterialGL);
        const bool alphaTest = material->m_flags & Material::AlphaTest;
        glBindVertexArray(mesh->getVertexArray());
        useProgram(g_glPrograms[key.program]);
        uploadModelView(entity);
        if (entity->m_skinning && mesh->isSkinned())
            m_context->setSkinningMatrices(entity);
        // Done for each draw and not just on a material change, because it depends on the mesh
        // too.
        if (alphaTest)
            uploadTexcoords(lastProgram, material, mesh);
        // Only alpha testing reads the diffuse map here; culling is set for opaque materials as
        // well.
        if (material != lastMaterial) {
            if (alphaTest)
                m_context->bindTexture(textureOrDefault(material->m_diffuseMap.get(), g_whiteTextureGL, true), 0,
                                       lastProgram->getUniformLocation(U_DiffuseMap), kKeepSamplerState,
                                       material->m_textureAddressMode);
            m_context->setMaterialCulling(material);
            ++g_renderStats.bindMaterial;
            lastMaterial = material;
        }
        mesh->drawSubMesh(mesh->getSubMeshes()[key.subMesh]);
        ++g_renderStats.shadowSegments;
    }
    // The loop above leaves culling as its last material set it, and whole meshes never call
    // setMaterialCulling, so it is turned on once for all of them.
    glEnable(GL_CULL_FACE);
    for (const WholeMeshKey& key : m_wholeMeshKeys) {
        MeshEntity* entity = static_cast<MeshEntity*>(casters[key.entity]);
        RenderableMeshGL* mesh = static_cast<RenderableMeshGL*>(entity->getMesh());
        glBindVertexArray(mesh->getVertexArray());
        useProgram(g_glPrograms[key.program]);
        if (entity->m_skinning && mesh->isSkinned())
            m_context->setSkinningMatrices(entity);
        uploadModelView(entity);
        // Two-byte indices are unsigned shorts; any other size is read as 32-bit.
        GLenum type = mesh->getIndexSize() == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
        // The null pointer is offset 0 into the index buffer of the bound vertex array. Sub-meshes
        // of 300, 600 and 90 indices become one draw of 990, counted as one segment.
        glDrawElements(GL_TRIANGLES, mesh->getIndexCount(), type, nullptr);
        ++g_renderStats.shadowSegments;
    }
}

} // namespace engine
