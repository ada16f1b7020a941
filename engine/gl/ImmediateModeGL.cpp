/*
 * Draws batches of points, lines, triangles and quads, in 3D or in pixel coordinates, by copying
 * their vertices into the context's stream buffer. beginDraw() sets the viewport and turns the
 * scissor test on, setClipRect() moves the box, flush() draws, and endDraw() turns the test off.
 * Viewport and clip rectangles come in with y counted from the top and are flipped against the
 * target's height for GL. The object registers itself as the immediate-mode back end while it
 * lives.
 */
#include "engine/gl/ImmediateModeGL.h"

#include "engine/gl/ProgramGL.h"
#include "engine/gl/RenderContextGL.h"
#include "engine/gl/RenderableTextureGL.h"
#include "engine/gl/RendererGL.h"
#include "engine/gl/TextureGL.h"
#include "engine/render/ScreenMath.h"
#include "engine/scene/Immediate.h"
#include "engine/scene/Renderer.h"

#include <algorithm>
#include <cstring>

namespace engine {

namespace {

// Null when there is no current renderer or it is not a GL one; callers must test for it.
const RendererGL* currentRendererGL()
{
    return dynamic_cast<RendererGL*>(g_currentRenderer);
}

// The height the viewport's and clip rectangle's y count down from: the bound target's (a scene's
// while it flushes its debug figures), or the window's.
int targetHeight()
{
    const RendererGL* renderer = currentRendererGL();
    return renderer ? renderer->getTargetHeight() : 0;
}

} // namespace

// GL counts y from the bottom, so the box starts at height - y1. With height 720, the rectangle
// (10, 20) to (110, 70) gives 10, 650, 100, 50. An inverted rectangle becomes an empty box, since
// glScissor rejects negative sizes.
void immediateScissor(int x0, int y0, int x1, int y1, int height, int out[4])
{
    out[0] = x0;
    out[1] = height - y1;
    out[2] = std::max(x1 - x0, 0);
    out[3] = std::max(y1 - y0, 0);
}

// Clip space is 2 units wide, so 1/w is half a pixel: for a width of 800 the x offset becomes
// -0.99875 instead of -1. The y offset moves by half a pixel too, downwards. Sizes below 1 count
// as 1 to avoid dividing by zero.
core::Mat4 immediateMatrix2D(const core::Mat4& transform, int width, int height, bool halfPixel)
{
    float w = float(std::max(width, 1));
    float h = float(std::max(height, 1));
    const core::Mat4 pixels =
        immediatePixelMatrix(w, h, halfPixel ? 1.0f / w - 1.0f : -1.0f, halfPixel ? 1.0f - 1.0f / h : 1.0f);
    return transform * pixels * g_glDepthRangeMatrix;
}

ImmediateModeGL::ImmediateModeGL(RenderContextGL* context)
    : BatchedImmediateMode(0, 0), m_context(context), m_vertexArray(0), m_blendMode(3), m_textureFilter(3),
      m_textureAddress(0)
{
    // The target's size before the first beginDraw, as the debug-draw flush clips to it first.
    if (const RendererGL* renderer = currentRendererGL()) {
        m_screenWidth = renderer->getSettings().width;
        m_screenHeight = renderer->getSettings().height;
    }
    glGenVertexArrays(1, &m_vertexArray);
    glBindVertexArray(m_vertexArray);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(4);
    glEnableVertexAttribArray(5);
    glBindVertexArray(0);
    m_colourProgram.reset(new ProgramGL("shaders/gl/ImmediateMode.vsh", "shaders/gl/ImmediateMode.fsh"));
    m_textureProgram.reset(new ProgramGL("shaders/gl/ImmediateModeTex.vsh", "shaders/gl/ImmediateModeTex.fsh"));
    // Comes last, so a program that fails to build does not leave a dead object registered as the
    // back end.
    immediate::init(this);
}

ImmediateModeGL::~ImmediateModeGL()
{
    // Another back end may have been registered since, and that one must stay.
    if (immediate::getBackEnd() == this)
        immediate::init(nullptr);
    if (m_vertexArray)
        glDeleteVertexArrays(1, &m_vertexArray);
    m_textureProgram.reset();
    m_colourProgram.reset();
}

void ImmediateModeGL::beginDraw()
{
    const Renderer::Viewport* v = takeViewport();
    // Without a viewport to apply, neither the GL viewport nor the scissor test is changed.
    if (!v)
        return;
    // With a target height of 720, a viewport at y 10 and 100 high starts at 610 in GL's terms.
    glViewport(v->x, targetHeight() - v->height - v->y, v->width, v->height);
    checkGLError("glViewport");
    glEnable(GL_SCISSOR_TEST);
}

void ImmediateModeGL::endDraw()
{
    glDisable(GL_SCISSOR_TEST);
}

void ImmediateModeGL::setClipRect(int x0, int y0, int x1, int y1)
{
    int box[4];
    immediateScissor(x0, y0, x1, y1, targetHeight(), box);
    glScissor(box[0], box[1], box[2], box[3]);
    checkGLError("glScissor");
}

void ImmediateModeGL::drawLinesAntialiased(const immediate::Vertex* vertices, int count,
                                           const immediate::State& state, float)
{
    // Drawn as ordinary lines; the last argument has no effect here.
    drawLines(vertices, count, state, false);
}

void ImmediateModeGL::flush(int primitive, const immediate::Vertex* vertices, int count, const core::Mat4& transform,
                            bool is3D, RenderableTexture* texture)
{
    if (!vertices || count <= 0)
        return;
    TextureGL* gl = texture ? static_cast<RenderableTextureGL*>(texture)->getTexture() : nullptr;
    ProgramGL* program = gl ? m_textureProgram.get() : m_colourProgram.get();
    m_context->setProgram(program);
    glDisable(GL_CULL_FACE);
    m_context->setBlendMode(m_blendMode);
    // 3D figures are tested against the scene's depth and write their own; 2D ones ignore depth
    // and leave it unchanged.
    if (is3D) {
        glEnable(GL_DEPTH_TEST);
        glDepthMask(GL_TRUE);
    } else {
        glDisable(GL_DEPTH_TEST);
        glDepthMask(GL_FALSE);
    }
    if (gl) {
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(gl->m_target, gl->m_name);
        glUniform1i(program->getUniformLocation(U_Texture), 0);
        m_context->setSamplerState(gl, m_textureFilter, m_textureAddress);
    }
    // Relies on points and lines having the lowest primitive values. In 2D they get the half-pixel
    // shift that puts them on pixel centres, while filled shapes keep their edges on pixel
    // borders.
    const bool pointsOrLines = primitive <= BatchLines;
    const core::Mat4 matrix = is3D ? transform * g_glDepthRangeMatrix
                                   : immediateMatrix2D(transform, m_screenWidth, m_screenHeight, pointsOrLines);
    glUniformMatrix4fv(program->getUniformLocation(U_ModelViewProj), 1, GL_FALSE, matrix.m);

    glBindVertexArray(m_vertexArray);
    // Parts of whole primitives that fit one stream allocation.
    const int per = primitive == BatchPoints ? 1 : primitive == BatchLines ? 2 : primitive == BatchTriangles ? 3 : 4;
    // Rounded down to a multiple of per, so that no primitive is split between two parts: a limit
    // of 1000 vertices would give 999 for triangles.
    const int partSize = kMaxBatchVertices / per * per;
    for (int first = 0; first < count; first += partSize) {
        const int n = std::min(partSize, count - first);
        int offset = 0;
        void* out = m_context->allocStreamVertices(n * kVertexSize, offset);
        if (!out)
            return;
        // Copied byte for byte, so immediate::Vertex must match the layout set below: position at
        // 0, texture coordinates at 12, colour at 20.
        std::memcpy(out, vertices + first, size_t(n) * kVertexSize);
        const uintptr_t base = uintptr_t(offset);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, kVertexSize, reinterpret_cast<const void*>(base));
        glVertexAttribPointer(4, 2, GL_FLOAT, GL_FALSE, kVertexSize, reinterpret_cast<const void*>(base + 12));
        // Not normalized: the shader receives the colour bytes as 0 to 255, not as 0 to 1.
        glVertexAttribPointer(5, 4, GL_UNSIGNED_BYTE, GL_FALSE, kVertexSize, reinterpret_cast<const void*>(base + 20));
        m_context->drawStreamVertices(primitive, n);
    }
}

} // namespace engine
