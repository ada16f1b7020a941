// Builds a vertex declaration from element types and usages, computing offsets and strides.
#pragma once

#include "platform/d3d9/D3D9.h"

namespace d3d {

enum class VertexElementType : int
{
    Float1 = 0,
    Float2 = 1,
    Float3 = 2,
    Float4 = 3,
    UByte4 = 4,
    UByte4N = 5,
    Short2 = 6,
    Short4 = 7,
    Color = 8,
};

enum class VertexElementUsage : int
{
    Position = 0,
    TexCoord = 1,
    Normal = 2,
    Tangent = 3,
    Binormal = 4,
    Color = 5,
    BlendIndices = 6,
    BlendWeight = 7,
};

class VertexDeclaration
{
public:
    static const int kMaxElements = 16;
    static const int kStreams = 4;

    VertexDeclaration() = default;
    ~VertexDeclaration();

    VertexDeclaration(const VertexDeclaration&) = delete;
    VertexDeclaration& operator=(const VertexDeclaration&) = delete;

    // Appends an element at the stream's running offset; returns the type's size in bytes.
    int addElement(int stream, VertexElementType type, VertexElementUsage usage);
    int getStride(int stream) const;
    // The first element of that stream and usage; -1 when there is none.
    int getElementOffset(int stream, VertexElementUsage usage) const;
    // Ends the list and creates the declaration on the current device.
    void create();

    int getElementCount() const { return m_count; }
    const d3d9::VertexElement9& getElement(int i) const { return m_elements[i]; }
    d3d9::VertexDeclaration9* getDeclaration() const { return m_declaration; }

private:
    d3d9::VertexDeclaration9* m_declaration = nullptr;
    d3d9::VertexElement9 m_elements[kMaxElements + 1] = {};
    int m_count = 0;
    int m_offsets[kStreams] = {};
};

} // namespace d3d
