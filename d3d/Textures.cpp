/*
 * Creates Direct3D 9 textures: 2D and cube ones from a given size and format, cube and volume ones
 * from a file read whole into memory. The sized constructors store their parameters first, because
 * recreateDeviceObjects builds from those fields, at construction as well as after a device reset.
 * Default-pool textures register with g_device for that reset and unregister in their destructors;
 * managed ones do neither. Each class holds its reference in a typed pointer, and the base's
 * m_texture is a second, uncounted pointer to the same object that must be set and cleared along
 * with it.
 */
#include "d3d/Textures.h"

#include "d3d/ComPtr.h"
#include "d3d/Device.h"
#include "d3d/Errors.h"

#include "core/src/Exception"
#include "core/src/FileSystem"
#include "core/src/ScopedPtr"
#include "platform/DdsLayout.h"
#include "platform/d3dx9/D3DX9.h"

#include <algorithm>
#include <memory>

namespace d3d {

namespace {

// A render target lives in the default pool whatever the caller asked for.
d3d9::Pool::Type effectivePool(uint32_t usage, d3d9::Pool::Type pool)
{
    // Direct3D 9 accepts render targets only in the default pool, so a managed request would fail
    // at creation.
    return (usage & d3d9::Usage::RenderTarget) ? d3d9::Pool::Default : pool;
}

// The whole DDS file through the virtual file system; throws its "File not found: %s", and for a
// file longer than the largest texture a reader takes, before reading it.
std::unique_ptr<char[]> readWholeFile(const char* path, int& size)
{
    // Computed in 64 bits so that the sum and the comparison below cannot overflow an int.
    const uint64_t largest = uint64_t(dds::kDataOffset) + dds::kMaxTextureBytes;
    core::ScopedPtr<core::File> file(core::FileSystem::openFile(path));
    const int length = file->getSize();
    if (length < 0 || uint64_t(length) > largest)
        throw core::Exception("Texture file too large (%d bytes, more than %llu bytes): %s", length,
                              static_cast<unsigned long long>(largest), path);
    // One byte more than the file, for the zero written after the data. The size handed back
    // leaves that byte out, and an empty file still gets a valid buffer.
    std::unique_ptr<char[]> data(new char[size_t(length) + 1]);
    file->read(data.get(), length);
    data[size_t(length)] = 0;
    size = length;
    return data;
}

// What Direct3D makes of a level request: 0 is the whole chain down to 1 x 1.
int levelCount(int width, int height, int requested)
{
    if (requested > 0)
        return requested;
    int levels = 1;
    // Halves the larger side, rounding down, until it reaches 1. For 256 x 64 that is eight
    // halvings, so 9 levels; for 100 x 30 the sides run 100, 50, 25, 12, 6, 3, 1, so 7.
    for (int side = std::max(width, height); side > 1; side /= 2)
        ++levels;
    return levels;
}

} // namespace

Texture2D::Texture2D(int width, int height, int levels, d3d9::Format::Type format, uint32_t usage,
                     d3d9::Pool::Type pool)
    : m_requestedLevels(levels), m_usage(usage), m_pool(effectivePool(usage, pool))
{
    m_width = width;
    m_height = height;
    m_depth = 1;
    // A computed value that serves while no Direct3D object exists; recreateDeviceObjects replaces
    // it with the texture's real count.
    m_levels = levelCount(width, height, levels);
    m_format = format;
    // A default-pool texture made while the device is lost would keep Reset from succeeding:
    // the reset makes it.
    if (m_pool != d3d9::Pool::Default || !g_device->isLost())
        recreateDeviceObjects();
    // Registered last: if creation throws, the destructor does not run, and the device would be
    // left with a pointer to a dead handler.
    if (m_pool == d3d9::Pool::Default)
        g_device->addDeviceLostHandler(this);
}

Texture2D::~Texture2D()
{
    // The texture may outlive the device object, in which case there is no list left to leave.
    if (m_pool == d3d9::Pool::Default && g_device)
        g_device->removeDeviceLostHandler(this);
    // Inside a destructor the virtual call resolves to this class's own version.
    destroyDeviceObjects();
}

void Texture2D::recreateDeviceObjects()
{
    // Makes a repeated call harmless: the old reference would otherwise be overwritten below and
    // leak.
    destroyDeviceObjects();
    // Passes the level count as requested, not m_levels, so that a request of 0 still reaches
    // Direct3D as 0 and yields the full chain on each creation.
    check(g_device->getDevice()->createTexture(static_cast<uint32_t>(m_width),
                                               static_cast<uint32_t>(m_height),
                                               static_cast<uint32_t>(m_requestedLevels), m_usage, m_format,
                                               m_pool, &m_texture2D, nullptr),
          "CreateTexture failed");
    m_texture = m_texture2D;
    m_levels = static_cast<int>(m_texture2D->getLevelCount());
}

void Texture2D::destroyDeviceObjects()
{
    // Only cleared, never released, because the one reference belongs to m_texture2D.
    m_texture = nullptr;
    releaseAndClear(m_texture2D);
}

d3d9::LockedRect9 Texture2D::lockRect(int level)
{
    d3d9::LockedRect9 locked;
    // The null rectangle locks the whole level. Each successful lock needs an unlockRect of the
    // same level before the texture is used for drawing.
    check(m_texture2D->lockRect(static_cast<uint32_t>(level), &locked, nullptr, 0),
          "LockRect failed");
    return locked;
}

void Texture2D::unlockRect(int level) { m_texture2D->unlockRect(static_cast<uint32_t>(level)); }

d3d9::Surface9* Texture2D::getSurfaceLevel(int level)
{
    d3d9::Surface9* surface = nullptr;
    check(m_texture2D->getSurfaceLevel(static_cast<uint32_t>(level), &surface),
          "GetSurfaceLevel failed");
    return surface;
}

void Texture2D::generateMipmaps()
{
    // The null is the palette and the 0 the source level, from which the levels below are filtered
    // in turn.
    check(d3dx9::filterTexture(m_texture2D, nullptr, 0, d3dx9::Default), "D3DXFilterTexture failed");
}

TextureCube::TextureCube(int size, int levels, d3d9::Format::Type format, uint32_t usage,
                         d3d9::Pool::Type pool)
    : m_requestedLevels(levels), m_usage(usage), m_pool(effectivePool(usage, pool))
{
    m_width = size;
    m_height = size;
    m_depth = 1;
    m_levels = levelCount(size, size, levels);
    m_format = format;
    // A default-pool texture made while the device is lost would keep Reset from succeeding:
    // the reset makes it.
    if (m_pool != d3d9::Pool::Default || !g_device->isLost())
        recreateDeviceObjects();
    if (m_pool == d3d9::Pool::Default)
        g_device->addDeviceLostHandler(this);
}

// Setting the managed pool here is what keeps the destructor from unregistering a handler that was
// never added. The requested levels and usage stay at 0, as nothing rebuilds this texture through
// recreateDeviceObjects.
TextureCube::TextureCube(const char* path) : m_pool(d3d9::Pool::Managed)
{
    m_name = path;
    int size = 0;
    std::unique_ptr<char[]> data = readWholeFile(path, size);
    d3dx9::ImageInfo info;
    // D3DX decodes the file's bytes into the texture during the call, so the buffer can go when
    // the constructor ends. The size and format fields are then taken from info.
    check(d3dx9::createCubeTextureFromFileInMemoryEx(
              g_device->getDevice(), data.get(), static_cast<uint32_t>(size), d3dx9::Default,
              d3dx9::Default, 0, static_cast<d3d9::Format::Type>(d3dx9::FormatFromFile),
              d3d9::Pool::Managed, d3dx9::Default, d3dx9::Default, 0, &info, nullptr,
              &m_textureCube),
          "D3DXCreateCubeTextureFromFile failed");
    m_texture = m_textureCube;
    m_width = static_cast<int>(info.width);
    m_height = static_cast<int>(info.height);
    m_depth = 0;
    m_levels = static_cast<int>(info.mipLevels);
    m_format = info.format;
}

TextureCube::~TextureCube()
{
    if (m_pool == d3d9::Pool::Default && g_device)
        g_device->removeDeviceLostHandler(this);
    destroyDeviceObjects();
}

void TextureCube::recreateDeviceObjects()
{
    destroyDeviceObjects();
    // A cube face is square, so the width alone gives the size.
    check(g_device->getDevice()->createCubeTexture(static_cast<uint32_t>(m_width),
                                                   static_cast<uint32_t>(m_requestedLevels), m_usage,
                                                   m_format, m_pool, &m_textureCube, nullptr),
          "CreateCubeTexture failed");
    m_texture = m_textureCube;
    m_levels = static_cast<int>(m_textureCube->getLevelCount());
}

void TextureCube::destroyDeviceObjects()
{
    m_texture = nullptr;
    releaseAndClear(m_textureCube);
}

d3d9::LockedRect9 TextureCube::lockRect(int face, int level)
{
    d3d9::LockedRect9 locked;
    // The face number is cast straight to Direct3D's own, which run from 0 to 5. Unlock with the
    // same face and level.
    check(m_textureCube->lockRect(static_cast<d3d9::CubeFace::Type>(face),
                                  static_cast<uint32_t>(level), &locked, nullptr, 0),
          "LockRect failed");
    return locked;
}

void TextureCube::unlockRect(int face, int level)
{
    m_textureCube->unlockRect(static_cast<d3d9::CubeFace::Type>(face), static_cast<uint32_t>(level));
}

d3d9::Surface9* TextureCube::getCubeMapSurface(int face, int level)
{
    d3d9::Surface9* surface = nullptr;
    check(m_textureCube->getCubeMapSurface(static_cast<d3d9::CubeFace::Type>(face),
                                           static_cast<uint32_t>(level), &surface),
          "GetCubeMapSurface failed");
    return surface;
}

// Needs no lost-device handling, because the runtime restores managed textures itself after a
// reset.
Texture3D::Texture3D(const char* path)
{
    m_name = path;
    int size = 0;
    std::unique_ptr<char[]> data = readWholeFile(path, size);
    d3dx9::ImageInfo info;
    check(d3dx9::createVolumeTextureFromFileInMemoryEx(
              g_device->getDevice(), data.get(), static_cast<uint32_t>(size), d3dx9::Default,
              d3dx9::Default, d3dx9::Default, d3dx9::Default, 0,
              static_cast<d3d9::Format::Type>(d3dx9::FormatFromFile), d3d9::Pool::Managed,
              d3dx9::Default, d3dx9::Default, 0, &info, nullptr, &m_texture3D),
          "D3DXCreateVolumeTextureFromFile failed");
    m_texture = m_texture3D;
    m_width = static_cast<int>(info.width);
    m_height = static_cast<int>(info.height);
    m_depth = static_cast<int>(info.depth);
    m_levels = static_cast<int>(info.mipLevels);
    m_format = info.format;
}

Texture3D::~Texture3D()
{
    m_texture = nullptr;
    releaseAndClear(m_texture3D);
}

} // namespace d3d
