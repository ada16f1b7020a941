/*
 * Packs a mesh into Direct3D 9 buffers and draws it one sub-mesh at a time. init plans the packed
 * layout first; upload then builds the declaration, fills the vertex and index buffers from that
 * plan and stores the layout, from which later draws take their stride and vertex count. Drawing
 * needs two calls in order: bind puts the declaration and buffers on the device, and drawSubMesh
 * issues the draw without binding anything itself. Both do nothing unless the declaration and both
 * buffers are present and current. The debug lines read the vertices back from the same vertex
 * buffer.
 */
#include "engine/d3d9/RenderableMeshD3D9.h"

#include "core/src/Color"
#include "core/src/Exception"
#include "engine/d3d9/RenderContextD3D9.h"
#include "engine/scene/DebugDraw.h"

#include <cstdint>
#include <cstring>

namespace engine {

namespace {

// A D3DCOLOR lies in memory as blue, green, red, alpha, so colours are packed in that order to
// match the Color element declared in upload. Bone indices and weights get an offset each, which
// is why upload tests both before it marks the mesh as skinned.
PackedMeshOptions d3d9Options()
{
    PackedMeshOptions options;
    options.colourOrder = PackedMeshOptions::BlueGreenRedAlpha;
    options.boneElementsTogether = false;
    return options;
}

d3d9::PrimitiveType::Type primitiveOf(PackedPrimitive kind)
{
    switch (kind) {
    case PackedPrimitive::Points: return d3d9::PrimitiveType::PointList;
    case PackedPrimitive::Lines: return d3d9::PrimitiveType::LineList;
    default: return d3d9::PrimitiveType::TriangleList;
    }
}

} // namespace

int meshBufferBytes(int64_t count, int elementBytes, const char* what, const char* meshName)
{
    // 100,000,000 vertices of 32 bytes make 3,200,000,000 bytes, which a 32-bit int would wrap to
    // a negative size; here it exceeds 2,147,483,647 and throws. A result of 0 makes upload create
    // no buffer.
    const uint64_t bytes = uint64_t(count > 0 ? count : 0) * uint64_t(elementBytes > 0 ? elementBytes : 0);
    if (bytes > uint64_t(INT32_MAX))
        throw core::Exception("Mesh %s is too large for a %s buffer (%llu bytes)", meshName, what,
                              static_cast<unsigned long long>(bytes));
    return int(bytes);
}

// Appends one entry per sub-mesh, in order, without clearing the array first; a material shared by
// two sub-meshes appears twice.
void RenderableMeshD3D9::getMaterials(core::Array<core::SharedPtr<Material>>& materials)
{
    for (const SubMeshD3D9& sub : m_subMeshes)
        materials.push_back(sub.material);
}

// A mesh without vertices or without indices has a null buffer, so it fails this test and is
// neither bound nor drawn.
bool RenderableMeshD3D9::buffersCurrent() const
{
    return m_declaration && m_declaration.isCurrent() && m_vertexBuffer && m_vertexBuffer.isCurrent() &&
           m_indexBuffer && m_indexBuffer.isCurrent();
}

void RenderableMeshD3D9::init(Mesh* mesh, bool keepSourceData)
{
    requireDevice();
    // Planned first, so that a bad segment leaves the mesh as it was.
    const PackedMeshOptions options = d3d9Options();
    const PackedMeshPlan plan = planPackedMesh(*mesh, options);
    try {
        upload(*mesh, options, plan);
    } catch (...) {
        // Half-replaced buffers would not match their declaration: draw nothing instead.
        m_declaration.reset(nullptr);
        m_vertexBuffer.reset(nullptr);
        m_indexBuffer.reset(nullptr);
        m_subMeshes.resize(0);
        m_layout = PackedLayout();
        throw;
    }
    m_boundingBox = mesh->getBoundingBox();
    // The kept source is a separate copy, so later changes to the caller's mesh do not reach it.
    // Without the flag, a copy left from an earlier init is dropped.
    if (keepSourceData)
        m_sourceMesh = new Mesh(*mesh);
    else
        m_sourceMesh.reset();
}

void RenderableMeshD3D9::upload(const Mesh& source, const PackedMeshOptions& options, const PackedMeshPlan& plan)
{
    const PackedLayout& layout = plan.layout;

    core::ScopedPtr<d3d::VertexDeclaration> declaration(new d3d::VertexDeclaration);
    using Type = d3d::VertexElementType;
    using Usage = d3d::VertexElementUsage;
    declaration->addElement(0, Type::Float3, Usage::Position);
    const struct
    {
        PackedLayout::Element element;
        Type type;
        Usage usage;
    } elements[] = {
        {PackedLayout::Normal, Type::UByte4, Usage::Normal},
        {PackedLayout::Tangent, Type::UByte4, Usage::Tangent},
        {PackedLayout::Texcoord, Type::Short2, Usage::TexCoord},
        {PackedLayout::Colour, Type::Color, Usage::Color},
        {PackedLayout::BoneIndices, Type::UByte4, Usage::BlendIndices},
        {PackedLayout::BoneWeights, Type::UByte4N, Usage::BlendWeight},
    };
    // A negative offset marks an element this mesh lacks. The table's order matters, because
    // addElement is given no offset and drawDirections later asks the declaration where each
    // element lies.
    for (const auto& e : elements)
        if (layout.offsets[e.element] >= 0)
            declaration->addElement(0, e.type, e.usage);
    declaration->create();
    m_declaration.reset(declaration.release());

    // The packed layout and the declaration list the same elements in the same order.
    const char* name = source.getFileName().c_str();
    const int vertexBytes = meshBufferBytes(layout.vertexCount, layout.stride, "vertex", name);
    const int indexBytes = meshBufferBytes(layout.indexCount, layout.indexSize, "index", name);
    // Only the byte size decides reuse, as the stride is supplied at bind time: 1000 vertices of
    // 32 bytes and 800 of 40 both need 32,000 bytes and can share the buffer.
    if (!m_vertexBuffer || !m_vertexBuffer.isCurrent() || m_vertexBuffer->getSize() != vertexBytes)
        m_vertexBuffer.reset(vertexBytes > 0 ? new d3d::VertexBuffer(vertexBytes, 0) : nullptr);
    if (m_vertexBuffer) {
        void* out = m_vertexBuffer->lock(0);
        writePackedVertices(source, options, layout, static_cast<uint8_t*>(out));
        m_vertexBuffer->unlock();
    }

    const bool use32Bit = layout.indexSize == 4;
    // The index width is compared along with the count, since equal counts of 16-bit and 32-bit
    // indices need different buffers.
    if (!m_indexBuffer || !m_indexBuffer.isCurrent() || m_indexBuffer->getCount() != layout.indexCount ||
        m_indexBuffer->is32Bit() != use32Bit)
        m_indexBuffer.reset(indexBytes > 0 ? new d3d::IndexBuffer(layout.indexCount, 0, use32Bit) : nullptr);
    if (m_indexBuffer) {
        void* out = m_indexBuffer->lock(0);
        writePackedIndices(source, plan, static_cast<uint8_t*>(out));
        m_indexBuffer->unlock();
    }

    copyPackedSubMeshes(plan.subMeshes, m_subMeshes, primitiveOf);
    m_layout = layout;
    m_skinned = layout.offsets[PackedLayout::BoneIndices] >= 0 && layout.offsets[PackedLayout::BoneWeights] >= 0;
}

void RenderableMeshD3D9::bind(RenderContextD3D9* context)
{
    // Returning here leaves the previous mesh's buffers bound; drawSubMesh makes the same test, so
    // it does not draw from them by mistake.
    if (!buffersCurrent())
        return;
    context->setVertexDeclaration(m_declaration.get());
    context->getDevice9()->setStreamSource(0, m_vertexBuffer->getBuffer(), 0, uint32_t(m_layout.stride));
    context->setIndices(m_indexBuffer.get());
}

void RenderableMeshD3D9::drawSubMesh(RenderContextD3D9* context, int index)
{
    if (index < 0 || index >= m_subMeshes.size() || !buffersCurrent())
        return;
    const SubMeshD3D9& sub = m_subMeshes[index];
    if (sub.primitiveCount <= 0)
        return;
    // Indices are used as stored, with no base vertex added, and the whole vertex range is
    // declared as reachable. firstIndex counts indices, not bytes.
    context->getDevice9()->drawIndexedPrimitive(sub.primitive, 0, 0, uint32_t(m_layout.vertexCount),
                                                uint32_t(sub.firstIndex), uint32_t(sub.primitiveCount));
}

void RenderableMeshD3D9::drawNormals(const core::Mat4x3& world)
{
    drawDirections(world, d3d::VertexElementUsage::Normal);
}

void RenderableMeshD3D9::drawTangents(const core::Mat4x3& world)
{
    drawDirections(world, d3d::VertexElementUsage::Tangent);
}

void RenderableMeshD3D9::drawDirections(const core::Mat4x3& world, d3d::VertexElementUsage usage)
{
    if (!buffersCurrent())
        return;
    const int position = m_declaration->getElementOffset(0, d3d::VertexElementUsage::Position);
    const int direction = m_declaration->getElementOffset(0, usage);
    if (position < 0 || direction < 0)
        return;
    // Each row of the world matrix is rescaled to length 0.05, so the lines keep their size
    // whatever the mesh's scale: a row (2, 0, 0) is multiplied by 0.025 and becomes (0.05, 0, 0).
    // A zero row stays zero instead of dividing by zero.
    core::Vec3 axes[3];
    for (int i = 0; i < 3; ++i) {
        axes[i] = world.row(i);
        const float length = axes[i].length();
        axes[i] = length > 0.0f ? axes[i] * (0.05f / length) : core::Vec3(0, 0, 0);
    }
    const core::Mat4x3 rotation(axes[0], axes[1], axes[2], core::Vec3(0, 0, 0));
    const core::Color white(255, 255, 255, 255);
    const uint8_t* vertices = static_cast<const uint8_t*>(m_vertexBuffer->lock(d3d9::Lock::ReadOnly));
    for (int v = 0; v < m_layout.vertexCount; ++v) {
        const uint8_t* vertex = vertices + size_t(v) * size_t(m_layout.stride);
        float p[3];
        memcpy(p, vertex + position, sizeof(p));
        const uint8_t* bytes = vertex + direction;
        core::Vec3 from(p[0], p[1], p[2]);
        from *= world;
        // Undoes the byte packing: 0 gives -1, 127 gives 0 and 254 gives 1. The rotation has no
        // translation, so d stays a pure offset from the transformed position.
        core::Vec3 d(bytes[0] / 127.0f - 1.0f, bytes[1] / 127.0f - 1.0f, bytes[2] / 127.0f - 1.0f);
        d *= rotation;
        DebugDraw::drawLine3(from, from + d, white);
    }
    m_vertexBuffer->unlock();
}

} // namespace engine
