// The compiler process through the built helper: it answers as the in-process compiler does
// (code, table, messages, includes), and each way it can fail ends that compile only.
#include "ShaderCompile.h"

#include "platform/d3dx9/CompilerProcess.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using d3dx9::CompilerProcess;
using d3dx9::protocol::Fault;
using namespace d3dx9_test;

// Includes from memory, two folders deep: "lib/x.hlsl" from inside lib/ names lib/lib/x.hlsl.
class FolderInclude : public d3dx9::Include {
public:
    // Full path to contents. The addresses of these strings identify the open files, so the map
    // must not be changed while a compile runs.
    std::map<std::string, std::string> files;
    // Opens minus closes; back at 0 after a compile when each opened file was closed.
    int openFiles = 0;

    // Finds the including file by comparing parent with each string's data pointer, and resolves
    // name against that file's folder. For "lib/common.hlsl" the last slash is at 3, so the folder
    // is "lib/" and "lib/deep.hlsl" becomes "lib/lib/deep.hlsl". Without a slash, rfind gives
    // npos, npos + 1 wraps to 0 and the folder is empty, as it is when no file matches parent.
    d3d9::HResult open(d3dx9::IncludeType::Type, const char* name, const void* parent, const void** data,
                       uint32_t* bytes) override
    {
        std::string folder;
        for (auto& f : files)
            if (f.second.data() == parent)
                folder = f.first.substr(0, f.first.rfind('/') + 1);
        auto found = files.find(folder + name);
        if (found == files.end())
            return d3d9::E_FAIL;
        *data = found->second.data();
        *bytes = uint32_t(found->second.size());
        // Counted after the lookup succeeded, as a failed open has nothing to close.
        ++openFiles;
        return d3d9::D3D_OK;
    }
    // The map owns the bytes, so nothing is freed here.
    d3d9::HResult close(const void*) override
    {
        --openFiles;
        return d3d9::D3D_OK;
    }
};

// Compiles through the helper process and copies everything into a Compiled, releasing each
// returned object, so that callers can compare plain values. The constant table ends up as strings
// in names. A fault other than None asks the helper to misbehave on this request.
Compiled compileIn(CompilerProcess& process, const std::string& source, const char* entry, const char* profile,
                   const CompileOptions& options = CompileOptions(), Fault fault = Fault::None)
{
    Compiled result;
    d3dx9::CompileRequest request;
    request.source = source.data();
    request.length = source.size();
    request.macros = options.macros;
    request.include = options.include;
    request.entry = entry;
    request.profile = d3dx9::findShaderProfile(profile);
    request.flags = options.flags;
    request.sourceName = options.name;
    d3dx9::Buffer* code = nullptr;
    d3dx9::Buffer* errors = nullptr;
    d3dx9::ConstantTable* table = nullptr;
    result.hr = process.compile(request, &code, &errors, &table, fault);
    // Each output is tested on its own, not by the result code: a successful compile may carry
    // warnings, and a failed one may have messages and no code.
    if (errors) {
        result.messages = static_cast<const char*>(errors->getBufferPointer());
        errors->release();
    }
    if (code) {
        const uint8_t* bytes = static_cast<const uint8_t*>(code->getBufferPointer());
        // Copied by size, since bytecode may contain zero bytes; the messages above are read as a
        // zero-terminated string.
        result.code.assign(bytes, bytes + code->getBufferSize());
        code->release();
    }
    if (table) {
        d3dx9::ConstantTableDesc desc;
        EXPECT_EQ(d3d9::D3D_OK, table->getDesc(&desc));
        // Walks the top-level constants by index. count goes in as the room for one description.
        for (uint32_t i = 0; i < desc.constants; ++i) {
            d3dx9::ConstantDesc c;
            uint32_t count = 1;
            EXPECT_EQ(d3d9::D3D_OK, table->getConstantDesc(table->getConstant(nullptr, i), &c, &count));
            result.names.push_back(std::string(c.name) + " " + std::to_string(c.registerSet) + " " +
                                   std::to_string(c.registerIndex));
        }
        table->release();
    }
    return result;
}

// Sanitized helpers start and compile several times slower. A wall bound that is not what a case
// is about lies far past what a busy machine needs, so that only the case's own bound ends it; the
// short one also holds the next compile, its helper's start included.
const int kWallMilliseconds = 5000 * DELVHOLD_TIMEOUT_SCALE;
const int kGenerousWallMilliseconds = 120000 * DELVHOLD_TIMEOUT_SCALE;

// The smallest useful source: one constant and one entry point. The tests compile it after a
// failure to show that the next request succeeds.
const char kWorks[] = "float4 g_color;\nfloat4 main() : COLOR0 { return g_color; }\n";

// Compiles each source twice with the same macros and includes, once in this process and once
// through the helper, and expects the same result code, messages and bytecode. Any difference
// means the answer changed on its way through the other process.
TEST(CompilerProcess, AnswersAsTheCompilerInTheGameDid)
{
    FolderInclude include;
    include.files["lib/common.hlsl"] = "#include \"lib/deep.hlsl\"\nfloat4 tint(float4 c) { return c * g_k; }\n";
    include.files["lib/lib/deep.hlsl"] = "float4 g_k;\n";
    // An empty include is still a file that was found, and must not be taken for a missing one.
    include.files["empty.hlsl"] = "";
    // NAMED has a null definition, yet defined(NAMED) has to hold in the second case. The pair of
    // nulls ends the list.
    const d3dx9::Macro macros[] = {{"TINT", "1"}, {"NAMED", nullptr}, {nullptr, nullptr}};
    struct Case {
        const char* what;
        std::string source;
        const char* profile;
    } cases[] = {
        {"plain", kWorks, "ps_3_0"},
        {"includes",
         "#include \"empty.hlsl\"\n#include \"lib/common.hlsl\"\nsampler2D s;\n"
         "float4 main(float2 uv : TEXCOORD0) : COLOR0 {\n#if TINT && defined(NAMED)\n return tint(tex2D(s, uv));\n"
         "#else\n return 0;\n#endif\n}\n",
         "ps_3_0"},
        {"a vertex shader", fixture("layout.hlsl"), "vs_3_0"},
        {"a warning", "static const float4 g_c = 1;\nfloat4 g_w = 2;\nfloat4 main() : COLOR0 { return g_w * g_c; }\n",
         "ps_2_0"},
        {"glslang's error", "float4 main() : COLOR0 { return undeclared; }\n", "ps_3_0"},
        {"the checks' refusal", "#include \"absent.hlsl\"\nfloat4 main() : COLOR0 { return 1; }\n", "ps_3_0"},
    };
    // Shared by all cases, so that the start count below shows whether the helper was reused.
    CompilerProcess process;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CompileOptions options;
        options.include = &include;
        options.macros = macros;
        Compiled here = compile(c.source, "main", c.profile, options);
        Compiled there = compileIn(process, c.source, "main", c.profile, options);
        EXPECT_EQ(here.hr, there.hr);
        EXPECT_EQ(here.messages, there.messages);
        EXPECT_EQ(here.code, there.code);
        // Compares just the number of constants, as the two sides store the table in different
        // forms.
        if (d3d9::succeeded(here.hr)) {
            EXPECT_EQ(here.table.size(), there.names.size());
        }
        // Checked after both compiles and for failing sources too: an error must not leave an
        // include open.
        EXPECT_EQ(0, include.openFiles);
    }
    // One helper for them all; a source the checks refuse starts none.
    EXPECT_EQ(1, process.starts());
    CompilerProcess fresh;
    CompileOptions options;
    options.include = &include;
    // Index 5 is the case with the absent include; adding or reordering cases means adjusting it.
    // A fresh process object is needed because the shared one has already started its helper.
    EXPECT_EQ(d3d9::E_FAIL, compileIn(fresh, cases[5].source, "main", "ps_3_0", options).hr);
    EXPECT_EQ(0, fresh.starts());
}

// Makes the helper fail in a different way in each case and checks three things: the failed
// compile returns E_FAIL, its message says how the helper ended, and the next compile succeeds in
// a newly started helper.
TEST(CompilerProcess, AHelperThatStopsFailsThatCompileAndTheNextOneWorks)
{
    // Built from the limit itself, so the expected text follows the scale: 5 s at a scale of 1, 15
    // s at 3.
    const std::string wall = std::to_string(kWallMilliseconds / 1000) + " s";
    struct Case {
        Fault fault;
        int wallMilliseconds;
        std::string message;
    } cases[] = {
        {Fault::Crash, kGenerousWallMilliseconds, "a.hlsl: the shader compiler stopped on this source (signal 11)\n"},
        {Fault::Exhaust, kGenerousWallMilliseconds,
         "a.hlsl: the shader compiler stopped on this source (out of memory)\n"},
        {Fault::Hang, kWallMilliseconds,
         "a.hlsl: the shader compiler stopped on this source (took longer than " + wall + ")\n"},
        {Fault::Garbage, kGenerousWallMilliseconds, "a.hlsl: the shader compiler gave a malformed answer (signal 9)\n"},
        {Fault::Overflow, kGenerousWallMilliseconds,
         "a.hlsl: the shader compiler stopped on this source (signal 11)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        CompilerProcess::Options options;
        // Faults have to be enabled when the process object is made; the last check of this test
        // shows a request with a fault being refused without it.
        options.faults = true;
        options.wallMilliseconds = c.wallMilliseconds;
        // Caps the helper's memory, so that the Exhaust case ends at 512 MB instead of using up
        // the machine's.
        options.memoryMegabytes = 512;
        CompilerProcess process(options);
        Compiled failed = compileIn(process, kWorks, "main", "ps_3_0", CompileOptions(), c.fault);
        EXPECT_EQ(d3d9::E_FAIL, failed.hr);
        EXPECT_EQ(c.message, failed.messages);
        // Read after the failure and then compared with one more, which shows that the next
        // compile got a new helper and did not reuse the failed one.
        const int starts = process.starts();
        Compiled works = compileIn(process, kWorks, "main", "ps_3_0");
        EXPECT_EQ(d3d9::D3D_OK, works.hr) << works.messages;
        EXPECT_EQ(starts + 1, process.starts());
    }
    // Faults are for a helper started to take them.
    CompilerProcess plain;
    // Refused as an invalid call before any helper is started, hence the start count of 0.
    EXPECT_EQ(d3d9::D3DERR_INVALIDCALL, compileIn(plain, kWorks, "main", "ps_3_0", CompileOptions(), Fault::Crash).hr);
    EXPECT_EQ(0, plain.starts());
}

// Sources that crash glslang itself: an error naming the file, whoever words it, and the next
// compile works.
// Processor time is bounded per request: requests that each stay inside the bound go on past it
// in all, one that does not is stopped.
TEST(CompilerProcess, ProcessorTimeIsBoundedPerRequest)
{
    CompilerProcess::Options options;
    options.faults = true;
    // The wall bound is set far away so that the one second of processor time is what stops the
    // spinning request.
    options.wallMilliseconds = kGenerousWallMilliseconds;
    options.processorSeconds = 1;
    CompilerProcess process(options);
    for (int i = 0; i < 3; ++i) {
        Compiled works = compileIn(process, kWorks, "main", "ps_3_0", CompileOptions(), Fault::Work);
        EXPECT_EQ(d3d9::D3D_OK, works.hr) << works.messages;
    }
    // Still the first helper: had one of the three requests been stopped, a later one would have
    // needed a second start.
    EXPECT_EQ(1, process.starts());
    Compiled spun = compileIn(process, kWorks, "main", "ps_3_0", CompileOptions(), Fault::Spin);
    EXPECT_EQ("a.hlsl: the shader compiler stopped on this source (took longer than 1 s of processor time)\n",
              spun.messages);
    // The bound ends the spinning request and not the process object, which goes on to compile the
    // next source.
    EXPECT_EQ(d3d9::D3D_OK, compileIn(process, kWorks, "main", "ps_3_0").hr);
}

// Uses sources instead of injected faults: a case label outside a switch, a case label that is not
// constant, and a conditional that mixes a struct with a number.
TEST(CompilerProcess, SourcesThatCrashTheCompilerEndAsErrors)
{
    const char* sources[] = {
        "float4 main() : COLOR0 { case 1: return 0; }\n",
        "float4 main(float i : TEXCOORD0) : COLOR0 { int k = int(i); switch (k) { case k: break; } return 0; }\n",
        "struct S { float a; };\nS s;\nfloat4 main(float i : TEXCOORD0) : COLOR0 { return i > 0 ? s : 1; }\n",
    };
    // One object for all the sources, so each has to leave it able to compile the next.
    CompilerProcess process;
    for (const char* source : sources) {
        SCOPED_TRACE(source);
        Compiled failed = compileIn(process, source, "main", "ps_3_0");
        EXPECT_EQ(d3d9::E_FAIL, failed.hr);
        // Position 0 means the message begins with the file name. The rest of the wording is left
        // open, as it depends on who reports the error.
        EXPECT_EQ(0u, failed.messages.find("a.hlsl")) << failed.messages;
        Compiled works = compileIn(process, kWorks, "main", "ps_3_0");
        EXPECT_EQ(d3d9::D3D_OK, works.hr) << works.messages;
    }
}

// Covers three stages of a failed start: the program does not exist, it may not be executed, and
// it runs but exits before reporting that it is ready. Each message names the program and the
// reason.
TEST(CompilerProcess, AHelperThatCannotStartIsNamedWithWhy)
{
    struct Case {
        const char* program;
        std::string message;
    } cases[] = {
        {"/nonexistent/delvhold_shader_compiler",
         "a.hlsl: cannot start the shader compiler /nonexistent/delvhold_shader_compiler: No such file or "
         "directory\n"},
        {"/dev/null", "a.hlsl: cannot start the shader compiler /dev/null: Permission denied\n"},
        {"/bin/true", "a.hlsl: cannot start the shader compiler /bin/true: it ended before it was ready (exit status 0)\n"},
    };
    for (const Case& c : cases) {
        CompilerProcess::Options options;
        options.program = c.program;
        CompilerProcess process(options);
        Compiled failed = compileIn(process, kWorks, "main", "ps_3_0");
        EXPECT_EQ(d3d9::E_FAIL, failed.hr);
        EXPECT_EQ(c.message, failed.messages);
        // Tried again on the next compile, never compiled in this process instead.
        EXPECT_EQ(d3d9::E_FAIL, compileIn(process, kWorks, "main", "ps_3_0").hr);
    }
}

// Every message read back whole, and every cut or padded copy refused.
TEST(CompilerProtocol, AMessageIsReadBackWholeAndEveryCutOrPaddedCopyIsRefused)
{
    namespace protocol = d3dx9::protocol;
    // Filled with awkward values on purpose, such as a zero byte inside the source, an empty macro
    // value and an empty include, so that a decoder relying on terminators or on non-empty fields
    // would fail.
    protocol::CompileMessage request;
    request.sourceName = "a.hlsl";
    // The explicit length keeps the embedded zero: 36 characters of source, the zero, 4 for "tail"
    // and the literal's own terminator make 42. The offset computed at the end of this test
    // depends on this number.
    request.source = std::string("float4 main() : COLOR0 { return 1; }\0tail", 42);
    request.entry = "main";
    request.profile = "ps_3_0";
    request.flags = 8;
    request.macros = {{"A", "1"}, {"B", ""}};
    // Each entry holds type, parent, name and bytes. Parent -1 stands for the main source, and 0
    // for the entry at index 0, so y.hlsl is included from x.hlsl.
    request.includes = {{0, -1, "x.hlsl", "#include \"y.hlsl\"\n"}, {1, 0, "y.hlsl", ""}};
    protocol::ResultMessage answer;
    answer.compiled = true;
    answer.messages = "a.hlsl(1): warning: w\n";
    answer.code = std::string("\x01\0\x02", 3);

    // Checks the header's kind and length and returns what follows it. The length counts the
    // payload without the header, and decode takes that payload alone.
    auto payloadOf = [](const std::string& whole, uint32_t kind) {
        uint32_t k = 0, length = 0;
        protocol::readHeader(whole.data(), k, length);
        EXPECT_EQ(kind, k);
        EXPECT_EQ(whole.size() - protocol::kHeaderBytes, length);
        return whole.substr(protocol::kHeaderBytes);
    };
    const std::string compile = payloadOf(protocol::encode(request), protocol::Compile);
    const std::string result = payloadOf(protocol::encode(answer), protocol::Result);
    protocol::CompileMessage r;
    ASSERT_TRUE(protocol::decode(compile, r));
    EXPECT_EQ(request.source, r.source);
    EXPECT_EQ(request.macros, r.macros);
    ASSERT_EQ(2u, r.includes.size());
    EXPECT_EQ(0, r.includes[1].parent);
    EXPECT_EQ(1u, r.includes[1].type);
    EXPECT_EQ(request.includes[0].bytes, r.includes[0].bytes);
    protocol::ResultMessage a;
    ASSERT_TRUE(protocol::decode(result, a));
    EXPECT_TRUE(a.compiled);
    EXPECT_EQ(answer.messages, a.messages);
    EXPECT_EQ(answer.code, a.code);

    // Tries every proper prefix, the empty one included, so a cut inside a length, inside a string
    // or between two fields has to be noticed.
    for (size_t cut = 0; cut < compile.size(); ++cut) {
        protocol::CompileMessage m;
        EXPECT_FALSE(protocol::decode(compile.substr(0, cut), m)) << cut;
    }
    for (size_t cut = 0; cut < result.size(); ++cut) {
        protocol::ResultMessage m;
        EXPECT_FALSE(protocol::decode(result.substr(0, cut), m)) << cut;
    }
    protocol::CompileMessage m;
    // One byte too many is refused as well: decoding has to end exactly at the last byte.
    EXPECT_FALSE(protocol::decode(compile + "x", m));
    EXPECT_FALSE(protocol::decode(result + "x", a));
    // An include whose parent comes after it, and a count far past the bytes.
    protocol::CompileMessage forward = request;
    // Entry 1 now names itself as its parent. A parent has to be an earlier entry, which also
    // rules out cycles.
    forward.includes[1].parent = 1;
    EXPECT_FALSE(protocol::decode(payloadOf(protocol::encode(forward), protocol::Compile), m));
    std::string huge = compile;
    // Offset of the macro count in the payload: 16 + 6 + 42 + 4 + 6 + 8 = 82. The string lengths
    // are those of the request above, so changing one of its first four strings means changing
    // this sum.
    const size_t macroCount = 4 * 4 + 6 + 42 + 4 + 6 + 8; // four lengths, four strings, flags and fault
    // Byte 85 is the highest of the little-endian count, which turns 2 into 0x7f000002, over two
    // billion macros. The decoder has to refuse that count against the bytes that are left.
    huge[macroCount + 3] = '\x7f';
    EXPECT_FALSE(protocol::decode(huge, m));
}

} // namespace
