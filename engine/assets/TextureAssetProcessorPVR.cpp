/*
 * Turns an image into an uncompressed texture file: load, shrink if allowed, reorder the channels,
 * then write the size and the pixels. The size in the header and the byte count are both read
 * after the shrinking, so they agree with the data that follows.
 */
#include "engine/assets/TextureAssetProcessorPVR.h"

#include "core/src/FileOutputStream"
#include "core/src/Image"
#include "engine/ConversionIdentities.h"

#include <cstring>
#include <utility>
#include <vector>

namespace engine {

namespace {

// The folder match is case-sensitive and finds the text anywhere in the path. One short side is
// enough to keep the size: 256x64 stays, while 256x128 becomes 64x32.
bool keepsFullSize(const char* sourceFile, const core::Image& image)
{
    return strstr(sourceFile, "textures/gui/") || strstr(sourceFile, "textures/particles/") ||
           image.getWidth() <= 64 || image.getHeight() <= 64;
}

} // namespace

TextureAssetProcessorPVR::TextureAssetProcessorPVR() : BaseTextureAssetProcessor("gles2_texture") {}

const char* TextureAssetProcessorPVR::getOutputIdentity() const
{
    return conversion::kGles2Texture;
}

void TextureAssetProcessorPVR::convert(const char* sourceFile, const char* outputFile, const TextureSettings&)
{
    core::Image image(sourceFile, kTextureSourceBounds);
    if (!keepsFullSize(sourceFile, image)) {
        image.downsample();
        image.downsample();
    }
    size_t bytes = size_t(image.getWidth()) * size_t(image.getHeight()) * 4;
    std::vector<uint8_t> rgba(image.getPixels(), image.getPixels() + bytes);
    // The image holds blue first, so bytes 0 and 2 of each pixel trade places; green and alpha
    // stay.
    for (size_t i = 0; i < bytes; i += 4)
        std::swap(rgba[i], rgba[i + 2]);

    core::FileOutputStream out(outputFile, core::ByteOrder::LittleEndian);
    out.writeUInt32(static_cast<uint32_t>(image.getWidth()));
    out.writeUInt32(static_cast<uint32_t>(image.getHeight()));
    out.write(rgba.data(), static_cast<int>(bytes));
    out.close();
}

} // namespace engine
