// The identity of the HLSL compiler's build, part of the key of every compiled-shader cache and
// of the helper's ready message: code kept from another build is compiled again, and a helper of
// another build is refused. Generated at build time (CompilerIdentity.cmake) from a digest of the
// compiler's sources and build settings, with the versions of glslang and SPIRV-Cross:
// "hlsl <16 hex digits>, glslang <major.minor.patch>, spirv-cross-c <major.minor.patch>".
#pragma once

namespace d3dx9 {

extern const char* const kCompilerVersion;

} // namespace d3dx9
