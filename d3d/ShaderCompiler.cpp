#include "d3d/ShaderCompiler.h"

#include "core/src/ContentDigest"
#include "core/src/Debug"
#include "core/src/DerivedFile"
#include "core/src/DerivedRecord"
#include "core/src/Exception"
#include "core/src/FileSystem"
#include "core/src/GamePath"
#include "core/src/Platform"
#include "d3d/Device.h"
#include "d3d/Errors.h"
#include "d3d/ShaderMacros.h"
#include "platform/d3d9/ShaderBlob.h"
#include "platform/d3d9/StageSource.h"
#include "platform/d3dx9/ContainedCompile.h"
#include "platform/shaderhelper/CompilerVersion.h"
#include "platform/Files.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace d3d {

namespace {

// A compiled shader is a few KB; sources and includes are text of some KB. Anything far larger
// is not read whole.
constexpr int kMaxSourceBytes = 4 << 20;
constexpr int kMaxCacheBytes = 1 << 20;
// Variants whose cache names collide take the names "<name>_2" to "<name>_8".
constexpr int kCacheSlots = 8;

const char* const kShaderFolder = "shaders/d3d9";

int g_compileCount = 0;
bool g_warmUpPending = false;

// Throws "File too large" before reading a file beyond the bound.
char* readBounded(const char* path, int* length, int maxBytes)
{
    if (core::FileSystem::fileLength(path) > maxBytes)
        throw core::FileReadFailedException("File too large: %s", path);
    return core::FileSystem::readFile(path, length, maxBytes);
}

// The digest of a source or include, read once per device and again when its date or length
// changes: checking a start's caches reads each file once, not once per variant.
uint64_t fileDigest(const core::String& path)
{
    struct Digest
    {
        uint64_t date;
        int length;
        int generation;
        uint64_t value;
    };
    static std::unordered_map<std::string, Digest> digests;
    const uint64_t date = core::FileSystem::fileDate(path.c_str());
    const int length = core::FileSystem::fileLength(path.c_str());
    auto it = digests.find(path.c_str());
    if (it != digests.end() && it->second.date == date && it->second.length == length &&
        it->second.generation == g_deviceGeneration)
        return it->second.value;
    int read = 0;
    std::unique_ptr<char[]> bytes(readBounded(path.c_str(), &read, kMaxSourceBytes));
    const Digest digest = {date, length, g_deviceGeneration, core::digestContent(bytes.get(), size_t(read))};
    digests[path.c_str()] = digest;
    return digest.value;
}

core::String folderOf(const char* path)
{
    const char* slash = strrchr(path, '/');
    const char* backslash = strrchr(path, '\\');
    if (!slash || (backslash && backslash > slash))
        slash = backslash;
    return slash ? core::String(path, static_cast<int>(slash - path)) : core::String();
}

// "compiling <source> ..." of a compile that takes long, through the diagnostic output.
void sayProgress(const char* text)
{
    debugPrint("%s", text);
}

// A shader file is the game's data and compiles in the helper process; the engine's own shader
// texts compile in this one, so that a start whose caches all hold starts no helper.
void compileText(const char* source, int length, const char* sourceName, const char* entryPoint,
                 const char* profile, uint32_t flags, const ShaderMacros* macros, IncludeHandler& include,
                 ComPtr<d3dx9::Buffer>& code, ComPtr<d3dx9::ConstantTable>& table, bool gameFile,
                 bool driverTrial = true)
{
    ++g_compileCount;
    core::Array<d3dx9::Macro> defines;
    if (macros && macros->size() > 0)
        macros->toD3DXMacros(defines);
    ComPtr<d3dx9::Buffer> errors;
    const d3dx9::Macro* list = defines.empty() ? nullptr : defines.data();
    const d3d9::HResult hr =
        gameFile ? d3dx9::compileShaderContained(source, static_cast<uint32_t>(length), list, &include, entryPoint,
                                                 profile, flags, code.receive(), errors.receive(), table.receive(),
                                                 sourceName, sayProgress, driverTrial)
                 : d3dx9::compileShader(source, static_cast<uint32_t>(length), list, &include, entryPoint, profile,
                                        flags, code.receive(), errors.receive(), table.receive(), sourceName);
    include.rethrowFailure();
    if (errors && errors->getBufferSize() > 0) {
        core::String text(static_cast<const char*>(errors->getBufferPointer()),
                          static_cast<int>(errors->getBufferSize()));
        if (d3d9::failed(hr))
            throw core::Exception("%s", text.c_str());
        debugPrint("%s", text.c_str());
    }
    check(hr, "D3DXCompileShader failed");
}

// What names a variant: two compiles of one variant share a cache, two of different ones never.
struct Variant
{
    std::string source;
    std::string entryPoint;
    uint32_t flags = 0;
    std::string includeFolder;
    std::vector<std::pair<std::string, std::string>> macros; // name, value, in the order given

    // One line each: the entry point, the flags, the include folder, then each macro's name and
    // value; for people and tools, as the digest tells variants apart.
    std::string describe() const
    {
        std::string text = entryPoint + "\n" + std::to_string(flags) + "\n" + includeFolder;
        for (const auto& macro : macros)
            text += "\n" + macro.first + "\n" + macro.second;
        return text;
    }

    uint64_t digest() const
    {
        core::ContentDigest d;
        d.text(source.data(), source.size());
        d.text(entryPoint.data(), entryPoint.size());
        d.number(flags);
        d.text(includeFolder.data(), includeFolder.size());
        d.number(macros.size());
        for (const auto& macro : macros) {
            d.text(macro.first.data(), macro.first.size());
            d.text(macro.second.data(), macro.second.size());
        }
        return d.value();
    }
};

Variant variantOf(const char* path, const char* entryPoint, uint32_t flags, const core::String& folder,
                  const ShaderMacros* macros)
{
    Variant variant;
    variant.source = path;
    variant.entryPoint = entryPoint;
    variant.flags = flags;
    variant.includeFolder = folder.c_str();
    for (int i = 0; macros && i < macros->size(); ++i)
        variant.macros.emplace_back((*macros)[i].name.c_str(), (*macros)[i].value.c_str());
    return variant;
}

core::DerivedInput input(const char* name, uint64_t digest)
{
    core::DerivedInput in;
    in.name = name;
    in.digest = digest;
    return in;
}

// The record a cache of the variant holds today, made from the inputs the stored one names (the
// variant, its source, then its includes as the code names them), read again: a source or include
// that cannot be read gives false.
bool currentRecord(const Variant& variant, const core::DerivedRecord& stored, const char* profile,
                   core::DerivedRecord& current)
{
    if (stored.inputs.size() < 2 || !(stored.inputs[1].name == variant.source.c_str()))
        return false;
    try {
        current.inputs.push_back(input(variant.describe().c_str(), variant.digest()));
        current.inputs.push_back(
            input(variant.source.c_str(), fileDigest(core::GamePath(variant.source.c_str()).normal())));
        for (int i = 2; i < stored.inputs.size(); ++i) {
            const char* name = stored.inputs[i].name.c_str();
            current.inputs.push_back(
                input(name, fileDigest(IncludeHandler::resolve(variant.includeFolder.c_str(), name))));
        }
    } catch (const core::Exception&) {
        return false;
    }
    current.key = core::derivedKey(shaderCacheIdentity(profile, shaderhelper::kCompilerVersion).c_str(), current.inputs);
    return true;
}

void wrapCode(const uint8_t* bytes, size_t length, ComPtr<d3dx9::Buffer>& code, ComPtr<d3dx9::ConstantTable>& table)
{
    check(d3dx9::createBuffer(static_cast<uint32_t>(length), code.receive()), "D3DXCreateBuffer failed");
    memcpy(code->getBufferPointer(), bytes, length);
    check(d3dx9::getShaderConstantTable(code->getBufferPointer(), code->getBufferSize(), table.receive()),
          "D3DXGetShaderConstantTable failed");
}

// The cache file of a variant, and whether it served.
struct CacheSlot
{
    core::String name; // empty when every name is held by other variants
    bool served = false;
};

core::String slotName(const core::String& first, int slot)
{
    if (slot == 0)
        return first;
    const core::String base = core::FileSystem::stripExtension(first.c_str());
    return core::String::format("%s_%d.%s", base.c_str(), slot + 1,
                                core::FileSystem::getFileExtension(first.c_str()).c_str());
}

// Walks the names of the variant: a name that is free, unreadable or not a cache record proven by
// this installation is the variant's to write; one holding another variant's code is passed over;
// one holding this variant's serves while the record it holds today is the stored one (the same
// compiler, profile, source and includes).
CacheSlot findCache(const core::String& first, const Variant& variant, const char* profile, CacheUse use,
                    ComPtr<d3dx9::Buffer>& code, ComPtr<d3dx9::ConstantTable>& table)
{
    const uint64_t variantDigest = variant.digest();
    core::ProvenFile kept;
    for (int slot = 0; slot < kCacheSlots; ++slot) {
        CacheSlot found;
        found.name = slotName(first, slot);
        if (!kept.read(found.name.c_str(), kMaxCacheBytes) || kept.record().inputs.size() < 2)
            return found;
        const core::DerivedRecord& stored = kept.record();
        if (stored.inputs[0].digest != variantDigest)
            continue;
        core::DerivedRecord current;
        if (use == CacheUse::Rebuild || !currentRecord(variant, stored, profile, current) || !kept.holds(current))
            return found;
        try {
            wrapCode(kept.body(), kept.bodyBytes(), code, table);
        } catch (const core::Exception&) {
            code.reset();
            table.reset();
            return found;
        }
        found.served = true;
        return found;
    }
    return CacheSlot();
}

// Starts every helper of the pool and has its driver build a stage of each kind, while the
// game's thread compiles: the trials that follow wait for no start.
void warmUpTrials()
{
    shaderhelper::CompilerPool::shared().warmUp([](shaderhelper::CompilerProcess& process) {
        // What it answers does not matter; a helper that cannot start is named by the first trial.
        for (uint32_t fragment : {0u, 1u}) {
            shaderhelper::protocol::DrawGlslMessage stage;
            stage.source = fragment ? "#version 150\nout vec4 c;\nvoid main() { c = vec4(0.5); }\n"
                                    : "#version 150\nvoid main() { gl_Position = vec4(0.5); }\n";
            stage.fragment = fragment;
            std::string messages;
            bool answered = false;
            if (!process.drawGlsl("warm-up", "this shader", stage, messages, answered))
                return;
        }
    });
}

} // namespace

void warmUpAtFirstCompile(bool warmUp)
{
    g_warmUpPending = warmUp;
}

void readFile(const char* path, char** buffer, int* length)
{
    *buffer = core::FileSystem::readFile(path, length);
}

core::String IncludeHandler::resolve(const char* folder, const char* name)
{
    return core::findShaderInclude(folder, name, folder, kShaderFolder);
}

d3dx9::HResult IncludeHandler::open(d3dx9::IncludeType::Type, const char* name, const void*,
                                    const void** data, uint32_t* bytes)
{
    try {
        const core::String path = resolve(m_folder.c_str(), name);
        int length = 0;
        char* buffer = readBounded(path.c_str(), &length, kMaxSourceBytes);
        m_opened.push_back({name, core::digestContent(buffer, size_t(length))});
        *data = buffer;
        *bytes = static_cast<uint32_t>(length);
        return d3d9::D3D_OK;
    } catch (...) {
        // The compiler is C++ code of another library: nothing is thrown through it.
        if (!m_failure)
            m_failure = std::current_exception();
        return d3d9::E_FAIL;
    }
}

d3dx9::HResult IncludeHandler::close(const void* data)
{
    delete[] static_cast<const char*>(data);
    return d3d9::D3D_OK;
}

void IncludeHandler::rethrowFailure()
{
    if (m_failure) {
        std::exception_ptr failure = m_failure;
        m_failure = nullptr;
        std::rethrow_exception(failure);
    }
}

core::String shaderCacheName(const char* path, const char* entryPoint, const ShaderMacros* macros)
{
    core::String suffix = core::String::format("_%s", entryPoint);
    for (int i = 0; macros && i < macros->size(); ++i) {
        core::String name((*macros)[i].name);
        name.toLower();
        suffix.append("_");
        suffix.append(name);
    }
    suffix.append(".d3d9_shader");
    return core::derivedFileName(path, suffix.c_str());
}

core::String shaderCacheIdentity(const char* profile, const char* compilerVersion)
{
    return core::String::format("%s, profile %s", compilerVersion, profile);
}

bool compileShaderFile(const char* path, const char* entryPoint, const char* profile, uint32_t flags,
                       const ShaderMacros* macros, const char* includeFolder, ComPtr<d3dx9::Buffer>& code,
                       ComPtr<d3dx9::ConstantTable>& table, CacheUse use, std::unique_ptr<ShaderTrial>* aside)
{
    const core::GamePath source(path);
    // The variant and its record name the source in its normal form: two spellings of one file
    // share one cache. A source outside the game's folders compiles and keeps no cache.
    const core::String normalName = core::derivedSourceName(path);
    const char* normal = normalName.c_str();
    const core::String folder = includeFolder ? core::String(includeFolder) : folderOf(normal);
    const Variant variant = variantOf(normal, entryPoint, flags, folder, macros);
    const core::String cacheName = shaderCacheName(normal, entryPoint, macros);
    CacheSlot cache;
    if (!cacheName.isEmpty())
        cache = findCache(cacheName, variant, profile, use, code, table);
    if (cache.served)
        return true;

    if (g_warmUpPending) {
        g_warmUpPending = false;
        warmUpTrials();
    }
    int length = 0;
    std::unique_ptr<char[]> text(readBounded(source.normal().c_str(), &length, kMaxSourceBytes));
    IncludeHandler include(folder.c_str());
    compileText(text.get(), length, path, entryPoint, profile, flags, macros, include, code, table, true,
                aside == nullptr);

    // The compiler's code goes to the cache as it came, behind the record of what it was made from.
    core::DerivedRecord record;
    record.inputs.push_back(input(variant.describe().c_str(), variant.digest()));
    record.inputs.push_back(input(normal, core::digestContent(text.get(), size_t(length))));
    for (const IncludeHandler::Opened& opened : include.opened())
        record.inputs.push_back(input(opened.name.c_str(), opened.digest));
    record.key = core::derivedKey(shaderCacheIdentity(profile, shaderhelper::kCompilerVersion).c_str(), record.inputs);
    if (aside) {
        std::unique_ptr<ShaderTrial> trial(new ShaderTrial);
        // The helper's code is well formed (CompilerProcess checks it).
        d3d9::ShaderBlob blob;
        d3d9::readShaderBlob(code->getBufferPointer(), code->getBufferSize(), blob);
        shaderhelper::protocol::DrawGlslMessage stage;
        stage.source = d3d9::shaderStageSource(blob);
        stage.fragment = blob.stage == d3d9::ShaderStage::Pixel ? 1 : 0;
        trial->ticket = shaderhelper::CompilerPool::shared().drawGlsl(
            path, std::string("the GLSL of this ") + profile + " shader", std::move(stage));
        trial->path = path;
        trial->profile = profile;
        trial->cacheName = cache.name;
        trial->record = record;
        trial->code = std::move(code);
        trial->table = std::move(table);
        *aside = std::move(trial);
        return false;
    }
    if (!cache.name.isEmpty())
        core::writeProvenFile(cache.name.c_str(), record, code->getBufferPointer(), code->getBufferSize(),
                              "shader cache");
    return false;
}

void ShaderTrial::finish()
{
    const shaderhelper::CompilerPool::Answer& answer = ticket.get();
    if (!answer.passed && answer.answered)
        throw core::Exception("%s: the GLSL of this %s shader: %s", path.c_str(), profile.c_str(),
                              answer.messages.c_str());
    if (!answer.passed)
        throw core::Exception("%s", answer.messages.c_str());
    if (!cacheName.isEmpty())
        core::writeProvenFile(cacheName.c_str(), record, code->getBufferPointer(), code->getBufferSize(),
                              "shader cache");
}

void compileShaderSource(const char* source, const char* entryPoint, const char* profile, uint32_t flags,
                         ComPtr<d3dx9::Buffer>& code, ComPtr<d3dx9::ConstantTable>& table,
                         const char* includeFolder, const ShaderMacros* macros)
{
    IncludeHandler include(includeFolder ? includeFolder : "");
    compileText(source, static_cast<int>(strlen(source)), "memory", entryPoint, profile, flags, macros, include, code,
                table, false);
}

int shaderCompileCount()
{
    return g_compileCount;
}

} // namespace d3d
