// delvhold_shader_compiler: the helper the game compiles its HLSL and checks its GLSL in (see
// platform/shaderhelper/CompilerService.h). Options: --memory-mb N, --cpu-seconds N.
#include "platform/d3dx9/ContainedCompile.h"
#include "platform/glslcheck/GlslCheck.h"
#include "platform/shaderhelper/CompilerService.h"

int main(int argc, char** argv)
{
    shaderhelper::CompilerJobs jobs;
    jobs.compile = d3dx9::compileJob;
    jobs.checkGlsl = glslcheck::checkGlsl;
    return shaderhelper::serveShaderCompiler(argc, argv, jobs);
}
