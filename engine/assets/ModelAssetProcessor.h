// Converts model sources ("obj", "lwo") into the native model file beside them.
#pragma once

#include "engine/assets/AssetProcessor.h"

namespace engine {

class ModelAssetProcessor : public SingleFileAssetProcessor
{
public:
    ModelAssetProcessor();

    // Throws "Unknown file format: %s" for a source it cannot import.
    void convert(const char* sourceFile, const char* nativeFile) override;
};

} // namespace engine
