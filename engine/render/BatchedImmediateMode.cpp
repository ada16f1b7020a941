/*
 * Reduces the four primitive draws to calls of the virtual flush, passing on the primitive kind,
 * the vertices and, of the state, only its transform. The screen size is separate shared state:
 * takeViewport copies it from the current renderer, and getScreenSize reports the last copy.
 */
#include "engine/render/BatchedImmediateMode.h"

#include "engine/scene/Immediate.h"

namespace engine {

void BatchedImmediateMode::getScreenSize(int& width, int& height)
{
    width = m_screenWidth;
    height = m_screenHeight;
}

// The pointer leads into the renderer itself, so it must not outlive it. Without a renderer the
// previous size stays in force.
const Renderer::Viewport* BatchedImmediateMode::takeViewport()
{
    const Renderer* renderer = g_currentRenderer;
    if (!renderer)
        return nullptr;
    const Renderer::Viewport& v = renderer->m_viewport;
    m_screenWidth = v.width;
    m_screenHeight = v.height;
    return &v;
}

void BatchedImmediateMode::drawPoints(const immediate::Vertex* vertices, int count, const immediate::State& state,
                                      bool is3D)
{
    // Points and lines carry no texture, so flush must accept null here.
    flush(BatchPoints, vertices, count, state.transform, is3D, nullptr);
}

void BatchedImmediateMode::drawLines(const immediate::Vertex* vertices, int count, const immediate::State& state,
                                     bool is3D)
{
    flush(BatchLines, vertices, count, state.transform, is3D, nullptr);
}

void BatchedImmediateMode::drawTriangles(const immediate::Vertex* vertices, int count,
                                         const immediate::State& state, RenderableTexture* texture, bool is3D)
{
    flush(BatchTriangles, vertices, count, state.transform, is3D, texture);
}

void BatchedImmediateMode::drawQuads(const immediate::Vertex* vertices, int count, const immediate::State& state,
                                     RenderableTexture* texture, bool is3D)
{
    flush(BatchQuads, vertices, count, state.transform, is3D, texture);
}

} // namespace engine
