/*
 * Sizes a string by the length GL reports, then cuts it to what was written.
 */
#include "platform/gl/GLInfoLog.h"

#include "platform/gl/GL.h"

namespace platform {

std::string glInfoLog(GLuint object, bool program)
{
    GLint length = 0;
    if (program)
        glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    else
        glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    if (length <= 0)
        return "";
    std::string log(size_t(length), '\0');
    GLsizei written = 0;
    if (program)
        glGetProgramInfoLog(object, length, &written, &log[0]);
    else
        glGetShaderInfoLog(object, length, &written, &log[0]);
    // The length counts the closing null and written does not: "abc" gives 4 and 3.
    log.resize(size_t(written > 0 ? written : 0));
    return log;
}

} // namespace platform
