#include "engine/assets/AssetProcessor.h"

#include "core/src/ArchiveFileSystem"
#include "core/src/ByteArrayInputStream"
#include "core/src/ByteArrayOutputStream"
#include "core/src/Debug"
#include "core/src/Exception"
#include "core/src/FileSystem"
#include "core/src/Platform"
#include "core/src/ReplaceFile"
#include "core/src/ScopedPtr"
#include "platform/Files.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <typeinfo>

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

// A 64-bit digest of a byte stream: checking a key hashes every source once per start, so this
// must run far faster than any conversion. Two lanes, each adding per 16 bytes the folded
// 128-bit product of both words (keyed) and the second word, after a rotation that makes the
// order count.
class Digest
{
public:
    // The bytes past a call's last multiple of 32 are mixed one by one: a stream split between
    // calls anywhere but at multiples of 32 gives another digest.
    void bytes(const void* data, size_t n)
    {
        const unsigned char* p = static_cast<const unsigned char*>(data);
        m_length += n;
        for (; n >= 32; n -= 32, p += 32) {
            const uint64_t w0 = word(p), w1 = word(p + 8), w2 = word(p + 16), w3 = word(p + 24);
            m_lanes[0] = rotate(m_lanes[0], 17) + fold(w0 ^ kPrime1, w1 ^ kPrime2) + w1;
            m_lanes[1] = rotate(m_lanes[1], 29) + fold(w2 ^ kPrime3, w3 ^ kPrime1) + w3;
        }
        for (; n > 0; --n, ++p)
            m_tail = (m_tail ^ *p) * kPrime1;
    }
    void number(uint64_t n) { bytes(&n, sizeof(n)); }
    void text(const char* s)
    {
        number(strlen(s));
        bytes(s, strlen(s));
    }

    uint64_t value() const
    {
        const uint64_t h = fold(m_lanes[0] ^ m_length, m_lanes[1] ^ kPrime2);
        return fold(h ^ m_tail, kPrime3);
    }

private:
    static constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
    static constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
    static constexpr uint64_t kPrime3 = 0x165667B19E3779F9ull;

    static uint64_t rotate(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
    static uint64_t word(const unsigned char* p)
    {
        uint64_t w;
        memcpy(&w, p, sizeof(w));
        return w;
    }
    static uint64_t fold(uint64_t a, uint64_t b)
    {
        const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
        return uint64_t(product) ^ uint64_t(product >> 64);
    }

    uint64_t m_lanes[2] = {kPrime1, kPrime2};
    uint64_t m_tail = kPrime3;
    uint64_t m_length = 0;
};

// Feeds the file's length and bytes to the digest, read through the mounted file systems in
// blocks. False when it cannot be read whole.
bool digestFile(const char* path, Digest& digest, uint64_t* length = nullptr)
{
    try {
        core::ScopedPtr<core::File> file(core::FileSystem::openFile(path));
        int remaining = file->getSize();
        if (length)
            *length = uint64_t(remaining);
        digest.text("file");
        digest.number(uint64_t(remaining));
        const int kBlock = 1 << 16;
        std::unique_ptr<unsigned char[]> block(new unsigned char[kBlock]);
        while (remaining > 0) {
            const int n = remaining < kBlock ? remaining : kBlock;
            file->read(block.get(), n);
            digest.bytes(block.get(), size_t(n));
            remaining -= n;
        }
        return true;
    } catch (const core::Exception&) {
        return false;
    }
}

// An archived file's digest from its stored bytes, which stand for its bytes (the same stored
// bytes, flags and size give the same file), so nothing is inflated. False when the file is not
// served from an archive or its bytes cannot be read, for digestFile to read it; the digest is
// then untouched.
bool digestArchived(const char* path, Digest& digest)
{
    const core::String found = core::FileSystem::resolvePath(path);
    if (found.isEmpty())
        return false;
    core::ArchiveFileSystem* archive = nullptr;
    for (core::FileSystem* fs : core::g_fileSystems) {
        if (fs->exists(found.c_str())) {
            archive = dynamic_cast<core::ArchiveFileSystem*>(fs);
            break;
        }
    }
    const core::ArchiveEntry* entry = archive ? archive->findEntry(found.c_str()) : nullptr;
    if (!entry)
        return false;
    int64_t archiveLength = 0;
    std::unique_ptr<FILE, int (*)(FILE*)> file(
        platform::openFile(std::string(core::toSystemPath(archive->getPath()).c_str()), "rb", archiveLength), fclose);
    const uint32_t stored = (entry->flags & core::ArchiveEntry::Compressed) ? entry->storedSize : entry->size;
    if (!file || !core::entryFitsArchive(*entry, stored, archiveLength) ||
        fseeko(file.get(), off_t(entry->offset), SEEK_SET) != 0)
        return false;
    Digest read = digest;
    read.text("archived");
    read.number(entry->size);
    read.number(entry->flags);
    read.number(stored);
    const size_t kBlock = 1 << 16;
    std::unique_ptr<unsigned char[]> block(new unsigned char[kBlock]);
    for (size_t remaining = stored; remaining > 0;) {
        const size_t n = remaining < kBlock ? remaining : kBlock;
        if (fread(block.get(), 1, n, file.get()) != n)
            return false;
        read.bytes(block.get(), n);
        remaining -= n;
    }
    digest = read;
    return true;
}

// The key file, little-endian: the magic, the format, the inputs' digest, then the native
// file's length and digest, 32 bytes in all.
const char kKeyMagic[4] = {'D', 'A', 'K', 'Y'};
const uint32_t kKeyFormat = 1;
const int kKeyBytes = 32;

struct Key
{
    uint64_t inputs = 0;
    uint64_t nativeLength = 0;
    uint64_t native = 0;

    void write(core::OutputStream& out) const
    {
        out.write(kKeyMagic, 4);
        out.writeUInt32(kKeyFormat);
        for (uint64_t field : {inputs, nativeLength, native}) {
            out.writeUInt32(uint32_t(field));
            out.writeUInt32(uint32_t(field >> 32));
        }
    }

    // False for another magic or format.
    bool read(core::InputStream& in)
    {
        char magic[4];
        uint32_t format = 0;
        in.read(magic, 4);
        in.readUInt32(format);
        if (memcmp(magic, kKeyMagic, 4) != 0 || format != kKeyFormat)
            return false;
        for (uint64_t* field : {&inputs, &nativeLength, &native}) {
            uint32_t low = 0;
            uint32_t high = 0;
            in.readUInt32(low);
            in.readUInt32(high);
            *field = uint64_t(high) << 32 | low;
        }
        return true;
    }
};

// The key beside the native file, when it is there, of this format and whole.
bool readKey(const char* keyFile, Key& key)
{
    try {
        if (core::FileSystem::fileLength(keyFile) != kKeyBytes)
            return false;
        unsigned char bytes[kKeyBytes];
        core::ScopedPtr<core::File> file(core::FileSystem::openFile(keyFile));
        if (file->getSize() != kKeyBytes)
            return false;
        file->read(bytes, kKeyBytes);
        core::ByteArrayInputStream in(bytes, kKeyBytes, false, core::ByteOrder::LittleEndian);
        return key.read(in);
    } catch (const core::Exception&) {
        return false;
    }
}

void writeKey(const char* keyFile, const Key& key)
{
    core::ByteArrayOutputStream out(core::ByteOrder::LittleEndian);
    key.write(out);
    core::replaceFile(keyFile, [&](core::File& file) { file.write(out.getData().data(), out.getData().size()); });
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

// The folder as the operating system names it, for the warning's once.
std::string folderKey(const core::String& folder)
{
    std::string path = folder.isEmpty() ? "." : folder.c_str();
    if (path[0] == '/')
        return path;
    return std::string(core::FileSystem::getCurrentDirectory().c_str()) + "/" + path;
}

// A new, empty temporary beside the native file, made exclusively (never through a file or a
// link already there), with the folder when it is missing. Empty when neither can be made.
core::String createTemporary(const core::String& nativeFile)
{
    const std::string target = core::toSystemPath(nativeFile.c_str()).c_str();
    const core::String folder = core::FileSystem::getPath(nativeFile.c_str());
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string temporary;
        if (FILE* file = platform::createTemporaryBeside(target, temporary)) {
            fclose(file);
            return temporary.c_str();
        }
        // Tried again even when the folder is there by now: another start of the game may have
        // made it since the first try.
        if (attempt > 0 || folder.isEmpty())
            break;
        core::createDirectory(folder.c_str(), true);
    }
    return core::String();
}

void removeQuietly(const core::String& name)
{
    core::deleteFile(name.c_str());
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

void AssetProcessor::convertByKey(const char* sourceFile, const char* settingsFile,
                                  const std::function<void(const char* outputFile)>& write)
{
    const core::String nativeFile = getNativeFile(sourceFile);
    const core::String keyFile = nativeFile + ".key";

    Digest inputs;
    inputs.text(typeid(*this).name());
    inputs.number(getConversionVersion());
    inputs.text(m_nativeExtension.c_str());
    if (!digestArchived(sourceFile, inputs) && !digestFile(sourceFile, inputs))
        throw core::FileReadFailedException("Read failed on file %s", sourceFile);
    const bool hasSettings = settingsFile && core::FileSystem::fileExists(settingsFile);
    inputs.number(hasSettings);
    if (hasSettings && !digestArchived(settingsFile, inputs) && !digestFile(settingsFile, inputs))
        throw core::FileReadFailedException("Read failed on file %s", settingsFile);

    Key stored;
    if (readKey(keyFile.c_str(), stored) && stored.inputs == inputs.value()) {
        Digest native;
        uint64_t length = 0;
        if (digestFile(nativeFile.c_str(), native, &length) && length == stored.nativeLength &&
            native.value() == stored.native)
            return;
    }

    // The native file goes beside its source's name; a source from the archive has no such
    // folder on disk yet.
    const core::String output = createTemporary(nativeFile);
    if (output.isEmpty()) {
        static std::set<std::string> warned;
        const core::String folder = core::FileSystem::getPath(nativeFile.c_str());
        if (warned.insert(folderKey(folder)).second)
            debugPrint("WARNING! Could not write converted assets in %s (no more warnings for it)\n",
                       folder.isEmpty() ? "." : folder.c_str());
        throw core::FileWriteFailedException("Could not write converted %s %s", kindName(m_type), nativeFile.c_str());
    }
    ++g_conversions;
    Key key;
    key.inputs = inputs.value();
    try {
        write(output.c_str());
        Digest native;
        if (!digestFile(output.c_str(), native, &key.nativeLength))
            throw core::FileWriteFailedException("Could not write converted %s %s", kindName(m_type), nativeFile.c_str());
        key.native = native.value();
        if (!core::moveFile(output.c_str(), nativeFile.c_str()))
            throw core::FileWriteFailedException("Could not write converted %s %s", kindName(m_type), nativeFile.c_str());
    } catch (...) {
        removeQuietly(output);
        throw;
    }
    // The key last: a stop before it leaves the old key, which does not match the new file.
    writeKey(keyFile.c_str(), key);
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
