// delvhold_shader_compiler: the game's HLSL compiles, one request at a time on descriptor 3, in
// a process whose memory, stack and processor time are bounded. A failure of the compiler ends
// this process only; the game words how it ended. It reads and writes no file: the request holds
// the source and every include.
//
// Options: --memory-mb N (address space; resident memory under the sanitizers, which cannot run
// with an address-space limit), --cpu-seconds N (per request), --faults (tests: honour the
// request's fault).

#include "platform/d3dx9/CompilerProtocol.h"
#include "platform/d3dx9/ShaderCompiler.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// GCC names the sanitizers with macros, clang with __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define DELVHOLD_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DELVHOLD_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define DELVHOLD_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DELVHOLD_TSAN 1
#endif
#endif
#if defined(DELVHOLD_ASAN) || defined(DELVHOLD_TSAN)
#define DELVHOLD_SANITIZED 1
#endif

#if defined(DELVHOLD_ASAN)
// A fault ends the helper with its signal, which the game reports, rather than with a report.
extern "C" const char* __asan_default_options()
{
    return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0";
}
#endif

namespace {

using namespace d3dx9;

const int kChannel = 3;
const size_t kStackBytes = size_t(64) << 20; // glslang's parser and tree walks recurse

struct Settings {
    size_t memoryBytes = size_t(2048) << 20;
    rlim_t cpuSeconds = 31;
    bool faults = false;
};
Settings g_settings;
char* volatile g_kept = nullptr; // what the exhausting fault holds on to

[[noreturn]] void outOfMemory()
{
    _exit(protocol::kOutOfMemoryStatus);
}

bool readFully(char* data, size_t size)
{
    while (size > 0) {
        const ssize_t got = ::read(kChannel, data, size);
        if (got > 0) {
            data += got;
            size -= size_t(got);
        } else if (got == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

bool writeFully(const std::string& bytes)
{
    const char* data = bytes.data();
    size_t size = bytes.size();
    while (size > 0) {
        const ssize_t done = ::send(kChannel, data, size, MSG_NOSIGNAL);
        if (done > 0) {
            data += done;
            size -= size_t(done);
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

// RLIMIT_CPU counts the whole life of the process: each request gets the bound on top of what
// the earlier ones used.
void boundProcessorTime()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const rlim_t used = rlim_t(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1;
    rlimit limit{};
    getrlimit(RLIMIT_CPU, &limit);
    rlim_t soft = used + g_settings.cpuSeconds;
    if (limit.rlim_max != RLIM_INFINITY && soft > limit.rlim_max)
        soft = limit.rlim_max;
    limit.rlim_cur = soft;
    setrlimit(RLIMIT_CPU, &limit);
}

void setBounds()
{
    rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
#ifndef DELVHOLD_SANITIZED
    // A lower limit the helper was started under stays.
    rlimit memory{};
    getrlimit(RLIMIT_AS, &memory);
    if (memory.rlim_max == RLIM_INFINITY || memory.rlim_max > rlim_t(g_settings.memoryBytes))
        memory.rlim_max = rlim_t(g_settings.memoryBytes);
    memory.rlim_cur = memory.rlim_max;
    if (setrlimit(RLIMIT_AS, &memory) != 0)
        std::fprintf(stderr, "delvhold_shader_compiler: no address-space limit: %s\n", std::strerror(errno));
#endif
    std::set_new_handler(outOfMemory);
}

#ifdef DELVHOLD_SANITIZED
// The resident memory, checked often enough that a compile cannot run far past the bound.
void watchMemory()
{
    const long page = sysconf(_SC_PAGESIZE);
    for (;;) {
        FILE* statm = std::fopen("/proc/self/statm", "r");
        unsigned long long size = 0, resident = 0;
        if (statm) {
            if (std::fscanf(statm, "%llu %llu", &size, &resident) != 2)
                resident = 0;
            std::fclose(statm);
        }
        if (resident * static_cast<unsigned long long>(page) > g_settings.memoryBytes)
            outOfMemory();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
#endif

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

void runFault(protocol::Fault fault)
{
    switch (fault) {
    case protocol::Fault::None:
        return;
    case protocol::Fault::Crash:
        raise(SIGSEGV);
        return;
    case protocol::Fault::Exhaust:
        for (;;) {
            const size_t block = size_t(16) << 20;
            char* bytes = new char[block];
            std::memset(bytes, 1, block);
            g_kept = bytes;
        }
    case protocol::Fault::Hang:
        for (;;)
            pause();
    case protocol::Fault::Overflow:
        recurse(0);
        return;
    case protocol::Fault::Spin:
        for (;;)
            work(1);
    case protocol::Fault::Work:
        work(0.7);
        return;
    case protocol::Fault::Garbage:
        writeFully(std::string("\x03\0\0\0\xff\xff\xff\xff", 8));
        for (;;)
            pause();
    }
}

// The files of the request, served as the game's pre-check opened them: by kind, name and the
// file that includes them.
class ReplayInclude : public Include
{
public:
    explicit ReplayInclude(const std::vector<protocol::Included>& files) : m_files(files) {}

    HResult open(IncludeType::Type type, const char* name, const void* parent, const void** data,
                 uint32_t* bytes) override
    {
        int32_t from = -1;
        if (parent) {
            from = -2;
            for (size_t i = 0; i < m_files.size(); ++i)
                if (m_files[i].bytes.data() == parent)
                    from = int32_t(i);
        }
        for (const protocol::Included& file : m_files)
            if (file.type == uint32_t(type) && file.parent == from && file.name == (name ? name : "")) {
                *data = file.bytes.data();
                *bytes = uint32_t(file.bytes.size());
                return d3d9::D3D_OK;
            }
        return d3d9::E_FAIL;
    }

    HResult close(const void*) override { return d3d9::D3D_OK; }

private:
    const std::vector<protocol::Included>& m_files;
};

protocol::ResultMessage compile(const protocol::CompileMessage& message)
{
    ReplayInclude include(message.includes);
    std::vector<Macro> macros;
    for (const auto& macro : message.macros)
        macros.push_back({macro.first.c_str(), macro.second.c_str()});
    macros.push_back({nullptr, nullptr});
    CompileRequest request;
    request.source = message.source.data();
    request.length = message.source.size();
    request.macros = macros.data();
    request.include = &include;
    request.entry = message.entry.c_str();
    request.profile = findShaderProfile(message.profile.c_str());
    request.flags = message.flags;
    request.sourceName = message.sourceName.c_str();
    d3d9::ShaderBlob blob;
    protocol::ResultMessage result;
    result.compiled = compileHlsl(request, blob, result.messages);
    if (result.compiled) {
        const std::vector<uint8_t> code = d3d9::writeShaderBlob(blob);
        result.code.assign(code.begin(), code.end());
    }
    return result;
}

int serve()
{
    if (!writeFully(protocol::encodeReady()))
        return 1;
    for (;;) {
        char header[protocol::kHeaderBytes];
        if (!readFully(header, sizeof header))
            return 0; // the game closed its end
        uint32_t kind = 0, length = 0;
        protocol::readHeader(header, kind, length);
        if (kind != protocol::Compile || length > protocol::kMostPayload)
            return 2;
        std::string payload(length, '\0');
        protocol::CompileMessage message;
        if (!readFully(&payload[0], length) || !protocol::decode(payload, message))
            return 2;
        payload = std::string();
        boundProcessorTime();
        if (g_settings.faults)
            runFault(message.fault);
        if (!writeFully(protocol::encode(compile(message))))
            return 1;
    }
}

void* serveThread(void* status)
{
    *static_cast<int*>(status) = serve();
    return nullptr;
}

bool number(const char* text, unsigned long long& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value > 0;
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        unsigned long long value = 0;
        if (std::strcmp(argv[i], "--memory-mb") == 0 && i + 1 < argc && number(argv[i + 1], value) &&
            value < (1ull << 30)) {
            g_settings.memoryBytes = size_t(value) << 20;
            ++i;
        } else if (std::strcmp(argv[i], "--cpu-seconds") == 0 && i + 1 < argc && number(argv[i + 1], value) &&
                   value < (1ull << 30)) {
            g_settings.cpuSeconds = rlim_t(value);
            ++i;
        } else if (std::strcmp(argv[i], "--faults") == 0) {
            g_settings.faults = true;
        } else {
            std::fprintf(stderr, "delvhold_shader_compiler: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    setBounds();
#ifdef DELVHOLD_SANITIZED
    std::thread(watchMemory).detach();
#endif
    // The compile runs on a thread whose stack is set here, not by the environment.
    int status = 1;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kStackBytes);
    pthread_t worker;
    if (pthread_create(&worker, &attributes, serveThread, &status) != 0) {
        std::fprintf(stderr, "delvhold_shader_compiler: no compile thread: %s\n", std::strerror(errno));
        return 1;
    }
    pthread_join(worker, nullptr);
    pthread_attr_destroy(&attributes);
    return status;
}
