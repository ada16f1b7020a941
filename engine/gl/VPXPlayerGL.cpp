#include "engine/gl/VPXPlayerGL.h"

#include "core/src/Debug"
#include "core/src/Exception"
#include "engine/assets/IvfFile.h"
#include "engine/assets/Vp8Decoder.h"
#include "engine/gl/ProgramGL.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/RendererGL.h"
#include "engine/gl/TextureGL.h"
#include "engine/scene/VideoClock.h"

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
    : m_context(context), m_generation(g_glContextGeneration), m_width(0), m_height(0), m_framesPerSecond(0.0f),
      m_framesDecoded(0), m_clock(clock ? clock : new TimerVideoClock)
{
    m_program.reset(new ProgramGL("shaders/gl/Vpx.vsh", "shaders/gl/Vpx.fsh"));
    m_decoder.reset(new Vp8Decoder);
}

VPXPlayerGL::~VPXPlayerGL()
{
    close();
    // The textures and the program skip their GL deletes once the context has gone; the
    // decoder is freed either way.
    m_decoder.reset();
    m_planes.v.reset();
    m_planes.u.reset();
    m_planes.y.reset();
    m_frameBuffer.clear();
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
    core::ScopedPtr<IvfFile> file(new IvfFile(fileName));
    const int width = file->getWidth(), height = file->getHeight();
    if (!m_planes.y || m_planes.y->m_width != width || m_planes.y->m_height != height) {
        m_planes.v.reset();
        m_planes.u.reset();
        m_planes.y.reset();
        m_planes.y.reset(newPlaneTexture(width, height));
        m_planes.u.reset(newPlaneTexture(chromaSide(width), chromaSide(height)));
        m_planes.v.reset(newPlaneTexture(chromaSide(width), chromaSide(height)));
        checkGLError("create video textures");
    }
    m_lumaStaging.resize(width * height);
    m_chromaStaging.resize(chromaSide(width) * chromaSide(height));
    m_width = width;
    m_height = height;
    m_framesPerSecond = file->getFramesPerSecond();
    m_framesDecoded = 0;
    m_file.reset(file.release());
    m_clock->restart();
}

void VPXPlayerGL::close()
{
    m_file.reset();
    m_framesPerSecond = 0.0f;
    m_width = 0;
    m_height = 0;
    m_framesDecoded = 0;
    m_lumaStaging.clear();
    m_chromaStaging.clear();
}

void VPXPlayerGL::update()
{
    if (!m_file)
        return;
    RendererGL& owner = renderer();
    const int64_t due = ivfFramesDue(m_clock->getElapsedTime(), m_framesPerSecond);
    if (due > m_framesDecoded) {
        const int64_t n = due - m_framesDecoded;
        // Counted before decoding: a frame that fails is not asked for again.
        m_framesDecoded = due;
        decodeFrames(n);
    }
    draw(owner);
}

bool VPXPlayerGL::isDone()
{
    return !m_file || m_file->isAtEnd();
}

void VPXPlayerGL::decodeFrames(int64_t n)
{
    if (m_file->isAtEnd())
        return;
    for (int64_t i = 0; i < n; ++i) {
        const uint32_t size = m_file->readFrame(m_frameBuffer);
        m_decoder->decode(m_frameBuffer.data(), size);
        if (m_file->isAtEnd())
            break;
    }
    VideoPicture picture;
    const int count = m_decoder->takePictures(picture);
    if (count > 1)
        debugPrint("warning! %d vpx frames in 1\n", count);
    if (count == 0)
        return;
    m_file->notePictureSize(picture.planes[0].width, picture.planes[0].height);
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    // Rows are packed at the plane's width, which need not be a multiple of four.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    uploadPlane(picture.planes[0], m_planes.y.get(), m_width, m_height, m_lumaStaging.data());
    uploadPlane(picture.planes[1], m_planes.u.get(), chromaSide(m_width), chromaSide(m_height), m_chromaStaging.data());
    uploadPlane(picture.planes[2], m_planes.v.get(), chromaSide(m_width), chromaSide(m_height), m_chromaStaging.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    checkGLError("upload video planes");
}

void VPXPlayerGL::uploadPlane(const VideoPlane& plane, Texture2DGL* texture, int width, int height, uint8_t* staging)
{
    int copiedWidth = 0, copiedHeight = 0;
    copyPlaneClamped(plane, width, height, staging, copiedWidth, copiedHeight);
    if (copiedWidth == 0 || copiedHeight == 0)
        return;
    glBindTexture(GL_TEXTURE_2D, texture->m_name);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, copiedWidth, copiedHeight, GL_RED, GL_UNSIGNED_BYTE, staging);
}

void VPXPlayerGL::draw(RendererGL& owner)
{
    const VideoViewportGL v = videoViewportGL(owner.m_viewport, owner.getSettings().height);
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
