#include "engine/render/BatchedImmediateMode.h"

#include "engine/scene/Immediate.h"

namespace engine {

void BatchedImmediateMode::drawPoints(const immediate::Vertex* vertices, int count, const immediate::State& state,
                                      bool is3D)
{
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
