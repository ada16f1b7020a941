// GL texture objects (2D, volume, cube map) and the renderbuffers of the GL back end.
#pragma once

#include "engine/gl/GL.h"

#include <cstdint>

namespace engine {

class TextureGL
{
public:
    virtual ~TextureGL();
    TextureGL(const TextureGL&) = delete;
    TextureGL& operator=(const TextureGL&) = delete;

    GLuint m_name = 0;
    GLenum m_target = 0;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_depth = 0;
    int32_t m_levels = 0;
    int m_generation = g_glContextGeneration;

protected:
    TextureGL() = default;
};

// A renderbuffer with one owner, deleted with it.
class RenderbufferGL
{
public:
    RenderbufferGL() = default;
    ~RenderbufferGL() { reset(); }
    RenderbufferGL(const RenderbufferGL&) = delete;
    RenderbufferGL& operator=(const RenderbufferGL&) = delete;

    GLuint get() const { return m_name; }
    explicit operator bool() const { return m_name != 0; }
    void reset(GLuint name = 0);
    void swap(RenderbufferGL& other);

private:
    GLuint m_name = 0;
};

// A new depth-stencil renderbuffer of the size, owned by the caller.
GLuint newDepthStencilBuffer(int width, int height);

// The constructors allocate level 0 only and leave the texture bound on the active unit.
class Texture2DGL : public TextureGL
{
public:
    Texture2DGL(int width, int height, int levels, GLint internalFormat, GLint minFilter, GLint magFilter, GLint wrap,
                GLenum pixelFormat);
};

class Texture3DGL : public TextureGL
{
public:
    Texture3DGL(int width, int height, int depth, int levels, GLint internalFormat, GLint minFilter, GLint magFilter,
                GLint wrap, GLenum pixelFormat);
};

class TextureCubeGL : public TextureGL
{
public:
    TextureCubeGL(int size, int levels, GLint internalFormat);
};

// 1 + the number of halvings until both sides are at most 1.
int fullMipChainLength(int width, int height);

} // namespace engine
