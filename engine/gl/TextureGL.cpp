/*
 * Creates and releases the GL objects behind textures and renderbuffers. Each texture constructor
 * records its size, generates a name, binds it and gives level 0 storage without data, so the
 * contents are undefined until something uploads or renders into them. The recorded level count
 * allocates nothing by itself. Textures carry the context generation they were made in, and their
 * destructor compares it with the current one, while a renderbuffer name passes between owners
 * through reset and swap.
 */
#include "engine/gl/TextureGL.h"

#include "engine/gl/RenderContextGL.h"

#include <utility>

namespace engine {

// Integer halving lets one side reach 0 while the other still shrinks: 5 x 3 goes to 2 x 1, then 1
// x 0, which gives 3 levels. Sizes of 1 or less give 1.
int fullMipChainLength(int width, int height)
{
    int levels = 1;
    while (width > 1 || height > 1) {
        width /= 2;
        height /= 2;
        ++levels;
    }
    return levels;
}

TextureGL::~TextureGL()
{
    // A name from an earlier context means nothing in the present one, where the same number may
    // belong to another object, so it is deleted only while the generations match.
    if (m_name && m_generation == g_glContextGeneration)
        glDeleteTextures(1, &m_name);
}

void RenderbufferGL::reset(GLuint name)
{
    // Resetting to the name already held must not delete it, or the owner would keep a dead name.
    // With the default 0 the buffer is deleted and the owner left empty.
    if (m_name && m_name != name)
        glDeleteRenderbuffers(1, &m_name);
    m_name = name;
}

void RenderbufferGL::swap(RenderbufferGL& other)
{
    std::swap(m_name, other.m_name);
}

GLuint newDepthStencilBuffer(int width, int height)
{
    GLuint name = 0;
    glGenRenderbuffers(1, &name);
    glBindRenderbuffer(GL_RENDERBUFFER, name);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
    // The binding point is left at 0; whatever renderbuffer was bound before the call is not bound
    // again.
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    return name;
}

Texture2DGL::Texture2DGL(int width, int height, int levels, GLint internalFormat, GLint minFilter, GLint magFilter,
                         GLint wrap, GLenum pixelFormat)
{
    m_target = GL_TEXTURE_2D;
    m_width = width;
    m_height = height;
    m_levels = levels;
    glGenTextures(1, &m_name);
    glBindTexture(GL_TEXTURE_2D, m_name);
    glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, pixelFormat, GL_UNSIGNED_BYTE, nullptr);
    // A mipmapping minFilter makes the texture incomplete for sampling until the levels below 0
    // are filled too.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minFilter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, magFilter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
}

Texture3DGL::Texture3DGL(int width, int height, int depth, int levels, GLint internalFormat, GLint minFilter,
                         GLint magFilter, GLint wrap, GLenum pixelFormat)
{
    m_target = GL_TEXTURE_3D;
    m_width = width;
    m_height = height;
    m_depth = depth;
    m_levels = levels;
    glGenTextures(1, &m_name);
    glBindTexture(GL_TEXTURE_3D, m_name);
    glTexImage3D(GL_TEXTURE_3D, 0, internalFormat, width, height, depth, 0, pixelFormat, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, minFilter);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, magFilter);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, wrap);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, wrap);
}

TextureCubeGL::TextureCubeGL(int size, int levels, GLint internalFormat)
{
    m_target = GL_TEXTURE_CUBE_MAP;
    m_width = m_height = size;
    m_levels = levels;
    glGenTextures(1, &m_name);
    glBindTexture(GL_TEXTURE_CUBE_MAP, m_name);
    // The six face targets are consecutive enum values, so i = 0 is +X and i = 5 is -Z.
    for (int i = 0; i < 6; ++i)
        glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + GLenum(i), 0, internalFormat, size, size, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    checkGLError("create cube map");
}

} // namespace engine
