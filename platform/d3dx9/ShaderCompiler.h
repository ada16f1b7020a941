// The HLSL route inside compileShader: glslang's HLSL front end to SPIR-V, the semantic patch,
// the Direct3D 9 register layout and SPIRV-Cross to the GLSL 150 body. Knows nothing of the
// layer's objects; D3DX9.cpp wraps the result into buffers and tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace d3dx9 {

// One entry of a constant table, in D3DXCONSTANT_DESC's numbers.
struct ConstantRecord
{
    std::string name;
    uint32_t registerSet = 0;
    uint32_t registerIndex = 0;
    uint32_t registerCount = 0;
    uint32_t parameterClass = 0;
    uint32_t parameterType = 0;
    uint32_t rows = 0;
    uint32_t columns = 0;
    uint32_t elements = 0;
};

// A stage input or output of the body, by its Direct3D semantic ("TEXCOORD0", "VPOS"...).
struct InterfaceRecord
{
    std::string semantic;
    uint32_t components = 0;
};

struct CompiledShader
{
    bool pixel = false;
    uint32_t version = 0;           // the profile's version token, 0xFFFE0300 for vs_3_0
    uint32_t floatRegisters = 0;    // size of the vs_c / ps_c array
    std::string body;               // GLSL 150 without #version, entry dx9_main
    std::vector<ConstantRecord> constants;
    std::vector<InterfaceRecord> inputs;
    std::vector<InterfaceRecord> outputs;
};

// What compileShader's Include does, without the layer's types: open returns false on failure.
class IncludeSource
{
public:
    virtual ~IncludeSource() = default;
    virtual bool open(bool system, const char* name, const void* parent, const void** data, uint32_t* bytes) = 0;
    virtual void close(const void* data) = 0;
};

struct ShaderProfile
{
    const char* name;
    bool pixel;
    uint32_t version;
    int floatRegisters;
    int samplers;
};

// Null for a name that is none of vs_2_0, vs_3_0, ps_2_0, ps_3_0.
const ShaderProfile* findShaderProfile(const char* name);

struct CompileRequest
{
    const char* source = nullptr;
    size_t length = 0;
    std::vector<std::pair<std::string, std::string>> macros;
    IncludeSource* include = nullptr;
    const char* entry = "main";
    const ShaderProfile* profile = nullptr;
    uint32_t flags = 0;
    const char* sourceName = "memory";
};

enum : uint32_t { kShaderPackMatrixRowMajor = 8 };

// False on a compile error; messages holds one line per diagnostic either way.
bool compileHlsl(const CompileRequest& request, CompiledShader& out, std::string& messages);

} // namespace d3dx9
