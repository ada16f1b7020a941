/*
 * Runs a helper process, sends it one request at a time over a socket pair and turns whatever
 * becomes of it into an error text. compile, checkGlsl and drawGlsl encode a message, take m_mutex
 * and call roundTrip, which starts a helper if none runs, sends the bytes and lets exchange serve
 * include requests until the Result comes. Socket waits happen in transfer against m_deadline, so
 * it must be set before start or send. launch sets m_pid and m_socket together, and the end of a
 * helper clears both. A failed start stays in m_failedStart and refuses later requests until
 * startOver.
 */
#include "platform/shaderhelper/CompilerProcess.h"

#include "platform/Module.h"
#include "platform/shaderhelper/CompilerVersion.h"
#include "platform/shaderhelper/HelperWalls.h"
#include "platform/shaderhelper/SourceLimits.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <tuple>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace shaderhelper {

namespace {

// The argument's type picks the overload, so the pattern has to match it: %d with an int, %.1f or
// %g with a double. Text past 63 characters is cut.
std::string format(const char* pattern, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

std::string format(const char* pattern, int value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// The helper's environment: what chooses and tunes the GL driver, where the loader looks for
// libraries, and a test run's sanitizer settings; nothing else of the game's is handed on. Then,
// whatever the game's: the helper writes no shader cache, and its driver draws on the compiling
// thread, inside the walls.
std::vector<std::string> helperEnvironment()
{
    static const char* const handedOn[] = {"MESA_", "GALLIUM_", "LIBGL_", "LP_", "EGL_", "__EGL_VENDOR_LIBRARY_",
                                           "__GLX_VENDOR_LIBRARY_NAME=", "DRI_PRIME=", "LD_LIBRARY_PATH=",
                                           "ASAN_OPTIONS=", "LSAN_OPTIONS=", "UBSAN_OPTIONS=", "TSAN_OPTIONS="};
    static const char* const forced[] = {"MESA_SHADER_CACHE_DISABLE=true", "LP_NUM_THREADS=0"};
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const size_t equals = text.find('=');
        if (equals == std::string::npos)
            continue;
        // The comparison takes in the equals sign, so only the same name matches. LP_NUM_THREADS=4
        // has its sign at index 14, its first 15 characters equal those of the forced entry, and
        // it is dropped here; the LP_ prefix would otherwise hand it on beside the forced
        // LP_NUM_THREADS=0.
        const bool forcedHere = std::any_of(std::begin(forced), std::end(forced), [&](const char* set) {
            return std::strncmp(set, text.c_str(), equals + 1) == 0;
        });
        if (!forcedHere && std::any_of(std::begin(handedOn), std::end(handedOn),
                                       [&](const char* start) { return text.compare(0, std::strlen(start), start) == 0; }))
            entries.push_back(text);
    }
    entries.insert(entries.end(), std::begin(forced), std::end(forced));
    return entries;
}

bool unwalledRequested()
{
    const char* value = std::getenv(kUnwalledVariable);
    return value && std::strcmp(value, "1") == 0;
}

long long nowMilliseconds()
{
    timespec now{};
    // The monotonic clock does not jump when the system's time is set, so a deadline computed from
    // it keeps its distance.
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// The files one compile's include requests opened, closed when the compile ends however it ends.
class OpenedIncludes
{
public:
    explicit OpenedIncludes(Include* include) : m_include(include) {}
    ~OpenedIncludes()
    {
        for (const void* data : m_data)
            m_include->close(data);
    }
    // A copy would close the same includes a second time.
    OpenedIncludes(const OpenedIncludes&) = delete;
    OpenedIncludes& operator=(const OpenedIncludes&) = delete;

    // Includes served so far; a request names one of them as its parent, or the source.
    size_t served() const { return m_data.size(); }

    // The bytes of the include, or a refusal: no handler, a request made before or past the
    // bounds of the source checks, or a file the handler does not open.
    protocol::IncludeAnswerMessage answer(const protocol::IncludeRequestMessage& request)
    {
        // The early returns below hand this back as the refusal. A request is recorded only while
        // the bounds hold, and a repeat of the same type, parent and name fails the insertion. The
        // byte total is tested before opening, so the file that crosses the bound is still served
        // and the next request is refused.
        protocol::IncludeAnswerMessage answer;
        // Past the bound nothing more is kept: a helper asking without end costs no memory.
        if (!m_include || m_asked.size() >= size_t(SourceLimits::kIncludes) || m_bytes > SourceLimits::kIncludedBytes ||
            !m_asked.emplace(request.type, request.parent, request.name).second)
            return answer;
        const void* data = nullptr;
        uint32_t bytes = 0;
        // Index -1 is the source itself and becomes a null parent. Others index m_data unchecked
        // here: decode has refused values below -1, and exchange those not yet served.
        const void* parent = request.parent < 0 ? nullptr : m_data[size_t(request.parent)];
        if (d3d9::failed(m_include->open(IncludeType::Type(request.type), request.name.c_str(), parent, &data,
                                         &bytes)))
            return answer;
        // Kept even when data is null, since the position in this list is the number a later
        // request gives as its parent, and the destructor closes what is listed.
        m_data.push_back(data);
        answer.found = true;
        if (data) {
            answer.bytes.assign(static_cast<const char*>(data), bytes);
            m_bytes += bytes;
        }
        return answer;
    }

private:
    Include* m_include;
    std::vector<const void*> m_data; // by the order served
    std::set<std::tuple<uint32_t, int32_t, std::string>> m_asked;
    size_t m_bytes = 0;
};

} // namespace

CompilerProcess::CompilerProcess(const Options& options) : m_options(options) {}

CompilerProcess::~CompilerProcess()
{
    // No lock is taken, so no other call may still be running on this object.
    stop();
}

void CompilerProcess::startOver()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failedStart.clear();
}

CompilerProcess& CompilerProcess::shared()
{
    // Created on the first call, which C++ makes safe between threads, and destroyed at normal
    // program exit, which stops the helper.
    static CompilerProcess process;
    return process;
}

std::string CompilerProcess::wallBound() const
{
    const int ms = m_options.wallMilliseconds;
    // Whole seconds print without a fraction: 30000 gives "30 s", 1500 gives "1.5 s".
    return ms % 1000 == 0 ? format("%d s", ms / 1000) : format("%.1f s", ms / 1000.0);
}

int CompilerProcess::processorSeconds() const
{
    // Without a bound of its own the wall time is rounded up to whole seconds and one is added:
    // 30000 ms gives 31 s, 1500 ms gives 3 s.
    return m_options.processorSeconds > 0 ? m_options.processorSeconds : (m_options.wallMilliseconds + 999) / 1000 + 1;
}

bool CompilerProcess::start(std::string& why)
{
    if (!m_options.program.empty())
        return launch(m_options.program, why) == Launch::Ready;
    // Looked for where the Direct3D 9 module is; a helper of another build found first is passed
    // over for the next one.
    const std::vector<std::string> folders = m_options.folders.empty() ? platform::moduleFolders() : m_options.folders;
    std::string tried;
    bool found = false;
    for (const std::string& folder : folders) {
        const std::string program = folder + ShaderCompilerProgram;
        std::string seen = "none";
        if (access(program.c_str(), X_OK) == 0) {
            found = true;
            std::string identity;
            const Launch launched = launch(program, why, &identity);
            // Only a helper of another build lets the search go on. One that cannot be launched or
            // does not get ready ends it, with the reason launch left in why. The launches share
            // the one deadline the caller set.
            if (launched != Launch::AnotherBuild)
                return launched == Launch::Ready;
            seen = "\"" + identity + "\"";
        }
        tried += (tried.empty() ? "" : ", ") + folder + ": " + seen;
    }
    if (!found) {
        why = std::string(ShaderCompilerProgram) + ": in none of the folders the Direct3D 9 module is looked for in (";
        for (size_t i = 0; i < folders.size(); ++i)
            why += (i ? ", " : "") + folders[i];
        why += ")";
    } else {
        why = std::string(ShaderCompilerProgram) + ": none of this game's build (\"" + compilerBuild() +
              "\") in the folders the Direct3D 9 module is looked for in (" + tried + ")";
    }
    return false;
}

CompilerProcess::Launch CompilerProcess::launch(const std::string& program, std::string& why, std::string* identity)
{
    // Close-on-exec on both ends keeps them out of other programs the game may start meanwhile; a
    // stray copy of the helper's end would hide the helper's death from this side.
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        why = program + ": " + std::strerror(errno);
        return Launch::Failed;
    }
    // The helper's end becomes its descriptor 3; dup2 onto itself would keep close-on-exec.
    int spawned = 0;
    if (pair[1] <= 3) {
        const int moved = fcntl(pair[1], F_DUPFD_CLOEXEC, 4);
        // errno is saved before close can change it. When the move fails, pair[1] becomes -1, the
        // spawn is skipped and the saved error is reported as if spawning had failed.
        spawned = moved < 0 ? errno : 0;
        ::close(pair[1]);
        pair[1] = moved;
    }
    // argv holds pointers into these strings, as envp does into environment, so they must stay
    // alive and unchanged until posix_spawn returns.
    const std::string memory = format("%d", m_options.memoryMegabytes);
    const std::string cpu = format("%d", processorSeconds());
    const std::string driverCpu = format("%d", m_options.driver.processorMilliseconds);
    const std::string driverMemory = format("%d", m_options.driver.memoryMegabytes);
    const std::string driverWall = format("%d", m_options.driver.wallMilliseconds);
    std::vector<char*> argv = {const_cast<char*>(program.c_str()),
                               const_cast<char*>("--memory-mb"),
                               const_cast<char*>(memory.c_str()),
                               const_cast<char*>("--cpu-seconds"),
                               const_cast<char*>(cpu.c_str()),
                               const_cast<char*>("--driver-cpu-ms"),
                               const_cast<char*>(driverCpu.c_str()),
                               const_cast<char*>("--driver-memory-mb"),
                               const_cast<char*>(driverMemory.c_str()),
                               const_cast<char*>("--driver-wall-ms"),
                               const_cast<char*>(driverWall.c_str())};
    if (unwalledRequested())
        argv.push_back(const_cast<char*>("--unwalled"));
    argv.push_back(nullptr);
    std::vector<std::string> environment = helperEnvironment();
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(&entry[0]);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in this order in the child. The helper's end is at 4 or above by now, so
    // opening 0 and replacing 1 cannot overwrite it, and it has to be copied to 3 before
    // everything from 4 up is closed.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 2, 1); // a library's prints stay off the protocol
    posix_spawn_file_actions_adddup2(&actions, pair[1], 3);
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // Blocked and ignored signals are inherited across exec. With an empty mask and default
    // actions the helper starts the same whatever the game has set, and a signal such as SIGXCPU
    // can end it.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    if (pair[1] >= 0)
        spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The game must give up its copy of the helper's end: while it stayed open, recv would not
    // report the end of the stream after the helper died.
    if (pair[1] >= 0)
        ::close(pair[1]);
    if (spawned != 0) {
        ::close(pair[0]);
        why = program + ": " + std::strerror(spawned);
        return Launch::Failed;
    }
    m_pid = pid;
    m_socket = pair[0];
    // transfer needs a socket that does not block, so that it can wait in poll and keep the
    // deadline. The flag belongs to this end alone; the helper's end stays blocking.
    fcntl(m_socket, F_SETFL, fcntl(m_socket, F_GETFL) | O_NONBLOCK);
    ++m_starts;

    uint32_t kind = 0;
    std::string payload;
    protocol::ReadyMessage ready;
    const int got = receive(kind, payload);
    // The identity is compared only after the message has decoded and the protocol version
    // matches; anything less is reported as a foreign protocol, not as another build.
    const bool understood = got == 1 && kind == protocol::Ready && protocol::decode(payload, ready) &&
                            ready.version == protocol::kVersion;
    if (understood && ready.identity == compilerBuild())
        return Launch::Ready;
    if (understood) {
        why = program + ": another build of the compiler (\"" + ready.identity + "\", this game's is \"" +
              compilerBuild() + "\"; " + reap(true) + ")";
        if (identity)
            *identity = ready.identity;
        return Launch::AnotherBuild;
    }
    // A closed stream means the helper is ending by itself, so its own exit status is worth
    // reading and it is not killed first. In the other cases it may still run and is killed.
    if (got == 0)
        why = program + ": it ended before it was ready (" + reap(false) + ")";
    else if (got == -1)
        why = program + ": not ready within " + wallBound() + " (" + reap(true) + ")";
    else
        why = program + ": it does not answer in this game's protocol (" + reap(true) + ")";
    return Launch::Failed;
}

void CompilerProcess::stop()
{
    if (m_pid < 0)
        return;
    // The helper ends at the end of its requests; one that does not is killed.
    ::close(m_socket);
    m_socket = -1;
    const long long until = nowMilliseconds() + 1000;
    int status = 0;
    // waitpid gives 0 while the helper still runs; its pid or an error leaves the loop. After
    // about a second of 5 ms pauses the helper is killed and then waited for, so no zombie
    // remains.
    while (waitpid(m_pid, &status, WNOHANG) == 0) {
        if (nowMilliseconds() > until) {
            kill(m_pid, SIGKILL);
            while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        poll(nullptr, 0, 5);
    }
    m_pid = -1;
}

// Needs a started helper that has not been waited for: with m_pid at -1, kill would signal every
// process the game may signal. Afterwards both m_pid and m_socket are -1, so the next request
// starts a new helper.
std::string CompilerProcess::reap(bool killFirst)
{
    // Killed before its socket closes: a helper that would see the end first and exit on it
    // still ends as it is said to.
    if (killFirst)
        kill(m_pid, SIGKILL);
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
    int status = 0;
    pid_t got;
    while ((got = waitpid(m_pid, &status, 0)) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    if (got < 0)
        return "its end unknown";
    // The status tells the helper's first end. One that had already crashed keeps its own signal
    // even when killFirst is set, while one killed here reads "signal 9".
    if (WIFSIGNALED(status)) {
        if (WTERMSIG(status) == SIGXCPU)
            return format("took longer than %d s of processor time", processorSeconds());
        return format("signal %d", WTERMSIG(status));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == protocol::kOutOfMemoryStatus)
        return "out of memory";
    if (WIFEXITED(status) && WEXITSTATUS(status) == protocol::kNoWallsStatus)
        return std::string("it could not raise its walls, as it said on its error output; a helper without them "
                           "does not serve (") +
               kUnwalledVariable + "=1 starts one without them, for debugging only)";
    // driverEnd gives an empty text for a status that is not its own, which then falls through to
    // the plain exit status.
    if (WIFEXITED(status) && !driverEnd(WEXITSTATUS(status)).empty())
        return driverEnd(WEXITSTATUS(status));
    return format("exit status %d", WIFEXITED(status) ? WEXITSTATUS(status) : status);
}

std::string CompilerProcess::driverEnd(int status) const
{
    const DriverBounds& bound = m_options.driver;
    // %g drops trailing zeros: 2000 ms reads "2 s" and 1500 ms "1.5 s".
    auto seconds = [](int ms) { return format("%g s", ms / 1000.0); };
    if (status == kDriverTimeStatus)
        return "the GL driver took more than " + seconds(bound.processorMilliseconds) +
               " of processor time to build " + m_built;
    if (status == kDriverWallStatus)
        return "the GL driver took more than " + seconds(bound.wallMilliseconds) + " to build " + m_built;
    if (status == kDriverMemoryStatus)
        return format("the GL driver took more than %d MB", bound.memoryMegabytes) + " to build " + m_built;
    // A crash is encoded as the base status plus the signal, 1 to 64: base plus 11 reads "signal
    // 11".
    if (status > kDriverCrashStatus && status < kDriverCrashStatus + 65)
        return "the GL driver crashed building " + m_built + format(" (signal %d)", status - kDriverCrashStatus);
    return "";
}

int CompilerProcess::transfer(char* data, size_t size, bool out)
{
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a dead helper into EPIPE instead of a SIGPIPE in the game.
        // size is above zero here, so a recv of 0 can only mean the end of the stream.
        const ssize_t done = out ? ::send(m_socket, data, size, MSG_NOSIGNAL) : ::recv(m_socket, data, size, 0);
        if (done > 0) {
            data += done;
            size -= size_t(done);
            continue;
        }
        if (done == 0)
            return 0;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return 0; // EPIPE, ECONNRESET: the helper is gone
        const long long now = nowMilliseconds();
        // Cleared before the callback, so that a request is named once however many waits follow.
        if (m_progressAt > 0 && now >= m_progressAt) {
            m_progressAt = 0;
            if (m_progress)
                m_progress(m_progressText.c_str());
        }
        const long long left = m_deadline - now;
        if (left <= 0)
            return -1;
        // Sleeps until the nearer of the two times: with 30000 ms left and the progress text due
        // in 3000, it waits 3000. The result of poll is not needed, as the loop tries the socket
        // again and looks at the clock.
        const long long wake = m_progressAt > 0 ? std::min(left, m_progressAt - now) : left;
        pollfd wait = {m_socket, short(out ? POLLOUT : POLLIN), 0};
        poll(&wait, 1, int(wake));
    }
    return 1;
}

int CompilerProcess::send(const std::string& bytes)
{
    return transfer(const_cast<char*>(bytes.data()), bytes.size(), true);
}

int CompilerProcess::receive(uint32_t& kind, std::string& payload)
{
    char header[protocol::kHeaderBytes];
    int got = transfer(header, sizeof header, false);
    if (got != 1)
        return got;
    uint32_t length = 0;
    protocol::readHeader(header, kind, length);
    // The length comes from the helper, so it is bounded before the resize; otherwise a bad header
    // could make the game allocate up to 4 GB.
    if (length > protocol::kMostPayload)
        return -2;
    payload.resize(length);
    return transfer(&payload[0], length, false);
}

int CompilerProcess::exchange(Include* include, protocol::ResultMessage& result)
{
    // Lives as long as this one exchange, so the includes are closed on each return below, and
    // parent numbers start again at 0 with the next request.
    OpenedIncludes includes(include);
    for (;;) {
        uint32_t kind = 0;
        std::string payload;
        const int got = receive(kind, payload);
        if (got != 1)
            return got;
        if (kind == protocol::Result)
            return protocol::decode(payload, result) ? 1 : -2;
        protocol::IncludeRequestMessage asked;
        // A parent the game never served is no request it can make sense of.
        if (kind != protocol::IncludeRequest || !protocol::decode(payload, asked) ||
            asked.parent >= int32_t(includes.served()))
            return -2;
        // The answer goes out under the same deadline as the rest of the request; serving an
        // include does not extend it.
        const int sent = send(protocol::encode(includes.answer(asked)));
        if (sent != 1)
            return sent;
    }
}

void CompilerProcess::warm()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A running helper is left alone, and a remembered failure is not tried again here.
    if (m_pid > 0 || !m_failedStart.empty())
        return;
    m_deadline = nowMilliseconds() + m_options.wallMilliseconds;
    std::string why;
    if (!start(why))
        m_failedStart = why;
}

void CompilerProcess::rest()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    stop();
}

bool CompilerProcess::roundTrip(const std::string& name, const std::string& bytes, Include* include,
                                Progress progress, protocol::ResultMessage& result, std::string& failed)
{
    // bytes comes from encode and so holds at least the header, which keeps the subtraction from
    // wrapping. The check comes before the helper is touched, so an oversized source costs no
    // helper.
    if (bytes.size() - protocol::kHeaderBytes > protocol::kMostPayload) {
        failed = name + ": the source is too large for the shader compiler\n";
        return false;
    }
    if (!m_failedStart.empty()) {
        failed = name + ": cannot start the shader compiler " + m_failedStart + "\n";
        return false;
    }
    m_progress = progress;
    m_progressText = "compiling " + name + " ...\n";
    // A negative setting counts as 0, which names the request at its first wait.
    m_progressAt = nowMilliseconds() + std::max(0, m_options.progressMilliseconds);
    // A helper that ended between requests did not end on this source.
    if (m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) != 0) {
        ::close(m_socket);
        // waitpid has already collected this helper, so reap and stop must not run on its pid,
        // which the system may give to another process.
        m_socket = -1;
        m_pid = -1;
    }
    m_deadline = nowMilliseconds() + m_options.wallMilliseconds;
    std::string why;
    if (m_pid < 0 && !start(why)) {
        // Remembered so that each later request fails at once instead of waiting for another
        // start.
        m_failedStart = why;
        failed = name + ": cannot start the shader compiler " + why + "\n";
        return false;
    }

    const std::string stopped = name + ": the shader compiler stopped on this source (";
    // Set anew after the start, so the time a helper took to get ready is not taken from the
    // request.
    m_deadline = nowMilliseconds() + m_options.wallMilliseconds;
    int done = send(bytes);
    if (done == 1)
        done = exchange(include, result);
    // Each failure below ends in reap, so no helper with a half-read stream is kept: one past the
    // deadline is killed, one that closed its end is waited for, and one that broke the protocol
    // is killed in malformed.
    if (done == -1) {
        reap(true);
        failed = stopped + "took longer than " + wallBound() + ")\n";
        return false;
    }
    if (done == 0) {
        failed = stopped + reap(false) + ")\n";
        return false;
    }
    if (done != 1) {
        failed = malformed(name);
        return false;
    }
    return true;
}

std::string CompilerProcess::malformed(const std::string& name)
{
    // Needs a helper that has not been reaped yet, as reap does; callers hold m_mutex.
    const std::string end = reap(true);
    return name + ": the shader compiler gave a malformed answer (" + end + ")\n";
}

bool CompilerProcess::compile(const protocol::CompileMessage& message, Include* include, Progress progress,
                              CodeCheck wellFormed, protocol::ResultMessage& result, std::string& failed)
{
    // Encoded before the lock, so copying a large source does not hold up other threads.
    const std::string bytes = protocol::encode(message);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set under the lock, because driverEnd reads it if the helper dies during this request.
    m_built = "the GLSL of this " + message.profile + " shader";
    if (!roundTrip(message.sourceName, bytes, include, progress, result, failed))
        return false;
    // Returning true means that the helper answered, not that the shader compiled; that is in
    // result.compiled. The check is skipped for a refused source or a null wellFormed.
    if (result.compiled && wellFormed && !wellFormed(result.code)) {
        failed = malformed(message.sourceName);
        return false;
    }
    return true;
}

bool CompilerProcess::checkGlsl(const std::string& name, const protocol::CheckGlslMessage& stage,
                                std::string& messages, std::string& text)
{
    const std::string bytes = protocol::encode(stage);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_built = "this shader";
    protocol::ResultMessage result;
    std::string failed;
    // With no include handler, a request for an include is answered as not found.
    if (!roundTrip(name, bytes, nullptr, nullptr, result, failed)) {
        messages = failed;
        return false;
    }
    // A stage that passed has a text, one refused none.
    if (result.compiled == result.code.empty()) {
        // Equality catches both contradictions: passed with an empty text, and refused with one.
        // The helper is ended, and text is left as it was.
        messages = malformed(name);
        return false;
    }
    messages = result.messages;
    text = std::move(result.code);
    return result.compiled;
}

bool CompilerProcess::drawGlsl(const std::string& name, const std::string& built,
                               const protocol::DrawGlslMessage& stage, std::string& messages, bool& answered)
{
    const std::string bytes = protocol::encode(stage);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_built = built;
    protocol::ResultMessage result;
    std::string failed;
    answered = roundTrip(name, bytes, nullptr, nullptr, result, failed);
    if (!answered) {
        messages = failed;
        return false;
    }
    // A draw has no text to give back, so code in its result breaks the protocol; the helper is
    // ended and the request counts as unanswered.
    if (!result.code.empty()) {
        messages = malformed(name);
        answered = false;
        return false;
    }
    messages = result.messages;
    return result.compiled;
}

} // namespace shaderhelper
