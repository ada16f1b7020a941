// Direct3D 9's render and sampler states, bindings and constants, sent to GL at draw time.

#include "platform/d3d9/Device9Impl.h"

#include "platform/d3d9/Device9Internal.h"
#include "platform/d3d9/StateMapping.h"
#include "platform/gl/GL.h"

#include <algorithm>
#include <cstring>

namespace d3d9 {

namespace {

// Sampler states the layer maps to GL; others must keep their defaults.
constexpr uint32_t BorderColor = 4, MipMapLodBias = 8, MaxMipLevel = 9;

// Float-valued states travel as the bit pattern of the float in a 32-bit integer; 1.0f becomes
// 0x3F800000. memcpy does this without breaking the aliasing rules.
uint32_t floatBits(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

// Tells setRenderState which states may take any value. A state missing from this list is reported
// through strictFailure as soon as it leaves its default.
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
    // Each group is sent as a whole by applyStates, so a state must be listed under the group
    // whose block reads it, or a change would be stored without reaching GL.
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
    // Pixel samplers keep their number and vertex samplers follow directly after them, so
    // VertexSamplerFirst + 2 becomes PixelSamplerCount + 2. Numbers in the gap between the two
    // ranges, or past the second, return false and leave index untouched.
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

} // namespace

// The cases are Direct3D's own render state numbers. Float states are returned as bit patterns, so
// they compare directly with the raw value passed to setRenderState.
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
    // These three count as emulated, so setRenderState never asks for their default; the values
    // serve other callers of this function.
    case RenderState::ColorWriteEnable1: case RenderState::ColorWriteEnable2: case RenderState::ColorWriteEnable3:
        return 0xF;
    case 207: return 2;                   // SRCBLENDALPHA ONE
    case 208: return 1;                   // DESTBLENDALPHA ZERO
    case 209: return 1;                   // BLENDOPALPHA ADD
    default: return 0;
    }
}

// ---- States

HResult DeviceImpl::setViewport(const Viewport9* viewport)
{
    if (!viewport)
        return D3DERR_INVALIDCALL;
    // While the device is lost, the setters in this file accept valid arguments, report success
    // and change nothing.
    if (!working())
        return D3D_OK;
    // The sums are made in 64 bits so that they cannot wrap: x 0xFFFFFFFF with width 2 gives
    // 0x100000001, which is outside, where 32 bits would give 1. If strictFailure returns D3D_OK,
    // the viewport is stored as given.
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
    // No state group is marked: ClipGroup covers only which planes are enabled, not their
    // coefficients.
    std::memcpy(m_clipPlanes[index], plane, sizeof(float) * 4);
    return D3D_OK;
}

HResult DeviceImpl::setRenderState(RenderState::Type state, uint32_t value)
{
    // The state indexes m_renderStates directly, so the bound has to be checked before anything
    // else.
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
    // Repeating a value marks nothing dirty, which spares the GL calls of the whole group at the
    // next draw.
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
        // The result is ignored on purpose of the index: without a valid stage there is no slot to
        // write, so the call fails even if strictFailure lets it pass.
        layer().strictFailure("sampler stage " + std::to_string(sampler) + " out of range");
        return D3DERR_INVALIDCALL;
    }
    // Sampler state types start at 1, and the type indexes a row of SamplerStateCount entries.
    if (type == 0 || type >= SamplerStateCount)
        return D3DERR_INVALIDCALL;
    if (!working())
        return D3D_OK;
    // These states have no GL counterpart here, so only 0 passes without a report. A tolerated
    // value is still stored below.
    if (type == BorderColor || type == SamplerState::ElementIndex || type == SamplerState::DMapOffset) {
        if (value != 0) {
            HResult hr = layer().strictFailure("sampler state " + std::to_string(type) + " is not emulated");
            if (hr != D3D_OK)
                return hr;
        }
    }
    m_samplerStates[stage][type] = value;
    // Only the stage is marked; bindTextureForStage updates its GL sampler object when a shader
    // next samples from it.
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
    // The slot owns a reference. bind adds the new one before releasing the old, so setting the
    // same texture again cannot destroy it; null just empties the slot.
    bind(m_textures[index], texture);
    return D3D_OK;
}

// Sends the groups marked since the last call and leaves the others as GL has them. Code that
// changes any of this GL state directly must mark the matching groups, as presentSurface does.
void DeviceImpl::applyStates()
{
    const uint32_t dirty = m_dirtyStates;
    m_dirtyStates = 0;
    const uint32_t* rs = m_renderStates;
    uint32_t gl = 0;
    if (dirty & DepthGroup) {
        // The test depends on the bound depth surface as well as the render states, so a change of
        // m_depth has to mark DepthGroup and StencilGroup too. Without a surface, both testing and
        // writing are off.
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
            // ONE and ZERO, which replace the target's colour, stand unless the mapping writes
            // other factors.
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
        // Culling is enabled only if the mode is known and asks for it; otherwise both faces are
        // drawn.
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
        // Each render target has its own mask state, gathered here so that the index matches the
        // GL draw buffer. A mask of 0x7 writes red, green and blue and keeps the target's alpha.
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
            // GL rejects negative sizes, so an inverted rectangle becomes an empty one: left 100
            // and right 40 give width 0, and nothing is drawn. The top is passed on unflipped,
            // since targets keep row 0 on top.
            glScissor(m_scissor.left, m_scissor.top, std::max(0, m_scissor.right - m_scissor.left),
                      std::max(0, m_scissor.bottom - m_scissor.top));
        } else {
            glDisable(GL_SCISSOR_TEST);
        }
    }
    if (dirty & ClipGroup) {
        // The programs write every distance; GL clips against the enabled planes only.
        for (uint32_t i = 0; i < MaxClipPlanes; ++i) {
            // Bit i of the state stands for plane i: 0x5 enables planes 0 and 2 and disables the
            // rest.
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

// Rebuilds the whole stencil setup at once, because one dirty bit stands for all its states. The
// test stays off when the bound depth surface has no stencil plane, whatever the render state
// says.
void DeviceImpl::applyStencil()
{
    const uint32_t* rs = m_renderStates;
    if (!rs[RenderState::StencilEnable] || !m_depth || !m_depth->format().stencil) {
        glDisable(GL_STENCIL_TEST);
        return;
    }
    glEnable(GL_STENCIL_TEST);
    // The function and operation arguments are render state indices, not values; the lambda looks
    // them up. That lets the one-sided and two-sided cases share it.
    auto sides = [&](GLenum side, uint32_t func, uint32_t fail, uint32_t zfail, uint32_t pass) {
        uint32_t f = GL_ALWAYS, a = GL_KEEP, b = GL_KEEP, c = GL_KEEP;
        mapCompare(rs[func], f);
        mapStencilOp(rs[fail], a);
        mapStencilOp(rs[zfail], b);
        mapStencilOp(rs[pass], c);
        // The reference is cut to the 8 bits of the stencil plane, so 0x1FF compares as 0xFF.
        // Reference and read mask are shared by both faces; only functions and operations differ.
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
    // glStencilMask sets the write mask of both faces, matching Direct3D's single state.
    glStencilMask(rs[RenderState::StencilWriteMask]);
}

// Binds the stage's texture and sampler object to a GL unit, after checking the texture against
// the kind the shader declares. Returns true for an empty stage or a usable texture, and false if
// the texture is of another kind or has no GL name.
bool DeviceImpl::bindTextureForStage(uint32_t unit, uint32_t stage, uint32_t samplerKind)
{
    // glBindTexture acts on the active unit, so the unit has to be selected before either bind
    // below.
    glActiveTexture(GL_TEXTURE0 + unit);
    TextureObject* texture = textureObject(m_textures[stage]);
    static const TextureObject::Kind kinds[] = {TextureObject::Kind2D, TextureObject::Kind2D, TextureObject::KindCube,
                                                TextureObject::KindVolume};
    // Kinds 0 and 1 both mean 2D, 2 means cube and 3 volume; larger values are clamped to 3 so
    // that the table is not overrun.
    TextureObject::Kind wanted = kinds[std::min<uint32_t>(samplerKind, 3)];
    GLenum target = wanted == TextureObject::KindCube ? GL_TEXTURE_CUBE_MAP
                    : wanted == TextureObject::KindVolume ? GL_TEXTURE_3D
                                                          : GL_TEXTURE_2D;
    if (!texture || texture->kind() != wanted || !texture->glName()) {
        // Unbinding makes sure the shader cannot read a texture left on this unit by an earlier
        // draw.
        glBindTexture(target, 0);
        return texture == nullptr;
    }
    // Sampling a texture that is also being drawn to is undefined in GL. It is only reported here;
    // the texture is bound all the same.
    for (const SurfaceImpl* t : m_targets)
        if (t && t->texture() == texture)
            layer().strictFailure("texture sampled while bound as render target");
    glBindTexture(target, texture->glName());
    SamplerGL& s = m_samplers[stage];
    const uint32_t* ss = m_samplerStates[stage];
    // Every filter of a 2D texture of one texel reads that texel, unless a border takes part: the
    // nearest texel spares the rasteriser the anisotropic or bilinear taps.
    const bool oneTexel = texture->kind() == TextureObject::Kind2D && texture->width() == 1 &&
                          texture->height() == 1 && ss[SamplerState::AddressU] != TexAddress::Border &&
                          ss[SamplerState::AddressV] != TexAddress::Border;
    // The sampler object belongs to the stage and outlives texture changes, so moving between a
    // one-texel texture and a larger one must rewrite its filters even though no sampler state
    // changed.
    if (s.dirty || s.oneTexel != oneTexel) {
        s.dirty = false;
        s.oneTexel = oneTexel;
        GLFilter filter{GL_NEAREST, GL_NEAREST, 1.0f};
        if (!oneTexel)
            mapFilters(ss[SamplerState::MinFilter], ss[SamplerState::MagFilter], ss[SamplerState::MipFilter],
                       ss[SamplerState::MaxAnisotropy], filter);
        glSamplerParameteri(s.name, GL_TEXTURE_MIN_FILTER, GLint(filter.minFilter));
        glSamplerParameteri(s.name, GL_TEXTURE_MAG_FILTER, GLint(filter.magFilter));
        // The request is limited to what the adapter offers and then raised to at least 1, the
        // smallest value GL accepts: 16 on an adapter with 8 gives 8, and 0 gives 1.
        float anisotropy = std::min(filter.anisotropy, float(m_adapter.caps.maxAnisotropy));
        glSamplerParameterf(s.name, GL_TEXTURE_MAX_ANISOTROPY, std::max(1.0f, anisotropy));
        const GLenum wraps[] = {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R};
        for (int i = 0; i < 3; ++i) {
            uint32_t wrap = GL_REPEAT;
            // Relies on the U, V and W address states being numbered consecutively, in the order
            // of the wraps table.
            mapAddress(ss[SamplerState::AddressU + i], wrap);
            glSamplerParameteri(s.name, wraps[i], GLint(wrap));
        }
        // In Direct3D sRGB decoding is a sampler state, not part of the texture format, so it is
        // switched per sampler object.
        glSamplerParameteri(s.name, GL_TEXTURE_SRGB_DECODE_EXT,
                            ss[SamplerState::SrgbTexture] ? GL_DECODE_EXT : GL_SKIP_DECODE_EXT);
        // Direct3D's maximum mip level names the most detailed level allowed, which is GL's
        // minimum LOD: a value of 2 keeps levels 0 and 1 from being sampled.
        glSamplerParameterf(s.name, GL_TEXTURE_MIN_LOD, float(ss[MaxMipLevel]));
        // The bias is stored as float bits, so it is reinterpreted, not converted: 0xBF000000 is
        // -0.5.
        glSamplerParameterf(s.name, GL_TEXTURE_LOD_BIAS, bitsFloat(ss[MipMapLodBias]));
    }
    glBindSampler(unit, s.name);
    return true;
}

// Binds only the stages that the two shaders' records name. Pixel stages use the unit of the same
// number, and vertex stages, counted from 0 in their records, are shifted past them, so the two
// shaders never share a unit.
void DeviceImpl::applySamplers(const ShaderObject& vs, const ShaderObject& ps)
{
    for (const ShaderSamplerRecord& s : ps.blob().samplers)
        bindTextureForStage(s.stage, s.stage, s.kind);
    for (const ShaderSamplerRecord& s : vs.blob().samplers)
        bindTextureForStage(PixelSamplerCount + s.stage, PixelSamplerCount + s.stage, s.kind);
}

// The declaration is kept by reference. Null is accepted and clears the binding, as it does for
// the shader setters below.
HResult DeviceImpl::setVertexDeclaration(VertexDeclaration9* declaration)
{
    if (!working())
        return D3D_OK;
    bind(m_declaration, static_cast<VertexDeclarationImpl*>(declaration));
    return D3D_OK;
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
    // The 64-bit sum keeps a huge count from wrapping past the check, which the memcpy and fill
    // below depend on.
    if (!data || uint64_t(startRegister) + vector4fCount > VertexShaderRegisterCount)
        return D3DERR_INVALIDCALL;
    if (!working())
        return D3D_OK;
    // A register is four floats, or 16 bytes: start 4 with count 2 writes floats 16 to 23.
    std::memcpy(&m_vsConstants[size_t(startRegister) * 4], data, size_t(vector4fCount) * 16);
    ++m_vsGeneration;
    // Each written register is stamped with the new generation, so comparing stamps with a
    // remembered generation shows which registers changed since; in that example entries 4 and 5
    // are stamped.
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
    // Pixel constants have a generation counter of their own, so writing them does not make vertex
    // constants look changed.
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
    // Offset and stride are stored next to the buffer without being checked against its size. A
    // null buffer releases the old one but still stores both numbers.
    bind(s.buffer, static_cast<VertexBufferImpl*>(buffer));
    s.offset = offsetInBytes;
    s.stride = stride;
    return D3D_OK;
}

HResult DeviceImpl::setIndices(IndexBuffer9* buffer)
{
    if (!working())
        return D3D_OK;
    // The slot keeps its own reference, so the index buffer survives the caller's release for as
    // long as it is bound.
    bind(m_indices, static_cast<IndexBufferImpl*>(buffer));
    return D3D_OK;
}

} // namespace d3d9
