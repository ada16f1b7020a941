// The MESH block: magic, version, vertex count, fifteen slot records {type, components, stride,
// vertex count x stride bytes}, the indices, the segments {material name, primitive, first
// index, primitive count} and the bounds (sphere centre and radius, box min and max).
#include "engine/assets/Mesh.h"

#include "core/src/Exception"
#include "core/src/InputStream"
#include "core/src/OutputStream"
#include "core/src/ScopedPtr"
#include "engine/assets/FileHeader.h"
#include "engine/assets/StreamCount.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace engine {

namespace {

const uint32_t kMeshMagic = 0x4853454D; // "MESH"
const int32_t kMeshVersion = 2;
// The smallest segment record: an empty name and three ints.
const int kMinSegmentBytes = 16;

[[noreturn]] void malformed(core::InputStream& in, const char* format, ...) CORE_PRINTF(2, 3);

void malformed(core::InputStream& in, const char* format, ...)
{
    char reason[256];
    va_list args;
    va_start(args, format);
    vsnprintf(reason, sizeof(reason), format, args);
    va_end(args);
    throw core::Exception("Malformed MESH block in %s: %s", in.getFilename(), reason);
}

// Indices travel as little-endian words whatever the host.
void indicesToLittleEndian(uint32_t* values, int n)
{
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    for (int i = 0; i < n; ++i)
        values[i] = __builtin_bswap32(values[i]);
#else
    (void)values;
    (void)n;
#endif
}

} // namespace

void Mesh::write(core::OutputStream& out) const
{
    out.writeUInt32(kMeshMagic);
    out.writeInt32(kMeshVersion);
    out.writeInt32(m_numVertices);
    for (const VertexArray& array : m_vertexArrays) {
        out.writeInt32(array.type);
        out.writeInt32(array.components);
        // A slot without data announces no bytes.
        out.writeInt32(array.data ? array.stride : 0);
        if (array.data)
            out.write(array.data.get(), array.size);
    }
    out.writeInt32(m_indices.size());
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    core::Array<uint32_t> words(m_indices);
    indicesToLittleEndian(words.data(), words.size());
#else
    const core::Array<uint32_t>& words = m_indices;
#endif
    if (!words.empty())
        out.write(words.data(), words.size() * static_cast<int>(sizeof(uint32_t)));
    out.writeInt32(m_segments.size());
    for (const MeshSegment& segment : m_segments) {
        out.writeString(segment.material ? segment.material->m_name : core::String());
        out.writeInt32(segment.primitive);
        out.writeInt32(segment.firstIndex);
        out.writeInt32(segment.primitiveCount);
    }
    out.writeVec3(m_boundingSphere.center);
    out.writeFloat(m_boundingSphere.radius);
    out.writeVec3(m_boundingBox.min);
    out.writeVec3(m_boundingBox.max);
}

Mesh* Mesh::read(core::InputStream& in)
{
    core::ScopedPtr<Mesh> mesh(new Mesh(0));

    readFileHeader(in, kMeshMagic, kMeshVersion);

    int32_t numVertices;
    in.readInt32(numVertices);
    if (numVertices < 0)
        malformed(in, "vertex count");
    mesh->m_numVertices = numVertices;

    for (int slot = 0; slot < kNumSlots; ++slot) {
        int32_t type, components, stride;
        in.readInt32(type);
        in.readInt32(components);
        in.readInt32(stride);
        int elementSize = vertexElementSize(type);
        if (elementSize == 0)
            throw core::Exception("Invalid vertex array type");
        const int64_t wanted = static_cast<int64_t>(components) * elementSize;
        if (components < 0 || wanted > 0x7fffffff || (stride != 0 && wanted != stride))
            malformed(in, "stride of slot %d", slot);
        if (!countFits(in, numVertices, stride))
            malformed(in, "vertex count");
        const int64_t size = static_cast<int64_t>(numVertices) * stride;
        VertexArray& array = mesh->m_vertexArrays[slot];
        array.type = type;
        array.components = components;
        array.stride = static_cast<int32_t>(wanted);
        if (size > 0)
            in.read(mesh->allocateSlot(slot, size), static_cast<int>(size));
    }

    int32_t numIndices;
    in.readInt32(numIndices);
    if (!countFits(in, numIndices, 4))
        malformed(in, "index count");
    core::Array<uint32_t>& indices = mesh->m_indices;
    indices.resize(numIndices);
    if (numIndices > 0) {
        in.read(indices.data(), numIndices * static_cast<int>(sizeof(uint32_t)));
        indicesToLittleEndian(indices.data(), numIndices);
    }
    // The largest first, a loop that vectorises; the offender only on failure.
    uint32_t largest = 0;
    for (uint32_t index : indices)
        largest = index > largest ? index : largest;
    if (numIndices > 0 && largest >= static_cast<uint32_t>(numVertices)) {
        for (uint32_t index : indices) {
            if (index >= static_cast<uint32_t>(numVertices))
                malformed(in, "index %u out of range", index);
        }
    }

    int32_t numSegments;
    in.readInt32(numSegments);
    if (!countFits(in, numSegments, kMinSegmentBytes))
        malformed(in, "segment count");
    mesh->m_segments.reserve(numSegments);
    for (int i = 0; i < numSegments; ++i) {
        core::String name;
        MeshSegment segment;
        in.readString(name);
        in.readInt32(segment.primitive);
        in.readInt32(segment.firstIndex);
        in.readInt32(segment.primitiveCount);
        // The end is only computed for a known primitive, whose index count is primitive + 1.
        if (segment.primitive < MeshSegment::Points || segment.primitive > MeshSegment::Quads ||
            segment.firstIndex < 0 || segment.primitiveCount < 0 ||
            segment.firstIndex + static_cast<int64_t>(segment.primitiveCount) * (segment.primitive + 1) > numIndices)
            malformed(in, "segment %d", i);
        segment.material = Material::getMaterialByName(name.c_str());
        mesh->m_segments.push_back(segment);
    }

    // The file's bounds replace any computed from the positions.
    in.readVec3(mesh->m_boundingSphere.center);
    in.readFloat(mesh->m_boundingSphere.radius);
    in.readVec3(mesh->m_boundingBox.min);
    in.readVec3(mesh->m_boundingBox.max);
    return mesh.release();
}

} // namespace engine
