// The textures: what 2D, cube and volume textures share, then each interface.

#include "platform/d3d9/Resources9.h"

#include "platform/d3d9/Device9Impl.h"
#include "platform/d3d9/Resources9Internal.h"
#include "platform/gl/GL.h"

#include <cstring>
#include <limits>
#include <new>

namespace d3d9 {

namespace {

// One texel of the strict poison: magenta for 8- and 16-bit colour, NaN for floats.
std::vector<uint8_t> poisonTexel(const FormatInfo& format)
{
    std::vector<uint8_t> texel(format.bytesPerTexel, 0);
    // Stores the low byte first: 0x7E00 becomes the bytes 00 7E.
    auto put16 = [&](size_t at, uint16_t v) {
        texel[at] = uint8_t(v);
        texel[at + 1] = uint8_t(v >> 8);
    };
    switch (format.format) {
    case Format::A8R8G8B8:
    case Format::X8R8G8B8: texel = {0xFF, 0x00, 0xFF, 0xFF}; break;
    case Format::A8: texel = {0xFF}; break;
    // Read as a little-endian word this is 0xFFF003FF: alpha 3, red 0x3FF, green 0, blue 0x3FF.
    case Format::A2R10G10B10: texel = {0xFF, 0x03, 0xF0, 0xFF}; break;
    case Format::A16B16G16R16: put16(0, 0xFFFF); put16(2, 0); put16(4, 0xFFFF); put16(6, 0xFFFF); break;
    case Format::G16R16: put16(0, 0xFFFF); put16(2, 0); break;
    case Format::R16F:
    case Format::G16R16F:
    case Format::A16B16G16R16F:
        // 0x7E00 is a quiet NaN in half precision: exponent bits all set and the top mantissa bit
        // set. Every 16-bit channel gets it.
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
    // Formats without a case keep their texel size and get 0xCD in every byte.
    default: std::memset(texel.data(), 0xCD, texel.size()); break;
    }
    return texel;
}

// Writes only the width texels of each row, so padding up to the pitch keeps its value.
// Block-compressed formats have no single texel to repeat and are left alone.
void fillPoison(const FormatInfo& format, uint8_t* rows, uint32_t pitch, uint32_t width, uint32_t rowCount)
{
    if (format.compressed || format.bytesPerTexel == 0)
        return;
    std::vector<uint8_t> texel = poisonTexel(format);
    for (uint32_t y = 0; y < rowCount; ++y) {
        // The 64-bit product keeps the offset from wrapping on large images.
        uint8_t* row = rows + uint64_t(y) * pitch;
        for (uint32_t x = 0; x < width; ++x)
            std::memcpy(row + uint64_t(x) * texel.size(), texel.data(), texel.size());
    }
}

// GL numbers the six cube faces consecutively, so the face index is simply added: face 2 gives
// GL_TEXTURE_CUBE_MAP_POSITIVE_Y. The other kinds have one target and ignore the face.
uint32_t faceTarget(uint32_t kind, uint32_t face)
{
    if (kind == TextureObject::KindCube)
        return GL_TEXTURE_CUBE_MAP_POSITIVE_X + face;
    return kind == TextureObject::KindVolume ? GL_TEXTURE_3D : GL_TEXTURE_2D;
}

} // namespace

// ---- TextureObject

TextureObject::TextureObject(DeviceImpl* device, Kind kind, const FormatInfo& format, uint32_t width, uint32_t height,
                             uint32_t depth, uint32_t levels, uint32_t usage, Pool::Type pool)
    : DeviceChild(device), m_kind(kind), m_format(format), m_width(width), m_height(height), m_depth(depth),
      m_levels(levels), m_usage(usage), m_pool(pool)
{
}

TextureObject::~TextureObject()
{
    // Without a device there is neither a registration to undo nor a context to delete in. The
    // device forgets the texture first, while the object is still whole, and the GL name goes only
    // if the context can be bound.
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
    // Zero marks the GL side as gone: a second call deletes nothing, and unlock() and upload()
    // then skip GL.
    m_texture = 0;
}

bool TextureObject::lockable() const
{
    // Decides in create() which textures get a CPU copy, and in lock() which may be locked. A
    // Default texture qualifies only if it is dynamic and not a render target.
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
    // Levels of one face lie together: with 4 levels, face 2 level 1 is entry 2 * 4 + 1 = 9.
    // Textures without a CPU copy give null, as do indices out of range.
    if (m_memory.empty() || face >= faces() || level >= m_levels)
        return nullptr;
    return &m_memory[face * m_levels + level];
}

LevelMemory* TextureObject::memory(uint32_t face, uint32_t level)
{
    // The cast is sound because this overload runs on a non-const object; it shares the bounds
    // checks above.
    return const_cast<LevelMemory*>(static_cast<const TextureObject*>(this)->memory(face, level));
}

HResult TextureObject::create()
{
    const bool strict = device()->strict();
    uint64_t bytes = 0;
    // The size of all levels and faces is summed before anything is allocated, so an oversized
    // request fails without side effects.
    for (uint32_t level = 0; level < m_levels; ++level)
        bytes += levelBytes(m_format, levelWidth(level), levelHeight(level), levelDepth(level)) * faces();
    if (bytes > MaxAllocation * 4)
        return E_OUTOFMEMORY;
    // Only Default textures are held against the device's texture memory. m_bytes is set once both
    // limits have been passed.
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
                    // slicePitch has 32 bits, so the size is checked while still in 64 bits,
                    // before it is narrowed.
                    if (slice > std::numeric_limits<uint32_t>::max() || total > MaxAllocation)
                        return E_OUTOFMEMORY;
                    m.slicePitch = uint32_t(slice);
                    m.bytes.assign(size_t(total), strict ? 0xCD : 0x00);
                    // The buffer starts as 0xCD throughout, then the real bytes of each row are
                    // cleared. Only padding keeps 0xCD: a 20-byte row at pitch 32 would leave 12
                    // such bytes.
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
    // A SystemMem texture ends here, with a CPU copy and no GL name; copyFrom() reads from it.
    if (m_pool == Pool::SystemMem)
        return D3D_OK;

    device()->makeCurrent();
    // Errors left by earlier calls are dropped here, ahead of the allocation that
    // allocationResult() judges below.
    clearGLErrors();
    glGenTextures(1, &m_texture);
    uint32_t target = glTarget();
    glBindTexture(target, m_texture);
    glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
    // GL's default maximum level is 1000, so a chain that stops before 1x1 would count as
    // incomplete and not sample properly.
    glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, GLint(m_levels - 1));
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
                // Null data reserves storage without defining its contents; texels arrive later
                // through upload().
                glCompressedTexImage2D(at, GLint(level), m_format.glInternalFormat, w, h, 0,
                                       GLsizei(levelBytes(m_format, uint32_t(w), uint32_t(h))), nullptr);
            } else {
                glTexImage2D(at, GLint(level), GLint(m_format.glInternalFormat), w, h, 0, m_format.glFormat,
                             m_format.glType, nullptr);
            }
        }
    }
    // The decoded volume already holds plain RGBA, so the swizzle meant for the format's own
    // layout must not be applied to it.
    if (!decodedVolume) {
        glTexParameteri(target, GL_TEXTURE_SWIZZLE_R, m_format.swizzle[0]);
        glTexParameteri(target, GL_TEXTURE_SWIZZLE_G, m_format.swizzle[1]);
        glTexParameteri(target, GL_TEXTURE_SWIZZLE_B, m_format.swizzle[2]);
        glTexParameteri(target, GL_TEXTURE_SWIZZLE_A, m_format.swizzle[3]);
    }
    glBindTexture(target, 0);
    if (HResult hr = allocationResult(); hr != D3D_OK)
        return hr;
    // This has to follow the allocation, since poison() writes through upload() into the finished
    // texture.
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
            // The format is uncompressed here, so the slices of a volume are treated as rows of
            // one tall image: height 8 and depth 4 give 32 rows.
            uint32_t w = levelWidth(level), h = levelHeight(level) * levelDepth(level);
            // With a CPU copy, the copy is poisoned and then uploaded, so a lock shows the same
            // texels as GL. Otherwise a temporary buffer without padding serves.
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
    // A level takes one lock at a time, whatever box was asked for; unlock() clears the mark.
    if (m->locked) {
        layer().strictFailure("LockRect of a level that is already locked");
        return D3DERR_INVALIDCALL;
    }
    uint32_t w = levelWidth(level), h = levelHeight(level), d = levelDepth(level);
    Box9 whole{0, 0, w, h, 0, d};
    const Box9& b = box ? *box : whole;
    // The box is checked before the offset is computed, since the pointer handed out is not
    // checked again.
    if (!validBox(m_format, b, w, h, d))
        return D3DERR_INVALIDCALL;
    // Left and top are turned into whole blocks. With a block size of 4 and 8-byte elements, left
    // 8 and top 4 in slice 0 give one pitch plus 16 bytes.
    uint64_t at = uint64_t(b.front) * m->slicePitch + uint64_t(b.top / blockSize(m_format)) * m->pitch +
                  uint64_t(b.left / blockSize(m_format)) * elementBytes(m_format);
    out.bits = m->bytes.data() + at;
    out.rowPitch = int32_t(m->pitch);
    out.slicePitch = int32_t(m->slicePitch);
    m->locked = true;
    // Remembered for unlock(), which skips the upload after a read-only lock.
    m->readOnly = (flags & Lock::ReadOnly) != 0;
    return D3D_OK;
}

HResult TextureObject::unlock(uint32_t face, uint32_t level)
{
    LevelMemory* m = memory(face, level);
    if (!m || !m->locked)
        return D3DERR_INVALIDCALL;
    m->locked = false;
    // The whole level is uploaded, not just the locked box. Without a texture or context the call
    // still succeeds and the writes stay in the CPU copy.
    if (!m->readOnly && m_texture && bindContext())
        uploadLevel(face, level);
    return D3D_OK;
}

void TextureObject::uploadLevel(uint32_t face, uint32_t level)
{
    const LevelMemory* m = memory(face, level);
    if (m)
        upload(face, level, m->bytes.data(), m->pitch);
}

// Sends one level to GL from either the texture's own CPU copy or a caller's rows. Which of the
// two it is, is told by comparing data with the copy's address, and this also settles how far
// apart slices lie.
void TextureObject::upload(uint32_t face, uint32_t level, const uint8_t* data, uint32_t pitch)
{
    uint32_t w = levelWidth(level), h = levelHeight(level), d = levelDepth(level);
    uint32_t rows = rowCount(m_format, h);
    uint64_t row = rowBytes(m_format, w);
    LevelMemory* m = memory(face, level);
    // Rows from outside go into the CPU copy first, so later locks see what GL holds.
    // uploadLevel() passes the copy itself, which needs no copying.
    if (m && m->bytes.data() != data) {
        // Outside slices follow each other without a gap: with 4 rows per slice, slice 2 row 1 is
        // source row 2 * 4 + 1 = 9.
        for (uint32_t z = 0; z < d; ++z)
            for (uint32_t y = 0; y < rows; ++y)
                std::memcpy(&m->bytes[size_t(uint64_t(z) * m->slicePitch + uint64_t(y) * m->pitch)],
                            data + (uint64_t(z) * rows + y) * pitch, size_t(row));
    }
    // Tested only now, so that the CPU copy is up to date even when GL cannot be reached.
    if (!m_texture || !bindContext())
        return;
    layer().count(Counter::TextureUploads);
    uint32_t target = glTarget();
    glBindTexture(target, m_texture);
    // Rows may have any byte length; GL's default alignment of 4 would make it skip bytes after
    // some of them.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    uint32_t at = faceTarget(m_kind, face);
    // Slices of a volume from a CPU copy lie slicePitch apart; elsewhere rows * pitch.
    uint64_t slicePitch = (m && m->bytes.data() == data) ? m->slicePitch : uint64_t(rows) * pitch;
    if (m_format.compressed) {
        std::vector<uint8_t> tight(size_t(row * rows * (m_kind == KindVolume ? 1 : d)));
        // Matches the RGBA storage that create() made for compressed volumes. One slice is decoded
        // at a time, so the scratch buffer need hold only one.
        if (m_kind == KindVolume) {
            std::vector<uint8_t> rgba(size_t(w) * h * 4);
            for (uint32_t z = 0; z < d; ++z) {
                decompressDxt(m_format, data + z * slicePitch, pitch, w, h, rgba.data());
                glTexSubImage3D(at, GLint(level), 0, 0, GLint(z), GLsizei(w), GLsizei(h), 1, GL_RGBA,
                                GL_UNSIGNED_BYTE, rgba.data());
            }
        } else {
            // Row padding is dropped, because GL expects exactly the bytes of the blocks.
            for (uint32_t y = 0; y < rows; ++y)
                std::memcpy(&tight[size_t(y * row)], data + uint64_t(y) * pitch, size_t(row));
            glCompressedTexSubImage2D(at, GLint(level), 0, 0, GLsizei(w), GLsizei(h), m_format.glInternalFormat,
                                      GLsizei(tight.size()), tight.data());
        }
    } else {
        // GL counts this in texels, not bytes: pitch 256 with 4-byte texels gives 64. The pitch
        // therefore has to be a whole number of texels.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(pitch / m_format.bytesPerTexel));
        if (m_kind == KindVolume) {
            // Counted in rows: a slice pitch of 2048 at pitch 256 gives 8.
            glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, GLint(slicePitch / pitch));
            glTexSubImage3D(at, GLint(level), 0, 0, 0, GLsizei(w), GLsizei(h), GLsizei(d), m_format.glFormat,
                            m_format.glType, data);
            glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
        } else {
            glTexSubImage2D(at, GLint(level), 0, 0, GLsizei(w), GLsizei(h), m_format.glFormat, m_format.glType, data);
        }
        // Unpack settings belong to the context, not the texture, so leaving them would skew later
        // uploads.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(target, 0);
}

HResult TextureObject::copyFrom(const TextureObject& source)
{
    // Formats are compared by address, so both textures must refer to the same FormatInfo object.
    // The source may have more levels; the extra ones are not copied.
    if (source.m_kind != m_kind || &source.m_format != &m_format || source.m_width != m_width ||
        source.m_height != m_height || source.m_depth != m_depth || source.m_levels < m_levels)
        return D3DERR_INVALIDCALL;
    // Copies go one way, from SystemMem to Default.
    if (source.m_pool != Pool::SystemMem || m_pool != Pool::Default || source.m_memory.empty())
        return D3DERR_INVALIDCALL;
    for (uint32_t face = 0; face < faces(); ++face)
        for (uint32_t level = 0; level < m_levels; ++level) {
            // Cannot be null: kinds match, the source has at least as many levels, and its memory
            // is not empty.
            const LevelMemory* m = source.memory(face, level);
            upload(face, level, m->bytes.data(), m->pitch);
        }
    return D3D_OK;
}

TextureObject* textureObject(BaseTexture9* texture)
{
    // Gives null for a null texture and for one not built on TextureObject.
    return texture ? dynamic_cast<TextureObject*>(texture) : nullptr;
}

// ---- The three texture interfaces

HResult TextureImpl::lockRect(uint32_t level, LockedRect9* locked, const Rect9* rect, uint32_t flags)
{
    // A 2D texture has a single face, number 0.
    return lockLevelRect(*this, 0, level, locked, rect, flags);
}

HResult TextureImpl::getSurfaceLevel(uint32_t level, Surface9** surface)
{
    if (!surface || level >= levels())
        return D3DERR_INVALIDCALL;
    // Each successful call makes a new surface object, so asking twice for one level yields two
    // different pointers.
    if (!device())
        return D3DERR_INVALIDCALL;
    *surface = new SurfaceImpl(device(), this, this, 0, level);
    return D3D_OK;
}

HResult CubeTextureImpl::lockRect(CubeFace::Type face, uint32_t level, LockedRect9* locked, const Rect9* rect,
                                  uint32_t flags)
{
    // Refused here, before the face is used as an index.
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
    // Filled by hand because the description of a volume also carries a depth.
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
    // Tested before the dereference that binds the reference; lock() checks the level, box and
    // lock state.
    if (!locked)
        return D3DERR_INVALIDCALL;
    return lock(0, level, box, flags, *locked);
}

} // namespace d3d9
