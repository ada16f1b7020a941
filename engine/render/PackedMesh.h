// The packed vertex format that every back end uploads: one interleaved vertex list (float
// position, then 4-byte elements: direction bytes 0..254 with v = b / 127 - 1, 16-bit texture
// coordinate codes with uv = code x scale + offset, colour bytes, bone index and weight bytes),
// the index list with quads split into triangles, in 16 or 32 bits, and one record per segment.
#pragma once

#include "core/src/Array"
#include "core/src/SharedPtr"
#include "core/src/Vec"

#include <cstdint>
#include <vector>

namespace engine {

class Material;
class Mesh;

// Packed-vertex encodings.
uint8_t encodeDirection(float v);
int16_t encodeTexcoord(float c, float offset, float scale);
// Four weight bytes that sum to 255 from the first min(count, 4) weights.
void encodeBoneWeights(const float* weights, int count, uint8_t out[4]);

struct PackedMeshOptions
{
    enum ColourOrder
    {
        // The stored bytes as they are.
        RedGreenBlueAlpha,
        // Blue, green, red, alpha: a D3DCOLOR in memory.
        BlueGreenRedAlpha
    };
    ColourOrder colourOrder = RedGreenBlueAlpha;
    // Bone indices and weights only together and with at least one influence; otherwise each
    // when its own array exists.
    bool boneElementsTogether = true;
};

enum class PackedPrimitive
{
    Points,
    Lines,
    Triangles
};

struct PackedSubMesh
{
    core::SharedPtr<Material> material;
    PackedPrimitive kind = PackedPrimitive::Triangles;
    int32_t firstIndex = 0;
    int32_t primitiveCount = 0;

    int32_t indexCount() const;
};

// What a back end keeps of a packed mesh to describe and draw it.
struct PackedLayout
{
    enum Element
    {
        Normal = 0,
        Tangent,
        Texcoord,
        Colour,
        BoneIndices,
        BoneWeights,
        kElements
    };

    int32_t vertexCount = 0;
    int32_t stride = 12;
    // Byte offsets within a vertex; -1 for an element the mesh lacks. Position is at 0.
    int32_t offsets[kElements] = {-1, -1, -1, -1, -1, -1};
    int32_t indexCount = 0;
    // 2 or 4: 32-bit indices from 65536 vertices on.
    int32_t indexSize = 2;
    // Bone indices and weights both present with at least one influence.
    bool skinned = false;
    float texcoordScale[2] = {1.0f, 1.0f};
    float texcoordOffset[2] = {0.0f, 0.0f};
};

struct PackedMesh
{
    PackedLayout layout;
    // vertexCount x stride bytes.
    std::vector<uint8_t> vertices;
    // indexCount indices of indexSize bytes each.
    std::vector<uint8_t> indices;
    core::Array<PackedSubMesh> subMeshes;
};

// Throws "Mesh segment %d is outside the index list" before packing anything.
PackedMesh packMesh(const Mesh& mesh, const PackedMeshOptions& options);

// The same in steps, for a back end that writes straight into its mapped buffers: the layout,
// the sub-meshes and the quads' triangles first (the segment check included), then the
// vertexCount x stride vertex bytes and the indexCount x indexSize index bytes.
struct PackedMeshPlan
{
    PackedLayout layout;
    core::Array<PackedSubMesh> subMeshes;
    // Appended after the mesh's own indices.
    std::vector<uint32_t> quadIndices;
};
PackedMeshPlan planPackedMesh(const Mesh& mesh, const PackedMeshOptions& options);
void writePackedVertices(const Mesh& mesh, const PackedMeshOptions& options, const PackedLayout& layout,
                         uint8_t* out);
void writePackedIndices(const Mesh& mesh, const PackedMeshPlan& plan, uint8_t* out);

// The plan's sub-meshes as a back end's draws, replacing out: SubMesh has material, primitive,
// firstIndex and primitiveCount; primitiveOf gives the API's primitive of a packed kind.
template <class SubMesh, class PrimitiveOf>
void copyPackedSubMeshes(const core::Array<PackedSubMesh>& subMeshes, core::Array<SubMesh>& out,
                         PrimitiveOf primitiveOf)
{
    out.resize(0);
    for (const PackedSubMesh& packed : subMeshes) {
        SubMesh sub;
        sub.material = packed.material;
        sub.primitive = primitiveOf(packed.kind);
        sub.firstIndex = packed.firstIndex;
        sub.primitiveCount = packed.primitiveCount;
        out.push_back(sub);
    }
}

// The material's texcoord scale (x, y) and offset (z, w) over the mesh's decoding.
core::Vec4 texcoordScaleOffset(const Material& material, const PackedLayout& layout);

} // namespace engine
