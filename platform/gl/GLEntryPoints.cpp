/*
 * Looks up each listed GL function by name on the first call and leaves the table as it stands on
 * later calls.
 */
#include "platform/gl/GLEntryPoints.h"

#include "platform/Egl.h"

namespace platform {

GLEntryPoints g_gl;

void loadGLEntryPoints()
{
    static bool loaded = false;
    if (loaded)
        return;
#define PLATFORM_GL_FETCH(type, name) g_gl.name = reinterpret_cast<type>(eglProcAddress("gl" #name));
    PLATFORM_GL_ENTRY_POINTS(PLATFORM_GL_FETCH)
#undef PLATFORM_GL_FETCH
    loaded = true;
}

} // namespace platform
