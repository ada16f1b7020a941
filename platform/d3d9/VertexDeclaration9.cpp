// Vertex declarations and their vertex arrays.

#include "platform/d3d9/Resources9.h"

#include "platform/d3d9/Device9Impl.h"
#include "platform/gl/GL.h"

namespace d3d9 {

VertexDeclarationImpl::VertexDeclarationImpl(DeviceImpl* device, std::vector<VertexElement9> elements)
    : DeviceChild(device), m_elements(std::move(elements))
{
}

VertexDeclarationImpl::~VertexDeclarationImpl()
{
    // The device forgets the declaration before its vertex array goes; both steps need a device.
    if (device()) {
        device()->forgetDeclaration(this);
        if (bindContext())
            releaseGL();
    }
}

void VertexDeclarationImpl::releaseGL()
{
    if (m_vertexArray)
        glDeleteVertexArrays(1, &m_vertexArray);
    m_vertexArray = 0;
}

uint32_t VertexDeclarationImpl::vertexArray()
{
    // Made on first use, so the GL context must be current. After releaseGL() has zeroed the name,
    // the next call makes a new array.
    if (!m_vertexArray)
        glGenVertexArrays(1, &m_vertexArray);
    return m_vertexArray;
}

} // namespace d3d9
