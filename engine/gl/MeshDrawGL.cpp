/*
 * Uploads what a mesh draw needs and issues the draw. For each key, drawSortedMeshes sends the
 * transforms and texcoords, then draws and counts the sub-mesh; material state is meant for its
 * material hook, since it need only change with the material or program. The uniforms go to the
 * current program, so it must be set first.
 */
#include "engine/gl/MeshDrawGL.h"

#include "engine/scene/Node.h"

namespace engine {

void uploadEntityTransforms(RenderContextGL* context, ProgramGL* program, MeshEntity* entity,
                            const RenderableMeshGL* mesh, const core::Mat4x3& view)
{
    Node* node = entity->getNode();
    const core::Mat4x3 world = node ? node->getLocalToWorldMatrix() : core::Mat4x3();
    const core::Mat4 modelView(world * view);
    glUniformMatrix4fv(program->getUniformLocation(U_ModelView), 1, GL_FALSE, modelView.m);
    // Programs that do not read the model matrix report a negative location and skip the
    // conversion.
    if (program->getUniformLocation(U_Model) >= 0) {
        const core::Mat4 model(world);
        glUniformMatrix4fv(program->getUniformLocation(U_Model), 1, GL_FALSE, model.m);
    }
    // Bones are sent only if the entity has skinning and the mesh has the data for it.
    if (entity->m_skinning && mesh->isSkinned())
        context->setSkinningMatrices(entity);
}

void uploadTexcoords(ProgramGL* program, const Material* material, const RenderableMeshGL* mesh)
{
    const core::Vec4 so = mesh->texcoordScaleOffset(*material);
    glUniform4f(program->getUniformLocation(U_TexcoordScaleOffset), so.x, so.y, so.z, so.w);
}

void drawCounted(const RenderableMeshGL* mesh, const SubMeshGL& subMesh)
{
    mesh->drawSubMesh(subMesh);
    ++g_renderStats.drawSegments;
    // Adds the primitive count as it stands, so the total is in triangles only for triangle lists.
    g_renderStats.renderTriangles += subMesh.primitiveCount;
}

void bindMaterialMaps(RenderContextGL* context, ProgramGL* program, const Material* material,
                      const MaterialMapUnits& units)
{
    context->setMaterialCulling(material);
    glUniform1f(program->getUniformLocation(U_Glossiness), material->m_glossiness);
    const int address = material->m_textureAddressMode;
    const struct
    {
        int unit;
        RenderableTexture* map;
        RenderableTextureGL* fallback;
        bool use;
        int uniform;
    } maps[] = {
        {units.diffuse, material->m_diffuseMap.get(), g_greyTextureGL, units.diffuseMapping, U_DiffuseMap},
        {units.specular, material->m_specularMap.get(), g_whiteTextureGL, units.specularMapping, U_SpecularMap},
        {units.normal, material->m_normalMap.get(), g_flatNormalTextureGL, units.normalMapping, U_NormalMap},
        {units.emissive, material->m_emissiveMap.get(), g_blackTextureGL, true, U_EmissiveMap},
    };
    // A negative unit is skipped, leaving whatever was bound there. With specular = 1 and
    // specularMapping false, the white default goes on unit 1 even if the material has a map.
    for (const auto& m : maps)
        if (m.unit >= 0)
            context->bindTexture(textureOrDefault(m.map, m.fallback, m.use), m.unit,
                                 program->getUniformLocation(m.uniform), kKeepSamplerState, address);
}

} // namespace engine
