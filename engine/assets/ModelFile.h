// The MDL1 model file as records: the one definition of its layout that the model reader, the
// merged reader and the writer share.
//
//   uint32 magic "MDL1", int32 version 2, int32 nodeCount, nodeCount node records:
//     string name, 4 x Vec3 local transform (X, Y, Z axis rows, translation), int32 parent
//     (record index or -1), int32 entityType (-1 none, 0 mesh, 1 light), then
//     mesh:  MESH block, int32 boneCount, boneCount x {int32 node index or -1, 4 x Vec3 inverse
//            bind matrix}, 3 x float emissive, bool castShadow
//     light: int32 lightType, 3 x float colour, float range, float spotAngle,
//            float spotSharpness, bool castShadow
#pragma once

#include "core/src/Mat"
#include "core/src/String"
#include "core/src/Vec"

#include <cstdint>
#include <memory>
#include <vector>

namespace core {
class InputStream;
class OutputStream;
} // namespace core

namespace engine {

class Mesh;

struct ModelFileBone
{
    // A node record index, or -1 for a bone whose node is not in the model.
    int32_t node = -1;
    core::Mat4x3 matrix;
};

struct ModelFileNode
{
    enum EntityType : int32_t
    {
        TypeNone = -1,
        TypeMesh = 0,
        TypeLight = 1,
    };

    core::String name;
    core::Mat4x3 transform;
    // A node record index, or -1.
    int32_t parent = -1;
    int32_t entityType = TypeNone;

    // Mesh entity. The writer reads mesh; the reader points it at ownedMesh.
    const Mesh* mesh = nullptr;
    std::unique_ptr<Mesh> ownedMesh;
    std::vector<ModelFileBone> bones;
    core::Vec3 emissive;

    // Light entity.
    int32_t lightType = 0;
    core::Vec3 color;
    float range = 0;
    float spotAngle = 0;
    float spotSharpness = 0;

    // Either entity's.
    bool castShadow = false;
};

struct ModelFile
{
    enum class Read
    {
        // Every field; an entity type other than -1, 0 and 1 is invalid.
        Everything,
        // Only what the merged reader needs: names, bones and lights are read and dropped, and
        // any negative entity type means none.
        MeshesOnly,
    };

    std::vector<ModelFileNode> nodes;

    // Replaces the nodes with the stream's records. Throws InvalidFileFormatException "Invalid
    // file format: %s", InvalidFileVersionException "Invalid file version (expected v%d, got
    // v%d): %s", "Invalid entity type", "Invalid node index in file %s" for a parent or a bone
    // node outside the records or a parent chain that loops (reading everything, a node
    // without parent hangs under the first, so the first must have none),
    // FileReadFailedException "Read failed on file %s" for a count beyond the bytes left, and
    // the stream's and the MESH block's errors. On failure nothing is kept.
    void read(core::InputStream& in, Read what = Read::Everything);
    void write(core::OutputStream& out) const;

    // Every mesh of the file in model space, merged into one new mesh owned by the caller; null
    // when the file holds none. Several meshes print "WARNING! merging meshes: %s\n" once.
    static Mesh* loadMergedMesh(core::InputStream& in);
    // Writes the file that importing the mesh with a renderer and saving the model would write,
    // without a renderer: one node carrying a mesh entity with its defaults. For the model
    // processor.
    static void saveMesh(const Mesh& mesh, const char* fileName);
};

} // namespace engine
