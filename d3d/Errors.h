// Throws the Direct3D error of a failed call.
#pragma once

#include "core/src/Exception"
#include "platform/d3d9/D3D9.h"

namespace d3d {

// "D3DError - <operation>: <result name>".
[[noreturn]] inline void throwD3DError(const char* operation, d3d9::HResult hr)
{
    throw Exception_D3DError(operation, d3d9::resultName(hr).c_str());
}

// Throws the error when hr is a failure.
inline void check(d3d9::HResult hr, const char* operation)
{
    if (d3d9::failed(hr))
        throwD3DError(operation, hr);
}

} // namespace d3d
