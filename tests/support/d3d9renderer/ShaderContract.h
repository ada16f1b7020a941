// The shader-contract check: compiles one entry point of an HLSL file of data/shaders/d3d9 (or a
// source text) through the D3DX subset with row-major packing, the way the renderer does, and
// checks that its constant table holds the names the C++ writes and that its float registers
// stay within the budget (256 for vertex shaders, 224 for pixel shaders). Needs no device.
//
//   const testing_support::ShaderContractRow rows[] = {
//       {"mesh.hlsl", "main", "vs_3_0", {"SKINNING"}, {"g_viewProjMatrix", "g_skinningMatrices"}},
//   };
//   for (const auto& row : rows)
//       EXPECT_TRUE(testing_support::meetsShaderContract(row));
#pragma once

#include "platform/d3dx9/D3DX9.h"
#include "platform/d3d9/ShaderBlob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#ifndef DELVHOLD_DATA_DIR
#error "the shader-contract check reads DELVHOLD_DATA_DIR/shaders/d3d9"
#endif

namespace testing_support {

struct ShaderContractRow
{
    // Under data/shaders/d3d9; ignored when source is given.
    const char* file;
    const char* entryPoint;
    // "vs_3_0" or "ps_3_0".
    const char* profile;
    // Defined to "1", in this order.
    std::vector<std::string> macros;
    // Every name the table must hold (constants and samplers).
    std::vector<std::string> names;
    // A built-in shader's text instead of a file.
    const char* source = nullptr;
};

namespace shader_contract_detail {

inline bool readText(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream out;
    out << in.rdbuf();
    text = out.str();
    return true;
}

// Includes against the including file's folder (here always the root), then shaders/d3d9.
class FolderInclude : public d3dx9::Include
{
public:
    explicit FolderInclude(std::string folder) : m_folder(std::move(folder)) {}
    virtual ~FolderInclude() = default;

    d3dx9::HResult open(d3dx9::IncludeType::Type, const char* name, const void*, const void** data,
                        uint32_t* bytes) override
    {
        std::string text;
        if (!readText(m_folder + "/" + name, text) &&
            !readText(std::string(DELVHOLD_DATA_DIR) + "/shaders/d3d9/" + name, text))
            return d3d9::E_FAIL;
        m_open.push_back(text);
        *data = m_open.back().data();
        *bytes = uint32_t(m_open.back().size());
        return d3d9::D3D_OK;
    }
    d3dx9::HResult close(const void*) override { return d3d9::D3D_OK; }

private:
    std::string m_folder;
    std::list<std::string> m_open;
};

} // namespace shader_contract_detail

// A constant of the table: its register set, first register and register count.
struct ContractConstant
{
    uint32_t registerSet = 0;
    uint32_t registerIndex = 0;
    uint32_t registerCount = 0;
};

// The entry point's constant table by name and the float registers it spans; messages gets the
// compiler's text on failure.
inline bool compileForContract(const ShaderContractRow& row, std::map<std::string, ContractConstant>& constants,
                               uint32_t& floatRegisters, std::string& messages)
{
    using namespace shader_contract_detail;
    const std::string folder = std::string(DELVHOLD_DATA_DIR) + "/shaders/d3d9";
    std::string text;
    if (row.source)
        text = row.source;
    else if (!readText(folder + "/" + row.file, text)) {
        messages = std::string("cannot read ") + folder + "/" + row.file;
        return false;
    }
    std::vector<d3dx9::Macro> macros;
    for (const std::string& m : row.macros)
        macros.push_back({m.c_str(), "1"});
    macros.push_back({nullptr, nullptr});
    FolderInclude include(folder);
    d3dx9::Buffer* code = nullptr;
    d3dx9::Buffer* errors = nullptr;
    d3dx9::ConstantTable* table = nullptr;
    const d3dx9::HResult hr =
        d3dx9::compileShader(text.data(), uint32_t(text.size()), macros.data(), &include, row.entryPoint, row.profile,
                             d3dx9::ShaderPackMatrixRowMajor, &code, &errors, &table, row.source ? "source" : row.file);
    if (errors) {
        messages.assign(static_cast<const char*>(errors->getBufferPointer()), errors->getBufferSize());
        errors->release();
    }
    if (code)
        code->release();
    if (d3d9::failed(hr) || !table)
        return false;
    floatRegisters = 0;
    for (uint32_t i = 0;; ++i) {
        d3dx9::Handle handle = table->getConstant(nullptr, i);
        if (!handle)
            break;
        d3dx9::ConstantDesc desc;
        uint32_t count = 1;
        if (d3d9::failed(table->getConstantDesc(handle, &desc, &count)) || count == 0)
            continue;
        constants[desc.name ? desc.name : ""] = {desc.registerSet, desc.registerIndex, desc.registerCount};
        if (desc.registerSet == d3d9::RegisterSet::Float4)
            floatRegisters = std::max(floatRegisters, desc.registerIndex + desc.registerCount);
    }
    table->release();
    return true;
}

inline ::testing::AssertionResult meetsShaderContract(const ShaderContractRow& row)
{
    std::string what = std::string(row.source ? "source" : row.file) + " " + row.entryPoint;
    for (const std::string& m : row.macros)
        what += " " + m;
    std::map<std::string, ContractConstant> names;
    uint32_t registers = 0;
    std::string messages;
    if (!compileForContract(row, names, registers, messages))
        return ::testing::AssertionFailure() << what << " does not compile:\n" << messages;
    std::string missing;
    for (const std::string& name : row.names)
        if (!names.count(name))
            missing += " " + name;
    if (!missing.empty()) {
        std::string held;
        for (const auto& name : names)
            held += " " + name.first;
        return ::testing::AssertionFailure() << what << " lacks" << missing << " (holds" << held << ")";
    }
    const uint32_t budget = std::string(row.profile).compare(0, 2, "vs") == 0 ? 256 : 224;
    if (registers > budget)
        return ::testing::AssertionFailure() << what << " needs " << registers << " float registers of " << budget;
    return ::testing::AssertionSuccess();
}

} // namespace testing_support
