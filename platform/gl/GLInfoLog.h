// A shader's or a program's info log as text.
#pragma once

#include <GL/glcorearb.h>

#include <string>

namespace platform {

// The log of the shader, or of the program when program is true; empty when there is none.
std::string glInfoLog(GLuint object, bool program);

} // namespace platform
