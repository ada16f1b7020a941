// What the device's source files share: sampler counts, state defaults, vertex attribute formats
// and framebuffer attachment.
#pragma once

#include "platform/d3d9/Device9Impl.h"
#include "platform/gl/GL.h"

#include <cstring>

namespace d3d9 {

constexpr uint32_t SamplerStageCount = PixelSamplerCount + VertexSamplerCount;
constexpr uint32_t SamplerStateCount = 14;

inline float bitsFloat(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Direct3D 9's defaults of the render states the layer does not emulate but that the
// renderer might set back to their defaults; any other unemulated state defaults to 0.
uint32_t unemulatedDefault(uint32_t state);

struct AttributeFormat {
    GLint size;
    GLenum type;
    GLboolean normalized;
    uint32_t bytes;
};

bool attributeFormat(uint8_t type, AttributeFormat& out);

inline uint32_t attachmentPoint(const FormatInfo& format)
{
    return format.stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
}

void attach(GLenum target, GLenum point, const SurfaceImpl* surface);

template <class T>
void DeviceImpl::bind(T*& slot, T* value)
{
    if (value)
        value->addRef();
    if (slot)
        slot->release();
    slot = value;
}

} // namespace d3d9
