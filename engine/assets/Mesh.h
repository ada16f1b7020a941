// The CPU mesh: a vertex count, fifteen typed vertex slots, one list of 32-bit indices and
// segments that bind ranges of it to materials. Every live mesh is listed in g_meshes.
#pragma once

#include "core/src/Array"
#include "core/src/Geometry"
#include "core/src/Mat"
#include "core/src/SharedPtr"
#include "core/src/String"
#include "core/src/Vec"
#include "engine/assets/Material.h"

#include <cstdint>
#include <memory>
#include <unordered_map>

namespace core {
class InputStream;
class OutputStream;
} // namespace core

namespace engine {

enum VertexElementType : int32_t
{
    UInt8 = 0,
    UInt16 = 1,
    UInt32 = 2,
    Float = 3,
};

// count x elementBytes, or core::Exception "Invalid mesh size" when either is negative or the
// product exceeds INT32_MAX.
int32_t checkedMeshBytes(int64_t count, int64_t elementBytes);

// The most vertices, and the most indices, one mesh holds: what the packed vertex formats and
// 32-bit indices serve, and a bound on what a script or a file can make the engine allocate.
constexpr int32_t kMaxMeshCount = 1 << 24;

// The count, or core::Exception "Invalid mesh size" when it is negative or past kMaxMeshCount.
int32_t checkedMeshCount(int64_t count);

// Bytes of one component; 0 for a value outside the enumeration.
int vertexElementSize(int type);

// One slot. An empty slot (no data) still keeps the layout last given to it.
struct VertexArray
{
    std::unique_ptr<uint8_t[]> data;
    int32_t type = UInt8;
    int32_t components = 0;
    // components x element size.
    int32_t stride = 0;
    // Bytes held by data: the vertex count x stride, 0 when empty.
    int32_t size = 0;
};

struct MeshSegment
{
    enum Primitive : int32_t
    {
        Points = 0,
        Lines = 1,
        Triangles = 2,
        Quads = 3,
    };

    core::SharedPtr<Material> material;
    int32_t primitive = Triangles;
    // Counted in indices, not primitives.
    int32_t firstIndex = 0;
    int32_t primitiveCount = 0;
};

class Mesh
{
public:
    static const int kNumSlots = 15;

    // What the system puts in the slots; slots 6 to 12 are only carried along.
    enum Slot
    {
        Position = 0,     // Float x 3
        Normal = 1,       // Float x 3
        Tangent = 2,      // Float x 3
        Bitangent = 3,    // Float x 3
        Color = 4,        // UInt8 x 4
        Texcoord = 5,     // Float x 2 or more
        BoneIndices = 13, // UInt32 x bones per vertex
        BoneWeights = 14, // Float x bones per vertex
    };

    // A count outside 0..kMaxMeshCount throws core::Exception "Invalid mesh size".
    explicit Mesh(int numVertices = 0);
    // Deep: every non-empty slot's bytes, the layout of all slots, indices, segments (materials
    // shared) and bounds. The name is not copied.
    Mesh(const Mesh& other);
    Mesh& operator=(const Mesh&) = delete;
    virtual ~Mesh();

    const core::String& getFileName() const { return m_fileName; }
    void setFileName(const char* name) { m_fileName = name; }

    int getNumVertices() const { return m_numVertices; }
    // Resizes every stored buffer to n vertices: the first min(old, n) are kept, the rest zero.
    // "Invalid mesh size" for n outside 0..kMaxMeshCount or a buffer past INT32_MAX bytes, with
    // nothing changed. A mesh without stored arrays only changes its count.
    void setNumVertices(int n);

    // Stores the layout, then a copy of the vertex count x stride bytes of data when data is
    // given and that is not 0; otherwise the slot is left empty. Slot 0 recomputes the bounds.
    // Throws "Invalid vertex array type" for a type outside 0..3, "Invalid mesh size" for
    // negative components or more than INT32_MAX bytes, "Invalid vertex array slot" for a slot
    // outside 0..14.
    void setVertexArray(int slot, int type, int components, const void* data);
    // The slot's data when it is stored with that type and component count (slot 5: at least
    // the count asked for; slots 13 and 14: any count from 1), else null.
    void* getVertexArray(int slot, int type, int components);
    const void* getVertexArray(int slot, int type, int components) const;
    // The slot as stored, for code that handles any layout.
    const VertexArray& getRawVertexArray(int slot) const;

    const core::Array<uint32_t>& getIndices() const { return m_indices; }
    // "Invalid mesh size" for n outside 0..kMaxMeshCount. Segments are not touched.
    void setIndices(const uint32_t* indices, int n);

    core::Array<MeshSegment>& getSegments() { return m_segments; }
    const core::Array<MeshSegment>& getSegments() const { return m_segments; }
    void clearSegments();
    // Appends {material "default", triangles, 0, 0} for the caller to fill in.
    MeshSegment& addSegment();
    // One material for every segment.
    void setMaterial(Material* material);

    const core::Sphere& getBoundingSphere() const { return m_boundingSphere; }
    const core::Box& getBoundingBox() const { return m_boundingBox; }
    // From slot 0 as Float x 3; all zero without such data.
    void updateBounds();

    // The first listed mesh of exactly that file name, else null.
    static Mesh* findByName(const char* name);
    // The listed mesh of that name, else every mesh of the model file that the model asset
    // processor makes from the source, merged in model space and named after the source. A
    // new mesh is owned by whoever takes the first reference (loadRenderableMesh releases
    // its own). Throws the processor's and the reader's errors, and core::Exception "No mesh in
    // model file %s" for a file without meshes; nothing is kept then.
    static Mesh* load(const char* name);
    // Always throws core::Exception "Fbx support disabled".
    void saveFbx(const char* fileName, float scale = 1.0f) const;

    // The MESH block. A slot without data is written with stride 0, keeping its type and
    // components.
    void write(core::OutputStream& out) const;
    // A new mesh owned by the caller. Every count is checked against the bytes the stream has
    // left; a malformed block throws "Malformed MESH block in <file>: <reason>" and leaves no
    // mesh behind.
    static Mesh* read(core::InputStream& in);

    // ---- processing ----
    // Primitives that name an index past the vertices, and segment parts outside the index
    // list, are skipped by every operation below.

    // Positions by m; normals, tangents and bitangents by the inverse transpose of its 3x3 part
    // (the cofactor matrix when that part is singular), renormalised; bounds recomputed.
    void transform(const core::Mat4x3& m);
    // The same with the bounds left as they were: for a mesh whose bounds are computed later.
    void transformVertices(const core::Mat4x3& m) { transformRange(m, 0, m_numVertices); }
    void translate(const core::Vec3& v);
    void rotate(const core::Mat3& r);
    // Positions only.
    void scale(float s);
    // Slot 1 from the unit face normals of triangles and quads, a quad's normal (from its first
    // three corners) going to all four corners; degenerate faces add nothing.
    void computeVertexNormals();
    // Slots 2 and 3, quads as for the normals. Throws "No texcoords - can't compute tangents"
    // without Float texture coordinates, changing nothing.
    void computeTangentVectors();
    // Merges vertices whose bytes are equal in every non-empty slot; the new vertices come out
    // in ascending byte order.
    void weldVertices();
    // One vertex per index.
    void unweldVertices();
    // One segment per run of equal material and primitive, materials in the order of their
    // first appearance; indices no segment covers are dropped.
    void optimizeSegments();
    // Quad segments become triangle segments whose triangles follow the other indices.
    void triangulate();
    void flipFaces();
    void normalizeBoneWeights();

    // Both read the whole index list as consecutive triangles and ignore the segments; scripts
    // rely on that. Hits count from distance 0 on.
    // Nearest hit: distance, triangle number (index position / 3) and the unit normal of the
    // triangle's edges from its first corner, each when asked; nothing is written on a miss.
    bool raycast(const core::Ray& ray, float& distance, int* triangle, core::Vec3* normal) const;
    bool raycastAny(const core::Ray& ray) const;

    // A new mesh of all the given ones, without bone slots. A slot takes its layout from the
    // last mesh with data there; each vertex copies as many of its bytes as both strides hold.
    // transforms, when given, holds one matrix per mesh.
    static Mesh* merge(const core::Array<Mesh*>& meshes, const core::Mat4x3* transforms);
    // The same as transformVertices(worlds[i]) on every mesh and then merge without transforms,
    // each world written as its vertices are copied rather than in a pass of its own. The meshes
    // may be left transformed or not.
    static Mesh* mergeTransformed(const core::Array<Mesh*>& meshes, const core::Mat4x3* worlds);

    // ---- generators: new meshes owned by the caller, one "default" triangle segment ----

    // In the XZ plane, facing +Y.
    static Mesh* createPlane(float width, float depth, float uScale, float vScale);
    // Regular, edge length 1, centred on the mean of its corners.
    static Mesh* createTetrahedron();
    static Mesh* createBox(float sizeX, float sizeY, float sizeZ);
    // Unit icosphere; 0 or fewer subdivisions give the icosahedron, more than 10 throw
    // "Too many sphere subdivisions (%d)".
    static Mesh* createSphere(int subdivisions);
    // Apex at the origin, base of radius 1 at z = 1.
    static Mesh* createCone(int sides);

private:
    // A buffer of the given bytes for the slot, its layout already stored.
    uint8_t* allocateSlot(int slot, int64_t size);
    // Gives every present vertex array n vertices, all sizes checked before any changes:
    // fill(array, block) writes the new block (non-null, n > 0) from the array's old data. An
    // array of no vertices holds no block. The vertex count becomes n.
    template <typename Fill>
    void resizeVertexArrays(int n, Fill fill);
    void transformRange(const core::Mat4x3& m, int first, int count);
    // The box start that any position narrows, and widening it by count positions at p in
    // order, the first of equal values kept.
    static constexpr float kEmptyLow = 3.4028235e38f;
    static constexpr float kEmptyHigh = -3.4028235e38f;
    static void widenBox(const float* p, int count, core::Vec3& lo, core::Vec3& hi);
    // updateBounds with the box of slot 0's positions p already known.
    void boundAround(const float* p, const core::Vec3& lo, const core::Vec3& hi);
    static Mesh* mergeWith(const core::Array<Mesh*>& meshes, const core::Mat4x3* transforms,
                           const core::Mat4x3* worlds);

    core::String m_fileName;
    int32_t m_numVertices;
    VertexArray m_vertexArrays[kNumSlots];
    core::Array<uint32_t> m_indices;
    core::Array<MeshSegment> m_segments;
    core::Sphere m_boundingSphere;
    core::Box m_boundingBox;
};

template <typename Fill>
void Mesh::resizeVertexArrays(int n, Fill fill)
{
    checkedMeshCount(n);
    for (const VertexArray& array : m_vertexArrays) {
        if (array.data)
            checkedMeshBytes(n, array.stride);
    }
    for (VertexArray& array : m_vertexArrays) {
        if (!array.data)
            continue;
        const int32_t size = n * array.stride;
        std::unique_ptr<uint8_t[]> block(size > 0 ? new uint8_t[static_cast<size_t>(size)] : nullptr);
        if (block)
            fill(static_cast<const VertexArray&>(array), block.get());
        array.data = std::move(block);
        array.size = size;
    }
    m_numVertices = n;
}

// Every live mesh. Owns nothing.
extern core::Array<Mesh*> g_meshes;

// -1, 0 or 1: slot by slot, skipping empty ones, the stride bytes of vertex a against those of
// vertex b as memcmp compares them; the first slot that differs decides.
int compareVertices(const Mesh& mesh, int a, int b);

// The rank of each material by its first appearance in a segment list.
class SegmentMaterialRanks
{
public:
    explicit SegmentMaterialRanks(const core::Array<MeshSegment>& segments);
    // -1 for a material not in the list.
    int rank(const Material* material) const;

private:
    std::unordered_map<const Material*, int> m_ranks;
};

// Whether a's material first appears before b's.
bool compareSegmentMaterials(const MeshSegment& a, const MeshSegment& b, const SegmentMaterialRanks& ranks);

} // namespace engine
