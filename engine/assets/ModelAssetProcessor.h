// Converts model sources ("obj", "lwo") into the native model file beside them.
#pragma once

#include "engine/assets/AssetProcessor.h"

namespace engine {

class ModelAssetProcessor : public SingleFileAssetProcessor
{
public:
    ModelAssetProcessor();

    const char* getOutputIdentity() const override;

    // Reads the mesh of an "obj" or "lwo" source and writes it as the native file, the bytes
    // importObj or importLwo and Model::save would write; no renderer is needed. Throws
    // "Unknown file format: %s" for any other extension, and passes on the importer's and the
    // writer's errors; a failed import writes nothing.
    void convert(const char* sourceFile, const char* nativeFile) override;
};

} // namespace engine
