#include "engine/gl/VPXPlayerGL.h"

#include "core/src/Exception"
#include "engine/assets/Vp8Decoder.h"
#include "engine/gl/ProgramGL.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/RendererGL.h"
#include "engine/gl/TextureGL.h"
#include "engine/render/VideoStream.h"
#include "engine/scene/VideoClock.h"

#include <algorithm>

namespace engine {

namespace {

Texture2DGL* newPlaneTexture(int width, int height)
{
    return new Texture2DGL(width, height, 1, GL_RED, GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE, GL_RED);
}

} // namespace

VideoViewportGL videoViewportGL(const Renderer::Viewport& viewport, int targetHeight)
{
    VideoViewportGL out;
    out.x = viewport.x;
    out.y = targetHeight - viewport.height - viewport.y;
    out.width = viewport.width;
    out.height = viewport.height;
    out.texcoordOffset[0] = viewport.width ? 0.5f / float(viewport.width) : 0.0f;
    out.texcoordOffset[1] = viewport.height ? 0.5f / float(viewport.height) : 0.0f;
    return out;
}

VPXPlayerGL::VPXPlayerGL(RenderContextGL* context, VideoClock* clock)
    : m_context(context), m_generation(g_glContextGeneration)
{
    core::ScopedPtr<VideoClock> owned(clock);
    m_program.reset(new ProgramGL("shaders/gl/Vpx.vsh", "shaders/gl/Vpx.fsh"));
    m_stream.reset(new VideoStream(owned.release()));
}

VPXPlayerGL::~VPXPlayerGL()
{
    // The textures and the program skip their GL deletes once the context has gone; the
    // decoder is freed either way.
    m_stream.reset();
    m_planes.v.reset();
    m_planes.u.reset();
    m_planes.y.reset();
    m_program.reset();
}

RendererGL& VPXPlayerGL::renderer()
{
    RendererGL* current = dynamic_cast<RendererGL*>(g_currentRenderer);
    if (!current || current->getContext() != m_context || m_generation != g_glContextGeneration)
        throw core::Exception("VPXPlayer's renderer no longer exists");
    return *current;
}

void VPXPlayerGL::open(const char* fileName)
{
    close();
    renderer();
    // The textures come with the first picture, at its size: the header's size is a claim that
    // a few bytes of file can make.
    m_stream->open(fileName);
}

void VPXPlayerGL::fitTextures(int width, int height)
{
    if (m_planes.y && m_planes.y->m_width == width && m_planes.y->m_height == height)
        return;
    m_planes.v.reset();
    m_planes.u.reset();
    m_planes.y.reset();
    try {
        m_planes.y.reset(newPlaneTexture(width, height));
        m_planes.u.reset(newPlaneTexture(chromaSide(width), chromaSide(height)));
        m_planes.v.reset(newPlaneTexture(chromaSide(width), chromaSide(height)));
        checkGLError("create video textures");
    } catch (...) {
        // A partial set would pass the size test of the next picture.
        m_planes.v.reset();
        m_planes.u.reset();
        m_planes.y.reset();
        throw;
    }
}

void VPXPlayerGL::close()
{
    m_stream->close();
}

void VPXPlayerGL::update()
{
    if (!m_stream->isOpen())
        return;
    RendererGL& owner = renderer();
    if (m_stream->advance())
        upload();
    draw(owner);
}

bool VPXPlayerGL::isDone()
{
    return m_stream->isDone();
}

int VPXPlayerGL::getWidth()
{
    return m_stream->getWidth();
}

int VPXPlayerGL::getHeight()
{
    return m_stream->getHeight();
}

float VPXPlayerGL::getFramesPerSecond() const
{
    return m_stream->getFramesPerSecond();
}

int64_t VPXPlayerGL::getFramesDecoded() const
{
    return m_stream->getFramesDecoded();
}

void VPXPlayerGL::upload()
{
    const VideoStream::Plane& luma = m_stream->getPlane(0);
    if (luma.copiedWidth == 0 || luma.copiedHeight == 0)
        return;
    fitTextures(luma.copiedWidth, luma.copiedHeight);
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    // Rows are packed at the plane's copied width, which need not be a multiple of four.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    Texture2DGL* textures[3] = {m_planes.y.get(), m_planes.u.get(), m_planes.v.get()};
    for (int i = 0; i < 3; ++i) {
        const VideoStream::Plane& plane = m_stream->getPlane(i);
        // Never past the texture, should a chroma plane come out wider than half the luma; the
        // rows stay packed at the copied width.
        const int width = std::min(plane.copiedWidth, textures[i]->m_width);
        const int height = std::min(plane.copiedHeight, textures[i]->m_height);
        if (width <= 0 || height <= 0)
            continue;
        glPixelStorei(GL_UNPACK_ROW_LENGTH, plane.copiedWidth);
        glBindTexture(GL_TEXTURE_2D, textures[i]->m_name);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RED, GL_UNSIGNED_BYTE, plane.staging.data());
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    checkGLError("upload video planes");
}

void VPXPlayerGL::draw(RendererGL& owner)
{
    // Nothing to show before the first picture.
    if (!m_planes.y)
        return;
    const VideoViewportGL v = videoViewportGL(owner.m_viewport, owner.getTargetHeight());
    glViewport(v.x, v.y, v.width, v.height);
    checkGLError("glViewport");
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    m_context->setBlendMode(0);
    m_context->setProgram(m_program.get());
    m_context->setTexture("g_texY", m_planes.y.get(), 1, 1, 0);
    m_context->setTexture("g_texU", m_planes.u.get(), 1, 1, 1);
    m_context->setTexture("g_texV", m_planes.v.get(), 1, 1, 2);
    glUniform2f(m_program->findUniform("g_texcoordOffset"), v.texcoordOffset[0], v.texcoordOffset[1]);
    m_context->drawFullscreenQuad();
    glActiveTexture(GL_TEXTURE0);
    checkGLError("draw video");
}

} // namespace engine
