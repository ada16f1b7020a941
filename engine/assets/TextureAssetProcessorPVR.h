// The OpenGL ES pipeline's texture processor: the raw "gles2_texture" format of uint32 width,
// uint32 height (little-endian) and the pixels as red, green, blue, alpha bytes, rows top
// first, without mip-maps. Images above 64 pixels on both sides are quartered on each side,
// except under "textures/gui/" and "textures/particles/". The settings are not used.
#pragma once

#include "engine/assets/TextureAssetProcessor.h"

namespace engine {

class TextureAssetProcessorPVR : public BaseTextureAssetProcessor
{
public:
    TextureAssetProcessorPVR();

    const char* getOutputIdentity() const override;

    void convert(const char* sourceFile, const char* outputFile, const TextureSettings& settings) override;
};

} // namespace engine
