# Writes the compiler's identity (CompilerVersion.h) at build time: a digest of the compiler's
# sources, named relative to the checkout, and of the build settings that shape its output.
#   cmake -DOUTPUT=<file.cpp> -DROOT=<checkout> -DLIST=<file of sources, one a line>
#         -DSETTINGS=<text> -P CompilerIdentity.cmake
file(STRINGS "${LIST}" sources)
list(SORT sources)
set(record "${SETTINGS}\n")
foreach(source ${sources})
  file(SHA256 "${source}" digest)
  file(RELATIVE_PATH name "${ROOT}" "${source}")
  string(APPEND record "${name} ${digest}\n")
endforeach()
string(SHA256 digest "${record}")
string(SUBSTRING "${digest}" 0 16 digest)
set(text "// Written by platform/d3dx9/CompilerIdentity.cmake.
#include \"platform/d3dx9/CompilerVersion.h\"

#include <glslang/build_info.h>
#include <spirv_cross/spirv_cross_c.h>

#define DELVHOLD_HLSL_TEXT2(x) #x
#define DELVHOLD_HLSL_TEXT(x) DELVHOLD_HLSL_TEXT2(x)

namespace d3dx9 {

const char* const kCompilerVersion =
    \"hlsl ${digest}\"
    \", glslang \" DELVHOLD_HLSL_TEXT(GLSLANG_VERSION_MAJOR) \".\" DELVHOLD_HLSL_TEXT(GLSLANG_VERSION_MINOR)
    \".\" DELVHOLD_HLSL_TEXT(GLSLANG_VERSION_PATCH) GLSLANG_VERSION_FLAVOR
    \", spirv-cross-c \" DELVHOLD_HLSL_TEXT(SPVC_C_API_VERSION_MAJOR) \".\" DELVHOLD_HLSL_TEXT(SPVC_C_API_VERSION_MINOR)
    \".\" DELVHOLD_HLSL_TEXT(SPVC_C_API_VERSION_PATCH);

} // namespace d3dx9
")
# An unchanged identity leaves the file's date alone: nothing that includes it builds again.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
