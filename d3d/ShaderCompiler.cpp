#include "d3d/ShaderCompiler.h"

#include "core/src/Debug"
#include "core/src/Exception"
#include "core/src/FileSystem"
#include "core/src/ScopedPtr"
#include "d3d/Errors.h"
#include "d3d/ShaderMacros.h"
#include "platform/d3d9/ShaderBlob.h"

#include <cstring>
#include <memory>

namespace d3d {

void readFile(const char* path, char** buffer, int* length)
{
    *buffer = core::FileSystem::readFile(path, length);
}

d3dx9::HResult IncludeHandler::open(d3dx9::IncludeType::Type, const char* name, const void*,
                                    const void** data, uint32_t* bytes)
{
    // Grown as needed, so a long folder and name resolve instead of being cut.
    core::String path = m_folder.isEmpty() ? core::String(name)
                                         : core::String::format("%s/%s", m_folder.c_str(), name);
    if (!core::FileSystem::fileExists(path.c_str()))
        path = core::String::format("shaders/d3d9/%s", name);
    try {
        char* buffer = nullptr;
        int length = 0;
        readFile(path.c_str(), &buffer, &length);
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

namespace {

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

void compileText(const char* source, int length, const char* sourceName, const char* entryPoint,
                 const char* profile, uint32_t flags, const ShaderMacros* macros, const char* includeFolder,
                 ComPtr<d3dx9::Buffer>& code, ComPtr<d3dx9::ConstantTable>& table)
{
    IncludeHandler include(includeFolder);
    core::Array<d3dx9::Macro> defines;
    if (macros && macros->size() > 0)
        macros->toD3DXMacros(defines);
    ComPtr<d3dx9::Buffer> errors;
    const d3d9::HResult hr = d3dx9::compileShader(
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

// True when the cache holds well-formed code of this profile; a foreign, truncated or corrupt
// cache is compiled again instead.
bool readCache(const char* cacheName, const char* profile, ComPtr<d3dx9::Buffer>& code,
               ComPtr<d3dx9::ConstantTable>& table)
{
    int length = 0;
    std::unique_ptr<char[]> bytes;
    try {
        char* data = nullptr;
        readFile(cacheName, &data, &length);
        bytes.reset(data);
    } catch (const core::Exception&) {
        return false;
    }
    d3d9::ShaderBlob blob;
    if (d3d9::readShaderBlob(bytes.get(), static_cast<size_t>(length), blob) != d3d9::D3D_OK ||
        blob.profile != profileToken(profile))
        return false;
    check(d3dx9::createBuffer(static_cast<uint32_t>(length), code.receive()), "D3DXCreateBuffer failed");
    memcpy(code->getBufferPointer(), bytes.get(), static_cast<size_t>(length));
    if (d3d9::failed(d3dx9::getShaderConstantTable(code->getBufferPointer(), code->getBufferSize(),
                                                   table.receive()))) {
        code.reset();
        return false;
    }
    return true;
}

// A cache that cannot be written costs the next start a compilation, nothing more.
void writeCache(const char* cacheName, uint64_t date, d3dx9::Buffer* code)
{
    try {
        core::ScopedPtr<core::File> file(core::FileSystem::createFile(cacheName));
        file->write(code->getBufferPointer(), static_cast<int>(code->getBufferSize()));
    } catch (const core::Exception&) {
        debugPrint("WARNING! Could not write shader cache %s\n", cacheName);
        return;
    }
    if (!core::FileSystem::setFileDate(cacheName, date))
        debugPrint("WARNING! Could not write shader cache %s\n", cacheName);
}

} // namespace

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

void compileShaderFile(const char* path, const char* entryPoint, const char* profile, uint32_t flags,
                       const ShaderMacros* macros, const char* includeFolder, ComPtr<d3dx9::Buffer>& code,
                       ComPtr<d3dx9::ConstantTable>& table)
{
    const core::String cacheName = shaderCacheName(path, entryPoint, macros);
    const uint64_t sourceDate = core::FileSystem::fileDate(path);
    if (core::FileSystem::fileExists(cacheName.c_str()) &&
        core::FileSystem::fileDate(cacheName.c_str()) == sourceDate &&
        readCache(cacheName.c_str(), profile, code, table))
        return;

    char* source = nullptr;
    int length = 0;
    readFile(path, &source, &length);
    std::unique_ptr<char[]> sourceOwner(source);
    const core::String folder = includeFolder ? core::String(includeFolder) : folderOf(path);
    compileText(source, length, path, entryPoint, profile, flags, macros, folder.c_str(), code, table);
    writeCache(cacheName.c_str(), sourceDate, code.get());
}

void compileShaderSource(const char* source, const char* entryPoint, const char* profile, uint32_t flags,
                         ComPtr<d3dx9::Buffer>& code, ComPtr<d3dx9::ConstantTable>& table,
                         const char* includeFolder, const ShaderMacros* macros)
{
    compileText(source, static_cast<int>(strlen(source)), "memory", entryPoint, profile, flags, macros,
                includeFolder ? includeFolder : "", code, table);
}

} // namespace d3d
