// delvhold_shader_compiler: the helper the game compiles its HLSL in (see
// platform/d3dx9/CompilerService.h). Options: --memory-mb N, --cpu-seconds N.
#include "platform/d3dx9/CompilerService.h"

int main(int argc, char** argv)
{
    return d3dx9::serveShaderCompiler(argc, argv);
}
