// The Direct3D 9 renderer's texture processor. Without D3DX on this platform it conditions the
// image the same way and writes the same DDS file as the Squish processor: the required format
// with a full mip chain.
#pragma once

#include "engine/assets/TextureAssetProcessor.h"

namespace engine {

class TextureAssetProcessorD3DX : public BaseTextureAssetProcessor
{
public:
    TextureAssetProcessorD3DX();

    // The DDS files of both renderers' processors, which write the same bytes.
    const char* getOutputIdentity() const override;

    void convert(const char* sourceFile, const char* outputFile, const TextureSettings& settings) override;
};

} // namespace engine
