// OpenGL for the back end: the entry-point table under the usual names.
#pragma once

#include "platform/gl/GL.h"

namespace engine {
using platform::GLEntryPoints;
using platform::g_gl;
using platform::loadGLEntryPoints;

// Bumped when a GL context is destroyed: GL objects made under an older generation died with
// their context, so their owners skip the GL deletes.
//
// Two lifetime rules follow. Objects a script may hold past its renderer (textures, meshes,
// programs, the fog filter's vertex array, the video player) note the generation they were made
// under and check it before each GL delete. Objects the renderer owns alone (passes, filters'
// targets, pools, the stream buffer) need no check: RendererGL::release deletes them while the
// context is still current, before it deletes the context.
extern int g_glContextGeneration;
}
