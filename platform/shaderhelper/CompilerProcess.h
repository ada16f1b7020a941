// Shaders compiled and checked in a helper process of our own (delvhold_shader_compiler), so that
// whatever a source does to glslang, SPIRV-Tools, SPIRV-Cross or the GL driver (a signal, a stack
// overflow, gigabytes, a minute of work) ends as a compile error naming the file. The helper is started on the first
// compile, answers one request at a time over a socket pair and is started again after it died.
// The source checks run in the helper too: it asks for each include by name, and this side
// answers with what the caller's handler opens, so the helper reads and writes no file and the
// game's process reads no shader text but to pass its bytes on.
#pragma once

#include "platform/shaderhelper/CompilerProtocol.h"
#include "platform/shaderhelper/DriverTrial.h"
#include "platform/shaderhelper/SourceInclude.h"

#include <atomic>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace shaderhelper {

constexpr const char* ShaderCompilerProgram = "delvhold_shader_compiler";

class CompilerProcess
{
public:
    struct Options {
        // Empty: ShaderCompilerProgram in the first of folders that holds one of this build.
        std::string program;
        // Each ending in a slash; empty: where the Direct3D 9 module is looked for
        // (platform::moduleFolders).
        std::vector<std::string> folders;
        int wallMilliseconds = 30000;    // one request, start included; the helper is killed past it
        int memoryMegabytes = 2048;      // the helper's address space (resident memory under sanitizers)
        int processorSeconds = 0;        // one request's processor time; 0: a second over the wall time
        int progressMilliseconds = 3000; // a compile that takes longer is named once through progress
        DriverBounds driver;             // the GL driver's trial of each stage in the helper
    };

    // Told once per compile that takes long: "compiling <name> ...".
    using Progress = void (*)(const char* text);

    CompilerProcess() : CompilerProcess(Options()) {}
    explicit CompilerProcess(const Options& options);
    ~CompilerProcess();
    CompilerProcess(const CompilerProcess&) = delete;
    CompilerProcess& operator=(const CompilerProcess&) = delete;

    // Whether compiled code of a Result is well formed; the helper that sent other code is ended.
    using CodeCheck = bool (*)(const std::string& code);

    // One Compile and its Result: false with the words of what went wrong (no helper, its end, a
    // malformed answer) in failed. After a helper failed to start, every compile fails at once
    // with its reason until startOver().
    bool compile(const protocol::CompileMessage& message, Include* include, Progress progress, CodeCheck wellFormed,
                 protocol::ResultMessage& result, std::string& failed);

    // Whether the helper passes a GLSL stage of the OpenGL renderer (see GlslCheck.h); its
    // messages, or why it could not answer, go to messages, and the text of a stage that passed,
    // as the driver is to compile it, to text. name names the stage in them.
    bool checkGlsl(const std::string& name, const protocol::CheckGlslMessage& stage, std::string& messages,
                   std::string& text);

    // Whether the helper's driver builds and draws the Direct3D 9 layer's GLSL stage (DriverTrial.h)
    // within its bounds; false with the driver's refusal in messages and answered true, or with
    // why no helper could answer (it ended, past a bound, ...) and answered false. name names the
    // source in them, built what the driver builds ("the GLSL of this ps_3_0 shader").
    bool drawGlsl(const std::string& name, const std::string& built, const protocol::DrawGlslMessage& stage,
                  std::string& messages, bool& answered);

    // The next compile starts a helper again after one failed to start: a new start of the game's
    // renderer tries again.
    void startOver();

    // Starts the helper now unless one runs or the last start failed; the first request waits
    // for no start then.
    void warm();

    // Ends the helper once the request in progress is answered; the next request starts one
    // again.
    void rest();

    // Helpers started so far.
    int starts() const { return m_starts; }
    const Options& options() const { return m_options; }

    // The game's own: one per process.
    static CompilerProcess& shared();

private:
    enum class Launch { Ready, AnotherBuild, Failed };
    bool start(std::string& why);
    // Starts the program and waits for its Ready; the identity of another build in identity.
    Launch launch(const std::string& program, std::string& why, std::string* identity = nullptr);
    void stop();
    // Waits for the helper's end (killing it first when asked) and words how it ended.
    std::string reap(bool kill);
    // How a helper that ended with status ended in its driver's trial; empty for another status.
    std::string driverEnd(int status) const;
    // 1 when done, 0 for the helper's end, -1 past the deadline, -2 for a malformed message.
    int send(const std::string& bytes);
    int receive(uint32_t& kind, std::string& payload);
    int transfer(char* data, size_t size, bool out);
    // Serves the helper's include requests until its result: 1 with the result, else as receive.
    int exchange(Include* include, protocol::ResultMessage& result);
    // One request and its Result, the helper started first when none runs; false with the words
    // of what went wrong (no helper, its end, a malformed answer) in `failed`. m_mutex held.
    bool roundTrip(const std::string& name, const std::string& bytes, Include* include, Progress progress,
                   protocol::ResultMessage& result, std::string& failed);
    // Ends the helper that answered out of the protocol, and words it.
    std::string malformed(const std::string& name);
    std::string wallBound() const;
    int processorSeconds() const;

    Options m_options;
    std::mutex m_mutex;
    pid_t m_pid = -1;
    int m_socket = -1;
    long long m_deadline = 0; // of the request in progress, CLOCK_MONOTONIC milliseconds
    long long m_progressAt = 0; // when the request in progress is named; 0 once it was
    std::string m_progressText;
    std::string m_built = "this shader"; // what the request in progress has the driver build
    Progress m_progress = nullptr;
    std::string m_failedStart; // why the last start failed, until startOver()
    std::atomic<int> m_starts{0};
};

} // namespace shaderhelper
