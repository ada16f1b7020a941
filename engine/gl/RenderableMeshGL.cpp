/*
 * Uploads a mesh in the packed layout to static GL buffers and a vertex array, and draws its
 * sub-meshes from them. init drops the old GL objects, plans the layout, fills both buffers
 * through mappings, records the attribute pointers and only then takes over the new names.
 * drawSubMesh depends on the caller having bound the vertex array that init built. The names
 * belong to the context generation in which they were made, and releaseGL deletes them only while
 * that generation is current.
 */
#include "engine/gl/RenderableMeshGL.h"

#include "core/src/Exception"

#include <cstring>
#include <vector>

namespace engine {

namespace {

// The GL buffer objects of one init, deleted unless handed over.
struct MeshBuffers
{
    GLuint vertexBuffer = 0;
    GLuint indexBuffer = 0;
    GLuint vertexArray = 0;
    // init zeroes these names once the mesh owns them, so something is deleted here only when init
    // leaves by an exception.
    ~MeshBuffers()
    {
        if (vertexArray)
            glDeleteVertexArrays(1, &vertexArray);
        if (vertexBuffer)
            glDeleteBuffers(1, &vertexBuffer);
        if (indexBuffer)
            glDeleteBuffers(1, &indexBuffer);
    }
};

// The primitive of a packed sub-mesh.
GLenum primitiveOf(PackedPrimitive kind)
{
    switch (kind) {
    case PackedPrimitive::Points: return GL_POINTS;
    case PackedPrimitive::Lines: return GL_LINES;
    default: return GL_TRIANGLES;
    }
}

// Sizes the bound buffer of the target and fills it through a mapping with write(out).
template <class Write>
void uploadMapped(GLenum target, size_t bytes, const char* what, const char* name, Write write)
{
    glBufferData(target, GLsizeiptr(bytes), nullptr, GL_STATIC_DRAW);
    // An empty mesh stops here with a zero-sized buffer, as there is nothing to map or write.
    if (bytes == 0)
        return;
    uint8_t* out = static_cast<uint8_t*>(glMapBuffer(target, GL_WRITE_ONLY));
    // Only the binding is cleared here; the buffer itself is deleted by MeshBuffers while init
    // unwinds.
    if (!out) {
        glBindBuffer(target, 0);
        throw core::Exception("Could not map %s buffer of mesh %s", what, name);
    }
    write(out);
    glUnmapBuffer(target);
}

} // namespace

int32_t SubMeshGL::indexCount() const
{
    // Primitives become indices: 12 triangles give 36, 12 lines give 24.
    switch (primitive) {
    case GL_POINTS: return primitiveCount;
    case GL_LINES: return 2 * primitiveCount;
    default: return 3 * primitiveCount;
    }
}

void RenderableMeshGL::drawSubMesh(const SubMeshGL& subMesh) const
{
    GLenum type = m_layout.indexSize == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
    // With an index buffer bound, glDrawElements takes a byte offset in place of a pointer:
    // firstIndex 300 with 2-byte indices becomes 600.
    uintptr_t offset = uintptr_t(subMesh.firstIndex) * uintptr_t(m_layout.indexSize);
    glDrawElements(subMesh.primitive, subMesh.indexCount(), type, reinterpret_cast<const void*>(offset));
}

RenderableMeshGL::RenderableMeshGL() : m_vertexBuffer(0), m_indexBuffer(0), m_vertexArray(0)
{
    // Nothing uploaded yet.
    m_layout.stride = 0;
    m_layout.indexSize = 0;
}

RenderableMeshGL::~RenderableMeshGL()
{
    releaseGL();
}

void RenderableMeshGL::releaseGL()
{
    // Names from an earlier context mean nothing in this one and could match unrelated new
    // objects, so they are forgotten without being deleted.
    if (m_generation != g_glContextGeneration)
        m_vertexBuffer = m_indexBuffer = m_vertexArray = 0;
    if (m_vertexBuffer)
        glDeleteBuffers(1, &m_vertexBuffer);
    if (m_indexBuffer)
        glDeleteBuffers(1, &m_indexBuffer);
    if (m_vertexArray)
        glDeleteVertexArrays(1, &m_vertexArray);
    m_vertexBuffer = m_indexBuffer = m_vertexArray = 0;
}

void RenderableMeshGL::getMaterials(core::Array<core::SharedPtr<Material>>& materials)
{
    // Appends one entry per sub-mesh without clearing the array, so a material used twice appears
    // twice.
    for (const SubMeshGL& sub : m_subMeshes)
        materials.push_back(sub.material);
}

void RenderableMeshGL::init(Mesh* mesh, bool keepSourceData)
{
    releaseGL();
    // Planned first, so that a bad segment leaves nothing half built; packed straight into the
    // mapped buffers.
    const PackedMeshOptions options;
    const PackedMeshPlan plan = planPackedMesh(*mesh, options);
    const PackedLayout& layout = plan.layout;

    const char* name = mesh->getFileName().c_str();
    MeshBuffers buffers;
    // The index buffer binding is part of the vertex array state, so uploading with a vertex array
    // still bound would change that array's index buffer.
    glBindVertexArray(0);
    glGenBuffers(1, &buffers.vertexBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffers.vertexBuffer);
    // A negative vertex count is taken as zero, since the cast to size_t would turn it into a huge
    // size.
    const size_t vertexBytes = size_t(layout.vertexCount > 0 ? layout.vertexCount : 0) * size_t(layout.stride);
    uploadMapped(GL_ARRAY_BUFFER, vertexBytes, "vertex", name,
                 [&](uint8_t* out) { writePackedVertices(*mesh, options, layout, out); });
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    glGenBuffers(1, &buffers.indexBuffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers.indexBuffer);
    const size_t indexBytes = size_t(layout.indexCount) * size_t(layout.indexSize);
    uploadMapped(GL_ELEMENT_ARRAY_BUFFER, indexBytes, "index", name,
                 [&](uint8_t* out) { writePackedIndices(*mesh, plan, out); });
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);

    glGenVertexArrays(1, &buffers.vertexArray);
    glBindVertexArray(buffers.vertexArray);
    // The vertex array keeps the index buffer binding, and glVertexAttribPointer captures the
    // current array buffer, so both must be bound before the attributes are set.
    glBindBuffer(GL_ARRAY_BUFFER, buffers.vertexBuffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers.indexBuffer);
    // kAttributes stands for the position, at offset 0. A negative offset marks an attribute this
    // mesh lacks, and its location stays disabled.
    auto attribute = [&](GLuint location, GLint components, GLenum type, Attribute a) {
        const int at = a == kAttributes ? 0 : layout.offsets[a];
        if (at < 0)
            return;
        glEnableVertexAttribArray(location);
        glVertexAttribPointer(location, components, type, GL_FALSE, layout.stride,
                              reinterpret_cast<const void*>(uintptr_t(at)));
    };
    attribute(0, 3, GL_FLOAT, kAttributes);
    attribute(1, 4, GL_UNSIGNED_BYTE, A_Normal);
    attribute(2, 4, GL_UNSIGNED_BYTE, A_Tangent);
    attribute(4, 2, GL_SHORT, A_Texcoord);
    attribute(5, 4, GL_UNSIGNED_BYTE, A_Color);
    attribute(6, 4, GL_UNSIGNED_BYTE, A_BoneIndices);
    attribute(7, 4, GL_UNSIGNED_BYTE, A_BoneWeights);
    // The vertex array is released before other bindings change, so that it keeps its index
    // buffer.
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    // Everything built: take it over.
    if (keepSourceData)
        m_sourceMesh = new Mesh(*mesh);
    else
        m_sourceMesh.reset();
    m_vertexBuffer = buffers.vertexBuffer;
    m_indexBuffer = buffers.indexBuffer;
    m_vertexArray = buffers.vertexArray;
    m_generation = g_glContextGeneration;
    // Ownership has moved to the members; without this the destructor of buffers would delete the
    // objects just taken over.
    buffers.vertexBuffer = buffers.indexBuffer = buffers.vertexArray = 0;
    copyPackedSubMeshes(plan.subMeshes, m_subMeshes, primitiveOf);
    m_layout = layout;
    m_boundingBox = mesh->getBoundingBox();
}

} // namespace engine
