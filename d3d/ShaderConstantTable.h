// The constants of a compiled shader with a float4 register shadow and direct slots for the
// standard constant names. Values are written into the shadow and reach the device at commit.
#pragma once

#include "core/src/Array"
#include "core/src/Mat"
#include "core/src/String"
#include "platform/d3dx9/D3DX9.h"

#include <cstdint>
#include <vector>

namespace d3d {

struct ShaderConstant
{
    enum Type : int32_t
    {
        Float = 0,
        Float2 = 1,
        Float3 = 2,
        Float4 = 3,
        Float3x3 = 4,
        Float3x4 = 5,
        Float4x4 = 6,
        Sampler = 7,
        Other = -1,
    };

    core::String name;
    int32_t type = Other;
    int32_t standardIndex = -1;
    int32_t registerIndex = 0; // for a sampler: its stage
    int32_t registerCount = 0;
    int32_t elements = 1;
    float* data = nullptr; // the first float4 in the shadow; null for samplers

    // Register i receives column i of the row-major matrix, for each register (at most 4).
    void setMatrix(const core::Mat4& matrix);
};

// Indices of the standard constants.
enum StandardConstant : int
{
    kViewMatrix = 0,
    kViewProjMatrix,
    kWorldMatrix,
    kProjectionMatrix,
    kNormalMatrix,
    kDiffuseMap,
    kSpecularMap,
    kNormalMap,
    kEmissiveMap,
    kGeometryBuffer,
    kLightBuffer,
    kInvScreenSize,
    kEmissiveColor,
    kGlossiness,
    kTexcoordScaleOffset,
    kInvLightRange,
    kDissolveMap,
    kDissolve,
    kSkinningMatrices,
    kStandardConstantCount
};

// The standard index of an exact, case-sensitive name; -1 when it is not one of them.
int findStandardConstant(const char* name);

// The constant's type from its description; Other for anything but float scalars, vectors and
// the listed matrices, and samplers.
int32_t getConstantType(const d3dx9::ConstantDesc& desc);

class ShaderConstantTable
{
public:
    ShaderConstantTable(d3dx9::ConstantTable* table, bool pixelShader);
    ~ShaderConstantTable();

    ShaderConstantTable(const ShaderConstantTable&) = delete;
    ShaderConstantTable& operator=(const ShaderConstantTable&) = delete;

    ShaderConstant* find(const char* name);
    ShaderConstant* getStandard(int index) const { return m_standard[index]; }
    int getConstantCount() const { return m_constants.size(); }
    ShaderConstant& getConstant(int i) { return m_constants[i]; }
    int getRegisterCount() const { return m_registerCount; }
    bool isPixelShader() const { return m_pixelShader; }

    // Sends the float registers to the device in one call: all of them when this table did not
    // make the device's last commit of its stage (another table, a direct write or a reset came
    // between), else the span that changed since; nothing when there are none.
    void commit();

private:
    bool m_pixelShader;
    core::Array<ShaderConstant> m_constants;
    ShaderConstant* m_standard[kStandardConstantCount] = {};
    std::vector<float> m_shadow;
    // The registers as this table last committed them.
    std::vector<float> m_sent;
    int32_t m_registerCount = 0;
};

} // namespace d3d
