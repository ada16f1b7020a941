// Compiling HLSL through compileShader for the tests: the result, the messages, the code bytes
// read back through the layer's blob reader, and the fixture files.
#pragma once

#include "platform/d3d9/ShaderBlob.h"
#include "platform/d3dx9/D3DX9.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace d3dx9_test {

struct Compiled {
    d3d9::HResult hr = d3d9::E_FAIL;
    std::string messages;
    std::vector<uint8_t> code;
    d3d9::ShaderBlob blob; // read back from code
    std::vector<d3dx9::ConstantDesc> table; // the compiler's table
    std::vector<std::string> names;         // the table's names (the descs point into the table)
};

struct CompileOptions {
    uint32_t flags = d3dx9::ShaderPackMatrixRowMajor;
    const d3dx9::Macro* macros = nullptr;
    d3dx9::Include* include = nullptr;
    const char* name = "a.hlsl";
};

// A file's text, the text of tests/data/d3d9/shaders/<name>, a table's constants by name.

// The result of a compile from its outputs, each released.
inline Compiled takeOutputs(d3d9::HResult hr, d3dx9::Buffer* code, d3dx9::Buffer* errors, d3dx9::ConstantTable* table)
{
    Compiled result;
    result.hr = hr;
    if (errors) {
        result.messages = static_cast<const char*>(errors->getBufferPointer());
        EXPECT_EQ(std::strlen(result.messages.c_str()) + 1, errors->getBufferSize());
        errors->release();
    }
    if (code) {
        const uint8_t* bytes = static_cast<const uint8_t*>(code->getBufferPointer());
        result.code.assign(bytes, bytes + code->getBufferSize());
        code->release();
        std::string why;
        EXPECT_EQ(d3d9::D3D_OK, d3d9::readShaderBlob(result.code.data(), result.code.size(), result.blob, &why)) << why;
    }
    if (table) {
        d3dx9::ConstantTableDesc desc;
        EXPECT_EQ(d3d9::D3D_OK, table->getDesc(&desc));
        for (uint32_t i = 0; i < desc.constants; ++i) {
            d3dx9::ConstantDesc c;
            uint32_t count = 1;
            EXPECT_EQ(d3d9::D3D_OK, table->getConstantDesc(table->getConstant(nullptr, i), &c, &count));
            result.names.push_back(c.name);
            result.table.push_back(c);
        }
        table->release();
        for (size_t i = 0; i < result.table.size(); ++i)
            result.table[i].name = result.names[i].c_str();
    }
    EXPECT_EQ(d3d9::succeeded(result.hr), !result.code.empty()) << result.messages;
    return result;
}

inline Compiled compile(const std::string& source, const char* entry, const char* profile,
                        const CompileOptions& options = CompileOptions())
{
    d3dx9::Buffer* code = nullptr;
    d3dx9::Buffer* errors = nullptr;
    d3dx9::ConstantTable* table = nullptr;
    d3d9::HResult hr = d3dx9::compileShader(source.data(), uint32_t(source.size()), options.macros, options.include,
                                            entry, profile, options.flags, &code, &errors, &table, options.name);
    return takeOutputs(hr, code, errors, table);
}

// Includes from memory, two folders deep: "lib/x.hlsl" from inside lib/ names lib/lib/x.hlsl.
class FolderInclude : public d3dx9::Include {
public:
    std::map<std::string, std::string> files;
    bool anyName = false; // every name not listed opens as an empty file
    int openFiles = 0;
    int opens = 0;

    d3d9::HResult open(d3dx9::IncludeType::Type, const char* name, const void* parent, const void** data,
                       uint32_t* bytes) override
    {
        std::string folder;
        for (auto& f : files)
            if (f.second.data() == parent)
                folder = f.first.substr(0, f.first.rfind('/') + 1);
        auto found = files.find(folder + name);
        if (found == files.end() && !anyName)
            return d3d9::E_FAIL;
        *data = found == files.end() ? "" : found->second.data();
        *bytes = found == files.end() ? 0 : uint32_t(found->second.size());
        ++openFiles;
        ++opens;
        return d3d9::D3D_OK;
    }
    d3d9::HResult close(const void*) override
    {
        --openFiles;
        return d3d9::D3D_OK;
    }
};

inline std::string readText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file.good()) << path;
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

inline std::string fixture(const char* name)
{
    return readText(std::string(DELVHOLD_D3D9_TEST_DATA) + "/shaders/" + name);
}

// Straight-line code of `count` instruction slots: a pixel shader of dependent mads (`texture`:
// of dependent samples) from its texture coordinate, or a vertex shader of mads from its position,
// writing the position too. With g_k[0] = 1 and g_k[1] = 0 it gives back its input.
inline std::string straightLine(bool pixel, uint32_t count, bool texture = false)
{
    std::string text = "float4 g_k[2];\nsampler2D g_map;\n";
    text += pixel ? "float4 main(float4 t : TEXCOORD0) : COLOR0\n{\n    float4 x = t;\n"
                  : "float4 main(float4 p : POSITION, out float4 t : TEXCOORD0) : POSITION\n{\n    float4 x = p;\n";
    for (uint32_t i = 0; i < count; ++i)
        text += texture ? "    x = tex2D(g_map, x.xy);\n" : "    x = x * g_k[0] + g_k[1];\n";
    return text + (pixel ? "    return x;\n}\n" : "    t = x;\n    return p;\n}\n");
}

inline std::map<std::string, d3dx9::ConstantDesc> byName(const Compiled& compiled)
{
    std::map<std::string, d3dx9::ConstantDesc> map;
    for (const d3dx9::ConstantDesc& c : compiled.table)
        map[c.name] = c;
    return map;
}

} // namespace d3dx9_test
