// The objects a device creates: surfaces, textures, buffers, declarations, shaders, swap chains.
// Each registers with its device, which deletes the GL names of those still alive when it dies
// first; a later release then only frees memory.
#pragma once

#include "platform/d3d9/Formats.h"
#include "platform/d3d9/Layer.h"
#include "platform/d3d9/ShaderBlob.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace d3d9 {

class DeviceImpl;

class DeviceChild {
public:
    explicit DeviceChild(DeviceImpl* device);
    virtual ~DeviceChild();
    DeviceChild(const DeviceChild&) = delete;
    DeviceChild& operator=(const DeviceChild&) = delete;

    // Deletes the GL names; the device's context is current. Called once, by the destructor or
    // by a dying device.
    virtual void releaseGL() = 0;
    // Holds DEFAULT-pool memory that a Reset would lose: such objects make Reset fail.
    virtual bool blocksReset() const { return false; }
    // DEFAULT-pool bytes, for the available texture memory.
    virtual uint64_t defaultPoolBytes() const { return 0; }
    // MANAGED-pool texture bytes: reported as used, yet never a reason to refuse a DEFAULT-pool
    // object (Direct3D evicts them to make room).
    virtual uint64_t managedBytes() const { return 0; }

    DeviceImpl* device() const { return m_device; }
    // The control record of the device's Direct3D object; it outlives the device.
    ControlImpl& layer() const { return *m_control; }
    uint64_t id() const { return m_id; }
    // Resource9::getDevice for the resources built on this.
    HResult referenceDevice(Device9** device) const;
    // The device is gone: forget it (its context is current while this runs).
    void orphan()
    {
        releaseGL();
        m_device = nullptr;
    }

protected:
    // True, with the device's context current, while the device lives.
    bool bindContext();

private:
    DeviceImpl* m_device;
    std::shared_ptr<ControlImpl> m_control;
    uint64_t m_id;
};

// One level (and face) of a texture's storage on the CPU: rows `pitch` bytes apart.
struct LevelMemory {
    std::vector<uint8_t> bytes;
    uint32_t pitch = 0;
    uint32_t slicePitch = 0;
    bool locked = false;
    // Locked with Lock::ReadOnly: its unlock has nothing to upload.
    bool readOnly = false;
};

// What 2D, cube and volume textures share.
class TextureObject : public DeviceChild {
public:
    enum Kind { Kind2D, KindCube, KindVolume };

    TextureObject(DeviceImpl* device, Kind kind, const FormatInfo& format, uint32_t width, uint32_t height,
                  uint32_t depth, uint32_t levels, uint32_t usage, Pool::Type pool);
    ~TextureObject() override;

    // Allocates the CPU copies and the GL texture; E_OUTOFMEMORY when memory fails.
    HResult create();
    void releaseGL() override;
    bool blocksReset() const override { return m_pool == Pool::Default; }
    uint64_t defaultPoolBytes() const override { return m_pool == Pool::Default ? m_bytes : 0; }
    uint64_t managedBytes() const override { return m_pool == Pool::Managed ? m_bytes : 0; }

    HResult lock(uint32_t face, uint32_t level, const Box9* box, uint32_t flags, LockedBox9& out);
    HResult unlock(uint32_t face, uint32_t level);
    HResult levelDesc(uint32_t level, SurfaceDesc9* desc) const;
    // Writes the level from rows `pitch` bytes apart into the GL texture (and the CPU copy).
    void upload(uint32_t face, uint32_t level, const uint8_t* data, uint32_t pitch);
    // From another texture of the same shape (UpdateTexture).
    HResult copyFrom(const TextureObject& source);

    Kind kind() const { return m_kind; }
    uint32_t glTarget() const;
    uint32_t glName() const { return m_texture; }
    const FormatInfo& format() const { return m_format; }
    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }
    uint32_t depth() const { return m_depth; }
    uint32_t levels() const { return m_levels; }
    uint32_t usage() const { return m_usage; }
    Pool::Type pool() const { return m_pool; }
    uint32_t faces() const { return m_kind == KindCube ? 6 : 1; }
    bool isRenderTarget() const { return (m_usage & Usage::RenderTarget) != 0; }
    const LevelMemory* memory(uint32_t face, uint32_t level) const;
    LevelMemory* memory(uint32_t face, uint32_t level);
    uint32_t levelWidth(uint32_t level) const { return levelExtent(m_width, level); }
    uint32_t levelHeight(uint32_t level) const { return levelExtent(m_height, level); }
    uint32_t levelDepth(uint32_t level) const { return m_kind == KindVolume ? levelExtent(m_depth, level) : 1; }
    // The whole storage's contents are new: strict mode poisons them.
    void poison();

private:
    bool lockable() const;
    void uploadLevel(uint32_t face, uint32_t level);

    Kind m_kind;
    const FormatInfo& m_format;
    uint32_t m_width, m_height, m_depth, m_levels, m_usage;
    Pool::Type m_pool;
    uint32_t m_texture = 0;
    uint64_t m_bytes = 0;
    std::vector<LevelMemory> m_memory; // face-major; empty without a CPU copy
};

class TextureImpl final : public Counted<Texture9>, public TextureObject {
public:
    Control9* control() override { return &layer(); }
    using TextureObject::TextureObject;
    ResourceType::Type getType() override { return ResourceType::Texture; }
    HResult getDevice(Device9** device) override { return referenceDevice(device); }
    uint32_t getLevelCount() override { return levels(); }
    HResult getLevelDesc(uint32_t level, SurfaceDesc9* desc) override { return levelDesc(level, desc); }
    HResult lockRect(uint32_t level, LockedRect9* locked, const Rect9* rect, uint32_t flags) override;
    HResult unlockRect(uint32_t level) override { return unlock(0, level); }
    HResult getSurfaceLevel(uint32_t level, Surface9** surface) override;
};

class CubeTextureImpl final : public Counted<CubeTexture9>, public TextureObject {
public:
    Control9* control() override { return &layer(); }
    using TextureObject::TextureObject;
    ResourceType::Type getType() override { return ResourceType::CubeTexture; }
    HResult getDevice(Device9** device) override { return referenceDevice(device); }
    uint32_t getLevelCount() override { return levels(); }
    HResult getLevelDesc(uint32_t level, SurfaceDesc9* desc) override { return levelDesc(level, desc); }
    HResult lockRect(CubeFace::Type face, uint32_t level, LockedRect9* locked, const Rect9* rect,
                     uint32_t flags) override;
    HResult unlockRect(CubeFace::Type face, uint32_t level) override;
    HResult getCubeMapSurface(CubeFace::Type face, uint32_t level, Surface9** surface) override;
};

class VolumeTextureImpl final : public Counted<VolumeTexture9>, public TextureObject {
public:
    Control9* control() override { return &layer(); }
    using TextureObject::TextureObject;
    ResourceType::Type getType() override { return ResourceType::VolumeTexture; }
    HResult getDevice(Device9** device) override { return referenceDevice(device); }
    uint32_t getLevelCount() override { return levels(); }
    HResult getLevelDesc(uint32_t level, VolumeDesc9* desc) override;
    HResult lockBox(uint32_t level, LockedBox9* locked, const Box9* box, uint32_t flags) override;
    HResult unlockBox(uint32_t level) override { return unlock(0, level); }
};

// The texture object behind a Direct3D base texture, or null.
TextureObject* textureObject(BaseTexture9* texture);

// A surface: a level of a texture, a renderbuffer (back buffers, depth-stencil surfaces) or
// plain system memory.
class SurfaceImpl final : public Counted<Surface9>, public DeviceChild {
public:
    Control9* control() override { return &layer(); }
    enum Kind { KindTextureLevel, KindRenderbuffer, KindMemory };

    // A level of a texture; holds a reference to it.
    SurfaceImpl(DeviceImpl* device, Unknown9* owner, TextureObject* texture, uint32_t face, uint32_t level);
    // A renderbuffer or memory surface of its own.
    SurfaceImpl(DeviceImpl* device, Kind kind, const FormatInfo& format, uint32_t width, uint32_t height,
                uint32_t usage, Pool::Type pool);
    ~SurfaceImpl() override;

    HResult create();
    void releaseGL() override;
    bool blocksReset() const override;
    uint64_t defaultPoolBytes() const override;

    ResourceType::Type getType() override { return ResourceType::Surface; }
    HResult getDevice(Device9** device) override { return referenceDevice(device); }
    HResult getDesc(SurfaceDesc9* desc) override;
    HResult lockRect(LockedRect9* locked, const Rect9* rect, uint32_t flags) override;
    HResult unlockRect() override;

    Kind kind() const { return m_kind; }
    const FormatInfo& format() const { return m_format; }
    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }
    uint32_t usage() const { return m_usage; }
    Pool::Type pool() const { return m_pool; }
    TextureObject* texture() const { return m_texture; }
    uint32_t face() const { return m_face; }
    uint32_t level() const { return m_level; }
    uint32_t renderbuffer() const { return m_renderbuffer; }
    // Rows of a memory surface or of a texture level's CPU copy; null without one.
    LevelMemory* memory();
    // Surfaces the device owns itself (back buffers, the automatic depth surface) do not block a
    // Reset through the device's own references.
    void setDeviceOwned(bool owned) { m_deviceOwned = owned; }
    bool deviceOwned() const { return m_deviceOwned; }
    // The GL attachment this surface names, comparable across surface objects.
    uint64_t attachmentKey() const;
    void poison();

private:
    Kind m_kind;
    const FormatInfo& m_format;
    uint32_t m_width, m_height, m_usage;
    Pool::Type m_pool;
    Unknown9* m_owner = nullptr;
    TextureObject* m_texture = nullptr;
    uint32_t m_face = 0, m_level = 0;
    uint32_t m_renderbuffer = 0;
    LevelMemory m_memory;
    bool m_deviceOwned = false;
};

// Vertex and index buffers.
class BufferObject : public DeviceChild {
public:
    BufferObject(DeviceImpl* device, uint32_t target, uint32_t length, uint32_t usage, Pool::Type pool);
    ~BufferObject() override;

    HResult create();
    void releaseGL() override;
    bool blocksReset() const override { return m_pool == Pool::Default && (m_usage & Usage::Dynamic); }
    uint64_t defaultPoolBytes() const override { return 0; }

    HResult lockRange(uint32_t offset, uint32_t size, void** data, uint32_t flags);
    HResult unlockRange();
    uint32_t glName() const { return m_buffer; }
    uint32_t length() const { return m_length; }
    bool locked() const { return m_locked; }
    // A CPU copy (managed and system-memory buffers), for read-only locks.
    const std::vector<uint8_t>& shadow() const { return m_shadow; }

private:
    uint32_t m_target, m_length, m_usage;
    Pool::Type m_pool;
    uint32_t m_buffer = 0;
    std::vector<uint8_t> m_shadow;
    bool m_locked = false;
    bool m_mapped = false;
    uint32_t m_lockOffset = 0, m_lockSize = 0, m_lockFlags = 0;
};

class VertexBufferImpl final : public Counted<VertexBuffer9>, public BufferObject {
public:
    Control9* control() override { return &layer(); }
    VertexBufferImpl(DeviceImpl* device, uint32_t length, uint32_t usage, Pool::Type pool);
    ResourceType::Type getType() override { return ResourceType::VertexBuffer; }
    HResult getDevice(Device9** device) override { return referenceDevice(device); }
    HResult lock(uint32_t offset, uint32_t size, void** data, uint32_t flags) override
    {
        return lockRange(offset, size, data, flags);
    }
    HResult unlock() override { return unlockRange(); }
};

class IndexBufferImpl final : public Counted<IndexBuffer9>, public BufferObject {
public:
    Control9* control() override { return &layer(); }
    IndexBufferImpl(DeviceImpl* device, uint32_t length, uint32_t usage, Format::Type format, Pool::Type pool);
    ResourceType::Type getType() override { return ResourceType::IndexBuffer; }
    HResult getDevice(Device9** device) override { return referenceDevice(device); }
    HResult lock(uint32_t offset, uint32_t size, void** data, uint32_t flags) override
    {
        return lockRange(offset, size, data, flags);
    }
    HResult unlock() override { return unlockRange(); }
    uint32_t indexSize() const { return m_indexSize; }

private:
    uint32_t m_indexSize;
};

class VertexDeclarationImpl final : public Counted<VertexDeclaration9>, public DeviceChild {
public:
    Control9* control() override { return &layer(); }
    VertexDeclarationImpl(DeviceImpl* device, std::vector<VertexElement9> elements);
    ~VertexDeclarationImpl() override;
    void releaseGL() override;
    const std::vector<VertexElement9>& elements() const { return m_elements; }
    // The declaration's vertex array object, made on first use.
    uint32_t vertexArray();

private:
    std::vector<VertexElement9> m_elements;
    uint32_t m_vertexArray = 0;
};

// Vertex and pixel shaders: the checked blob and the compiled GL stage.
class ShaderObject : public DeviceChild {
public:
    ShaderObject(DeviceImpl* device, ShaderBlob blob);
    ~ShaderObject() override;
    void releaseGL() override;

    const ShaderBlob& blob() const { return m_blob; }
    // The vertex stage (vertex shaders) or a check compile with every input (pixel shaders).
    uint32_t stage() const { return m_stage; }
    void setStage(uint32_t stage) { m_stage = stage; }
    // Programs cache by the never-reused id, so a new shader at a released one's address is
    // never mistaken for it.
    uint64_t shaderId() const { return id(); }

private:
    ShaderBlob m_blob;
    uint32_t m_stage = 0;
};

class VertexShaderImpl final : public Counted<VertexShader9>, public ShaderObject {
public:
    using ShaderObject::ShaderObject;
    Control9* control() override { return &layer(); }
};

class PixelShaderImpl final : public Counted<PixelShader9>, public ShaderObject {
public:
    using ShaderObject::ShaderObject;
    Control9* control() override { return &layer(); }
};

class SwapChainImpl final : public Counted<SwapChain9>, public DeviceChild {
public:
    Control9* control() override { return &layer(); }
    SwapChainImpl(DeviceImpl* device, SurfaceImpl* backBuffer, WindowHandle window, uint32_t interval);
    ~SwapChainImpl() override;
    void releaseGL() override {}
    bool blocksReset() const override { return true; }

    HResult present(const Rect9* sourceRect, const Rect9* destRect, const WindowHandle* destWindowOverride,
                    const void* dirtyRegion, uint32_t flags) override;
    HResult getBackBuffer(uint32_t index, BackBufferType::Type type, Surface9** surface) override;

private:
    SurfaceImpl* m_backBuffer;
    WindowHandle m_window;
    uint32_t m_interval;
};

} // namespace d3d9
