// The Direct3D 9 renderer's texture processor: it conditions the image and writes the same DDS
// file as the Squish processor, the required format with a full mip chain.
#pragma once

#include "engine/assets/TextureAssetProcessor.h"

namespace engine {

class TextureAssetProcessorD3D9 : public BaseTextureAssetProcessor
{
public:
    TextureAssetProcessorD3D9();

    // The DDS files of both renderers' processors, which write the same bytes.
    const char* getOutputIdentity() const override;

    void convert(const char* sourceFile, const char* outputFile, const TextureSettings& settings) override;
};

} // namespace engine
