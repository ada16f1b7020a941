// The GPU copy of an engine::Mesh: one interleaved vertex buffer in the packed format shared
// with the Direct3D 9 meshes, a 16- or 32-bit index buffer, a vertex array with the fixed
// attribute locations and one sub-mesh per segment. Packed attributes reach the shaders as
// unnormalised numbers: direction bytes 0..254 (v = b / 127 - 1), texture coordinates as 16-bit
// codes (uv = code x scale + offset), colour and weight bytes 0..255.
#pragma once

#include "core/src/Array"
#include "core/src/Geometry"
#include "core/src/SharedPtr"
#include "engine/assets/Material.h"
#include "engine/assets/Mesh.h"
#include "engine/gl/GL.h"
#include "engine/scene/RenderableMesh.h"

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

// Packed-vertex encodings.
uint8_t encodeDirection(float v);
int16_t encodeTexcoord(float c, float offset, float scale);
// Four weight bytes that sum to 255 from the first min(count, 4) weights.
void encodeBoneWeights(const float* weights, int count, uint8_t out[4]);

class RenderableMeshGL : public RenderableMesh
{
public:
    enum Attribute
    {
        A_Normal = 0,
        A_Tangent,
        A_Texcoord,
        A_Color,
        A_BoneIndices,
        A_BoneWeights,
        kAttributes
    };

    RenderableMeshGL();
    ~RenderableMeshGL() override;

    // Throws "Mesh segment %d is outside the index list" and "Could not map %s buffer of mesh %s",
    // leaving no GL objects behind.
    void init(Mesh* mesh, bool keepSourceData) override;
    Mesh* getSourceData() override { return m_sourceMesh.get(); }
    const core::Box& getBoundingBox() override { return m_boundingBox; }
    void getMaterials(core::Array<core::SharedPtr<Material>>& materials) override;

    GLuint getVertexBuffer() const { return m_vertexBuffer; }
    GLuint getIndexBuffer() const { return m_indexBuffer; }
    GLuint getVertexArray() const { return m_vertexArray; }
    int getIndexCount() const { return m_indexCount; }
    int getIndexSize() const { return m_indexSize; }
    const core::Array<SubMeshGL>& getSubMeshes() const { return m_subMeshes; }
    int getVertexCount() const { return m_vertexCount; }
    int getStride() const { return m_stride; }
    int getAttributeOffset(Attribute a) const { return m_attributeOffsets[a]; }
    bool isSkinned() const { return m_skinned; }
    const float* getTexcoordScale() const { return m_texcoordScale; }
    const float* getTexcoordOffset() const { return m_texcoordOffset; }
    // The material's texcoord scale (x, y) and offset (z, w) over this mesh's decoding.
    core::Vec4 texcoordScaleOffset(const Material& material) const;
    // One sub-mesh from the bound vertex array, with its own primitive and index count.
    void drawSubMesh(const SubMeshGL& subMesh) const;

private:
    void releaseGL();

    core::SharedPtr<Mesh> m_sourceMesh;
    GLuint m_vertexBuffer;
    GLuint m_indexBuffer;
    GLuint m_vertexArray;
    int32_t m_indexCount;
    int32_t m_indexSize;
    core::Array<SubMeshGL> m_subMeshes;
    int32_t m_vertexCount;
    int32_t m_stride;
    int32_t m_attributeOffsets[kAttributes];
    bool m_skinned;
    float m_texcoordScale[2];
    float m_texcoordOffset[2];
    core::Box m_boundingBox;
    int m_generation = g_glContextGeneration;
};

} // namespace engine
