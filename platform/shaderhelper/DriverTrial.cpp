#include "platform/shaderhelper/DriverTrial.h"

#include "platform/shaderhelper/ResidentMemory.h"

#include "platform/Egl.h"
#include "platform/gl/GL.h"
#include "platform/gl/GLInfoLog.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace shaderhelper {

namespace {

// The pipeline functions of separate shader objects, which the renderers' table has no need of.
struct PipelineEntryPoints {
    PFNGLPROGRAMPARAMETERIPROC ProgramParameteri = nullptr;
    PFNGLGENPROGRAMPIPELINESPROC GenProgramPipelines = nullptr;
    PFNGLBINDPROGRAMPIPELINEPROC BindProgramPipeline = nullptr;
    PFNGLUSEPROGRAMSTAGESPROC UseProgramStages = nullptr;
};

// A point at the pixel's centre; the fragment partner writes a colour.
const char* const kVertexPartner = "#version 150\nvoid main() { gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }\n";
const char* const kFragmentPartner = "#version 150\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";

struct Driver {
    DriverBounds bounds;
    platform::EglContext context;
    PipelineEntryPoints pipeline;
    GLuint partners[2] = {0, 0}; // separable programs: vertex, fragment
    GLuint vertexArray = 0;
    GLuint pipelineObject = 0;
    bool madeCurrent = false;
    std::string failed; // why no context, when there is none
    int statm = -1;     // /proc/self/statm, opened before the walls
};

Driver* g_driver = nullptr;

// The trial in progress: its start's processor and wall clocks, 0 when none runs.
std::atomic<long long> g_trialCpu{0};
std::atomic<long long> g_trialWall{0};
std::atomic<bool> g_active{false};

// The helper's end straight through the kernel: from a signal handler on any thread, past every
// library's exit hooks. Not instrumented: the address sanitizer reads files the walls forbid
// before a call that does not return.
__attribute__((no_sanitize_address)) void endHelper(int status)
{
    for (;;)
        syscall(SYS_exit_group, status);
}

long long nanoseconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// Ends the helper when the trial in progress is past its processor time (every thread's: the
// driver compiles on worker threads too) or the helper past its resident memory.
void endPastBounds(const Driver& driver)
{
    if (nanoseconds(CLOCK_PROCESS_CPUTIME_ID) - g_trialCpu.load() > driver.bounds.processorMilliseconds * 1000000LL)
        endHelper(kDriverTimeStatus);
    if (residentBytes(driver.statm) > (long long)driver.bounds.memoryMegabytes << 20)
        endHelper(kDriverMemoryStatus);
}

// Watches each trial's bounds and its wall time, and ends the helper past one.
void watch(Driver* driver)
{
    const long long wallBound = driver->bounds.wallMilliseconds * 1000000LL;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!g_active.load())
            continue;
        endPastBounds(*driver);
        if (nanoseconds(CLOCK_MONOTONIC) - g_trialWall.load() > wallBound)
            endHelper(kDriverWallStatus);
    }
}

__attribute__((no_sanitize_address)) void driverOutOfMemory()
{
    endHelper(kDriverMemoryStatus);
}

// A fault in the driver ends the helper with a status that says so; elsewhere it ends the helper
// with its signal, as before.
__attribute__((no_sanitize_address)) void driverFault(int signal)
{
    if (g_active.load())
        endHelper(kDriverCrashStatus + signal);
    std::signal(signal, SIG_DFL);
    raise(signal);
}

void catchFaults()
{
    struct sigaction action {};
    action.sa_handler = driverFault;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
        sigaction(signal, &action, nullptr);
}

// The trial's thread gets a signal stack of its own: a driver that overflows its stack is a fault
// like another.
// Mapped, never freed: the thread's end may unmap it (the address sanitizer does).
void signalStack()
{
    static thread_local bool set = false;
    if (set)
        return;
    set = true;
    const size_t size = size_t(1) << 16;
    void* stack = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED)
        return;
    stack_t alternate{};
    alternate.ss_sp = stack;
    alternate.ss_size = size;
    sigaltstack(&alternate, nullptr);
}

// A separable program of the one stage, or 0 with the driver's log.
GLuint separableProgram(const PipelineEntryPoints& pipeline, const char* text, GLenum type, std::string& log)
{
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint status = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (!status) {
        log = platform::glInfoLog(shader, false);
        glDeleteShader(shader);
        return 0;
    }
    const GLuint program = glCreateProgram();
    pipeline.ProgramParameteri(program, GL_PROGRAM_SEPARABLE, GL_TRUE);
    glAttachShader(program, shader);
    glLinkProgram(program);
    glDetachShader(program, shader);
    glDeleteShader(shader);
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (!status) {
        log = platform::glInfoLog(program, true);
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

bool isSampler(GLenum type)
{
    switch (type) {
    case GL_SAMPLER_1D: case GL_SAMPLER_2D: case GL_SAMPLER_3D: case GL_SAMPLER_CUBE: case GL_SAMPLER_1D_SHADOW:
    case GL_SAMPLER_2D_SHADOW: case GL_SAMPLER_1D_ARRAY: case GL_SAMPLER_2D_ARRAY: case GL_SAMPLER_1D_ARRAY_SHADOW:
    case GL_SAMPLER_2D_ARRAY_SHADOW: case GL_SAMPLER_2D_MULTISAMPLE: case GL_SAMPLER_2D_MULTISAMPLE_ARRAY:
    case GL_SAMPLER_CUBE_SHADOW: case GL_SAMPLER_BUFFER: case GL_SAMPLER_2D_RECT: case GL_SAMPLER_2D_RECT_SHADOW:
    case GL_SAMPLER_CUBE_MAP_ARRAY: case GL_SAMPLER_CUBE_MAP_ARRAY_SHADOW:
    case GL_INT_SAMPLER_1D: case GL_INT_SAMPLER_2D: case GL_INT_SAMPLER_3D: case GL_INT_SAMPLER_CUBE:
    case GL_INT_SAMPLER_1D_ARRAY: case GL_INT_SAMPLER_2D_ARRAY: case GL_INT_SAMPLER_2D_MULTISAMPLE:
    case GL_INT_SAMPLER_2D_MULTISAMPLE_ARRAY: case GL_INT_SAMPLER_BUFFER: case GL_INT_SAMPLER_2D_RECT:
    case GL_INT_SAMPLER_CUBE_MAP_ARRAY:
    case GL_UNSIGNED_INT_SAMPLER_1D: case GL_UNSIGNED_INT_SAMPLER_2D: case GL_UNSIGNED_INT_SAMPLER_3D:
    case GL_UNSIGNED_INT_SAMPLER_CUBE: case GL_UNSIGNED_INT_SAMPLER_1D_ARRAY: case GL_UNSIGNED_INT_SAMPLER_2D_ARRAY:
    case GL_UNSIGNED_INT_SAMPLER_2D_MULTISAMPLE: case GL_UNSIGNED_INT_SAMPLER_2D_MULTISAMPLE_ARRAY:
    case GL_UNSIGNED_INT_SAMPLER_BUFFER: case GL_UNSIGNED_INT_SAMPLER_2D_RECT: case GL_UNSIGNED_INT_SAMPLER_CUBE_MAP_ARRAY:
        return true;
    default:
        return false;
    }
}

// Every sampler on a unit of its own, as a game's draw has them: samplers of two kinds on one
// unit make the draw invalid, and a driver need not survive it.
void separateSamplers(GLuint program)
{
    GLint count = 0, units = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
    glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &units);
    glUseProgram(program);
    GLint unit = 0;
    for (GLint i = 0; i < count; ++i) {
        char name[256];
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(program, GLuint(i), sizeof name, nullptr, &size, &type, name);
        const GLint location = glGetUniformLocation(program, name);
        if (!isSampler(type) || location < 0)
            continue;
        std::vector<GLint> indices;
        for (GLint k = 0; k < size; ++k)
            indices.push_back(unit < units ? unit++ : units - 1);
        glUniform1iv(location, size, indices.data());
    }
    glUseProgram(0);
}

bool readyOnThisThread(Driver& driver, std::string& why)
{
    if (driver.madeCurrent)
        return true;
    if (!driver.context.makeCurrent()) {
        why = "the helper's GL context cannot be made current";
        return false;
    }
    driver.madeCurrent = true;
    return true;
}

} // namespace

bool openDriver(const DriverBounds& bounds, std::string& why)
{
    static Driver driver;
    g_driver = &driver;
    driver.bounds = bounds;
    driver.statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    platform::EglContextRequest request; // the renderers' own: a core context, here on a 1 x 1 pbuffer
    request.width = 1;
    request.height = 1;
    std::string error;
    if (!driver.context.create(request, error)) {
        driver.failed = "the helper has no GL context (" + error + ")";
        why = driver.failed;
        return false;
    }
    platform::loadGLEntryPoints();
    PipelineEntryPoints& p = driver.pipeline;
    p.ProgramParameteri = reinterpret_cast<PFNGLPROGRAMPARAMETERIPROC>(platform::eglProcAddress("glProgramParameteri"));
    p.GenProgramPipelines =
        reinterpret_cast<PFNGLGENPROGRAMPIPELINESPROC>(platform::eglProcAddress("glGenProgramPipelines"));
    p.BindProgramPipeline =
        reinterpret_cast<PFNGLBINDPROGRAMPIPELINEPROC>(platform::eglProcAddress("glBindProgramPipeline"));
    p.UseProgramStages = reinterpret_cast<PFNGLUSEPROGRAMSTAGESPROC>(platform::eglProcAddress("glUseProgramStages"));
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    bool separable = major > 4 || (major == 4 && minor >= 1);
    for (GLint i = 0, count = 0; !separable && (glGetIntegerv(GL_NUM_EXTENSIONS, &count), i < count); ++i)
        separable = std::string(reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, GLuint(i)))) ==
                    "GL_ARB_separate_shader_objects";
    std::string log;
    if (separable) {
        driver.partners[0] = separableProgram(p, kVertexPartner, GL_VERTEX_SHADER, log);
        driver.partners[1] = separableProgram(p, kFragmentPartner, GL_FRAGMENT_SHADER, log);
    }
    if (!driver.partners[0] || !driver.partners[1]) {
        driver.failed = "the helper's GL driver has no separate shader objects" + (log.empty() ? "" : " (" + log + ")");
        why = driver.failed;
        driver.context.destroy();
        return false;
    }
    glGenVertexArrays(1, &driver.vertexArray);
    p.GenProgramPipelines(1, &driver.pipelineObject);
    // The trials run on the helper's compile thread.
    driver.context.release();
    catchFaults();
    return true;
}

bool drawGlsl(const std::string& text, bool fragment, std::string& messages)
{
    if (!g_driver || !g_driver->failed.empty()) {
        messages = g_driver ? g_driver->failed + "\n" : "the helper has no GL context\n";
        return false;
    }
    Driver& driver = *g_driver;
    std::string why;
    if (!readyOnThisThread(driver, why)) {
        messages = why + "\n";
        return false;
    }
    signalStack();
    // Started with the first trial, behind the helper's walls as every thread of its own.
    static std::once_flag watching;
    std::call_once(watching, [&driver] { std::thread(watch, &driver).detach(); });
    while (glGetError() != GL_NO_ERROR) {
    }
    const std::new_handler kept = std::set_new_handler(driverOutOfMemory);
    g_trialCpu = nanoseconds(CLOCK_PROCESS_CPUTIME_ID);
    g_trialWall = nanoseconds(CLOCK_MONOTONIC);
    g_active = true;
    std::string log;
    const GLuint program =
        separableProgram(driver.pipeline, text.c_str(), fragment ? GL_FRAGMENT_SHADER : GL_VERTEX_SHADER, log);
    GLenum error = GL_NO_ERROR;
    if (program) {
        separateSamplers(program);
        const PipelineEntryPoints& p = driver.pipeline;
        p.UseProgramStages(driver.pipelineObject, GL_VERTEX_SHADER_BIT, fragment ? driver.partners[0] : program);
        p.UseProgramStages(driver.pipelineObject, GL_FRAGMENT_SHADER_BIT, fragment ? program : driver.partners[1]);
        glUseProgram(0);
        p.BindProgramPipeline(driver.pipelineObject);
        glBindVertexArray(driver.vertexArray);
        glDrawArrays(GL_POINTS, 0, 1);
        glFinish();
        error = glGetError();
        // A trial shorter than the watch's period is held to the bounds too.
        endPastBounds(driver);
        p.BindProgramPipeline(0);
        glDeleteProgram(program);
    }
    g_active = false;
    std::set_new_handler(kept);
    if (!program) {
        messages = "the GL driver refused this shader: " + log + (log.empty() || log.back() != '\n' ? "\n" : "");
        return false;
    }
    // A draw the driver refused built no code: what it would have cost is unknown.
    if (error != GL_NO_ERROR) {
        char text[96];
        std::snprintf(text, sizeof text, "the GL driver refused to draw with this shader (GL error 0x%04X)\n", error);
        messages = text;
        return false;
    }
    return true;
}

} // namespace shaderhelper
