#include "engine/assets/ModelFile.h"

#include "core/src/Debug"
#include "core/src/Exception"
#include "core/src/FileOutputStream"
#include "core/src/InputStream"
#include "core/src/OutputStream"
#include "engine/assets/Mesh.h"
#include "engine/assets/FileHeader.h"
#include "engine/assets/StreamCount.h"

namespace engine {

namespace {

const uint32_t kModelMagic = 0x314C444D; // "MDL1"
const int32_t kModelVersion = 2;
// The smallest node record: an empty name, the transform, the parent and the entity type.
const int kMinNodeBytes = 4 + 48 + 4 + 4;
// A bone: the node index and the matrix.
const int kBoneBytes = 4 + 48;

// A count that the bytes left cannot hold means a short file.
int32_t readCount(core::InputStream& in, int minBytes)
{
    int32_t count;
    in.readInt32(count);
    if (!countFits(in, count, minBytes))
        throw core::FileReadFailedException("Read failed on file %s", in.getFilename());
    return count;
}

int32_t readNodeIndex(core::InputStream& in, int32_t nodeCount)
{
    int32_t index;
    in.readInt32(index);
    if (index < -1 || index >= nodeCount)
        throw core::Exception("Invalid node index in file %s", in.getFilename());
    return index;
}

void readMeshEntity(core::InputStream& in, ModelFileNode& node, int32_t nodeCount, bool keep)
{
    node.ownedMesh.reset(Mesh::read(in));
    node.mesh = node.ownedMesh.get();
    int32_t boneCount = readCount(in, kBoneBytes);
    if (keep)
        node.bones.resize(static_cast<size_t>(boneCount));
    ModelFileBone dropped;
    for (int32_t i = 0; i < boneCount; ++i) {
        ModelFileBone& bone = keep ? node.bones[static_cast<size_t>(i)] : dropped;
        bone.node = readNodeIndex(in, nodeCount);
        in.readMat4x3(bone.matrix);
    }
    in.readVec3(node.emissive);
    in.readBool(node.castShadow);
}

void readLightEntity(core::InputStream& in, ModelFileNode& node)
{
    in.readInt32(node.lightType);
    in.readVec3(node.color);
    in.readFloat(node.range);
    in.readFloat(node.spotAngle);
    in.readFloat(node.spotSharpness);
    in.readBool(node.castShadow);
}

// Every parent chain ends at a root: each node is walked once, marking the chain in progress
// until it meets a root or a node already known to reach one. With underFirst, a node without
// parent other than the first one hangs under the first, as the model reader puts it.
void checkParentChains(const std::vector<ModelFileNode>& nodes, bool underFirst, core::InputStream& in)
{
    auto parentOf = [&](int32_t i) {
        int32_t parent = nodes[static_cast<size_t>(i)].parent;
        return parent < 0 && underFirst && i > 0 ? 0 : parent;
    };
    enum State : uint8_t
    {
        Unvisited,
        OnChain,
        Rooted
    };
    std::vector<State> states(nodes.size(), Unvisited);
    for (size_t first = 0; first < nodes.size(); ++first) {
        int32_t i = static_cast<int32_t>(first);
        while (i >= 0 && states[static_cast<size_t>(i)] == Unvisited) {
            states[static_cast<size_t>(i)] = OnChain;
            i = parentOf(i);
        }
        if (i >= 0 && states[static_cast<size_t>(i)] == OnChain)
            throw core::Exception("Invalid node index in file %s", in.getFilename());
        for (i = static_cast<int32_t>(first); i >= 0 && states[static_cast<size_t>(i)] == OnChain; i = parentOf(i))
            states[static_cast<size_t>(i)] = Rooted;
    }
}

} // namespace

void ModelFile::read(core::InputStream& in, Read what)
{
    nodes.clear();
    const bool everything = what == Read::Everything;

    readFileHeader(in, kModelMagic, kModelVersion);

    std::vector<ModelFileNode> records;
    int32_t nodeCount = readCount(in, kMinNodeBytes);
    records.resize(static_cast<size_t>(nodeCount));
    core::String dropped;
    for (ModelFileNode& node : records) {
        in.readString(everything ? node.name : dropped);
        in.readMat4x3(node.transform);
        node.parent = readNodeIndex(in, nodeCount);
        in.readInt32(node.entityType);
        if (node.entityType == ModelFileNode::TypeMesh) {
            readMeshEntity(in, node, nodeCount, everything);
        } else if (node.entityType == ModelFileNode::TypeLight) {
            readLightEntity(in, node);
            if (!everything)
                node.entityType = ModelFileNode::TypeNone;
        } else if (node.entityType < 0 && (!everything || node.entityType == ModelFileNode::TypeNone)) {
            node.entityType = ModelFileNode::TypeNone;
        } else {
            throw core::Exception("Invalid entity type");
        }
    }
    checkParentChains(records, everything, in);
    nodes.swap(records);
}

void ModelFile::write(core::OutputStream& out) const
{
    out.writeUInt32(kModelMagic);
    out.writeInt32(kModelVersion);
    out.writeInt32(static_cast<int32_t>(nodes.size()));
    for (const ModelFileNode& node : nodes) {
        out.writeString(node.name);
        out.writeMat4x3(node.transform);
        out.writeInt32(node.parent);
        out.writeInt32(node.entityType);
        if (node.entityType == ModelFileNode::TypeMesh) {
            node.mesh->write(out);
            out.writeInt32(static_cast<int32_t>(node.bones.size()));
            for (const ModelFileBone& bone : node.bones) {
                out.writeInt32(bone.node);
                out.writeMat4x3(bone.matrix);
            }
            out.writeVec3(node.emissive);
            out.writeBool(node.castShadow);
        } else if (node.entityType == ModelFileNode::TypeLight) {
            out.writeInt32(node.lightType);
            out.writeVec3(node.color);
            out.writeFloat(node.range);
            out.writeFloat(node.spotAngle);
            out.writeFloat(node.spotSharpness);
            out.writeBool(node.castShadow);
        }
    }
}

Mesh* ModelFile::loadMergedMesh(core::InputStream& in)
{
    ModelFile file;
    file.read(in, Read::MeshesOnly);

    // World = local x parent's local x ..., the child's applied first. The reader refused
    // loops, so every walk ends within the node count.
    core::Array<Mesh*> meshes;
    core::Array<core::Mat4x3> worlds;
    for (const ModelFileNode& node : file.nodes) {
        if (!node.ownedMesh)
            continue;
        core::Mat4x3 world = node.transform;
        for (int32_t p = node.parent; p >= 0; p = file.nodes[static_cast<size_t>(p)].parent)
            world = world * file.nodes[static_cast<size_t>(p)].transform;
        meshes.push_back(node.ownedMesh.get());
        worlds.push_back(world);
    }

    if (meshes.empty())
        return nullptr;
    if (meshes.size() == 1) {
        for (ModelFileNode& node : file.nodes) {
            if (node.ownedMesh) {
                node.ownedMesh->transform(worlds[0]);
                return node.ownedMesh.release();
            }
        }
    }
    debugPrint("WARNING! merging meshes: %s\n", in.getFilename());
    // Merged meshes take their bounds from the merge; the worlds are applied as it copies.
    return Mesh::mergeTransformed(meshes, worlds.data());
}

void ModelFile::saveMesh(const Mesh& mesh, const char* fileName)
{
    // The record of a new node and a new mesh entity: no name, no parent, no bones, no glow,
    // casting shadows.
    ModelFile file;
    file.nodes.resize(1);
    ModelFileNode& record = file.nodes[0];
    record.entityType = ModelFileNode::TypeMesh;
    record.mesh = &mesh;
    record.emissive = core::Vec3(0, 0, 0);
    record.castShadow = true;
    core::FileOutputStream out(fileName);
    file.write(out);
    out.close();
}

} // namespace engine
