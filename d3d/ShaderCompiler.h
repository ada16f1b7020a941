// HLSL compilation through D3DX, with an on-disk cache of compiled code beside each source. A
// cache holds a key of everything its code depends on (the bytes of the source and of every
// include the compile opened, the entry point, the macros with their values, the flags, the
// profile and the compiler's build) and a proof that this user's installation made it; it serves
// while the key still matches and the proof holds. A cache is read where it is written, loose
// beside the source: one that a game ships, in its archive or loose, proves nothing.
#pragma once

#include "core/src/DerivedRecord"
#include "core/src/String"
#include "d3d/ComPtr.h"
#include "platform/d3dx9/D3DX9.h"
#include "platform/shaderhelper/CompilerPool.h"

#include <exception>
#include <memory>
#include <vector>

namespace d3d {

class ShaderMacros;

// The whole file through the virtual file system, in a new[] buffer one byte longer and
// zero-terminated.
void readFile(const char* path, char** buffer, int* length);

// Resolves includes against the folder, then "shaders/d3d9"; every include reads the same folder.
// A name that leaves both folders is refused.
class IncludeHandler : public d3dx9::Include
{
public:
    explicit IncludeHandler(const char* folder) : m_folder(folder ? folder : "") {}

    d3dx9::HResult open(d3dx9::IncludeType::Type type, const char* name, const void* parent,
                        const void** data, uint32_t* bytes) override;
    d3dx9::HResult close(const void* data) override;

    // The file system's exception of a failed include, rethrown once the compiler returns.
    void rethrowFailure();

    // The path an include of name reads: folder + "/" + name when that exists, else
    // "shaders/d3d9/" + name, both normalised. Throws when the name leaves the folder and
    // "shaders/d3d9".
    static core::String resolve(const char* folder, const char* name);

    struct Opened
    {
        core::String name;
        uint64_t digest; // of the bytes read
    };
    // Every include opened, in order.
    const std::vector<Opened>& opened() const { return m_opened; }

private:
    core::String m_folder;
    std::exception_ptr m_failure;
    std::vector<Opened> m_opened;
};

// "<source without extension>_<entry><_macro...>.d3d9_shader", macros in lower case.
core::String shaderCacheName(const char* path, const char* entryPoint, const ShaderMacros* macros);

// What a cache's key is made for besides its inputs: the compiler's build and the profile. A cache
// is a proven derived record (core/src/DerivedRecord) whose inputs are the variant (named by its
// entry point, flags, include folder and macro names and values, one a line; its digest takes the
// source's name too), the source and every include the compile opened, as the code names them,
// by content; its body is the compiler's code untouched.
core::String shaderCacheIdentity(const char* profile, const char* compilerVersion);

// Whether compileShaderFile may serve the code from its cache, or must compile and rewrite it (for
// a cache whose code the device refused).
enum class CacheUse
{
    Read,
    Rebuild
};

// The GL driver's trial of a compile's code in the helpers (the Direct3D 9 layer's GLSL of it,
// built and drawn there), made aside while the caller goes on: no driver of the game's may see
// the code before finish() returned.
struct ShaderTrial
{
    // Waits for the trial; throws what a compile of the code past it throws, and writes the cache
    // of the code that passed.
    void finish();

    shaderhelper::CompilerPool::Ticket ticket;
    core::String path;
    core::String profile;
    core::String cacheName; // empty: none is kept
    core::DerivedRecord record;
    ComPtr<d3dx9::Buffer> code;
    ComPtr<d3dx9::ConstantTable> table;
};

// True when the code came from the cache. A source outside the game's folders (core::foundInGame)
// compiles at every call and keeps no cache. With aside, the code that no cache served comes with
// its driver's trial to be finished (the trial holds the code and table then, and writes the
// cache), where otherwise the helper tries the code before it answers.
bool compileShaderFile(const char* path, const char* entryPoint, const char* profile, uint32_t flags,
                       const ShaderMacros* macros, const char* includeFolder, ComPtr<d3dx9::Buffer>& code,
                       ComPtr<d3dx9::ConstantTable>& table, CacheUse use = CacheUse::Read,
                       std::unique_ptr<ShaderTrial>* aside = nullptr);

void compileShaderSource(const char* source, const char* entryPoint, const char* profile, uint32_t flags,
                         ComPtr<d3dx9::Buffer>& code, ComPtr<d3dx9::ConstantTable>& table,
                         const char* includeFolder, const ShaderMacros* macros);

// While set, the next compile that no cache serves first starts every helper of the pool for the
// driver's trials (CompilerPool::warmUp), and clears it.
void warmUpAtFirstCompile(bool warmUp);

// The HLSL compilations this process has run, from files and from text; a start whose caches all
// hold adds none.
int shaderCompileCount();

} // namespace d3d
