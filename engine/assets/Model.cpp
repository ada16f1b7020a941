#include "engine/assets/Model.h"

#include "core/src/Debug"
#include "core/src/InputStream"
#include "engine/assets/Mesh.h"
#include "engine/assets/ModelFile.h"

namespace engine {

Mesh* Model::loadMergedMesh(core::InputStream& in)
{
    ModelFile file;
    file.read(in, ModelFile::Read::MeshesOnly);

    // World = local x parent's local x ..., the child's applied first. The reader refused
    // loops, so every walk ends within the node count.
    core::Array<Mesh*> meshes;
    for (const ModelFileNode& node : file.nodes) {
        if (!node.ownedMesh)
            continue;
        core::Mat4x3 world = node.transform;
        for (int32_t p = node.parent; p >= 0; p = file.nodes[static_cast<size_t>(p)].parent)
            world = world * file.nodes[static_cast<size_t>(p)].transform;
        node.ownedMesh->transform(world);
        meshes.push_back(node.ownedMesh.get());
    }

    if (meshes.empty())
        return nullptr;
    if (meshes.size() == 1) {
        for (ModelFileNode& node : file.nodes) {
            if (node.ownedMesh)
                return node.ownedMesh.release();
        }
    }
    debugPrint("WARNING! merging meshes: %s\n", in.getFilename());
    return Mesh::merge(meshes, nullptr);
}

} // namespace engine
