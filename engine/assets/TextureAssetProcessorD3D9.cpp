/*
 * Passes the conversion on to the Squish processor's static writeFile and returns the identity
 * that processor uses. Writer and identity belong together: if one changes alone, equal identities
 * would stand for different bytes.
 */
#include "engine/assets/TextureAssetProcessorD3D9.h"

#include "engine/ConversionIdentities.h"
#include "engine/assets/TextureAssetProcessorSquish.h"

namespace engine {

TextureAssetProcessorD3D9::TextureAssetProcessorD3D9() : BaseTextureAssetProcessor("dds") {}

const char* TextureAssetProcessorD3D9::getOutputIdentity() const
{
    return conversion::kDdsTexture;
}

void TextureAssetProcessorD3D9::convert(const char* sourceFile, const char* outputFile,
                                        const TextureSettings& settings)
{
    TextureAssetProcessorSquish::writeFile(sourceFile, outputFile, settings);
}

} // namespace engine
