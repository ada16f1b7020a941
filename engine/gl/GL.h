// OpenGL for the back end: the entry-point table under the usual names.
#pragma once

#include "platform/gl/GL.h"

namespace engine {
using platform::GLEntryPoints;
using platform::g_gl;
using platform::loadGLEntryPoints;

// Bumped when a GL context is destroyed: GL objects made under an older generation died with
// their context, so their owners skip the GL deletes.
extern int g_glContextGeneration;
}
