/*
 * Fills a Direct3D 9 texture from an image in memory or from the DDS file an asset processor
 * prepares, and writes it back out as DDS. Both fills work on a local texture and hand it to
 * m_texture only once it is complete, so a throw on the way leaves the old texture in place. Pixel
 * rows go through copyRows, since the pitch of a locked level can exceed the packed row. reload
 * repeats loadFromFile with the remembered name, mip skip and sRGB flag.
 */
#include "engine/d3d9/RenderableTextureD3D9.h"

#include "core/src/Exception"
#include "core/src/GamePath"
#include "core/src/Image"
#include "core/src/ScopedPtr"
#include "d3d/Errors.h"
#include "engine/assets/AssetProcessor.h"
#include "engine/assets/DDSFile.h"
#include "platform/d3dx9/D3DX9.h"

#include <cstring>
#include <vector>

namespace engine {

namespace {

// A power of two has a single bit set, so it shares no bit with the number below it: 64 & 63 is 0,
// while 96 & 95 leaves 64. Zero would pass that test too and is ruled out first.
bool isPowerOfTwo(uint32_t v)
{
    return v != 0 && (v & (v - 1)) == 0;
}

bool isBlockCompressed(uint32_t format)
{
    return format == dds::kDXT1 || format == dds::kDXT2 || format == dds::kDXT3 || format == dds::kDXT4 ||
           format == dds::kDXT5;
}

// Mip sizes round down and stop at 1: 5 becomes 2, then 1, then stays 1.
int halve(int v)
{
    return v > 1 ? v / 2 : 1;
}

// Locks level i of the texture, copies its rows (block rows for DXT) at the locked pitch.
void fillLevel(d3d::Texture2D& texture, int level, const std::vector<uint8_t>& data, int height, bool blocks)
{
    // A partly used block still takes a whole row, so heights 1 to 4 all give one block row. The
    // row length follows from the data size: a 128 x 64 DXT1 level of 4096 bytes has 16 block rows
    // of 256 bytes.
    const int rows = blocks ? (height + 3) / 4 : height;
    const int rowBytes = rows > 0 ? int(data.size() / size_t(rows)) : 0;
    d3d9::LockedRect9 locked = texture.lockRect(level);
    copyRows(locked.bits, locked.pitch, data.data(), rowBytes, rows);
    texture.unlockRect(level);
}

} // namespace

void copyRows(void* destination, int pitch, const void* source, int rowBytes, int rows)
{
    uint8_t* out = static_cast<uint8_t*>(destination);
    const uint8_t* in = static_cast<const uint8_t*>(source);
    // Never past the locked row, should the file's idea of a row be longer than the device's.
    const size_t copied = size_t(rowBytes < pitch ? rowBytes : pitch);
    // The two sides advance by different strides: with 400-byte rows and a pitch of 512, row 1 is
    // read at 400 and written at 512.
    for (int y = 0; y < rows; ++y)
        memcpy(out + size_t(y) * size_t(pitch), in + size_t(y) * size_t(rowBytes), copied);
}

d3d::Texture2D* renderTargetOf(RenderableTexture* texture, const char* role)
{
    if (!texture)
        return nullptr;
    // The static_cast is unchecked, so the texture must come from this back end.
    d3d::BaseTexture* base = static_cast<RenderableTextureD3D9*>(texture)->getTexture();
    d3d::Texture2D* texture2D = dynamic_cast<d3d::Texture2D*>(base);
    // A wrapper holding no texture fails the casts and is reported as lacking render-target usage,
    // so a non-null argument gives either a target or an exception.
    const char* kind = nullptr;
    if (dynamic_cast<d3d::TextureCube*>(base))
        kind = "a cube texture";
    else if (dynamic_cast<d3d::Texture3D*>(base))
        kind = "a volume texture";
    else if (!texture2D || !(texture2D->getUsage() & d3d9::Usage::RenderTarget))
        kind = "a texture without render-target usage";
    if (kind)
        throw core::Exception("%s must be a 2D render target, not %s", role, kind);
    return texture2D;
}

void RenderableTextureD3D9::createFromImage(const core::Image& image, bool generateMipmaps)
{
    requireDevice();
    const int width = image.getWidth();
    const int height = image.getHeight();
    // Zero levels asks Direct3D for the whole chain down to 1 x 1. Only level 0 is copied from the
    // image; generateMipmaps derives the others from it and so has to wait for the unlock.
    core::ScopedPtr<d3d::Texture2D> texture(new d3d::Texture2D(width, height, generateMipmaps ? 0 : 1,
                                                               d3d9::Format::A8R8G8B8, 0, d3d9::Pool::Managed));
    // The image stores blue, green, red, alpha: A8R8G8B8's byte order.
    d3d9::LockedRect9 locked = texture->lockRect(0);
    copyRows(locked.bits, locked.pitch, image.getPixels(), width * 4, height);
    texture->unlockRect(0);
    if (generateMipmaps)
        texture->generateMipmaps();
    m_texture.reset(texture.release());
    m_mipSkip = 0;
    m_sRGB = false;
}

void RenderableTextureD3D9::loadFromFile(const char* fileName, int mipSkip, bool sRGB)
{
    requireDevice();
    AssetProcessor* processor = findAssetProcessor(AssetProcessor::AssetType::Texture, fileName);
    const NativeInput nativeFile = processor->prepare(fileName);
    m_fileName = fileName;

    DDSFile dds(nativeFile.name());
    core::ScopedPtr<d3d::BaseTexture> texture;
    const int type = dds.getTextureType();
    if (type == DDSFile::Texture2D) {
        int width = int(dds.getWidth());
        int height = int(dds.getHeight());
        int levels = dds.getMipMapCount();
        int skip = mipSkip;
        // Small textures and short chains keep full detail. Otherwise 512 x 256 with 10 levels and
        // a skip of 2 becomes 128 x 64 with 8 levels, and a skip of 12 is cut to 9, which leaves
        // the last level alone.
        if (skip > 0 && (width < 64 || height < 64 || levels < 3))
            skip = 0;
        if (skip > 0) {
            // Never past the last level of the chain.
            if (skip >= levels)
                skip = levels - 1;
            levels -= skip;
            for (int i = 0; i < skip; ++i) {
                width = halve(width);
                height = halve(height);
            }
        }
        // The size after the skip counts, as that is what gets created. Devices with the
        // conditional cap take such sizes only without mipmaps, so just the first kept level is
        // loaded.
        const bool nonPowerOfTwo = !isPowerOfTwo(uint32_t(width)) || !isPowerOfTwo(uint32_t(height));
        if (nonPowerOfTwo && d3d::g_device &&
            (d3d::g_device->getCaps().textureCaps & d3d9::PTextureCaps::NonPow2Conditional))
            levels = 1;
        d3d::Texture2D* texture2D = new d3d::Texture2D(width, height, levels, d3d9::Format::Type(dds.getFormat()), 0,
                                                       d3d9::Pool::Managed);
        texture.reset(texture2D);
        const bool blocks = isBlockCompressed(dds.getFormat());
        std::vector<uint8_t> data;
        // Level i of the texture is level skip + i of the file. Only the height is halved along
        // the way, because fillLevel gets the row length from the data size.
        for (int i = 0; i < levels; ++i) {
            data.assign(size_t(dds.getLevelSize(skip + i)), 0);
            dds.readLevel(skip + i, data.data());
            fillLevel(*texture2D, i, data, height, blocks);
            height = halve(height);
        }
    } else if (type == DDSFile::Cube) {
        // Cube and volume textures are built straight from the prepared file; the mip skip does
        // not apply to them.
        texture.reset(new d3d::TextureCube(nativeFile.name()));
    } else if (type == DDSFile::Volume) {
        texture.reset(new d3d::Texture3D(nativeFile.name()));
    } else {
        throw core::Exception("Unknown texture type");
    }
    m_texture.reset(texture.release());
    // The skip is kept as requested, not as reduced above, so a reload decides afresh for the
    // edited file's size.
    m_mipSkip = mipSkip;
    m_sRGB = sRGB;
}

void RenderableTextureD3D9::reload()
{
    // A file edit after the renderer is gone has nothing to load into.
    if (!m_texture.isCurrent() || !d3d::g_device)
        return;
    loadFromFile(m_fileName.c_str(), m_mipSkip, m_sRGB);
}

void RenderableTextureD3D9::save(const char* fileName)
{
    d3d9::BaseTexture9* texture = m_texture && m_texture.isCurrent() ? m_texture->getD3DTexture() : nullptr;
    // Written where the same name's read finds it.
    const d3d9::HResult hr = d3dx9::saveTextureToFile(core::GamePath(fileName ? fileName : "").normal().c_str(),
                                                      d3dx9::ImageFileFormatDds, texture, nullptr);
    if (d3d9::failed(hr))
        d3d::throwD3DError("D3DXSaveTextureToFile failed", hr);
}

int RenderableTextureD3D9::getWidth() const
{
    return m_texture ? m_texture->getWidth() : 0;
}

int RenderableTextureD3D9::getHeight() const
{
    return m_texture ? m_texture->getHeight() : 0;
}

} // namespace engine
