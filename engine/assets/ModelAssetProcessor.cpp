#include "engine/assets/ModelAssetProcessor.h"

#include "core/src/Exception"
#include "core/src/FileSystem"
#include "core/src/ScopedPtr"
#include "engine/assets/LwoImporter.h"
#include "engine/assets/Model.h"
#include "engine/assets/ObjImporter.h"

namespace engine {

ModelAssetProcessor::ModelAssetProcessor() : SingleFileAssetProcessor("model") {}

void ModelAssetProcessor::convert(const char* sourceFile, const char* nativeFile)
{
    // The renderable meshes keep their meshes, which the writer needs.
    const core::String extension = core::FileSystem::getFileExtension(sourceFile);
    core::ScopedPtr<Model> model;
    if (extension == "obj")
        model.reset(importObj(true, sourceFile));
    else if (extension == "lwo")
        model.reset(importLwo(sourceFile, true));
    else
        throw core::Exception("Unknown file format: %s", sourceFile ? sourceFile : "");
    model->save(nativeFile);
}

} // namespace engine
