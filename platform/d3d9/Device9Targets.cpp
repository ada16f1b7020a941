// The bound targets, their framebuffers cached per combination, scenes and clears.

#include "platform/d3d9/Device9Impl.h"

#include "platform/d3d9/Device9Internal.h"
#include "platform/gl/GL.h"

#include <algorithm>

namespace d3d9 {

namespace {

// Rectangles are half open: right and bottom lie just outside. Disjoint inputs would give a
// negative size, so the far edge is raised to the near one: spans 0..10 and 50..60 give left 50
// and right 10, then right becomes 50. An empty result stays empty through further intersections,
// which clear relies on when it chains them.
Rect9 intersect(const Rect9& a, const Rect9& b)
{
    Rect9 r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    if (r.right < r.left)
        r.right = r.left;
    if (r.bottom < r.top)
        r.bottom = r.top;
    return r;
}

} // namespace

// Works on whichever framebuffer is bound to target, so the caller binds first. A null surface
// empties the point: attaching renderbuffer 0 detaches a texture as well as a renderbuffer.
void attach(GLenum target, GLenum point, const SurfaceImpl* surface)
{
    if (!surface) {
        glFramebufferRenderbuffer(target, point, GL_RENDERBUFFER, 0);
        return;
    }
    if (surface->kind() == SurfaceImpl::KindRenderbuffer) {
        glFramebufferRenderbuffer(target, point, GL_RENDERBUFFER, surface->renderbuffer());
        return;
    }
    const TextureObject* texture = surface->texture();
    // GL numbers the cube faces consecutively from positive X, so face 3 becomes the negative Y
    // target.
    GLenum face = texture->kind() == TextureObject::KindCube ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + surface->face()
                                                             : GL_TEXTURE_2D;
    glFramebufferTexture2D(target, point, face, texture->glName(), GLint(surface->level()));
}

// ---- Targets

HResult DeviceImpl::setRenderTarget(uint32_t index, Surface9* surface)
{
    Caps9 caps;
    getDeviceCaps(&caps);
    // Two limits apply: the size of m_targets and the count in the caps, which may be the lower
    // one.
    if (index >= MaxRenderTargets || index >= caps.numSimultaneousRTs)
        return D3DERR_INVALIDCALL;
    // Target 0 can be replaced but not unbound; the viewport reset below dereferences it without a
    // check.
    if (index == 0 && !surface)
        return D3DERR_INVALIDCALL;
    SurfaceImpl* s = static_cast<SurfaceImpl*>(surface);
    if (s && (s->format().depth || !(s->usage() & Usage::RenderTarget) || s->kind() == SurfaceImpl::KindMemory))
        return D3DERR_INVALIDCALL;
    // Arguments are judged before working() is asked, so a bad call gets its error either way,
    // while a valid one answers D3D_OK and binds nothing.
    if (!working())
        return D3D_OK;
    bind(m_targets[index], s);
    // Direct3D resets the viewport and the scissor rectangle to a new target 0.
    if (index == 0) {
        m_viewport = Viewport9{0, 0, s->width(), s->height(), 0.0f, 1.0f};
        m_scissor = Rect9{0, 0, int32_t(s->width()), int32_t(s->height())};
    }
    m_dirtyStates = AllStateGroups;
    return D3D_OK;
}

// Null is accepted and unbinds the depth surface. The size is not compared with the targets here;
// validateTargets does that in strict mode, and clear copes with a smaller depth surface.
HResult DeviceImpl::setDepthStencilSurface(Surface9* surface)
{
    SurfaceImpl* s = static_cast<SurfaceImpl*>(surface);
    if (s && !s->format().depth)
        return D3DERR_INVALIDCALL;
    if (!working())
        return D3D_OK;
    bind(m_depth, s);
    m_dirtyStates = AllStateGroups;
    return D3D_OK;
}

// Empty when no target 0 is bound, which makes the area in clear empty too.
Rect9 DeviceImpl::targetRect() const
{
    const SurfaceImpl* t = m_targets[0];
    return t ? Rect9{0, 0, int32_t(t->width()), int32_t(t->height())} : Rect9{};
}

// Does nothing outside strict mode. Colour targets must match target 0 exactly, whereas depth may
// be larger: with a 1024x768 target, a 1024x1024 depth surface passes and an 800x768 one fails.
HResult DeviceImpl::validateTargets()
{
    if (!strict() || !m_targets[0])
        return D3D_OK;
    for (uint32_t i = 1; i < MaxRenderTargets; ++i) {
        const SurfaceImpl* t = m_targets[i];
        if (t && (t->width() != m_targets[0]->width() || t->height() != m_targets[0]->height()))
            return layer().strictFailure("render targets of unequal size");
    }
    if (m_depth && (m_depth->width() < m_targets[0]->width() || m_depth->height() < m_targets[0]->height()))
        return layer().strictFailure("depth surface smaller than render target 0");
    return D3D_OK;
}

// Looks up the framebuffer for the current combination of targets and depth, building it on first
// use. False means GL refused the combination, and the caller must not draw or clear.
bool DeviceImpl::bindDrawFramebuffer(bool withDepth)
{
    SurfaceImpl* depth = withDepth ? m_depth : nullptr;
    // One entry per colour slot plus a last one for depth. Empty slots hold 0, so the same surface
    // in another slot, or the same targets without depth, gives a different key.
    FramebufferKey key;
    for (uint32_t i = 0; i < MaxRenderTargets; ++i)
        key[i] = m_targets[i] ? m_targets[i]->attachmentKey() : 0;
    key[MaxRenderTargets] = depth ? depth->attachmentKey() : 0;
    auto found = m_framebuffers.find(key);
    if (found != m_framebuffers.end()) {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, found->second);
        return true;
    }
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    GLenum buffers[MaxRenderTargets];
    for (uint32_t i = 0; i < MaxRenderTargets; ++i) {
        if (m_targets[i])
            attach(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, m_targets[i]);
        buffers[i] = m_targets[i] ? GL_COLOR_ATTACHMENT0 + i : GL_NONE;
    }
    // The draw buffer list is stored in the framebuffer object, so a cached one needs no new call.
    // GL_NONE entries discard output to unbound slots.
    glDrawBuffers(GLsizei(MaxRenderTargets), buffers);
    if (depth)
        attach(GL_DRAW_FRAMEBUFFER, attachmentPoint(depth->format()), depth);
    GLenum status = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        layer().report("framebuffer incomplete (" + std::to_string(status) + ")");
        // The failed object is not cached, so the next call with this combination tries again and
        // reports again.
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &fbo);
        return false;
    }
    m_framebuffers[key] = fbo;
    return true;
}

// Reuses one framebuffer for reads by swapping its attachment. It leaves that framebuffer bound
// for reading; false means the surface cannot be read this way.
bool DeviceImpl::bindReadSurface(SurfaceImpl* surface)
{
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_readFramebuffer);
    const FormatInfo& f = surface->format();
    // One attachment at a time: detach what the last read used.
    glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
    glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
    if (f.depth) {
        attach(GL_READ_FRAMEBUFFER, attachmentPoint(f), surface);
        // With no colour attachment there is nothing for the read buffer to name, and some GL
        // versions call a framebuffer incomplete if it names an empty point.
        glReadBuffer(GL_NONE);
    } else {
        attach(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, surface);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
    }
    return glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

// ---- Scene and clear

HResult DeviceImpl::beginScene()
{
    // The call fails in both modes; strict mode also records the violation.
    if (m_inScene)
        return strict() ? layer().strictFailure("BeginScene inside a scene") : D3DERR_INVALIDCALL;
    m_inScene = true;
    return D3D_OK;
}

HResult DeviceImpl::endScene()
{
    if (!m_inScene)
        return strict() ? layer().strictFailure("EndScene outside a scene") : D3DERR_INVALIDCALL;
    m_inScene = false;
    return D3D_OK;
}

// Clears the part of the targets that lies inside the viewport, target 0, the scissor rectangle if
// enabled, and the given rectangles. Bad arguments and missing depth or stencil are refused before
// GL is touched.
HResult DeviceImpl::clear(uint32_t rectCount, const Rect9* rects, uint32_t flags, Color color, float z,
                          uint32_t stencil)
{
    if (rectCount > 0 && !rects)
        return D3DERR_INVALIDCALL;
    if ((flags & (Clear::ZBuffer | Clear::Stencil)) && !m_depth) {
        layer().strictFailure("Clear of depth or stencil without a depth surface");
        return D3DERR_INVALIDCALL;
    }
    if ((flags & Clear::Stencil) && !m_depth->format().stencil) {
        layer().strictFailure("Clear of stencil on a format without stencil");
        return D3DERR_INVALIDCALL;
    }
    if (!working() || !(flags & 7))
        return D3D_OK;
    makeCurrent();
    Rect9 area{int32_t(m_viewport.x), int32_t(m_viewport.y), int32_t(m_viewport.x + m_viewport.width),
               int32_t(m_viewport.y + m_viewport.height)};
    area = intersect(area, targetRect());
    if (m_renderStates[RenderState::ScissorTestEnable])
        area = intersect(area, m_scissor);
    GLbitfield bits = 0;
    if (flags & Clear::Target) {
        bits |= GL_COLOR_BUFFER_BIT;
        // glClear obeys the write masks, so a mask left by an earlier draw would hold back
        // channels. The depth and stencil masks are opened below for the same reason.
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        // The colour word is ARGB: 0x80FF0000 gives red 1.0, green and blue 0, and alpha 128/255.
        glClearColor(float((color >> 16) & 0xFF) / 255.0f, float((color >> 8) & 0xFF) / 255.0f,
                     float(color & 0xFF) / 255.0f, float(color >> 24) / 255.0f);
    }
    if (flags & Clear::ZBuffer) {
        bits |= GL_DEPTH_BUFFER_BIT;
        glDepthMask(GL_TRUE);
        glClearDepth(double(z));
    }
    if (flags & Clear::Stencil) {
        bits |= GL_STENCIL_BUFFER_BIT;
        glStencilMask(0xFF);
        glClearStencil(GLint(stencil & 0xFF));
    }
    glEnable(GL_SCISSOR_TEST);
    auto clearRects = [&](GLbitfield mask) {
        // No rectangles means one pass over the whole area.
        uint32_t n = rectCount ? rectCount : 1;
        for (uint32_t i = 0; i < n; ++i) {
            Rect9 r = rectCount ? intersect(area, rects[i]) : area;
            if (r.right <= r.left || r.bottom <= r.top)
                continue;
            glScissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
            glClear(mask);
        }
    };
    // GL draws only where every attachment reaches; Direct3D clears a target whole past a smaller
    // depth surface, so such a target's colour is cleared without the depth attachment.
    const SurfaceImpl* t = m_targets[0];
    // For example, a 1024x1024 target with a 512x512 depth surface is not covered: colour is
    // cleared first without depth, then its bit is dropped so that only depth and stencil remain
    // for the second pass.
    const bool depthCovers = !m_depth || !t || (m_depth->width() >= t->width() && m_depth->height() >= t->height());
    if ((bits & GL_COLOR_BUFFER_BIT) && !depthCovers) {
        if (bindDrawFramebuffer(false))
            clearRects(GL_COLOR_BUFFER_BIT);
        bits &= ~GLbitfield(GL_COLOR_BUFFER_BIT);
    }
    if (bits && bindDrawFramebuffer())
        clearRects(bits);
    // The write masks, scissor box and scissor test were changed directly in GL, so the tracked
    // states no longer describe it and must be sent again.
    m_dirtyStates = AllStateGroups;
    return D3D_OK;
}

} // namespace d3d9
