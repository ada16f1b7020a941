#include "support/MemoryLimit.h"

#include "platform/Sanitizers.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#ifdef DELVHOLD_ASAN
// The sanitizer runtime's allocator interface (not every compiler ships its header).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif

namespace testing_support {

namespace {

#ifdef DELVHOLD_ASAN
// The sanitizer reserves terabytes of shadow, so an address-space limit cannot hold: the hooks
// count the live heap instead and end the child the moment it passes the bound.
// Signed: blocks made before the hooks were installed are freed too.
std::atomic<long long> g_live{0};
long long g_bound = 0;

void onMalloc(const volatile void*, size_t size)
{
    if (g_live.fetch_add(static_cast<long long>(size)) + static_cast<long long>(size) > g_bound)
        _exit(kOverMemoryLimit);
}

void onFree(const volatile void* p)
{
    g_live.fetch_sub(static_cast<long long>(__sanitizer_get_allocated_size(p)));
}

bool limitMemory(size_t megabytes)
{
    g_bound = static_cast<long long>(megabytes) << 20;
    return __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
}
#else
// The address space in use now plus the bound.
bool limitMemory(size_t megabytes)
{
    long pages = 0;
    FILE* statm = fopen("/proc/self/statm", "r");
    if (!statm)
        return false;
    bool read = fscanf(statm, "%ld", &pages) == 1;
    fclose(statm);
    if (!read)
        return false;
    rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(megabytes) << 20);
    struct rlimit rl;
    rl.rlim_cur = limit;
    rl.rlim_max = limit;
    return setrlimit(RLIMIT_AS, &rl) == 0;
}
#endif

} // namespace

int runWithMemoryLimit(size_t megabytes, const std::function<int()>& body)
{
    fflush(stdout);
    fflush(stderr);
    pid_t child = fork();
    if (child == 0) {
        if (!limitMemory(megabytes))
            _exit(kUnexpectedException);
        int result;
        try {
            result = body();
        } catch (const std::bad_alloc&) {
            result = kOverMemoryLimit;
        } catch (...) {
            result = kUnexpectedException;
        }
        // No destructors or leak checks of the parent's state in the child.
        _exit(result);
    }
    if (child < 0)
        return -1;
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

} // namespace testing_support
