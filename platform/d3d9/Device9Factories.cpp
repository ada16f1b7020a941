// The device's factories of textures, buffers, declarations, shaders and surfaces.

#include "platform/d3d9/Device9Impl.h"

#include "platform/d3d9/Device9Internal.h"
#include "platform/gl/GL.h"

#include <new>

namespace d3d9 {

namespace {

// Creates the device's resources on request. The factories follow one path: refuse bad arguments,
// null the caller's output pointer, construct the object, and hand it over only once it is usable.
// Textures and buffers get their storage through finishCreation, surfaces call create themselves,
// and shaders must first pass a trial compile. Where creation issues GL calls, the context is made
// current beforehand. The usage check here serves vertex declarations, whose rules the draw code
// relies on.
bool knownDeclUsage(uint8_t usage)
{
    // Two ranges pass, up to Binormal and from Color through Depth; the values between them and
    // those past Depth are refused.
    return usage <= DeclUsage::Binormal || (usage >= DeclUsage::Color && usage <= DeclUsage::Depth);
}

} // namespace

// ---- Resources

// A new object's storage, or its release when that fails.
template <class Impl, class Interface>
HResult DeviceImpl::finishCreation(Impl* object, Interface** out)
{
    // The callers allocate with nothrow new, so running out of memory arrives here as null instead
    // of an exception.
    if (!object)
        return E_OUTOFMEMORY;
    HResult hr = object->create();
    if (hr != D3D_OK) {
        // Drops the half-made object. The caller's pointer stays null, because each factory
        // cleared it before calling.
        object->release();
        return hr;
    }
    *out = object;
    return D3D_OK;
}

// Validates a 2D texture request, resolves its level count and creates it. Shared handles are not
// supported, so passing one fails before the output pointer is touched.
HResult DeviceImpl::createTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, Format::Type format,
                                  Pool::Type pool, Texture9** texture, void** sharedHandle)
{
    if (!texture || sharedHandle)
        return D3DERR_INVALIDCALL;
    *texture = nullptr;
    const FormatInfo* info = findFormat(format);
    if (!info || !info->texture || width == 0 || height == 0 || width > maxTextureSize() || height > maxTextureSize())
        return D3DERR_INVALIDCALL;
    // Pools past SystemMem are refused, and so is any usage bit outside these three, rather than
    // being ignored.
    if (pool > Pool::SystemMem || (usage & ~uint32_t(Usage::RenderTarget | Usage::Dynamic | Usage::WriteOnly)))
        return D3DERR_INVALIDCALL;
    // A render target has to live in the default pool, use a format that can be rendered to, and
    // not be dynamic.
    if ((usage & Usage::RenderTarget) && (pool != Pool::Default || !info->renderTarget || (usage & Usage::Dynamic)))
        return D3DERR_INVALIDCALL;
    if ((usage & Usage::Dynamic) && pool == Pool::Managed)
        return D3DERR_INVALIDCALL;
    uint32_t chain = fullChainLevels(width, height);
    // Zero asks for the full chain down to 1x1. A 256x64 texture has 9 levels, so 0 becomes 9 and
    // a request for 10 fails below.
    if (levels == 0)
        levels = chain;
    if (levels > chain)
        return D3DERR_INVALIDCALL;
    // Creating the texture's storage needs the context, so it is made current before create runs.
    makeCurrent();
    TextureImpl* t = new (std::nothrow) TextureImpl(this, TextureObject::Kind2D, *info, width, height, 1, levels, usage, pool);
    return finishCreation(t, texture);
}

// Follows createTexture with a single edge length for both dimensions, as cube faces are square.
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
    // Render targets are limited to the default pool and to formats that can be rendered to.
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

// Volume textures have a size limit of their own, applied to each of the three extents, and take
// neither depth formats nor render target usage.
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
    // Depth counts towards the chain as well: a 4x4x16 volume has 5 levels, not the 3 its width
    // and height alone would give.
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

// Layouts come only from vertex declarations, so a nonzero fvf is refused together with empty
// buffers and shared handles.
HResult DeviceImpl::createVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, Pool::Type pool,
                                       VertexBuffer9** buffer, void** sharedHandle)
{
    if (!buffer || sharedHandle || fvf != 0 || length == 0 || pool > Pool::SystemMem)
        return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    if (usage & ~uint32_t(Usage::WriteOnly | Usage::Dynamic | Usage::Points))
        return D3DERR_INVALIDCALL;
    // Dynamic usage and the managed pool exclude each other, as in createTexture and
    // createIndexBuffer.
    if ((usage & Usage::Dynamic) && pool == Pool::Managed)
        return D3DERR_INVALIDCALL;
    makeCurrent();
    VertexBufferImpl* b = new (std::nothrow) VertexBufferImpl(this, length, usage, pool);
    return finishCreation(b, buffer);
}

// Differs from createVertexBuffer in taking an index format, 16 or 32 bits, which later sets the
// index size and GL type that drawIndexedPrimitive uses.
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

// Copies the caller's element array up to its end marker, checking each entry on the way.
// bindVertexArray depends on these checks: it indexes the streams and looks up formats without
// testing them again. An array holding just the marker gives an empty declaration.
HResult DeviceImpl::createVertexDeclaration(const VertexElement9* elements, VertexDeclaration9** declaration)
{
    if (!elements || !declaration)
        return D3DERR_INVALIDCALL;
    *declaration = nullptr;
    std::vector<VertexElement9> list;
    for (uint32_t i = 0;; ++i) {
        const VertexElement9& e = elements[i];
        // Tested before the element limit, so exactly MaxVertexElements entries followed by the
        // marker are accepted. One entry more fails, which also bounds the walk when the marker is
        // missing.
        if (e.stream == DeclEndStream)
            break;
        AttributeFormat format;
        if (i >= MaxVertexElements || e.stream >= MaxStreams || !attributeFormat(e.type, format) ||
            e.method != DeclMethod::Default || !knownDeclUsage(e.usage) || e.usageIndex > 15)
            return D3DERR_INVALIDCALL;
        // One usage and index pair may appear once, so a shader input matches at most one element
        // at draw time.
        for (const VertexElement9& other : list)
            if (other.usage == e.usage && other.usageIndex == e.usageIndex)
                return D3DERR_INVALIDCALL;
        list.push_back(e);
    }
    *declaration = new VertexDeclarationImpl(this, std::move(list));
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
    // A blob that reads well but belongs to the other stage leaves the error text empty, which
    // selects one of the fixed messages below.
    if (readShaderBlob(code, bytes, blob, &error) != D3D_OK || blob.stage != stage) {
        layer().strictFailure(!error.empty() ? error
                                     : vertex       ? "compiled shader: not a vertex shader"
                                                    : "compiled shader: not a pixel shader");
        return D3DERR_INVALIDCALL;
    }
    makeCurrent();
    std::string log;
    // The source is built from the blob here, before the blob is moved into the new object.
    uint32_t compiled = compileStage(vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER, shaderStageSource(blob), log);
    if (!compiled) {
        layer().report(std::string(vertex ? "vertex" : "pixel") + " shader does not compile: " + log);
        return D3DERR_INVALIDCALL;
    }
    Impl* s = new Impl(this, std::move(blob));
    // The vertex stage is kept with its object, while the pixel stage has served its purpose once
    // it compiled and is deleted.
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

// Creates a standalone depth surface backed by a renderbuffer, always in the default pool. The
// discard flag and multisample quality have no effect.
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
    // Multisampling is answered with D3DERR_NOTAVAILABLE, which lets a caller tell it apart from a
    // malformed request.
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
    // Reached only once create has succeeded, so the surface already has its storage.
    poisonNew(s);
    *surface = s;
    return D3D_OK;
}

// Creates a plain surface of the memory kind, which is why the context is not made current here,
// unlike in the other surface factory. Depth formats and the managed pool are refused.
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
        // Releases the failed surface while the caller's pointer is still null.
        s->release();
        return hr;
    }
    *surface = s;
    return D3D_OK;
}

} // namespace d3d9
