/*
 * Creates, locks and frees vertex and index buffers. Static buffers are made at once and stay out
 * of device loss handling; dynamic ones register with g_device, which has them drop their buffer
 * on a loss and make it again after the reset. The lock fields describe the lock in force and are
 * cleared by unlock or by a loss.
 */
#include "d3d/Buffers.h"

#include "d3d/ComPtr.h"
#include "d3d/Device.h"
#include "d3d/Errors.h"

namespace d3d {

namespace {

uint32_t bufferUsage(int flags)
{
    uint32_t usage = d3d9::Usage::WriteOnly;
    if (flags & BufferDynamic)
        usage |= d3d9::Usage::Dynamic;
    if (flags & BufferPointSprites)
        usage |= d3d9::Usage::Points;
    return usage;
}

d3d9::Pool::Type bufferPool(int flags)
{
    // Direct3D restores managed resources itself across a reset, whereas Reset fails while
    // default-pool ones exist, hence the device-lost handlers for dynamic buffers.
    return (flags & BufferDynamic) ? d3d9::Pool::Default : d3d9::Pool::Managed;
}

} // namespace

VertexBuffer::VertexBuffer(int size, int flags) : m_size(size), m_flags(flags), m_pool(bufferPool(flags))
{
    // A default-pool buffer made while the device is lost would keep Reset from succeeding:
    // the reset makes it.
    if (!(m_flags & BufferDynamic) || !g_device->isLost())
        recreateDeviceObjects();
    // Registering comes last, so a creation that throws leaves no pointer to a dead object in the
    // device's list.
    if (m_flags & BufferDynamic)
        g_device->addDeviceLostHandler(this);
}

VertexBuffer::~VertexBuffer()
{
    if (m_locked)
        unlock();
    // g_device is null once the device has gone, and its handler list went with it, so a buffer
    // may outlive the device.
    if ((m_flags & BufferDynamic) && g_device)
        g_device->removeDeviceLostHandler(this);
    releaseAndClear(m_buffer);
}

void VertexBuffer::recreateDeviceObjects()
{
    releaseAndClear(m_buffer);
    check(g_device->getDevice()->createVertexBuffer(static_cast<uint32_t>(m_size), bufferUsage(m_flags), 0,
                                                    m_pool, &m_buffer, nullptr),
          "CreateVertexBuffer() failed");
}

// The append position survives: the owner refills the fresh buffer from where it was.
void VertexBuffer::destroyDeviceObjects()
{
    // Clearing m_locked keeps the destructor from calling unlock on a buffer that no longer
    // exists.
    m_locked = nullptr;
    m_lockOffset = 0;
    m_lockSize = 0;
    releaseAndClear(m_buffer);
}

void* VertexBuffer::lock(uint32_t flags)
{
    if (m_flags & BufferDynamic)
        flags |= d3d9::Lock::Discard;
    void* data = nullptr;
    check(m_buffer->lock(0, static_cast<uint32_t>(m_size), &data, flags), "Could not lock vertex buffer");
    m_locked = data;
    m_lockOffset = 0;
    m_lockSize = m_size;
    return data;
}

void* VertexBuffer::lockAppend(int n)
{
    if (n > m_size)
        return nullptr;
    uint32_t flags = d3d9::Lock::NoOverwrite;
    // With a size of 1000 and a position of 900, 100 bytes still fit and end exactly at 1000; 200
    // do not, so the append wraps to 0. Discard then supplies fresh memory, as the GPU may still
    // be reading the old contents, while NoOverwrite promises to leave earlier appends untouched.
    if (m_appendPosition + n > m_size) {
        m_appendPosition = 0;
        flags = d3d9::Lock::Discard;
    }
    void* data = nullptr;
    check(m_buffer->lock(static_cast<uint32_t>(m_appendPosition), static_cast<uint32_t>(n), &data, flags),
          "Could not lock vertex buffer");
    m_locked = data;
    m_lockOffset = m_appendPosition;
    m_lockSize = n;
    m_appendPosition += n;
    return data;
}

void VertexBuffer::unlock()
{
    m_buffer->unlock();
    m_locked = nullptr;
    m_lockOffset = 0;
    m_lockSize = 0;
}

IndexBuffer::IndexBuffer(int count, int flags, bool use32Bit)
    : m_count(count), m_flags(flags), m_indexSize(use32Bit ? 4 : 2), m_pool(bufferPool(flags))
{
    // A default-pool buffer made while the device is lost would keep Reset from succeeding:
    // the reset makes it.
    if (!(m_flags & BufferDynamic) || !g_device->isLost())
        recreateDeviceObjects();
    if (m_flags & BufferDynamic)
        g_device->addDeviceLostHandler(this);
}

IndexBuffer::~IndexBuffer()
{
    if (m_locked)
        unlock();
    if ((m_flags & BufferDynamic) && g_device)
        g_device->removeDeviceLostHandler(this);
    releaseAndClear(m_buffer);
}

void IndexBuffer::recreateDeviceObjects()
{
    releaseAndClear(m_buffer);
    const d3d9::Format::Type format = is32Bit() ? d3d9::Format::Index32 : d3d9::Format::Index16;
    // Direct3D wants the length in bytes: 300 indices take 600 bytes at 16 bits and 1200 at 32.
    check(g_device->getDevice()->createIndexBuffer(static_cast<uint32_t>(m_count * m_indexSize),
                                                   bufferUsage(m_flags), format, m_pool, &m_buffer, nullptr),
          "Could not create index buffer");
}

void IndexBuffer::destroyDeviceObjects()
{
    m_locked = nullptr;
    releaseAndClear(m_buffer);
}

void* IndexBuffer::lock(uint32_t flags)
{
    if (m_flags & BufferDynamic)
        flags |= d3d9::Lock::Discard;
    void* data = nullptr;
    check(m_buffer->lock(0, static_cast<uint32_t>(m_count * m_indexSize), &data, flags),
          "Could not lock index buffer");
    m_locked = data;
    return data;
}

void IndexBuffer::unlock()
{
    m_buffer->unlock();
    m_locked = nullptr;
}

} // namespace d3d
