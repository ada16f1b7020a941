/*
 * Produces its DDS files through the Squish processor's static writeFile, with no encoding code of
 * its own. The shared identity holds only while convert makes that same call with the settings
 * unchanged.
 */
#include "engine/assets/TextureAssetProcessorD3DX.h"

#include "engine/ConversionIdentities.h"
#include "engine/assets/TextureAssetProcessorSquish.h"

namespace engine {

TextureAssetProcessorD3DX::TextureAssetProcessorD3DX() : BaseTextureAssetProcessor("dds") {}

const char* TextureAssetProcessorD3DX::getOutputIdentity() const
{
    return conversion::kDdsTexture;
}

void TextureAssetProcessorD3DX::convert(const char* sourceFile, const char* outputFile,
                                        const TextureSettings& settings)
{
    TextureAssetProcessorSquish::writeFile(sourceFile, outputFile, settings);
}

} // namespace engine
