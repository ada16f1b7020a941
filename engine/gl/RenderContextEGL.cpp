#include "engine/gl/RenderContextEGL.h"

#include "core/src/Debug"
#include "core/src/Exception"
#include "core/src/Window"
#include "platform/Egl.h"

#include <string>

namespace engine {

RenderContextEGL::RenderContextEGL(core::Window* window, int width, int height, bool, int verticalSync,
                                   bool debugContext)
    : m_egl(new platform::EglContext)
{
    platform::EglContextRequest request;
    if (window && window->nativeWindow()) {
        request.nativeDisplay = window->nativeDisplay();
        request.window = window->nativeWindow();
    }
    request.width = width;
    request.height = height;
    request.debug = debugContext;
    std::string error;
    if (!m_egl->create(request, error))
        throw core::Exception("Could not create OpenGL context: %s", error.c_str());
    loadGLEntryPoints();
    if (!m_egl->setSwapInterval(verticalSync ? 1 : 0))
        debugPrint("WARNING! Could not set vertical sync (eglSwapInterval failed)\n");
    try {
        initialize();
    } catch (...) {
        releaseResources();
        m_egl->destroy();
        throw;
    }
}

RenderContextEGL::~RenderContextEGL()
{
    releaseResources();
    m_egl->destroy();
    ++g_glContextGeneration;
}

void RenderContextEGL::resize(int width, int height)
{
    if (m_egl->onWindow())
        return;
    std::string error;
    if (!m_egl->resize(width, height, error))
        throw core::Exception("Could not resize OpenGL surface: %s", error.c_str());
}

void RenderContextEGL::swapBuffers()
{
    // Swapping a pbuffer does nothing, not even the flush a window's swap implies, so the
    // driver would queue every off-screen frame's commands and uniforms undrawn. Finishing
    // rather than flushing also keeps it from running frames ahead, so that every frame holds
    // the same memory.
    if (!m_egl->onWindow())
        glFinish();
    m_egl->swapBuffers();
}

bool RenderContextEGL::isOffscreen() const
{
    return !m_egl->onWindow();
}

void RenderContextEGL::getSurfaceSize(int& width, int& height) const
{
    m_egl->surfaceSize(width, height);
}

} // namespace engine
