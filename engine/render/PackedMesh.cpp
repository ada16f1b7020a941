/*
 * Packs a mesh's separate float arrays into one interleaved vertex buffer of small integers and
 * one index buffer, with quads turned into triangles. planPackedMesh validates the segments and
 * fixes the layout: offsets, stride, texture-coordinate range and index width. writePackedVertices
 * and writePackedIndices then fill buffers sized from that plan, and packMesh runs all three
 * steps. Sources is built both when planning and when writing, so both must get the same mesh and
 * options or the offsets will not match the data.
 */
#include "engine/render/PackedMesh.h"

#include "core/src/Exception"
#include "engine/assets/Material.h"
#include "engine/assets/Mesh.h"

#include <cmath>
#include <cstring>

namespace engine {

namespace {

// Clamps before the cast, since converting an out-of-range double to int is undefined. NaN fails
// the first comparison and becomes lo.
int clampInt(double v, int lo, int hi)
{
    if (!(v > lo))
        return lo;
    if (v > hi)
        return hi;
    return int(v);
}

// The sub-meshes, with the quads' triangles appended after the mesh's own indices. Checks every
// segment first, so that a bad one leaves nothing half built.
void splitSegments(const Mesh& mesh, core::Array<PackedSubMesh>& subMeshes, std::vector<uint32_t>& quadIndices)
{
    const core::Array<uint32_t>& meshIndices = mesh.getIndices();
    const core::Array<MeshSegment>& segments = mesh.getSegments();
    for (int s = 0; s < segments.size(); ++s) {
        const MeshSegment& segment = segments[s];
        // Primitive values 0 to 3 take 1 to 4 indices each; another value gives -1 and is refused
        // below.
        int64_t perPrimitive = segment.primitive >= 0 && segment.primitive <= 3 ? segment.primitive + 1 : -1;
        // Summed in 64 bits: 1,000,000,000 quads need 4,000,000,000 indices, which would overflow
        // an int.
        int64_t end = int64_t(segment.firstIndex) + int64_t(segment.primitiveCount) * perPrimitive;
        // Tested before the segment's indices are read, as the quad case below reads them through
        // a raw pointer.
        if (perPrimitive < 0 || segment.firstIndex < 0 || segment.primitiveCount < 0 || end > meshIndices.size())
            throw core::Exception("Mesh segment %d is outside the index list", s);
        PackedSubMesh sub;
        sub.material = segment.material;
        sub.firstIndex = segment.firstIndex;
        sub.primitiveCount = segment.primitiveCount;
        switch (segment.primitive) {
        case MeshSegment::Points: sub.kind = PackedPrimitive::Points; break;
        case MeshSegment::Lines: sub.kind = PackedPrimitive::Lines; break;
        case MeshSegment::Triangles: sub.kind = PackedPrimitive::Triangles; break;
        default: {
            sub.kind = PackedPrimitive::Triangles;
            // Quads point past the mesh's own indices into the appended ones. With 100 mesh
            // indices and one quad already split, the next quad segment starts at 106.
            sub.firstIndex = meshIndices.size() + int(quadIndices.size());
            sub.primitiveCount = 2 * segment.primitiveCount;
            const uint32_t* q = meshIndices.data() + segment.firstIndex;
            for (int i = 0; i < segment.primitiveCount; ++i, q += 4) {
                // Split along the diagonal from corner 0 to corner 2; both triangles keep the
                // quad's winding.
                const uint32_t triangles[6] = {q[0], q[1], q[2], q[0], q[2], q[3]};
                quadIndices.insert(quadIndices.end(), triangles, triangles + 6);
            }
            break;
        }
        }
        subMeshes.push_back(sub);
    }
    // Keeps the total low enough that the index buffer's size, at 4 bytes an index, still fits in
    // an int32.
    if (int64_t(meshIndices.size()) + int64_t(quadIndices.size()) > INT32_MAX / 4)
        throw core::Exception("Mesh segment %d is outside the index list", segments.size() - 1);
}

// The texture-coordinate range per axis, seeded from the first vertex.
void texcoordRange(const float* texcoords, int components, int vertexCount, PackedLayout& layout)
{
    // Without texture coordinates or vertices the layout keeps the scale and offset it came with.
    if (!texcoords || vertexCount <= 0)
        return;
    for (int axis = 0; axis < 2; ++axis) {
        float lo = texcoords[axis], hi = texcoords[axis];
        for (int v = 1; v < vertexCount; ++v) {
            float c = texcoords[v * components + axis];
            lo = c < lo ? c : lo;
            hi = c > hi ? c : hi;
        }
        // The range is cut into 65535 steps, and the offset is placed so that code -32768 means lo
        // and 32767 means hi. For lo = 0 and hi = 65535 the scale is 1 and the offset 32768.
        float s = (hi - lo) / 65535.0f;
        layout.texcoordScale[axis] = s;
        layout.texcoordOffset[axis] = lo + s * 32768.0f;
        // A constant coordinate has no range. Scale 1 avoids a division by 0 in encodeTexcoord,
        // and each code becomes 0, which decodes to lo.
        if (s == 0.0f) {
            layout.texcoordScale[axis] = 1.0f;
            layout.texcoordOffset[axis] = lo;
        }
    }
}

// Writes the mesh's indices first and the quads' after them, the order that splitSegments assumed
// for firstIndex. The buffer must be aligned for Index and hold both lists.
template <class Index>
void writeIndices(const core::Array<uint32_t>& meshIndices, const std::vector<uint32_t>& quadIndices, uint8_t* bytes)
{
    Index* out = reinterpret_cast<Index*>(bytes);
    for (int i = 0; i < meshIndices.size(); ++i)
        out[i] = Index(meshIndices[i]);
    out += meshIndices.size();
    for (size_t i = 0; i < quadIndices.size(); ++i)
        out[i] = Index(quadIndices[i]);
}

} // namespace

// Quads were already turned into triangles by splitSegments, so three kinds cover every sub-mesh
// it makes.
int32_t PackedSubMesh::indexCount() const
{
    switch (kind) {
    case PackedPrimitive::Points: return primitiveCount;
    case PackedPrimitive::Lines: return 2 * primitiveCount;
    default: return 3 * primitiveCount;
    }
}

// Maps -1 to 0, 0 to 127 and 1 to 254, so a code decodes as code / 127 - 1. An input slightly
// above 1 can reach 255.
uint8_t encodeDirection(float v)
{
    // Truncated toward zero, then clamped.
    return uint8_t(clampInt(std::trunc((double(v) + 1.0) * 127.0), 0, 255));
}

// The inverse is code * scale + offset. The scale must not be 0, which texcoordRange sees to for a
// constant coordinate.
int16_t encodeTexcoord(float c, float offset, float scale)
{
    return int16_t(clampInt(std::trunc((double(c) - offset) / scale), -32768, 32767));
}

// Quantises up to four weights to bytes and corrects the rounding so that ordinary weights add up
// to 255. Slots from count on are 0, and their weights are not read.
void encodeBoneWeights(const float* weights, int count, uint8_t out[4])
{
    int sum = 0;
    for (int k = 0; k < 4; ++k) {
        out[k] = k < count ? uint8_t(clampInt(std::trunc(double(weights[k]) * 255.0), 0, 255)) : 0;
        sum += out[k];
    }
    if (sum != 255) {
        int target = 0;
        // The correction goes to the last non-zero slot, or to slot 0 if slots 1 to 3 are all 0.
        // Weights 0.5 and 0.5 truncate to 127 and 127, so slot 1 becomes 128. If all weights are
        // 0, slot 0 gets the full 255.
        for (int k = 3; k >= 1 && target == 0; --k)
            if (out[k])
                target = k;
        out[target] = uint8_t(out[target] + (255 - sum));
    }
}

core::Vec4 texcoordScaleOffset(const Material& material, const PackedLayout& layout)
{
    const core::Vec4& so = material.m_texcoordScaleOffset;
    return core::Vec4(so.x * layout.texcoordScale[0], so.y * layout.texcoordScale[1], so.z + layout.texcoordOffset[0],
                      so.w + layout.texcoordOffset[1]);
}

namespace {

// The arrays a mesh packs from and which elements they give.
struct Sources
{
    const float* positions;
    const float* normals;
    const float* tangents;
    const float* bitangents;
    const float* texcoords;
    const uint8_t* colors;
    const uint32_t* boneIndices;
    const float* boneWeights;
    int texcoordComponents;
    int indexComponents;
    int weightComponents;
    bool skinned;
    bool hasTangents;
    bool indicesElement;
    bool weightsElement;
    int indexInfluences;
    int weightInfluences;

    // Looks up each array once and works out which elements exist. It keeps plain pointers, so the
    // mesh must stay alive and unchanged while this is in use.
    Sources(const Mesh& mesh, const PackedMeshOptions& options)
    {
        positions = static_cast<const float*>(mesh.getVertexArray(Mesh::Position, Float, 3));
        normals = static_cast<const float*>(mesh.getVertexArray(Mesh::Normal, Float, 3));
        tangents = static_cast<const float*>(mesh.getVertexArray(Mesh::Tangent, Float, 3));
        bitangents = static_cast<const float*>(mesh.getVertexArray(Mesh::Bitangent, Float, 3));
        texcoords = static_cast<const float*>(mesh.getVertexArray(Mesh::Texcoord, Float, 2));
        colors = static_cast<const uint8_t*>(mesh.getVertexArray(Mesh::Color, UInt8, 4));
        boneIndices = static_cast<const uint32_t*>(mesh.getVertexArray(Mesh::BoneIndices, UInt32, 1));
        boneWeights = static_cast<const float*>(mesh.getVertexArray(Mesh::BoneWeights, Float, 1));
        // The real component counts are kept because writePackedVertices steps through these
        // arrays by them.
        texcoordComponents = texcoords ? mesh.getRawVertexArray(Mesh::Texcoord).components : 0;
        indexComponents = boneIndices ? mesh.getRawVertexArray(Mesh::BoneIndices).components : 0;
        weightComponents = boneWeights ? mesh.getRawVertexArray(Mesh::BoneWeights).components : 0;
        skinned = boneIndices && boneWeights && indexComponents >= 1;
        // All three arrays are needed, since the sign stored with the tangent is worked out from
        // the normal and bitangent.
        hasTangents = normals && tangents && bitangents;
        // With boneElementsTogether, a mesh that has just one of the two bone arrays gets neither
        // element; otherwise each array brings its own.
        indicesElement = options.boneElementsTogether ? skinned : boneIndices != nullptr;
        weightsElement = options.boneElementsTogether ? skinned : boneWeights != nullptr;
        // Both arrays: the smaller count of influences for both elements; one alone: its own.
        const int both = indexComponents < weightComponents ? indexComponents : weightComponents;
        // Four indices and two weights per vertex give 2 for both elements, so slots 2 and 3 are
        // written as 0.
        indexInfluences = boneWeights ? both : indexComponents;
        weightInfluences = boneIndices ? both : weightComponents;
    }
};

} // namespace

// Decides everything about the packed form without writing vertex data, so a caller can size its
// own buffers first. A bad segment throws from splitSegments before the layout is started.
PackedMeshPlan planPackedMesh(const Mesh& mesh, const PackedMeshOptions& options)
{
    PackedMeshPlan plan;
    splitSegments(mesh, plan.subMeshes, plan.quadIndices);
    const Sources src(mesh, options);
    PackedLayout& layout = plan.layout;
    // Each element takes 4 bytes and begins at the current stride, so the order of the calls below
    // fixes the vertex format. An absent element takes no space and its offset is not set. With
    // normals and texture coordinates but no tangents, the coordinates come 4 bytes after the
    // normal.
    auto place = [&](PackedLayout::Element e, bool present) {
        if (present) {
            layout.offsets[e] = layout.stride;
            layout.stride += 4;
        }
    };
    place(PackedLayout::Normal, src.normals != nullptr);
    place(PackedLayout::Tangent, src.hasTangents);
    place(PackedLayout::Texcoord, src.texcoords != nullptr);
    place(PackedLayout::Colour, src.colors != nullptr);
    place(PackedLayout::BoneIndices, src.indicesElement);
    place(PackedLayout::BoneWeights, src.weightsElement);
    const int vertexCount = mesh.getNumVertices();
    // Must run before the vertices are written, as encodeTexcoord needs the final scale and
    // offset.
    texcoordRange(src.texcoords, src.texcoordComponents, vertexCount, layout);
    layout.vertexCount = vertexCount;
    layout.skinned = src.skinned;
    layout.indexCount = mesh.getIndices().size() + int(plan.quadIndices.size());
    // 65535 vertices have 65534 as their highest index and use 2 bytes; 65536 switch to 4. Valid
    // 16-bit indices therefore never take the value 0xFFFF.
    layout.indexSize = vertexCount >= 0x10000 ? 4 : 2;
    return plan;
}

// Fills vertexCount * stride bytes at out, one whole vertex at a time. The layout must come from
// planPackedMesh with the same mesh and options, because an element's offset is set only if the
// plan found it present.
void writePackedVertices(const Mesh& mesh, const PackedMeshOptions& options, const PackedLayout& layout, uint8_t* out)
{
    const Sources src(mesh, options);
    const int stride = layout.stride;
    const int32_t* offsets = layout.offsets;
    const bool swapColour = options.colourOrder == PackedMeshOptions::BlueGreenRedAlpha;
    for (int v = 0; v < layout.vertexCount; ++v, out += stride) {
        // A mesh without positions gets zeros, so the buffer holds no undefined bytes there.
        if (src.positions)
            std::memcpy(out, src.positions + 3 * v, 12);
        else
            std::memset(out, 0, 12);
        if (src.normals) {
            uint8_t* n = out + offsets[PackedLayout::Normal];
            const float* p = src.normals + 3 * v;
            n[0] = encodeDirection(p[0]);
            n[1] = encodeDirection(p[1]);
            n[2] = encodeDirection(p[2]);
            n[3] = 0;
        }
        if (src.hasTangents) {
            uint8_t* t = out + offsets[PackedLayout::Tangent];
            const float* nn = src.normals + 3 * v;
            const float* tt = src.tangents + 3 * v;
            const float* bb = src.bitangents + 3 * v;
            t[0] = encodeDirection(tt[0]);
            t[1] = encodeDirection(tt[1]);
            t[2] = encodeDirection(tt[2]);
            // The sign of cross(normal, tangent) . bitangent is the handedness, kept so that the
            // bitangent itself need not be stored. Normal (0, 0, 1) and tangent (1, 0, 0) give the
            // cross product (0, 1, 0): a bitangent of (0, 1, 0) stores 254 and one of (0, -1, 0)
            // stores 0, which decode to 1 and -1 like the directions.
            float cx = nn[1] * tt[2] - nn[2] * tt[1];
            float cy = nn[2] * tt[0] - nn[0] * tt[2];
            float cz = nn[0] * tt[1] - nn[1] * tt[0];
            t[3] = (cx * bb[0] + cy * bb[1] + cz * bb[2]) < 0.0f ? 0 : 254;
        }
        if (src.texcoords) {
            const float* uv = src.texcoords + v * src.texcoordComponents;
            int16_t codes[2] = {encodeTexcoord(uv[0], layout.texcoordOffset[0], layout.texcoordScale[0]),
                                encodeTexcoord(uv[1], layout.texcoordOffset[1], layout.texcoordScale[1])};
            // Copied as bytes, so the output address need not be aligned for int16_t.
            std::memcpy(out + offsets[PackedLayout::Texcoord], codes, 4);
        }
        if (src.colors) {
            uint8_t* c = out + offsets[PackedLayout::Colour];
            const uint8_t* p = src.colors + 4 * v;
            // Red and blue trade places for BlueGreenRedAlpha; green and alpha stay where they
            // are.
            c[0] = p[swapColour ? 2 : 0];
            c[1] = p[1];
            c[2] = p[swapColour ? 0 : 2];
            c[3] = p[3];
        }
        if (src.indicesElement) {
            uint8_t* bi = out + offsets[PackedLayout::BoneIndices];
            // One byte is kept per bone index, so indices must lie below 256 to come through
            // unchanged.
            for (int k = 0; k < 4; ++k)
                bi[k] = k < src.indexInfluences ? uint8_t(src.boneIndices[v * src.indexComponents + k] & 0xFF) : 0;
        }
        if (src.weightsElement)
            encodeBoneWeights(src.boneWeights + v * src.weightComponents, src.weightInfluences,
                              out + offsets[PackedLayout::BoneWeights]);
    }
}

// Takes the index width from the plan, so out must hold indexCount * indexSize bytes of that same
// plan.
void writePackedIndices(const Mesh& mesh, const PackedMeshPlan& plan, uint8_t* out)
{
    if (plan.layout.indexSize == 4)
        writeIndices<uint32_t>(mesh.getIndices(), plan.quadIndices, out);
    else
        writeIndices<uint16_t>(mesh.getIndices(), plan.quadIndices, out);
}

// Plans, sizes and fills in that order; a bad segment throws out of the first step, before any
// buffer is allocated.
PackedMesh packMesh(const Mesh& mesh, const PackedMeshOptions& options)
{
    PackedMeshPlan plan = planPackedMesh(mesh, options);
    PackedMesh packed;
    packed.layout = plan.layout;
    // A negative count is taken as 0, since converting it to size_t would ask for an enormous
    // buffer.
    packed.vertices.resize(size_t(plan.layout.vertexCount > 0 ? plan.layout.vertexCount : 0) *
                           size_t(plan.layout.stride));
    writePackedVertices(mesh, options, plan.layout, packed.vertices.data());
    packed.indices.resize(size_t(plan.layout.indexCount) * size_t(plan.layout.indexSize));
    writePackedIndices(mesh, plan, packed.indices.data());
    packed.subMeshes = plan.subMeshes;
    return packed;
}

} // namespace engine
