
/*
 * Manages the life of a Direct3D 9 device that runs on an EGL/GL context, from creation and
 * default state to teardown. After construction, create resolves the presentation parameters,
 * brings up the context, makes the implicit surfaces and then resets the state, each step relying
 * on the one before. Child objects register themselves in a shared set, which serves memory
 * accounting, leak counting and orphaning at teardown. The forget methods evict cached
 * framebuffers and programs that refer to a dying object.
 */
#include "platform/d3d9/Device9Impl.h"

#include "platform/d3d9/Device9Internal.h"
#include "platform/d3d9/Direct3D9Impl.h"
#include "platform/d3d9/X11Window9.h"
#include "platform/gl/GL.h"

#include <algorithm>
#include <cstring>

namespace d3d9 {

namespace {

constexpr uint32_t Megabyte = 1 << 20;

void APIENTRY debugMessage(GLenum, GLenum type, GLuint, GLenum, GLsizei, const GLchar* message, const void* control)
{
    // Other message types are dropped. The user pointer is the control record that create passed
    // when it installed this callback.
    if (type == GL_DEBUG_TYPE_ERROR)
        static_cast<ControlImpl*>(const_cast<void*>(control))->report(std::string("GL error: ") + message);
}

} // namespace

// ---- Construction

DeviceImpl::DeviceImpl(Direct3DImpl* direct3d, const AdapterInfo& adapter, WindowHandle window, uint32_t behaviorFlags)
    : m_direct3d(direct3d), m_control(direct3d->controlRecord()), m_adapter(adapter), m_window(window), m_behaviorFlags(behaviorFlags),
      m_vsConstants(VertexShaderRegisterCount * 4, 0.0f), m_psConstants(PixelShaderRegisterCount * 4, 0.0f),
      m_vsWritten(VertexShaderRegisterCount, 0), m_psWritten(PixelShaderRegisterCount, 0)
{
    // This reference is given back as the destructor's last step, so the parent object outlives
    // the device.
    m_direct3d->addRef();
    m_control->setDevice(this);
}

// May fail at several points and leave the device partly built; the destructor copes with that.
// The parameters are stored only once the back buffer exists, with the defaults already filled in.
HResult DeviceImpl::create(const PresentParameters9& parameters, std::string& error)
{
    if (parameters.multiSampleType != MultiSample::None)
        return D3DERR_NOTAVAILABLE;
    if (!m_adapter.extensionsPresent) {
        error = "missing " + m_adapter.missingExtension;
        return D3DERR_NOTAVAILABLE;
    }
    PresentParameters9 p = parameters;
    if (p.backBufferFormat == Format::Unknown)
        p.backBufferFormat = Format::X8R8G8B8;
    if (p.backBufferFormat != Format::A8R8G8B8 && p.backBufferFormat != Format::X8R8G8B8)
        return D3DERR_INVALIDCALL;
    bool onWindow = m_window.display && m_window.window;
    uint32_t width = 0, height = 0;
    // Each zero dimension is filled in separately: a request for 0x480 on an 800x600 window
    // becomes 800x480.
    if (onWindow && windowSize(m_window, width, height)) {
        if (p.backBufferWidth == 0)
            p.backBufferWidth = width;
        if (p.backBufferHeight == 0)
            p.backBufferHeight = height;
    }
    // A zero survives to here when there is no window, or when its size could not be read.
    if (p.backBufferWidth == 0 || p.backBufferHeight == 0)
        return D3DERR_INVALIDCALL;

    platform::EglContextRequest request;
    request.nativeDisplay = onWindow ? m_window.display : nullptr;
    request.window = onWindow ? m_window.window : 0;
    request.width = int(p.backBufferWidth);
    request.height = int(p.backBufferHeight);
    request.debug = strict();
    if (!m_context.create(request, error))
        return D3DERR_NOTAVAILABLE;
    platform::loadGLEntryPoints();
    if (strict()) {
        // Synchronous output runs the callback inside the GL call that caused the message, so a
        // stack trace there points at the culprit.
        glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
        // GL keeps this raw pointer, so the control record must outlive the callback's
        // registration.
        glDebugMessageCallback(debugMessage, m_control.get());
    }
    // Direct3D's clockwise front faces are GL's counter-clockwise ones after the y flip.
    glFrontFace(GL_CCW);
    // Point size now comes from the vertex shader's gl_PointSize instead of glPointSize.
    glEnable(GL_PROGRAM_POINT_SIZE);
    // Read-back rows are packed without padding: a row of three 2-byte pixels takes 6 bytes, where
    // GL's default alignment of 4 would make it 8.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (SamplerGL& s : m_samplers)
        glGenSamplers(1, &s.name);
    // These names must exist before makeBackBuffer, because poisonNew borrows the read framebuffer
    // for its clears.
    glGenFramebuffers(1, &m_readFramebuffer);
    glGenFramebuffers(1, &m_frontFramebuffer);

    HResult hr = makeBackBuffer(p);
    if (hr != D3D_OK)
        return hr;
    m_parameters = p;
    // Needs the surfaces just made: it binds them and takes the viewport and scissor sizes from
    // the back buffer.
    setDefaults();
    // Any interval other than Immediate is treated as one vertical blank.
    m_swapInterval = p.presentationInterval == PresentInterval::Immediate ? 0 : 1;
    m_context.setSwapInterval(int(m_swapInterval));
    return D3D_OK;
}

// Drops the device's references to the previous implicit surfaces before making new ones. On a
// failure the new surface stays in its member, where the destructor releases it.
HResult DeviceImpl::makeBackBuffer(const PresentParameters9& p)
{
    if (m_backBuffer) {
        m_backBuffer->release();
        m_backBuffer = nullptr;
    }
    if (m_autoDepth) {
        m_autoDepth->release();
        m_autoDepth = nullptr;
    }
    const FormatInfo* colour = findFormat(p.backBufferFormat);
    if (!colour)
        return D3DERR_INVALIDCALL;
    m_backBuffer = new SurfaceImpl(this, SurfaceImpl::KindRenderbuffer, *colour, p.backBufferWidth,
                                   p.backBufferHeight, Usage::RenderTarget, Pool::Default);
    m_backBuffer->setDeviceOwned(true);
    HResult hr = m_backBuffer->create();
    if (hr != D3D_OK)
        return hr;
    poisonNew(m_backBuffer);
    // Without an automatic depth buffer m_autoDepth stays null, which setDefaults turns into depth
    // testing off.
    if (p.enableAutoDepthStencil) {
        const FormatInfo* depth = findFormat(p.autoDepthStencilFormat);
        // A known format is not enough: a colour format is refused here as well.
        if (!depth || !depth->depth)
            return D3DERR_INVALIDCALL;
        m_autoDepth = new SurfaceImpl(this, SurfaceImpl::KindRenderbuffer, *depth, p.backBufferWidth,
                                      p.backBufferHeight, Usage::DepthStencil, Pool::Default);
        m_autoDepth->setDeviceOwned(true);
        hr = m_autoDepth->create();
        if (hr != D3D_OK)
            return hr;
        poisonNew(m_autoDepth);
    }
    return D3D_OK;
}

// Handles a fully created device as well as one whose create failed. Whether GL can be used is
// decided once at the top, and the bookkeeping towards children and parent happens either way.
DeviceImpl::~DeviceImpl()
{
    // A creation that failed before its context existed has no GL names to delete.
    const bool gl = m_context.valid() && m_context.makeCurrent();
    // Unbinding comes before the count, so that the live objects are counted with nothing bound to
    // the device.
    releaseBindings();
    uint32_t live = 0;
    for (DeviceChild* child : m_children)
        if (child != m_backBuffer && child != m_autoDepth)
            ++live;
    if (live)
        layer().strictFailure("device released with " + std::to_string(live) + " live objects");
    if (m_backBuffer)
        m_backBuffer->release();
    if (m_autoDepth)
        m_autoDepth->release();
    // The set is moved to a local first, so an unregisterChild call during orphan would erase from
    // the empty member and leave this loop's iterator valid.
    std::set<DeviceChild*> children;
    children.swap(m_children);
    for (DeviceChild* child : children)
        child->orphan();
    // With no current context the GL deletions are skipped, but the parent must still be told and
    // its reference returned.
    if (!gl) {
        m_direct3d->deviceGone(this);
        m_direct3d->release();
        return;
    }
    m_programs.clear();
    for (SamplerGL& s : m_samplers)
        if (s.name)
            glDeleteSamplers(1, &s.name);
    for (auto& f : m_framebuffers)
        glDeleteFramebuffers(1, &f.second);
    if (m_readFramebuffer)
        glDeleteFramebuffers(1, &m_readFramebuffer);
    if (m_frontFramebuffer)
        glDeleteFramebuffers(1, &m_frontFramebuffer);
    if (m_frontBuffer)
        glDeleteRenderbuffers(1, &m_frontBuffer);
    if (strict() && m_context.valid())
        glDebugMessageCallback(nullptr, nullptr);
    m_context.destroy();
    // The parent is notified before the release, since that release may drop its last reference.
    m_direct3d->deviceGone(this);
    m_direct3d->release();
}

uint64_t DeviceImpl::registerChild(DeviceChild* child)
{
    // The counter is static, so ids start at 1 and continue across devices instead of restarting
    // for each one.
    static uint64_t nextId = 1;
    m_children.insert(child);
    return nextId++;
}

void DeviceImpl::unregisterChild(DeviceChild* child) { m_children.erase(child); }

// Evicts each cached framebuffer that has this texture attached. GL may hand a deleted name out
// again, and a stale entry would then match a different texture.
void DeviceImpl::forgetTexture(TextureObject* texture)
{
    // A texture without a GL name cannot appear in a key.
    if (!texture->glName())
        return;
    uint64_t name = texture->glName();
    for (auto it = m_framebuffers.begin(); it != m_framebuffers.end();) {
        bool uses = std::any_of(it->first.begin(), it->first.end(), [&](uint64_t key) {
            // Zero is an empty slot and keys with bit 63 set are not texture keys. The rest hold
            // the name from bit 24 up, so name 5 matches 0x5000000 to 0x5FFFFFF, whatever the low
            // bits select.
            return key && !(key >> 63) && (key >> 24) == name;
        });
        if (uses) {
            makeCurrent();
            glDeleteFramebuffers(1, &it->second);
            it = m_framebuffers.erase(it);
        } else {
            ++it;
        }
    }
}

void DeviceImpl::forgetSurface(SurfaceImpl* surface)
{
    if (surface->kind() == SurfaceImpl::KindRenderbuffer)
        dropFramebuffersWith(surface->attachmentKey());
}

// Matches one exact key, unlike forgetTexture, which ignores the low 24 bits. The context is made
// current only when there is something to delete.
void DeviceImpl::dropFramebuffersWith(uint64_t key)
{
    for (auto it = m_framebuffers.begin(); it != m_framebuffers.end();) {
        if (std::find(it->first.begin(), it->first.end(), key) != it->first.end()) {
            makeCurrent();
            glDeleteFramebuffers(1, &it->second);
            it = m_framebuffers.erase(it);
        } else {
            ++it;
        }
    }
}

void DeviceImpl::forgetShader(ShaderObject* shader)
{
    // The program cache may have GL objects to drop, and those belong to this device's context.
    makeCurrent();
    m_programs.forget(shader->shaderId());
}
void DeviceImpl::releaseBindings()
{
    for (SurfaceImpl*& t : m_targets)
        bind(t, static_cast<SurfaceImpl*>(nullptr));
    bind(m_depth, static_cast<SurfaceImpl*>(nullptr));
    for (BaseTexture9*& t : m_textures)
        bind(t, static_cast<BaseTexture9*>(nullptr));
    for (Stream& s : m_streams) {
        bind(s.buffer, static_cast<VertexBufferImpl*>(nullptr));
        // An unbound stream keeps no offset or stride from its last buffer.
        s.offset = s.stride = 0;
    }
    bind(m_indices, static_cast<IndexBufferImpl*>(nullptr));
    bind(m_declaration, static_cast<VertexDeclarationImpl*>(nullptr));
    bind(m_vertexShader, static_cast<VertexShaderImpl*>(nullptr));
    bind(m_pixelShader, static_cast<PixelShaderImpl*>(nullptr));
}

// Resets the whole device state and requires a back buffer. Bindings are cleared first, so after
// the reset only target 0 and the depth surface can be bound.
void DeviceImpl::setDefaults()
{
    releaseBindings();
    // Fills all 256 slots first; the assignments below then overwrite the ones with explicit
    // defaults, so this loop must stay ahead of them.
    for (uint32_t s = 0; s < 256; ++s)
        m_renderStates[s] = unemulatedDefault(s);
    uint32_t* rs = m_renderStates;
    rs[RenderState::ZEnable] = m_autoDepth ? 1 : 0;
    rs[RenderState::FillMode] = Fill::Solid;
    rs[RenderState::ZWriteEnable] = 1;
    rs[RenderState::SrcBlend] = Blend::One;
    rs[RenderState::DestBlend] = Blend::Zero;
    rs[RenderState::CullMode] = Cull::Ccw;
    rs[RenderState::ZFunc] = Cmp::LessEqual;
    rs[RenderState::AlphaFunc] = Cmp::Always;
    rs[RenderState::StencilFail] = rs[RenderState::StencilZFail] = rs[RenderState::StencilPass] = StencilOp::Keep;
    rs[RenderState::StencilFunc] = Cmp::Always;
    rs[RenderState::StencilMask] = rs[RenderState::StencilWriteMask] = 0xFFFFFFFFu;
    rs[RenderState::Lighting] = 1;
    rs[RenderState::ColorWriteEnable] = 0xF;
    rs[RenderState::CcwStencilFail] = rs[RenderState::CcwStencilZFail] = rs[RenderState::CcwStencilPass] =
        StencilOp::Keep;
    rs[RenderState::CcwStencilFunc] = Cmp::Always;
    for (uint32_t stage = 0; stage < SamplerStageCount; ++stage) {
        uint32_t* ss = m_samplerStates[stage];
        std::fill(ss, ss + SamplerStateCount, 0u);
        ss[SamplerState::AddressU] = ss[SamplerState::AddressV] = ss[SamplerState::AddressW] = TexAddress::Wrap;
        ss[SamplerState::MagFilter] = ss[SamplerState::MinFilter] = TexFilter::Point;
        ss[SamplerState::MipFilter] = TexFilter::None;
        ss[SamplerState::MaxAnisotropy] = 1;
        // The GL sampler object still holds its old parameters, so it is marked for another
        // upload.
        m_samplers[stage].dirty = true;
    }
    bind(m_targets[0], m_backBuffer);
    bind(m_depth, m_autoDepth);
    m_viewport = Viewport9{0, 0, m_backBuffer->width(), m_backBuffer->height(), 0.0f, 1.0f};
    m_scissor = Rect9{0, 0, int32_t(m_backBuffer->width()), int32_t(m_backBuffer->height())};
    std::memset(m_clipPlanes, 0, sizeof m_clipPlanes);
    std::fill(m_vsConstants.begin(), m_vsConstants.end(), 0.0f);
    std::fill(m_psConstants.begin(), m_psConstants.end(), 0.0f);
    // Generations move on and are not reset: from 7 the counter goes to 8, and the fills below
    // stamp each register with 8, newer than any stamp given before.
    ++m_vsGeneration;
    ++m_psGeneration;
    // Every program takes the cleared files whole at its next draw.
    std::fill(m_vsWritten.begin(), m_vsWritten.end(), m_vsGeneration);
    std::fill(m_psWritten.begin(), m_psWritten.end(), m_psGeneration);
    m_inScene = false;
    m_dirtyStates = AllStateGroups;
}

// In strict mode, gives a new renderbuffer conspicuous contents, so that reading it before a clear
// shows up. Colour becomes opaque magenta; depth becomes 0, which under the default LessEqual test
// rejects everything farther than the near plane.
void DeviceImpl::poisonNew(SurfaceImpl* surface)
{
    if (!strict() || surface->kind() != SurfaceImpl::KindRenderbuffer)
        return;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_readFramebuffer);
    const FormatInfo& f = surface->format();
    // glClear obeys the scissor and the write masks, so leftover state could otherwise leave part
    // of the surface untouched.
    glDisable(GL_SCISSOR_TEST);
    if (f.depth) {
        glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, attachmentPoint(f), GL_RENDERBUFFER, surface->renderbuffer());
        glDepthMask(GL_TRUE);
        glStencilMask(0xFF);
        glClearDepth(0.0);
        glClearStencil(0xA5);
        glClear(GL_DEPTH_BUFFER_BIT | (f.stencil ? GL_STENCIL_BUFFER_BIT : 0));
        // Detached again so that the borrowed framebuffer keeps no link to this surface.
        glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, attachmentPoint(f), GL_RENDERBUFFER, 0);
    } else {
        glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, surface->renderbuffer());
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // The clears changed masks, scissor and framebuffer binding behind the state tracking, so all
    // groups must be applied again.
    m_dirtyStates = AllStateGroups;
}

// ---- Simple queries

HResult DeviceImpl::getDeviceCaps(Caps9* caps)
{
    if (!caps)
        return D3DERR_INVALIDCALL;
    // An override from the layer replaces the adapter's caps as a whole; the two are not merged.
    const Caps9* override = layer().capsOverride();
    *caps = override ? *override : m_adapter.caps;
    return D3D_OK;
}

HResult DeviceImpl::getBackBuffer(uint32_t swapChain, uint32_t index, BackBufferType::Type type, Surface9** surface)
{
    if (!surface || swapChain != 0 || index != 0 || type != BackBufferType::Mono || !m_backBuffer)
        return D3DERR_INVALIDCALL;
    // The caller receives its own reference and must release it.
    m_backBuffer->addRef();
    *surface = m_backBuffer;
    return D3D_OK;
}

HResult DeviceImpl::getDepthStencilSurface(Surface9** surface)
{
    if (!surface)
        return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (!m_depth)
        return D3DERR_NOTFOUND;
    m_depth->addRef();
    *surface = m_depth;
    return D3D_OK;
}

// Counts default pool and managed bytes, whereas fitsTextureMemory counts the default pool alone.
uint32_t DeviceImpl::getAvailableTextureMem()
{
    uint64_t used = 0;
    for (DeviceChild* child : m_children)
        used += child->defaultPoolBytes() + child->managedBytes();
    const uint64_t total = layer().textureMemory();
    // Usage may exceed the configured total, and the unsigned subtraction would then wrap to a
    // huge value.
    uint64_t left = used >= total ? 0 : total - used;
    // Rounds down to whole megabytes and caps at 4095 MB, the largest whole count that fits 32
    // bits. With 256 MB in total and 1.5 MB used, the answer is 254 MB.
    return uint32_t(std::min<uint64_t>(left / Megabyte * Megabyte, UINT32_MAX / Megabyte * Megabyte));
}

// Leaves self out of the sum, so an object that is already registered is not charged twice. With
// 100 MB in total and 60 MB used by others, 40 MB still fits.
bool DeviceImpl::fitsTextureMemory(const DeviceChild* self, uint64_t bytes) const
{
    uint64_t used = 0;
    for (const DeviceChild* child : m_children)
        if (child != self)
            used += child->defaultPoolBytes();
    const uint64_t total = layer().textureMemory();
    // Comparing with the remainder avoids overflow in used + bytes, and the first test keeps the
    // subtraction from wrapping.
    return used <= total && bytes <= total - used;
}

} // namespace d3d9
