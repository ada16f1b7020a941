// The identity of the HLSL compiler's output, part of the key of every compiled-shader cache:
// code kept from a compiler that writes other bytes is compiled again. Generated at build time
// (cmake/Identity.cmake) from a digest of what decides the compiled bytes, with the versions of
// glslang and SPIRV-Cross: "hlsl <16 hex digits>, glslang <major.minor.patch>, spirv-cross-c
// <major.minor.patch>". Builds of every flavour share it, so they share the caches.
#pragma once

#include <string>

namespace shaderhelper {

extern const char* const kCompilerVersion;
// The identity of the GLSL check's verdicts, made the same way from what decides them:
// "glsl-check <16 hex digits>, glslang <major.minor.patch>".
extern const char* const kGlslCheckVersion;
// The build's flavour: the C++ compiler, the build type, its flags and the sanitizers.
extern const char* const kCompilerFlavour;

// What a helper says it is in its Ready message, and what the game takes: both outputs'
// identities and the flavour, so that a helper of another build is refused.
inline std::string compilerBuild()
{
    return std::string(kCompilerVersion) + "; " + kGlslCheckVersion + "; " + kCompilerFlavour;
}

} // namespace shaderhelper
