// Converts images into DDS files itself: a full mip chain, stored as 32-bit pixels or as DXT1
// or DXT5 blocks compressed with libsquish.
#pragma once

#include "engine/assets/TextureAssetProcessor.h"

namespace core {
class Image;
class OutputStream;
} // namespace core

namespace engine {

class TextureAssetProcessorSquish : public BaseTextureAssetProcessor
{
public:
    TextureAssetProcessorSquish();

    // The DDS files of both renderers' processors, which write the same bytes.
    const char* getOutputIdentity() const override;

    void convert(const char* sourceFile, const char* outputFile, const TextureSettings& settings) override;

    // Loads the image, conditions it and writes the DDS file.
    static void writeFile(const char* sourceFile, const char* outputFile, const TextureSettings& settings);
    // Conditions the image and writes the whole DDS file to the stream. The image is used up:
    // it ends as the chain's last level.
    static void encode(core::Image& image, const TextureSettings& settings, core::OutputStream& out);
    // 1 + the halvings of both sides until neither is above 1.
    static int levelCount(int width, int height);
};

} // namespace engine
