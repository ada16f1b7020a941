// What the GL mesh passes share: the one loop over sorted draw keys that switches programs and
// materials only when they change. Each pass gives its two hooks: what a new program needs, and
// what a new material binds.
#pragma once

#include "core/src/Array"
#include "core/src/Mat"
#include "engine/assets/Material.h"
#include "engine/gl/GL.h"
#include "engine/gl/ProgramGL.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/RenderableMeshGL.h"
#include "engine/gl/RendererDefaultsGL.h"
#include "engine/render/MaterialChoice.h"
#include "engine/render/MeshDrawKey.h"
#include "engine/scene/MeshEntity.h"
#include "engine/scene/Renderer.h"

#include <cstdint>

namespace engine {

// The entity's model-view, its model matrix where the program reads one, and its bones.
void uploadEntityTransforms(RenderContextGL* context, ProgramGL* program, MeshEntity* entity,
                            const RenderableMeshGL* mesh, const core::Mat4x3& view);
// The material's texcoord scale and offset over the mesh's decoding.
void uploadTexcoords(ProgramGL* program, const Material* material, const RenderableMeshGL* mesh);
// One sub-mesh, counted in the frame statistics.
void drawCounted(const RenderableMeshGL* mesh, const SubMeshGL& subMesh);

// The units a pass binds a material's maps on (below 0: that map is left out), and the switches
// that replace a map by its default: grey diffuse, white specular, flat normal, black emissive;
// a map the material lacks binds its default too.
struct MaterialMapUnits
{
    int diffuse = -1;
    int specular = -1;
    int normal = -1;
    int emissive = -1;
    bool diffuseMapping = true;
    bool specularMapping = true;
    bool normalMapping = true;
};
// The material's culling, its glossiness and its maps with its address mode, the sampler's
// filter kept.
void bindMaterialMaps(RenderContextGL* context, ProgramGL* program, const Material* material,
                      const MaterialMapUnits& units);

// What every draw of a pass uploads besides its transforms and texcoords.
struct SortedDrawUploads
{
    // The entity's emissive colour.
    bool emissive;
    // The entity's dissolve, while it dissolves; the program hook sees it.
    bool dissolve;
};

// onProgram(program, dissolve) after a new program is made current; onMaterial(program,
// material) when the material changes, and after every program change.
template <class OnProgram, class OnMaterial>
void drawSortedMeshes(RenderContextGL* context, const core::Array<MeshDrawKey>& keys, RenderEntity* const* entities,
                      const core::Mat4x3& view, const SortedDrawUploads& uploads, OnProgram onProgram,
                      OnMaterial onMaterial)
{
    ProgramGL* lastProgram = nullptr;
    Material* lastMaterial = nullptr;
    for (const MeshDrawKey& key : keys) {
        MeshEntity* entity = static_cast<MeshEntity*>(entities[key.entity]);
        RenderableMeshGL* mesh = static_cast<RenderableMeshGL*>(entity->getMesh());
        Material* material = materialOf(entity, key.subMesh, g_defaultMaterialGL);
        ProgramGL* program = g_glPrograms[key.program];
        const float dissolve = uploads.dissolve ? entity->computeDissolve() : 0.0f;

        glBindVertexArray(mesh->getVertexArray());
        if (program != lastProgram) {
            context->setProgram(program);
            onProgram(program, dissolve);
            ++g_renderStats.bindShader;
            lastProgram = program;
            // A new program has none of the material's uniforms yet.
            lastMaterial = nullptr;
        }
        uploadEntityTransforms(context, program, entity, mesh, view);
        if (uploads.emissive) {
            const core::Vec3& e = entity->m_emissiveColor;
            glUniform3f(program->getUniformLocation(U_EmissiveColor), e.x, e.y, e.z);
        }
        uploadTexcoords(program, material, mesh);
        if (dissolve > 0)
            glUniform1f(program->getUniformLocation(U_Dissolve), dissolve);

        if (material != lastMaterial) {
            onMaterial(program, material);
            ++g_renderStats.bindMaterial;
            lastMaterial = material;
        }
        drawCounted(mesh, mesh->getSubMeshes()[key.subMesh]);
    }
}

} // namespace engine
