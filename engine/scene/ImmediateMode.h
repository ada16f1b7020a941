// The back end of the immediate-mode front end. Owned and deleted by the renderer that made it,
// never through this interface.
#pragma once

namespace core {
struct Color;
struct Vec2;
} // namespace core

namespace engine {

class RenderableTexture;

namespace immediate {
struct State;
struct Vertex;
} // namespace immediate

// The shapes of the back ends' vertex batches: one, two, three and four vertices each.
enum BatchPrimitive
{
    BatchPoints = 0,
    BatchLines = 1,
    BatchTriangles = 2,
    BatchQuads = 3,
};

// With the 3D flag the state's transform is the whole projection; without it positions are
// pixels of the target, y down, transformed by the state's transform.
class ImmediateMode
{
public:
    // Viewport, blending and scissor for immediate drawing.
    virtual void beginDraw() = 0;
    virtual void endDraw() = 0;
    // Pixels, y down, both corners inside.
    virtual void setClipRect(int x0, int y0, int x1, int y1) = 0;
    virtual void setBlendMode(int blendMode) = 0;
    virtual void setTextureFilterMode(int filter) = 0;
    virtual void setTextureAddressMode(int addressMode) = 0;
    // Of the current target.
    virtual void getScreenSize(int& width, int& height) = 0;
    virtual void drawPoints(const immediate::Vertex* vertices, int count, const immediate::State& state,
                            bool is3D) = 0;
    // One line per vertex pair.
    virtual void drawLines(const immediate::Vertex* vertices, int count, const immediate::State& state,
                           bool is3D) = 0;
    virtual void drawTriangles(const immediate::Vertex* vertices, int count, const immediate::State& state,
                               RenderableTexture* texture, bool is3D) = 0;
    // Corners in order around each quad.
    virtual void drawQuads(const immediate::Vertex* vertices, int count, const immediate::State& state,
                           RenderableTexture* texture, bool is3D) = 0;
    // 2D only.
    virtual void drawLinesAntialiased(const immediate::Vertex* vertices, int count, const immediate::State& state,
                                      float lineWidth) = 0;
    // Called only when supportsRoundedRects is true.
    virtual void fillRoundedRects(const core::Vec2& position, const core::Vec2& size, float radius,
                                  const core::Color& color) = 0;
    virtual bool supportsRoundedRects() = 0;

protected:
    // Unbinds the front end when this is its back end, so nothing reaches a freed one.
    ~ImmediateMode();
};

} // namespace engine
