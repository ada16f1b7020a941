// Sized 2D and cube textures in any pool. Default-pool textures follow the device through a
// loss; managed ones are left to the layer.
#pragma once

#include "core/src/String"
#include "d3d/DeviceLostHandler.h"
#include "platform/d3d9/D3D9.h"

#include <cstdint>

namespace d3d {

class BaseTexture
{
public:
    virtual ~BaseTexture() {}

    BaseTexture(const BaseTexture&) = delete;
    BaseTexture& operator=(const BaseTexture&) = delete;

    int getWidth() const { return m_width; }
    int getHeight() const { return m_height; }
    int getDepth() const { return m_depth; }
    // The texture's own count (GetLevelCount), also while a default-pool texture is lost.
    int getLevels() const { return m_levels; }
    d3d9::Format::Type getFormat() const { return m_format; }
    // Null while a default-pool texture is lost.
    d3d9::BaseTexture9* getD3DTexture() const { return m_texture; }
    const core::String& getName() const { return m_name; }

protected:
    BaseTexture() = default;

    int m_width = 0;
    int m_height = 0;
    int m_depth = 1;
    int m_levels = 0;
    d3d9::Format::Type m_format = d3d9::Format::Unknown;
    d3d9::BaseTexture9* m_texture = nullptr;
    core::String m_name;
};

class Texture2D : public BaseTexture, public DeviceLostHandler
{
public:
    // Levels 0 asks for the full chain; a render target always lives in the default pool.
    Texture2D(int width, int height, int levels, d3d9::Format::Type format, uint32_t usage,
              d3d9::Pool::Type pool);
    ~Texture2D() override;

    void recreateDeviceObjects() override;
    void destroyDeviceObjects() override;

    d3d9::LockedRect9 lockRect(int level);
    void unlockRect(int level);
    // A new reference: the caller releases it.
    d3d9::Surface9* getSurfaceLevel(int level);
    // Fills every lower level from level 0.
    void generateMipmaps();

    d3d9::Texture9* getD3DTexture2D() const { return m_texture2D; }
    uint32_t getUsage() const { return m_usage; }
    d3d9::Pool::Type getPool() const { return m_pool; }

private:
    // As asked at creation, for the reset's CreateTexture.
    int m_requestedLevels = 0;
    d3d9::Texture9* m_texture2D = nullptr;
    uint32_t m_usage = 0;
    d3d9::Pool::Type m_pool = d3d9::Pool::Default;
};

class TextureCube : public BaseTexture, public DeviceLostHandler
{
public:
    TextureCube(int size, int levels, d3d9::Format::Type format, uint32_t usage,
              d3d9::Pool::Type pool);
    // A managed texture from a DDS file of the virtual file system; never registered.
    explicit TextureCube(const char* path);
    ~TextureCube() override;

    void recreateDeviceObjects() override;
    void destroyDeviceObjects() override;

    d3d9::LockedRect9 lockRect(int face, int level);
    void unlockRect(int face, int level);
    // A new reference: the caller releases it.
    d3d9::Surface9* getCubeMapSurface(int face, int level);

    d3d9::CubeTexture9* getD3DTextureCube() const { return m_textureCube; }
    uint32_t getUsage() const { return m_usage; }
    d3d9::Pool::Type getPool() const { return m_pool; }

private:
    int m_requestedLevels = 0;
    d3d9::CubeTexture9* m_textureCube = nullptr;
    uint32_t m_usage = 0;
    d3d9::Pool::Type m_pool = d3d9::Pool::Default;
};

// A managed volume texture from a DDS file of the virtual file system.
class Texture3D : public BaseTexture
{
public:
    explicit Texture3D(const char* path);
    ~Texture3D() override;

    d3d9::VolumeTexture9* getD3DTexture3D() const { return m_texture3D; }

private:
    d3d9::VolumeTexture9* m_texture3D = nullptr;
};

} // namespace d3d
