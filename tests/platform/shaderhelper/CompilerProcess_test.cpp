// The compiler process through the built helpers: each way the helper can fail ends that compile
// only, a helper that cannot start fails its start's compiles at once, its include requests are
// served within bounds, and every message either side may send is read with its lengths checked.
// The faults come from a helper built for the tests (delvhold_test_shader_compiler), which reads
// the fault from the request's macro DELVHOLD_TEST_FAULT.
#include "platform/d3dx9/ShaderCompile.h"

#include "platform/d3dx9/ContainedCompile.h"
#include "platform/shaderhelper/CompilerVersion.h"
#include "platform/shaderhelper/HelperWalls.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using shaderhelper::CompilerProcess;
namespace protocol = shaderhelper::protocol;
using namespace d3dx9_test;

std::vector<std::string> g_progress;
void recordProgress(const char* text)
{
    g_progress.push_back(text);
}

Compiled compileIn(CompilerProcess& process, const std::string& source, const CompileOptions& options = CompileOptions(),
                   const char* fault = nullptr)
{
    std::vector<shaderhelper::Macro> macros;
    for (const shaderhelper::Macro* m = options.macros; m && m->name; ++m)
        macros.push_back(*m);
    if (fault)
        macros.push_back({"DELVHOLD_TEST_FAULT", fault});
    macros.push_back({nullptr, nullptr});
    Compiled result;
    d3dx9::CompileRequest request;
    request.source = source.data();
    request.length = source.size();
    request.macros = macros.data();
    request.include = options.include;
    request.entry = "main";
    request.profile = d3dx9::findShaderProfile("ps_3_0");
    request.flags = options.flags;
    request.sourceName = options.name;
    d3dx9::Buffer* code = nullptr;
    d3dx9::Buffer* errors = nullptr;
    d3dx9::ConstantTable* table = nullptr;
    result.hr = d3dx9::compileContained(process, request, &code, &errors, &table, recordProgress);
    if (errors) {
        result.messages = static_cast<const char*>(errors->getBufferPointer());
        errors->release();
    }
    if (code) {
        const uint8_t* bytes = static_cast<const uint8_t*>(code->getBufferPointer());
        result.code.assign(bytes, bytes + code->getBufferSize());
        code->release();
    }
    if (table)
        table->release();
    return result;
}

// Sanitized helpers start and compile several times slower. A wall bound that is not what a case
// is about lies far past what a busy machine needs, so that only the case's own bound ends it; the
// short one also holds the next compile, its helper's start included.
const int kWallMilliseconds = 5000 * DELVHOLD_TIMEOUT_SCALE;
const int kGenerousWallMilliseconds = 120000 * DELVHOLD_TIMEOUT_SCALE;

const char kWorks[] = "float4 g_color;\nfloat4 main() : COLOR0 { return g_color; }\n";

CompilerProcess::Options testHelper()
{
    CompilerProcess::Options options;
    options.program = DELVHOLD_TEST_SHADER_COMPILER;
    return options;
}

TEST(CompilerProcess, AHelperThatStopsFailsThatCompileAndTheNextOneWorks)
{
    const std::string wall = std::to_string(kWallMilliseconds / 1000) + " s";
    struct Case {
        const char* fault;
        int wallMilliseconds;
        std::string message;
    } cases[] = {
        {"crash", kGenerousWallMilliseconds, "a.hlsl: the shader compiler stopped on this source (signal 11)\n"},
        {"exhaust", kGenerousWallMilliseconds, "a.hlsl: the shader compiler stopped on this source (out of memory)\n"},
        {"hang", kWallMilliseconds,
         "a.hlsl: the shader compiler stopped on this source (took longer than " + wall + ")\n"},
        {"garbage", kGenerousWallMilliseconds, "a.hlsl: the shader compiler gave a malformed answer (signal 9)\n"},
        {"overflow", kGenerousWallMilliseconds, "a.hlsl: the shader compiler stopped on this source (signal 11)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        CompilerProcess::Options options = testHelper();
        options.wallMilliseconds = c.wallMilliseconds;
        options.memoryMegabytes = 512;
        CompilerProcess process(options);
        Compiled failed = compileIn(process, kWorks, CompileOptions(), c.fault);
        EXPECT_EQ(d3d9::E_FAIL, failed.hr);
        EXPECT_EQ(c.message, failed.messages);
        const int starts = process.starts();
        Compiled works = compileIn(process, kWorks);
        EXPECT_EQ(d3d9::D3D_OK, works.hr) << works.messages;
        EXPECT_EQ(starts + 1, process.starts());
    }
}

// Processor time is bounded per request: requests that each stay inside the bound go on past it
// in all, one that does not is stopped.
TEST(CompilerProcess, ProcessorTimeIsBoundedPerRequest)
{
    CompilerProcess::Options options = testHelper();
    options.wallMilliseconds = kGenerousWallMilliseconds;
    options.processorSeconds = 1;
    CompilerProcess process(options);
    for (int i = 0; i < 3; ++i) {
        Compiled works = compileIn(process, kWorks, CompileOptions(), "work");
        EXPECT_EQ(d3d9::D3D_OK, works.hr) << works.messages;
    }
    EXPECT_EQ(1, process.starts());
    Compiled spun = compileIn(process, kWorks, CompileOptions(), "spin");
    EXPECT_EQ("a.hlsl: the shader compiler stopped on this source (took longer than 1 s of processor time)\n",
              spun.messages);
    EXPECT_EQ(d3d9::D3D_OK, compileIn(process, kWorks).hr);
}

// Sources that crash glslang itself: an error naming the file, whoever words it, and the next
// compile works.
TEST(CompilerProcess, SourcesThatCrashTheCompilerEndAsErrors)
{
    const char* sources[] = {
        "float4 main() : COLOR0 { case 1: return 0; }\n",
        "float4 main(float i : TEXCOORD0) : COLOR0 { int k = int(i); switch (k) { case k: break; } return 0; }\n",
        "struct S { float a; };\nS s;\nfloat4 main(float i : TEXCOORD0) : COLOR0 { return i > 0 ? s : 1; }\n",
    };
    CompilerProcess process;
    for (const char* source : sources) {
        SCOPED_TRACE(source);
        Compiled failed = compileIn(process, source);
        EXPECT_EQ(d3d9::E_FAIL, failed.hr);
        EXPECT_EQ(0u, failed.messages.find("a.hlsl")) << failed.messages;
        Compiled works = compileIn(process, kWorks);
        EXPECT_EQ(d3d9::D3D_OK, works.hr) << works.messages;
    }
}

// The source checks run in the helper, not in the game: a source they refuse starts one, and
// the game opens only what the helper asks for.
TEST(CompilerProcess, TheSourceChecksRunInTheHelper)
{
    CompilerProcess process;
    FolderInclude include;
    include.files["deep.hlsl"] = "static const float k = " + std::string(5000, '(') + "1.0" + std::string(5000, ')') + ";\n";
    CompileOptions options;
    options.include = &include;
    Compiled refused = compileIn(process, "#include \"deep.hlsl\"\n" + std::string(kWorks), options);
    EXPECT_EQ(d3d9::E_FAIL, refused.hr);
    EXPECT_EQ("deep.hlsl(1): error: brackets nested deeper than 256 levels\n",
              refused.messages.substr(0, refused.messages.find('\n') + 1));
    EXPECT_EQ(1, process.starts());
    EXPECT_EQ(1, include.opens);
    EXPECT_EQ(0, include.openFiles);
}

// A helper that cannot start, cannot get ready or is of another build fails that compile with
// why, and the other compiles of the start at once with the same words; startOver tries again.
TEST(CompilerProcess, AHelperThatCannotStartFailsTheStartsCompilesAtOnce)
{
    testing_support::TempDir dir;
    auto script = [&](const char* name, const char* how) {
        dir.write(name, std::string("#!/bin/sh\nexec ") + DELVHOLD_TEST_SHADER_COMPILER + " --start " + how + " \"$@\"\n");
        chmod(dir.file(name).c_str(), 0755);
        return dir.file(name);
    };
    const std::string neverReady = script("never-ready", "never-ready");
    const std::string another = script("another-build", "another-build");
    const std::string flavour = script("another-flavour", "another-flavour");
    const std::string wall = std::to_string(kWallMilliseconds / 1000) + " s";
    struct Case {
        std::string program;
        std::string message;
        int starts; // helpers each try starts
    } cases[] = {
        {"/nonexistent/delvhold_shader_compiler",
         "a.hlsl: cannot start the shader compiler /nonexistent/delvhold_shader_compiler: No such file or "
         "directory\n",
         0},
        {"/dev/null", "a.hlsl: cannot start the shader compiler /dev/null: Permission denied\n", 0},
        {"/bin/true",
         "a.hlsl: cannot start the shader compiler /bin/true: it ended before it was ready (exit status 0)\n", 1},
        {neverReady,
         "a.hlsl: cannot start the shader compiler " + neverReady + ": not ready within " + wall + " (signal 9)\n", 1},
        {another,
         "a.hlsl: cannot start the shader compiler " + another +
             ": another build of the compiler (\"hlsl 0000000000000000, another build\", this game's is \"" +
             shaderhelper::compilerBuild() + "\"; signal 9)\n",
         1},
        // Its output is this build's, and it would share the caches, but it is not this build.
        {flavour,
         "a.hlsl: cannot start the shader compiler " + flavour + ": another build of the compiler (\"" +
             shaderhelper::kCompilerVersion + "; " + shaderhelper::kGlslCheckVersion + "; another flavour\", this game's is \"" +
             shaderhelper::compilerBuild() + "\"; signal 9)\n",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        CompilerProcess::Options options;
        options.program = c.program;
        // Only the helper that never gets ready is about the wall bound.
        options.wallMilliseconds = c.program == neverReady ? kWallMilliseconds : kGenerousWallMilliseconds;
        CompilerProcess process(options);
        Compiled failed = compileIn(process, kWorks);
        EXPECT_EQ(d3d9::E_FAIL, failed.hr);
        EXPECT_EQ(c.message, failed.messages);
        EXPECT_EQ(c.starts, process.starts());
        // The start's next compiles fail with the same words and start nothing, never
        // compiled in this process instead.
        CompileOptions other;
        other.name = "b.hlsl";
        Compiled next = compileIn(process, kWorks, other);
        EXPECT_EQ(d3d9::E_FAIL, next.hr);
        EXPECT_EQ("b" + c.message.substr(1), next.messages);
        EXPECT_EQ(c.starts, process.starts());
        process.startOver();
        EXPECT_EQ(d3d9::E_FAIL, compileIn(process, kWorks).hr);
        EXPECT_EQ(2 * c.starts, process.starts());
    }
}

// Looked for in folders, a helper of another build is passed over for the next folder's; when
// none is of this build, the error names every folder and what each held.
TEST(CompilerProcess, AHelperOfAnotherBuildFoundFirstIsPassedOver)
{
    testing_support::TempDir dir;
    auto folder = [&](const char* name, const std::string& command) {
        const std::string program = std::string(name) + "/" + shaderhelper::ShaderCompilerProgram;
        dir.write(program, "#!/bin/sh\nexec " + command + " \"$@\"\n");
        chmod(dir.file(program).c_str(), 0755);
        return dir.file(name) + "/";
    };
    const std::string another = folder("another", std::string(DELVHOLD_TEST_SHADER_COMPILER) + " --start another-build");
    const std::string right = folder("right", DELVHOLD_SHADER_COMPILER);
    dir.write("empty/notes.txt", "");
    const std::string empty = dir.file("empty") + "/";

    CompilerProcess::Options options;
    options.wallMilliseconds = kGenerousWallMilliseconds;
    options.folders = {another, empty, right};
    CompilerProcess process(options);
    Compiled works = compileIn(process, kWorks);
    EXPECT_EQ(d3d9::D3D_OK, works.hr) << works.messages;
    EXPECT_EQ(2, process.starts());

    options.folders = {another, empty, another};
    CompilerProcess none(options);
    Compiled failed = compileIn(none, kWorks);
    EXPECT_EQ(d3d9::E_FAIL, failed.hr);
    const std::string other = "\"hlsl 0000000000000000, another build\"";
    EXPECT_EQ("a.hlsl: cannot start the shader compiler delvhold_shader_compiler: none of this game's build (\"" +
                  shaderhelper::compilerBuild() +
                  "\") in the folders the Direct3D 9 module is looked for in (" + another + ": " + other + ", " +
                  empty + ": none, " + another + ": " + other + ")\n",
              failed.messages);
    EXPECT_EQ(2, none.starts());
}

// A compile past the progress bound is named once through the caller's progress, one that ends
// before it never.
TEST(CompilerProcess, ALongCompileIsNamedOnce)
{
    CompilerProcess::Options options = testHelper();
    options.wallMilliseconds = kWallMilliseconds;
    options.progressMilliseconds = 0;
    CompilerProcess hanging(options);
    g_progress.clear();
    EXPECT_EQ(d3d9::E_FAIL, compileIn(hanging, kWorks, CompileOptions(), "hang").hr);
    EXPECT_EQ(std::vector<std::string>{"compiling a.hlsl ...\n"}, g_progress);

    options.wallMilliseconds = kGenerousWallMilliseconds;
    CompilerProcess working(options);
    g_progress.clear();
    EXPECT_EQ(d3d9::D3D_OK, compileIn(working, kWorks, CompileOptions(), "work").hr);
    EXPECT_EQ(std::vector<std::string>{"compiling a.hlsl ...\n"}, g_progress);

    options.progressMilliseconds = 3600 * 1000;
    CompilerProcess patient(options);
    g_progress.clear();
    EXPECT_EQ(d3d9::D3D_OK, compileIn(patient, kWorks, CompileOptions(), "work").hr);
    EXPECT_TRUE(g_progress.empty());
}

// The helper asks for includes; the game answers each request once, within the source checks'
// bounds, and a request it cannot make sense of ends the helper.
TEST(CompilerProcess, IncludeRequestsAreServedOnceWithinBounds)
{
    CompilerProcess::Options options = testHelper();
    options.wallMilliseconds = kGenerousWallMilliseconds;
    CompilerProcess process(options);
    FolderInclude include;
    include.files["lib/common.hlsl"] = "float4 g_k;\n";
    struct Case {
        const char* fault;
        bool anyName;
        std::string message;
        int opens;
    } cases[] = {
        {"twice", false, "first served, second refused\n", 1},
        {"endless-includes", true, "served 256 of 4000\n", 256},
        {"outside", false, "../../../../etc/passwd refused\n/etc/passwd refused\n../outside.hlsl refused\n", 0},
        {"unserved-parent", false, "a.hlsl: the shader compiler gave a malformed answer (signal 9)\n", 1},
        {"cut-request", false, "a.hlsl: the shader compiler gave a malformed answer (signal 9)\n", 0},
        {"padded-request", false, "a.hlsl: the shader compiler gave a malformed answer (signal 9)\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        include.anyName = c.anyName;
        include.opens = 0;
        CompileOptions withInclude;
        withInclude.include = &include;
        Compiled answered = compileIn(process, kWorks, withInclude, c.fault);
        EXPECT_EQ(d3d9::E_FAIL, answered.hr);
        EXPECT_EQ(c.message, answered.messages);
        EXPECT_EQ(c.opens, include.opens);
        EXPECT_EQ(0, include.openFiles);
        EXPECT_EQ(d3d9::D3D_OK, compileIn(process, kWorks).hr);
    }
}

// A field of a process's /proc status ("Seccomp", "NoNewPrivs"), "" when it has none.
std::string statusField(const std::string& pid, const std::string& name)
{
    std::ifstream status("/proc/" + pid + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(name + ":\t", 0) == 0)
            return line.substr(name.size() + 2);
    return "";
}

// Once started, the helper reads none of the user's files, writes and makes none, opens no socket,
// starts no program and has none of the game's environment, by the kernel's own walls. Where the
// kernel has no Landlock, seccomp still refuses all but the reading; without its walls a helper
// does not start, but for debugging, where it can do all of it.
TEST(CompilerProcess, TheHelperIsWalledIn)
{
    testing_support::TempDir dir;
    // A file of the user's home; in a home that takes no file, one of the temporary folder.
    const char* home = std::getenv("HOME");
    std::string path = std::string(home && *home ? home : dir.path().c_str()) + "/.delvhold-walls-XXXXXX";
    int made = mkstemp(&path[0]);
    if (made < 0) {
        path = dir.file(".delvhold-walls-XXXXXX");
        made = mkstemp(&path[0]);
    }
    ASSERT_GE(made, 0) << path;
    ASSERT_EQ(7, write(made, "secret\n", 7));
    close(made);
    auto script = [&](const char* how) {
        dir.write(how, std::string("#!/bin/sh\nexec ") + DELVHOLD_TEST_SHADER_COMPILER + " --start " + how + " \"$@\"\n");
        chmod(dir.file(how).c_str(), 0755);
        return dir.file(how);
    };
    setenv("DELVHOLD_TEST_GAME_SETTING", "the game's own", 1);
    const std::string refused = "refused (";
    struct Case {
        const char* name;
        std::string program;
        bool unwalled;
        std::string read, others; // each answer's start
        const char* seccomp;
        const char* noNewPrivs;
    } cases[] = {
        {"walled", DELVHOLD_TEST_SHADER_COMPILER, false, refused, refused, "2", "1"},
        {"no Landlock", script("landlock-missing"), false, "allowed", refused, "2", "1"},
        {"unwalled", DELVHOLD_TEST_SHADER_COMPILER, true, "allowed", "allowed", "0", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.unwalled)
            setenv(shaderhelper::kUnwalledVariable, "1", 1);
        CompilerProcess::Options options = testHelper();
        options.program = c.program;
        options.wallMilliseconds = kGenerousWallMilliseconds;
        CompilerProcess process(options);
        const shaderhelper::Macro at[] = {{"DELVHOLD_TEST_PATH", path.c_str()}, {nullptr, nullptr}};
        CompileOptions withPath;
        withPath.macros = at;
        const Compiled answered = compileIn(process, kWorks, withPath, "walls");
        unsetenv(shaderhelper::kUnwalledVariable);
        // "<what>: <answer>" lines, then "pid <id>" and an "environment <name>" line for each variable.
        std::map<std::string, std::string> answers;
        std::set<std::string> environment;
        std::string pid;
        std::istringstream lines(answered.messages);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("environment ", 0) == 0)
                environment.insert(line.substr(12));
            else if (line.rfind("pid ", 0) == 0)
                pid = line.substr(4);
            else if (line.find(": ") != std::string::npos)
                answers[line.substr(0, line.find(": "))] = line.substr(line.find(": ") + 2);
        }
        EXPECT_EQ(0u, answers["read"].rfind(c.read, 0)) << answered.messages;
        for (const char* other : {"write", "create", "socket", "program"})
            EXPECT_EQ(0u, answers[other].rfind(c.others, 0)) << other << "\n" << answered.messages;
        ASSERT_FALSE(pid.empty()) << answered.messages;
        EXPECT_EQ(c.seccomp, statusField(pid, "Seccomp"));
        EXPECT_EQ(c.noNewPrivs, statusField(pid, "NoNewPrivs"));
        for (const char* game : {"DELVHOLD_TEST_GAME_SETTING", "HOME", "PATH", "XDG_DATA_HOME", "DELVHOLD_HEADLESS"})
            EXPECT_EQ(0u, environment.count(game)) << game;
        for (const char* own : {"MESA_SHADER_CACHE_DISABLE", "LP_NUM_THREADS"})
            EXPECT_EQ(1u, environment.count(own)) << own;
        EXPECT_EQ(d3d9::D3D_OK, compileIn(process, kWorks).hr);
        unlink((path + ".made").c_str());
    }
    unsetenv("DELVHOLD_TEST_GAME_SETTING");
    std::ifstream kept(path);
    EXPECT_EQ("secret", std::string(std::istreambuf_iterator<char>(kept), {}).substr(0, 6));
    unlink(path.c_str());
}

// A helper whose walls the kernel refuses does not serve: its start fails and says so.
TEST(CompilerProcess, AHelperThatCannotRaiseItsWallsDoesNotStart)
{
    testing_support::TempDir dir;
    dir.write("refused", std::string("#!/bin/sh\nexec ") + DELVHOLD_TEST_SHADER_COMPILER +
                             " --start landlock-refused \"$@\"\n");
    chmod(dir.file("refused").c_str(), 0755);
    CompilerProcess::Options options;
    options.program = dir.file("refused");
    options.wallMilliseconds = kGenerousWallMilliseconds;
    CompilerProcess process(options);
    const Compiled failed = compileIn(process, kWorks);
    EXPECT_EQ(d3d9::E_FAIL, failed.hr);
    EXPECT_EQ("a.hlsl: cannot start the shader compiler " + options.program +
                  ": it ended before it was ready (it could not raise its walls, as it said on its error output; "
                  "a helper without them does not serve (DELVHOLD_UNWALLED_SHADER_HELPER=1 starts one without "
                  "them, for debugging only))\n",
              failed.messages);
    setenv(shaderhelper::kUnwalledVariable, "1", 1);
    process.startOver();
    const Compiled unwalled = compileIn(process, kWorks);
    unsetenv(shaderhelper::kUnwalledVariable);
    EXPECT_EQ(d3d9::D3D_OK, unwalled.hr) << unwalled.messages;
}

// The shipped helper, started by hand on a socket pair: it takes no test switch, and a message it
// did not ask for, a cut one or a padded one ends it with the protocol's status, unanswered.
class RawHelper
{
public:
    explicit RawHelper(std::vector<std::string> args = {})
    {
        int pair[2];
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
        args.insert(args.begin(), DELVHOLD_SHADER_COMPILER);
        m_pid = fork();
        if (m_pid == 0) {
            dup2(pair[1], protocol::kChannel);
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        ::close(pair[1]);
        m_socket = pair[0];
    }
    ~RawHelper()
    {
        if (m_socket >= 0)
            ::close(m_socket);
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    // The whole next message, "" at the helper's end.
    std::string read()
    {
        std::string bytes;
        char chunk[4096];
        for (;;) {
            if (bytes.size() >= protocol::kHeaderBytes) {
                uint32_t kind = 0, length = 0;
                protocol::readHeader(bytes.data(), kind, length);
                if (bytes.size() >= protocol::kHeaderBytes + length)
                    return bytes;
            }
            pollfd wait = {m_socket, POLLIN, 0};
            if (poll(&wait, 1, 120 * 1000) != 1)
                return "";
            const ssize_t got = ::recv(m_socket, chunk, sizeof chunk, 0);
            if (got <= 0)
                return "";
            bytes.append(chunk, size_t(got));
        }
    }
    void write(const std::string& bytes) { ::send(m_socket, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void closeOut() { shutdown(m_socket, SHUT_WR); }
    // The helper's exit status, -1 for a signal.
    int status()
    {
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    int m_socket = -1;
};

TEST(CompilerProcess, TheShippedHelperRefusesTestSwitchesAndStrayOrMalformedMessages)
{
    {
        RawHelper helper({"--faults"});
        EXPECT_EQ("", helper.read());
        EXPECT_EQ(2, helper.status());
    }
    protocol::CompileMessage request;
    request.sourceName = "a.hlsl";
    request.source = kWorks;
    request.entry = "main";
    request.profile = "ps_3_0";
    request.macros = {{"DELVHOLD_TEST_FAULT", "crash"}};
    const std::string compile = protocol::encode(request);
    {
        // A test fault's macro is a macro like any other to the shipped helper.
        RawHelper helper;
        const std::string ready = helper.read();
        protocol::ReadyMessage r;
        ASSERT_GE(ready.size(), protocol::kHeaderBytes);
        ASSERT_TRUE(protocol::decode(ready.substr(protocol::kHeaderBytes), r));
        EXPECT_EQ(shaderhelper::compilerBuild(), r.identity);
        helper.write(compile);
        const std::string answer = helper.read();
        protocol::ResultMessage result;
        ASSERT_GE(answer.size(), protocol::kHeaderBytes);
        ASSERT_TRUE(protocol::decode(answer.substr(protocol::kHeaderBytes), result));
        EXPECT_TRUE(result.compiled) << result.messages;
    }
    std::string padded = compile + "x";
    padded[4] = char(padded[4] + 1);
    std::string huge = compile;
    huge[7] = '\x7f';
    const std::string stray[] = {
        protocol::encode(protocol::IncludeAnswerMessage{true, "float4 g;\n"}),
        protocol::encode(protocol::ResultMessage()),
        compile.substr(0, compile.size() - 3),
        padded,
        huge,
    };
    for (const std::string& bytes : stray) {
        RawHelper helper;
        EXPECT_NE("", helper.read());
        helper.write(bytes);
        helper.closeOut();
        EXPECT_EQ("", helper.read());
        EXPECT_EQ(protocol::kProtocolStatus, helper.status());
    }
}

// Every message read back whole, and every cut or padded copy refused, with the fields out of
// their ranges.
TEST(CompilerProtocol, AMessageIsReadBackWholeAndEveryCutOrPaddedCopyIsRefused)
{
    protocol::CompileMessage request;
    request.sourceName = "a.hlsl";
    request.source = std::string("float4 main() : COLOR0 { return 1; }\0tail", 42);
    request.entry = "main";
    request.profile = "ps_3_0";
    request.flags = 8;
    request.macros = {{"A", "1"}, {"B", ""}};
    protocol::ResultMessage answer;
    answer.compiled = true;
    answer.messages = "a.hlsl(1): warning: w\n";
    answer.code = std::string("\x01\0\x02", 3);
    const protocol::ReadyMessage ready{protocol::kVersion, "hlsl 0123456789abcdef, glslang 1.2.3"};
    const protocol::IncludeRequestMessage asked{1, 3, "lib/x.hlsl"};
    const protocol::IncludeAnswerMessage served{true, std::string("#define A\0B", 11)};
    protocol::CheckGlslMessage stage;
    stage.source = "#version 150\n#line 1 1\nvoid main() {}\n";
    stage.fragment = 1;
    stage.uniformComponents = 4096;
    stage.glslVersion = "4.50";
    stage.compatibility = 1;
    stage.files = {"shaders/gl/a.fsh", "shaders/gl/b.glsl"};
    stage.extensions = {"GL_ARB_cull_distance", "GL_EXT_texture_filter_anisotropic"};

    auto payloadOf = [](const std::string& whole, uint32_t kind) {
        uint32_t k = 0, length = 0;
        protocol::readHeader(whole.data(), k, length);
        EXPECT_EQ(kind, k);
        EXPECT_EQ(whole.size() - protocol::kHeaderBytes, length);
        return whole.substr(protocol::kHeaderBytes);
    };
    const std::string compile = payloadOf(protocol::encode(request), protocol::Compile);
    const std::string result = payloadOf(protocol::encode(answer), protocol::Result);
    const std::string readyBytes = payloadOf(protocol::encode(ready), protocol::Ready);
    const std::string askedBytes = payloadOf(protocol::encode(asked), protocol::IncludeRequest);
    const std::string servedBytes = payloadOf(protocol::encode(served), protocol::IncludeAnswer);
    const std::string stageBytes = payloadOf(protocol::encode(stage), protocol::CheckGlsl);
    protocol::CompileMessage r;
    ASSERT_TRUE(protocol::decode(compile, r));
    EXPECT_EQ(request.source, r.source);
    EXPECT_EQ(request.macros, r.macros);
    EXPECT_EQ(8u, r.flags);
    protocol::ResultMessage a;
    ASSERT_TRUE(protocol::decode(result, a));
    EXPECT_TRUE(a.compiled);
    EXPECT_EQ(answer.messages, a.messages);
    EXPECT_EQ(answer.code, a.code);
    protocol::ReadyMessage y;
    ASSERT_TRUE(protocol::decode(readyBytes, y));
    EXPECT_EQ(ready.version, y.version);
    EXPECT_EQ(ready.identity, y.identity);
    protocol::IncludeRequestMessage q;
    ASSERT_TRUE(protocol::decode(askedBytes, q));
    EXPECT_EQ(1u, q.type);
    EXPECT_EQ(3, q.parent);
    EXPECT_EQ(asked.name, q.name);
    protocol::IncludeAnswerMessage s;
    ASSERT_TRUE(protocol::decode(servedBytes, s));
    EXPECT_TRUE(s.found);
    EXPECT_EQ(served.bytes, s.bytes);
    protocol::CheckGlslMessage g;
    ASSERT_TRUE(protocol::decode(stageBytes, g));
    EXPECT_EQ(stage.source, g.source);
    EXPECT_EQ(1u, g.fragment);
    EXPECT_EQ(4096u, g.uniformComponents);
    EXPECT_EQ(stage.glslVersion, g.glslVersion);
    EXPECT_EQ(1u, g.compatibility);
    EXPECT_EQ(stage.files, g.files);
    EXPECT_EQ(stage.extensions, g.extensions);

    // Each message cut anywhere, or with a byte more, is refused.
    auto refused = [](const std::string& payload, auto message) {
        for (size_t cut = 0; cut < payload.size(); ++cut)
            EXPECT_FALSE(protocol::decode(payload.substr(0, cut), message)) << cut;
        EXPECT_FALSE(protocol::decode(payload + "x", message));
    };
    refused(compile, protocol::CompileMessage());
    refused(result, protocol::ResultMessage());
    refused(readyBytes, protocol::ReadyMessage());
    refused(askedBytes, protocol::IncludeRequestMessage());
    refused(servedBytes, protocol::IncludeAnswerMessage());
    refused(stageBytes, protocol::CheckGlslMessage());

    // A count far past the bytes, and fields out of their ranges.
    protocol::CompileMessage m;
    std::string huge = compile;
    const size_t macroCount = 4 * 4 + 6 + 42 + 4 + 6 + 4; // four lengths, four strings and the flags
    huge[macroCount + 3] = '\x7f';
    EXPECT_FALSE(protocol::decode(huge, m));
    protocol::IncludeRequestMessage otherKind = asked;
    otherKind.type = 2;
    EXPECT_FALSE(protocol::decode(payloadOf(protocol::encode(otherKind), protocol::IncludeRequest), q));
    protocol::IncludeRequestMessage beforeTheSource = asked;
    beforeTheSource.parent = -2;
    EXPECT_FALSE(protocol::decode(payloadOf(protocol::encode(beforeTheSource), protocol::IncludeRequest), q));
    const protocol::IncludeAnswerMessage refusalWithBytes{false, "x"};
    EXPECT_FALSE(protocol::decode(payloadOf(protocol::encode(refusalWithBytes), protocol::IncludeAnswer), s));
    std::string found = servedBytes;
    found[0] = 2;
    EXPECT_FALSE(protocol::decode(found, s));
    protocol::CheckGlslMessage otherStage = stage;
    otherStage.fragment = 2;
    EXPECT_FALSE(protocol::decode(payloadOf(protocol::encode(otherStage), protocol::CheckGlsl), g));
    otherStage = stage;
    otherStage.compatibility = 2;
    EXPECT_FALSE(protocol::decode(payloadOf(protocol::encode(otherStage), protocol::CheckGlsl), g));
}

} // namespace
