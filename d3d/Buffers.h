// Vertex and index buffers: static ones in the managed pool, dynamic ones in the default pool,
// which follow the device through a loss and are refilled by their owners every frame.
#pragma once

#include "d3d/DeviceLostHandler.h"
#include "platform/d3d9/D3D9.h"

#include <cstdint>

namespace d3d {

// Buffer flags.
enum : int
{
    BufferDynamic = 0x01,
    BufferPointSprites = 0x02,
};

class VertexBuffer : public DeviceLostHandler
{
public:
    VertexBuffer(int size, int flags);
    virtual ~VertexBuffer();

    VertexBuffer(const VertexBuffer&) = delete;
    VertexBuffer& operator=(const VertexBuffer&) = delete;

    void recreateDeviceObjects() override;
    void destroyDeviceObjects() override;

    // The whole buffer, discarded first when dynamic.
    void* lock(uint32_t flags);
    // n bytes behind the last append without waiting for the GPU; from the start of a fresh
    // buffer when they do not fit behind it. Null when n exceeds the buffer.
    void* lockAppend(int n);
    void unlock();
    bool isLocked() const { return m_locked != nullptr; }
    // Where the current lock starts; read it before unlock, which resets it.
    int getLockedOffset() const { return m_lockOffset; }
    int getSize() const { return m_size; }

    d3d9::VertexBuffer9* getBuffer() const { return m_buffer; }

private:
    d3d9::VertexBuffer9* m_buffer = nullptr;
    int m_size;
    int m_flags;
    d3d9::Pool::Type m_pool;
    void* m_locked = nullptr;
    int m_appendPosition = 0;
    int m_lockOffset = 0;
    int m_lockSize = 0;
};

class IndexBuffer : public DeviceLostHandler
{
public:
    IndexBuffer(int count, int flags, bool use32Bit);
    virtual ~IndexBuffer();

    IndexBuffer(const IndexBuffer&) = delete;
    IndexBuffer& operator=(const IndexBuffer&) = delete;

    void recreateDeviceObjects() override;
    void destroyDeviceObjects() override;

    void* lock(uint32_t flags);
    void unlock();
    bool isLocked() const { return m_locked != nullptr; }
    void* getLockedData() const { return m_locked; }
    bool is32Bit() const { return m_indexSize != 2; }
    int getCount() const { return m_count; }

    d3d9::IndexBuffer9* getBuffer() const { return m_buffer; }

private:
    d3d9::IndexBuffer9* m_buffer = nullptr;
    int m_count;
    int m_flags;
    int m_indexSize;
    d3d9::Pool::Type m_pool;
    void* m_locked = nullptr;
};

} // namespace d3d
