#include "engine/gl/RenderableMeshGL.h"

#include "core/src/Exception"

#include <cmath>
#include <cstring>
#include <vector>

namespace engine {

namespace {

int clampInt(double v, int lo, int hi)
{
    if (!(v > lo))
        return lo;
    if (v > hi)
        return hi;
    return int(v);
}

// The GL buffer objects of one init, deleted unless handed over.
struct MeshBuffers
{
    GLuint vertexBuffer = 0;
    GLuint indexBuffer = 0;
    GLuint vertexArray = 0;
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

} // namespace

int32_t SubMeshGL::indexCount() const
{
    switch (primitive) {
    case GL_POINTS: return primitiveCount;
    case GL_LINES: return 2 * primitiveCount;
    default: return 3 * primitiveCount;
    }
}

core::Vec4 RenderableMeshGL::texcoordScaleOffset(const Material& material) const
{
    const core::Vec4& so = material.m_texcoordScaleOffset;
    return core::Vec4(so.x * m_texcoordScale[0], so.y * m_texcoordScale[1], so.z + m_texcoordOffset[0],
                      so.w + m_texcoordOffset[1]);
}

void RenderableMeshGL::drawSubMesh(const SubMeshGL& subMesh) const
{
    GLenum type = m_indexSize == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
    uintptr_t offset = uintptr_t(subMesh.firstIndex) * uintptr_t(m_indexSize);
    glDrawElements(subMesh.primitive, subMesh.indexCount(), type, reinterpret_cast<const void*>(offset));
}

uint8_t encodeDirection(float v)
{
    // Truncated toward zero, then clamped.
    return uint8_t(clampInt(std::trunc((double(v) + 1.0) * 127.0), 0, 255));
}

int16_t encodeTexcoord(float c, float offset, float scale)
{
    return int16_t(clampInt(std::trunc((double(c) - offset) / scale), -32768, 32767));
}

void encodeBoneWeights(const float* weights, int count, uint8_t out[4])
{
    int sum = 0;
    for (int k = 0; k < 4; ++k) {
        out[k] = k < count ? uint8_t(clampInt(std::trunc(double(weights[k]) * 255.0), 0, 255)) : 0;
        sum += out[k];
    }
    if (sum != 255) {
        int target = 0;
        for (int k = 3; k >= 1 && target == 0; --k)
            if (out[k])
                target = k;
        out[target] = uint8_t(out[target] + (255 - sum));
    }
}

RenderableMeshGL::RenderableMeshGL()
    : m_vertexBuffer(0), m_indexBuffer(0), m_vertexArray(0), m_indexCount(0), m_indexSize(0), m_vertexCount(0),
      m_stride(0), m_skinned(false)
{
    for (int32_t& offset : m_attributeOffsets)
        offset = -1;
    m_texcoordScale[0] = m_texcoordScale[1] = 1.0f;
    m_texcoordOffset[0] = m_texcoordOffset[1] = 0.0f;
}

RenderableMeshGL::~RenderableMeshGL()
{
    releaseGL();
}

void RenderableMeshGL::releaseGL()
{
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
    for (const SubMeshGL& sub : m_subMeshes)
        materials.push_back(sub.material);
}

void RenderableMeshGL::init(Mesh* mesh, bool keepSourceData)
{
    releaseGL();
    const int vertexCount = mesh->getNumVertices();
    const core::Array<uint32_t>& meshIndices = mesh->getIndices();

    // Segments first, so that a bad one leaves nothing half built. Quads become two triangles
    // each, appended after the mesh's own indices.
    const core::Array<MeshSegment>& segments = mesh->getSegments();
    std::vector<uint32_t> quadIndices;
    core::Array<SubMeshGL> subMeshes;
    for (int s = 0; s < segments.size(); ++s) {
        const MeshSegment& segment = segments[s];
        int64_t perPrimitive = segment.primitive >= 0 && segment.primitive <= 3 ? segment.primitive + 1 : -1;
        int64_t end = int64_t(segment.firstIndex) + int64_t(segment.primitiveCount) * perPrimitive;
        if (perPrimitive < 0 || segment.firstIndex < 0 || segment.primitiveCount < 0 || end > meshIndices.size())
            throw core::Exception("Mesh segment %d is outside the index list", s);
        SubMeshGL sub;
        sub.material = segment.material;
        sub.firstIndex = segment.firstIndex;
        sub.primitiveCount = segment.primitiveCount;
        switch (segment.primitive) {
        case MeshSegment::Points: sub.primitive = GL_POINTS; break;
        case MeshSegment::Lines: sub.primitive = GL_LINES; break;
        case MeshSegment::Triangles: sub.primitive = GL_TRIANGLES; break;
        default: {
            sub.primitive = GL_TRIANGLES;
            sub.firstIndex = meshIndices.size() + int(quadIndices.size());
            sub.primitiveCount = 2 * segment.primitiveCount;
            const uint32_t* q = meshIndices.data() + segment.firstIndex;
            for (int i = 0; i < segment.primitiveCount; ++i, q += 4) {
                const uint32_t triangles[6] = {q[0], q[1], q[2], q[0], q[2], q[3]};
                quadIndices.insert(quadIndices.end(), triangles, triangles + 6);
            }
            break;
        }
        }
        subMeshes.push_back(sub);
    }
    if (int64_t(meshIndices.size()) + int64_t(quadIndices.size()) > INT32_MAX / 4)
        throw core::Exception("Mesh segment %d is outside the index list", segments.size() - 1);

    const float* positions = static_cast<const float*>(mesh->getVertexArray(Mesh::Position, Float, 3));
    const float* normals = static_cast<const float*>(mesh->getVertexArray(Mesh::Normal, Float, 3));
    const float* tangents = static_cast<const float*>(mesh->getVertexArray(Mesh::Tangent, Float, 3));
    const float* bitangents = static_cast<const float*>(mesh->getVertexArray(Mesh::Bitangent, Float, 3));
    const float* texcoords = static_cast<const float*>(mesh->getVertexArray(Mesh::Texcoord, Float, 2));
    const uint8_t* colors = static_cast<const uint8_t*>(mesh->getVertexArray(Mesh::Color, UInt8, 4));
    const uint32_t* boneIndices = static_cast<const uint32_t*>(mesh->getVertexArray(Mesh::BoneIndices, UInt32, 1));
    const float* boneWeights = static_cast<const float*>(mesh->getVertexArray(Mesh::BoneWeights, Float, 1));
    const int texcoordComponents = texcoords ? mesh->getRawVertexArray(Mesh::Texcoord).components : 0;
    const int indexComponents = boneIndices ? mesh->getRawVertexArray(Mesh::BoneIndices).components : 0;
    const int weightComponents = boneWeights ? mesh->getRawVertexArray(Mesh::BoneWeights).components : 0;
    const bool skinned = boneIndices && boneWeights && indexComponents >= 1;
    const int influences = skinned ? (indexComponents < weightComponents ? indexComponents : weightComponents) : 0;
    const bool hasTangents = normals && tangents && bitangents;

    // Layout.
    int stride = 12;
    int offsets[kAttributes];
    for (int& offset : offsets)
        offset = -1;
    auto place = [&](Attribute a, bool present) {
        if (present) {
            offsets[a] = stride;
            stride += 4;
        }
    };
    place(A_Normal, normals != nullptr);
    place(A_Tangent, hasTangents);
    place(A_Texcoord, texcoords != nullptr);
    place(A_Color, colors != nullptr);
    place(A_BoneIndices, skinned);
    place(A_BoneWeights, skinned);

    // Texture-coordinate range, seeded from the first vertex.
    float scale[2] = {1.0f, 1.0f};
    float offset[2] = {0.0f, 0.0f};
    if (texcoords && vertexCount > 0) {
        for (int axis = 0; axis < 2; ++axis) {
            float lo = texcoords[axis], hi = texcoords[axis];
            for (int v = 1; v < vertexCount; ++v) {
                float c = texcoords[v * texcoordComponents + axis];
                lo = c < lo ? c : lo;
                hi = c > hi ? c : hi;
            }
            float s = (hi - lo) / 65535.0f;
            scale[axis] = s;
            offset[axis] = lo + s * 32768.0f;
            if (s == 0.0f) {
                scale[axis] = 1.0f;
                offset[axis] = lo;
            }
        }
    }

    const char* name = mesh->getFileName().c_str();
    MeshBuffers buffers;
    glBindVertexArray(0);
    glGenBuffers(1, &buffers.vertexBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffers.vertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(int64_t(vertexCount) * stride), nullptr, GL_STATIC_DRAW);
    if (vertexCount > 0) {
        uint8_t* out = static_cast<uint8_t*>(glMapBuffer(GL_ARRAY_BUFFER, GL_WRITE_ONLY));
        if (!out) {
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            throw core::Exception("Could not map %s buffer of mesh %s", "vertex", name);
        }
        for (int v = 0; v < vertexCount; ++v, out += stride) {
            if (positions)
                std::memcpy(out, positions + 3 * v, 12);
            else
                std::memset(out, 0, 12);
            if (normals) {
                uint8_t* n = out + offsets[A_Normal];
                const float* src = normals + 3 * v;
                n[0] = encodeDirection(src[0]);
                n[1] = encodeDirection(src[1]);
                n[2] = encodeDirection(src[2]);
                n[3] = 0;
            }
            if (hasTangents) {
                uint8_t* t = out + offsets[A_Tangent];
                const float* nn = normals + 3 * v;
                const float* tt = tangents + 3 * v;
                const float* bb = bitangents + 3 * v;
                t[0] = encodeDirection(tt[0]);
                t[1] = encodeDirection(tt[1]);
                t[2] = encodeDirection(tt[2]);
                float cx = nn[1] * tt[2] - nn[2] * tt[1];
                float cy = nn[2] * tt[0] - nn[0] * tt[2];
                float cz = nn[0] * tt[1] - nn[1] * tt[0];
                t[3] = (cx * bb[0] + cy * bb[1] + cz * bb[2]) < 0.0f ? 0 : 254;
            }
            if (texcoords) {
                const float* uv = texcoords + v * texcoordComponents;
                int16_t codes[2] = {encodeTexcoord(uv[0], offset[0], scale[0]),
                                    encodeTexcoord(uv[1], offset[1], scale[1])};
                std::memcpy(out + offsets[A_Texcoord], codes, 4);
            }
            if (colors)
                std::memcpy(out + offsets[A_Color], colors + 4 * v, 4);
            if (skinned) {
                uint8_t* bi = out + offsets[A_BoneIndices];
                for (int k = 0; k < 4; ++k)
                    bi[k] = k < influences ? uint8_t(boneIndices[v * indexComponents + k] & 0xFF) : 0;
                encodeBoneWeights(boneWeights + v * weightComponents, influences, out + offsets[A_BoneWeights]);
            }
        }
        glUnmapBuffer(GL_ARRAY_BUFFER);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    const int indexCount = meshIndices.size() + int(quadIndices.size());
    const int indexSize = vertexCount >= 0x10000 ? 4 : 2;
    glGenBuffers(1, &buffers.indexBuffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers.indexBuffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(int64_t(indexCount) * indexSize), nullptr, GL_STATIC_DRAW);
    if (indexCount > 0) {
        void* out = glMapBuffer(GL_ELEMENT_ARRAY_BUFFER, GL_WRITE_ONLY);
        if (!out) {
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
            throw core::Exception("Could not map %s buffer of mesh %s", "index", name);
        }
        auto indexAt = [&](int i) {
            return i < meshIndices.size() ? meshIndices[i] : quadIndices[size_t(i - meshIndices.size())];
        };
        if (indexSize == 4) {
            uint32_t* o = static_cast<uint32_t*>(out);
            for (int i = 0; i < indexCount; ++i)
                o[i] = indexAt(i);
        } else {
            uint16_t* o = static_cast<uint16_t*>(out);
            for (int i = 0; i < indexCount; ++i)
                o[i] = uint16_t(indexAt(i));
        }
        glUnmapBuffer(GL_ELEMENT_ARRAY_BUFFER);
    }
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);

    glGenVertexArrays(1, &buffers.vertexArray);
    glBindVertexArray(buffers.vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, buffers.vertexBuffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers.indexBuffer);
    auto attribute = [&](GLuint location, GLint components, GLenum type, int at) {
        glEnableVertexAttribArray(location);
        glVertexAttribPointer(location, components, type, GL_FALSE, stride,
                              reinterpret_cast<const void*>(uintptr_t(at)));
    };
    attribute(0, 3, GL_FLOAT, 0);
    if (normals)
        attribute(1, 4, GL_UNSIGNED_BYTE, offsets[A_Normal]);
    if (hasTangents)
        attribute(2, 4, GL_UNSIGNED_BYTE, offsets[A_Tangent]);
    if (texcoords)
        attribute(4, 2, GL_SHORT, offsets[A_Texcoord]);
    if (colors)
        attribute(5, 4, GL_UNSIGNED_BYTE, offsets[A_Color]);
    if (skinned) {
        attribute(6, 4, GL_UNSIGNED_BYTE, offsets[A_BoneIndices]);
        attribute(7, 4, GL_UNSIGNED_BYTE, offsets[A_BoneWeights]);
    }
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
    buffers.vertexBuffer = buffers.indexBuffer = buffers.vertexArray = 0;
    m_indexCount = indexCount;
    m_indexSize = indexSize;
    m_subMeshes = subMeshes;
    m_vertexCount = vertexCount;
    m_stride = stride;
    for (int a = 0; a < kAttributes; ++a)
        m_attributeOffsets[a] = offsets[a];
    m_skinned = skinned;
    m_texcoordScale[0] = scale[0];
    m_texcoordScale[1] = scale[1];
    m_texcoordOffset[0] = offset[0];
    m_texcoordOffset[1] = offset[1];
    m_boundingBox = mesh->getBoundingBox();
}

} // namespace engine
