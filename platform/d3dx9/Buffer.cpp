/*
 * Hands out zero-filled, reference-counted memory behind the Buffer interface. createBuffer()
 * returns an object whose single reference belongs to the caller, and the release() that drops the
 * last one deletes it.
 */
#include "platform/d3dx9/D3DX9.h"

#include <atomic>
#include <new>
#include <vector>

namespace d3dx9 {

namespace {

class MemoryBuffer final : public Buffer {
public:
    explicit MemoryBuffer(uint32_t size) : m_bytes(size, 0) {}

    uint32_t addRef() override { return ++m_references; }
    uint32_t release() override
    {
        // Kept in a local because the members are gone once the object has deleted itself.
        uint32_t left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }
    void* getBufferPointer() override { return m_bytes.empty() ? nullptr : m_bytes.data(); }
    uint32_t getBufferSize() override { return uint32_t(m_bytes.size()); }

private:
    std::vector<uint8_t> m_bytes;
    std::atomic<uint32_t> m_references{1};
};

} // namespace

HResult createBuffer(uint32_t size, Buffer** buffer)
{
    if (!buffer)
        return d3d9::D3DERR_INVALIDCALL;
    *buffer = nullptr;
    try {
        *buffer = new MemoryBuffer(size);
    } catch (const std::bad_alloc&) {
        return d3d9::E_OUTOFMEMORY;
    }
    return d3d9::D3D_OK;
}

} // namespace d3dx9
