#include "engine/assets/AssetProcessor.h"

#include "core/src/Exception"
#include "core/src/FileSystem"
#include "core/src/Platform"

#include <cassert>

namespace engine {

namespace {

const char* nameOrEmpty(const char* name)
{
    return name ? name : "";
}

// Null for a number outside the asset types.
core::Array<core::SharedPtr<AssetProcessor>>* listOf(AssetProcessor::AssetType type)
{
    int index = static_cast<int>(type);
    return index >= 0 && index < AssetProcessor::kAssetTypes ? &g_assetProcessors[index] : nullptr;
}

class DummyAssetProcessor : public AssetProcessor
{
public:
    explicit DummyAssetProcessor(const char* nativeExtension) : AssetProcessor(nativeExtension) {}

    void process(const char*) override {}
};

} // namespace

core::String AssetProcessor::getNativeFile(const char* fileName) const
{
    return core::FileSystem::stripExtension(fileName) + "." + m_nativeExtension;
}

void SingleFileAssetProcessor::process(const char* sourceFile)
{
    sourceFile = nameOrEmpty(sourceFile);
    if (!core::FileSystem::fileExists(sourceFile))
        return;
    core::String nativeFile = getNativeFile(sourceFile);
    uint64_t sourceDate = core::FileSystem::fileDate(sourceFile);
    bool upToDate = core::FileSystem::fileExists(nativeFile.c_str()) &&
                    core::FileSystem::fileDate(nativeFile.c_str()) == sourceDate;
    if (upToDate)
        return;
    // The native file goes beside its source's name; a source from the archive has no such
    // folder on disk yet.
    core::String folder = core::FileSystem::getPath(nativeFile.c_str());
    if (folder.length() > 0)
        core::createDirectory(folder.c_str(), true);
    convert(sourceFile, nativeFile.c_str());
    core::FileSystem::setFileDate(nativeFile.c_str(), sourceDate);
}

void registerAssetProcessor(AssetProcessor::AssetType type, const char* sourceExtension, AssetProcessor* processor)
{
    core::SharedPtr<AssetProcessor> handle(processor);
    core::Array<core::SharedPtr<AssetProcessor>>* list = listOf(type);
    if (!list)
        throw core::Exception("Invalid asset type %d", static_cast<int>(type));
    if (!processor)
        return;
    processor->m_type = type;
    processor->m_sourceExtension = sourceExtension;
    for (int i = 0; i < list->size(); ++i) {
        if ((*list)[i]->m_sourceExtension == processor->m_sourceExtension) {
            list->removeAt(i);
            break;
        }
    }
    list->push_back(handle);
}

void registerAssetProcessor(AssetProcessor::AssetType type, const char* sourceExtension, const char* nativeExtension)
{
    DummyAssetProcessor* processor = new DummyAssetProcessor(nativeExtension);
    // Counted by the base's address, which must be the object's.
    assert(static_cast<void*>(static_cast<AssetProcessor*>(processor)) == static_cast<void*>(processor));
    registerAssetProcessor(type, sourceExtension, processor);
}

AssetProcessor* findAssetProcessor(AssetProcessor::AssetType type, const char* fileName)
{
    fileName = nameOrEmpty(fileName);
    core::String extension = core::FileSystem::getFileExtension(fileName);
    if (core::Array<core::SharedPtr<AssetProcessor>>* list = listOf(type)) {
        for (const core::SharedPtr<AssetProcessor>& processor : *list) {
            if (processor->getSourceExtension() == extension)
                return processor.get();
        }
    }
    throw core::Exception("Could not find asset processor for file: %s", fileName);
}

} // namespace engine
