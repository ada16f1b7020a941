// Read-backs of targets, the front buffer and depth-stencil surfaces, and texture updates.

#include "platform/d3d9/Device9Impl.h"

#include "platform/d3d9/X11Window9.h"
#include "platform/gl/GL.h"

#include <algorithm>

namespace d3d9 {

// Copies a whole render target into system memory of the same size and format, without scaling or
// conversion. Arguments are checked before the loss state, so a bad call gives D3DERR_INVALIDCALL
// even on a lost device.
HResult DeviceImpl::getRenderTargetData(Surface9* renderTarget, Surface9* destSurface)
{
    SurfaceImpl* rt = static_cast<SurfaceImpl*>(renderTarget);
    SurfaceImpl* dst = static_cast<SurfaceImpl*>(destSurface);
    if (!rt || !dst || rt->kind() == SurfaceImpl::KindMemory || rt->format().depth ||
        !(rt->usage() & Usage::RenderTarget))
        return D3DERR_INVALIDCALL;
    LevelMemory* memory = dst->memory();
    if (!memory || dst->pool() != Pool::SystemMem || dst->width() != rt->width() || dst->height() != rt->height() ||
        dst->format().format != rt->format().format)
        return D3DERR_INVALIDCALL;
    if (!working())
        return D3DERR_DEVICELOST;
    makeCurrent();
    if (!bindReadSurface(rt))
        return D3DERR_INVALIDCALL;
    const FormatInfo& f = rt->format();
    // GL counts the row length in texels, while the pitch is in bytes: a pitch of 1024 with 4
    // bytes per texel gives 256. It is context state, so it returns to 0 after the read and later
    // reads are not affected.
    glPixelStorei(GL_PACK_ROW_LENGTH, GLint(memory->pitch / f.bytesPerTexel));
    glReadPixels(0, 0, GLsizei(rt->width()), GLsizei(rt->height()), f.glFormat, f.glType, memory->bytes.data());
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return D3D_OK;
}

// Builds a picture of the desktop in which only this window is known: opaque black everywhere,
// with the last presented image placed at the client area's origin.
HResult DeviceImpl::getFrontBufferData(uint32_t swapChain, Surface9* destSurface)
{
    SurfaceImpl* dst = static_cast<SurfaceImpl*>(destSurface);
    if (swapChain != 0 || !dst || dst->kind() != SurfaceImpl::KindMemory || dst->pool() != Pool::SystemMem ||
        dst->format().format != Format::A8R8G8B8)
        return D3DERR_INVALIDCALL;
    if (!working())
        return D3DERR_DEVICELOST;
    LevelMemory* memory = dst->memory();
    for (uint32_t y = 0; y < dst->height(); ++y) {
        uint8_t* row = memory->bytes.data() + uint64_t(y) * memory->pitch;
        for (uint32_t x = 0; x < dst->width(); ++x) {
            // Filled before the early returns below, so the surface is fully defined even if
            // nothing has been presented or the window lies outside it.
            row[x * 4 + 0] = row[x * 4 + 1] = row[x * 4 + 2] = 0;
            row[x * 4 + 3] = 0xFF;
        }
    }
    if (!m_hasFront)
        return D3D_OK;
    int originX = 0, originY = 0;
    clientOrigin(m_window, originX, originY);
    // The part of the front image that lands inside the surface.
    int x0 = std::max(0, originX), y0 = std::max(0, originY);
    // The origin may be negative when the window hangs off the left or top edge. With originX -10,
    // a front width of 800 and a surface 1920 wide, x0 is 0 and x1 is 790.
    int x1 = std::min(int(dst->width()), originX + int(m_frontWidth));
    int y1 = std::min(int(dst->height()), originY + int(m_frontHeight));
    if (x1 <= x0 || y1 <= y0)
        return D3D_OK;
    makeCurrent();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_frontFramebuffer);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glPixelStorei(GL_PACK_ROW_LENGTH, GLint(memory->pitch / 4));
    uint8_t* at = memory->bytes.data() + uint64_t(y0) * memory->pitch + uint64_t(x0) * 4;
    // Subtracting the origin turns surface coordinates into front image ones: in that example
    // reading starts at column 10 and takes 790. No rows are flipped, because both images keep row
    // 0 on top.
    glReadPixels(x0 - originX, y0 - originY, x1 - x0, y1 - y0, GL_BGRA, GL_UNSIGNED_BYTE, at);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // The screen shows no alpha: what was presented reads opaque, as the rest of the desktop does.
    for (int y = y0; y < y1; ++y) {
        uint8_t* row = memory->bytes.data() + uint64_t(y) * memory->pitch;
        for (int x = x0; x < x1; ++x)
            row[x * 4 + 3] = 0xFF;
    }
    return D3D_OK;
}

// The destination texture does the copying; both arguments must resolve to texture objects before
// the context is touched.
HResult DeviceImpl::updateTexture(BaseTexture9* source, BaseTexture9* destination)
{
    TextureObject* src = textureObject(source);
    TextureObject* dst = textureObject(destination);
    if (!src || !dst)
        return D3DERR_INVALIDCALL;
    makeCurrent();
    return dst->copyFrom(*src);
}

// Reads one plane of a depth-stencil surface: a byte per texel for stencil, a float for depth. The
// count is in elements, not bytes, so a 640x480 surface needs at least 307200 either way.
HResult DeviceImpl::readDepthStencil(SurfaceImpl* surface, bool stencil, void* out, size_t count)
{
    if (!surface || !out || !surface->format().depth || (stencil && !surface->format().stencil) ||
        count < size_t(surface->width()) * surface->height())
        return D3DERR_INVALIDCALL;
    makeCurrent();
    if (!bindReadSurface(surface))
        return D3DERR_INVALIDCALL;
    glReadPixels(0, 0, GLsizei(surface->width()), GLsizei(surface->height()),
                 stencil ? GL_STENCIL_INDEX : GL_DEPTH_COMPONENT, stencil ? GL_UNSIGNED_BYTE : GL_FLOAT, out);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return D3D_OK;
}

} // namespace d3d9
