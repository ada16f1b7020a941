/*
 * Owns the Direct3D device from creation to release and carries it through device loss. Presenting
 * or testing the cooperative level can discover a loss; enterLostState then has the registered
 * handlers drop their objects, and testCooperativeLevel later resets the device and has them
 * recreated through leaveLostState. Until that succeeds m_lost stays set, so a later test tries
 * again. The render target overloads all end in bindTarget, which also keeps the recorded target
 * size current.
 */
#include "d3d/Device.h"

#include "core/src/Debug"
#include "core/src/Exception"
#include "d3d/Errors.h"
#include "d3d/Surfaces.h"
#include "d3d/Textures.h"
#include "d3d/ComPtr.h"
#include "d3d/Direct3D.h"
#include "platform/WindowFullscreen.h"

namespace d3d {

Device* g_device = nullptr;
// Goes up when a Device is destroyed, not on a reset or when construction throws, so a saved value
// that differs means that the device it was taken under is gone.
int g_deviceGeneration = 0;

namespace {

d3d9::PresentParameters9 buildPresentParameters(int width, int height, uint32_t multiSampleType,
                                                int flags)
{
    const bool windowed = (flags & Device::Windowed) != 0;
    d3d9::PresentParameters9 p = {};
    p.backBufferWidth = static_cast<uint32_t>(width);
    p.backBufferHeight = static_cast<uint32_t>(height);
    p.backBufferFormat = d3d9::Format::A8R8G8B8;
    // The second back buffer is granted in full screen only; a windowed device gets one whatever
    // the flags say.
    p.backBufferCount = (!windowed && (flags & Device::TwoBackBuffers)) ? 2 : 1;
    p.multiSampleType = static_cast<d3d9::MultiSample::Type>(multiSampleType);
    p.multiSampleQuality = 0;
    p.swapEffect = d3d9::SwapEffect::Discard;
    p.windowed = windowed;
    p.enableAutoDepthStencil = (flags & Device::AutoDepthStencil) != 0;
    p.autoDepthStencilFormat = d3d9::Format::D24S8;
    p.flags = 0;
    p.fullScreenRefreshRateInHz = 0;
    p.presentationInterval =
        (flags & Device::VerticalSync) ? d3d9::PresentInterval::One : d3d9::PresentInterval::Immediate;
    return p;
}

uint32_t behaviourFlags(const d3d9::Caps9& caps, int flags)
{
    // The best vertex processing the hardware offers wins: pure device, then hardware, then
    // software. A pure device has to be combined with hardware vertex processing, so both bits are
    // set together.
    uint32_t behaviour = d3d9::Create::SoftwareVertexProcessing;
    if (caps.devCaps & d3d9::DevCaps::PureDevice)
        behaviour = d3d9::Create::HardwareVertexProcessing | d3d9::Create::PureDevice;
    else if (caps.devCaps & d3d9::DevCaps::HwTransformAndLight)
        behaviour = d3d9::Create::HardwareVertexProcessing;
    if (flags & Device::FpuPreserve)
        behaviour |= d3d9::Create::FpuPreserve;
    return behaviour;
}

} // namespace

Device::Device(const d3d9::WindowHandle* window, int width, int height, uint32_t multiSampleType,
               int flags)
{
    // Set before anything is created, so code reached during construction can find the device;
    // releaseObjects takes it back if a step throws.
    g_device = this;
    try {
        m_presentParameters = buildPresentParameters(width, height, multiSampleType, flags);
        d3d9::Direct3D9* d3d = Direct3D::getInstance()->getD3D();
        d3d9::Caps9 caps = {};
        check(d3d->getDeviceCaps(0, d3d9::DevType::Hal, &caps), "GetDeviceCaps failed");
        // Full screen: the window takes the window layer's full-screen style (the toolkit's full
        // screen, undecorated, kept above) while the device lives. A window the layer does not
        // know stays as it is, and the device counts as windowed: it is full screen only when
        // its window is.
        if (!m_presentParameters.windowed && window && window->window) {
            // A window that is already full screen is not recorded in m_fullscreenWindow, so
            // releaseObjects leaves its style alone and undoes just the switch made here.
            if (!platform::isClientWindowFullscreen(window->window)) {
                if (platform::setClientWindowFullscreen(window->window, true))
                    m_fullscreenWindow = window->window;
                else
                    m_presentParameters.windowed = true;
            }
        }
        // CreateDevice may write to the structure it is given, so it gets a copy and
        // m_presentParameters keeps the values that a later reset starts from.
        d3d9::PresentParameters9 parameters = m_presentParameters;
        const d3d9::WindowHandle focus = window ? *window : d3d9::WindowHandle();
        check(d3d->createDevice(0, d3d9::DevType::Hal, focus, behaviourFlags(caps, flags), &parameters,
                                &m_device),
              "CreateDevice failed");
        // This takes a reference, which releaseObjects or enterLostState gives back. Without an
        // automatic depth buffer the pointer stays null.
        m_device->getDepthStencilSurface(&m_depthSurface);
        m_device->getDeviceCaps(&m_caps);
        recordBackBufferSize();
        for (uint32_t s = 0; s < 16; ++s)
            m_device->setSamplerState(s, d3d9::SamplerState::MaxAnisotropy, m_caps.maxAnisotropy);
    } catch (...) {
        // Nothing of a half-built device outlives the throw.
        releaseObjects();
        throw;
    }
}

Device::~Device()
{
    // Unbinding needs a live device, so it comes before releaseObjects. The generation changes
    // last, when everything has been released.
    if (m_device)
        unbindResources();
    releaseObjects();
    ++g_deviceGeneration;
}

// Serves both the destructor and a constructor that threw, so each member may still be null.
// Handlers are forgotten without being called; they remain owned by others. The window leaves full
// screen after the device is released, since the device was created on it.
void Device::releaseObjects()
{
    if (g_device == this)
        g_device = nullptr;
    m_handlers.clear();
    if (m_depthSurface)
        m_depthSurface->release();
    m_depthSurface = nullptr;
    if (m_device)
        m_device->release();
    m_device = nullptr;
    if (m_fullscreenWindow)
        platform::setClientWindowFullscreen(m_fullscreenWindow, false);
    m_fullscreenWindow = 0;
}

// The device holds a reference to whatever is bound, so a resource released by its owner would
// live on and, in the default pool, make Reset fail.
void Device::unbindResources()
{
    for (uint32_t stage = 0; stage < 8; ++stage)
        m_device->setTexture(stage, nullptr);
    m_device->setStreamSource(0, nullptr, 0, 0);
    m_device->setIndices(nullptr);
}

void Device::clear(const uint8_t colour[4], int flags)
{
    // Just the three low bits select what is cleared; with none of them set there is nothing to
    // do, and Direct3D is not called.
    if ((flags & 7) == 0)
        return;
    // Bytes arrive as red, green, blue, alpha and are packed as ARGB: 255, 128, 0, 64 becomes
    // 0x40FF8000.
    const uint32_t packed = uint32_t(colour[3]) << 24 | uint32_t(colour[0]) << 16 |
                            uint32_t(colour[1]) << 8 | uint32_t(colour[2]);
    m_device->clear(0, nullptr, static_cast<uint32_t>(flags & 7), packed, 1.0f, 0);
}

void Device::setViewport(int x, int y, int width, int height)
{
    d3d9::Viewport9 viewport = {};
    viewport.x = static_cast<uint32_t>(x);
    viewport.y = static_cast<uint32_t>(y);
    viewport.width = static_cast<uint32_t>(width);
    viewport.height = static_cast<uint32_t>(height);
    viewport.minZ = 0.0f;
    viewport.maxZ = 1.0f;
    m_device->setViewport(&viewport);
}

int32_t Device::beginScene() { return m_device->beginScene(); }

void Device::bindTarget(int index, d3d9::Surface9* surface, const char* message)
{
    check(m_device->setRenderTarget(static_cast<uint32_t>(index), surface), message);
    // Target 0 sets the recorded size; other indices leave it alone. A null surface, or one whose
    // description cannot be read, keeps the previous size.
    if (index == 0)
        recordTargetSize(surface);
}

void Device::recordTargetSize(d3d9::Surface9* surface)
{
    d3d9::SurfaceDesc9 desc;
    if (surface && surface->getDesc(&desc) == d3d9::D3D_OK) {
        m_targetWidth = static_cast<int>(desc.width);
        m_targetHeight = static_cast<int>(desc.height);
    }
}

void Device::recordBackBufferSize()
{
    ComPtr<d3d9::Surface9> backBuffer;
    if (m_device->getBackBuffer(0, 0, d3d9::BackBufferType::Mono, backBuffer.receive()) == d3d9::D3D_OK)
        recordTargetSize(backBuffer.get());
}

void Device::setRenderTarget(int index, d3d9::Surface9* surface)
{
    bindTarget(index, surface, "SetRenderTarget failed");
}

// Goes back to the device's own back buffer. As in the overloads below, the ComPtr drops the
// fetched reference on return, which is fine because the device holds its own reference to a bound
// target.
void Device::setRenderTarget(int index)
{
    ComPtr<d3d9::Surface9> backBuffer;
    check(m_device->getBackBuffer(0, 0, d3d9::BackBufferType::Mono, backBuffer.receive()),
          "GetBackBuffer failed");
    bindTarget(index, backBuffer.get(), "SetRenderTarget failed");
}

void Device::setRenderTarget(int index, SwapChain* swapChain)
{
    ComPtr<d3d9::Surface9> backBuffer;
    check(swapChain->getSwapChain()->getBackBuffer(0, d3d9::BackBufferType::Mono, backBuffer.receive()),
          "SetRenderTarget failed");
    bindTarget(index, backBuffer.get(), "SetRenderTarget failed");
}

void Device::setRenderTarget(int index, Texture2D* texture, int level)
{
    ComPtr<d3d9::Surface9> surface;
    check(texture->getD3DTexture2D()->getSurfaceLevel(static_cast<uint32_t>(level), surface.receive()),
          "Could not acquire surface");
    bindTarget(index, surface.get(), "Could not set render target");
}

void Device::setRenderTarget(int index, TextureCube* texture, int face, int level)
{
    ComPtr<d3d9::Surface9> surface;
    check(texture->getD3DTextureCube()->getCubeMapSurface(static_cast<d3d9::CubeFace::Type>(face),
                                                         static_cast<uint32_t>(level),
                                                         surface.receive()),
          "Could not acquire surface");
    bindTarget(index, surface.get(), "Could not set render target");
}

void Device::setDepthBuffer(DepthBuffer* buffer)
{
    // Null selects the automatic depth surface. If the device was made without one, that is null
    // too and depth buffering is switched off.
    d3d9::Surface9* surface = buffer ? buffer->getSurface() : m_depthSurface;
    check(m_device->setDepthStencilSurface(surface), "SetDepthStencilSurface failed");
}

void Device::setScissorRect(int left, int top, int right, int bottom)
{
    d3d9::Rect9 rect = {left, top, right, bottom};
    check(m_device->setScissorRect(&rect), "SetScissorRect failed");
}

int32_t Device::setClipPlane(int index, const float plane[4])
{
    return m_device->setClipPlane(static_cast<uint32_t>(index), plane);
}

void Device::present(const d3d9::Rect9* source, const d3d9::Rect9* destination,
                     const d3d9::WindowHandle* window)
{
    const d3d9::HResult hr = m_device->present(source, destination, window, nullptr);
    // A loss is not an error for the caller: the frame is dropped, the objects are released and
    // the call returns normally. Other failures throw.
    if (hr == d3d9::D3DERR_DEVICELOST) {
        enterLostState();
        return;
    }
    check(hr, "Present() failed");
}

void Device::present(SwapChain* swapChain, const d3d9::Rect9* source,
                     const d3d9::Rect9* destination, const d3d9::WindowHandle* window)
{
    // Without its object the swap chain waits for the reset, as the device does.
    if (!swapChain->getSwapChain())
        return;
    const d3d9::HResult hr =
        swapChain->getSwapChain()->present(source, destination, window, nullptr, 0);
    if (hr == d3d9::D3DERR_DEVICELOST) {
        enterLostState();
        return;
    }
    check(hr, "Swap chain present failed");
}

// Returns true when the device is ready to draw, resetting it first if Direct3D says that it can
// be reset. False means still lost, so the caller should ask again later; unexpected results
// throw.
bool Device::testCooperativeLevel()
{
    const d3d9::HResult hr = m_device->testCooperativeLevel();
    if (hr == d3d9::D3D_OK) {
        // Still lost after a reset means a recreation failed last time: try it again.
        if (m_lost)
            leaveLostState();
        return true;
    }
    if (hr == d3d9::D3DERR_DEVICELOST) {
        enterLostState();
        return false;
    }
    if (hr != d3d9::D3DERR_DEVICENOTRESET)
        throwD3DError("TestCooperativeLevel() failed", hr);
    // The objects must be gone before Reset. The loss may first be noticed here, with no failed
    // present before it; if it was noticed earlier, this call does nothing.
    enterLostState();
    d3d9::PresentParameters9 parameters = m_presentParameters;
    const d3d9::HResult reset = m_device->reset(&parameters);
    // The device can be lost again between the test and the reset. m_lost stays set, so the next
    // call starts over.
    if (reset == d3d9::D3DERR_DEVICELOST)
        return false;
    check(reset, "Reset() failed");
    // Done before the handlers run, so that those which look at the target size see the one after
    // the reset.
    recordBackBufferSize();
    leaveLostState();
    return true;
}

void Device::enterLostState()
{
    // Handlers are told once per loss, however many presents and tests report it.
    if (m_lost)
        return;
    debugPrint("Device lost, destroying device objects\n");
    for (int i = 0; i < m_handlers.size(); ++i)
        m_handlers[i]->destroyDeviceObjects();
    unbindResources();
    if (m_depthSurface)
        m_depthSurface->release();
    m_depthSurface = nullptr;
    m_lost = true;
}

// A handler that throws leaves every handler without its objects and the device lost, so the
// renderer draws nothing until a later readiness test recreates them all.
void Device::leaveLostState()
{
    debugPrint("Device restored, recreating device objects\n");
    // The reset cleared every constant register.
    m_constantOwner[0] = m_constantOwner[1] = nullptr;
    // m_lost is still true while the handlers run and is cleared after the last one succeeds. The
    // size is read afresh on each pass, so a handler appended meanwhile is reached too.
    try {
        for (int i = 0; i < m_handlers.size(); ++i)
            m_handlers[i]->recreateDeviceObjects();
    } catch (...) {
        // Handlers that were never reached are called as well, so destroyDeviceObjects has to cope
        // with objects that do not exist.
        for (int i = 0; i < m_handlers.size(); ++i)
            m_handlers[i]->destroyDeviceObjects();
        throw;
    }
    // enterLostState released the old surface and Reset made a new one, so the reference is
    // fetched again.
    m_device->getDepthStencilSurface(&m_depthSurface);
    m_lost = false;
}

// The list holds plain pointers and does not own them: a handler must remove itself before it
// dies, unless the device has gone first. Handlers are called in the order they were added.
void Device::addDeviceLostHandler(DeviceLostHandler* handler) { m_handlers.push_back(handler); }

void Device::removeDeviceLostHandler(DeviceLostHandler* handler)
{
    // Stops at the first match, so a handler added twice needs two removals; one that is not in
    // the list is ignored.
    for (int i = 0; i < m_handlers.size(); ++i) {
        if (m_handlers[i] == handler) {
            m_handlers.removeRange(i, i);
            return;
        }
    }
}

} // namespace d3d
