// compileShader with the compile in the shader helper process (platform/shaderhelper), and the
// helper's side of it: the compile job its service runs for each Compile request.
#pragma once

#include "platform/d3dx9/ShaderCompiler.h"
#include "platform/shaderhelper/CompilerProcess.h"

namespace d3dx9 {

// compileShader's results for an already checked request, compiled in process: D3D_OK, or E_FAIL
// with messages.
HResult compileContained(shaderhelper::CompilerProcess& process, const CompileRequest& request, Buffer** shader,
                         Buffer** errorMessages, ConstantTable** constantTable,
                         shaderhelper::CompilerProcess::Progress progress = nullptr);

// compileShader with the compile in the shared helper process. Without driverTrial the helper's
// driver does not build the layer's GLSL of the code: the caller has it built aside
// (CompilerPool::drawGlsl) before a driver of its own sees the code.
HResult compileShaderContained(const char* source, uint32_t sourceLength, const Macro* defines, Include* include,
                               const char* functionName, const char* profile, uint32_t flags, Buffer** shader,
                               Buffer** errorMessages, ConstantTable** constantTable,
                               const char* sourceName = "memory",
                               shaderhelper::CompilerProcess::Progress progress = nullptr, bool driverTrial = true);

// The helper's compile of one request, its includes opened through include.
shaderhelper::protocol::ResultMessage compileJob(const shaderhelper::protocol::CompileMessage& message,
                                                 Include& include);

} // namespace d3dx9
