/*
 * Collects vertex elements in a fixed array and turns them into a Direct3D vertex declaration.
 * addElement translates the engine's type and usage through two tables and places the element at
 * its stream's running offset, which getStride later reports as the stride. Call create after the
 * last addElement, since elements added later are not in the device object until create runs
 * again.
 */
#include "d3d/VertexDeclaration.h"

#include "core/src/Exception"
#include "d3d/ComPtr.h"
#include "d3d/Device.h"
#include "d3d/Errors.h"

namespace d3d {

namespace {

struct TypeInfo
{
    int bytes;
    uint8_t declType;
};

// Indexed by the value of VertexElementType, so the order must match that enum: Short2 is 6 and
// finds 4 bytes.
const TypeInfo kTypes[] = {
    {4, d3d9::DeclType::Float1},  {8, d3d9::DeclType::Float2}, {12, d3d9::DeclType::Float3},
    {16, d3d9::DeclType::Float4}, {4, d3d9::DeclType::UByte4}, {4, d3d9::DeclType::UByte4N},
    {4, d3d9::DeclType::Short2},  {8, d3d9::DeclType::Short4}, {4, d3d9::DeclType::D3DColor},
};

// Indexed by the value of VertexElementUsage, in the same order.
const uint8_t kUsages[] = {
    d3d9::DeclUsage::Position, d3d9::DeclUsage::TexCoord,     d3d9::DeclUsage::Normal,
    d3d9::DeclUsage::Tangent,  d3d9::DeclUsage::Binormal,     d3d9::DeclUsage::Color,
    d3d9::DeclUsage::BlendIndices, d3d9::DeclUsage::BlendWeight,
};

const TypeInfo& typeInfo(VertexElementType type)
{
    const int i = static_cast<int>(type);
    if (i < 0 || i >= static_cast<int>(sizeof(kTypes) / sizeof(kTypes[0])))
        throw core::Exception("Unknown vertex element type %d", i);
    return kTypes[i];
}

uint8_t declUsage(VertexElementUsage usage)
{
    const int i = static_cast<int>(usage);
    // The entries are single bytes, so sizeof is also their number.
    if (i < 0 || i >= static_cast<int>(sizeof(kUsages)))
        throw core::Exception("Unknown vertex element usage %d", i);
    return kUsages[i];
}

void checkStream(int stream)
{
    if (stream < 0 || stream >= VertexDeclaration::kStreams)
        throw core::Exception("Vertex stream %d is not 0 to 3", stream);
}

} // namespace

VertexDeclaration::~VertexDeclaration() { releaseAndClear(m_declaration); }

int VertexDeclaration::addElement(int stream, VertexElementType type, VertexElementUsage usage)
{
    if (m_count >= kMaxElements)
        throw core::Exception("Vertex declaration holds at most 16 elements");
    checkStream(stream);
    // Both lookups may throw, so they run before any member changes and a rejected element leaves
    // the declaration as it was.
    const TypeInfo& info = typeInfo(type);
    const uint8_t d3dUsage = declUsage(usage);
    uint8_t usageIndex = 0;
    // Counts earlier elements of this usage over all streams: a second TexCoord gets index 1 even
    // when it sits in another stream.
    for (int i = 0; i < m_count; ++i) {
        if (m_elements[i].usage == d3dUsage)
            ++usageIndex;
    }
    d3d9::VertexElement9& e = m_elements[m_count++];
    e.stream = static_cast<uint16_t>(stream);
    e.offset = static_cast<uint16_t>(m_offsets[stream]);
    e.type = info.declType;
    e.method = d3d9::DeclMethod::Default;
    e.usage = d3dUsage;
    e.usageIndex = usageIndex;
    // Float3 followed by Float2 gives offsets 0 and 12 and a stride of 20.
    m_offsets[stream] += info.bytes;
    return info.bytes;
}

int VertexDeclaration::getStride(int stream) const
{
    checkStream(stream);
    return m_offsets[stream];
}

int VertexDeclaration::getElementOffset(int stream, VertexElementUsage usage) const
{
    const uint8_t d3dUsage = declUsage(usage);
    for (int i = 0; i < m_count; ++i) {
        if (m_elements[i].stream == stream && m_elements[i].usage == d3dUsage)
            return m_elements[i].offset;
    }
    return -1;
}

void VertexDeclaration::create()
{
    // The array has one slot beyond kMaxElements for this end marker. m_count stays unchanged, so
    // a later addElement overwrites the marker.
    m_elements[m_count] = d3d9::declEnd();
    releaseAndClear(m_declaration);
    check(g_device->getDevice()->createVertexDeclaration(m_elements, &m_declaration),
          "CreateVertexDeclaration failed");
}

} // namespace d3d
