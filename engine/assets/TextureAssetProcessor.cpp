/*
 * Turns an optional settings file and a source image into a conversion job for a concrete texture
 * processor. The process method finds the settings path and hands convertByKey a callback, which
 * loads or defaults the settings and then calls the subclass's convert. Image conditioning is a
 * separate step that works on the pixels in place.
 */
#include "engine/assets/TextureAssetProcessor.h"

#include "core/src/ConfigDocument"
#include "core/src/Exception"
#include "core/src/FileSystem"
#include "core/src/Image"

#include <cstring>

namespace engine {

namespace {

// An entry's position is cast straight to the enum, so both tables must keep the order of
// TextureSettings::Format and Type: "compressed_rgb" is found at 2, which is FormatCompressedRGB.
const char* const kFormatNames[] = {"rgb", "rgba", "compressed_rgb", "compressed_rgba", "compressed_normal_map"};
const char* const kTypeNames[] = {"2d", "3d", "cube"};

// The index of the name in the table, or -1.
template <size_t N>
int indexOf(const char* const (&names)[N], const char* name)
{
    for (size_t i = 0; i < N; ++i) {
        if (strcmp(names[i], name) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

} // namespace

TextureSettings loadTextureSettings(const char* settingsFile)
{
    core::ConfigDocument document;
    document.load(settingsFile);
    const core::ConfigBlock* root = document.getRoot();
    TextureSettings settings;

    // A settings file without this entry gives rgb, whereas an image with no settings file keeps
    // the struct's rgba.
    const char* format = root->getString("textureFormat", "rgb");
    int formatIndex = indexOf(kFormatNames, format);
    if (formatIndex < 0)
        throw core::Exception("Invalid texture format %s in file %s", format, settingsFile);
    settings.format = static_cast<TextureSettings::Format>(formatIndex);

    const char* type = root->getString("textureType", "2d");
    int typeIndex = indexOf(kTypeNames, type);
    if (typeIndex < 0)
        throw core::Exception("Invalid texture type %s in file %s", type, settingsFile);
    settings.type = static_cast<TextureSettings::Type>(typeIndex);

    settings.dilate = root->getBool("dilate", false);
    return settings;
}

void conditionTextureImage(core::Image& image, const TextureSettings& settings)
{
    // Dilation runs before the channel move, while the pixels still hold the source's colours.
    if (settings.dilate)
        image.dilate(core::Color(255, 0, 255, 0));
    if (settings.format == TextureSettings::FormatCompressedNormalMap) {
        // Stored blue, green, red, alpha.
        uint8_t* p = image.getPixels();
        size_t pixels = size_t(image.getWidth()) * size_t(image.getHeight());
        for (size_t i = 0; i < pixels; ++i, p += 4) {
            // Both values are copied first because the writes below overwrite their bytes: 255,
            // 128, 64, 255 becomes 0, 64, 0, 128.
            uint8_t red = p[2];
            uint8_t green = p[1];
            p[0] = 0;
            p[1] = red;
            p[2] = 0;
            p[3] = green;
        }
    }
    if (settings.type != TextureSettings::Type2D)
        throw core::Exception("Unsupported texture type");
}

void BaseTextureAssetProcessor::process(const char* sourceFile)
{
    if (!sourceFile)
        return;
    if (!core::FileSystem::fileExists(sourceFile))
        return;
    // For "wall.tga" this is "wall.texture", so images differing only in extension share one
    // settings file.
    const core::String settingsFile = core::FileSystem::stripExtension(sourceFile) + ".texture";
    convertByKey(sourceFile, settingsFile.c_str(), [&](const char* outputFile) {
        // Bad settings throw before anything is written.
        TextureSettings settings = core::FileSystem::fileExists(settingsFile.c_str())
                                       ? loadTextureSettings(settingsFile.c_str())
                                       : TextureSettings();
        convert(sourceFile, outputFile, settings);
    });
}

} // namespace engine
