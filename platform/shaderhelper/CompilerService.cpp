#include "platform/shaderhelper/CompilerService.h"

#include "platform/shaderhelper/CompilerVersion.h"
#include "platform/shaderhelper/DriverTrial.h"
#include "platform/shaderhelper/HelperWalls.h"
#include "platform/shaderhelper/ResidentMemory.h"
#include "platform/Sanitizers.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <malloc.h>
#include <new>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>


#if defined(DELVHOLD_ASAN)
// Linked into the helper programs only, which alone call serveShaderCompiler.
// A fault ends the helper with its signal, which the game reports, rather than with a report.
extern "C" const char* __asan_default_options()
{
    return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0";
}
#endif

namespace {
std::atomic<bool> g_walled{false};
}

#if defined(DELVHOLD_ASAN)
// The leak checker's end-of-process pass starts a tracing process, which the walls refuse.
extern "C" int __lsan_is_turned_off()
{
    return g_walled ? 1 : 0;
}
#endif

namespace {

using namespace shaderhelper;

const int kChannel = protocol::kChannel;
const size_t kStackBytes = size_t(64) << 20; // glslang's parser and tree walks recurse

struct Settings {
    size_t memoryBytes = size_t(2048) << 20;
    rlim_t cpuSeconds = 31;
    bool walled = true;
    DriverBounds driver;
};
Settings g_settings;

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
// The resident memory, checked often enough that a compile cannot run far past the bound; statm
// is opened before the walls, which keep /proc out of reach.
void watchMemory(int statm)
{
    for (;;) {
        if (residentBytes(statm) > (long long)g_settings.memoryBytes)
            outOfMemory();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
#endif

// A message of the expected kind, read whole; a malformed one or the game's end ends the helper.
std::string receive(uint32_t expected)
{
    char header[protocol::kHeaderBytes];
    if (!readFully(header, sizeof header))
        _exit(0); // the game closed its end
    uint32_t kind = 0, length = 0;
    protocol::readHeader(header, kind, length);
    if (kind != expected || length > protocol::kMostPayload)
        _exit(protocol::kProtocolStatus);
    std::string payload(length, '\0');
    if (!readFully(&payload[0], length))
        _exit(protocol::kProtocolStatus);
    return payload;
}

// The includes of one compile, each asked of the game: the name, its kind and the file that
// names it (by the order the game served them), answered with the bytes or a refusal.
class ChannelInclude : public Include
{
public:
    HResult open(IncludeType::Type type, const char* name, const void* parent, const void** data,
                 uint32_t* bytes) override
    {
        protocol::IncludeRequestMessage request;
        request.type = uint32_t(type);
        request.name = name ? name : "";
        if (parent) {
            request.parent = -2;
            for (size_t i = 0; i < m_files.size(); ++i)
                if (m_files[i].data() == parent)
                    request.parent = int32_t(i);
            if (request.parent < 0)
                return d3d9::E_FAIL;
        }
        if (!writeFully(protocol::encode(request)))
            _exit(1);
        protocol::IncludeAnswerMessage answer;
        if (!protocol::decode(receive(protocol::IncludeAnswer), answer))
            _exit(protocol::kProtocolStatus);
        if (!answer.found)
            return d3d9::E_FAIL;
        m_files.push_back(std::move(answer.bytes));
        *data = m_files.back().data();
        *bytes = uint32_t(m_files.back().size());
        return d3d9::D3D_OK;
    }

    HResult close(const void*) override { return d3d9::D3D_OK; }

private:
    std::deque<std::string> m_files; // each keeps its bytes where they are
};

BeforeCompile g_before = nullptr;
CompilerJobs g_jobs;

int serve()
{
    protocol::ReadyMessage ready;
    ready.version = protocol::kVersion;
    ready.identity = compilerBuild();
    if (!writeFully(protocol::encode(ready)))
        return 1;
    for (;;) {
        char header[protocol::kHeaderBytes];
        if (!readFully(header, sizeof header))
            return 0; // the game closed its end
        uint32_t kind = 0, length = 0;
        protocol::readHeader(header, kind, length);
        // An include answer nobody asked for is refused as every other stray message is.
        if ((kind != protocol::Compile && kind != protocol::CheckGlsl && kind != protocol::DrawGlsl) ||
            length > protocol::kMostPayload)
            return protocol::kProtocolStatus;
        std::string payload(length, '\0');
        if (!readFully(&payload[0], length))
            return protocol::kProtocolStatus;
        if (kind == protocol::CheckGlsl) {
            protocol::CheckGlslMessage stage;
            if (!protocol::decode(payload, stage))
                return protocol::kProtocolStatus;
            payload = std::string();
            boundProcessorTime();
            protocol::ResultMessage result;
            result.compiled = g_jobs.checkGlsl(stage, result.messages, result.code);
            // What passed the check is built by the driver here before the game's driver sees it.
            if (result.compiled)
                result.compiled = drawGlsl(result.code, stage.fragment != 0, result.messages);
            if (!result.compiled)
                result.code.clear();
            if (!writeFully(protocol::encode(result)))
                return 1;
            continue;
        }
        if (kind == protocol::DrawGlsl) {
            protocol::DrawGlslMessage stage;
            if (!protocol::decode(payload, stage))
                return protocol::kProtocolStatus;
            payload = std::string();
            boundProcessorTime();
            protocol::ResultMessage result;
            result.compiled = drawGlsl(stage.source, stage.fragment != 0, result.messages);
            if (!writeFully(protocol::encode(result)))
                return 1;
            continue;
        }
        protocol::CompileMessage message;
        if (!protocol::decode(payload, message))
            return protocol::kProtocolStatus;
        payload = std::string();
        boundProcessorTime();
        if (g_before && !g_before(message))
            continue;
        ChannelInclude include;
        if (!writeFully(protocol::encode(g_jobs.compile(message, include))))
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

// The driver trial's bound an option names, or null.
int* driverOption(const char* name)
{
    if (std::strcmp(name, "--driver-cpu-ms") == 0)
        return &g_settings.driver.processorMilliseconds;
    if (std::strcmp(name, "--driver-memory-mb") == 0)
        return &g_settings.driver.memoryMegabytes;
    if (std::strcmp(name, "--driver-wall-ms") == 0)
        return &g_settings.driver.wallMilliseconds;
    return nullptr;
}

} // namespace

namespace shaderhelper {

int serveShaderCompiler(int argc, char** argv, const CompilerJobs& jobs, BeforeCompile before)
{
    g_jobs = jobs;
    g_before = before;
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
        } else if (std::strcmp(argv[i], "--unwalled") == 0) {
            g_settings.walled = false;
        } else if (driverOption(argv[i]) && i + 1 < argc && number(argv[i + 1], value) && value < (1ull << 30)) {
            *driverOption(argv[i]) = int(value);
            ++i;
        } else {
            std::fprintf(stderr, "delvhold_shader_compiler: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    // Each of the driver's threads would otherwise reserve an arena of 64 MB of the bounded
    // address space.
    mallopt(M_ARENA_MAX, 2);
    setBounds();
    // The driver's context is made before anything else is locked away.
    std::string noDriver;
    if (!openDriver(g_settings.driver, noDriver))
        std::fprintf(stderr, "delvhold_shader_compiler: %s\n", noDriver.c_str());
#ifdef DELVHOLD_SANITIZED
    const int statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
#endif
    // The walls go up once the jobs' libraries are loaded and before any thread of the helper's
    // own starts, so that the rule set that only binds the threads started after it binds them all.
    if (g_settings.walled) {
        std::string why, warning;
        if (!raiseWalls(why, warning)) {
            std::fprintf(stderr, "delvhold_shader_compiler: cannot raise its walls: %s\n", why.c_str());
            return protocol::kNoWallsStatus;
        }
        if (!warning.empty())
            std::fprintf(stderr, "delvhold_shader_compiler: WARNING! %s\n", warning.c_str());
        g_walled = true;
    } else {
        std::fprintf(stderr, "delvhold_shader_compiler: WARNING! running without walls (%s=1), for debugging only\n",
                     kUnwalledVariable);
    }
#ifdef DELVHOLD_SANITIZED
    std::thread(watchMemory, statm).detach();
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

} // namespace shaderhelper
