/*
 * Stands in for a drawing back end by appending one ImmediateCall per request to a list. The
 * constructor binds the object to the immediate-mode front end, whose calls then arrive at the
 * overrides; these go through record, and the draw slots with vertices through recordDraw, which
 * copies what the caller passed. Tests read the list directly or through the two filters at the
 * end.
 */
#include "support/engine/RecordingImmediateMode.h"

#include "engine/resources/RenderableTexture.h"

namespace testing_support {

RecordingImmediateMode::RecordingImmediateMode(int width_, int height_) : width(width_), height(height_)
{
    engine::immediate::init(this);
}

// Another back end may have been bound since, and clearing the binding then would cut off that
// one.
RecordingImmediateMode::~RecordingImmediateMode()
{
    if (engine::immediate::getBackEnd() == this)
        engine::immediate::init(nullptr);
}

// The returned reference points into calls and lasts only until the next record, since growing the
// vector may move its elements.
ImmediateCall& RecordingImmediateMode::record(const char* slot)
{
    calls.emplace_back();
    calls.back().slot = slot;
    return calls.back();
}

void RecordingImmediateMode::recordDraw(const char* slot, const engine::immediate::Vertex* vertices, int count,
                                        const engine::immediate::State& state, engine::RenderableTexture* texture,
                                        bool is3D)
{
    ImmediateCall& call = record(slot);
    // The vertices are copied because the caller's array need not outlive the call; the count is
    // stored either way.
    if (keepVertices)
        call.vertices.assign(vertices, vertices + count);
    call.ints[0] = count;
    call.state = state;
    call.texture = texture;
    call.textureWidth = texture ? texture->getWidth() : 0;
    call.is3D = is3D;
}

void RecordingImmediateMode::beginDraw()
{
    record("beginDraw");
}

void RecordingImmediateMode::endDraw()
{
    record("endDraw");
}

void RecordingImmediateMode::setClipRect(int x0, int y0, int x1, int y1)
{
    ImmediateCall& call = record("setClipRect");
    call.ints[0] = x0;
    call.ints[1] = y0;
    call.ints[2] = x1;
    call.ints[3] = y1;
}

void RecordingImmediateMode::setBlendMode(int blendMode)
{
    record("setBlendMode").ints[0] = blendMode;
}

void RecordingImmediateMode::setTextureFilterMode(int filter)
{
    record("setTextureFilterMode").ints[0] = filter;
}

void RecordingImmediateMode::setTextureAddressMode(int addressMode)
{
    record("setTextureAddressMode").ints[0] = addressMode;
}

// Answers with the size held here, which the recording renderer updates on a resize; the query
// itself is logged too.
void RecordingImmediateMode::getScreenSize(int& width_, int& height_)
{
    record("getScreenSize");
    width_ = width;
    height_ = height;
}

void RecordingImmediateMode::drawPoints(const engine::immediate::Vertex* vertices, int count,
                                        const engine::immediate::State& state, bool is3D)
{
    recordDraw("drawPoints", vertices, count, state, nullptr, is3D);
}

void RecordingImmediateMode::drawLines(const engine::immediate::Vertex* vertices, int count,
                                       const engine::immediate::State& state, bool is3D)
{
    recordDraw("drawLines", vertices, count, state, nullptr, is3D);
}

void RecordingImmediateMode::drawTriangles(const engine::immediate::Vertex* vertices, int count,
                                           const engine::immediate::State& state, engine::RenderableTexture* texture,
                                           bool is3D)
{
    recordDraw("drawTriangles", vertices, count, state, texture, is3D);
}

void RecordingImmediateMode::drawQuads(const engine::immediate::Vertex* vertices, int count,
                                       const engine::immediate::State& state, engine::RenderableTexture* texture,
                                       bool is3D)
{
    recordDraw("drawQuads", vertices, count, state, texture, is3D);
}

void RecordingImmediateMode::drawLinesAntialiased(const engine::immediate::Vertex* vertices, int count,
                                                  const engine::immediate::State& state, float lineWidth)
{
    recordDraw("drawLinesAntialiased", vertices, count, state, nullptr, false);
    // recordDraw has just appended its entry, so the last element is this call.
    calls.back().value = lineWidth;
}

void RecordingImmediateMode::fillRoundedRects(const core::Vec2& position, const core::Vec2& size, float radius,
                                              const core::Color& color)
{
    ImmediateCall& call = record("fillRoundedRects");
    call.position = position;
    call.size = size;
    call.value = radius;
    call.color = color;
}

std::vector<std::string> RecordingImmediateMode::slots() const
{
    std::vector<std::string> out;
    for (const ImmediateCall& call : calls) {
        if (call.slot != "getScreenSize")
            out.push_back(call.slot);
    }
    return out;
}

// The pointers lead into calls, so they are valid only until another call is recorded or the list
// is cleared.
std::vector<const ImmediateCall*> RecordingImmediateMode::draws() const
{
    std::vector<const ImmediateCall*> out;
    for (const ImmediateCall& call : calls) {
        // The prefix must stand at the start: "drawQuads" passes, while "beginDraw", "endDraw" and
        // "fillRoundedRects" do not.
        if (call.slot.compare(0, 4, "draw") == 0)
            out.push_back(&call);
    }
    return out;
}

} // namespace testing_support
