// The build of the HLSL compiler, part of the key of every compiled-shader cache: code kept from
// another build is compiled again. Bump the revision whenever the compiler's output for the same
// input changes (a fix, a new translation, another layout); the versions of glslang and
// SPIRV-Cross the build uses are taken in on their own.
#pragma once

#include <glslang/build_info.h>
#include <spirv_cross/spirv_cross_c.h>

#include <cstdint>

#define DELVHOLD_HLSL_COMPILER_REVISION 1

#define DELVHOLD_HLSL_TEXT2(x) #x
#define DELVHOLD_HLSL_TEXT(x) DELVHOLD_HLSL_TEXT2(x)

namespace d3dx9 {

constexpr uint32_t kCompilerRevision = DELVHOLD_HLSL_COMPILER_REVISION;

// "hlsl <revision>, glslang <major.minor.patch>, spirv-cross-c <major.minor.patch>".
constexpr const char* kCompilerVersion =
    "hlsl " DELVHOLD_HLSL_TEXT(DELVHOLD_HLSL_COMPILER_REVISION)
    ", glslang " DELVHOLD_HLSL_TEXT(GLSLANG_VERSION_MAJOR) "." DELVHOLD_HLSL_TEXT(GLSLANG_VERSION_MINOR)
    "." DELVHOLD_HLSL_TEXT(GLSLANG_VERSION_PATCH) GLSLANG_VERSION_FLAVOR
    ", spirv-cross-c " DELVHOLD_HLSL_TEXT(SPVC_C_API_VERSION_MAJOR) "." DELVHOLD_HLSL_TEXT(SPVC_C_API_VERSION_MINOR)
    "." DELVHOLD_HLSL_TEXT(SPVC_C_API_VERSION_PATCH);

} // namespace d3dx9

#undef DELVHOLD_HLSL_TEXT
#undef DELVHOLD_HLSL_TEXT2
