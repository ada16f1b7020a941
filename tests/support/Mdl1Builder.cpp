/*
 * Turns structs filled in by a test into the bytes of a mesh block or a whole model file.
 * Mdl1Builder::bytes walks the nodes in the order they were added and hands each mesh to
 * MeshBlock::writeTo, so both share one ByteWriter and the block lands inline. Nothing is
 * validated on the way: counts, parents and types go out as the fields hold them, which lets a
 * test produce broken input.
 */
#include "support/Mdl1Builder.h"

#include <algorithm>

namespace testing_support {

std::string floatBytes(std::initializer_list<float> values)
{
    ByteWriter w;
    for (float f : values)
        w.f32(f);
    return w.bytes();
}

Matrix12 Matrix12::translation(float x, float y, float z)
{
    Matrix12 t;
    t.m[9] = x;
    t.m[10] = y;
    t.m[11] = z;
    return t;
}

MeshBlock MeshBlock::triangle(float x0, float y0, float z0, float x1, float y1, float z1, float x2, float y2,
                              float z2)
{
    MeshBlock b;
    b.vertices = 3;
    // The stride of 12 is three floats of four bytes. The other slots keep their zero fields and
    // empty data.
    b.slots[0] = {3, 3, 12, floatBytes({x0, y0, z0, x1, y1, z1, x2, y2, z2})};
    b.indices = {0, 1, 2};
    // The count of 1 is the one triangle, not its three indices.
    b.segments = {{"default", 2, 0, 1}};
    const float min[3] = {std::min({x0, x1, x2}), std::min({y0, y1, y2}), std::min({z0, z1, z2})};
    const float max[3] = {std::max({x0, x1, x2}), std::max({y0, y1, y2}), std::max({z0, z1, z2})};
    for (int i = 0; i < 3; ++i) {
        // The centre is the middle of the box: corners with x of 0, 4 and 1 give min 0, max 4 and
        // centre 2.
        b.bounds[i] = (min[i] + max[i]) / 2;
        b.bounds[4 + i] = min[i];
        b.bounds[7 + i] = max[i];
    }
    b.bounds[3] = 1;
    return b;
}

void MeshBlock::writeTo(ByteWriter& w) const
{
    w.u32(magic).i32(version).i32(vertices);
    // All fifteen slots are written, used or not, since no slot count precedes them; an empty one
    // is three zero integers.
    for (const MeshSlotRecord& s : slots)
        w.i32(s.type).i32(s.components).i32(s.stride).raw(s.data);
    // An override changes only the number: three indices with indexCount 1000 write 1000 and then
    // three values.
    w.i32(indexCount == kRealCount ? static_cast<int>(indices.size()) : indexCount);
    for (uint32_t i : indices)
        w.u32(i);
    w.i32(segmentCount == kRealCount ? static_cast<int>(segments.size()) : segmentCount);
    for (const MeshSegmentRecord& s : segments) {
        w.i32(static_cast<int>(s.material.size())).raw(s.material);
        w.i32(s.primitive).i32(s.first).i32(s.count);
    }
    for (float f : bounds)
        w.f32(f);
}

std::string MeshBlock::bytes() const
{
    ByteWriter w;
    writeTo(w);
    return w.bytes();
}

Mdl1Node& Mdl1Builder::add(const std::string& name, int parent)
{
    // The returned reference points into the vector, so a later add may invalidate it; finish one
    // node before adding the next.
    nodes.emplace_back();
    nodes.back().name = name;
    nodes.back().parent = parent;
    return nodes.back();
}

Mdl1Node& Mdl1Builder::addMesh(const std::string& name, int parent, const MeshBlock& mesh)
{
    Mdl1Node& node = add(name, parent);
    // This value makes bytes() write node.mesh; without it the mesh would be left out.
    node.entityType = 0;
    node.mesh.mesh = mesh;
    return node;
}

Mdl1Node& Mdl1Builder::addLight(const std::string& name, int parent, const Mdl1Light& light)
{
    Mdl1Node& node = add(name, parent);
    node.entityType = 1;
    node.light = light;
    return node;
}

std::string Mdl1Builder::bytes() const
{
    ByteWriter w;
    w.u32(magic).i32(version).i32(nodeCount == kRealCount ? static_cast<int>(nodes.size()) : nodeCount);
    for (const Mdl1Node& node : nodes) {
        w.i32(node.nameLength == kRealCount ? static_cast<int>(node.name.size()) : node.nameLength).raw(node.name);
        for (float f : node.transform.m)
            w.f32(f);
        w.i32(node.parent).i32(node.entityType);
        // The entity body follows its type directly, with no size field, so the order of the
        // writes here is the format.
        if (node.entityType == 0) {
            const Mdl1MeshEntity& e = node.mesh;
            e.mesh.writeTo(w);
            w.i32(e.boneCount == kRealCount ? static_cast<int>(e.bones.size()) : e.boneCount);
            for (const Mdl1Bone& bone : e.bones) {
                w.i32(bone.node);
                for (float f : bone.matrix.m)
                    w.f32(f);
            }
            w.f32(e.emissive[0]).f32(e.emissive[1]).f32(e.emissive[2]).u8(e.castShadow);
        } else if (node.entityType == 1) {
            const Mdl1Light& l = node.light;
            w.i32(l.type).f32(l.color[0]).f32(l.color[1]).f32(l.color[2]);
            w.f32(l.range).f32(l.spotAngle).f32(l.spotSharpness).u8(l.castShadow);
        }
    }
    return w.bytes();
}

} // namespace testing_support
