// MESH blocks and MDL1 model files assembled field by field, independently of the writers they
// check. Every count defaults to the real one and can be overridden to lie.
#pragma once

#include "support/ByteWriter.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace testing_support {

// The little-endian bytes of the floats.
std::string floatBytes(std::initializer_list<float> values);

// The twelve floats of a Mat4x3 (X, Y, Z axis rows, translation); the identity by default.
struct Matrix12
{
    float m[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

    static Matrix12 translation(float x, float y, float z);
};

const int kRealCount = -2;

struct MeshSlotRecord
{
    int type = 0, components = 0, stride = 0;
    std::string data;
};

struct MeshSegmentRecord
{
    std::string material;
    int primitive, first, count;
};

struct MeshBlock
{
    static const int kSlots = 15;

    int vertices = 0;
    MeshSlotRecord slots[kSlots];
    std::vector<uint32_t> indices;
    std::vector<MeshSegmentRecord> segments;
    // Sphere centre and radius, box min and max.
    float bounds[10] = {};
    uint32_t magic = 0x4853454D;
    int version = 2;
    int indexCount = kRealCount;
    int segmentCount = kRealCount;

    // One "default" triangle of Float x 3 positions, with its own bounds.
    static MeshBlock triangle(float x0, float y0, float z0, float x1, float y1, float z1, float x2, float y2,
                              float z2);

    void writeTo(ByteWriter& w) const;
    std::string bytes() const;
};

struct Mdl1Bone
{
    int node = -1;
    Matrix12 matrix;
};

struct Mdl1MeshEntity
{
    MeshBlock mesh;
    std::vector<Mdl1Bone> bones;
    int boneCount = kRealCount;
    float emissive[3] = {0, 0, 0};
    uint8_t castShadow = 1;
};

struct Mdl1Light
{
    int type = 2;
    float color[3] = {1, 1, 1};
    float range = 1;
    float spotAngle = 1.5707964f;
    float spotSharpness = 0;
    uint8_t castShadow = 0;
};

struct Mdl1Node
{
    std::string name;
    int nameLength = kRealCount;
    Matrix12 transform;
    int parent = -1;
    // 0 writes the mesh entity, 1 the light; any other value writes no entity body.
    int entityType = -1;
    Mdl1MeshEntity mesh;
    Mdl1Light light;
};

struct Mdl1Builder
{
    using Node = Mdl1Node;

    uint32_t magic = 0x314C444D;
    int version = 2;
    int nodeCount = kRealCount;
    std::vector<Mdl1Node> nodes;

    // Appends a node and returns it for the caller to fill in.
    Mdl1Node& add(const std::string& name, int parent = -1);
    Mdl1Node& addMesh(const std::string& name, int parent, const MeshBlock& mesh);
    Mdl1Node& addLight(const std::string& name, int parent, const Mdl1Light& light);

    std::string bytes() const;
};

} // namespace testing_support
