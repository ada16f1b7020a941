// delvhold_test_shader_compiler: the shipped helper's service with faults for the tests. A
// request's macro DELVHOLD_TEST_FAULT names what the helper does before compiling it; the option
// --start <how>, before the helper's own options, what it does in place of starting
// (never-ready, another-build, another-flavour: this compiler in a build of another flavour) or
// the kernel it starts on (landlock-refused, landlock-missing: Landlock's calls fail with EPERM,
// ENOSYS).
#include "platform/d3dx9/ContainedCompile.h"
#include "platform/glslcheck/GlslCheck.h"
#include "platform/shaderhelper/CompilerService.h"
#include "platform/shaderhelper/CompilerVersion.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <seccomp.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace {

namespace protocol = shaderhelper::protocol;

// The pointer itself is volatile, so each store must happen and the blocks cannot be optimised
// away as unused.
char* volatile g_kept = nullptr; // what the exhausting fault holds on to

bool writeFully(const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // send may take a part of the bytes, hence the loop. With MSG_NOSIGNAL a closed channel
        // gives an error here instead of a SIGPIPE that would end the process.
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
        // Zero means the other side has closed the channel, which before the last byte is a
        // failure like an error.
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
    // A channel that breaks here ends the helper with status 1, apart from the protocol status
    // used below for a bad answer.
    if (!writeFully(protocol::encode(request)) || !readFully(header, sizeof header))
        _exit(1);
    protocol::readHeader(header, kind, length);
    // The length comes from the other side, so it is held against the limit before any memory is
    // taken for it. The test below repeats the limit ahead of readFully, which would otherwise
    // write past the empty string.
    std::string payload(length < protocol::kMostPayload ? length : 0, '\0');
    if (kind != protocol::IncludeAnswer || length >= protocol::kMostPayload || !readFully(&payload[0], length) ||
        !protocol::decode(payload, answer))
        _exit(protocol::kProtocolStatus);
    return answer;
}

// The faults that answer by themselves finish with this and then return false from fault().
void answerWith(const std::string& messages)
{
    protocol::ResultMessage result;
    result.messages = messages;
    writeFully(protocol::encode(result));
}

// Deep enough frames that no optimiser folds the recursion into a loop.
volatile int g_deepest = 1 << 30;
// The volatile limit cannot be foreseen by the compiler, and the addition after the inner call
// keeps that call from becoming a jump. At 512 bytes or more a frame, 2 to the power 30 levels
// would need 512 GiB, so an ordinary stack runs out long before the limit.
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
    // std::clock counts processor time, not time passed: for 0.7 seconds the process must really
    // compute for that long. The volatile sum keeps the inner loop from being removed.
    const std::clock_t start = std::clock();
    volatile unsigned long long sum = 0;
    while (double(std::clock() - start) < seconds * CLOCKS_PER_SEC)
        for (int i = 0; i < 100000; ++i)
            sum = sum + unsigned(i);
}

// "<what>: allowed" or "<what>: refused (<why>)" for a call's result and its errno.
std::string tried(const char* what, bool done, int error)
{
    return std::string(what) + (done ? ": allowed\n" : ": refused (" + std::string(std::strerror(error)) + ")\n");
}

// What the walls refuse, tried: reading and writing the file at path, making one beside it, a
// socket, a program; then the helper's process id and its environment's names.
std::string tryTheWalls(const std::string& path)
{
    std::string answers;
    // O_RDONLY is zero and cannot be tested as a bit, so the flags are compared whole below.
    // O_EXCL makes "create" fail if the file is already there, so a leftover from an earlier run
    // reads as refused.
    for (int flags : {O_RDONLY, O_WRONLY, O_WRONLY | O_CREAT | O_EXCL}) {
        const int file = ::open(flags & O_CREAT ? (path + ".made").c_str() : path.c_str(), flags | O_CLOEXEC, 0600);
        answers += tried(flags == O_RDONLY ? "read" : flags == O_WRONLY ? "write" : "create", file >= 0, errno);
        if (file >= 0)
            ::close(file);
    }
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    answers += tried("socket", socket >= 0, errno);
    if (socket >= 0)
        ::close(socket);
    pid_t child = -1;
    char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
    // posix_spawn returns its error number and need not set errno, so that result is what tried()
    // gets as the reason.
    const int spawned = posix_spawn(&child, "/bin/true", nullptr, nullptr, argv, environ);
    int status = 0;
    // Starting is not enough: the program counts as allowed once it has been waited for and has
    // exited with status 0.
    answers += tried("program", spawned == 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                                    WEXITSTATUS(status) == 0,
                     spawned);
    answers += "pid " + std::to_string(getpid()) + "\n";
    // Just the names go into the answer, cut at the '=', and not the values.
    for (char** entry = environ; *entry; ++entry)
        answers += "environment " + std::string(*entry).substr(0, std::strcspn(*entry, "=")) + "\n";
    return answers;
}

// Returns true to let the request go on to the compiler, as with no fault, an unknown one or
// "work", and false when the fault has already sent the result. Several of the others never
// return.
bool fault(const protocol::CompileMessage& request)
{
    std::string what, path;
    // There is no break, so if a macro is given twice the last one counts.
    for (const auto& macro : request.macros) {
        if (macro.first == "DELVHOLD_TEST_FAULT")
            what = macro.second;
        if (macro.first == "DELVHOLD_TEST_PATH")
            path = macro.second;
    }
    if (what == "crash") {
        raise(SIGSEGV);
    } else if (what == "exhaust") {
        for (;;) {
            const size_t block = size_t(16) << 20;
            char* bytes = new char[block];
            // Writing to the 16 MiB makes the system back it with real memory; untouched pages
            // might only be reserved.
            std::memset(bytes, 1, block);
            g_kept = bytes;
        }
    } else if (what == "hang") {
        // Sleeps and uses no processor time, unlike "spin", so a limit on processor time alone
        // would not end it.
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
        // The size is given because the literal holds zero bytes, and without it the string would
        // end at the first.
        writeFully(std::string("\x03\0\0\0\xff\xff\xff\xff", 8));
        for (;;)
            pause();
    } else if (what == "cut-request") {
        // An include request whose name runs past its payload.
        std::string bytes = protocol::encode(protocol::IncludeRequestMessage{0, -1, "x.hlsl"});
        // Two characters of the name are cut off, and the payload size in the header is lowered to
        // match. The message is thus complete as sent, and what disagrees is the name's own length
        // inside it.
        bytes.resize(bytes.size() - 2);
        bytes[4] = char(bytes.size() - protocol::kHeaderBytes);
        writeFully(bytes);
        for (;;)
            pause();
    } else if (what == "padded-request") {
        std::string bytes = protocol::encode(protocol::IncludeRequestMessage{0, -1, "x.hlsl"});
        // The three extra bytes are counted in the header, so they belong to this message and are
        // not taken for the start of a next one.
        bytes += "pad";
        bytes[4] = char(bytes.size() - protocol::kHeaderBytes);
        writeFully(bytes);
        for (;;)
            pause();
    } else if (what == "unserved-parent") {
        // An include named by a file the game never served.
        ask(protocol::IncludeRequestMessage{0, -1, "lib/common.hlsl"});
        // One file at most has been served by now, so 5 names none. The line after this is reached
        // only if the game answers the request; if it closes the channel instead, ask() ends the
        // helper.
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
        // Each name differs, so no request repeats an earlier one, and found adds 1 for each
        // served. The total shows where the game stopped serving, if it answers to the end.
        for (int i = 0; i < asked; ++i)
            served += ask(protocol::IncludeRequestMessage{0, -1, "n" + std::to_string(i) + ".hlsl"}).found;
        answerWith("served " + std::to_string(served) + " of " + std::to_string(asked) + "\n");
        return false;
    } else if (what == "walls") {
        answerWith(tryTheWalls(path));
        return false;
    } else if (what == "outside") {
        std::string answers;
        // A long climb by "..", an absolute path and a single step up; each gets its own line in
        // the answer.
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
        // The process stays alive without sending a ReadyMessage, so whoever waits for it sees
        // neither a message nor an end.
        if (std::strcmp(argv[2], "never-ready") == 0) {
            for (;;)
                pause();
        }
        if (std::strcmp(argv[2], "another-build") == 0) {
            protocol::ReadyMessage ready;
            // The protocol version is the right one, so the identity alone can be the ground for
            // turning this helper down.
            ready.version = protocol::kVersion;
            ready.identity = "hlsl 0000000000000000, another build";
            writeFully(protocol::encode(ready));
            for (;;)
                pause();
        }
        if (std::strcmp(argv[2], "another-flavour") == 0) {
            protocol::ReadyMessage ready;
            ready.version = protocol::kVersion;
            // Both version strings are the real ones and just the last part differs, so a
            // comparison that stops at the compiler's version would not notice.
            ready.identity = std::string(shaderhelper::kCompilerVersion) + "; " + shaderhelper::kGlslCheckVersion + "; another flavour";
            writeFully(protocol::encode(ready));
            for (;;)
                pause();
        }
        const bool refused = std::strcmp(argv[2], "landlock-refused") == 0;
        if (!refused && std::strcmp(argv[2], "landlock-missing") != 0)
            return 2;
        // A container's filter or an older kernel, as the walls meet them.
        scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
        // All other calls stay allowed. Failing the creation of a ruleset is enough, because the
        // rest of Landlock needs the descriptor it returns. The filter is loaded before the
        // service starts, so the service meets it from its first step.
        if (!filter ||
            seccomp_rule_add(filter, SCMP_ACT_ERRNO(refused ? EPERM : ENOSYS), SCMP_SYS(landlock_create_ruleset), 0) ||
            seccomp_load(filter))
            return 2;
        // This frees the library's description of the filter; the one loaded into the kernel stays
        // for the life of the process.
        seccomp_release(filter);
        // Drops the two test arguments so that the service sees its usual command line: helper
        // --start landlock-missing x, with argc 4, becomes helper x, with argc 2. The program's
        // name has to be moved before argv is.
        argv[2] = argv[0];
        argc -= 2;
        argv += 2;
    }
    // The service runs the real compile and check jobs; fault is the one addition.
    shaderhelper::CompilerJobs jobs;
    jobs.compile = d3dx9::compileJob;
    jobs.checkGlsl = glslcheck::checkGlsl;
    return shaderhelper::serveShaderCompiler(argc, argv, jobs, fault);
}
