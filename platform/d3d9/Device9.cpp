#include "platform/d3d9/Device9Impl.h"

#include "platform/d3d9/Direct3D9Impl.h"
#include "platform/d3d9/StateMapping.h"
#include "platform/d3d9/X11Window9.h"
#include "platform/gl/GL.h"


#include <algorithm>
#include <cstring>
#include <new>

namespace d3d9 {

namespace {

constexpr uint32_t SamplerStageCount = PixelSamplerCount + VertexSamplerCount;
constexpr uint32_t SamplerStateCount = 14;
constexpr uint32_t Megabyte = 1 << 20;

// Sampler states the layer maps to GL; others must keep their defaults.
constexpr uint32_t BorderColor = 4, MipMapLodBias = 8, MaxMipLevel = 9;

uint32_t floatBits(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

float bitsFloat(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Direct3D 9's defaults of the render states the layer does not emulate but that the
// renderer might set back to their defaults; any other unemulated state defaults to 0.
uint32_t unemulatedDefault(uint32_t state)
{
    switch (state) {
    case 9: return 2;                     // SHADEMODE GOURAUD
    case 16: return 1;                    // LASTPIXEL
    case 37: return floatBits(1.0f);      // FOGEND
    case 38: return floatBits(1.0f);      // FOGDENSITY
    case 60: return 0xFFFFFFFFu;          // TEXTUREFACTOR
    case 136: return 1;                   // CLIPPING
    case 141: return 1;                   // COLORVERTEX
    case 142: return 1;                   // LOCALVIEWER
    case 145: return 1;                   // DIFFUSEMATERIALSOURCE COLOR1
    case 146: return 2;                   // SPECULARMATERIALSOURCE COLOR2
    case 154: return floatBits(1.0f);     // POINTSIZE
    case 155: return floatBits(1.0f);     // POINTSIZE_MIN
    case 158: return floatBits(1.0f);     // POINTSCALE_A
    case 161: return 1;                   // MULTISAMPLEANTIALIAS
    case 162: return 0xFFFFFFFFu;         // MULTISAMPLEMASK
    case 166: return floatBits(64.0f);    // POINTSIZE_MAX
    case 171: return 1;                   // BLENDOP ADD
    case RenderState::ColorWriteEnable1: case RenderState::ColorWriteEnable2: case RenderState::ColorWriteEnable3:
        return 0xF;
    case 207: return 2;                   // SRCBLENDALPHA ONE
    case 208: return 1;                   // DESTBLENDALPHA ZERO
    case 209: return 1;                   // BLENDOPALPHA ADD
    default: return 0;
    }
}

bool emulated(uint32_t state)
{
    switch (state) {
    case RenderState::ZEnable: case RenderState::FillMode: case RenderState::ZWriteEnable:
    case RenderState::AlphaTestEnable: case RenderState::SrcBlend: case RenderState::DestBlend:
    case RenderState::CullMode: case RenderState::ZFunc: case RenderState::AlphaRef: case RenderState::AlphaFunc:
    case RenderState::AlphaBlendEnable: case RenderState::StencilEnable: case RenderState::StencilFail:
    case RenderState::StencilZFail: case RenderState::StencilPass: case RenderState::StencilFunc:
    case RenderState::StencilRef: case RenderState::StencilMask: case RenderState::StencilWriteMask:
    case RenderState::Lighting: case RenderState::ClipPlaneEnable: case RenderState::ColorWriteEnable:
    case RenderState::ScissorTestEnable: case RenderState::TwoSidedStencilMode: case RenderState::CcwStencilFail:
    case RenderState::CcwStencilZFail: case RenderState::CcwStencilPass: case RenderState::CcwStencilFunc:
    case RenderState::DepthBias: case RenderState::ColorWriteEnable1: case RenderState::ColorWriteEnable2:
    case RenderState::ColorWriteEnable3:
        return true;
    default:
        return false;
    }
}

// The GL state group a render state feeds; 0 for those read at each draw (depth bias, alpha
// test) or not emulated.
uint32_t stateGroup(uint32_t state)
{
    switch (state) {
    case RenderState::ZEnable: case RenderState::ZWriteEnable: case RenderState::ZFunc:
        return DeviceImpl::DepthGroup;
    case RenderState::AlphaBlendEnable: case RenderState::SrcBlend: case RenderState::DestBlend:
        return DeviceImpl::BlendGroup;
    case RenderState::CullMode:
        return DeviceImpl::CullGroup;
    case RenderState::FillMode:
        return DeviceImpl::FillGroup;
    case RenderState::StencilEnable: case RenderState::StencilFail: case RenderState::StencilZFail:
    case RenderState::StencilPass: case RenderState::StencilFunc: case RenderState::StencilRef:
    case RenderState::StencilMask: case RenderState::StencilWriteMask: case RenderState::TwoSidedStencilMode:
    case RenderState::CcwStencilFail: case RenderState::CcwStencilZFail: case RenderState::CcwStencilPass:
    case RenderState::CcwStencilFunc:
        return DeviceImpl::StencilGroup;
    case RenderState::ColorWriteEnable: case RenderState::ColorWriteEnable1: case RenderState::ColorWriteEnable2:
    case RenderState::ColorWriteEnable3:
        return DeviceImpl::ColorMaskGroup;
    case RenderState::ScissorTestEnable:
        return DeviceImpl::ScissorGroup;
    case RenderState::ClipPlaneEnable:
        return DeviceImpl::ClipGroup;
    default:
        return 0;
    }
}

// Sampler stage numbers to the layer's 0-19.
bool stageIndex(uint32_t sampler, uint32_t& index)
{
    if (sampler < PixelSamplerCount) {
        index = sampler;
        return true;
    }
    if (sampler >= VertexSamplerFirst && sampler < VertexSamplerFirst + VertexSamplerCount) {
        index = PixelSamplerCount + (sampler - VertexSamplerFirst);
        return true;
    }
    return false;
}

struct AttributeFormat {
    GLint size;
    GLenum type;
    GLboolean normalized;
    uint32_t bytes;
};

bool attributeFormat(uint8_t type, AttributeFormat& out)
{
    switch (type) {
    case DeclType::Float1: out = {1, GL_FLOAT, GL_FALSE, 4}; return true;
    case DeclType::Float2: out = {2, GL_FLOAT, GL_FALSE, 8}; return true;
    case DeclType::Float3: out = {3, GL_FLOAT, GL_FALSE, 12}; return true;
    case DeclType::Float4: out = {4, GL_FLOAT, GL_FALSE, 16}; return true;
    // Bytes B, G, R, A arrive as (r, g, b, a).
    case DeclType::D3DColor: out = {GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, 4}; return true;
    case DeclType::UByte4: out = {4, GL_UNSIGNED_BYTE, GL_FALSE, 4}; return true;
    case DeclType::UByte4N: out = {4, GL_UNSIGNED_BYTE, GL_TRUE, 4}; return true;
    case DeclType::Short2: out = {2, GL_SHORT, GL_FALSE, 4}; return true;
    case DeclType::Short4: out = {4, GL_SHORT, GL_FALSE, 8}; return true;
    default: return false;
    }
}

bool knownDeclUsage(uint8_t usage)
{
    return usage <= DeclUsage::Binormal || (usage >= DeclUsage::Color && usage <= DeclUsage::Depth);
}

Rect9 intersect(const Rect9& a, const Rect9& b)
{
    Rect9 r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    if (r.right < r.left)
        r.right = r.left;
    if (r.bottom < r.top)
        r.bottom = r.top;
    return r;
}

void APIENTRY debugMessage(GLenum, GLenum type, GLuint, GLenum, GLsizei, const GLchar* message, const void* control)
{
    if (type == GL_DEBUG_TYPE_ERROR)
        static_cast<ControlImpl*>(const_cast<void*>(control))->report(std::string("GL error: ") + message);
}

uint32_t attachmentPoint(const FormatInfo& format)
{
    return format.stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
}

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
    GLenum face = texture->kind() == TextureObject::KindCube ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + surface->face()
                                                             : GL_TEXTURE_2D;
    glFramebufferTexture2D(target, point, face, texture->glName(), GLint(surface->level()));
}

} // namespace

// ---- Construction

DeviceImpl::DeviceImpl(Direct3DImpl* direct3d, const AdapterInfo& adapter, WindowHandle window, uint32_t behaviorFlags)
    : m_direct3d(direct3d), m_control(direct3d->controlRecord()), m_adapter(adapter), m_window(window), m_behaviorFlags(behaviorFlags),
      m_vsConstants(VertexShaderRegisterCount * 4, 0.0f), m_psConstants(PixelShaderRegisterCount * 4, 0.0f),
      m_vsWritten(VertexShaderRegisterCount, 0), m_psWritten(PixelShaderRegisterCount, 0)
{
    m_direct3d->addRef();
    m_control->setDevice(this);
}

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
    if (onWindow && windowSize(m_window, width, height)) {
        if (p.backBufferWidth == 0)
            p.backBufferWidth = width;
        if (p.backBufferHeight == 0)
            p.backBufferHeight = height;
    }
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
        glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
        glDebugMessageCallback(debugMessage, m_control.get());
    }
    // Direct3D's clockwise front faces are GL's counter-clockwise ones after the y flip.
    glFrontFace(GL_CCW);
    glEnable(GL_PROGRAM_POINT_SIZE);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (SamplerGL& s : m_samplers)
        glGenSamplers(1, &s.name);
    glGenFramebuffers(1, &m_readFramebuffer);
    glGenFramebuffers(1, &m_frontFramebuffer);

    HResult hr = makeBackBuffer(p);
    if (hr != D3D_OK)
        return hr;
    m_parameters = p;
    setDefaults();
    m_swapInterval = p.presentationInterval == PresentInterval::Immediate ? 0 : 1;
    m_context.setSwapInterval(int(m_swapInterval));
    return D3D_OK;
}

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
    if (p.enableAutoDepthStencil) {
        const FormatInfo* depth = findFormat(p.autoDepthStencilFormat);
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

DeviceImpl::~DeviceImpl()
{
    // A creation that failed before its context existed has no GL names to delete.
    const bool gl = m_context.valid() && m_context.makeCurrent();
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
    std::set<DeviceChild*> children;
    children.swap(m_children);
    for (DeviceChild* child : children)
        child->orphan();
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
    m_direct3d->deviceGone(this);
    m_direct3d->release();
}

uint64_t DeviceImpl::registerChild(DeviceChild* child)
{
    static uint64_t nextId = 1;
    m_children.insert(child);
    return nextId++;
}

void DeviceImpl::unregisterChild(DeviceChild* child) { m_children.erase(child); }

void DeviceImpl::forgetTexture(TextureObject* texture)
{
    if (!texture->glName())
        return;
    uint64_t name = texture->glName();
    for (auto it = m_framebuffers.begin(); it != m_framebuffers.end();) {
        bool uses = std::any_of(it->first.begin(), it->first.end(), [&](uint64_t key) {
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
    makeCurrent();
    m_programs.forget(shader->shaderId());
}

template <class T>
void DeviceImpl::bind(T*& slot, T* value)
{
    if (value)
        value->addRef();
    if (slot)
        slot->release();
    slot = value;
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
        s.offset = s.stride = 0;
    }
    bind(m_indices, static_cast<IndexBufferImpl*>(nullptr));
    bind(m_declaration, static_cast<VertexDeclarationImpl*>(nullptr));
    bind(m_vertexShader, static_cast<VertexShaderImpl*>(nullptr));
    bind(m_pixelShader, static_cast<PixelShaderImpl*>(nullptr));
}

void DeviceImpl::setDefaults()
{
    releaseBindings();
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
        m_samplers[stage].dirty = true;
    }
    bind(m_targets[0], m_backBuffer);
    bind(m_depth, m_autoDepth);
    m_viewport = Viewport9{0, 0, m_backBuffer->width(), m_backBuffer->height(), 0.0f, 1.0f};
    m_scissor = Rect9{0, 0, int32_t(m_backBuffer->width()), int32_t(m_backBuffer->height())};
    std::memset(m_clipPlanes, 0, sizeof m_clipPlanes);
    std::fill(m_vsConstants.begin(), m_vsConstants.end(), 0.0f);
    std::fill(m_psConstants.begin(), m_psConstants.end(), 0.0f);
    ++m_vsGeneration;
    ++m_psGeneration;
    // Every program takes the cleared files whole at its next draw.
    std::fill(m_vsWritten.begin(), m_vsWritten.end(), m_vsGeneration);
    std::fill(m_psWritten.begin(), m_psWritten.end(), m_psGeneration);
    m_inScene = false;
    m_dirtyStates = AllStateGroups;
}

void DeviceImpl::poisonNew(SurfaceImpl* surface)
{
    if (!strict() || surface->kind() != SurfaceImpl::KindRenderbuffer)
        return;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_readFramebuffer);
    const FormatInfo& f = surface->format();
    glDisable(GL_SCISSOR_TEST);
    if (f.depth) {
        glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, attachmentPoint(f), GL_RENDERBUFFER, surface->renderbuffer());
        glDepthMask(GL_TRUE);
        glStencilMask(0xFF);
        glClearDepth(0.0);
        glClearStencil(0xA5);
        glClear(GL_DEPTH_BUFFER_BIT | (f.stencil ? GL_STENCIL_BUFFER_BIT : 0));
        glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, attachmentPoint(f), GL_RENDERBUFFER, 0);
    } else {
        glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, surface->renderbuffer());
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    m_dirtyStates = AllStateGroups;
}

// ---- Loss

void DeviceImpl::loseByHook() { m_loss = LossState::Lost; }

void DeviceImpl::allowResetByHook()
{
    if (m_loss == LossState::Lost)
        m_loss = LossState::NotReset;
}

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

void DeviceImpl::countPresentedFrame()
{
    if (m_lossSchedule.present() == LossSchedule::Lose)
        loseByHook();
}

HResult DeviceImpl::testCooperativeLevel()
{
    checkWindowFocus();
    if (!working() && m_lossSchedule.lostTest() == LossSchedule::AllowReset)
        allowResetByHook();
    switch (m_loss) {
    case LossState::Lost: return D3DERR_DEVICELOST;
    case LossState::NotReset: return D3DERR_DEVICENOTRESET;
    default: return D3D_OK;
    }
}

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
    releaseBindings();
    bool blocked = (m_backBuffer && m_backBuffer->references() > 1) || (m_autoDepth && m_autoDepth->references() > 1);
    for (DeviceChild* child : m_children)
        blocked = blocked || child->blocksReset();
    if (blocked) {
        m_loss = LossState::NotReset;
        return D3DERR_INVALIDCALL;
    }
    PresentParameters9 p = *parameters;
    if (p.multiSampleType != MultiSample::None)
        return D3DERR_NOTAVAILABLE;
    if (p.backBufferFormat == Format::Unknown)
        p.backBufferFormat = Format::X8R8G8B8;
    if (p.backBufferWidth == 0)
        p.backBufferWidth = m_parameters.backBufferWidth;
    if (p.backBufferHeight == 0)
        p.backBufferHeight = m_parameters.backBufferHeight;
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
    m_parameters = p;
    setDefaults();
    m_swapInterval = p.presentationInterval == PresentInterval::Immediate ? 0 : 1;
    m_context.setSwapInterval(int(m_swapInterval));
    m_loss = LossState::Working;
    m_lostByWindow = false;
    return D3D_OK;
}

// ---- Simple queries

HResult DeviceImpl::getDeviceCaps(Caps9* caps)
{
    if (!caps)
        return D3DERR_INVALIDCALL;
    const Caps9* override = layer().capsOverride();
    *caps = override ? *override : m_adapter.caps;
    return D3D_OK;
}

HResult DeviceImpl::getBackBuffer(uint32_t swapChain, uint32_t index, BackBufferType::Type type, Surface9** surface)
{
    if (!surface || swapChain != 0 || index != 0 || type != BackBufferType::Mono || !m_backBuffer)
        return D3DERR_INVALIDCALL;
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

uint32_t DeviceImpl::getAvailableTextureMem()
{
    uint64_t used = 0;
    for (DeviceChild* child : m_children)
        used += child->defaultPoolBytes();
    const uint64_t total = layer().textureMemory();
    uint64_t left = used >= total ? 0 : total - used;
    return uint32_t(std::min<uint64_t>(left / Megabyte * Megabyte, UINT32_MAX / Megabyte * Megabyte));
}

bool DeviceImpl::fitsTextureMemory(const DeviceChild* self, uint64_t bytes) const
{
    uint64_t used = 0;
    for (const DeviceChild* child : m_children)
        if (child != self)
            used += child->defaultPoolBytes();
    const uint64_t total = layer().textureMemory();
    return used <= total && bytes <= total - used;
}

// ---- Targets

HResult DeviceImpl::setRenderTarget(uint32_t index, Surface9* surface)
{
    Caps9 caps;
    getDeviceCaps(&caps);
    if (index >= MaxRenderTargets || index >= caps.numSimultaneousRTs)
        return D3DERR_INVALIDCALL;
    if (index == 0 && !surface)
        return D3DERR_INVALIDCALL;
    SurfaceImpl* s = static_cast<SurfaceImpl*>(surface);
    if (s && (s->format().depth || !(s->usage() & Usage::RenderTarget) || s->kind() == SurfaceImpl::KindMemory))
        return D3DERR_INVALIDCALL;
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

Rect9 DeviceImpl::targetRect() const
{
    const SurfaceImpl* t = m_targets[0];
    return t ? Rect9{0, 0, int32_t(t->width()), int32_t(t->height())} : Rect9{};
}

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

bool DeviceImpl::bindDrawFramebuffer(bool withDepth)
{
    SurfaceImpl* depth = withDepth ? m_depth : nullptr;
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
    glDrawBuffers(GLsizei(MaxRenderTargets), buffers);
    if (depth)
        attach(GL_DRAW_FRAMEBUFFER, attachmentPoint(depth->format()), depth);
    GLenum status = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        layer().report("framebuffer incomplete (" + std::to_string(status) + ")");
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &fbo);
        return false;
    }
    m_framebuffers[key] = fbo;
    return true;
}

bool DeviceImpl::bindReadSurface(SurfaceImpl* surface)
{
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_readFramebuffer);
    const FormatInfo& f = surface->format();
    // One attachment at a time: detach what the last read used.
    glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
    glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
    if (f.depth) {
        attach(GL_READ_FRAMEBUFFER, attachmentPoint(f), surface);
        glReadBuffer(GL_NONE);
    } else {
        attach(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, surface);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
    }
    return glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

// ---- Scene, clear, viewport

HResult DeviceImpl::beginScene()
{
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
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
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
    const bool depthCovers = !m_depth || !t || (m_depth->width() >= t->width() && m_depth->height() >= t->height());
    if ((bits & GL_COLOR_BUFFER_BIT) && !depthCovers) {
        if (bindDrawFramebuffer(false))
            clearRects(GL_COLOR_BUFFER_BIT);
        bits &= ~GLbitfield(GL_COLOR_BUFFER_BIT);
    }
    if (bits && bindDrawFramebuffer())
        clearRects(bits);
    m_dirtyStates = AllStateGroups;
    return D3D_OK;
}

HResult DeviceImpl::setViewport(const Viewport9* viewport)
{
    if (!viewport)
        return D3DERR_INVALIDCALL;
    if (!working())
        return D3D_OK;
    if (m_targets[0] && (uint64_t(viewport->x) + viewport->width > m_targets[0]->width() ||
                         uint64_t(viewport->y) + viewport->height > m_targets[0]->height())) {
        HResult hr = layer().strictFailure("viewport outside the render target");
        if (hr != D3D_OK)
            return hr;
    }
    m_viewport = *viewport;
    m_dirtyStates |= ViewportGroup;
    return D3D_OK;
}

HResult DeviceImpl::setScissorRect(const Rect9* rect)
{
    if (!rect)
        return D3DERR_INVALIDCALL;
    if (!working())
        return D3D_OK;
    m_scissor = *rect;
    m_dirtyStates |= ScissorGroup;
    return D3D_OK;
}

HResult DeviceImpl::setClipPlane(uint32_t index, const float* plane)
{
    if (index >= MaxClipPlanes || !plane)
        return D3DERR_INVALIDCALL;
    if (!working())
        return D3D_OK;
    std::memcpy(m_clipPlanes[index], plane, sizeof(float) * 4);
    return D3D_OK;
}

// ---- States

HResult DeviceImpl::setRenderState(RenderState::Type state, uint32_t value)
{
    if (state >= 256)
        return D3DERR_INVALIDCALL;
    if (!working())
        return D3D_OK;
    if (!emulated(state) && value != unemulatedDefault(state)) {
        HResult hr = layer().strictFailure("render state " + std::to_string(state) +
                                                  " is not emulated; value " + std::to_string(value));
        if (hr != D3D_OK)
            return hr;
    }
    if (m_renderStates[state] == value)
        return D3D_OK;
    m_renderStates[state] = value;
    m_dirtyStates |= stateGroup(state);
    return D3D_OK;
}

HResult DeviceImpl::setSamplerState(uint32_t sampler, SamplerState::Type type, uint32_t value)
{
    uint32_t stage = 0;
    if (!stageIndex(sampler, stage)) {
        layer().strictFailure("sampler stage " + std::to_string(sampler) + " out of range");
        return D3DERR_INVALIDCALL;
    }
    if (type == 0 || type >= SamplerStateCount)
        return D3DERR_INVALIDCALL;
    if (!working())
        return D3D_OK;
    if (type == BorderColor || type == SamplerState::ElementIndex || type == SamplerState::DMapOffset) {
        if (value != 0) {
            HResult hr = layer().strictFailure("sampler state " + std::to_string(type) + " is not emulated");
            if (hr != D3D_OK)
                return hr;
        }
    }
    m_samplerStates[stage][type] = value;
    m_samplers[stage].dirty = true;
    return D3D_OK;
}

HResult DeviceImpl::setTexture(uint32_t stage, BaseTexture9* texture)
{
    uint32_t index = 0;
    if (!stageIndex(stage, index)) {
        layer().strictFailure("texture stage " + std::to_string(stage) + " out of range");
        return D3DERR_INVALIDCALL;
    }
    if (texture && !textureObject(texture))
        return D3DERR_INVALIDCALL;
    if (!working())
        return D3D_OK;
    bind(m_textures[index], texture);
    return D3D_OK;
}

void DeviceImpl::applyStates()
{
    const uint32_t dirty = m_dirtyStates;
    m_dirtyStates = 0;
    const uint32_t* rs = m_renderStates;
    uint32_t gl = 0;
    if (dirty & DepthGroup) {
        if (rs[RenderState::ZEnable] && m_depth) {
            glEnable(GL_DEPTH_TEST);
            if (mapCompare(rs[RenderState::ZFunc], gl))
                glDepthFunc(gl);
            glDepthMask(rs[RenderState::ZWriteEnable] ? GL_TRUE : GL_FALSE);
        } else {
            glDisable(GL_DEPTH_TEST);
            glDepthMask(GL_FALSE);
        }
    }
    if (dirty & BlendGroup) {
        if (rs[RenderState::AlphaBlendEnable]) {
            uint32_t src = GL_ONE, dst = GL_ZERO;
            mapBlend(rs[RenderState::SrcBlend], src);
            mapBlend(rs[RenderState::DestBlend], dst);
            glEnable(GL_BLEND);
            glBlendFunc(src, dst);
        } else {
            glDisable(GL_BLEND);
        }
    }
    if (dirty & CullGroup) {
        bool cull = false;
        uint32_t face = GL_BACK;
        if (mapCull(rs[RenderState::CullMode], cull, face) && cull) {
            glEnable(GL_CULL_FACE);
            glCullFace(face);
        } else {
            glDisable(GL_CULL_FACE);
        }
    }
    if (dirty & FillGroup) {
        uint32_t mode = GL_FILL;
        mapFill(rs[RenderState::FillMode], mode);
        glPolygonMode(GL_FRONT_AND_BACK, mode);
    }
    if (dirty & StencilGroup)
        applyStencil();
    if (dirty & ColorMaskGroup) {
        const uint32_t masks[MaxRenderTargets] = {rs[RenderState::ColorWriteEnable],
                                                  rs[RenderState::ColorWriteEnable1],
                                                  rs[RenderState::ColorWriteEnable2],
                                                  rs[RenderState::ColorWriteEnable3]};
        for (uint32_t i = 0; i < MaxRenderTargets; ++i)
            glColorMaski(i, masks[i] & ColorWrite::Red ? GL_TRUE : GL_FALSE,
                         masks[i] & ColorWrite::Green ? GL_TRUE : GL_FALSE,
                         masks[i] & ColorWrite::Blue ? GL_TRUE : GL_FALSE,
                         masks[i] & ColorWrite::Alpha ? GL_TRUE : GL_FALSE);
    }
    if (dirty & ScissorGroup) {
        if (rs[RenderState::ScissorTestEnable]) {
            glEnable(GL_SCISSOR_TEST);
            glScissor(m_scissor.left, m_scissor.top, std::max(0, m_scissor.right - m_scissor.left),
                      std::max(0, m_scissor.bottom - m_scissor.top));
        } else {
            glDisable(GL_SCISSOR_TEST);
        }
    }
    if (dirty & ClipGroup) {
        // The programs write every distance; GL clips against the enabled planes only.
        for (uint32_t i = 0; i < MaxClipPlanes; ++i) {
            if (rs[RenderState::ClipPlaneEnable] & (1u << i))
                glEnable(GL_CLIP_DISTANCE0 + i);
            else
                glDisable(GL_CLIP_DISTANCE0 + i);
        }
    }
    if (dirty & ViewportGroup) {
        glViewport(GLint(m_viewport.x), GLint(m_viewport.y), GLsizei(m_viewport.width), GLsizei(m_viewport.height));
        glDepthRange(double(m_viewport.minZ), double(m_viewport.maxZ));
    }
}

void DeviceImpl::applyStencil()
{
    const uint32_t* rs = m_renderStates;
    if (!rs[RenderState::StencilEnable] || !m_depth || !m_depth->format().stencil) {
        glDisable(GL_STENCIL_TEST);
        return;
    }
    glEnable(GL_STENCIL_TEST);
    auto sides = [&](GLenum side, uint32_t func, uint32_t fail, uint32_t zfail, uint32_t pass) {
        uint32_t f = GL_ALWAYS, a = GL_KEEP, b = GL_KEEP, c = GL_KEEP;
        mapCompare(rs[func], f);
        mapStencilOp(rs[fail], a);
        mapStencilOp(rs[zfail], b);
        mapStencilOp(rs[pass], c);
        glStencilFuncSeparate(side, f, GLint(rs[RenderState::StencilRef] & 0xFF), rs[RenderState::StencilMask]);
        glStencilOpSeparate(side, a, b, c);
    };
    if (rs[RenderState::TwoSidedStencilMode]) {
        // GL's front faces are Direct3D's clockwise ones.
        sides(GL_FRONT, RenderState::StencilFunc, RenderState::StencilFail, RenderState::StencilZFail,
              RenderState::StencilPass);
        sides(GL_BACK, RenderState::CcwStencilFunc, RenderState::CcwStencilFail, RenderState::CcwStencilZFail,
              RenderState::CcwStencilPass);
    } else {
        sides(GL_FRONT_AND_BACK, RenderState::StencilFunc, RenderState::StencilFail, RenderState::StencilZFail,
              RenderState::StencilPass);
    }
    glStencilMask(rs[RenderState::StencilWriteMask]);
}

bool DeviceImpl::bindTextureForStage(uint32_t unit, uint32_t stage, uint32_t samplerKind)
{
    glActiveTexture(GL_TEXTURE0 + unit);
    TextureObject* texture = textureObject(m_textures[stage]);
    static const TextureObject::Kind kinds[] = {TextureObject::Kind2D, TextureObject::Kind2D, TextureObject::KindCube,
                                                TextureObject::KindVolume};
    TextureObject::Kind wanted = kinds[std::min<uint32_t>(samplerKind, 3)];
    GLenum target = wanted == TextureObject::KindCube ? GL_TEXTURE_CUBE_MAP
                    : wanted == TextureObject::KindVolume ? GL_TEXTURE_3D
                                                          : GL_TEXTURE_2D;
    if (!texture || texture->kind() != wanted || !texture->glName()) {
        glBindTexture(target, 0);
        return texture == nullptr;
    }
    for (const SurfaceImpl* t : m_targets)
        if (t && t->texture() == texture)
            layer().strictFailure("texture sampled while bound as render target");
    glBindTexture(target, texture->glName());
    SamplerGL& s = m_samplers[stage];
    if (s.dirty) {
        s.dirty = false;
        const uint32_t* ss = m_samplerStates[stage];
        GLFilter filter{GL_NEAREST, GL_NEAREST, 1.0f};
        mapFilters(ss[SamplerState::MinFilter], ss[SamplerState::MagFilter], ss[SamplerState::MipFilter],
                  ss[SamplerState::MaxAnisotropy], filter);
        glSamplerParameteri(s.name, GL_TEXTURE_MIN_FILTER, GLint(filter.minFilter));
        glSamplerParameteri(s.name, GL_TEXTURE_MAG_FILTER, GLint(filter.magFilter));
        float anisotropy = std::min(filter.anisotropy, float(m_adapter.caps.maxAnisotropy));
        glSamplerParameterf(s.name, GL_TEXTURE_MAX_ANISOTROPY, std::max(1.0f, anisotropy));
        const GLenum wraps[] = {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R};
        for (int i = 0; i < 3; ++i) {
            uint32_t wrap = GL_REPEAT;
            mapAddress(ss[SamplerState::AddressU + i], wrap);
            glSamplerParameteri(s.name, wraps[i], GLint(wrap));
        }
        glSamplerParameteri(s.name, GL_TEXTURE_SRGB_DECODE_EXT,
                            ss[SamplerState::SrgbTexture] ? GL_DECODE_EXT : GL_SKIP_DECODE_EXT);
        glSamplerParameterf(s.name, GL_TEXTURE_MIN_LOD, float(ss[MaxMipLevel]));
        glSamplerParameterf(s.name, GL_TEXTURE_LOD_BIAS, bitsFloat(ss[MipMapLodBias]));
    }
    glBindSampler(unit, s.name);
    return true;
}

void DeviceImpl::applySamplers(const ShaderObject& vs, const ShaderObject& ps)
{
    for (const ShaderSamplerRecord& s : ps.blob().samplers)
        bindTextureForStage(s.stage, s.stage, s.kind);
    for (const ShaderSamplerRecord& s : vs.blob().samplers)
        bindTextureForStage(PixelSamplerCount + s.stage, PixelSamplerCount + s.stage, s.kind);
}

// ---- Resources

// A new object's storage, or its release when that fails.
template <class Impl, class Interface>
HResult DeviceImpl::finishCreation(Impl* object, Interface** out)
{
    if (!object)
        return E_OUTOFMEMORY;
    HResult hr = object->create();
    if (hr != D3D_OK) {
        object->release();
        return hr;
    }
    *out = object;
    return D3D_OK;
}

HResult DeviceImpl::createTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, Format::Type format,
                                  Pool::Type pool, Texture9** texture, void** sharedHandle)
{
    if (!texture || sharedHandle)
        return D3DERR_INVALIDCALL;
    *texture = nullptr;
    const FormatInfo* info = findFormat(format);
    if (!info || !info->texture || width == 0 || height == 0 || width > maxTextureSize() || height > maxTextureSize())
        return D3DERR_INVALIDCALL;
    if (pool > Pool::SystemMem || (usage & ~uint32_t(Usage::RenderTarget | Usage::Dynamic | Usage::WriteOnly)))
        return D3DERR_INVALIDCALL;
    if ((usage & Usage::RenderTarget) && (pool != Pool::Default || !info->renderTarget || (usage & Usage::Dynamic)))
        return D3DERR_INVALIDCALL;
    if ((usage & Usage::Dynamic) && pool == Pool::Managed)
        return D3DERR_INVALIDCALL;
    uint32_t chain = fullChainLevels(width, height);
    if (levels == 0)
        levels = chain;
    if (levels > chain)
        return D3DERR_INVALIDCALL;
    makeCurrent();
    TextureImpl* t = new (std::nothrow) TextureImpl(this, TextureObject::Kind2D, *info, width, height, 1, levels, usage, pool);
    return finishCreation(t, texture);
}

HResult DeviceImpl::createCubeTexture(uint32_t edgeLength, uint32_t levels, uint32_t usage, Format::Type format,
                                      Pool::Type pool, CubeTexture9** texture, void** sharedHandle)
{
    if (!texture || sharedHandle)
        return D3DERR_INVALIDCALL;
    *texture = nullptr;
    const FormatInfo* info = findFormat(format);
    if (!info || !info->texture || edgeLength == 0 || edgeLength > maxTextureSize())
        return D3DERR_INVALIDCALL;
    if (pool > Pool::SystemMem || (usage & ~uint32_t(Usage::RenderTarget | Usage::Dynamic | Usage::WriteOnly)))
        return D3DERR_INVALIDCALL;
    if ((usage & Usage::RenderTarget) && (pool != Pool::Default || !info->renderTarget))
        return D3DERR_INVALIDCALL;
    uint32_t chain = fullChainLevels(edgeLength, edgeLength);
    if (levels == 0)
        levels = chain;
    if (levels > chain)
        return D3DERR_INVALIDCALL;
    makeCurrent();
    CubeTextureImpl* t = new (std::nothrow)
        CubeTextureImpl(this, TextureObject::KindCube, *info, edgeLength, edgeLength, 1, levels, usage, pool);
    return finishCreation(t, texture);
}

HResult DeviceImpl::createVolumeTexture(uint32_t width, uint32_t height, uint32_t depth, uint32_t levels,
                                        uint32_t usage, Format::Type format, Pool::Type pool,
                                        VolumeTexture9** texture, void** sharedHandle)
{
    if (!texture || sharedHandle)
        return D3DERR_INVALIDCALL;
    *texture = nullptr;
    const FormatInfo* info = findFormat(format);
    uint32_t limit = m_adapter.caps.maxVolumeExtent;
    if (!info || !info->texture || info->depth || width == 0 || height == 0 || depth == 0 || width > limit ||
        height > limit || depth > limit)
        return D3DERR_INVALIDCALL;
    if (pool > Pool::SystemMem || (usage & ~uint32_t(Usage::Dynamic | Usage::WriteOnly)))
        return D3DERR_INVALIDCALL;
    uint32_t chain = fullChainLevels(width, height, depth);
    if (levels == 0)
        levels = chain;
    if (levels > chain)
        return D3DERR_INVALIDCALL;
    makeCurrent();
    VolumeTextureImpl* t = new (std::nothrow)
        VolumeTextureImpl(this, TextureObject::KindVolume, *info, width, height, depth, levels, usage, pool);
    return finishCreation(t, texture);
}

HResult DeviceImpl::createVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, Pool::Type pool,
                                       VertexBuffer9** buffer, void** sharedHandle)
{
    if (!buffer || sharedHandle || fvf != 0 || length == 0 || pool > Pool::SystemMem)
        return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    if (usage & ~uint32_t(Usage::WriteOnly | Usage::Dynamic | Usage::Points))
        return D3DERR_INVALIDCALL;
    if ((usage & Usage::Dynamic) && pool == Pool::Managed)
        return D3DERR_INVALIDCALL;
    makeCurrent();
    VertexBufferImpl* b = new (std::nothrow) VertexBufferImpl(this, length, usage, pool);
    return finishCreation(b, buffer);
}

HResult DeviceImpl::createIndexBuffer(uint32_t length, uint32_t usage, Format::Type format, Pool::Type pool,
                                      IndexBuffer9** buffer, void** sharedHandle)
{
    if (!buffer || sharedHandle || length == 0 || pool > Pool::SystemMem)
        return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    if (format != Format::Index16 && format != Format::Index32)
        return D3DERR_INVALIDCALL;
    if (usage & ~uint32_t(Usage::WriteOnly | Usage::Dynamic | Usage::Points))
        return D3DERR_INVALIDCALL;
    if ((usage & Usage::Dynamic) && pool == Pool::Managed)
        return D3DERR_INVALIDCALL;
    makeCurrent();
    IndexBufferImpl* b = new (std::nothrow) IndexBufferImpl(this, length, usage, format, pool);
    return finishCreation(b, buffer);
}

HResult DeviceImpl::createVertexDeclaration(const VertexElement9* elements, VertexDeclaration9** declaration)
{
    if (!elements || !declaration)
        return D3DERR_INVALIDCALL;
    *declaration = nullptr;
    std::vector<VertexElement9> list;
    for (uint32_t i = 0;; ++i) {
        const VertexElement9& e = elements[i];
        if (e.stream == DeclEndStream)
            break;
        AttributeFormat format;
        if (i >= MaxVertexElements || e.stream >= MaxStreams || !attributeFormat(e.type, format) ||
            e.method != DeclMethod::Default || !knownDeclUsage(e.usage) || e.usageIndex > 15)
            return D3DERR_INVALIDCALL;
        for (const VertexElement9& other : list)
            if (other.usage == e.usage && other.usageIndex == e.usageIndex)
                return D3DERR_INVALIDCALL;
        list.push_back(e);
    }
    *declaration = new VertexDeclarationImpl(this, std::move(list));
    return D3D_OK;
}

HResult DeviceImpl::setVertexDeclaration(VertexDeclaration9* declaration)
{
    if (!working())
        return D3D_OK;
    bind(m_declaration, static_cast<VertexDeclarationImpl*>(declaration));
    return D3D_OK;
}

// Checks the blob and compiles its stage; a pixel shader's compile feeds every input and only
// checks, the stages that draw are made per vertex shader.
template <class Impl, class Interface>
HResult DeviceImpl::createShader(const void* code, size_t bytes, uint32_t stage, Interface** shader)
{
    if (!shader)
        return D3DERR_INVALIDCALL;
    *shader = nullptr;
    const bool vertex = stage == ShaderStage::Vertex;
    ShaderBlob blob;
    std::string error;
    if (readShaderBlob(code, bytes, blob, &error) != D3D_OK || blob.stage != stage) {
        layer().strictFailure(!error.empty() ? error
                                     : vertex       ? "compiled shader: not a vertex shader"
                                                    : "compiled shader: not a pixel shader");
        return D3DERR_INVALIDCALL;
    }
    makeCurrent();
    std::string log;
    uint32_t compiled = vertex ? compileStage(GL_VERTEX_SHADER, vertexStageSource(blob), log)
                               : compileStage(GL_FRAGMENT_SHADER, pixelStageSource(blob, nullptr), log);
    if (!compiled) {
        layer().report(std::string(vertex ? "vertex" : "pixel") + " shader does not compile: " + log);
        return D3DERR_INVALIDCALL;
    }
    Impl* s = new Impl(this, std::move(blob));
    if (vertex)
        s->setStage(compiled);
    else
        glDeleteShader(compiled);
    *shader = s;
    return D3D_OK;
}

HResult DeviceImpl::createVertexShader(const void* code, size_t bytes, VertexShader9** shader)
{
    return createShader<VertexShaderImpl>(code, bytes, ShaderStage::Vertex, shader);
}

HResult DeviceImpl::createPixelShader(const void* code, size_t bytes, PixelShader9** shader)
{
    return createShader<PixelShaderImpl>(code, bytes, ShaderStage::Pixel, shader);
}

HResult DeviceImpl::setVertexShader(VertexShader9* shader)
{
    if (!working())
        return D3D_OK;
    bind(m_vertexShader, static_cast<VertexShaderImpl*>(shader));
    return D3D_OK;
}

HResult DeviceImpl::setPixelShader(PixelShader9* shader)
{
    if (!working())
        return D3D_OK;
    bind(m_pixelShader, static_cast<PixelShaderImpl*>(shader));
    return D3D_OK;
}

HResult DeviceImpl::setVertexShaderConstantF(uint32_t startRegister, const float* data, uint32_t vector4fCount)
{
    if (!data || uint64_t(startRegister) + vector4fCount > VertexShaderRegisterCount)
        return D3DERR_INVALIDCALL;
    if (!working())
        return D3D_OK;
    std::memcpy(&m_vsConstants[size_t(startRegister) * 4], data, size_t(vector4fCount) * 16);
    ++m_vsGeneration;
    std::fill_n(m_vsWritten.begin() + startRegister, vector4fCount, m_vsGeneration);
    return D3D_OK;
}

HResult DeviceImpl::setPixelShaderConstantF(uint32_t startRegister, const float* data, uint32_t vector4fCount)
{
    if (!data || uint64_t(startRegister) + vector4fCount > PixelShaderRegisterCount)
        return D3DERR_INVALIDCALL;
    if (!working())
        return D3D_OK;
    std::memcpy(&m_psConstants[size_t(startRegister) * 4], data, size_t(vector4fCount) * 16);
    ++m_psGeneration;
    std::fill_n(m_psWritten.begin() + startRegister, vector4fCount, m_psGeneration);
    return D3D_OK;
}

HResult DeviceImpl::setStreamSource(uint32_t stream, VertexBuffer9* buffer, uint32_t offsetInBytes, uint32_t stride)
{
    if (stream >= MaxStreams)
        return D3DERR_INVALIDCALL;
    if (!working())
        return D3D_OK;
    Stream& s = m_streams[stream];
    bind(s.buffer, static_cast<VertexBufferImpl*>(buffer));
    s.offset = offsetInBytes;
    s.stride = stride;
    return D3D_OK;
}

HResult DeviceImpl::setIndices(IndexBuffer9* buffer)
{
    if (!working())
        return D3D_OK;
    bind(m_indices, static_cast<IndexBufferImpl*>(buffer));
    return D3D_OK;
}

HResult DeviceImpl::createDepthStencilSurface(uint32_t width, uint32_t height, Format::Type format,
                                              MultiSample::Type multiSample, uint32_t multiSampleQuality, bool discard,
                                              Surface9** surface, void** sharedHandle)
{
    (void)discard;
    (void)multiSampleQuality;
    if (!surface || sharedHandle)
        return D3DERR_INVALIDCALL;
    *surface = nullptr;
    const FormatInfo* info = findFormat(format);
    if (!info || !info->depth || width == 0 || height == 0 || width > maxTextureSize() || height > maxTextureSize())
        return D3DERR_INVALIDCALL;
    if (multiSample != MultiSample::None)
        return D3DERR_NOTAVAILABLE;
    makeCurrent();
    SurfaceImpl* s = new SurfaceImpl(this, SurfaceImpl::KindRenderbuffer, *info, width, height, Usage::DepthStencil,
                                     Pool::Default);
    HResult hr = s->create();
    if (hr != D3D_OK) {
        s->release();
        return hr;
    }
    poisonNew(s);
    *surface = s;
    return D3D_OK;
}

HResult DeviceImpl::createOffscreenPlainSurface(uint32_t width, uint32_t height, Format::Type format, Pool::Type pool,
                                                Surface9** surface, void** sharedHandle)
{
    if (!surface || sharedHandle)
        return D3DERR_INVALIDCALL;
    *surface = nullptr;
    const FormatInfo* info = findFormat(format);
    if (!info || info->depth || width == 0 || height == 0 || width > maxTextureSize() || height > maxTextureSize() ||
        pool > Pool::SystemMem || pool == Pool::Managed)
        return D3DERR_INVALIDCALL;
    SurfaceImpl* s = new SurfaceImpl(this, SurfaceImpl::KindMemory, *info, width, height, 0, pool);
    HResult hr = s->create();
    if (hr != D3D_OK) {
        s->release();
        return hr;
    }
    *surface = s;
    return D3D_OK;
}

// ---- Draws

HResult DeviceImpl::prepareDraw(PrimitiveType::Type type, uint32_t primitiveCount, uint32_t& vertexCount,
                                uint32_t& mode, bool& draw)
{
    draw = false;
    switch (type) {
    case PrimitiveType::PointList: mode = GL_POINTS; vertexCount = primitiveCount; break;
    case PrimitiveType::LineList: mode = GL_LINES; vertexCount = primitiveCount * 2; break;
    case PrimitiveType::LineStrip: mode = GL_LINE_STRIP; vertexCount = primitiveCount + 1; break;
    case PrimitiveType::TriangleList: mode = GL_TRIANGLES; vertexCount = primitiveCount * 3; break;
    case PrimitiveType::TriangleStrip: mode = GL_TRIANGLE_STRIP; vertexCount = primitiveCount + 2; break;
    case PrimitiveType::TriangleFan: mode = GL_TRIANGLE_FAN; vertexCount = primitiveCount + 2; break;
    default:
        layer().strictFailure("primitive type " + std::to_string(type) + " out of range");
        return D3DERR_INVALIDCALL;
    }
    if (primitiveCount == 0 || primitiveCount > 0x3FFFFFFF)
        return primitiveCount == 0 ? D3D_OK : D3DERR_INVALIDCALL;
    if (!working())
        return D3D_OK;
    if (!m_declaration || !m_vertexShader || !m_pixelShader)
        return layer().strictFailure("draw without a declaration, a vertex shader or a pixel shader");
    if (!m_inScene) {
        HResult hr = layer().strictFailure("draw outside BeginScene/EndScene");
        if (hr != D3D_OK)
            return hr;
    }
    HResult hr = validateTargets();
    if (hr != D3D_OK)
        return hr;
    makeCurrent();
    std::string log;
    bool linkedNow = false;
    LinkedProgram* program = m_programs.program(*m_vertexShader, *m_pixelShader, log, linkedNow);
    if (!program) {
        layer().report("shader pair does not link: " + log);
        return D3DERR_INVALIDCALL;
    }
    if (linkedNow)
        layer().count(Counter::ProgramLinks);
    if (!bindDrawFramebuffer())
        return D3D_OK;
    applyStates();
    glUseProgram(program->program);
    uploadConstants(*program, *m_vertexShader, *m_pixelShader);
    uploadWrapperUniforms(*program);
    applySamplers(*m_vertexShader, *m_pixelShader);
    draw = true;
    return D3D_OK;
}

void DeviceImpl::uploadConstants(LinkedProgram& program, const ShaderObject& vs, const ShaderObject& ps)
{
    ControlImpl& control = layer();
    auto upload = [&](const char* array, int32_t location, std::vector<int32_t>& elements, uint32_t count,
                      const std::vector<float>& file, const std::vector<uint64_t>& written, uint64_t generation,
                      uint64_t& uploaded) {
        if (uploaded == generation || count == 0 || location < 0) {
            uploaded = generation;
            return;
        }
        // The program's first upload takes the shader's whole count; later ones the span written
        // since, by whichever shader wrote it, as the registers are the device's and not a shader's.
        uint32_t first = 0, end = count;
        if (uploaded != 0) {
            while (first < end && written[first] <= uploaded)
                ++first;
            while (end > first && written[end - 1] <= uploaded)
                --end;
        }
        uploaded = generation;
        if (first == end)
            return;
        if (first > 0) {
            // Element locations need not follow the first one's.
            if (elements.size() < count)
                elements.resize(count, -2);
            if (elements[first] == -2)
                elements[first] = glGetUniformLocation(program.program, (std::string(array) + "[" +
                                                                          std::to_string(first) + "]").c_str());
            location = elements[first];
            // Past the array's active elements: the shader reads none of these registers.
            if (location < 0)
                return;
        }
        glUniform4fv(location, GLsizei(end - first), &file[size_t(first) * 4]);
        control.count(Counter::ConstantUploads);
        control.count(Counter::ConstantRegisters, end - first);
    };
    upload("vs_c", program.vsConstants, program.vsElements, vs.blob().registerCount, m_vsConstants, m_vsWritten,
           m_vsGeneration, program.vsUploaded);
    upload("ps_c", program.psConstants, program.psElements, ps.blob().registerCount, m_psConstants, m_psWritten,
           m_psGeneration, program.psUploaded);
}

void DeviceImpl::uploadWrapperUniforms(LinkedProgram& program)
{
    const uint32_t* rs = m_renderStates;
    WrapperUniforms now;
    now.viewport[0] = 1.0f / float(std::max(1u, m_viewport.width));
    now.viewport[1] = 1.0f / float(std::max(1u, m_viewport.height));
    now.viewport[2] = bitsFloat(rs[RenderState::DepthBias]);
    now.clipMask = int32_t(rs[RenderState::ClipPlaneEnable] & 0x3F);
    std::memcpy(now.clipPlanes, m_clipPlanes, sizeof now.clipPlanes);
    now.alphaTest[0] = rs[RenderState::AlphaTestEnable] ? float(std::min<uint32_t>(rs[RenderState::AlphaFunc], 8)) : 0.0f;
    now.alphaTest[1] = float(rs[RenderState::AlphaRef] & 0xFF);
    // Uniforms stay with their program: only what differs from its last draw is sent, compared
    // bit for bit.
    WrapperUniforms& last = program.wrapper;
    const bool all = !program.wrapperSent;
    if (all || std::memcmp(now.viewport, last.viewport, sizeof now.viewport) != 0)
        glUniform4fv(program.viewport, 1, now.viewport);
    if (all || now.clipMask != last.clipMask)
        glUniform1i(program.clipMask, GLint(now.clipMask));
    if (all || std::memcmp(now.clipPlanes, last.clipPlanes, sizeof now.clipPlanes) != 0)
        glUniform4fv(program.clipPlanes, GLsizei(MaxClipPlanes), &now.clipPlanes[0][0]);
    if (all || std::memcmp(now.alphaTest, last.alphaTest, sizeof now.alphaTest) != 0)
        glUniform2fv(program.alphaTest, 1, now.alphaTest);
    last = now;
    program.wrapperSent = true;
}

HResult DeviceImpl::bindVertexArray(const ShaderObject& vs, uint64_t lastVertex, bool indexed)
{
    const std::vector<VertexElement9>& elements = m_declaration->elements();
    const std::vector<ShaderSemanticRecord>& inputs = vs.blob().inputs;
    // Every element a shader input reads must lie inside its stream's buffer.
    for (const ShaderSemanticRecord& in : inputs) {
        for (const VertexElement9& e : elements) {
            if (e.usage != in.usage || e.usageIndex != in.index)
                continue;
            const Stream& s = m_streams[e.stream];
            AttributeFormat format;
            attributeFormat(e.type, format);
            if (!s.buffer)
                return layer().strictFailure("stream " + std::to_string(e.stream) + " has no buffer"),
                       D3DERR_INVALIDCALL;
            uint64_t end = uint64_t(s.offset) + e.offset + lastVertex * s.stride + format.bytes;
            if (end > s.buffer->length())
                return D3DERR_INVALIDCALL;
        }
    }
    // Shader ids start at 1, so a key made here never equals a new entry's zeros.
    ArrayKey key;
    key[0] = vs.shaderId();
    key[1] = m_indices ? m_indices->id() : 0;
    for (uint32_t i = 0; i < MaxStreams; ++i) {
        const Stream& s = m_streams[i];
        key[2 + 2 * i] = s.buffer ? s.buffer->id() : 0;
        key[3 + 2 * i] = uint64_t(s.offset) << 32 | s.stride;
    }
    glBindVertexArray(m_declaration->vertexArray());
    ArrayKey& last = m_arrayKeys[m_declaration->id()];
    if (last == key)
        return D3D_OK;
    last = key;
    for (GLuint location = 0; location < 16; ++location) {
        const VertexElement9* element = nullptr;
        if (location < inputs.size())
            for (const VertexElement9& e : elements)
                if (e.usage == inputs[location].usage && e.usageIndex == inputs[location].index)
                    element = &e;
        if (!element) {
            glDisableVertexAttribArray(location);
            continue;
        }
        const Stream& s = m_streams[element->stream];
        AttributeFormat format;
        attributeFormat(element->type, format);
        glBindBuffer(GL_ARRAY_BUFFER, s.buffer->glName());
        glVertexAttribPointer(location, format.size, format.type, format.normalized, GLsizei(s.stride),
                              reinterpret_cast<const void*>(uintptr_t(s.offset + element->offset)));
        glEnableVertexAttribArray(location);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    if (indexed)
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indices->glName());
    return D3D_OK;
}

HResult DeviceImpl::drawPrimitive(PrimitiveType::Type type, uint32_t startVertex, uint32_t primitiveCount)
{
    uint32_t count = 0, mode = 0;
    bool draw = false;
    HResult hr = prepareDraw(type, primitiveCount, count, mode, draw);
    if (hr != D3D_OK || !draw)
        return hr;
    hr = bindVertexArray(*m_vertexShader, uint64_t(startVertex) + count - 1, false);
    if (hr != D3D_OK)
        return hr;
    glDrawArrays(mode, GLint(startVertex), GLsizei(count));
    layer().count(Counter::Draws);
    return D3D_OK;
}

HResult DeviceImpl::drawIndexedPrimitive(PrimitiveType::Type type, int32_t baseVertexIndex, uint32_t minVertexIndex,
                                         uint32_t numVertices, uint32_t startIndex, uint32_t primitiveCount)
{
    if (working() && !m_indices && primitiveCount)
        return D3DERR_INVALIDCALL;
    uint32_t count = 0, mode = 0;
    bool draw = false;
    HResult hr = prepareDraw(type, primitiveCount, count, mode, draw);
    if (hr != D3D_OK || !draw)
        return hr;
    uint32_t indexSize = m_indices->indexSize();
    if ((uint64_t(startIndex) + count) * indexSize > m_indices->length())
        return D3DERR_INVALIDCALL;
    int64_t last = int64_t(baseVertexIndex) + minVertexIndex + (numVertices ? numVertices - 1 : 0);
    if (last < 0)
        return D3DERR_INVALIDCALL;
    hr = bindVertexArray(*m_vertexShader, uint64_t(last), true);
    if (hr != D3D_OK)
        return hr;
    glDrawElementsBaseVertex(mode, GLsizei(count), indexSize == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                             reinterpret_cast<const void*>(uintptr_t(uint64_t(startIndex) * indexSize)),
                             GLint(baseVertexIndex));
    layer().count(Counter::Draws);
    return D3D_OK;
}

// ---- Present and read-backs

HResult DeviceImpl::present(const Rect9* sourceRect, const Rect9* destRect, const WindowHandle* destWindowOverride,
                            const void* dirtyRegion)
{
    if (dirtyRegion)
        return D3DERR_INVALIDCALL;
    if (m_inScene) {
        HResult hr = layer().strictFailure("Present inside a scene");
        if (hr != D3D_OK)
            return hr;
    }
    checkWindowFocus();
    if (!working())
        return D3DERR_DEVICELOST;
    uint32_t interval = m_parameters.presentationInterval == PresentInterval::Immediate ? 0 : 1;
    return presentSurface(m_backBuffer, sourceRect, destRect, destWindowOverride, interval);
}

HResult DeviceImpl::presentSurface(SurfaceImpl* backBuffer, const Rect9* sourceRect, const Rect9* destRect,
                                   const WindowHandle* destWindowOverride, uint32_t interval)
{
    if (destWindowOverride && destWindowOverride->window && destWindowOverride->window != m_window.window)
        return D3DERR_NOTAVAILABLE;
    if (working())
        countPresentedFrame();
    if (!working())
        return D3DERR_DEVICELOST;
    makeCurrent();
    int clientWidth = 0, clientHeight = 0;
    m_context.surfaceSize(clientWidth, clientHeight);
    Rect9 src = sourceRect ? *sourceRect : Rect9{0, 0, int32_t(backBuffer->width()), int32_t(backBuffer->height())};
    Rect9 dst = destRect ? *destRect : Rect9{0, 0, clientWidth, clientHeight};
    if (src.left < 0 || src.top < 0 || src.right > int32_t(backBuffer->width()) ||
        src.bottom > int32_t(backBuffer->height()) || src.left >= src.right || src.top >= src.bottom ||
        dst.left >= dst.right || dst.top >= dst.bottom)
        return D3DERR_INVALIDCALL;
    bool scaled = (src.right - src.left) != (dst.right - dst.left) || (src.bottom - src.top) != (dst.bottom - dst.top);
    GLenum filter = scaled ? GL_LINEAR : GL_NEAREST;
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    m_dirtyStates = AllStateGroups;
    if (!bindReadSurface(backBuffer))
        return D3D_OK;

    // The front image keeps the window's contents, row 0 on top, for GetFrontBufferData.
    if (!m_frontBuffer || m_frontWidth != uint32_t(clientWidth) || m_frontHeight != uint32_t(clientHeight)) {
        if (!m_frontBuffer)
            glGenRenderbuffers(1, &m_frontBuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, m_frontBuffer);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, clientWidth, clientHeight);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        m_frontWidth = uint32_t(clientWidth);
        m_frontHeight = uint32_t(clientHeight);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_frontFramebuffer);
        glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_frontBuffer);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_frontFramebuffer);
    glBlitFramebuffer(src.left, src.top, src.right, src.bottom, dst.left, dst.top, dst.right, dst.bottom,
                      GL_COLOR_BUFFER_BIT, filter);
    m_hasFront = true;
    // The window's rows run bottom-up: the one flip of the whole layer.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBlitFramebuffer(src.left, src.top, src.right, src.bottom, dst.left, clientHeight - dst.top, dst.right,
                      clientHeight - dst.bottom, GL_COLOR_BUFFER_BIT, filter);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    if (interval != m_swapInterval) {
        m_swapInterval = interval;
        m_context.setSwapInterval(int(interval));
    }
    m_context.swapBuffers();
    return D3D_OK;
}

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
        back->release();
        return hr;
    }
    poisonNew(back);
    uint32_t interval = parameters->presentationInterval == PresentInterval::Immediate ? 0 : 1;
    *swapChain = new SwapChainImpl(this, back, window, interval);
    return D3D_OK;
}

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
    glPixelStorei(GL_PACK_ROW_LENGTH, GLint(memory->pitch / f.bytesPerTexel));
    glReadPixels(0, 0, GLsizei(rt->width()), GLsizei(rt->height()), f.glFormat, f.glType, memory->bytes.data());
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return D3D_OK;
}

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
    int x1 = std::min(int(dst->width()), originX + int(m_frontWidth));
    int y1 = std::min(int(dst->height()), originY + int(m_frontHeight));
    if (x1 <= x0 || y1 <= y0)
        return D3D_OK;
    makeCurrent();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_frontFramebuffer);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glPixelStorei(GL_PACK_ROW_LENGTH, GLint(memory->pitch / 4));
    uint8_t* at = memory->bytes.data() + uint64_t(y0) * memory->pitch + uint64_t(x0) * 4;
    glReadPixels(x0 - originX, y0 - originY, x1 - x0, y1 - y0, GL_BGRA, GL_UNSIGNED_BYTE, at);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return D3D_OK;
}

HResult DeviceImpl::updateTexture(BaseTexture9* source, BaseTexture9* destination)
{
    TextureObject* src = textureObject(source);
    TextureObject* dst = textureObject(destination);
    if (!src || !dst)
        return D3DERR_INVALIDCALL;
    makeCurrent();
    return dst->copyFrom(*src);
}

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
