// A back end's mesh: device buffers and a per-segment draw list built from an engine::Mesh.
// Every live one is listed in g_renderableMeshes.
#pragma once

#include "core/src/Array"
#include "core/src/Geometry"
#include "core/src/SharedPtr"
#include "core/src/String"

namespace engine {

class Material;
class Mesh;

class RenderableMesh
{
public:
    RenderableMesh();
    RenderableMesh(const RenderableMesh&) = delete;
    RenderableMesh& operator=(const RenderableMesh&) = delete;
    // Leaves g_renderableMeshes; the back end frees its buffers.
    virtual ~RenderableMesh();

    // Builds the buffers and draw list from the mesh, which stays the caller's; with
    // keepSourceData the back end also keeps its own copy of it.
    virtual void init(Mesh* mesh, bool keepSourceData) = 0;
    // The kept copy, or null.
    virtual Mesh* getSourceData() = 0;
    // Of the mesh it was built from.
    virtual const core::Box& getBoundingBox() = 0;
    // Appends one material per segment, in segment order; an empty handle for a segment
    // without material.
    virtual void getMaterials(core::Array<core::SharedPtr<Material>>& materials) = 0;
    // The sub-meshes of the draw list, one per segment of the mesh it was built from.
    virtual int getSubMeshCount() const = 0;

    // A new renderable mesh of the current renderer, initialised from the mesh, with an empty
    // file name; owned by the caller. Throws "renderer not initialized" without a renderer and
    // passes on the back end's failures, leaving nothing behind.
    static RenderableMesh* create(Mesh* mesh, bool keepSourceData);
    // The first listed renderable mesh of exactly that file name, else null.
    static RenderableMesh* findByName(const char* name);

    // Empty for meshes made from data; loadRenderableMesh names the ones it loads.
    core::String m_fileName;
};

// Every live renderable mesh. Owns nothing.
extern core::Array<RenderableMesh*> g_renderableMeshes;

} // namespace engine
