// compileShader over HLSL text. An input may begin with the comment line
// "//hlsl ENTRY PROFILE [MACRO...]" (the seeds do); otherwise it compiles "main" as ps_3_0. Any
// include it names is the input itself, so include chains and self-includes come for free. A
// compile may fail, never crash, hang or grow without bound; a success gives code whose table
// the compiled-shader reader gives back.
#include "platform/d3dx9/D3DX9.h"

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Inputs past this are skipped: the compiler's own bounds are what is under test, not glslang's
// speed on long texts.
const size_t kMaxInput = 32768;

class InputInclude : public d3dx9::Include
{
public:
    InputInclude(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    int opened = 0;

    d3d9::HResult open(d3dx9::IncludeType::Type, const char*, const void*, const void** data,
                       uint32_t* bytes) override
    {
        *data = m_data;
        *bytes = uint32_t(m_size);
        ++opened;
        return d3d9::D3D_OK;
    }
    d3d9::HResult close(const void*) override
    {
        --opened;
        return d3d9::D3D_OK;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // The token dictionary and the input bound, unless the command line sets them.
    static std::vector<char*> args(*argv, *argv + *argc);
    bool dict = false, maxLen = false;
    for (char* a : args) {
        dict = dict || std::strncmp(a, "-dict=", 6) == 0;
        maxLen = maxLen || std::strncmp(a, "-max_len=", 9) == 0;
    }
    static std::string dictArg = std::string("-dict=") + DELVHOLD_FUZZ_DICT;
    static std::string maxLenArg = "-max_len=" + std::to_string(kMaxInput);
    if (!dict)
        args.insert(args.begin() + 1, dictArg.data());
    if (!maxLen)
        args.insert(args.begin() + 1, maxLenArg.data());
    args.push_back(nullptr);
    *argc = int(args.size() - 1);
    *argv = args.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    std::string entry = "main", profile = "ps_3_0";
    std::vector<std::string> names;
    if (size > 7 && std::memcmp(data, "//hlsl ", 7) == 0) {
        const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data, '\n', size));
        std::istringstream header(std::string(reinterpret_cast<const char*>(data) + 7,
                                              end ? size_t(end - data) - 7 : size - 7));
        header >> entry >> profile;
        for (std::string word; header >> word;)
            names.push_back(word);
    }
    std::vector<d3dx9::Macro> macros;
    for (const std::string& name : names)
        macros.push_back({name.c_str(), "1"});
    macros.push_back({nullptr, nullptr});
    InputInclude include(data, size);
    d3dx9::Buffer* code = nullptr;
    d3dx9::Buffer* errors = nullptr;
    d3dx9::ConstantTable* table = nullptr;
    d3d9::HResult hr = d3dx9::compileShader(reinterpret_cast<const char*>(data), uint32_t(size), macros.data(),
                                            &include, entry.c_str(), profile.c_str(),
                                            d3dx9::ShaderPackMatrixRowMajor, &code, &errors, &table, "fuzz.hlsl");
    if (include.opened != 0 || d3d9::succeeded(hr) != (code != nullptr) || d3d9::succeeded(hr) != (table != nullptr))
        std::abort();
    if (errors) {
        const char* text = static_cast<const char*>(errors->getBufferPointer());
        if (errors->getBufferSize() == 0 || text[errors->getBufferSize() - 1] != '\0')
            std::abort();
        errors->release();
    }
    if (code) {
        d3dx9::ConstantTable* reread = nullptr;
        if (d3d9::failed(d3dx9::getShaderConstantTable(code->getBufferPointer(), code->getBufferSize(), &reread)))
            std::abort();
        d3dx9::ConstantTableDesc a, b;
        if (d3d9::failed(table->getDesc(&a)) || d3d9::failed(reread->getDesc(&b)) || a.constants != b.constants)
            std::abort();
        reread->release();
        code->release();
        table->release();
    }
    return 0;
}
