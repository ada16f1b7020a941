#include "platform/d3d9/Resources9.h"

#include "platform/d3d9/Device9Impl.h"
#include "platform/gl/GL.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace d3d9 {

namespace {

// Above this a level is refused as out of memory before anything is allocated.
constexpr uint64_t MaxAllocation = uint64_t(1) << 32;

uint32_t lockPitch(const FormatInfo& format, uint32_t width, bool strict)
{
    uint64_t row = rowBytes(format, width);
    return uint32_t(strict ? paddedPitch(row) : row);
}

// Errors left by calls before an allocation, so that they are not blamed on it.
void clearGLErrors()
{
    while (glGetError() != GL_NO_ERROR) {
    }
}

// What GL answered to the allocations since clearGLErrors: a refused allocation is Direct3D's
// out of video memory, any other error a call the layer should not have made.
HResult allocationResult()
{
    HResult hr = D3D_OK;
    for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError())
        if (hr == D3D_OK)
            hr = error == GL_OUT_OF_MEMORY ? D3DERR_OUTOFVIDEOMEMORY : D3DERR_INVALIDCALL;
    return hr;
}

uint32_t blockSize(const FormatInfo& format) { return format.compressed ? 4 : 1; }

uint32_t elementBytes(const FormatInfo& format)
{
    return format.compressed ? format.bytesPerBlock : format.bytesPerTexel;
}

// One texel of the strict poison: magenta for 8- and 16-bit colour, NaN for floats.
std::vector<uint8_t> poisonTexel(const FormatInfo& format)
{
    std::vector<uint8_t> texel(format.bytesPerTexel, 0);
    auto put16 = [&](size_t at, uint16_t v) {
        texel[at] = uint8_t(v);
        texel[at + 1] = uint8_t(v >> 8);
    };
    switch (format.format) {
    case Format::A8R8G8B8:
    case Format::X8R8G8B8: texel = {0xFF, 0x00, 0xFF, 0xFF}; break;
    case Format::A8: texel = {0xFF}; break;
    case Format::A2R10G10B10: texel = {0xFF, 0x03, 0xF0, 0xFF}; break;
    case Format::A16B16G16R16: put16(0, 0xFFFF); put16(2, 0); put16(4, 0xFFFF); put16(6, 0xFFFF); break;
    case Format::G16R16: put16(0, 0xFFFF); put16(2, 0); break;
    case Format::R16F:
    case Format::G16R16F:
    case Format::A16B16G16R16F:
        for (size_t i = 0; i + 1 < texel.size(); i += 2)
            put16(i, 0x7E00);
        break;
    case Format::R32F:
    case Format::G32R32F:
    case Format::A32B32G32R32F:
        for (size_t i = 0; i + 3 < texel.size(); i += 4) {
            uint32_t nan = 0x7FC00000u;
            std::memcpy(&texel[i], &nan, 4);
        }
        break;
    default: std::memset(texel.data(), 0xCD, texel.size()); break;
    }
    return texel;
}

void fillPoison(const FormatInfo& format, uint8_t* rows, uint32_t pitch, uint32_t width, uint32_t rowCount)
{
    if (format.compressed || format.bytesPerTexel == 0)
        return;
    std::vector<uint8_t> texel = poisonTexel(format);
    for (uint32_t y = 0; y < rowCount; ++y) {
        uint8_t* row = rows + uint64_t(y) * pitch;
        for (uint32_t x = 0; x < width; ++x)
            std::memcpy(row + uint64_t(x) * texel.size(), texel.data(), texel.size());
    }
}

uint32_t faceTarget(uint32_t kind, uint32_t face)
{
    if (kind == TextureObject::KindCube)
        return GL_TEXTURE_CUBE_MAP_POSITIVE_X + face;
    return kind == TextureObject::KindVolume ? GL_TEXTURE_3D : GL_TEXTURE_2D;
}

// Rectangles of a lock, checked against the level and, for compressed formats, the blocks.
bool validBox(const FormatInfo& format, const Box9& box, uint32_t w, uint32_t h, uint32_t d)
{
    if (box.left >= box.right || box.top >= box.bottom || box.front >= box.back)
        return false;
    if (box.right > w || box.bottom > h || box.back > d)
        return false;
    if (format.compressed) {
        if (box.left % 4 || box.top % 4)
            return false;
        if ((box.right % 4 && box.right != w) || (box.bottom % 4 && box.bottom != h))
            return false;
    }
    return true;
}

Box9 boxFromRect(const Rect9* rect, uint32_t w, uint32_t h, bool& ok)
{
    Box9 box{0, 0, w, h, 0, 1};
    ok = true;
    if (rect) {
        if (rect->left < 0 || rect->top < 0 || rect->right < 0 || rect->bottom < 0) {
            ok = false;
            return box;
        }
        box.left = uint32_t(rect->left);
        box.top = uint32_t(rect->top);
        box.right = uint32_t(rect->right);
        box.bottom = uint32_t(rect->bottom);
    }
    return box;
}

void fillDesc(SurfaceDesc9& desc, const FormatInfo& format, uint32_t usage, Pool::Type pool, uint32_t width,
              uint32_t height)
{
    desc.format = format.format;
    desc.type = ResourceType::Surface;
    desc.usage = usage;
    desc.pool = pool;
    desc.multiSampleType = MultiSample::None;
    desc.multiSampleQuality = 0;
    desc.width = width;
    desc.height = height;
}

// A rectangle lock of one level and face, in the terms of LockRect.
HResult lockLevelRect(TextureObject& texture, uint32_t face, uint32_t level, LockedRect9* locked, const Rect9* rect,
                      uint32_t flags)
{
    if (!locked || level >= texture.levels())
        return D3DERR_INVALIDCALL;
    bool ok = false;
    Box9 box = boxFromRect(rect, texture.levelWidth(level), texture.levelHeight(level), ok);
    if (!ok)
        return D3DERR_INVALIDCALL;
    LockedBox9 out;
    HResult hr = texture.lock(face, level, &box, flags, out);
    if (hr == D3D_OK) {
        locked->bits = out.bits;
        locked->pitch = out.rowPitch;
    }
    return hr;
}

} // namespace

// ---- DeviceChild

DeviceChild::DeviceChild(DeviceImpl* device)
    : m_device(device), m_control(device->controlRecord()), m_id(device->registerChild(this))
{
}

HResult DeviceChild::referenceDevice(Device9** device) const
{
    if (!device)
        return D3DERR_INVALIDCALL;
    *device = m_device;
    if (!m_device)
        return D3DERR_INVALIDCALL;
    m_device->addRef();
    return D3D_OK;
}

DeviceChild::~DeviceChild()
{
    if (m_device)
        m_device->unregisterChild(this);
}

bool DeviceChild::bindContext()
{
    return m_device && m_device->makeCurrent();
}

// ---- TextureObject

TextureObject::TextureObject(DeviceImpl* device, Kind kind, const FormatInfo& format, uint32_t width, uint32_t height,
                             uint32_t depth, uint32_t levels, uint32_t usage, Pool::Type pool)
    : DeviceChild(device), m_kind(kind), m_format(format), m_width(width), m_height(height), m_depth(depth),
      m_levels(levels), m_usage(usage), m_pool(pool)
{
}

TextureObject::~TextureObject()
{
    if (device()) {
        device()->forgetTexture(this);
        if (bindContext())
            releaseGL();
    }
}

void TextureObject::releaseGL()
{
    if (m_texture)
        glDeleteTextures(1, &m_texture);
    m_texture = 0;
}

bool TextureObject::lockable() const
{
    if (m_pool != Pool::Default)
        return true;
    return (m_usage & Usage::Dynamic) && !(m_usage & Usage::RenderTarget);
}

uint32_t TextureObject::glTarget() const
{
    switch (m_kind) {
    case KindCube: return GL_TEXTURE_CUBE_MAP;
    case KindVolume: return GL_TEXTURE_3D;
    default: return GL_TEXTURE_2D;
    }
}

const LevelMemory* TextureObject::memory(uint32_t face, uint32_t level) const
{
    if (m_memory.empty() || face >= faces() || level >= m_levels)
        return nullptr;
    return &m_memory[face * m_levels + level];
}

LevelMemory* TextureObject::memory(uint32_t face, uint32_t level)
{
    return const_cast<LevelMemory*>(static_cast<const TextureObject*>(this)->memory(face, level));
}

HResult TextureObject::create()
{
    const bool strict = device()->strict();
    uint64_t bytes = 0;
    for (uint32_t level = 0; level < m_levels; ++level)
        bytes += levelBytes(m_format, levelWidth(level), levelHeight(level), levelDepth(level)) * faces();
    if (bytes > MaxAllocation * 4)
        return E_OUTOFMEMORY;
    if (m_pool == Pool::Default && !device()->fitsTextureMemory(this, bytes))
        return D3DERR_OUTOFVIDEOMEMORY;
    m_bytes = bytes;

    if (lockable()) {
        try {
            m_memory.resize(size_t(faces()) * m_levels);
            for (uint32_t face = 0; face < faces(); ++face) {
                for (uint32_t level = 0; level < m_levels; ++level) {
                    LevelMemory& m = m_memory[face * m_levels + level];
                    m.pitch = lockPitch(m_format, levelWidth(level), strict);
                    uint64_t slice = uint64_t(m.pitch) * rowCount(m_format, levelHeight(level));
                    uint64_t total = slice * levelDepth(level);
                    if (slice > std::numeric_limits<uint32_t>::max() || total > MaxAllocation)
                        return E_OUTOFMEMORY;
                    m.slicePitch = uint32_t(slice);
                    m.bytes.assign(size_t(total), strict ? 0xCD : 0x00);
                    if (strict) {
                        uint64_t row = rowBytes(m_format, levelWidth(level));
                        for (uint64_t y = 0; y < total / m.pitch; ++y)
                            std::memset(&m.bytes[size_t(y * m.pitch)], 0, size_t(row));
                    }
                }
            }
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    if (m_pool == Pool::SystemMem)
        return D3D_OK;

    device()->makeCurrent();
    clearGLErrors();
    glGenTextures(1, &m_texture);
    uint32_t target = glTarget();
    glBindTexture(target, m_texture);
    // A compressed volume is stored decoded: GL has S3TC only for 2D.
    const bool decodedVolume = m_kind == KindVolume && m_format.compressed;
    for (uint32_t face = 0; face < faces(); ++face) {
        for (uint32_t level = 0; level < m_levels; ++level) {
            GLsizei w = GLsizei(levelWidth(level)), h = GLsizei(levelHeight(level)), d = GLsizei(levelDepth(level));
            uint32_t at = faceTarget(m_kind, face);
            if (m_kind == KindVolume) {
                if (decodedVolume)
                    glTexImage3D(at, GLint(level), GL_SRGB8_ALPHA8, w, h, d, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
                else
                    glTexImage3D(at, GLint(level), GLint(m_format.glInternalFormat), w, h, d, 0, m_format.glFormat,
                                 m_format.glType, nullptr);
            } else if (m_format.compressed) {
                glCompressedTexImage2D(at, GLint(level), m_format.glInternalFormat, w, h, 0,
                                       GLsizei(levelBytes(m_format, uint32_t(w), uint32_t(h))), nullptr);
            } else {
                glTexImage2D(at, GLint(level), GLint(m_format.glInternalFormat), w, h, 0, m_format.glFormat,
                             m_format.glType, nullptr);
            }
        }
    }
    glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, GLint(m_levels - 1));
    if (!decodedVolume) {
        glTexParameteri(target, GL_TEXTURE_SWIZZLE_R, m_format.swizzle[0]);
        glTexParameteri(target, GL_TEXTURE_SWIZZLE_G, m_format.swizzle[1]);
        glTexParameteri(target, GL_TEXTURE_SWIZZLE_B, m_format.swizzle[2]);
        glTexParameteri(target, GL_TEXTURE_SWIZZLE_A, m_format.swizzle[3]);
    }
    glBindTexture(target, 0);
    if (HResult hr = allocationResult(); hr != D3D_OK)
        return hr;
    if (m_pool == Pool::Default && strict)
        poison();
    return D3D_OK;
}

void TextureObject::poison()
{
    if (m_format.compressed)
        return;
    for (uint32_t face = 0; face < faces(); ++face) {
        for (uint32_t level = 0; level < m_levels; ++level) {
            uint32_t w = levelWidth(level), h = levelHeight(level) * levelDepth(level);
            if (LevelMemory* m = memory(face, level)) {
                fillPoison(m_format, m->bytes.data(), m->pitch, w, h);
                uploadLevel(face, level);
                continue;
            }
            uint32_t pitch = uint32_t(rowBytes(m_format, w));
            std::vector<uint8_t> rows(size_t(pitch) * h);
            fillPoison(m_format, rows.data(), pitch, w, h);
            upload(face, level, rows.data(), pitch);
        }
    }
}

HResult TextureObject::levelDesc(uint32_t level, SurfaceDesc9* desc) const
{
    if (!desc || level >= m_levels)
        return D3DERR_INVALIDCALL;
    fillDesc(*desc, m_format, m_usage, m_pool, levelWidth(level), levelHeight(level));
    return D3D_OK;
}

HResult TextureObject::lock(uint32_t face, uint32_t level, const Box9* box, uint32_t flags, LockedBox9& out)
{
    if (face >= faces() || level >= m_levels)
        return D3DERR_INVALIDCALL;
    if (!lockable())
        return D3DERR_INVALIDCALL;
    LevelMemory* m = memory(face, level);
    if (!m)
        return D3DERR_INVALIDCALL;
    if (m->locked) {
        layer().strictFailure("LockRect of a level that is already locked");
        return D3DERR_INVALIDCALL;
    }
    uint32_t w = levelWidth(level), h = levelHeight(level), d = levelDepth(level);
    Box9 whole{0, 0, w, h, 0, d};
    const Box9& b = box ? *box : whole;
    if (!validBox(m_format, b, w, h, d))
        return D3DERR_INVALIDCALL;
    uint64_t at = uint64_t(b.front) * m->slicePitch + uint64_t(b.top / blockSize(m_format)) * m->pitch +
                  uint64_t(b.left / blockSize(m_format)) * elementBytes(m_format);
    out.bits = m->bytes.data() + at;
    out.rowPitch = int32_t(m->pitch);
    out.slicePitch = int32_t(m->slicePitch);
    m->locked = true;
    (void)flags;
    return D3D_OK;
}

HResult TextureObject::unlock(uint32_t face, uint32_t level)
{
    LevelMemory* m = memory(face, level);
    if (!m || !m->locked)
        return D3DERR_INVALIDCALL;
    m->locked = false;
    if (m_texture && bindContext())
        uploadLevel(face, level);
    return D3D_OK;
}

void TextureObject::uploadLevel(uint32_t face, uint32_t level)
{
    const LevelMemory* m = memory(face, level);
    if (m)
        upload(face, level, m->bytes.data(), m->pitch);
}

void TextureObject::upload(uint32_t face, uint32_t level, const uint8_t* data, uint32_t pitch)
{
    uint32_t w = levelWidth(level), h = levelHeight(level), d = levelDepth(level);
    uint32_t rows = rowCount(m_format, h);
    uint64_t row = rowBytes(m_format, w);
    LevelMemory* m = memory(face, level);
    if (m && m->bytes.data() != data) {
        for (uint32_t z = 0; z < d; ++z)
            for (uint32_t y = 0; y < rows; ++y)
                std::memcpy(&m->bytes[size_t(uint64_t(z) * m->slicePitch + uint64_t(y) * m->pitch)],
                            data + (uint64_t(z) * rows + y) * pitch, size_t(row));
    }
    if (!m_texture || !bindContext())
        return;
    layer().count(Counter::TextureUploads);
    uint32_t target = glTarget();
    glBindTexture(target, m_texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    uint32_t at = faceTarget(m_kind, face);
    // Slices of a volume from a CPU copy lie slicePitch apart; elsewhere rows * pitch.
    uint64_t slicePitch = (m && m->bytes.data() == data) ? m->slicePitch : uint64_t(rows) * pitch;
    if (m_format.compressed) {
        std::vector<uint8_t> tight(size_t(row * rows * (m_kind == KindVolume ? 1 : d)));
        if (m_kind == KindVolume) {
            std::vector<uint8_t> rgba(size_t(w) * h * 4);
            for (uint32_t z = 0; z < d; ++z) {
                decompressDxt(m_format, data + z * slicePitch, pitch, w, h, rgba.data());
                glTexSubImage3D(at, GLint(level), 0, 0, GLint(z), GLsizei(w), GLsizei(h), 1, GL_RGBA,
                                GL_UNSIGNED_BYTE, rgba.data());
            }
        } else {
            for (uint32_t y = 0; y < rows; ++y)
                std::memcpy(&tight[size_t(y * row)], data + uint64_t(y) * pitch, size_t(row));
            glCompressedTexSubImage2D(at, GLint(level), 0, 0, GLsizei(w), GLsizei(h), m_format.glInternalFormat,
                                      GLsizei(tight.size()), tight.data());
        }
    } else {
        glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(pitch / m_format.bytesPerTexel));
        if (m_kind == KindVolume) {
            glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, GLint(slicePitch / pitch));
            glTexSubImage3D(at, GLint(level), 0, 0, 0, GLsizei(w), GLsizei(h), GLsizei(d), m_format.glFormat,
                            m_format.glType, data);
            glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
        } else {
            glTexSubImage2D(at, GLint(level), 0, 0, GLsizei(w), GLsizei(h), m_format.glFormat, m_format.glType, data);
        }
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(target, 0);
}

HResult TextureObject::copyFrom(const TextureObject& source)
{
    if (source.m_kind != m_kind || &source.m_format != &m_format || source.m_width != m_width ||
        source.m_height != m_height || source.m_depth != m_depth || source.m_levels < m_levels)
        return D3DERR_INVALIDCALL;
    if (source.m_pool != Pool::SystemMem || m_pool != Pool::Default || source.m_memory.empty())
        return D3DERR_INVALIDCALL;
    for (uint32_t face = 0; face < faces(); ++face)
        for (uint32_t level = 0; level < m_levels; ++level) {
            const LevelMemory* m = source.memory(face, level);
            upload(face, level, m->bytes.data(), m->pitch);
        }
    return D3D_OK;
}

TextureObject* textureObject(BaseTexture9* texture)
{
    return texture ? dynamic_cast<TextureObject*>(texture) : nullptr;
}

// ---- The three texture interfaces

HResult TextureImpl::lockRect(uint32_t level, LockedRect9* locked, const Rect9* rect, uint32_t flags)
{
    return lockLevelRect(*this, 0, level, locked, rect, flags);
}

HResult TextureImpl::getSurfaceLevel(uint32_t level, Surface9** surface)
{
    if (!surface || level >= levels())
        return D3DERR_INVALIDCALL;
    if (!device())
        return D3DERR_INVALIDCALL;
    *surface = new SurfaceImpl(device(), this, this, 0, level);
    return D3D_OK;
}

HResult CubeTextureImpl::lockRect(CubeFace::Type face, uint32_t level, LockedRect9* locked, const Rect9* rect,
                                  uint32_t flags)
{
    if (face > CubeFace::NegativeZ)
        return D3DERR_INVALIDCALL;
    return lockLevelRect(*this, face, level, locked, rect, flags);
}

HResult CubeTextureImpl::unlockRect(CubeFace::Type face, uint32_t level)
{
    if (face > CubeFace::NegativeZ)
        return D3DERR_INVALIDCALL;
    return unlock(face, level);
}

HResult CubeTextureImpl::getCubeMapSurface(CubeFace::Type face, uint32_t level, Surface9** surface)
{
    if (!surface || level >= levels() || face > CubeFace::NegativeZ || !device())
        return D3DERR_INVALIDCALL;
    *surface = new SurfaceImpl(device(), this, this, face, level);
    return D3D_OK;
}

HResult VolumeTextureImpl::getLevelDesc(uint32_t level, VolumeDesc9* desc)
{
    if (!desc || level >= levels())
        return D3DERR_INVALIDCALL;
    desc->format = format().format;
    desc->type = ResourceType::Volume;
    desc->usage = usage();
    desc->pool = pool();
    desc->width = levelWidth(level);
    desc->height = levelHeight(level);
    desc->depth = levelDepth(level);
    return D3D_OK;
}

HResult VolumeTextureImpl::lockBox(uint32_t level, LockedBox9* locked, const Box9* box, uint32_t flags)
{
    if (!locked)
        return D3DERR_INVALIDCALL;
    return lock(0, level, box, flags, *locked);
}

// ---- SurfaceImpl

SurfaceImpl::SurfaceImpl(DeviceImpl* device, Unknown9* owner, TextureObject* texture, uint32_t face, uint32_t level)
    : DeviceChild(device), m_kind(KindTextureLevel), m_format(texture->format()), m_width(texture->levelWidth(level)),
      m_height(texture->levelHeight(level)), m_usage(texture->usage()), m_pool(texture->pool()), m_owner(owner),
      m_texture(texture), m_face(face), m_level(level)
{
    m_owner->addRef();
}

SurfaceImpl::SurfaceImpl(DeviceImpl* device, Kind kind, const FormatInfo& format, uint32_t width, uint32_t height,
                         uint32_t usage, Pool::Type pool)
    : DeviceChild(device), m_kind(kind), m_format(format), m_width(width), m_height(height), m_usage(usage),
      m_pool(pool)
{
}

SurfaceImpl::~SurfaceImpl()
{
    if (device()) {
        device()->forgetSurface(this);
        if (bindContext())
            releaseGL();
    }
    if (m_owner)
        m_owner->release();
}

HResult SurfaceImpl::create()
{
    if (m_kind == KindMemory) {
        const bool strict = device()->strict();
        m_memory.pitch = lockPitch(m_format, m_width, strict);
        uint64_t total = uint64_t(m_memory.pitch) * rowCount(m_format, m_height);
        if (total > MaxAllocation)
            return E_OUTOFMEMORY;
        try {
            m_memory.bytes.assign(size_t(total), strict ? 0xCD : 0);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        m_memory.slicePitch = uint32_t(total);
        return D3D_OK;
    }
    if (m_kind != KindRenderbuffer)
        return D3D_OK;
    if (m_pool == Pool::Default && !device()->fitsTextureMemory(this, defaultPoolBytes()))
        return D3DERR_OUTOFVIDEOMEMORY;
    device()->makeCurrent();
    clearGLErrors();
    glGenRenderbuffers(1, &m_renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, m_renderbuffer);
    // Colour renderbuffers hold the raw bytes: the framebuffer never converts to sRGB.
    uint32_t internal = m_format.depth ? m_format.glInternalFormat : GL_RGBA8;
    glRenderbufferStorage(GL_RENDERBUFFER, internal, GLsizei(m_width), GLsizei(m_height));
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    return allocationResult();
}

void SurfaceImpl::releaseGL()
{
    if (m_renderbuffer)
        glDeleteRenderbuffers(1, &m_renderbuffer);
    m_renderbuffer = 0;
}

bool SurfaceImpl::blocksReset() const
{
    if (m_deviceOwned || m_kind == KindTextureLevel)
        return false;
    return m_pool == Pool::Default;
}

uint64_t SurfaceImpl::defaultPoolBytes() const
{
    if (m_kind == KindTextureLevel || m_pool != Pool::Default)
        return 0;
    return levelBytes(m_format, m_width, m_height);
}

HResult SurfaceImpl::getDesc(SurfaceDesc9* desc)
{
    if (!desc)
        return D3DERR_INVALIDCALL;
    fillDesc(*desc, m_format, m_usage, m_pool, m_width, m_height);
    return D3D_OK;
}

HResult SurfaceImpl::lockRect(LockedRect9* locked, const Rect9* rect, uint32_t flags)
{
    if (m_kind == KindTextureLevel)
        return lockLevelRect(*m_texture, m_face, m_level, locked, rect, flags);
    if (!locked)
        return D3DERR_INVALIDCALL;
    bool ok = false;
    Box9 box = boxFromRect(rect, m_width, m_height, ok);
    if (!ok)
        return D3DERR_INVALIDCALL;
    if (m_kind != KindMemory)
        return D3DERR_INVALIDCALL;
    if (m_memory.locked) {
        layer().strictFailure("LockRect of a surface that is already locked");
        return D3DERR_INVALIDCALL;
    }
    if (!validBox(m_format, box, m_width, m_height, 1))
        return D3DERR_INVALIDCALL;
    locked->bits = m_memory.bytes.data() + uint64_t(box.top / blockSize(m_format)) * m_memory.pitch +
                   uint64_t(box.left / blockSize(m_format)) * elementBytes(m_format);
    locked->pitch = int32_t(m_memory.pitch);
    m_memory.locked = true;
    return D3D_OK;
}

HResult SurfaceImpl::unlockRect()
{
    if (m_kind == KindTextureLevel)
        return m_texture->unlock(m_face, m_level);
    if (m_kind != KindMemory || !m_memory.locked)
        return D3DERR_INVALIDCALL;
    m_memory.locked = false;
    return D3D_OK;
}

LevelMemory* SurfaceImpl::memory()
{
    if (m_kind == KindMemory)
        return &m_memory;
    if (m_kind == KindTextureLevel)
        return m_texture->memory(m_face, m_level);
    return nullptr;
}

uint64_t SurfaceImpl::attachmentKey() const
{
    if (m_kind == KindRenderbuffer)
        return (uint64_t(1) << 63) | m_renderbuffer;
    if (m_kind == KindTextureLevel)
        return (uint64_t(m_texture->glName()) << 24) | (uint64_t(m_face) << 16) | m_level;
    return 0;
}

// ---- Buffers

BufferObject::BufferObject(DeviceImpl* device, uint32_t target, uint32_t length, uint32_t usage, Pool::Type pool)
    : DeviceChild(device), m_target(target), m_length(length), m_usage(usage), m_pool(pool)
{
}

BufferObject::~BufferObject()
{
    if (device() && bindContext())
        releaseGL();
}

HResult BufferObject::create()
{
    if (m_pool != Pool::Default) {
        try {
            m_shadow.assign(m_length, 0);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    device()->makeCurrent();
    clearGLErrors();
    glGenBuffers(1, &m_buffer);
    // Created through the copy target: binding the element target needs a vertex array.
    glBindBuffer(GL_COPY_WRITE_BUFFER, m_buffer);
    glBufferData(GL_COPY_WRITE_BUFFER, GLsizeiptr(m_length), m_shadow.empty() ? nullptr : m_shadow.data(),
                 (m_usage & Usage::Dynamic) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    return allocationResult();
}

void BufferObject::releaseGL()
{
    if (m_mapped) {
        glBindBuffer(GL_COPY_WRITE_BUFFER, m_buffer);
        glUnmapBuffer(GL_COPY_WRITE_BUFFER);
        glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
        m_mapped = false;
    }
    if (m_buffer)
        glDeleteBuffers(1, &m_buffer);
    m_buffer = 0;
}

HResult BufferObject::lockRange(uint32_t offset, uint32_t size, void** data, uint32_t flags)
{
    if (!data)
        return D3DERR_INVALIDCALL;
    // Size 0 locks the rest of the buffer.
    if (offset > m_length)
        return D3DERR_INVALIDCALL;
    if (size == 0)
        size = m_length - offset;
    if (uint64_t(offset) + size > m_length || size == 0)
        return D3DERR_INVALIDCALL;
    if (m_locked) {
        layer().strictFailure("Lock of a buffer that is already locked");
        return D3DERR_INVALIDCALL;
    }
    if (!m_shadow.empty()) {
        *data = m_shadow.data() + offset;
    } else {
        if (!bindContext())
            return D3DERR_INVALIDCALL;
        GLbitfield access = GL_MAP_WRITE_BIT;
        if (flags & Lock::ReadOnly)
            access = GL_MAP_READ_BIT;
        else if ((flags & Lock::Discard) && (m_usage & Usage::Dynamic))
            access |= GL_MAP_INVALIDATE_BUFFER_BIT;
        else if (flags & Lock::NoOverwrite)
            access |= GL_MAP_UNSYNCHRONIZED_BIT;
        glBindBuffer(GL_COPY_WRITE_BUFFER, m_buffer);
        void* p = glMapBufferRange(GL_COPY_WRITE_BUFFER, GLintptr(offset), GLsizeiptr(size), access);
        if (!p)
            return D3DERR_INVALIDCALL;
        *data = p;
        m_mapped = true;
    }
    m_locked = true;
    m_lockOffset = offset;
    m_lockSize = size;
    m_lockFlags = flags;
    return D3D_OK;
}

HResult BufferObject::unlockRange()
{
    if (!m_locked)
        return D3DERR_INVALIDCALL;
    m_locked = false;
    if (!bindContext())
        return D3D_OK;
    glBindBuffer(GL_COPY_WRITE_BUFFER, m_buffer);
    if (m_mapped) {
        glUnmapBuffer(GL_COPY_WRITE_BUFFER);
        m_mapped = false;
    } else if (!(m_lockFlags & Lock::ReadOnly)) {
        glBufferSubData(GL_COPY_WRITE_BUFFER, GLintptr(m_lockOffset), GLsizeiptr(m_lockSize),
                        m_shadow.data() + m_lockOffset);
    }
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    return D3D_OK;
}

VertexBufferImpl::VertexBufferImpl(DeviceImpl* device, uint32_t length, uint32_t usage, Pool::Type pool)
    : BufferObject(device, GL_ARRAY_BUFFER, length, usage, pool)
{
}

IndexBufferImpl::IndexBufferImpl(DeviceImpl* device, uint32_t length, uint32_t usage, Format::Type format,
                                 Pool::Type pool)
    : BufferObject(device, GL_ELEMENT_ARRAY_BUFFER, length, usage, pool),
      m_indexSize(format == Format::Index32 ? 4 : 2)
{
}

// ---- Declarations and shaders

VertexDeclarationImpl::VertexDeclarationImpl(DeviceImpl* device, std::vector<VertexElement9> elements)
    : DeviceChild(device), m_elements(std::move(elements))
{
}

VertexDeclarationImpl::~VertexDeclarationImpl()
{
    if (device()) {
        device()->forgetDeclaration(this);
        if (bindContext())
            releaseGL();
    }
}

void VertexDeclarationImpl::releaseGL()
{
    if (m_vertexArray)
        glDeleteVertexArrays(1, &m_vertexArray);
    m_vertexArray = 0;
}

uint32_t VertexDeclarationImpl::vertexArray()
{
    if (!m_vertexArray)
        glGenVertexArrays(1, &m_vertexArray);
    return m_vertexArray;
}

ShaderObject::ShaderObject(DeviceImpl* device, ShaderBlob blob) : DeviceChild(device), m_blob(std::move(blob)) {}

ShaderObject::~ShaderObject()
{
    if (device() && bindContext()) {
        device()->forgetShader(this);
        releaseGL();
    }
}

void ShaderObject::releaseGL()
{
    if (m_stage)
        glDeleteShader(m_stage);
    m_stage = 0;
}

// ---- Swap chains

SwapChainImpl::SwapChainImpl(DeviceImpl* device, SurfaceImpl* backBuffer, WindowHandle window, uint32_t interval)
    : DeviceChild(device), m_backBuffer(backBuffer), m_window(window), m_interval(interval)
{
}

SwapChainImpl::~SwapChainImpl()
{
    m_backBuffer->release();
}

HResult SwapChainImpl::present(const Rect9* sourceRect, const Rect9* destRect, const WindowHandle* destWindowOverride,
                               const void* dirtyRegion, uint32_t flags)
{
    if (dirtyRegion || flags != 0 || !device())
        return D3DERR_INVALIDCALL;
    return device()->presentSurface(m_backBuffer, sourceRect, destRect, destWindowOverride, m_interval);
}

HResult SwapChainImpl::getBackBuffer(uint32_t index, BackBufferType::Type type, Surface9** surface)
{
    if (!surface || index != 0 || type != BackBufferType::Mono)
        return D3DERR_INVALIDCALL;
    m_backBuffer->addRef();
    *surface = m_backBuffer;
    return D3D_OK;
}

} // namespace d3d9
