// The GPU copy of an engine::Mesh: one interleaved vertex buffer in the packed format shared
// with the Direct3D 9 meshes (engine/render/PackedMesh.h), a 16- or 32-bit index buffer, a vertex
// array with the fixed attribute locations and one sub-mesh per segment. Packed attributes reach
// the shaders as unnormalised numbers: direction bytes 0..254 (v = b / 127 - 1), texture
// coordinates as 16-bit codes (uv = code x scale + offset), colour and weight bytes 0..255.
#pragma once

#include "core/src/Array"
#include "core/src/Geometry"
#include "core/src/SharedPtr"
#include "engine/assets/Material.h"
#include "engine/assets/Mesh.h"
#include "engine/gl/GL.h"
#include "engine/render/PackedMesh.h"
#include "engine/resources/RenderableMesh.h"

#include <cstdint>

namespace engine {

struct SubMeshGL
{
    core::SharedPtr<Material> material;
    // GL_POINTS, GL_LINES or GL_TRIANGLES; quads arrive split into triangles.
    GLenum primitive = GL_TRIANGLES;
    int32_t firstIndex = 0;
    int32_t primitiveCount = 0;

    // Indices of the sub-mesh.
    int32_t indexCount() const;
};

class RenderableMeshGL : public RenderableMesh
{
public:
    enum Attribute
    {
        A_Normal = PackedLayout::Normal,
        A_Tangent = PackedLayout::Tangent,
        A_Texcoord = PackedLayout::Texcoord,
        A_Color = PackedLayout::Colour,
        A_BoneIndices = PackedLayout::BoneIndices,
        A_BoneWeights = PackedLayout::BoneWeights,
        kAttributes = PackedLayout::kElements
    };

    RenderableMeshGL();
    ~RenderableMeshGL() override;

    // Throws "Mesh segment %d is outside the index list" and "Could not map %s buffer of mesh %s",
    // leaving no GL objects behind.
    void init(Mesh* mesh, bool keepSourceData) override;
    Mesh* getSourceData() override { return m_sourceMesh.get(); }
    const core::Box& getBoundingBox() override { return m_boundingBox; }
    void getMaterials(core::Array<core::SharedPtr<Material>>& materials) override;
    int getSubMeshCount() const override { return m_subMeshes.size(); }

    GLuint getVertexBuffer() const { return m_vertexBuffer; }
    GLuint getIndexBuffer() const { return m_indexBuffer; }
    GLuint getVertexArray() const { return m_vertexArray; }
    int getIndexCount() const { return m_layout.indexCount; }
    int getIndexSize() const { return m_layout.indexSize; }
    const core::Array<SubMeshGL>& getSubMeshes() const { return m_subMeshes; }
    int getVertexCount() const { return m_layout.vertexCount; }
    int getStride() const { return m_layout.stride; }
    int getAttributeOffset(Attribute a) const { return m_layout.offsets[a]; }
    bool isSkinned() const { return m_layout.skinned; }
    const float* getTexcoordScale() const { return m_layout.texcoordScale; }
    const float* getTexcoordOffset() const { return m_layout.texcoordOffset; }
    // The material's texcoord scale (x, y) and offset (z, w) over this mesh's decoding.
    core::Vec4 texcoordScaleOffset(const Material& material) const
    {
        return engine::texcoordScaleOffset(material, m_layout);
    }
    // One sub-mesh from the bound vertex array, with its own primitive and index count.
    void drawSubMesh(const SubMeshGL& subMesh) const;

private:
    void releaseGL();

    core::SharedPtr<Mesh> m_sourceMesh;
    GLuint m_vertexBuffer;
    GLuint m_indexBuffer;
    GLuint m_vertexArray;
    core::Array<SubMeshGL> m_subMeshes;
    PackedLayout m_layout;
    core::Box m_boundingBox;
    int m_generation = g_glContextGeneration;
};

} // namespace engine
