// Converters from source assets to the native files beside them. Every loader of meshes,
// models, animations and textures asks the registry for the processor of its kind and the
// file's extension, lets it bring the native file up to date, and then reads only that file.
#pragma once

#include "core/src/Array"
#include "core/src/SharedPtr"
#include "core/src/String"

#include <cstdint>
#include <functional>
#include <string>

namespace engine {

// The file a loader reads for a source (AssetProcessor::prepare). One made in a temporary folder
// goes with it when this object goes.
class NativeInput
{
public:
    explicit NativeInput(const core::String& name, const std::string& temporaryFolder = std::string())
        : m_name(name), m_temporaryFolder(temporaryFolder)
    {
    }
    NativeInput(NativeInput&& other) noexcept;
    NativeInput(const NativeInput&) = delete;
    NativeInput& operator=(const NativeInput&) = delete;
    ~NativeInput();

    const char* name() const { return m_name.c_str(); }

private:
    core::String m_name;
    std::string m_temporaryFolder;
};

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

    virtual ~AssetProcessor();

    // Brings the native file of the source up to date; may throw whatever the conversion throws.
    virtual void process(const char* sourceFile) = 0;

    // The file name without its extension + "." + the native extension: beside the source.
    core::String getNativeFile(const char* fileName) const;

    // process, then the file a loader reads: the native file beside the source, or, for a source
    // outside the game's folders (core::foundInGame), what process converted it to in a temporary
    // folder of the system's, removed with the result. Nothing derived is written or kept beside
    // such a source, and it converts at every load.
    NativeInput prepare(const char* sourceFile);

    // Names what the processor writes for the same input: shared by processors that write the
    // same bytes, different where they differ, and changed with the code that writes them (the
    // build generates it). A converted file of another identity is made again.
    virtual const char* getOutputIdentity() const = 0;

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

    // Brings the native file of the source up to date by its key (native file + ".key"), a derived
    // record (core/src/DerivedRecord) of this processor's identity, the content of the source and
    // of the settings file (none when settingsFile is null or missing), and the native file's
    // length and digest as its body, with the stored form of each archived input. Every name is
    // taken in its normal form (core::GamePath), so that two spellings of one source share one
    // key. The native file is kept while the key matches, and also, with no key at all, when the
    // archive that serves the source serves it too. Otherwise write makes it under a temporary
    // name in its folder (made when missing), which is renamed over it, and the key follows the
    // same way. Nothing is left behind when write throws. A folder that cannot be written warns
    // once; a native file already there is then used as it is, and without one every load throws
    // "Could not write converted %s %s" (the kind, the native file). A key that cannot be written
    // warns the same way: the next start converts again. A source outside the game's folders is
    // written into a temporary folder instead, with no key, for prepare to hand on.
    void convertByKey(const char* sourceFile, const char* settingsFile,
                      const std::function<void(const char* outputFile)>& write);

private:
    friend void registerAssetProcessor(AssetType type, const char* sourceExtension, AssetProcessor* processor);

    // The temporary folder of the last conversion of a source outside the game, until prepare
    // hands it on or the next conversion or the processor's end removes it.
    void dropOutsideConversion();
    std::string m_outsideFolder;
    core::String m_outsideOutput;

    // Both set by registration.
    AssetType m_type;
    core::String m_sourceExtension;
    core::String m_nativeExtension;
};

// Converts one source file into one native file.
class SingleFileAssetProcessor : public AssetProcessor
{
public:
    // Converts when the source exists and the native file's key does not match it
    // (convertByKey). Sources from the archive carry no date, so dates are not used.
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

// The conversions this process has made, for tests and benchmarks.
int assetConversionCount();

// One list per asset type, in registration order.
extern core::Array<core::SharedPtr<AssetProcessor>> g_assetProcessors[AssetProcessor::kAssetTypes];

} // namespace engine
