// The device-lost protocol and Present.

#include "platform/d3d9/Device9Impl.h"

#include "platform/d3d9/X11Window9.h"
#include "platform/gl/GL.h"

namespace d3d9 {

// ---- Loss

void DeviceImpl::loseByHook() { m_loss = LossState::Lost; }

// Only a Lost device moves on; one that is Working or already NotReset keeps its state, so a
// repeated call does no harm.
void DeviceImpl::allowResetByHook()
{
    if (m_loss == LossState::Lost)
        m_loss = LossState::NotReset;
}

// Turns a change of window activity into a loss transition, for full-screen devices with a real
// window only. The flag m_lostByWindow records who caused the loss: when the window becomes active
// again, only a loss made here advances to NotReset, while one from loseByHook stays Lost until
// allowResetByHook.
void DeviceImpl::checkWindowFocus()
{
    if (m_parameters.windowed || !m_window.display || !m_window.window)
        return;
    bool active = windowActive(m_window);
    if (m_loss == LossState::Working && !active) {
        m_loss = LossState::Lost;
        m_lostByWindow = true;
    } else if (m_loss == LossState::Lost && m_lostByWindow && active) {
        m_loss = LossState::NotReset;
        m_lostByWindow = false;
    }
}

// Called by presentSurface only while the device works, so frames refused during a loss do not
// advance the schedule.
void DeviceImpl::countPresentedFrame()
{
    if (m_lossSchedule.present() == LossSchedule::Lose)
        loseByHook();
}

HResult DeviceImpl::testCooperativeLevel()
{
    // Focus is polled first, so a window that has just become active again is already reported as
    // NotReset by this call. The short-circuit below counts a test in the schedule only while the
    // device is not working.
    checkWindowFocus();
    if (!working() && m_lossSchedule.lostTest() == LossSchedule::AllowReset)
        allowResetByHook();
    switch (m_loss) {
    case LossState::Lost: return D3DERR_DEVICELOST;
    case LossState::NotReset: return D3DERR_DEVICENOTRESET;
    default: return D3D_OK;
    }
}

// Rebuilds the back buffer and returns the device to Working. A Lost device is refused outright:
// it must first reach NotReset, through the window's activity or through testCooperativeLevel.
// Success is the only path here that sets Working.
HResult DeviceImpl::reset(PresentParameters9* parameters)
{
    if (m_loss == LossState::Lost)
        return D3DERR_DEVICELOST;
    if (!parameters)
        return D3DERR_INVALIDCALL;
    makeCurrent();
    HResult hook = layer().takeResetFailure();
    if (hook != D3D_OK) {
        m_loss = LossState::NotReset;
        return hook;
    }
    // The device's own bindings hold references, so they must go before the counts below are read.
    // After that, a count above 1 on the back buffer or automatic depth surface means someone
    // besides the device still holds it.
    releaseBindings();
    bool blocked = (m_backBuffer && m_backBuffer->references() > 1) || (m_autoDepth && m_autoDepth->references() > 1);
    for (DeviceChild* child : m_children)
        blocked = blocked || child->blocksReset();
    if (blocked) {
        m_loss = LossState::NotReset;
        return D3DERR_INVALIDCALL;
    }
    // Defaults are filled into a copy, so the caller's structure stays as it was passed. A zero
    // width or height takes the device's current one.
    PresentParameters9 p = *parameters;
    if (p.multiSampleType != MultiSample::None)
        return D3DERR_NOTAVAILABLE;
    if (p.backBufferFormat == Format::Unknown)
        p.backBufferFormat = Format::X8R8G8B8;
    if (p.backBufferWidth == 0)
        p.backBufferWidth = m_parameters.backBufferWidth;
    if (p.backBufferHeight == 0)
        p.backBufferHeight = m_parameters.backBufferHeight;
    // Without a window the context draws to a pbuffer, which has to be resized to the new back
    // buffer size.
    if (!m_window.window) {
        std::string error;
        if (!m_context.resize(int(p.backBufferWidth), int(p.backBufferHeight), error))
            return D3DERR_NOTAVAILABLE;
    }
    HResult hr = makeBackBuffer(p);
    if (hr != D3D_OK) {
        m_loss = LossState::NotReset;
        return hr;
    }
    // Stored only once the back buffer exists, so a failed creation leaves the earlier parameters
    // in place for the zero-size defaults of the next attempt.
    m_parameters = p;
    setDefaults();
    m_swapInterval = p.presentationInterval == PresentInterval::Immediate ? 0 : 1;
    m_context.setSwapInterval(int(m_swapInterval));
    m_loss = LossState::Working;
    m_lostByWindow = false;
    return D3D_OK;
}

// ---- Present

HResult DeviceImpl::present(const Rect9* sourceRect, const Rect9* destRect, const WindowHandle* destWindowOverride,
                            const void* dirtyRegion)
{
    if (dirtyRegion)
        return D3DERR_INVALIDCALL;
    // strictFailure decides whether this is an error: if it returns D3D_OK, the present goes on.
    if (m_inScene) {
        HResult hr = layer().strictFailure("Present inside a scene");
        if (hr != D3D_OK)
            return hr;
    }
    // Polled before the working test, so a full-screen window that has just lost activity fails
    // this very call.
    checkWindowFocus();
    if (!working())
        return D3DERR_DEVICELOST;
    uint32_t interval = m_parameters.presentationInterval == PresentInterval::Immediate ? 0 : 1;
    return presentSurface(m_backBuffer, sourceRect, destRect, destWindowOverride, interval);
}

// Copies the back buffer to the front image and, if there is one, to the window, then swaps. The
// buffer and interval are parameters, so the caller chooses which chain's image and timing are
// used.
HResult DeviceImpl::presentSurface(SurfaceImpl* backBuffer, const Rect9* sourceRect, const Rect9* destRect,
                                   const WindowHandle* destWindowOverride, uint32_t interval)
{
    if (destWindowOverride && destWindowOverride->window && destWindowOverride->window != m_window.window)
        return D3DERR_NOTAVAILABLE;
    // Counting the frame may itself lose the device, which is why the state is tested again
    // straight after. The frame that triggers the loss is not shown.
    if (working())
        countPresentedFrame();
    if (!working())
        return D3DERR_DEVICELOST;
    makeCurrent();
    int clientWidth = 0, clientHeight = 0;
    m_context.surfaceSize(clientWidth, clientHeight);
    // A missing source rectangle means the whole back buffer, a missing destination the whole
    // client area. The source must lie inside its surface; the destination only has to be
    // non-empty.
    Rect9 src = sourceRect ? *sourceRect : Rect9{0, 0, int32_t(backBuffer->width()), int32_t(backBuffer->height())};
    Rect9 dst = destRect ? *destRect : Rect9{0, 0, clientWidth, clientHeight};
    if (src.left < 0 || src.top < 0 || src.right > int32_t(backBuffer->width()) ||
        src.bottom > int32_t(backBuffer->height()) || src.left >= src.right || src.top >= src.bottom ||
        dst.left >= dst.right || dst.top >= dst.bottom)
        return D3DERR_INVALIDCALL;
    // Linear filtering is used only when the size changes: 1280x720 to 1920x1080 is filtered,
    // while equal sizes copy texel for texel.
    bool scaled = (src.right - src.left) != (dst.right - dst.left) || (src.bottom - src.top) != (dst.bottom - dst.top);
    GLenum filter = scaled ? GL_LINEAR : GL_NEAREST;
    // The scissor would clip the blits and the clear, and a colour mask would hold back channels
    // of the clear. Both are changed behind the cached render states, so every group is marked for
    // applyStates to send again.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    m_dirtyStates = AllStateGroups;
    if (!bindReadSurface(backBuffer))
        return D3D_OK;

    // The front image keeps the window's contents, row 0 on top, for GetFrontBufferData.
    if (!m_frontBuffer || m_frontWidth != uint32_t(clientWidth) || m_frontHeight != uint32_t(clientHeight)) {
        // The renderbuffer name is created once; a later change of client size only gives it new
        // storage.
        if (!m_frontBuffer)
            glGenRenderbuffers(1, &m_frontBuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, m_frontBuffer);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, clientWidth, clientHeight);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        m_frontWidth = uint32_t(clientWidth);
        m_frontHeight = uint32_t(clientHeight);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_frontFramebuffer);
        glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_frontBuffer);
        // New storage has undefined contents, and the destination rectangle may cover only part of
        // it, so the rest starts as opaque black.
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_frontFramebuffer);
    glBlitFramebuffer(src.left, src.top, src.right, src.bottom, dst.left, dst.top, dst.right, dst.bottom,
                      GL_COLOR_BUFFER_BIT, filter);
    m_hasFront = true;
    // The window's rows run bottom-up: the one flip of the whole layer. Off-screen, nothing shows
    // the pbuffer; the front image alone is what was presented.
    if (m_window.window) {
        // Passing the destination's top and bottom as reversed rows does the flip. With a client
        // height of 600, rows 100 to 300 become 500 to 300, so the first source row lands at the
        // higher GL row.
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        glBlitFramebuffer(src.left, src.top, src.right, src.bottom, dst.left, clientHeight - dst.top, dst.right,
                          clientHeight - dst.bottom, GL_COLOR_BUFFER_BIT, filter);
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // Swap chains may ask for different intervals on the same context, so the last one set is
    // remembered and changed only when it differs.
    if (interval != m_swapInterval) {
        m_swapInterval = interval;
        m_context.setSwapInterval(int(interval));
    }
    m_context.swapBuffers();
    return D3D_OK;
}

// Creates a further back buffer for the device's own window; any other window is refused. Once the
// pointers are checked, *swapChain is null on every failure.
HResult DeviceImpl::createAdditionalSwapChain(PresentParameters9* parameters, SwapChain9** swapChain)
{
    if (!parameters || !swapChain)
        return D3DERR_INVALIDCALL;
    *swapChain = nullptr;
    WindowHandle window = parameters->deviceWindow;
    if (!window.window)
        window = m_window;
    if (window.window != m_window.window)
        return D3DERR_NOTAVAILABLE;
    if (parameters->multiSampleType != MultiSample::None)
        return D3DERR_NOTAVAILABLE;
    Format::Type format = parameters->backBufferFormat == Format::Unknown ? Format::X8R8G8B8 : parameters->backBufferFormat;
    if (format != Format::A8R8G8B8 && format != Format::X8R8G8B8)
        return D3DERR_INVALIDCALL;
    uint32_t width = parameters->backBufferWidth, height = parameters->backBufferHeight;
    // Only the dimension that is zero is taken from the context's surface: a request of 0x720 on a
    // 1280x1024 surface gives 1280x720.
    if (width == 0 || height == 0) {
        int w = 0, h = 0;
        m_context.surfaceSize(w, h);
        width = width ? width : uint32_t(w);
        height = height ? height : uint32_t(h);
    }
    if (width == 0 || height == 0 || width > maxTextureSize() || height > maxTextureSize())
        return D3DERR_INVALIDCALL;
    makeCurrent();
    SurfaceImpl* back = new SurfaceImpl(this, SurfaceImpl::KindRenderbuffer, *findFormat(format), width, height,
                                        Usage::RenderTarget, Pool::Default);
    back->setDeviceOwned(true);
    HResult hr = back->create();
    if (hr != D3D_OK) {
        // The chain does not exist yet, so the reference from new is dropped here.
        back->release();
        return hr;
    }
    poisonNew(back);
    uint32_t interval = parameters->presentationInterval == PresentInterval::Immediate ? 0 : 1;
    *swapChain = new SwapChainImpl(this, back, window, interval);
    return D3D_OK;
}

} // namespace d3d9
