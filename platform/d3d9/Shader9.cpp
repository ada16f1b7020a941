// Vertex and pixel shaders.

#include "platform/d3d9/Resources9.h"

#include "platform/d3d9/Device9Impl.h"
#include "platform/gl/GL.h"

namespace d3d9 {

ShaderObject::ShaderObject(DeviceImpl* device, ShaderBlob blob) : DeviceChild(device), m_blob(std::move(blob)) {}

ShaderObject::~ShaderObject()
{
    // A shader that has lost its device, or whose context cannot be bound, skips both steps, since
    // deleting a GL name needs the context current.
    if (device() && bindContext()) {
        device()->forgetShader(this);
        releaseGL();
    }
}

void ShaderObject::releaseGL()
{
    if (m_stage)
        glDeleteShader(m_stage);
    // With the name zeroed, a second call deletes nothing.
    m_stage = 0;
}

} // namespace d3d9
