// HLSL compilation through D3DX, with an on-disk cache of compiled code beside each source,
// named after the source, the entry point and the macros, and trusted only while its
// modification time equals the source's and its code is of the asked profile.
#pragma once

#include "core/src/String"
#include "d3d/ComPtr.h"
#include "platform/d3dx9/D3DX9.h"

#include <exception>

namespace d3d {

class ShaderMacros;

// The whole file through the virtual file system, in a new[] buffer one byte longer and
// zero-terminated.
void readFile(const char* path, char** buffer, int* length);

// Resolves includes against the folder, then "shaders/d3d9"; every include reads the same folder.
class IncludeHandler : public d3dx9::Include
{
public:
    explicit IncludeHandler(const char* folder) : m_folder(folder ? folder : "") {}

    d3dx9::HResult open(d3dx9::IncludeType::Type type, const char* name, const void* parent,
                        const void** data, uint32_t* bytes) override;
    d3dx9::HResult close(const void* data) override;

    // The file system's exception of a failed include, rethrown once the compiler returns.
    void rethrowFailure();

private:
    core::String m_folder;
    std::exception_ptr m_failure;
};

// "<source without extension>_<entry><_macro...>.d3d9_shader", macros in lower case.
core::String shaderCacheName(const char* path, const char* entryPoint, const ShaderMacros* macros);

void compileShaderFile(const char* path, const char* entryPoint, const char* profile, uint32_t flags,
                       const ShaderMacros* macros, const char* includeFolder, ComPtr<d3dx9::Buffer>& code,
                       ComPtr<d3dx9::ConstantTable>& table);

void compileShaderSource(const char* source, const char* entryPoint, const char* profile, uint32_t flags,
                         ComPtr<d3dx9::Buffer>& code, ComPtr<d3dx9::ConstantTable>& table,
                         const char* includeFolder, const ShaderMacros* macros);

} // namespace d3d
