/*
 * Gives the counters their storage. They are static because a lambda stored in a plain GL function
 * pointer cannot capture an instance.
 */
#include "support/gl/GLCallCounter.h"

namespace testing_support {

int CallCounter::blendFunc, CallCounter::enable, CallCounter::disable, CallCounter::drawElements,
    CallCounter::uniform4fv;
GLsizei CallCounter::lastCount, CallCounter::lastUniformCount;
GLenum CallCounter::lastMode;
PFNGLBLENDFUNCPROC CallCounter::realBlendFunc;
PFNGLENABLEPROC CallCounter::realEnable;
PFNGLDISABLEPROC CallCounter::realDisable;
PFNGLDRAWELEMENTSPROC CallCounter::realDrawElements;
PFNGLUNIFORM4FVPROC CallCounter::realUniform4fv;


} // namespace testing_support
