// delvhold_test_shader_compiler: the shipped helper's service with faults for the tests. A
// request's macro DELVHOLD_TEST_FAULT names what the helper does before compiling it; the option
// --start <how>, before the helper's own options, what it does in place of starting
// (never-ready, another-build, another-flavour: this compiler in a build of another flavour).
#include "platform/d3dx9/ContainedCompile.h"
#include "platform/glslcheck/GlslCheck.h"
#include "platform/shaderhelper/CompilerService.h"
#include "platform/shaderhelper/CompilerVersion.h"

#include <csignal>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

namespace protocol = shaderhelper::protocol;

char* volatile g_kept = nullptr; // what the exhausting fault holds on to

bool writeFully(const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t sent = ::send(protocol::kChannel, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        done += size_t(sent);
    }
    return true;
}

bool readFully(char* data, size_t size)
{
    while (size > 0) {
        const ssize_t got = ::read(protocol::kChannel, data, size);
        if (got <= 0)
            return false;
        data += got;
        size -= size_t(got);
    }
    return true;
}

// The game's answer to an include request; a malformed one ends the helper.
protocol::IncludeAnswerMessage ask(const protocol::IncludeRequestMessage& request)
{
    protocol::IncludeAnswerMessage answer;
    char header[protocol::kHeaderBytes];
    uint32_t kind = 0, length = 0;
    if (!writeFully(protocol::encode(request)) || !readFully(header, sizeof header))
        _exit(1);
    protocol::readHeader(header, kind, length);
    std::string payload(length < protocol::kMostPayload ? length : 0, '\0');
    if (kind != protocol::IncludeAnswer || length >= protocol::kMostPayload || !readFully(&payload[0], length) ||
        !protocol::decode(payload, answer))
        _exit(protocol::kProtocolStatus);
    return answer;
}

void answerWith(const std::string& messages)
{
    protocol::ResultMessage result;
    result.messages = messages;
    writeFully(protocol::encode(result));
}

// Deep enough frames that no optimiser folds the recursion into a loop.
volatile int g_deepest = 1 << 30;
int recurse(int depth)
{
    if (depth > g_deepest)
        return 0;
    volatile char frame[512];
    frame[depth % sizeof frame] = char(depth);
    return recurse(depth + 1) + frame[0];
}

void work(double seconds)
{
    const std::clock_t start = std::clock();
    volatile unsigned long long sum = 0;
    while (double(std::clock() - start) < seconds * CLOCKS_PER_SEC)
        for (int i = 0; i < 100000; ++i)
            sum = sum + unsigned(i);
}

bool fault(const protocol::CompileMessage& request)
{
    std::string what;
    for (const auto& macro : request.macros)
        if (macro.first == "DELVHOLD_TEST_FAULT")
            what = macro.second;
    if (what == "crash") {
        raise(SIGSEGV);
    } else if (what == "exhaust") {
        for (;;) {
            const size_t block = size_t(16) << 20;
            char* bytes = new char[block];
            std::memset(bytes, 1, block);
            g_kept = bytes;
        }
    } else if (what == "hang") {
        for (;;)
            pause();
    } else if (what == "overflow") {
        recurse(0);
    } else if (what == "spin") {
        for (;;)
            work(1);
    } else if (what == "work") {
        work(0.7);
    } else if (what == "garbage") {
        writeFully(std::string("\x03\0\0\0\xff\xff\xff\xff", 8));
        for (;;)
            pause();
    } else if (what == "cut-request") {
        // An include request whose name runs past its payload.
        std::string bytes = protocol::encode(protocol::IncludeRequestMessage{0, -1, "x.hlsl"});
        bytes.resize(bytes.size() - 2);
        bytes[4] = char(bytes.size() - protocol::kHeaderBytes);
        writeFully(bytes);
        for (;;)
            pause();
    } else if (what == "padded-request") {
        std::string bytes = protocol::encode(protocol::IncludeRequestMessage{0, -1, "x.hlsl"});
        bytes += "pad";
        bytes[4] = char(bytes.size() - protocol::kHeaderBytes);
        writeFully(bytes);
        for (;;)
            pause();
    } else if (what == "unserved-parent") {
        // An include named by a file the game never served.
        ask(protocol::IncludeRequestMessage{0, -1, "lib/common.hlsl"});
        ask(protocol::IncludeRequestMessage{0, 5, "x.hlsl"});
        answerWith("asked with a parent never served\n");
        return false;
    } else if (what == "twice") {
        const protocol::IncludeAnswerMessage first = ask(protocol::IncludeRequestMessage{0, -1, "lib/common.hlsl"});
        const protocol::IncludeAnswerMessage second = ask(protocol::IncludeRequestMessage{0, -1, "lib/common.hlsl"});
        answerWith(std::string("first ") + (first.found ? "served" : "refused") + ", second " +
                   (second.found ? "served" : "refused") + "\n");
        return false;
    } else if (what == "endless-includes") {
        int served = 0;
        const int asked = 4000;
        for (int i = 0; i < asked; ++i)
            served += ask(protocol::IncludeRequestMessage{0, -1, "n" + std::to_string(i) + ".hlsl"}).found;
        answerWith("served " + std::to_string(served) + " of " + std::to_string(asked) + "\n");
        return false;
    } else if (what == "outside") {
        std::string answers;
        for (const char* name : {"../../../../etc/passwd", "/etc/passwd", "../outside.hlsl"})
            answers += std::string(name) + (ask(protocol::IncludeRequestMessage{0, -1, name}).found ? " served\n"
                                                                                                 : " refused\n");
        answerWith(answers);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 2 && std::strcmp(argv[1], "--start") == 0) {
        if (std::strcmp(argv[2], "never-ready") == 0) {
            for (;;)
                pause();
        }
        if (std::strcmp(argv[2], "another-build") == 0) {
            protocol::ReadyMessage ready;
            ready.version = protocol::kVersion;
            ready.identity = "hlsl 0000000000000000, another build";
            writeFully(protocol::encode(ready));
            for (;;)
                pause();
        }
        if (std::strcmp(argv[2], "another-flavour") == 0) {
            protocol::ReadyMessage ready;
            ready.version = protocol::kVersion;
            ready.identity = std::string(shaderhelper::kCompilerVersion) + "; " + shaderhelper::kGlslCheckVersion + "; another flavour";
            writeFully(protocol::encode(ready));
            for (;;)
                pause();
        }
        return 2;
    }
    shaderhelper::CompilerJobs jobs;
    jobs.compile = d3dx9::compileJob;
    jobs.checkGlsl = glslcheck::checkGlsl;
    return shaderhelper::serveShaderCompiler(argc, argv, jobs, fault);
}
