// Surfaces: texture levels, renderbuffers and plain system memory.

#include "platform/d3d9/Resources9.h"

#include "platform/d3d9/Device9Impl.h"
#include "platform/d3d9/Resources9Internal.h"
#include "platform/gl/GL.h"

#include <new>

namespace d3d9 {

// A view of one texture level: format and size are copied at construction, and the reference taken
// on the owner is given back in the destructor.
SurfaceImpl::SurfaceImpl(DeviceImpl* device, Unknown9* owner, TextureObject* texture, uint32_t face, uint32_t level)
    : DeviceChild(device), m_kind(KindTextureLevel), m_format(texture->format()), m_width(texture->levelWidth(level)),
      m_height(texture->levelHeight(level)), m_usage(texture->usage()), m_pool(texture->pool()), m_owner(owner),
      m_texture(texture), m_face(face), m_level(level)
{
    m_owner->addRef();
}

// Nothing is allocated here; create() must follow, and its result tells whether the surface can be
// used.
SurfaceImpl::SurfaceImpl(DeviceImpl* device, Kind kind, const FormatInfo& format, uint32_t width, uint32_t height,
                         uint32_t usage, Pool::Type pool)
    : DeviceChild(device), m_kind(kind), m_format(format), m_width(width), m_height(height), m_usage(usage),
      m_pool(pool)
{
}

SurfaceImpl::~SurfaceImpl()
{
    // A surface that has lost its device has no one to be forgotten by and no context to delete GL
    // names in, but it still gives back its owner.
    if (device()) {
        device()->forgetSurface(this);
        if (bindContext())
            releaseGL();
    }
    // This comes last because it may drop the owner's final reference and destroy it.
    if (m_owner)
        m_owner->release();
}

HResult SurfaceImpl::create()
{
    if (m_kind == KindMemory) {
        const bool strict = device()->strict();
        m_memory.pitch = lockPitch(m_format, m_width, strict);
        // The product is taken in 64 bits, so a large surface cannot wrap to a small size and slip
        // under the limit.
        uint64_t total = uint64_t(m_memory.pitch) * rowCount(m_format, m_height);
        if (total > MaxAllocation)
            return E_OUTOFMEMORY;
        try {
            // In strict mode a caller that reads before writing gets 0xCD bytes, not zeros.
            m_memory.bytes.assign(size_t(total), strict ? 0xCD : 0);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        m_memory.slicePitch = uint32_t(total);
        return D3D_OK;
    }
    // A texture level has no storage of its own to create, since the texture holds it.
    if (m_kind != KindRenderbuffer)
        return D3D_OK;
    // The budget is checked before any GL name exists, so a refusal here leaves nothing to undo.
    if (m_pool == Pool::Default && !device()->fitsTextureMemory(this, defaultPoolBytes()))
        return D3DERR_OUTOFVIDEOMEMORY;
    device()->makeCurrent();
    clearGLErrors();
    // If the storage call fails the name stays in m_renderbuffer, and releaseGL deletes it later.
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

// Direct3D's Reset fails while default pool resources are alive. Surfaces owned by the device do
// not count, and neither do texture levels, whose storage is the texture's.
bool SurfaceImpl::blocksReset() const
{
    if (m_deviceOwned || m_kind == KindTextureLevel)
        return false;
    return m_pool == Pool::Default;
}

uint64_t SurfaceImpl::defaultPoolBytes() const
{
    // A texture level answers 0 because the memory is not the surface's own.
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

// Texture levels pass straight on to the texture's lock. Of the other kinds only plain memory can
// be locked: a renderbuffer is refused even with a valid rectangle. One lock may be open at a
// time.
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
    // Left and top are turned into whole blocks before scaling. With 4x4 blocks of 8 bytes, left 8
    // and top 4 give one pitch plus 2 * 8 = 16 bytes.
    locked->bits = m_memory.bytes.data() + uint64_t(box.top / blockSize(m_format)) * m_memory.pitch +
                   uint64_t(box.left / blockSize(m_format)) * elementBytes(m_format);
    // The pitch is that of the whole surface, also when only a part is locked, so rows of the
    // rectangle lie this far apart.
    locked->pitch = int32_t(m_memory.pitch);
    m_memory.locked = true;
    return D3D_OK;
}

HResult SurfaceImpl::unlockRect()
{
    if (m_kind == KindTextureLevel)
        return m_texture->unlock(m_face, m_level);
    // An unlock without a matching lock is an error, as is any unlock of a renderbuffer.
    if (m_kind != KindMemory || !m_memory.locked)
        return D3DERR_INVALIDCALL;
    m_memory.locked = false;
    return D3D_OK;
}

// The result is null for a renderbuffer, which has no system memory, so callers must check it.
LevelMemory* SurfaceImpl::memory()
{
    if (m_kind == KindMemory)
        return &m_memory;
    if (m_kind == KindTextureLevel)
        return m_texture->memory(m_face, m_level);
    return nullptr;
}

// Packs what identifies an attachment into one number. Bit 63 marks renderbuffers; a texture's
// 32-bit name shifted by 24 ends at bit 55, so the two kinds never collide. Texture 5, face 2,
// level 1 gives 0x5020001. Plain memory answers 0.
uint64_t SurfaceImpl::attachmentKey() const
{
    if (m_kind == KindRenderbuffer)
        return (uint64_t(1) << 63) | m_renderbuffer;
    if (m_kind == KindTextureLevel)
        return (uint64_t(m_texture->glName()) << 24) | (uint64_t(m_face) << 16) | m_level;
    return 0;
}

} // namespace d3d9
