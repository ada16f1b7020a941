// Additional swap chains and depth-stencil buffers: default-pool objects that follow the device
// through a loss.
#pragma once

#include "d3d/DeviceLostHandler.h"
#include "platform/d3d9/D3D9.h"

#include <cstdint>

namespace d3d {

// Keeps its creation parameters beside the Direct3D object, because a default-pool object has to
// be released before the device can be reset and can then only be built anew. Copying is deleted,
// since a copy would hold the same raw pointer.
class SwapChain : public DeviceLostHandler
{
public:
    SwapChain(const d3d9::WindowHandle* window, int width, int height, uint32_t multiSampleType,
              uint32_t backBufferFormat);
    virtual ~SwapChain();

    SwapChain(const SwapChain&) = delete;
    SwapChain& operator=(const SwapChain&) = delete;

    void recreateDeviceObjects() override;
    void destroyDeviceObjects() override;

    // Hands out the raw pointer without adding a reference. Fetch it again after a device reset,
    // because the object from before the reset is gone by then.
    d3d9::SwapChain9* getSwapChain() const { return m_swapChain; }
    int getWidth() const { return m_width; }
    int getHeight() const { return m_height; }

private:
    d3d9::SwapChain9* m_swapChain = nullptr;
    d3d9::PresentParameters9 m_presentParameters = {};
    d3d9::WindowHandle m_window = {};
    // Neither size field has a default value, so a constructor must set both.
    int m_width;
    int m_height;
};

class DepthBuffer : public DeviceLostHandler
{
public:
    // Flags bit 0: the contents may be discarded on every Present or render-target change.
    enum : int
    {
        Discard = 0x01,
    };

    DepthBuffer(int width, int height, uint32_t multiSampleType, uint32_t format, int flags);
    virtual ~DepthBuffer();

    DepthBuffer(const DepthBuffer&) = delete;
    DepthBuffer& operator=(const DepthBuffer&) = delete;

    void recreateDeviceObjects() override;
    void destroyDeviceObjects() override;

    d3d9::Surface9* getSurface() const { return m_surface; }
    int getWidth() const { return m_width; }
    int getHeight() const { return m_height; }
    uint32_t getFormat() const { return m_format; }

private:
    // Belongs to one device lifetime, while the size, multisample type, format and flags below
    // outlast it.
    d3d9::Surface9* m_surface = nullptr;
    int m_width;
    int m_height;
    uint32_t m_multiSampleType;
    uint32_t m_format;
    int m_flags;
};

} // namespace d3d
