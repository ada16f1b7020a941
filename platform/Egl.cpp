/*
 * Creates and drives an OpenGL core-profile context through EGL, drawing either to an X11 window
 * or to an off-screen pbuffer. Creation picks a display, a config, a context and a surface in that
 * order, and leaves the new context current on the calling thread. Displays are shared through a
 * process-wide table, while each object owns its context and surface. Switches of the current
 * context go through one helper that records context and thread, so that repeated requests for the
 * same context can skip EGL.
 */
#include "platform/Egl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

namespace platform {

namespace {

const char* eglErrorName(EGLint code)
{
    switch (code) {
    case EGL_SUCCESS: return "EGL_SUCCESS";
    case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS: return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE: return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONFIG: return "EGL_BAD_CONFIG";
    case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT";
    case EGL_BAD_CURRENT_SURFACE: return "EGL_BAD_CURRENT_SURFACE";
    case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH: return "EGL_BAD_MATCH";
    case EGL_BAD_NATIVE_PIXMAP: return "EGL_BAD_NATIVE_PIXMAP";
    case EGL_BAD_NATIVE_WINDOW: return "EGL_BAD_NATIVE_WINDOW";
    case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER";
    case EGL_BAD_SURFACE: return "EGL_BAD_SURFACE";
    case EGL_CONTEXT_LOST: return "EGL_CONTEXT_LOST";
    default: return "unknown EGL error";
    }
}

// "step (EGL_ERROR 0x3000)" with the pending error.
std::string failure(const char* step)
{
    // Reading the error also resets it, so this must run once, straight after the failed call and
    // before any other EGL call. A typical result is "eglMakeCurrent (EGL_BAD_MATCH 0x3009)".
    EGLint code = eglGetError();
    char text[160];
    std::snprintf(text, sizeof text, "%s (%s 0x%04X)", step, eglErrorName(code), unsigned(code));
    return text;
}

// Terminating a display would break every other context on it, so each stays initialised for
// the rest of the process.
EGLDisplay displayFor(void* nativeDisplay, std::string& error)
{
    // The lock covers the initialisation too, so two threads cannot both set up the same display.
    // The null key stands for the surfaceless display. Failures are not stored, so the next call
    // tries again.
    static std::mutex mutex;
    static std::map<void*, EGLDisplay> displays;
    std::lock_guard<std::mutex> lock(mutex);
    auto found = displays.find(nativeDisplay);
    if (found != displays.end())
        return found->second;
    EGLDisplay display = nativeDisplay
        ? eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, nativeDisplay, nullptr)
        : eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY) {
        error = failure("eglGetPlatformDisplay");
        return EGL_NO_DISPLAY;
    }
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display, &major, &minor)) {
        error = failure("eglInitialize");
        return EGL_NO_DISPLAY;
    }
    displays[nativeDisplay] = display;
    return display;
}

// The context last made current through EglContext, and on which thread (every eglMakeCurrent of
// ours goes through here; code that switches contexts itself restores what it found, or goes
// through here). eglGetCurrentContext costs a system call in the dispatch library, and the
// Direct3D 9 layer asks before each of its calls. Not thread_local: this code also lives in a
// module that is loaded and unloaded at run time, whose thread-local storage the leak checker's
// thread scan trips over once the module is gone. A pair torn by another thread only costs a real
// eglMakeCurrent.
std::atomic<EGLContext> s_current{EGL_NO_CONTEXT};
std::atomic<std::thread::id> s_currentThread{};

bool makeCurrentOnThread(EGLDisplay display, EGLSurface draw, EGLContext context)
{
    // The record changes only after EGL has accepted the switch.
    if (!eglMakeCurrent(display, draw, draw, context))
        return false;
    s_currentThread.store(std::thread::id(), std::memory_order_relaxed);
    s_current.store(context, std::memory_order_relaxed);
    s_currentThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
}

bool isCurrentOnThread(EGLContext context)
{
    // Both halves must match, as a context is current per thread. When thread B has since made
    // another context current, thread A gets false for its own, and makeCurrent then makes one
    // real call.
    return s_current.load(std::memory_order_relaxed) == context &&
           s_currentThread.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

} // namespace

bool EglContext::create(const EglContextRequest& request, std::string& error)
{
    destroy();
    // Without both a display and a window the context is off-screen, on the surfaceless display
    // even if a native display was given.
    m_onWindow = request.nativeDisplay && request.window;
    EGLDisplay display = displayFor(m_onWindow ? request.nativeDisplay : nullptr, error);
    if (display == EGL_NO_DISPLAY)
        return false;
    // Set before the remaining steps: if one of them fails early, the object has a display but no
    // context, and the next destroy clears it.
    m_display = display;
    // The bound API is per-thread state and starts as OpenGL ES; eglCreateContext follows it.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        error = failure("eglBindAPI");
        return false;
    }

    // The sizes are minimums, so a returned config may have more bits.
    const EGLint wanted[] = {EGL_SURFACE_TYPE, m_onWindow ? EGL_WINDOW_BIT : EGL_PBUFFER_BIT,
                             EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                             EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8,
                             EGL_DEPTH_SIZE, 24, EGL_STENCIL_SIZE, 8, EGL_NONE};
    EGLConfig configs[256];
    EGLint count = 0;
    if (!eglChooseConfig(display, wanted, configs, 256, &count)) {
        error = failure("eglChooseConfig");
        return false;
    }
    EGLConfig config = nullptr;
    if (m_onWindow) {
        // The surface must use the client window's own visual.
        Display* xdisplay = static_cast<Display*>(request.nativeDisplay);
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(xdisplay, Window(request.window), &attributes)) {
            error = "XGetWindowAttributes failed";
            return false;
        }
        VisualID visual = XVisualIDFromVisual(attributes.visual);
        for (EGLint i = 0; i < count && !config; ++i) {
            EGLint native = 0;
            if (eglGetConfigAttrib(display, configs[i], EGL_NATIVE_VISUAL_ID, &native) && VisualID(native) == visual)
                config = configs[i];
        }
    } else if (count > 0) {
        // Off-screen there is no visual to match, so the first config in EGL's own order will do.
        config = configs[0];
    }
    if (!config) {
        error = "eglChooseConfig (no matching config)";
        return false;
    }
    m_config = config;

    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, request.majorVersion,
                                 EGL_CONTEXT_MINOR_VERSION, request.minorVersion,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                 EGL_CONTEXT_OPENGL_DEBUG, request.debug ? EGL_TRUE : EGL_FALSE,
                                 EGL_NONE};
    m_context = eglCreateContext(display, config, EGL_NO_CONTEXT, attributes);
    if (m_context == EGL_NO_CONTEXT) {
        m_context = nullptr;
        error = failure("eglCreateContext");
        return false;
    }

    if (m_onWindow) {
        m_surface = eglCreateWindowSurface(display, config, EGLNativeWindowType(request.window), nullptr);
        if (m_surface == EGL_NO_SURFACE) {
            m_surface = nullptr;
            // The error is fetched before destroy, whose own EGL calls would replace it.
            error = failure("eglCreateWindowSurface");
            destroy();
            return false;
        }
        if (!makeCurrentOnThread(display, m_surface, m_context)) {
            error = failure("eglMakeCurrent");
            destroy();
            return false;
        }
        return true;
    }
    if (!makePbuffer(request.width, request.height, error)) {
        destroy();
        return false;
    }
    return true;
}

bool EglContext::makePbuffer(int width, int height, std::string& error)
{
    // EGL is asked for at least one pixel each way: 0 x 300 becomes 1 x 300.
    const EGLint attributes[] = {EGL_WIDTH, width > 0 ? width : 1, EGL_HEIGHT, height > 0 ? height : 1, EGL_NONE};
    EGLSurface surface = eglCreatePbufferSurface(m_display, m_config, attributes);
    if (surface == EGL_NO_SURFACE) {
        error = failure("eglCreatePbufferSurface");
        return false;
    }
    // The new surface is made current before the old one goes, so a failure here leaves the old
    // surface in place. Success leaves the context current on the calling thread, and nothing is
    // copied from the old surface.
    if (!makeCurrentOnThread(m_display, surface, m_context)) {
        error = failure("eglMakeCurrent");
        eglDestroySurface(m_display, surface);
        return false;
    }
    if (m_surface)
        eglDestroySurface(m_display, m_surface);
    m_surface = surface;
    return true;
}

void EglContext::destroy()
{
    if (!m_display)
        return;
    // EGL puts off destroying a surface or context that is still current, so both are unbound
    // first. This also takes the old context out of the record.
    if (m_context || m_surface)
        makeCurrentOnThread(m_display, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (m_surface)
        eglDestroySurface(m_display, m_surface);
    if (m_context)
        eglDestroyContext(m_display, m_context);
    m_surface = nullptr;
    m_context = nullptr;
    m_config = nullptr;
    m_display = nullptr;
}

bool EglContext::makeCurrent()
{
    // Tested first because after an unbind the record holds EGL_NO_CONTEXT with this thread's id,
    // which a null m_context would match.
    if (!m_context)
        return false;
    if (isCurrentOnThread(m_context))
        return true;
    return makeCurrentOnThread(m_display, m_surface, m_context);
}

void EglContext::release()
{
    if (m_context && isCurrentOnThread(m_context))
        makeCurrentOnThread(m_display, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

bool EglContext::swapBuffers()
{
    // On a pbuffer the swap has no effect but still succeeds.
    return m_surface && eglSwapBuffers(m_display, m_surface);
}

bool EglContext::setSwapInterval(int interval)
{
    // The interval applies to the surface current on the calling thread, so makeCurrent must come
    // first.
    return m_display && eglSwapInterval(m_display, interval);
}

bool EglContext::resize(int width, int height, std::string& error)
{
    if (!m_context) {
        error = "no context";
        return false;
    }
    // A window surface follows its window's size by itself.
    if (m_onWindow)
        return true;
    return makePbuffer(width, height, error);
}

void EglContext::surfaceSize(int& width, int& height) const
{
    // Both stay 0 when there is no surface.
    EGLint w = 0, h = 0;
    if (m_surface) {
        eglQuerySurface(m_display, m_surface, EGL_WIDTH, &w);
        eglQuerySurface(m_display, m_surface, EGL_HEIGHT, &h);
    }
    width = w;
    height = h;
}

void* eglProcAddress(const char* name)
{
    // A non-null result does not prove that the function is supported; check the context's version
    // or extensions as well.
    return reinterpret_cast<void*>(eglGetProcAddress(name));
}

} // namespace platform
