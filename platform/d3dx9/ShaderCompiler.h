// The HLSL route inside compileShader: glslang's HLSL front end to SPIR-V, the semantic patch,
// the Direct3D 9 register layout and SPIRV-Cross to the GLSL 150 body of the layer's
// compiled-shader format.
#pragma once

#include "platform/d3d9/ShaderBlob.h"
#include "platform/d3dx9/D3DX9.h"

#include <string>

namespace d3dx9 {

struct ShaderProfile {
    const char* name;
    bool pixel;
    uint32_t version;
    int floatRegisters;
    int samplers;
    uint32_t instructionSlots; // arithmetic and texture together
    uint32_t arithmeticSlots;  // 0: only the total is bounded
    uint32_t textureSlots;
    uint32_t temporaries;
};

// Null for a name that is none of vs_2_0, vs_3_0, ps_2_0, ps_3_0.
const ShaderProfile* findShaderProfile(const char* name);

struct CompileRequest {
    const char* source = nullptr;
    size_t length = 0;
    const Macro* macros = nullptr;
    Include* include = nullptr;
    const char* entry = "main";
    const ShaderProfile* profile = nullptr;
    uint32_t flags = 0;
    const char* sourceName = "memory";
    // In the helper, whether the layer's GLSL of the code is built by its driver before the
    // compile is answered; false where the caller has it built aside (CompilerPool::drawGlsl).
    bool driverTrial = true;
};

// False on a compile error; messages gets one line per diagnostic either way.
bool compileHlsl(const CompileRequest& request, d3d9::ShaderBlob& out, std::string& messages);

// compileShader's argument checks, the same in the process and in the helper: the outputs are
// cleared and request filled in. D3DERR_INVALIDCALL, with the unknown profile in errorMessages.
HResult prepareCompile(const char* source, uint32_t sourceLength, const Macro* defines, Include* include,
                       const char* functionName, const char* profile, uint32_t flags, const char* sourceName,
                       Buffer** shader, Buffer** errorMessages, ConstantTable** constantTable,
                       CompileRequest& request);

// compileShader's outputs for a compiled shader: its bytes in shader, its table in constantTable
// when asked for; on a failure neither is left set.
HResult compiledOutputs(const d3d9::ShaderBlob& blob, const void* code, size_t size, Buffer** shader,
                        ConstantTable** constantTable);

// The text as a zero-terminated buffer, as D3DX hands out its messages.
HResult textBuffer(const std::string& text, Buffer** buffer);

} // namespace d3dx9
