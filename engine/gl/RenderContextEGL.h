// The GL render context on EGL: a core-profile 3.2 context on the window's client area, or on
// an off-screen pbuffer when there is no window (or it has no X window).
#pragma once

#include "core/src/ScopedPtr"
#include "engine/gl/RenderContextGL.h"

namespace core {
class Window;
}
namespace platform {
class EglContext;
}

namespace engine {

class RenderContextEGL : public RenderContextGL
{
public:
    // fullscreen is accepted and ignored; verticalSync 0 is off, anything else on. width and
    // height size the pbuffer. Throws "Could not create OpenGL context: %s" before any GL call,
    // and the capability errors of initialize.
    RenderContextEGL(core::Window* window, int width, int height, bool fullscreen, int verticalSync,
                     bool debugContext = false);
    ~RenderContextEGL() override;

    // Off-screen a new pbuffer of that size; a window's surface follows the window.
    void resize(int width, int height) override;
    void swapBuffers() override;

    bool isOffscreen() const;
    void getSurfaceSize(int& width, int& height) const;

private:
    core::ScopedPtr<platform::EglContext> m_egl;
};

} // namespace engine
