/*
 * Fills the g_gl table through EGL on the first call, prefixing each listed name with "gl"; later
 * calls return at once.
 */
#include "engine/gl/GLEntryPoints.h"

#include "platform/Egl.h"

namespace engine {

GLEntryPoints g_gl;

void loadGLEntryPoints()
{
    static bool loaded = false;
    if (loaded)
        return;
#define ENGINE_GL_FETCH(type, name) g_gl.name = reinterpret_cast<type>(platform::eglProcAddress("gl" #name));
    ENGINE_GL_ENTRY_POINTS(ENGINE_GL_FETCH)
#undef ENGINE_GL_FETCH
    loaded = true;
}

} // namespace engine
