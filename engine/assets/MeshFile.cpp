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

#include <emmintrin.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace engine {

namespace {

const uint32_t kMeshMagic = 0x4853454D; // "MESH"
const int32_t kMeshVersion = 2;
// Indices read and checked at a time: 16 KB.
const int kIndexChunk = 4096;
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

// Whether some index is limit or above: four at a time, compared as signed values after
// flipping the top bits (SSE2 has no unsigned compare); the offender is looked for only on
// failure.
bool anyIndexFrom(const uint32_t* indices, int n, uint32_t limit)
{
    if (limit == 0)
        return n > 0;
    const __m128i bias = _mm_set1_epi32(INT32_MIN);
    const __m128i last = _mm_xor_si128(_mm_set1_epi32(static_cast<int>(limit - 1)), bias);
    __m128i above = _mm_setzero_si128();
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(indices + i)), bias);
        above = _mm_or_si128(above, _mm_cmpgt_epi32(v, last));
    }
    bool found = _mm_movemask_epi8(above) != 0;
    for (; i < n; ++i)
        found = found || indices[i] >= limit;
    return found;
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
    if (numVertices < 0 || numVertices > kMaxMeshCount)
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
    if (numIndices > kMaxMeshCount || !countFits(in, numIndices, 4))
        malformed(in, "index count");
    core::Array<uint32_t>& indices = mesh->m_indices;
    indices.resizeForOverwrite(numIndices);
    // Read a cache-sized piece at a time and checked while it is there.
    bool outOfRange = false;
    for (int first = 0; first < numIndices; first += kIndexChunk) {
        const int n = std::min(kIndexChunk, numIndices - first);
        uint32_t* chunk = indices.data() + first;
        in.read(chunk, n * static_cast<int>(sizeof(uint32_t)));
        indicesToLittleEndian(chunk, n);
        outOfRange = anyIndexFrom(chunk, n, static_cast<uint32_t>(numVertices)) || outOfRange;
    }
    if (outOfRange) {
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
