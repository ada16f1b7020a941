// OpenGL contexts through EGL: one display per native display for the process, a config of
// RGBA 8 with depth 24 and stencil 8, a core-profile context, and a surface on an X window or an
// off-screen pbuffer. Errors come back as text naming the failed step and the EGL error.
#pragma once

#include <string>

namespace platform {

struct EglContextRequest
{
    // The X display and window of a client area; a null display or a 0 window asks for a
    // pbuffer of width x height on the surfaceless display.
    void* nativeDisplay = nullptr;
    unsigned long window = 0;
    int width = 0;
    int height = 0;
    int majorVersion = 3;
    int minorVersion = 2;
    bool debug = false;
};

class EglContext
{
public:
    EglContext() = default;
    ~EglContext() { destroy(); }
    EglContext(const EglContext&) = delete;
    EglContext& operator=(const EglContext&) = delete;

    // Display, config, context and surface, then makes them current. False with the reason in
    // error; whatever was made is released again.
    bool create(const EglContextRequest& request, std::string& error);
    // Releases the context from the thread, then destroys surface and context; the display
    // stays for other contexts.
    void destroy();

    // Makes this context current on the calling thread unless it already is (by what this class
    // last made current on the thread); for code that shares the thread with other contexts.
    bool makeCurrent();
    // Releases the context from the calling thread, so that another thread may make it current.
    void release();

    bool swapBuffers();
    bool setSwapInterval(int interval);
    // Off-screen only: a new pbuffer of that size, made current. A window surface follows its
    // window and needs nothing.
    bool resize(int width, int height, std::string& error);

    bool valid() const { return m_context != nullptr; }
    bool onWindow() const { return m_onWindow; }
    void surfaceSize(int& width, int& height) const;

private:
    bool makePbuffer(int width, int height, std::string& error);

    void* m_display = nullptr;
    void* m_config = nullptr;
    void* m_context = nullptr;
    void* m_surface = nullptr;
    bool m_onWindow = false;
};

// The function of that name through eglGetProcAddress; non-null for unknown names too.
void* eglProcAddress(const char* name);

} // namespace platform
