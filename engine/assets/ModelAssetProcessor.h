// Converts model sources ("obj", "lwo") into the native model file beside them.
#pragma once

#include "engine/assets/AssetProcessor.h"

namespace engine {

class ModelAssetProcessor : public SingleFileAssetProcessor
{
public:
    ModelAssetProcessor();

    // Imports "obj" and "lwo" sources with their renderable meshes keeping the meshes, and
    // writes the model as the native file. Throws "Unknown file format: %s" for any other
    // extension, and passes on the importer's and the writer's errors.
    void convert(const char* sourceFile, const char* nativeFile) override;
};

} // namespace engine
