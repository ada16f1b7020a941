// Additional swap chains.

#include "platform/d3d9/Resources9.h"

#include "platform/d3d9/Device9Impl.h"

namespace d3d9 {

SwapChainImpl::SwapChainImpl(DeviceImpl* device, SurfaceImpl* backBuffer, WindowHandle window, uint32_t interval)
    : DeviceChild(device), m_backBuffer(backBuffer), m_window(window), m_interval(interval)
{
}

SwapChainImpl::~SwapChainImpl()
{
    // The constructor adds no reference, so this gives back the one its creator handed over.
    m_backBuffer->release();
}

HResult SwapChainImpl::present(const Rect9* sourceRect, const Rect9* destRect, const WindowHandle* destWindowOverride,
                               const void* dirtyRegion, uint32_t flags)
{
    // Dirty regions and flags are refused, not ignored. device() can be null, so it is tested
    // before the call through it.
    if (dirtyRegion || flags != 0 || !device())
        return D3DERR_INVALIDCALL;
    return device()->presentSurface(m_backBuffer, sourceRect, destRect, destWindowOverride, m_interval);
}

HResult SwapChainImpl::getBackBuffer(uint32_t index, BackBufferType::Type type, Surface9** surface)
{
    if (!surface || index != 0 || type != BackBufferType::Mono)
        return D3DERR_INVALIDCALL;
    // The caller gets a reference of its own and has to release it; the swap chain keeps its one.
    m_backBuffer->addRef();
    *surface = m_backBuffer;
    return D3D_OK;
}

} // namespace d3d9
