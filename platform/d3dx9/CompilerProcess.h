// HLSL compiled in a helper process of our own (delvhold_shader_compiler), so that whatever a
// source does to glslang, SPIRV-Tools or SPIRV-Cross (a signal, a stack overflow, gigabytes, a
// minute of work) ends as a compile error naming the file. The helper is started on the first
// compile, answers one request at a time over a socket pair and is started again after it died.
// The game's side runs the source checks first: they open the includes through the caller's
// handler, and the request carries their bytes, so the helper reads and writes no file.
#pragma once

#include "platform/d3dx9/CompilerProtocol.h"
#include "platform/d3dx9/ShaderCompiler.h"

#include <atomic>
#include <mutex>
#include <string>
#include <sys/types.h>

namespace d3dx9 {

constexpr const char* ShaderCompilerProgram = "delvhold_shader_compiler";

class CompilerProcess
{
public:
    struct Options {
        // Empty: ShaderCompilerProgram beside the executable, then in ../lib.
        std::string program;
        int wallMilliseconds = 30000; // one request, start included; the helper is killed past it
        int memoryMegabytes = 2048;   // the helper's address space (resident memory under sanitizers)
        int processorSeconds = 0;     // one request's processor time; 0: a second over the wall time
        // Tests only: the helper honours the faults compile() is asked for.
        bool faults = false;
    };

    CompilerProcess() : CompilerProcess(Options()) {}
    explicit CompilerProcess(const Options& options);
    ~CompilerProcess();
    CompilerProcess(const CompilerProcess&) = delete;
    CompilerProcess& operator=(const CompilerProcess&) = delete;

    // compileShader's results for an already checked request: D3D_OK, E_FAIL with messages,
    // D3DERR_INVALIDCALL for a fault this process was not started to allow.
    HResult compile(const CompileRequest& request, Buffer** shader, Buffer** errorMessages,
                    ConstantTable** constantTable, protocol::Fault fault = protocol::Fault::None);

    // Helpers started so far.
    int starts() const { return m_starts; }

    // The game's own: one per process.
    static CompilerProcess& shared();

private:
    bool start(std::string& why);
    void stop();
    // Waits for the helper's end (killing it first when asked) and words how it ended.
    std::string reap(bool kill);
    HResult failure(const std::string& text, Buffer** errorMessages);
    // 1 when done, 0 for the helper's end, -1 past the deadline, -2 for a malformed message.
    int send(const std::string& bytes);
    int receive(uint32_t& kind, std::string& payload);
    int transfer(char* data, size_t size, bool out);
    std::string wallBound() const;
    int processorSeconds() const;

    Options m_options;
    std::mutex m_mutex;
    pid_t m_pid = -1;
    int m_socket = -1;
    long long m_deadline = 0; // of the request in progress, CLOCK_MONOTONIC milliseconds
    std::atomic<int> m_starts{0};
};

// compileShader with the compile in the shared helper process.
HResult compileShaderContained(const char* source, uint32_t sourceLength, const Macro* defines, Include* include,
                               const char* functionName, const char* profile, uint32_t flags, Buffer** shader,
                               Buffer** errorMessages, ConstantTable** constantTable,
                               const char* sourceName = "memory");

} // namespace d3dx9
