// Vertex and index buffers.

#include "platform/d3d9/Resources9.h"

#include "platform/d3d9/Device9Impl.h"
#include "platform/d3d9/Resources9Internal.h"
#include "platform/gl/GL.h"

#include <new>

namespace d3d9 {

// Buffers outside Pool::Default keep a shadow in system memory, which locks hand out and unlocking
// uploads. Default-pool buffers have no shadow and map the GL buffer itself. The GL buffer is made
// by create, not here.
BufferObject::BufferObject(DeviceImpl* device, uint32_t target, uint32_t length, uint32_t usage, Pool::Type pool)
    : DeviceChild(device), m_target(target), m_length(length), m_usage(usage), m_pool(pool)
{
}

BufferObject::~BufferObject()
{
    // Deleting the GL buffer needs the context, so nothing is released when the device is gone or
    // the context cannot be bound.
    if (device() && bindContext())
        releaseGL();
}

HResult BufferObject::create()
{
    if (m_pool != Pool::Default) {
        try {
            m_shadow.assign(m_length, 0);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    device()->makeCurrent();
    clearGLErrors();
    glGenBuffers(1, &m_buffer);
    // Created through the copy target: binding the element target needs a vertex array.
    glBindBuffer(GL_COPY_WRITE_BUFFER, m_buffer);
    // A shadowed buffer starts out as zeros; without a shadow the contents are undefined until
    // written.
    glBufferData(GL_COPY_WRITE_BUFFER, GLsizeiptr(m_length), m_shadow.empty() ? nullptr : m_shadow.data(),
                 (m_usage & Usage::Dynamic) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    return allocationResult();
}

void BufferObject::releaseGL()
{
    if (m_mapped) {
        glBindBuffer(GL_COPY_WRITE_BUFFER, m_buffer);
        glUnmapBuffer(GL_COPY_WRITE_BUFFER);
        glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
        m_mapped = false;
    }
    if (m_buffer)
        glDeleteBuffers(1, &m_buffer);
    m_buffer = 0;
}

HResult BufferObject::lockRange(uint32_t offset, uint32_t size, void** data, uint32_t flags)
{
    if (!data)
        return D3DERR_INVALIDCALL;
    // Size 0 locks the rest of the buffer.
    if (offset > m_length)
        return D3DERR_INVALIDCALL;
    // In a buffer of 100 bytes, offset 40 locks the last 60. Offset 100 leaves 0 bytes and is
    // refused below.
    if (size == 0)
        size = m_length - offset;
    // The sum is 64-bit because offset 16 with size 0xFFFFFFF8 would wrap to 8 and pass.
    if (uint64_t(offset) + size > m_length || size == 0)
        return D3DERR_INVALIDCALL;
    if (m_locked) {
        layer().strictFailure("Lock of a buffer that is already locked");
        return D3DERR_INVALIDCALL;
    }
    if (!m_shadow.empty()) {
        *data = m_shadow.data() + offset;
    } else {
        if (!bindContext())
            return D3DERR_INVALIDCALL;
        // ReadOnly is tested first because GL rejects a read mapping combined with the other two
        // flags. Discard counts only for dynamic buffers and lets the driver give fresh storage
        // instead of waiting for draws. NoOverwrite skips the wait altogether, so the caller must
        // leave data of pending draws alone.
        GLbitfield access = GL_MAP_WRITE_BIT;
        if (flags & Lock::ReadOnly)
            access = GL_MAP_READ_BIT;
        else if ((flags & Lock::Discard) && (m_usage & Usage::Dynamic))
            access |= GL_MAP_INVALIDATE_BUFFER_BIT;
        else if (flags & Lock::NoOverwrite)
            access |= GL_MAP_UNSYNCHRONIZED_BIT;
        glBindBuffer(GL_COPY_WRITE_BUFFER, m_buffer);
        void* p = glMapBufferRange(GL_COPY_WRITE_BUFFER, GLintptr(offset), GLsizeiptr(size), access);
        if (!p)
            return D3DERR_INVALIDCALL;
        *data = p;
        m_mapped = true;
    }
    // Set only once a pointer was handed out, so a failed lock needs no unlock.
    m_locked = true;
    m_lockOffset = offset;
    m_lockSize = size;
    m_lockFlags = flags;
    return D3D_OK;
}

HResult BufferObject::unlockRange()
{
    if (!m_locked)
        return D3DERR_INVALIDCALL;
    // The lock ends even if the context cannot be bound; the call then succeeds without touching
    // GL.
    m_locked = false;
    if (!bindContext())
        return D3D_OK;
    glBindBuffer(GL_COPY_WRITE_BUFFER, m_buffer);
    if (m_mapped) {
        glUnmapBuffer(GL_COPY_WRITE_BUFFER);
        m_mapped = false;
    } else if (!(m_lockFlags & Lock::ReadOnly)) {
        // Only the locked range is uploaded, and a ReadOnly lock uploads nothing.
        glBufferSubData(GL_COPY_WRITE_BUFFER, GLintptr(m_lockOffset), GLsizeiptr(m_lockSize),
                        m_shadow.data() + m_lockOffset);
    }
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    return D3D_OK;
}

VertexBufferImpl::VertexBufferImpl(DeviceImpl* device, uint32_t length, uint32_t usage, Pool::Type pool)
    : BufferObject(device, GL_ARRAY_BUFFER, length, usage, pool)
{
}

// Indices take 4 bytes for Index32 and 2 for any other format.
IndexBufferImpl::IndexBufferImpl(DeviceImpl* device, uint32_t length, uint32_t usage, Format::Type format,
                                 Pool::Type pool)
    : BufferObject(device, GL_ELEMENT_ARRAY_BUFFER, length, usage, pool),
      m_indexSize(format == Format::Index32 ? 4 : 2)
{
}

} // namespace d3d9
