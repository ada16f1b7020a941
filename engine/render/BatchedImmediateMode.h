// What both immediate-mode back ends do alike: the four primitive draws hand their batch to one
// flush of the back end, which knows its API's buffers, shaders and states.
#pragma once

#include "core/src/Mat"
#include "engine/scene/ImmediateMode.h"
#include "engine/scene/Renderer.h"

#include <cstdint>

namespace engine {

class BatchedImmediateMode : public ImmediateMode
{
public:
    void drawPoints(const immediate::Vertex* vertices, int count, const immediate::State& state,
                    bool is3D) final;
    void drawLines(const immediate::Vertex* vertices, int count, const immediate::State& state, bool is3D) final;
    void drawTriangles(const immediate::Vertex* vertices, int count, const immediate::State& state,
                       RenderableTexture* texture, bool is3D) final;
    void drawQuads(const immediate::Vertex* vertices, int count, const immediate::State& state,
                   RenderableTexture* texture, bool is3D) final;

    // One batch of a BatchPrimitive; the back end splits what one stream allocation cannot hold
    // on primitive boundaries.
    virtual void flush(int primitive, const immediate::Vertex* vertices, int count, const core::Mat4& transform,
                       bool is3D, RenderableTexture* texture) = 0;

    // The size of the viewport the last beginDraw took.
    void getScreenSize(int& width, int& height) final;

protected:
    BatchedImmediateMode(int width, int height) : m_screenWidth(width), m_screenHeight(height) {}
    ~BatchedImmediateMode() = default;

    // For beginDraw: the current renderer's viewport, whose size the batches' pixels map onto
    // from now on; null without a renderer.
    const Renderer::Viewport* takeViewport();

    int32_t m_screenWidth;
    int32_t m_screenHeight;
};

} // namespace engine
