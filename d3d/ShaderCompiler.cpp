#include "d3d/ShaderCompiler.h"

#include "core/src/Debug"
#include "core/src/Exception"
#include "core/src/FileSystem"
#include "core/src/ReplaceFile"
#include "d3d/Device.h"
#include "d3d/Errors.h"
#include "d3d/ShaderMacros.h"
#include "platform/d3dx9/CompilerProcess.h"
#include "platform/d3dx9/CompilerVersion.h"

#include <cstring>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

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

class Hash
{
public:
    void bytes(const void* data, size_t n)
    {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < n; ++i) {
            m_value ^= p[i];
            m_value *= 1099511628211ull;
        }
    }
    void u64(uint64_t v)
    {
        uint8_t b[8];
        for (int i = 0; i < 8; ++i)
            b[i] = uint8_t(v >> (8 * i));
        bytes(b, 8);
    }
    // Length first, so that no two lists of texts hash alike by their joins.
    void text(const char* s, size_t n)
    {
        u64(n);
        bytes(s, n);
    }
    void text(const std::string& s) { text(s.data(), s.size()); }
    void text(const char* s) { text(s, strlen(s)); }
    uint64_t value() const { return m_value; }

private:
    uint64_t m_value = 14695981039346656037ull;
};

uint64_t digestOf(const char* data, size_t n)
{
    Hash h;
    h.bytes(data, n);
    return h.value();
}

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

// The path with "." and empty parts dropped, ".." taken back and '/' between parts; climbs
// counts the ".." left at its start.
struct Normalised
{
    std::string path;
    bool absolute = false;
    int climbs = 0;
};

Normalised normalise(const char* path)
{
    Normalised out;
    // "/x" and "C:/x" (whose drive stays the first part) name no folder of the game.
    out.absolute = isSeparator(path[0]) || (path[0] && path[1] == ':');
    std::vector<std::string> parts;
    for (const char* p = path; *p;) {
        const char* end = p;
        while (*end && !isSeparator(*end))
            ++end;
        const std::string part(p, size_t(end - p));
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!out.absolute)
                parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        p = *end ? end + 1 : end;
    }
    if (isSeparator(path[0]))
        out.path = "/";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (parts[i] == "..")
            ++out.climbs;
        if (i > 0)
            out.path += '/';
        out.path += parts[i];
    }
    return out;
}

// True when the normalised path lies inside the folder (normalised too); an empty folder is the
// game's root: any relative path that does not climb out.
bool inside(const Normalised& path, const Normalised& folder)
{
    if (folder.path.empty())
        return !path.absolute && path.climbs == 0;
    if (folder.climbs > 0 || path.path.size() <= folder.path.size())
        return false;
    const std::string prefix = folder.path.back() == '/' ? folder.path : folder.path + "/";
    return path.path.compare(0, prefix.size(), prefix) == 0;
}

std::string joined(const core::String& folder, const char* name)
{
    return folder.isEmpty() ? std::string(name) : std::string(folder.c_str()) + "/" + name;
}

// True unless the lookup finds path as a loose file whose real location (links resolved) lies in
// none of the folders: folders are spelled relative to the game's root (the working folder; ""
// for the root itself), behind the search path the lookup may have put in front of path.
// Archived files have no links.
bool realPathInside(const char* path, std::initializer_list<const char*> folders)
{
    core::String candidate;
    core::String real;
    if (!core::FileSystem::findLooseFile(path, candidate, real))
        return true;
    const size_t length = strlen(path);
    const std::string prefix =
        size_t(candidate.length()) > length ? std::string(candidate.c_str(), candidate.length() - length - 1) : "";
    const std::string root = core::FileSystem::getCurrentDirectory().c_str();
    const Normalised location = normalise(real.c_str());
    for (const char* folder : folders) {
        std::string spelled = prefix.empty() ? folder : *folder ? prefix + "/" + folder : prefix;
        if (!normalise(spelled.c_str()).absolute)
            spelled = root + "/" + spelled;
        if (inside(location, normalise(spelled.c_str())))
            return true;
    }
    return false;
}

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
    const Digest digest = {date, length, g_deviceGeneration, digestOf(bytes.get(), size_t(read))};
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

// The version token of a profile name such as "vs_3_0"; 0 for anything else.
uint32_t profileToken(const char* profile)
{
    if (strlen(profile) != 6 || profile[2] != '_' || profile[4] != '_')
        return 0;
    const uint32_t major = static_cast<uint32_t>(profile[3] - '0');
    const uint32_t minor = static_cast<uint32_t>(profile[5] - '0');
    if (major > 9 || minor > 9)
        return 0;
    if (strncmp(profile, "vs", 2) == 0)
        return d3d9::vsVersion(major, minor);
    if (strncmp(profile, "ps", 2) == 0)
        return d3d9::psVersion(major, minor);
    return 0;
}

// A shader file is the game's data and compiles in the helper process; the engine's own shader
// texts compile in this one, so that a start whose caches all hold starts no helper.
void compileText(const char* source, int length, const char* sourceName, const char* entryPoint,
                 const char* profile, uint32_t flags, const ShaderMacros* macros, IncludeHandler& include,
                 ComPtr<d3dx9::Buffer>& code, ComPtr<d3dx9::ConstantTable>& table, bool gameFile)
{
    ++g_compileCount;
    core::Array<d3dx9::Macro> defines;
    if (macros && macros->size() > 0)
        macros->toD3DXMacros(defines);
    ComPtr<d3dx9::Buffer> errors;
    const d3d9::HResult hr = (gameFile ? d3dx9::compileShaderContained : d3dx9::compileShader)(
        source, static_cast<uint32_t>(length), defines.empty() ? nullptr : defines.data(), &include, entryPoint,
        profile, flags, code.receive(), errors.receive(), table.receive(), sourceName);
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

// What names a variant: two compiles of one origin share a cache, two of different origins never.
d3d9::ShaderOrigin originOf(const char* path, const char* entryPoint, uint32_t flags, const core::String& folder,
                            const ShaderMacros* macros)
{
    d3d9::ShaderOrigin origin;
    origin.source = path;
    origin.entryPoint = entryPoint;
    origin.flags = flags;
    origin.includeFolder = folder.c_str();
    for (int i = 0; macros && i < macros->size(); ++i)
        origin.macros.emplace_back((*macros)[i].name.c_str(), (*macros)[i].value.c_str());
    return origin;
}

bool sameVariant(const d3d9::ShaderOrigin& a, const d3d9::ShaderOrigin& b)
{
    return a.source == b.source && a.entryPoint == b.entryPoint && a.flags == b.flags &&
           a.includeFolder == b.includeFolder && a.macros == b.macros;
}

uint64_t keyOf(const d3d9::ShaderOrigin& origin, const char* profile, const char* compilerVersion,
               uint64_t sourceDigest, const std::vector<uint64_t>& includeDigests)
{
    Hash h;
    h.text(compilerVersion);
    h.text(profile);
    h.text(origin.source);
    h.text(origin.entryPoint);
    h.u64(origin.flags);
    h.text(origin.includeFolder);
    h.u64(origin.macros.size());
    for (const auto& macro : origin.macros) {
        h.text(macro.first);
        h.text(macro.second);
    }
    h.u64(sourceDigest);
    h.u64(origin.includes.size());
    for (size_t i = 0; i < origin.includes.size(); ++i) {
        h.text(origin.includes[i]);
        h.u64(includeDigests[i]);
    }
    // 0 stands for "no key".
    return h.value() ? h.value() : 1;
}

void wrapCode(const std::vector<uint8_t>& bytes, ComPtr<d3dx9::Buffer>& code, ComPtr<d3dx9::ConstantTable>& table)
{
    check(d3dx9::createBuffer(static_cast<uint32_t>(bytes.size()), code.receive()), "D3DXCreateBuffer failed");
    memcpy(code->getBufferPointer(), bytes.data(), bytes.size());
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

// Walks the names of the variant: a name that is free, unreadable or not a compiled shader is the
// variant's to write; one holding another variant's code is passed over; one holding this
// variant's serves when its key matches and its code is of the profile.
CacheSlot findCache(const core::String& first, const d3d9::ShaderOrigin& origin, const char* profile,
                    CacheUse use, ComPtr<d3dx9::Buffer>& code, ComPtr<d3dx9::ConstantTable>& table)
{
    for (int slot = 0; slot < kCacheSlots; ++slot) {
        CacheSlot found;
        found.name = slotName(first, slot);
        const char* name = found.name.c_str();
        if (!core::FileSystem::fileExists(name) || core::FileSystem::fileLength(name) > kMaxCacheBytes)
            return found;
        int length = 0;
        std::unique_ptr<char[]> bytes;
        try {
            bytes.reset(core::FileSystem::readFile(name, &length, kMaxCacheBytes));
        } catch (const core::Exception&) {
            return found;
        }
        d3d9::ShaderBlob blob;
        if (d3d9::readShaderBlob(bytes.get(), static_cast<size_t>(length), blob) != d3d9::D3D_OK)
            return found;
        if (!sameVariant(blob.origin, origin))
            continue;
        if (use == CacheUse::Rebuild || blob.profile != profileToken(profile) ||
            blob.origin.key != shaderCacheKey(blob.origin, profile, d3dx9::kCompilerVersion))
            return found;
        try {
            wrapCode(std::vector<uint8_t>(bytes.get(), bytes.get() + length), code, table);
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

// The folder of a cache as the operating system names it, for the warning's once.
std::string warningKey(const core::String& folder)
{
    const Normalised path = normalise(folder.c_str());
    if (path.absolute)
        return path.path;
    return std::string(core::FileSystem::getCurrentDirectory().c_str()) + "/" + path.path;
}

// A cache that cannot be written costs the next start a compilation, nothing more; a missing
// folder is made, and a folder that cannot be written warns once. The cache is written beside
// its name and renamed over it: a second process never reads half of one, and a link under the
// name is replaced, not written through.
void writeCache(const core::String& name, const std::vector<uint8_t>& bytes)
{
    const core::String folder = core::FileSystem::getPath(name.c_str());
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            core::replaceFile(name.c_str(),
                              [&](core::File& file) { file.write(bytes.data(), static_cast<int>(bytes.size())); });
            return;
        } catch (const core::Exception&) {
            if (attempt > 0 || folder.isEmpty() || core::FileSystem::fileExists(folder.c_str()))
                break;
            try {
                core::FileSystem::createPath(folder.c_str());
            } catch (const core::Exception&) {
                break;
            }
        }
    }
    static std::set<std::string> warned;
    if (warned.insert(warningKey(folder)).second)
        debugPrint("WARNING! Could not write shader cache %s (no more warnings for %s)\n", name.c_str(),
                   folder.isEmpty() ? "." : folder.c_str());
}

} // namespace

void readFile(const char* path, char** buffer, int* length)
{
    *buffer = core::FileSystem::readFile(path, length);
}

core::String IncludeHandler::resolve(const char* folder, const char* name)
{
    const Normalised own = normalise(folder);
    const Normalised shaders = normalise(kShaderFolder);
    const Normalised local = normalise(joined(folder, name).c_str());
    const Normalised shared = normalise(joined(kShaderFolder, name).c_str());
    // An absolute name means a file outside the game, whatever it is joined to.
    const bool absolute = normalise(name).absolute;
    const bool localAllowed = !absolute && (inside(local, own) || inside(local, shaders));
    const bool sharedAllowed = !absolute && inside(shared, shaders);
    if (!localAllowed && !sharedAllowed)
        throw core::Exception("Include outside the shader folders: %s", name);
    const std::string& path =
        localAllowed && (!sharedAllowed || core::FileSystem::fileExists(local.path.c_str())) ? local.path : shared.path;
    // The same folders hold for where a link leads.
    if (!realPathInside(path.c_str(), {folder, kShaderFolder}))
        throw core::Exception("Include outside the shader folders: %s", name);
    return path.c_str();
}

d3dx9::HResult IncludeHandler::open(d3dx9::IncludeType::Type, const char* name, const void*,
                                    const void** data, uint32_t* bytes)
{
    try {
        const core::String path = resolve(m_folder.c_str(), name);
        int length = 0;
        char* buffer = readBounded(path.c_str(), &length, kMaxSourceBytes);
        m_opened.push_back({name, digestOf(buffer, size_t(length))});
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
    core::String suffix;
    for (int i = 0; macros && i < macros->size(); ++i) {
        core::String name((*macros)[i].name);
        name.toLower();
        suffix.append("_");
        suffix.append(name);
    }
    core::String base = core::FileSystem::resolvePath(path);
    if (base.isEmpty())
        base = path;
    base = core::FileSystem::stripExtension(base.c_str());
    return core::String::format("%s_%s%s.d3d9_shader", base.c_str(), entryPoint, suffix.c_str());
}

uint64_t shaderCacheKey(const d3d9::ShaderOrigin& origin, const char* profile, const char* compilerVersion)
{
    try {
        const uint64_t source = fileDigest(normalise(origin.source.c_str()).path.c_str());
        std::vector<uint64_t> includes;
        for (const std::string& name : origin.includes)
            includes.push_back(fileDigest(IncludeHandler::resolve(origin.includeFolder.c_str(), name.c_str())));
        return keyOf(origin, profile, compilerVersion, source, includes);
    } catch (const core::Exception&) {
        return 0;
    }
}

bool compileShaderFile(const char* path, const char* entryPoint, const char* profile, uint32_t flags,
                       const ShaderMacros* macros, const char* includeFolder, ComPtr<d3dx9::Buffer>& code,
                       ComPtr<d3dx9::ConstantTable>& table, CacheUse use)
{
    const Normalised source = normalise(path);
    // An absolute name, like one climbing with "..", names a file outside the game.
    if (source.climbs > 0 || source.absolute || !realPathInside(source.path.c_str(), {""}))
        throw core::Exception("Shader outside the game's folders: %s", path);
    const core::String folder = includeFolder ? core::String(includeFolder) : folderOf(path);
    d3d9::ShaderOrigin origin = originOf(path, entryPoint, flags, folder, macros);
    const CacheSlot cache = findCache(shaderCacheName(path, entryPoint, macros), origin, profile, use, code, table);
    if (cache.served)
        return true;

    int length = 0;
    std::unique_ptr<char[]> text(readBounded(source.path.c_str(), &length, kMaxSourceBytes));
    IncludeHandler include(folder.c_str());
    ComPtr<d3dx9::Buffer> compiled;
    ComPtr<d3dx9::ConstantTable> compiledTable;
    compileText(text.get(), length, path, entryPoint, profile, flags, macros, include, compiled, compiledTable,
                true);

    // The code goes out, and to the cache, with its origin and key.
    d3d9::ShaderBlob blob;
    check(d3d9::readShaderBlob(compiled->getBufferPointer(), compiled->getBufferSize(), blob),
          "D3DXCompileShader failed");
    std::vector<uint64_t> includeDigests;
    for (const IncludeHandler::Opened& opened : include.opened()) {
        origin.includes.push_back(opened.name.c_str());
        includeDigests.push_back(opened.digest);
    }
    origin.key = keyOf(origin, profile, d3dx9::kCompilerVersion, digestOf(text.get(), size_t(length)), includeDigests);
    blob.origin = origin;
    const std::vector<uint8_t> bytes = d3d9::writeShaderBlob(blob);
    wrapCode(bytes, code, table);
    if (!cache.name.isEmpty())
        writeCache(cache.name, bytes);
    return false;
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
