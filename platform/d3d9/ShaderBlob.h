// The compiled-shader format of the Direct3D 9 layer: what the HLSL compiler writes and what
// createVertexShader / createPixelShader read. One definition serves both sides.
//
// Layout, little-endian, field by field:
//   header: magic "DX9B", u32 version (3), u32 stage (1 vertex, 2 pixel), u32 profile
//           (vsVersion/psVersion token of the stage), u32 total size in bytes (trailer included),
//           u32 float4 register count
//   u32 constant count, then per constant: string name, u32 register set (2 float4, 3 sampler),
//           u32 register index, u32 register count, u32 class, u32 type, u32 rows, u32 columns,
//           u32 elements
//   u32 sampler count, then per sampler: u32 stage, u32 kind (1 2D, 2 cube, 3 volume)
//   u32 input count, then per input: u32 usage, u32 index, u32 components (1-4)
//   u32 output count, then per output: the same
//   string body
//   u32 FNV-1a-32 of every byte before it
// A string is a u32 byte count and that many bytes, no terminator.
//
// The body is GLSL 1.50 without #version and without main. It defines `void dx9_main()` and may
// define helper functions. The module declares, from the tables above, every name the body uses:
//   - `vec4 dx9_in_<SEMANTIC>` per input and `vec4 dx9_out_<SEMANTIC>` per output (private
//     globals; components beyond the count read 0 for inputs and are ignored for outputs);
//   - `uniform vec4 vs_c[N]` (vertex) or `uniform vec4 ps_c[N]` (pixel), N the register count,
//     when N > 0;
//   - `uniform sampler2D / samplerCube / sampler3D vs_s<n>` or `ps_s<n>` per sampler, n its stage
//     (vertex stages 0-3 are sampler states 257-260).
// <SEMANTIC> is semanticName(usage, index): "POSITION0", "TEXCOORD3", "COLOR1", "PSIZE0",
// "FOG0", "DEPTH0", and for pixel inputs "VPOS" (x, y, 0, 0) and "VFACE" (+1 or -1 in every
// component). A vertex shader writes its clip position to dx9_out_POSITION0; a pixel shader writes
// dx9_out_COLOR0..3 and optionally dx9_out_DEPTH0 (x).
#pragma once

#include "platform/d3d9/D3D9.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace d3d9 {

struct ShaderStage {
    enum Type : uint32_t { Vertex = 1, Pixel = 2 };
};

// Register sets and parameter classes and types of the constant table, with D3DX's numbers.
struct RegisterSet {
    enum Type : uint32_t { Bool = 0, Int4 = 1, Float4 = 2, Sampler = 3 };
};

struct ParameterClass {
    enum Type : uint32_t { Scalar = 0, Vector = 1, MatrixRows = 2, MatrixColumns = 3, Object = 4, Struct = 5 };
};

struct ParameterType {
    enum Type : uint32_t {
        Void = 0,
        Bool = 1,
        Int = 2,
        Float = 3,
        Sampler = 10,
        Sampler1D = 11,
        Sampler2D = 12,
        Sampler3D = 13,
        SamplerCube = 14,
    };
};

struct SamplerKind {
    enum Type : uint32_t { Texture2D = 1, Cube = 2, Volume = 3 };
};

// Pixel-shader input usages beyond the declaration usages.
struct ShaderUsage {
    enum Type : uint32_t { VPos = 0x100, VFace = 0x101 };
};

// The instruction slots and temporary registers of each profile: the compiler refuses code past
// them and the layer reports them in its caps. The 2.0 figures are Direct3D 9's own; the 3.0
// profiles may take any figure from 512 to 32768, and these keep the largest shader a profile
// accepts at a few seconds of the driver's compile.
constexpr uint32_t VertexShader20InstructionSlots = 256;
constexpr uint32_t PixelShader20ArithmeticSlots = 64;
constexpr uint32_t PixelShader20TextureSlots = 32;
constexpr uint32_t VertexShader30InstructionSlots = 512;
constexpr uint32_t PixelShader30InstructionSlots = 512;
constexpr uint32_t Shader20Temporaries = 12;
constexpr uint32_t Shader30Temporaries = 32;

constexpr uint32_t ShaderBlobVersion = 3;
constexpr char ShaderBlobMagic[4] = {'D', 'X', '9', 'B'};

struct ShaderConstantRecord {
    std::string name;
    uint32_t registerSet = RegisterSet::Float4;
    uint32_t registerIndex = 0;
    uint32_t registerCount = 0;
    uint32_t parameterClass = ParameterClass::Vector;
    uint32_t parameterType = ParameterType::Float;
    uint32_t rows = 1;
    uint32_t columns = 4;
    uint32_t elements = 1;
};

struct ShaderSamplerRecord {
    uint32_t stage = 0;
    uint32_t kind = SamplerKind::Texture2D;
};

struct ShaderSemanticRecord {
    uint32_t usage = DeclUsage::Position;
    uint32_t index = 0;
    uint32_t components = 4;
};

struct ShaderBlob {
    uint32_t stage = ShaderStage::Vertex;
    uint32_t profile = vsVersion(3, 0);
    uint32_t registerCount = 0;
    std::vector<ShaderConstantRecord> constants;
    std::vector<ShaderSamplerRecord> samplers;
    std::vector<ShaderSemanticRecord> inputs;
    std::vector<ShaderSemanticRecord> outputs;
    std::string body;
};

// The bytes of a blob, trailer included.
std::vector<uint8_t> writeShaderBlob(const ShaderBlob& blob);

// Reads and checks a blob: D3D_OK, or D3DERR_INVALIDCALL with the reason in *error when given.
// Every count is checked against the bytes that remain, every value against its range: stage
// and profile agree, registers fit the stage's file, sampler stages its range, semantics are
// known and unique, and the trailer matches.
HResult readShaderBlob(const void* data, size_t bytes, ShaderBlob& blob, std::string* error = nullptr);

// "TEXCOORD3", "VPOS"...; empty for an unknown usage.
std::string semanticName(uint32_t usage, uint32_t index);

uint32_t fnv1a32(const void* data, size_t bytes);

} // namespace d3d9
