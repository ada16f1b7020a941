// The GPU copy of an engine::Mesh on Direct3D 9: the packed vertex format shared with the GL
// meshes (engine/render/PackedMesh.h), colours in D3DCOLOR order and bone indices and weights
// each present with its own array, in a managed vertex buffer described by a declaration of
// just the present elements, a managed 16- or 32-bit index buffer (quads arrive split into
// triangles) and one sub-mesh per segment. UBYTE4 elements reach the shaders as 0..255, weights
// as UBYTE4N 0..1.
#pragma once

#include "core/src/Array"
#include "core/src/Geometry"
#include "core/src/Mat"
#include "core/src/SharedPtr"
#include "d3d/Buffers.h"
#include "d3d/VertexDeclaration.h"
#include "engine/assets/Material.h"
#include "engine/assets/Mesh.h"
#include "engine/d3d9/DeviceObjects.h"
#include "engine/render/PackedMesh.h"
#include "engine/resources/RenderableMesh.h"

#include <cstdint>

namespace engine {

class RenderContextD3D9;

// count x elementBytes, counted in 64 bits; throws core::Exception "Mesh %s is too large for a
// %s buffer (%llu bytes)" past what a d3d buffer holds. A negative count is 0.
int meshBufferBytes(int64_t count, int elementBytes, const char* what, const char* meshName);

struct SubMeshD3D9
{
    core::SharedPtr<Material> material;
    d3d9::PrimitiveType::Type primitive = d3d9::PrimitiveType::TriangleList;
    int32_t firstIndex = 0;
    int32_t primitiveCount = 0;
};

class RenderableMeshD3D9 : public RenderableMesh
{
public:
    RenderableMeshD3D9() = default;
    ~RenderableMeshD3D9() override = default;

    // Keeps the vertex buffer when its size stays and the index buffer when its count and index
    // size stay. Throws "Mesh segment %d is outside the index list" before touching anything,
    // and the Direct3D errors of the buffers, after which the mesh draws nothing.
    void init(Mesh* mesh, bool keepSourceData) override;
    Mesh* getSourceData() override { return m_sourceMesh.get(); }
    const core::Box& getBoundingBox() override { return m_boundingBox; }
    void getMaterials(core::Array<core::SharedPtr<Material>>& materials) override;
    int getSubMeshCount() const override { return m_subMeshes.size(); }

    // Declaration and index buffer through the context's caches, stream 0 always.
    void bind(RenderContextD3D9* context);
    // DrawIndexedPrimitive of the sub-mesh; nothing for a number outside the list.
    void drawSubMesh(RenderContextD3D9* context, int index);
    // Debug lines, 0.05 long in world space, of each vertex's normal or tangent; nothing when
    // the mesh lacks the element.
    void drawNormals(const core::Mat4x3& world);
    void drawTangents(const core::Mat4x3& world);

    const core::Array<SubMeshD3D9>& getSubMeshes() const { return m_subMeshes; }
    d3d::VertexDeclaration* getDeclaration() const { return m_declaration.get(); }
    d3d::VertexBuffer* getVertexBuffer() const { return m_vertexBuffer.get(); }
    d3d::IndexBuffer* getIndexBuffer() const { return m_indexBuffer.get(); }
    int getVertexCount() const { return m_layout.vertexCount; }
    int getStride() const { return m_layout.stride; }
    // Tangents and bitangents present.
    bool hasTangents() const { return m_layout.offsets[PackedLayout::Tangent] >= 0; }
    // Bone indices and bone weights present.
    bool isSkinned() const { return m_skinned; }
    const float* getTexcoordScale() const { return m_layout.texcoordScale; }
    const float* getTexcoordOffset() const { return m_layout.texcoordOffset; }
    // The material's texcoord scale (x, y) and offset (z, w) over this mesh's decoding.
    core::Vec4 texcoordScaleOffset(const Material& material) const
    {
        return engine::texcoordScaleOffset(material, m_layout);
    }

    // Set once the shadow casters have warned that this mesh's skeleton exceeds their palette.
    bool m_shadowBoneWarningShown = false;

private:
    void upload(const Mesh& source, const PackedMeshOptions& options, const PackedMeshPlan& plan);
    void drawDirections(const core::Mat4x3& world, d3d::VertexElementUsage usage);
    bool buffersCurrent() const;

    core::SharedPtr<Mesh> m_sourceMesh;
    DeviceObject<d3d::VertexDeclaration> m_declaration;
    DeviceObject<d3d::VertexBuffer> m_vertexBuffer;
    DeviceObject<d3d::IndexBuffer> m_indexBuffer;
    core::Array<SubMeshD3D9> m_subMeshes;
    PackedLayout m_layout;
    bool m_skinned = false;
    core::Box m_boundingBox;
};

} // namespace engine
