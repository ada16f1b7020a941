/*
 * Gives a mesh its life cycle, its vertex, index and segment storage, its bounds and its loading
 * by name. The constructors enter the mesh in g_meshes and the destructor takes it out;
 * findByName() searches that list, which lets load() return a listed mesh instead of reading the
 * file again. New layouts and counts pass through checkedMeshBytes() and checkedMeshCount() before
 * memory is allocated for them. Storing positions also refreshes the box and sphere, while
 * changing the vertex count leaves them alone.
 */
#include "engine/assets/Mesh.h"

#include "core/src/Exception"
#include "core/src/FileInputStream"
#include "engine/assets/AssetProcessor.h"
#include "engine/assets/ModelFile.h"

#include <cmath>
#include <cstring>

namespace engine {

namespace {

void checkSlot(int slot)
{
    if (slot < 0 || slot >= Mesh::kNumSlots)
        throw core::Exception("Invalid vertex array slot");
}

} // namespace

// The operands are 64-bit so that two 32-bit values multiply without overflow before the limit is
// tested: 16777216 vertices of 127 bytes give 2130706432 and pass, of 128 bytes give 2147483648
// and throw.
int32_t checkedMeshBytes(int64_t count, int64_t elementBytes)
{
    if (count < 0 || elementBytes < 0 || count * elementBytes > 0x7fffffff)
        throw core::Exception("Invalid mesh size");
    return static_cast<int32_t>(count * elementBytes);
}

int32_t checkedMeshCount(int64_t count)
{
    if (count < 0 || count > kMaxMeshCount)
        throw core::Exception("Invalid mesh size");
    return static_cast<int32_t>(count);
}

int vertexElementSize(int type)
{
    switch (type) {
    case UInt8:
        return 1;
    case UInt16:
        return 2;
    case UInt32:
    case Float:
        return 4;
    // Zero signals a bad type: setVertexArray() and read() test for it and throw.
    default:
        return 0;
    }
}

Mesh::Mesh(int numVertices) : m_numVertices(0)
{
    m_numVertices = checkedMeshCount(numVertices);
    // Listed last: a constructor that throws runs no destructor, so an earlier entry would be left
    // pointing at a dead object.
    g_meshes.push_back(this);
}

// The layout is copied even for an empty slot, while bytes are allocated just where the source has
// data. Leaving the name behind keeps findByName() from returning the copy in place of the loaded
// mesh.
Mesh::Mesh(const Mesh& other)
    : m_numVertices(other.m_numVertices),
      m_indices(other.m_indices),
      m_segments(other.m_segments),
      m_boundingSphere(other.m_boundingSphere),
      m_boundingBox(other.m_boundingBox)
{
    for (int slot = 0; slot < kNumSlots; ++slot) {
        const VertexArray& from = other.m_vertexArrays[slot];
        VertexArray& to = m_vertexArrays[slot];
        to.type = from.type;
        to.components = from.components;
        to.stride = from.stride;
        if (from.data)
            memcpy(allocateSlot(slot, from.size), from.data.get(), static_cast<size_t>(from.size));
    }
    g_meshes.push_back(this);
}

Mesh::~Mesh()
{
    g_meshes.removeAt(g_meshes.indexOf(this));
}

// Frees the slot's old buffer and returns the new one uninitialised, so the caller must fill all
// size bytes. The size is narrowed to 32 bits here, so it must already be bounded.
uint8_t* Mesh::allocateSlot(int slot, int64_t size)
{
    VertexArray& array = m_vertexArrays[slot];
    array.data.reset(new uint8_t[static_cast<size_t>(size)]);
    array.size = static_cast<int32_t>(size);
    return array.data.get();
}

void Mesh::setNumVertices(int n)
{
    resizeVertexArrays(n, [n](const VertexArray& array, uint8_t* block) {
        // The product fits, as resizeVertexArrays() has checked every stored array beforehand.
        // With stride 12, going from 4 to 6 vertices copies 48 bytes and zeroes 24; going from 4
        // to 2 copies 24 and zeroes none.
        const int32_t size = n * array.stride;
        const int32_t kept = size < array.size ? size : array.size;
        memcpy(block, array.data.get(), static_cast<size_t>(kept));
        memset(block + kept, 0, static_cast<size_t>(size - kept));
    });
}

// All checks and the allocation come before the slot is touched, so an exception leaves it as it
// was. The data must supply the full size: 100 vertices of Float x 3 read 1200 bytes.
void Mesh::setVertexArray(int slot, int type, int components, const void* data)
{
    checkSlot(slot);
    int elementSize = vertexElementSize(type);
    if (elementSize == 0)
        throw core::Exception("Invalid vertex array type");
    int32_t stride = checkedMeshBytes(components, elementSize);
    int32_t size = checkedMeshBytes(m_numVertices, stride);

    // The data may be this slot's own buffer, so the copy comes before the old one goes.
    std::unique_ptr<uint8_t[]> copy;
    if (data && size > 0) {
        copy.reset(new uint8_t[static_cast<size_t>(size)]);
        memcpy(copy.get(), data, static_cast<size_t>(size));
    }
    VertexArray& array = m_vertexArrays[slot];
    array.type = type;
    array.components = components;
    array.stride = stride;
    array.size = copy ? size : 0;
    array.data = std::move(copy);
    // Runs for an emptied slot too, which resets the bounds.
    if (slot == Position)
        updateBounds();
}

const void* Mesh::getVertexArray(int slot, int type, int components) const
{
    if (slot < 0 || slot >= kNumSlots)
        return nullptr;
    const VertexArray& array = m_vertexArrays[slot];
    // The size test means a non-null result covers every vertex.
    if (!array.data || array.type != type || array.size != static_cast<int64_t>(m_numVertices) * array.stride)
        return nullptr;
    bool matches;
    // Texcoords may be wider than asked for, so callers must step by the stored stride: a Float x
    // 3 array answers a request for 2 with 12 bytes per vertex, not 8.
    if (slot == Texcoord)
        matches = array.components >= 2 && array.components >= components;
    else if (slot == BoneIndices || slot == BoneWeights)
        matches = array.components >= 1;
    else
        matches = array.components == components;
    return matches ? array.data.get() : nullptr;
}

void* Mesh::getVertexArray(int slot, int type, int components)
{
    return const_cast<void*>(static_cast<const Mesh*>(this)->getVertexArray(slot, type, components));
}

const VertexArray& Mesh::getRawVertexArray(int slot) const
{
    checkSlot(slot);
    return m_vertexArrays[slot];
}

void Mesh::setIndices(const uint32_t* indices, int n)
{
    checkedMeshCount(n);
    // Copied aside first, so the source may lie inside the current list. The values are not
    // compared with the vertex count.
    core::Array<uint32_t> copy;
    copy.resize(n);
    if (n > 0)
        memcpy(copy.data(), indices, static_cast<size_t>(n) * sizeof(uint32_t));
    m_indices = copy;
}

void Mesh::clearSegments()
{
    m_segments.clear();
}

MeshSegment& Mesh::addSegment()
{
    MeshSegment segment;
    segment.material = Material::getMaterialByName("default");
    m_segments.push_back(segment);
    // The reference points into the list's storage, so finish with it before adding another
    // segment.
    return m_segments[m_segments.size() - 1];
}

void Mesh::setMaterial(Material* material)
{
    for (MeshSegment& segment : m_segments)
        segment.material = material;
}

// A NaN coordinate fails both comparisons and leaves the box as it is.
void Mesh::widenBox(const float* p, int count, core::Vec3& lo, core::Vec3& hi)
{
    for (int i = 0; i < count; ++i) {
        const float* v = p + 3 * i;
        lo = core::Vec3(v[0] < lo.x ? v[0] : lo.x, v[1] < lo.y ? v[1] : lo.y, v[2] < lo.z ? v[2] : lo.z);
        hi = core::Vec3(v[0] > hi.x ? v[0] : hi.x, v[1] > hi.y ? v[1] : hi.y, v[2] > hi.z ? v[2] : hi.z);
    }
}

void Mesh::updateBounds()
{
    // Reset first, so that absent or differently typed positions leave default bounds rather than
    // stale ones.
    m_boundingBox = core::Box();
    m_boundingSphere = core::Sphere();
    const float* p = static_cast<const float*>(getVertexArray(Position, Float, 3));
    if (!p)
        return;
    core::Vec3 lo(kEmptyLow, kEmptyLow, kEmptyLow), hi(kEmptyHigh, kEmptyHigh, kEmptyHigh);
    widenBox(p, m_numVertices, lo, hi);
    boundAround(p, lo, hi);
}

// The sphere sits on the box centre and reaches the farthest vertex, so it need not be the
// smallest one possible. For (0,0,0) and (2,0,0) the centre is (1,0,0) and the radius 1. Comparing
// squares leaves a single root to take.
void Mesh::boundAround(const float* p, const core::Vec3& lo, const core::Vec3& hi)
{
    core::Vec3 center = (lo + hi) * 0.5f;
    // Four running maxima, which give the one of the whole list: no square is negative zero,
    // and a NaN replaces none of them.
    float r2[4] = {0, 0, 0, 0};
    int i = 0;
    for (; i + 4 <= m_numVertices; i += 4) {
        for (int k = 0; k < 4; ++k) {
            core::Vec3 d = center - core::Vec3(p[3 * (i + k)], p[3 * (i + k) + 1], p[3 * (i + k) + 2]);
            float d2 = dot(d, d);
            if (d2 > r2[k])
                r2[k] = d2;
        }
    }
    // The up to three vertices left over join the first maximum: of 10 vertices, numbers 8 and 9
    // come here.
    for (; i < m_numVertices; ++i) {
        core::Vec3 d = center - core::Vec3(p[3 * i], p[3 * i + 1], p[3 * i + 2]);
        float d2 = dot(d, d);
        if (d2 > r2[0])
            r2[0] = d2;
    }
    const float a = r2[1] > r2[0] ? r2[1] : r2[0], b = r2[3] > r2[2] ? r2[3] : r2[2];
    m_boundingBox = core::Box(lo, hi);
    m_boundingSphere = core::Sphere(center, std::sqrt(b > a ? b : a));
}

Mesh* Mesh::findByName(const char* name)
{
    for (Mesh* mesh : g_meshes) {
        if (mesh->m_fileName == name)
            return mesh;
    }
    return nullptr;
}

Mesh* Mesh::load(const char* name)
{
    if (Mesh* cached = findByName(name))
        return cached;
    AssetProcessor* processor = findAssetProcessor(AssetProcessor::AssetType::Model, name);
    // Declared before the stream, so it is destroyed after it.
    const NativeInput native = processor->prepare(name);
    core::FileInputStream in(native.name());
    Mesh* mesh = ModelFile::loadMergedMesh(in);
    if (!mesh)
        throw core::Exception("No mesh in model file %s", in.getFilename());
    // From here on findByName() can find the mesh under this name, so later calls reuse it.
    mesh->setFileName(name);
    return mesh;
}

void Mesh::saveFbx(const char*, float) const
{
    throw core::Exception("Fbx support disabled");
}

} // namespace engine
