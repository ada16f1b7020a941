#include "engine/assets/AssetProcessor.h"

#include "core/src/ArchiveFileSystem"
#include "core/src/ContentDigest"
#include "core/src/Debug"
#include "core/src/DerivedFile"
#include "core/src/DerivedRecord"
#include "core/src/Exception"
#include "core/src/FileSystem"
#include "core/src/GamePath"
#include "core/src/Platform"
#include "core/src/ReplaceFile"
#include "platform/ByteCodec.h"
#include "platform/Files.h"

#include <cassert>
#include <cctype>
#include <memory>
#include <set>
#include <string>
#include <utility>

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

int g_conversions = 0;

// A key is a record of a few names and digests; anything far larger is not one.
const int kMaxKeyBytes = 1 << 16;
// The key's body: the native file's length and digest, then per input the digest of its stored
// form in the archive that served it (0 for a loose one), which spares the next check inflating it.
struct KeyBody
{
    uint64_t nativeLength = 0;
    uint64_t native = 0;
    core::Array<uint64_t> storedForms;
};

// The file system that serves the path to a load, or null when none has it.
core::FileSystem* servedBy(const char* path)
{
    return core::FileSystem::find(path).fs;
}

// The key's record, when the key is there, whole, of this format and with a body of its inputs.
bool readKey(const char* keyFile, core::DerivedRecord& record, KeyBody& body)
{
    try {
        const int length = core::FileSystem::fileLength(keyFile);
        if (length <= 0 || length > kMaxKeyBytes)
            return false;
        int read = 0;
        std::unique_ptr<char[]> bytes(core::FileSystem::readFile(keyFile, &read, kMaxKeyBytes));
        const uint8_t* at = nullptr;
        size_t bodyBytes = 0;
        if (!core::readDerivedRecord(bytes.get(), size_t(read), record, &at, &bodyBytes))
            return false;
        platform::ByteReader in(at, bodyBytes);
        in.u64(body.nativeLength);
        in.u64(body.native);
        for (int i = 0; i < record.inputs.size(); ++i) {
            uint64_t form = 0;
            if (!in.u64(form))
                return false;
            body.storedForms.push_back(form);
        }
        return in.done();
    } catch (const core::Exception&) {
        return false;
    }
}

void writeKey(const char* keyFile, const core::DerivedRecord& record, const KeyBody& body)
{
    platform::ByteWriter<core::Array<uint8_t>> bytes(16 + 8 * size_t(body.storedForms.size()));
    bytes.u64(body.nativeLength);
    bytes.u64(body.native);
    for (uint64_t form : body.storedForms)
        bytes.u64(form);
    const core::Array<uint8_t> out = core::writeDerivedRecord(record, bytes.bytes().data(), bytes.size());
    core::replaceFile(keyFile, [&](core::File& file) { file.write(out.data(), out.size()); });
}

const char* kindName(AssetProcessor::AssetType type)
{
    switch (type) {
    case AssetProcessor::AssetType::Model:
        return "model";
    case AssetProcessor::AssetType::Animation:
        return "animation";
    case AssetProcessor::AssetType::Texture:
        return "texture";
    }
    return "asset";
}

// Once per folder for the process.
void warnUnwritable(const core::String& folder)
{
    static std::set<std::string> warned;
    if (warned.insert(core::folderKey(folder)).second)
        debugPrint("WARNING! Could not write converted assets in %s (no more warnings for it)\n",
                   folder.isEmpty() ? "." : folder.c_str());
}

class DummyAssetProcessor : public AssetProcessor
{
public:
    explicit DummyAssetProcessor(const char* nativeExtension) : AssetProcessor(nativeExtension) {}

    void process(const char*) override {}
    const char* getOutputIdentity() const override { return "none"; }
};

} // namespace

core::String AssetProcessor::getNativeFile(const char* fileName) const
{
    return core::FileSystem::stripExtension(fileName) + "." + m_nativeExtension;
}

NativeInput::NativeInput(NativeInput&& other) noexcept
    : m_name(other.m_name), m_temporaryFolder(std::move(other.m_temporaryFolder))
{
    other.m_temporaryFolder.clear();
}

NativeInput::~NativeInput()
{
    if (!m_temporaryFolder.empty())
        platform::removeFolder(m_temporaryFolder);
}

AssetProcessor::~AssetProcessor()
{
    dropOutsideConversion();
}

void AssetProcessor::dropOutsideConversion()
{
    if (!m_outsideFolder.empty())
        platform::removeFolder(m_outsideFolder);
    m_outsideFolder.clear();
    m_outsideOutput = core::String();
}

NativeInput AssetProcessor::prepare(const char* sourceFile)
{
    dropOutsideConversion();
    process(sourceFile);
    if (m_outsideFolder.empty())
        return NativeInput(getNativeFile(sourceFile ? sourceFile : ""));
    NativeInput input(m_outsideOutput, m_outsideFolder);
    m_outsideFolder.clear();
    m_outsideOutput = core::String();
    return input;
}

void AssetProcessor::convertByKey(const char* givenSource, const char* givenSettings,
                                  const std::function<void(const char* outputFile)>& write)
{
    // Every name in its normal form: two spellings of one source are one key, one native file.
    // Each input is read where the look-up found it (an archive may hold it under its spelling).
    const core::String source = core::GamePath(givenSource).normal();
    const core::String settings = givenSettings ? core::GamePath(givenSettings).normal() : core::String();
    const char* sourceFile = source.c_str();
    const char* settingsFile = givenSettings ? settings.c_str() : nullptr;
    auto foundName = [](const char* given) {
        const core::FoundFile found = core::FileSystem::find(given);
        return found ? found.name : core::String(given);
    };
    const core::String nativeFile = getNativeFile(sourceFile);
    const core::String keyFile = nativeFile + ".key";
    const core::String folder = core::FileSystem::getPath(nativeFile.c_str());

    // Outside the game's folders nothing is kept beside the source: it converts into a folder of
    // its own, which prepare hands to the loader.
    if (!core::foundInGame(givenSource)) {
        dropOutsideConversion();
        std::string temporary;
        if (!platform::makeTemporaryFolder(temporary))
            throw core::FileWriteFailedException("Could not write converted %s %s", kindName(m_type), nativeFile.c_str());
        const std::string made = temporary + "/" + core::FileSystem::stripPath(nativeFile.c_str()).c_str();
        ++g_conversions;
        try {
            write(made.c_str());
        } catch (...) {
            platform::removeFolder(temporary);
            throw;
        }
        m_outsideFolder = temporary;
        m_outsideOutput = made.c_str();
        return;
    }

    // What a packing step ships: an archive with the converted files beside their sources.
    core::FileSystem* nativeServer = servedBy(nativeFile.c_str());
    if (nativeServer && !core::FileSystem::fileExists(keyFile.c_str()) &&
        dynamic_cast<core::ArchiveFileSystem*>(nativeServer) && servedBy(givenSource) == nativeServer)
        return;

    core::DerivedRecord stored;
    KeyBody storedBody;
    const bool hasKey = nativeServer && readKey(keyFile.c_str(), stored, storedBody);

    // Each input by content. An archived one whose stored form is the one the key recorded takes
    // the content digest recorded with it: a start checks its keys without inflating its sources.
    core::DerivedRecord wanted;
    KeyBody body;
    const bool hasSettings = settingsFile && core::FileSystem::fileExists(givenSettings);
    const std::pair<const char*, const char*> inputs[] = {{sourceFile, givenSource},
                                                          {hasSettings ? settingsFile : nullptr, givenSettings}};
    for (const auto& inputNames : inputs) {
        const char* input = inputNames.first;
        if (!input)
            continue;
        const core::String reading = foundName(inputNames.second);
        const int index = wanted.inputs.size();
        core::DerivedInput named;
        named.name = input;
        uint64_t form = 0;
        if (!core::digestStoredForm(reading.c_str(), form))
            form = 0;
        if (hasKey && form != 0 && index < stored.inputs.size() && stored.inputs[index].name == input &&
            storedBody.storedForms[index] == form)
            named.digest = stored.inputs[index].digest;
        else if (!core::digestFile(reading.c_str(), named.digest))
            throw core::FileReadFailedException("Read failed on file %s", input);
        wanted.inputs.push_back(named);
        body.storedForms.push_back(form);
    }
    wanted.key = core::derivedKey(getOutputIdentity(), wanted.inputs);

    if (hasKey && core::sameRecord(stored, wanted)) {
        uint64_t native = 0;
        uint64_t length = 0;
        if (core::digestFile(nativeFile.c_str(), native, &length) && length == storedBody.nativeLength &&
            native == storedBody.native)
            return;
    }

    // The native file goes beside its source's name; a source from the archive has no such
    // folder on disk yet.
    std::unique_ptr<core::FileReplacement> output = core::replaceMakingFolder(nativeFile.c_str());
    if (output) {
        // The converter writes the temporary by name.
        try {
            output->releaseFile();
        } catch (const core::Exception&) {
            output.reset();
        }
    }
    if (!output) {
        warnUnwritable(folder);
        if (nativeServer)
            return;
        throw core::FileWriteFailedException("Could not write converted %s %s", kindName(m_type), nativeFile.c_str());
    }
    ++g_conversions;
    // A failure leaves the temporary to output, which removes it.
    write(output->getTemporaryName());
    if (!core::digestFile(output->getTemporaryName(), body.native, &body.nativeLength))
        throw core::FileWriteFailedException("Could not write converted %s %s", kindName(m_type), nativeFile.c_str());
    try {
        output->commit();
    } catch (const core::FileWriteFailedException&) {
        throw core::FileWriteFailedException("Could not write converted %s %s", kindName(m_type), nativeFile.c_str());
    }
    // The key last: a stop before it leaves the old key, which does not match the new file. A key
    // that cannot be written costs the next start this conversion again, nothing more.
    try {
        writeKey(keyFile.c_str(), wanted, body);
    } catch (const core::Exception&) {
        warnUnwritable(folder);
    }
}

void SingleFileAssetProcessor::process(const char* sourceFile)
{
    sourceFile = nameOrEmpty(sourceFile);
    if (!core::FileSystem::fileExists(sourceFile))
        return;
    convertByKey(sourceFile, nullptr, [&](const char* outputFile) { convert(sourceFile, outputFile); });
}

int assetConversionCount()
{
    return g_conversions;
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
