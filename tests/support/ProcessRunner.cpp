/*
 * Starts a program with posix_spawn in its own process group, polls until it ends or its time is
 * up, then kills the group and reads the captured output back from files. The memory bound is
 * applied beforehand by rewriting the command line or the environment, so the strings must be
 * final before the pointer arrays are taken from them. The environment helpers build the
 * "NAME=value" lists that such a run takes.
 */
#include "support/ProcessRunner.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define PROCESS_RUNNER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PROCESS_RUNNER_ASAN 1
#endif
#endif

namespace testing_support {

namespace {

// The bound is for hangs: the build scales it as it scales the CTest bounds (longer under the
// sanitizers, where a program runs several times slower).
constexpr int kTimeoutScale = DELVHOLD_TIMEOUT_SCALE;

std::string readAll(const std::string& path)
{
    // A file that can't be opened reads as "", the same as an empty one.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<char*> pointers(std::vector<std::string>& texts)
{
    // The pointers lead into the strings themselves, so texts must outlive the spawn and stay
    // unchanged until then.
    std::vector<char*> out;
    for (std::string& text : texts)
        out.push_back(text.data());
    // posix_spawn finds the end of argv and envp by this null.
    out.push_back(nullptr);
    return out;
}

// The program and its arguments as started, and its environment, with the memory bound applied.
void boundMemory(int megabytes, std::string& program, std::vector<std::string>& argv, std::vector<std::string>& envp)
{
    if (megabytes <= 0)
        return;
#ifdef PROCESS_RUNNER_ASAN
    (void)program;
    (void)argv;
    // A small quarantine keeps the resident size near the live heap: the default one holds a
    // quarter of a gigabyte of freed blocks.
    const std::string limit = "hard_rss_limit_mb=" + std::to_string(megabytes) + ":quarantine_size_mb=8";
    for (std::string& variable : envp) {
        // 13 is the length of "ASAN_OPTIONS=". An existing entry is extended, so the caller's
        // other options stay in force.
        if (variable.compare(0, 13, "ASAN_OPTIONS=") == 0) {
            variable += ":" + limit;
            return;
        }
    }
    envp.push_back("ASAN_OPTIONS=" + limit);
#else
    (void)envp;
    // The shell sets the limit and becomes the program.
    std::vector<std::string> wrapped{"/bin/sh", "-c", "ulimit -v \"$0\" && exec \"$@\"",
                                     std::to_string(int64_t(megabytes) * 1024), program};
    wrapped.insert(wrapped.end(), argv.begin() + 1, argv.end());
    argv = wrapped;
    program = "/bin/sh";
#endif
}

} // namespace

ProcessResult runProcess(const std::string& program, const ProcessOptions& options)
{
    ProcessResult result;
    const std::string outPath = options.outputPrefix + ".out";
    const std::string errPath = options.outputPrefix + ".err";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Reading standard input meets end of file at once instead of waiting on a terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order added, so a relative outputPrefix is resolved before the
    // change of directory.
    if (!options.directory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.directory.c_str());

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child the leader of a new group whose id is its pid, which is what
    // kill(-pid) relies on.
    posix_spawnattr_setpgroup(&attributes, 0);

    std::string started = program;
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    std::vector<std::string> envp = options.environment;
    boundMemory(options.memoryMegabytes, started, argv, envp);
    std::vector<char*> argvPointers = pointers(argv);
    std::vector<char*> envpPointers = pointers(envp);

    pid_t pid = 0;
    int spawned = posix_spawn(&pid, started.c_str(), &actions, &attributes, argvPointers.data(), envpPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number; the result then keeps its defaults, with started
    // false.
    if (spawned != 0)
        return result;
    result.started = true;

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds * kTimeoutScale);
    int status = 0;
    for (;;) {
        // WNOHANG returns 0 while the child runs, so the loop can check the deadline between
        // sleeps of 5 ms.
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR)
            break;
        if (std::chrono::steady_clock::now() >= deadline) {
            result.timedOut = true;
            kill(-pid, SIGKILL);
            // The killed child is still reaped here, which fills status for the decoding below.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Nothing of the group outlives the case.
    kill(-pid, SIGKILL);
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);

    result.out = readAll(outPath);
    result.err = readAll(errPath);
    return result;
}

std::vector<std::string> inheritedVariables(const std::vector<std::string>& names)
{
    std::vector<std::string> out;
    for (const std::string& name : names) {
        // An unset variable is left out, while one set to nothing gives "NAME=".
        if (const char* value = std::getenv(name.c_str()))
            out.push_back(name + "=" + value);
    }
    return out;
}

std::vector<std::string> sanitizerEnvironment()
{
    return inheritedVariables({"PATH", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "MESA_SHADER_CACHE_DIR",
                               "MESA_SHADER_CACHE_MAX_SIZE"});
}

} // namespace testing_support
