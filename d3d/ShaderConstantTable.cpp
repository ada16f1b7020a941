/*
 * Mirrors a stage's float registers in memory, so that constants can be set one by one and reach
 * the device together. The constructor reads the D3DX table, sizes the shadow to the highest
 * register used and gives each float4 constant a pointer into it. Callers write through those
 * pointers, then commit() compares the shadow with the copy last sent and uploads the span that
 * differs. That comparison counts only while the device still names this table as owner of the
 * stage's constants.
 */
#include "d3d/ShaderConstantTable.h"

#include "d3d/Device.h"
#include "d3d/Errors.h"
#include "platform/d3d9/ShaderBlob.h"

#include <cstring>

namespace d3d {

namespace {

// Entry i must be the name of StandardConstant value i, because the index found here is used
// directly as the slot in m_standard. An entry short would leave a null pointer for strcmp to
// read.
const char* const kStandardNames[kStandardConstantCount] = {
    "g_viewMatrix",    "g_viewProjMatrix",     "g_worldMatrix",     "g_projectionMatrix",
    "g_normalMatrix",  "g_diffuseMap",         "g_specularMap",     "g_normalMap",
    "g_emissiveMap",   "g_geometryBuffer",     "g_lightBuffer",     "g_invScreenSize",
    "g_emissiveColor", "g_glossiness",         "g_texcoordScaleOffset", "g_invLightRange",
    "g_dissolveMap",   "g_dissolve",           "g_skinningMatrices",
};

} // namespace

int findStandardConstant(const char* name)
{
    for (int i = 0; i < kStandardConstantCount; ++i) {
        if (strcmp(kStandardNames[i], name) == 0)
            return i;
    }
    return -1;
}

int32_t getConstantType(const d3dx9::ConstantDesc& desc)
{
    // The register set alone settles a sampler, before the float test below could turn it into
    // Other.
    if (desc.registerSet == d3d9::RegisterSet::Sampler)
        return ShaderConstant::Sampler;
    if (desc.registerSet != d3d9::RegisterSet::Float4 || desc.parameterType != d3d9::ParameterType::Float)
        return ShaderConstant::Other;
    struct Shape
    {
        uint32_t rows, columns;
        int32_t type;
    };
    // Rows and columns must both match: 3 rows by 4 columns is Float3x4, while 4 by 3 is in no
    // entry and ends as Other.
    static const Shape kShapes[] = {
        {1, 1, ShaderConstant::Float},    {1, 2, ShaderConstant::Float2},   {1, 3, ShaderConstant::Float3},
        {1, 4, ShaderConstant::Float4},   {3, 3, ShaderConstant::Float3x3}, {3, 4, ShaderConstant::Float3x4},
        {4, 4, ShaderConstant::Float4x4},
    };
    for (const Shape& shape : kShapes) {
        if (shape.rows == desc.rows && shape.columns == desc.columns)
            return shape.type;
    }
    return ShaderConstant::Other;
}

void ShaderConstant::setMatrix(const core::Mat4& matrix)
{
    // The smaller count keeps the writes inside the constant's own registers: with 3 registers,
    // columns 0 to 2 are written and column 3 is left out. For an array of matrices only the first
    // four registers are filled. The constant must have its data pointer set.
    const int registers = registerCount < 4 ? registerCount : 4;
    for (int i = 0; i < registers; ++i) {
        // For i = 1, data[4] to data[7] receive m[1], m[5], m[9] and m[13].
        for (int row = 0; row < 4; ++row)
            data[i * 4 + row] = matrix.m[row * 4 + i];
    }
}

ShaderConstantTable::ShaderConstantTable(d3dx9::ConstantTable* table, bool pixelShader)
    : m_pixelShader(pixelShader)
{
    d3dx9::ConstantTableDesc desc;
    check(table->getDesc(&desc), "GetDesc failed");
    // Runs parallel to m_constants, since ShaderConstant does not keep its register set and the
    // second loop needs it.
    std::vector<bool> inShadow;
    for (uint32_t i = 0; i < desc.constants; ++i) {
        d3dx9::Handle handle = table->getConstant(nullptr, i);
        d3dx9::ConstantDesc constantDesc;
        uint32_t count = 1;
        check(table->getConstantDesc(handle, &constantDesc, &count), "GetConstantDesc failed");
        ShaderConstant constant;
        constant.name = constantDesc.name ? constantDesc.name : "";
        constant.type = getConstantType(constantDesc);
        constant.standardIndex = findStandardConstant(constant.name.c_str());
        constant.registerIndex = static_cast<int32_t>(constantDesc.registerIndex);
        constant.registerCount = static_cast<int32_t>(constantDesc.registerCount);
        constant.elements = static_cast<int32_t>(constantDesc.elements);
        m_constants.push_back(constant);
        inShadow.push_back(constantDesc.registerSet == d3d9::RegisterSet::Float4);
        if (inShadow.back()) {
            // A constant at register 4 with 3 registers ends at 7, so the shadow must cover
            // registers 0 to 6, including those that no constant names.
            const int32_t end = constant.registerIndex + constant.registerCount;
            if (end > m_registerCount)
                m_registerCount = end;
        }
    }
    // Cleared, so that a register no one writes uploads zeros rather than whatever was there.
    m_shadow.assign(static_cast<size_t>(m_registerCount) * 4, 0.0f);
    // Equal to the shadow but not yet on the device. The first commit still sends everything,
    // because the device does not name this table as owner until then.
    m_sent = m_shadow;
    // Only float4 registers live in the shadow: a pointer for any other set would lie outside it.
    for (int i = 0; i < m_constants.size(); ++i) {
        // Addresses are taken in this second pass, when neither the constant array nor the shadow
        // grows any more; a later push_back could move the elements and leave the pointers
        // dangling.
        ShaderConstant& constant = m_constants[i];
        if (inShadow[static_cast<size_t>(i)])
            constant.data = m_shadow.data() + static_cast<size_t>(constant.registerIndex) * 4;
        if (constant.standardIndex >= 0)
            m_standard[constant.standardIndex] = &constant;
    }
}

ShaderConstant* ShaderConstantTable::find(const char* name)
{
    for (ShaderConstant& constant : m_constants) {
        if (strcmp(constant.name.c_str(), name) == 0)
            return &constant;
    }
    return nullptr;
}

ShaderConstantTable::~ShaderConstantTable()
{
    // Another table made at this address must not pass for this one.
    if (g_device && g_device->getConstantOwner(m_pixelShader) == this)
        g_device->setConstantOwner(m_pixelShader, nullptr);
}

void ShaderConstantTable::commit()
{
    // Returning before the ownership change leaves the record of the table that did fill the
    // registers intact.
    if (m_registerCount <= 0)
        return;
    // The registers are the device's, shared by every shader of the stage: the device holds what
    // this table last sent only while no one else has written there since.
    int32_t first = 0;
    int32_t end = m_registerCount;
    if (g_device->getConstantOwner(m_pixelShader) == this) {
        // Bytes are compared rather than float values, so an unchanged NaN counts as the same and
        // is not sent again.
        auto same = [this](int32_t r) {
            return std::memcmp(&m_shadow[size_t(r) * 4], &m_sent[size_t(r) * 4], 4 * sizeof(float)) == 0;
        };
        // Trimming from both ends leaves one contiguous span. If only registers 2 and 5 of 8
        // changed, first is 2 and end is 6, and the unchanged 3 and 4 go along in the single call.
        while (first < end && same(first))
            ++first;
        while (end > first && same(end - 1))
            --end;
        if (first == end)
            return;
    } else {
        // On taking over, the span stays at its full width, as m_sent says nothing about what
        // another writer left in the registers.
        g_device->setConstantOwner(m_pixelShader, this);
    }
    const float* data = &m_shadow[size_t(first) * 4];
    const uint32_t count = static_cast<uint32_t>(end - first);
    d3d9::Device9* device = g_device->getDevice();
    if (m_pixelShader)
        device->setPixelShaderConstantF(uint32_t(first), data, count);
    else
        device->setVertexShaderConstantF(uint32_t(first), data, count);
    // Copying just the span is enough: outside it the two copies were found equal, or the span is
    // the whole table.
    std::memcpy(&m_sent[size_t(first) * 4], data, count * 4 * sizeof(float));
}

} // namespace d3d
