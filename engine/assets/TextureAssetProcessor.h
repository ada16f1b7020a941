// Texture processors turn a source image into the texture file a renderer loads, as chosen by
// the optional settings file beside the image: the image's name with the extension "texture",
// a configuration document with the root entries textureFormat, textureType and dilate.
#pragma once

#include "core/src/Image"
#include "engine/assets/AssetProcessor.h"
#include "platform/DdsLayout.h"

#include <climits>
#include <cstdint>

namespace engine {

// The largest source a texture processor decodes, checked on the file's header first: any
// picture's bound. Its side is the largest texture OpenGL drivers commonly report, which the
// Direct3D 9 layer passes on as its own; its pixels keep a conversion within memory a game can
// expect and the file it writes within what the file system reads back (32-bit sizes) to check it.
constexpr core::ImageBounds kTextureSourceBounds = core::kPictureBounds;

// A level chain holds at most twice its first level (every level halves at least one side),
// of at most 4 bytes a pixel, after a header of 128 bytes.
static_assert(128 + 2 * 4 * kTextureSourceBounds.maxPixels <= INT_MAX,
              "a converted texture must stay within a file's 32-bit size");
// What a texture processor writes, the DDS reader takes (its sides and pixels are the reader's).
static_assert(uint64_t(2 * 4 * kTextureSourceBounds.maxPixels) <= dds::kMaxTextureBytes,
              "a converted texture must stay within the DDS reader's bounds");

struct TextureSettings
{
    enum Type : int32_t
    {
        Type2D = 0,      // "2d"
        Type3D = 1,      // "3d"
        TypeCube = 2,    // "cube"
    };
    enum Format : int32_t
    {
        FormatRGB = 0,                  // "rgb"
        FormatRGBA = 1,                 // "rgba"
        FormatCompressedRGB = 2,        // "compressed_rgb"
        FormatCompressedRGBA = 3,       // "compressed_rgba"
        FormatCompressedNormalMap = 4,  // "compressed_normal_map"
    };

    // What an image without a settings file gets.
    Type type = Type2D;
    Format format = FormatRGBA;
    bool dilate = false;
};

// Reads a settings file. Entries that are missing, or not of their type, take the defaults of
// a file that lacks them: rgb, 2d, no dilate. Throws the document's own errors and "Invalid
// texture format %s in file %s" or "Invalid texture type %s in file %s" for unknown values,
// which are compared case-sensitively.
TextureSettings loadTextureSettings(const char* settingsFile);

// What the DDS processors do to an image before they store it: dilation into the key colour
// (255, 0, 255, 0), the normal-map channel move (green takes red, alpha takes green, red and
// blue become 0), and "Unsupported texture type" for anything but 2d.
void conditionTextureImage(core::Image& image, const TextureSettings& settings);

class BaseTextureAssetProcessor : public AssetProcessor
{
public:
    // Converts when the source exists and the output's key does not match the image, its
    // settings file (the image's name with the extension "texture") and this processor
    // (convertByKey). A conversion that throws leaves nothing, to be tried again next time.
    void process(const char* sourceFile) override;

    virtual void convert(const char* sourceFile, const char* outputFile, const TextureSettings& settings) = 0;

protected:
    using AssetProcessor::AssetProcessor;
};

} // namespace engine
