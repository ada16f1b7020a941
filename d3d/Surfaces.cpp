/*
 * Wraps an additional swap chain and a depth-stencil surface, both of which Direct3D 9 requires to
 * be released before a device reset. Each object keeps its creation parameters and registers with
 * the device as a lost handler, so that the same recreateDeviceObjects() serves the constructor
 * and the time after a reset.
 */
#include "d3d/Surfaces.h"

#include "d3d/ComPtr.h"
#include "d3d/Device.h"
#include "d3d/Errors.h"

namespace d3d {

SwapChain::SwapChain(const d3d9::WindowHandle* window, int width, int height,
                     uint32_t multiSampleType, uint32_t backBufferFormat)
    : m_width(width), m_height(height)
{
    if (window)
        m_window = *window;
    d3d9::PresentParameters9& p = m_presentParameters;
    p.backBufferWidth = static_cast<uint32_t>(width);
    p.backBufferHeight = static_cast<uint32_t>(height);
    p.backBufferFormat = static_cast<d3d9::Format::Type>(backBufferFormat);
    p.backBufferCount = 1;
    p.multiSampleType = static_cast<d3d9::MultiSample::Type>(multiSampleType);
    p.multiSampleQuality = 0;
    p.swapEffect = d3d9::SwapEffect::Discard;
    p.deviceWindow = m_window;
    p.windowed = true;
    p.enableAutoDepthStencil = false;
    p.flags = 0;
    p.fullScreenRefreshRateInHz = 0;
    p.presentationInterval = d3d9::PresentInterval::Default;
    // Made while the device is lost, it would keep Reset from succeeding: the reset makes it.
    if (!g_device->isLost())
        recreateDeviceObjects();
    // Registered last: if creation throws, the destructor does not run, and a handler registered
    // earlier would be left pointing at a dead object.
    g_device->addDeviceLostHandler(this);
}

SwapChain::~SwapChain()
{
    // The device may already be gone, in which case there is no list to leave.
    if (g_device)
        g_device->removeDeviceLostHandler(this);
    destroyDeviceObjects();
}

void SwapChain::recreateDeviceObjects()
{
    releaseAndClear(m_swapChain);
    // Direct3D may write the values it chose into the structure, such as the window's size for a
    // width of 0. Passing a copy keeps the requested ones for the next recreate.
    d3d9::PresentParameters9 parameters = m_presentParameters;
    check(g_device->getDevice()->createAdditionalSwapChain(&parameters, &m_swapChain),
          "CreateAdditionalSwapChain failed");
}

void SwapChain::destroyDeviceObjects() { releaseAndClear(m_swapChain); }

DepthBuffer::DepthBuffer(int width, int height, uint32_t multiSampleType, uint32_t format,
                         int flags)
    : m_width(width), m_height(height), m_multiSampleType(multiSampleType), m_format(format),
      m_flags(flags)
{
    // Made while the device is lost, it would keep Reset from succeeding: the reset makes it.
    if (!g_device->isLost())
        recreateDeviceObjects();
    // As with the swap chain, a throw above must leave nothing registered.
    g_device->addDeviceLostHandler(this);
}

DepthBuffer::~DepthBuffer()
{
    if (g_device)
        g_device->removeDeviceLostHandler(this);
    destroyDeviceObjects();
}

void DepthBuffer::recreateDeviceObjects()
{
    // The old surface is let go first, so this object never holds two.
    releaseAndClear(m_surface);
    // With Discard set, the depth contents need not survive once another depth surface is bound.
    check(g_device->getDevice()->createDepthStencilSurface(
              static_cast<uint32_t>(m_width), static_cast<uint32_t>(m_height),
              static_cast<d3d9::Format::Type>(m_format),
              static_cast<d3d9::MultiSample::Type>(m_multiSampleType), 0, (m_flags & Discard) != 0,
              &m_surface, nullptr),
          "CreateDepthStencilSurface failed");
}

void DepthBuffer::destroyDeviceObjects() { releaseAndClear(m_surface); }

} // namespace d3d
