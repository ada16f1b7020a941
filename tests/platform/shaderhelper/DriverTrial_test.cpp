// The GL driver's trial in the helper: stages whose text is small and passes the static bounds
// but whose build costs the driver minutes and gigabytes are refused by the helper's own compile
// and draw, with the game's processor time small; a helper that crashes, is killed or stopped in
// the middle of a trial fails that stage only, and the next one starts a new helper.
#include "platform/d3dx9/ShaderCompile.h"

#include "platform/d3d9/StageSource.h"
#include "platform/d3dx9/ContainedCompile.h"
#include "platform/shaderhelper/CompilerPool.h"
#include "platform/shaderhelper/CompilerProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

using shaderhelper::CompilerProcess;
namespace protocol = shaderhelper::protocol;

const std::string kHead = "#version 150\nuniform mat4 u_m;\nuniform vec4 u;\nuniform int g_i;\nuniform int g_j;\n"
                          "out vec4 fragColor;\n";

std::string repeated(const std::string& line, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += line;
    return out;
}

std::string fragment(const std::string& declarations, const std::string& body)
{
    return kHead + declarations + "void main()\n{\n" + body + "}\n";
}

protocol::CheckGlslMessage stage(const std::string& text, bool isFragment = true)
{
    protocol::CheckGlslMessage message;
    message.source = text;
    message.fragment = isFragment ? 1 : 0;
    message.uniformComponents = 1024;
    message.glslVersion = "4.50";
    message.files = {"a.fsh"};
    return message;
}

double processorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

CompilerProcess::Options testHelper()
{
    CompilerProcess::Options options;
    options.program = DELVHOLD_TEST_SHADER_COMPILER;
    // Past the driver's bound by far, so that the driver's bound is the one a refusal meets.
    options.wallMilliseconds = 120000 * DELVHOLD_TIMEOUT_SCALE;
    return options;
}

// Refused by whichever of the driver's bounds a busy machine meets first.
const std::regex kPastDriverBound("a.fsh: the shader compiler stopped on this source \\(the GL driver took more than "
                                  "[0-9.]+ (s|s of processor time|MB) to build this shader\\)\n");

// Each of these passes the static bounds and would hold the game's first frame for a minute or
// take it past gigabytes. The helper's bound is a cheap half second here.
TEST(DriverTrial, StagesTheDriverCannotBuildWithinBoundsAreRefused)
{
    const std::string copies = "    float a[16];\n    for (int k = 0; k < 16; ++k)\n        a[k] = u.x;\n" +
                               repeated("    a[g_i] = a[g_j] + 1.0;\n", 1000) + "    fragColor = vec4(a[g_i]);\n";
    std::string calls = "    float s = 0.0;\n";
    for (int k = 0; k < 20; ++k)
        calls += "    s += f(u.x + " + std::to_string(k) + ".0)[g_i];\n";
    calls += "    fragColor = vec4(s);\n";
    const struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"287 inverses", fragment("", "    mat4 m = u_m;\n" + repeated("    m = inverse(m);\n", 287) + "    fragColor = m[0];\n")},
        {"575 inverses", fragment("", "    mat4 m = u_m;\n" + repeated("    m = inverse(m);\n", 575) + "    fragColor = m[0];\n")},
        // 575 of them may build within the bound on an idle machine: twice as many do not.
        {"1150 determinants", fragment("", "    mat4 m = u_m;\n    float d = 0.0;\n" +
                                               repeated("    d += determinant(m);\n    m[0].x = d;\n", 1150) +
                                               "    fragColor = vec4(d);\n")},
        {"1000 indexed copies", fragment("", copies)},
        {"a uniform-indexed float[65000]",
         fragment("", "    float a[65000];\n    a[int(u.x)] = u.y;\n    fragColor = vec4(a[int(u.z)]);\n")},
        {"20 calls returning float[30000]",
         fragment("float[30000] f(float x)\n{\n    float a[30000];\n    a[int(x)] = x;\n    return a;\n}\n", calls)},
    };
    CompilerProcess::Options options = testHelper();
    options.driver.processorMilliseconds = 500;
    CompilerProcess process(options);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double before = processorSeconds();
        std::string messages, text;
        EXPECT_FALSE(process.checkGlsl("a.fsh", stage(c.text), messages, text));
        EXPECT_TRUE(std::regex_match(messages, kPastDriverBound)) << messages;
        EXPECT_LT(processorSeconds() - before, 0.5);
    }
    // A stage within the bounds passes in the next helper.
    std::string messages, text;
    EXPECT_TRUE(process.checkGlsl("a.fsh", stage(fragment("", "    fragColor = u_m * u;\n")), messages, text)) << messages;
    EXPECT_EQ(process.starts(), int(sizeof cases / sizeof cases[0]) + 1);
}

// What the driver itself refuses, and the draw the stage is built for, are the driver's answer.
TEST(DriverTrial, TheDriversOwnRefusalsAreTheStagesErrors)
{
    CompilerProcess process(testHelper());
    std::string messages, text;
    EXPECT_FALSE(process.checkGlsl("a.fsh", stage("#version 150\nout vec4 c;\nvoid notMain() { c = vec4(1.0); }\n"),
                                   messages, text));
    EXPECT_EQ(messages.rfind("the GL driver refused this shader: ", 0), 0u) << messages;
    // Samplers of two kinds each get a unit of their own, so the draw is valid.
    const std::string samplers = "#version 150\nuniform sampler2D a;\nuniform samplerCube b;\nuniform sampler3D c[2];\n"
                                 "out vec4 o;\nvoid main() { o = texture(a, vec2(0.5)) + texture(b, vec3(1.0)) +"
                                 " texture(c[1], vec3(0.5)); }\n";
    EXPECT_TRUE(process.checkGlsl("a.fsh", stage(samplers), messages, text)) << messages;
    const std::string vertex = "#version 150\nin vec3 position;\nout vec3 v_a;\nuniform mat4 u_m;\n"
                               "void main() { v_a = position; gl_Position = u_m * vec4(position, 1.0); }\n";
    EXPECT_TRUE(process.checkGlsl("a.vsh", stage(vertex, false), messages, text)) << messages;
    EXPECT_EQ(process.starts(), 1);
}

// The helper's processor time in seconds, from /proc.
double helperSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    unsigned long long user = 0, system = 0;
    if (std::sscanf(text.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user,
                    &system) != 2)
        return 0;
    return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

// The test's helper: the one child of the test helper's name.
pid_t helperOf(pid_t parent)
{
    pid_t found = -1;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
        const pid_t pid = pid_t(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t close = text.rfind(')');
        int ppid = 0;
        if (close != std::string::npos && text.find("(delvhold_test_s") != std::string::npos &&
            std::sscanf(text.c_str() + close + 2, "%*c %d", &ppid) == 1 && ppid == parent)
            found = pid;
    }
    if (proc)
        closedir(proc);
    return found;
}

TEST(DriverTrial, AHelperEndedInTheMiddleOfATrialFailsThatStageAndTheNextStartsAnew)
{
    const std::string heavy =
        fragment("", "    mat4 m = u_m;\n" + repeated("    m = inverse(m);\n", 575) + "    fragColor = m[0];\n");
    const struct Case {
        int signal;
        std::regex message;
    } cases[] = {
        {SIGSEGV, std::regex("a.fsh: the shader compiler stopped on this source \\(the GL driver crashed building this "
                             "shader \\(signal 11\\)\\)\n")},
        {SIGKILL, std::regex("a.fsh: the shader compiler stopped on this source \\(signal 9\\)\n")},
        {SIGSTOP, std::regex("a.fsh: the shader compiler stopped on this source \\(took longer than [0-9.]+ s\\)\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal);
        CompilerProcess::Options options = testHelper();
        options.driver.processorMilliseconds = 600000;
        options.driver.wallMilliseconds = 600000;
        if (c.signal == SIGSTOP)
            options.wallMilliseconds = 4000 * DELVHOLD_TIMEOUT_SCALE;
        CompilerProcess process(options);
        std::string messages, text;
        ASSERT_TRUE(process.checkGlsl("a.fsh", stage(fragment("", "    fragColor = u;\n")), messages, text)) << messages;
        const pid_t helper = helperOf(getpid());
        ASSERT_GT(helper, 0);
        // Signalled once the helper spent a second on the stage: well into the driver's build.
        std::atomic<bool> done{false};
        std::thread signaller([&] {
            const double start = helperSeconds(helper);
            while (!done && helperSeconds(helper) < start + 1.0)
                usleep(10000);
            if (!done)
                kill(helper, c.signal);
        });
        const bool passed = process.checkGlsl("a.fsh", stage(heavy), messages, text);
        done = true;
        signaller.join();
        EXPECT_FALSE(passed);
        EXPECT_TRUE(std::regex_match(messages, c.message)) << messages;
        EXPECT_TRUE(process.checkGlsl("a.fsh", stage(fragment("", "    fragColor = u;\n")), messages, text)) << messages;
        EXPECT_EQ(process.starts(), 2);
    }
}


d3d9::HResult compileIn(CompilerProcess& process, const std::string& source, const char* entry, const char* profile,
                        const char* bones, std::string& messages, std::string* compiled = nullptr)
{
    const d3dx9::Macro macros[] = {{"BONES", bones}, {nullptr, nullptr}};
    d3dx9::CompileRequest request;
    request.source = source.data();
    request.length = source.size();
    request.macros = bones ? macros : nullptr;
    request.entry = entry;
    request.profile = d3dx9::findShaderProfile(profile);
    request.flags = d3dx9::ShaderPackMatrixRowMajor;
    request.sourceName = "a.hlsl";
    // Given compiled, the code comes without the trial, as a batch of the game's asks for it.
    request.driverTrial = compiled == nullptr;
    d3dx9::Buffer* code = nullptr;
    d3dx9::Buffer* errors = nullptr;
    const d3d9::HResult hr = d3dx9::compileContained(process, request, &code, &errors, nullptr);
    messages = errors ? static_cast<const char*>(errors->getBufferPointer()) : "";
    if (errors)
        errors->release();
    if (code && compiled)
        compiled->assign(static_cast<const char*>(code->getBufferPointer()), code->getBufferSize());
    if (code)
        code->release();
    return hr;
}

// Before the helper answers a compile, the driver builds the GLSL the layer makes of its code: the
// corpus's fixtures pass, and past the driver's bound (a millisecond here, so that every build is
// past it) the compile is an error naming the profile.
TEST(DriverTrial, Direct3D9sGlslIsBuiltByTheDriverBeforeTheCompileIsAnswered)
{
    const struct Fixture {
        const char* file;
        const char* entry;
        const char* profile;
        const char* bones;
    } fixtures[] = {
        {"layout.hlsl", "main", "vs_3_0", nullptr},    {"explicit.hlsl", "main", "ps_3_0", nullptr},
        {"registers.hlsl", "main", "vs_3_0", nullptr}, {"lights.hlsl", "stencil_vs", "vs_3_0", nullptr},
        {"lights.hlsl", "point_vs", "vs_3_0", nullptr}, {"bones.hlsl", "main", "vs_3_0", "1"},
    };
    CompilerProcess::Options options;
    options.program = DELVHOLD_SHADER_COMPILER;
    CompilerProcess shipped(options);
    std::string messages;
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(std::string(f.file) + " " + f.entry);
        EXPECT_EQ(d3d9::D3D_OK, compileIn(shipped, d3dx9_test::fixture(f.file), f.entry, f.profile, f.bones, messages))
            << messages;
    }
    CompilerProcess::Options strict = testHelper();
    strict.driver.processorMilliseconds = 1;
    CompilerProcess process(strict);
    // Of its own text each run, so that no shader cache of the driver holds its build.
    const std::string unique = std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000003);
    for (const char* profile : {"ps_3_0", "vs_3_0"}) {
        SCOPED_TRACE(profile);
        const std::string source = profile[0] == 'p'
            ? "float4 g_k[8];\nfloat4 main(float4 t : TEXCOORD0) : COLOR0 { return g_k[int(t.x)] * t + " + unique + "; }\n"
            : "float4 g_k[8];\nfloat4 main(float4 p : POSITION) : POSITION { return g_k[int(p.x)] * p + " + unique + "; }\n";
        EXPECT_EQ(d3d9::E_FAIL, compileIn(process, source, "main", profile, nullptr, messages));
        const std::string refused = "a.hlsl: the shader compiler stopped on this source (the GL driver took more than "
                                    "0.001 s of processor time to build the GLSL of this " + std::string(profile) +
                                    " shader)\n";
        EXPECT_EQ(refused, messages);
        // Compiled without the trial, the code's GLSL is refused by a pool's build in the same words.
        std::string code;
        ASSERT_EQ(d3d9::D3D_OK, compileIn(process, source, "main", profile, nullptr, messages, &code)) << messages;
        d3d9::ShaderBlob blob;
        ASSERT_EQ(d3d9::D3D_OK, d3d9::readShaderBlob(code.data(), code.size(), blob));
        protocol::DrawGlslMessage stage;
        stage.fragment = blob.stage == d3d9::ShaderStage::Pixel ? 1 : 0;
        stage.source = stage.fragment ? d3d9::pixelStageSource(blob, nullptr, true) : d3d9::vertexStageSource(blob);
        shaderhelper::CompilerPool pool(process, 1);
        const shaderhelper::CompilerPool::Ticket ticket =
            pool.drawGlsl("a.hlsl", "the GLSL of this " + std::string(profile) + " shader", stage);
        const shaderhelper::CompilerPool::Answer& answer = ticket.get();
        EXPECT_FALSE(answer.passed);
        EXPECT_FALSE(answer.answered);
        EXPECT_EQ(refused, answer.messages);
    }
    CompilerProcess plain(testHelper());
    shaderhelper::CompilerPool pool(plain, 1);
    protocol::DrawGlslMessage good;
    good.source = "#version 150\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";
    good.fragment = 1;
    EXPECT_TRUE(pool.drawGlsl("a.hlsl", "the GLSL of this ps_3_0 shader", good).get().passed);
}

// Stages handed to a pool are answered as one helper answers them, a refusal failing that stage
// alone; a warm-up runs at most once on each helper, before the checks it takes.
TEST(CompilerPool, StagesAreAnsweredAsOneHelperAnswersThem)
{
    CompilerProcess alone(testHelper());
    CompilerProcess first(testHelper());
    shaderhelper::CompilerPool pool(first, 3);
    std::mutex mutex;
    std::map<CompilerProcess*, int> warmed;
    pool.warmUp([&](CompilerProcess& process) {
        std::lock_guard<std::mutex> lock(mutex);
        ++warmed[&process];
    });
    const std::string good = fragment("", "    fragColor = u;\n");
    const std::string bad = fragment("", "    fragColor = oops;\n");
    std::vector<shaderhelper::CompilerPool::Ticket> tickets;
    // Six stages of their own: none shares another's answer.
    auto nth = [&](int i) { return i == 3 ? bad : good + "// " + std::to_string(i) + "\n"; };
    for (int i = 0; i < 6; ++i)
        tickets.push_back(pool.checkGlsl("a.fsh", stage(nth(i))));
    for (int i = 0; i < 6; ++i) {
        std::string text, messages;
        ASSERT_TRUE(i == 3 || alone.checkGlsl("a.fsh", stage(nth(i)), messages, text)) << messages;
        const shaderhelper::CompilerPool::Answer& answer = tickets[size_t(i)].get();
        EXPECT_EQ(answer.passed, i != 3) << answer.messages;
        EXPECT_EQ(answer.text, text);
        EXPECT_EQ(answer.messages.find("oops") != std::string::npos, i == 3) << answer.messages;
    }
    std::lock_guard<std::mutex> lock(mutex);
    // Each helper beside the first only where the machine has memory to spare for it.
    EXPECT_GE(warmed.size(), 1u);
    EXPECT_LE(warmed.size(), 3u);
    for (const auto& helper : warmed)
        EXPECT_EQ(helper.second, 1);
    EXPECT_GE(pool.starts(), 1);
    EXPECT_LE(pool.starts(), 3);
    // Rested, the helpers beside the first end, and the next checks pass.
    pool.rest();
    tickets.clear();
    for (int i = 0; i < 4; ++i)
        tickets.push_back(pool.checkGlsl("a.fsh", stage(nth(i + 4))));
    for (const auto& ticket : tickets)
        EXPECT_TRUE(ticket.get().passed) << ticket.get().messages;
    // A pool of three checks on helpers of its own, not on the process it was given.
    EXPECT_EQ(first.starts(), 0);

    // Without the memory to spare for another, the first helper serves every check alone.
    CompilerProcess leanFirst(testHelper());
    shaderhelper::CompilerPool lean(leanFirst, 3, 1LL << 40);
    lean.warmUp([](CompilerProcess& process) { process.warm(); });
    tickets.clear();
    for (int i = 0; i < 4; ++i)
        tickets.push_back(lean.checkGlsl("a.fsh", stage(good)));
    for (const auto& ticket : tickets)
        EXPECT_TRUE(ticket.get().passed) << ticket.get().messages;
    EXPECT_EQ(lean.starts(), 1);

    // A pool of one checks on the process it was given.
    CompilerProcess only(testHelper());
    shaderhelper::CompilerPool single(only, 1);
    EXPECT_TRUE(single.checkGlsl("a.fsh", stage(good)).get().passed);
    EXPECT_EQ(only.starts(), 1);
}

// A stage asked again before the pool rests shares the first's answer, whether that one is still
// being checked or passed; a refusal is asked again, and so is anything asked after the rest.
TEST(CompilerPool, AStageAskedAgainSharesItsAnswer)
{
    CompilerProcess process(testHelper());
    shaderhelper::CompilerPool pool(process, 1);
    const std::string good = fragment("", "    fragColor = u;\n");
    const std::string bad = fragment("", "    fragColor = oops;\n");
    // Tickets share an answer where they share its state.
    auto same = [](const shaderhelper::CompilerPool::Ticket& a, const shaderhelper::CompilerPool::Ticket& b) {
        return &a.get() == &b.get();
    };
    const auto first = pool.checkGlsl("a.fsh", stage(good));
    EXPECT_TRUE(same(first, pool.checkGlsl("a.fsh", stage(good))));
    EXPECT_TRUE(first.get().passed);
    EXPECT_TRUE(same(first, pool.checkGlsl("a.fsh", stage(good))));
    // Another name words its own messages; another context is another question.
    const auto named = pool.checkGlsl("b.fsh", stage(good));
    EXPECT_FALSE(same(first, named));
    protocol::CheckGlslMessage older = stage(good);
    older.glslVersion = "3.30";
    const auto otherContext = pool.checkGlsl("a.fsh", older);
    EXPECT_FALSE(same(first, otherContext));
    const auto refused = pool.checkGlsl("a.fsh", stage(bad));
    refused.wait();
    const auto refusedAgain = pool.checkGlsl("a.fsh", stage(bad));
    EXPECT_FALSE(same(refused, refusedAgain));
    EXPECT_FALSE(refusedAgain.get().passed);
    EXPECT_EQ(refused.get().messages, refusedAgain.get().messages);

    protocol::DrawGlslMessage drawn;
    drawn.source = "#version 150\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";
    drawn.fragment = 1;
    const auto draw = pool.drawGlsl("a.hlsl", "the GLSL of this ps_3_0 shader", drawn);
    EXPECT_TRUE(same(draw, pool.drawGlsl("a.hlsl", "the GLSL of this ps_3_0 shader", drawn)));
    const auto otherProfile = pool.drawGlsl("a.hlsl", "the GLSL of this ps_2_0 shader", drawn);
    EXPECT_FALSE(same(draw, otherProfile));
    EXPECT_TRUE(draw.get().passed) << draw.get().messages;

    pool.rest();
    const auto rested = pool.checkGlsl("a.fsh", stage(good));
    EXPECT_FALSE(same(first, rested));
    EXPECT_TRUE(rested.get().passed);
}

} // namespace
