// What a shader source is read with: its macros and the includer that opens the files it names,
// in D3DX's shape (D3DXMACRO, ID3DXInclude), which the HLSL compiler's interface re-exports.
#pragma once

#include "platform/d3d9/D3D9.h"

#include <cstdint>

namespace shaderhelper {

using d3d9::HResult;

// A list ends with {null, null}.
struct Macro {
    const char* name;
    const char* definition;
};

struct IncludeType {
    enum Type : uint32_t { Local = 0, System = 1 };
};

// open hands out the bytes of an included file until close gets them back. parent is the data
// of the including file, null for the source itself.
class Include {
public:
    virtual HResult open(IncludeType::Type type, const char* name, const void* parent, const void** data,
                         uint32_t* bytes) = 0;
    virtual HResult close(const void* data) = 0;

protected:
    ~Include() = default;
};

} // namespace shaderhelper
