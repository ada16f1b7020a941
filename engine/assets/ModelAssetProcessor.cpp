#include "engine/assets/ModelAssetProcessor.h"

#include "core/src/Exception"
#include "core/src/FileSystem"
#include "core/src/ScopedPtr"
#include "engine/ConversionIdentities.h"
#include "engine/assets/LwoImporter.h"
#include "engine/assets/Mesh.h"
#include "engine/assets/ModelFile.h"
#include "engine/assets/ObjImporter.h"

namespace engine {

ModelAssetProcessor::ModelAssetProcessor() : SingleFileAssetProcessor("model") {}

const char* ModelAssetProcessor::getOutputIdentity() const
{
    return conversion::kModel;
}

void ModelAssetProcessor::convert(const char* sourceFile, const char* nativeFile)
{
    // Converting is CPU work: the imported mesh is written as the importers' one-node model
    // would be, without making a renderable mesh, so it runs with no renderer.
    const core::String extension = core::FileSystem::getFileExtension(sourceFile);
    core::ScopedPtr<Mesh> mesh;
    if (extension == "obj") {
        mesh.reset(readObjMesh(sourceFile));
    } else if (extension == "lwo") {
        LwoImporter importer;
        mesh.reset(importer.load(sourceFile, 0));
    } else {
        throw core::Exception("Unknown file format: %s", sourceFile ? sourceFile : "");
    }
    ModelFile::saveMesh(*mesh, nativeFile);
}

} // namespace engine
