#include "engine/assets/ModelAssetProcessor.h"

#include "core/src/Exception"

namespace engine {

ModelAssetProcessor::ModelAssetProcessor() : SingleFileAssetProcessor("model") {}

void ModelAssetProcessor::convert(const char* sourceFile, const char*)
{
    // No importer is available yet.
    throw core::Exception("Unknown file format: %s", sourceFile ? sourceFile : "");
}

} // namespace engine
