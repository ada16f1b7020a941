// Converters from source assets to the native files beside them. Every loader of meshes,
// models, animations and textures asks the registry for the processor of its kind and the
// file's extension, lets it bring the native file up to date, and then reads only that file.
#pragma once

#include "core/src/Array"
#include "core/src/SharedPtr"
#include "core/src/String"

#include <cstdint>

namespace engine {

class AssetProcessor
{
public:
    enum class AssetType : int32_t
    {
        Model = 0,
        Animation = 1,
        Texture = 2,
    };
    static const int kAssetTypes = 3;

    virtual ~AssetProcessor() {}

    // Brings the native file of the source up to date; may throw whatever the conversion throws.
    virtual void process(const char* sourceFile) = 0;

    // The file name without its extension + "." + the native extension: beside the source.
    core::String getNativeFile(const char* fileName) const;

    AssetType getType() const { return m_type; }
    // Without the dot.
    const core::String& getSourceExtension() const { return m_sourceExtension; }
    const core::String& getNativeExtension() const { return m_nativeExtension; }

protected:
    explicit AssetProcessor(const char* nativeExtension)
        : m_type(AssetType::Model), m_nativeExtension(nativeExtension)
    {
    }
    AssetProcessor(const AssetProcessor&) = delete;
    AssetProcessor& operator=(const AssetProcessor&) = delete;

private:
    friend void registerAssetProcessor(AssetType type, const char* sourceExtension, AssetProcessor* processor);

    // Both set by registration.
    AssetType m_type;
    core::String m_sourceExtension;
    core::String m_nativeExtension;
};

// Converts one source file into one native file.
class SingleFileAssetProcessor : public AssetProcessor
{
public:
    // Converts when the source exists and the native file is missing or carries another time
    // than the source, then stamps the native file with the source's time. Times are compared
    // for equality, so a native file newer than its source is rebuilt too. A conversion that
    // throws leaves the native file unstamped, to be converted again on the next load.
    void process(const char* sourceFile) override;

    virtual void convert(const char* sourceFile, const char* nativeFile) = 0;

protected:
    using AssetProcessor::AssetProcessor;
};

// Takes ownership of the processor (its list holds the one reference) and registers it for the
// type and the source extension, replacing (and releasing) the first processor of the same
// extension; the new one goes to the end of the list.
void registerAssetProcessor(AssetProcessor::AssetType type, const char* sourceExtension, AssetProcessor* processor);
// A pass-through entry: files of the source extension are read as the native extension's
// file beside them, without conversion.
void registerAssetProcessor(AssetProcessor::AssetType type, const char* sourceExtension, const char* nativeExtension);

// The first processor of the type whose source extension equals the file's (the text after its
// last '.', compared byte for byte). Not owned by the caller. Throws core::Exception "Could not
// find asset processor for file: %s" when none does.
AssetProcessor* findAssetProcessor(AssetProcessor::AssetType type, const char* fileName);

// One list per asset type, in registration order.
extern core::Array<core::SharedPtr<AssetProcessor>> g_assetProcessors[AssetProcessor::kAssetTypes];

} // namespace engine
