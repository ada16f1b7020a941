/*
 * Turns drawing calls into vertices in one shared buffer and hands them on in batches. A shape
 * calls beginShape to take the batch key, then allocVertices for its slots, and fills them at
 * once; flush sends the batch with the top state and clears the key. A setter such as setBlendMode
 * flushes before it writes, because flush reads the state only at that moment. init has to run
 * before rounded rectangles are drawn, since it builds the circle table they use.
 */
#include "engine/scene/Immediate.h"

#include "core/src/Array"
#include "core/src/SharedPtr"
#include "engine/assets/Font.h"
#include "engine/resources/RenderableTexture.h"
#include "engine/scene/ImmediateMode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace engine {
namespace immediate {

namespace {

// Growth granularity of the vertex buffer, in vertices.
const int kVertexStep = 4096;
const int kCirclePoints = 32;
// Four arcs of nine points: a quarter of the 32-point circle is eight steps, and both ends of it
// are included.
const int kRoundedRectPoints = 36;

// type, texture and is3D together are the key of the pending batch; after a flush type is
// PrimitiveNone, so the next beginShape with a real type always takes a new key.
struct FrontEnd
{
    ImmediateMode* backEnd = nullptr;
    int type = PrimitiveNone;
    core::SharedPtr<RenderableTexture> texture;
    bool is3D = false;
    // Vertices in use at the start of the buffer; slots past this count hold leftovers.
    int pending = 0;
    // Index into vertices: growth moves the buffer.
    int current = -1;
    core::Array<State> states;
    // Its size is the room available, not the number of queued vertices.
    core::Array<Vertex> vertices;
    // Unit circle in steps of 11.25 degrees, filled by init.
    core::Vec2 circle[kCirclePoints];
};

FrontEnd s_frontEnd;

// Creates the first state on demand, so the stack is never empty for a caller. The reference
// points into the array and must not be kept across a push.
State& top()
{
    FrontEnd& f = s_frontEnd;
    if (f.states.empty()) {
        int width = 0;
        int height = 0;
        if (f.backEnd)
            f.backEnd->getScreenSize(width, height);
        resetState(width, height);
    }
    return f.states[f.states.size() - 1];
}

void passClip(const State& state)
{
    if (s_frontEnd.backEnd)
        s_frontEnd.backEnd->setClipRect(state.clipX0, state.clipY0, state.clipX1, state.clipY1);
}

// The flush has to come before the product, or queued vertices would be drawn with the new matrix.
// translate(10, 0, 0) followed by scale(2, 2, 2) takes x = 1 to (1 + 10) * 2 = 22.
void multiplyTransform(const core::Mat4x3& m)
{
    flush();
    State& state = top();
    state.transform = state.transform * core::Mat4(m);
}

// Writes every field, because a reused slot still holds a vertex of an earlier batch.
void setVertex(Vertex& v, float x, float y, float z, float u, float t, const core::Color& color)
{
    v.position = core::Vec3(x, y, z);
    v.texcoord = core::Vec2(u, t);
    v.color = color;
}

// Corner order is upper left, upper right, lower right, lower left, the same order in which
// fillRect places its positions.
void quadTexcoords(Vertex* v, const core::Vec2& t0, const core::Vec2& t1)
{
    v[0].texcoord = core::Vec2(t0.x, t0.y);
    v[1].texcoord = core::Vec2(t1.x, t0.y);
    v[2].texcoord = core::Vec2(t1.x, t1.y);
    v[3].texcoord = core::Vec2(t0.x, t1.y);
}

// Texel rectangle (sx, sy, sw, sh) of the texture drawn at (x, y) with size (w, h).
void drawTexels(RenderableTexture* texture, int x, int y, int sx, int sy, int sw, int sh, int w, int h,
                const core::Color& color, int flags)
{
    if (!texture)
        return;
    const float width = static_cast<float>(texture->getWidth());
    const float height = static_cast<float>(texture->getHeight());
    // The size divides the texel coordinates below.
    if (width == 0 || height == 0)
        return;
    // width and height are floats, so these are not integer divisions: texels 16 to 48 of a
    // 64-wide texture give u from 0.25 to 0.75.
    drawImage(texture, core::Vec2(static_cast<float>(x), static_cast<float>(y)),
              core::Vec2(static_cast<float>(w), static_cast<float>(h)), core::Vec2(sx / width, sy / height),
              core::Vec2((sx + sw) / width, (sy + sh) / height), color, flags);
}

} // namespace

// Queued vertices are dropped, not flushed. ~ImmediateMode calls this when the derived back end is
// already destroyed, so nothing here may call into a back end, old or new.
void init(ImmediateMode* backEnd)
{
    FrontEnd& f = s_frontEnd;
    f.backEnd = backEnd;
    f.type = PrimitiveNone;
    f.texture.reset();
    f.is3D = false;
    f.pending = 0;
    f.current = -1;
    f.vertices.clear();
    // The next state operation resets to the new back end's screen size.
    f.states.clear();
    for (int i = 0; i < kCirclePoints; ++i) {
        // Point 8 lies at 90 degrees, (0, 1), which is downwards because y grows down.
        float a = static_cast<float>(i) * 2.0f * static_cast<float>(M_PI) / kCirclePoints;
        f.circle[i] = core::Vec2(std::cos(a), std::sin(a));
    }
}

ImmediateMode* getBackEnd()
{
    return s_frontEnd.backEnd;
}

// Does not flush: vertices still queued will be drawn with the new state. top() relies on this
// function not calling top() itself.
void resetState(int width, int height)
{
    core::Array<State>& states = s_frontEnd.states;
    states.resize(0);
    // Room for 16 nested states before a push has to move the array.
    states.reserve(16);
    State state;
    state.transform = core::Mat4();
    state.lineWidth = 1.0f;
    state.clipX0 = 0;
    state.clipY0 = 0;
    state.clipX1 = width;
    state.clipY1 = height;
    state.blendMode = 3;
    state.textureFilter = 3;
    state.textureAddressMode = 0;
    states.push_back(state);
}

void beginDraw()
{
    if (s_frontEnd.backEnd)
        s_frontEnd.backEnd->beginDraw();
}

void endDraw()
{
    flush();
    if (s_frontEnd.backEnd)
        s_frontEnd.backEnd->endDraw();
}

// Sends the pending vertices as one call and forgets the key even when there was nothing to send.
// Code that adds free-form vertices must therefore call beginShape again after any state change,
// or its vertices have no primitive type and the default case below discards them.
void flush()
{
    FrontEnd& f = s_frontEnd;
    if (f.pending > 0 && f.backEnd) {
        // May create the first state, whose size comes from the back end.
        const State& state = top();
        const Vertex* v = f.vertices.data();
        switch (f.type) {
        case Points:
            f.backEnd->drawPoints(v, f.pending, state, f.is3D);
            break;
        case Lines:
            f.backEnd->drawLines(v, f.pending, state, f.is3D);
            break;
        case LinesAntialiased:
            f.backEnd->drawLinesAntialiased(v, f.pending, state, state.lineWidth);
            break;
        case Triangles:
            f.backEnd->drawTriangles(v, f.pending, state, f.texture.get(), f.is3D);
            break;
        case Quads:
            f.backEnd->drawQuads(v, f.pending, state, f.texture.get(), f.is3D);
            break;
        default:
            break;
        }
    }
    // Cleared only after the draw call, which still uses the texture held by the batch. The vertex
    // buffer keeps its size for the next batch.
    f.pending = 0;
    f.type = PrimitiveNone;
    f.texture.reset();
    f.current = -1;
}

void setTransform(const core::Mat4& transform)
{
    flush();
    top().transform = transform;
}

void setIdentityTransform()
{
    setTransform(core::Mat4());
}

void translate(float x, float y, float z)
{
    multiplyTransform(core::Mat4x3::makeTranslation(x, y, z));
}

void scale(float x, float y, float z)
{
    multiplyTransform(core::Mat4x3::makeScale(x, y, z));
}

void rotate(float angle, float x, float y, float z)
{
    multiplyTransform(core::Mat4x3::makeRotation(core::Vec3(x, y, z), angle));
}

// The back end is not told here; the width reaches it with the state at the next flush.
void setLineWidth(float width)
{
    flush();
    top().lineWidth = width;
}

// The mode is stored for popState to restore and also sent at once. Setting the value already in
// force still flushes, so redundant calls split batches.
void setBlendMode(int mode)
{
    flush();
    top().blendMode = mode;
    if (s_frontEnd.backEnd)
        s_frontEnd.backEnd->setBlendMode(mode);
}

void setTextureFilterMode(int filter)
{
    flush();
    top().textureFilter = filter;
    if (s_frontEnd.backEnd)
        s_frontEnd.backEnd->setTextureFilterMode(filter);
}

void setTextureAddressMode(int mode)
{
    flush();
    top().textureAddressMode = mode;
    if (s_frontEnd.backEnd)
        s_frontEnd.backEnd->setTextureAddressMode(mode);
}

void clipTo(int x0, int y0, int x1, int y1)
{
    flush();
    State& state = top();
    // The old edges are copied because the state is overwritten below; reading them from it would
    // clamp x1 against the new left edge. With a range of 0 to 100, the pair -20, 150 becomes 0,
    // 100, and the pair 150, 200 becomes 100, 100.
    const int left = state.clipX0;
    const int right = state.clipX1;
    const int upper = state.clipY0;
    const int lower = state.clipY1;
    // Below the range to its start, above it to its end: an empty current rectangle stays
    // as it is.
    auto clamp = [](int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; };
    auto clampX = [&](int v) { return clamp(v, left, right); };
    auto clampY = [&](int v) { return clamp(v, upper, lower); };
    state.clipX0 = clampX(x0);
    state.clipY0 = clampY(y0);
    state.clipX1 = clampX(x1);
    state.clipY1 = clampY(y1);
    passClip(state);
}

// Widens the top state only; states below it keep their own clip and bring it back when popped.
void resetClip()
{
    flush();
    int width = 0;
    int height = 0;
    if (s_frontEnd.backEnd)
        s_frontEnd.backEnd->getScreenSize(width, height);
    State& state = top();
    state.clipX0 = 0;
    state.clipY0 = 0;
    state.clipX1 = width;
    state.clipY1 = height;
    passClip(state);
}

void getClipRect(int& x0, int& y0, int& x1, int& y1)
{
    const State& state = top();
    x0 = state.clipX0;
    y0 = state.clipY0;
    x1 = state.clipX1;
    y1 = state.clipY1;
}

void pushState()
{
    // Copied first, since push_back may move the array that top() refers to.
    State copy = top();
    s_frontEnd.states.push_back(copy);
}

bool popState()
{
    // The batch belongs to the state about to be removed, so it must go out before the pop.
    flush();
    core::Array<State>& states = s_frontEnd.states;
    // Makes sure a base state exists, even when the call then returns false.
    top();
    if (states.size() < 2)
        return false;
    states.resize(states.size() - 1);
    const State& state = top();
    // Transform and line width are not sent, as each draw call receives them with the state.
    if (ImmediateMode* backEnd = s_frontEnd.backEnd) {
        backEnd->setClipRect(state.clipX0, state.clipY0, state.clipX1, state.clipY1);
        backEnd->setBlendMode(state.blendMode);
        backEnd->setTextureFilterMode(state.textureFilter);
        backEnd->setTextureAddressMode(state.textureAddressMode);
    }
    return true;
}

// Must come before allocVertices: the flush in here sets the pending count back to zero, so slots
// reserved earlier would no longer belong to the batch.
void beginShape(int type, RenderableTexture* texture, bool is3D)
{
    FrontEnd& f = s_frontEnd;
    if (f.type == type && f.texture == texture && f.is3D == is3D)
        return;
    flush();
    f.type = type;
    f.texture = texture;
    f.is3D = is3D;
}

Vertex* allocVertices(int n)
{
    FrontEnd& f = s_frontEnd;
    // Computed in 64 bits so that a huge batch cannot overflow int before the range check.
    const long long needed = static_cast<long long>(f.pending) + n;
    if (needed > f.vertices.size()) {
        // Rounds up to whole steps: 5000 vertices need (5000 + 4095) / 4096 = 2 steps, that is
        // 8192.
        const long long grown = (needed + kVertexStep - 1) / kVertexStep * kVertexStep;
        // Past the int range is past any memory too.
        if (grown > 0x7fffffff)
            throw std::bad_alloc();
        f.vertices.resize(static_cast<int>(grown));
    }
    Vertex* v = f.vertices.data() + f.pending;
    // Counted only once the buffer is large enough, so a failed growth leaves the batch as it was.
    f.pending += n;
    return v;
}

int getVertexCapacity()
{
    return s_frontEnd.vertices.size();
}

void drawPoint(const core::Vec2& p, const core::Color& color)
{
    beginShape(Points, nullptr, false);
    setVertex(*allocVertices(1), p.x, p.y, 0, 0, 0, color);
}

void drawPoint3D(const core::Vec3& p, const core::Color& color)
{
    beginShape(Points, nullptr, true);
    setVertex(*allocVertices(1), p.x, p.y, p.z, 0, 0, color);
}

void drawLine(const core::Vec2& a, const core::Vec2& b, const core::Color& color)
{
    beginShape(Lines, nullptr, false);
    Vertex* v = allocVertices(2);
    setVertex(v[0], a.x, a.y, 0, 0, 0, color);
    setVertex(v[1], b.x, b.y, 0, 0, 0, color);
}

// Has a batch type of its own, so mixing these with plain lines flushes at every change between
// the two.
void drawLineAntialiased(const core::Vec2& a, const core::Vec2& b, const core::Color& color)
{
    beginShape(LinesAntialiased, nullptr, false);
    Vertex* v = allocVertices(2);
    setVertex(v[0], a.x, a.y, 0, 0, 0, color);
    setVertex(v[1], b.x, b.y, 0, 0, 0, color);
}

void drawLine3D(const core::Vec3& a, const core::Vec3& b, const core::Color& color)
{
    beginShape(Lines, nullptr, true);
    Vertex* v = allocVertices(2);
    setVertex(v[0], a.x, a.y, a.z, 0, 0, color);
    setVertex(v[1], b.x, b.y, b.z, 0, 0, color);
}

// Four separate lines, eight vertices, each starting where the previous one ended.
void drawRect(const core::Vec2& a, const core::Vec2& b, const core::Color& color)
{
    drawLine(core::Vec2(a.x, a.y), core::Vec2(b.x, a.y), color);
    drawLine(core::Vec2(b.x, a.y), core::Vec2(b.x, b.y), color);
    drawLine(core::Vec2(b.x, b.y), core::Vec2(a.x, b.y), color);
    drawLine(core::Vec2(a.x, b.y), core::Vec2(a.x, a.y), color);
}

// The size is added as given: a negative one extends left or up and reverses the corner order.
void fillRect(const core::Vec2& p, const core::Vec2& size, const core::Color& color)
{
    beginShape(Quads, nullptr, false);
    Vertex* v = allocVertices(4);
    setVertex(v[0], p.x, p.y, 0, 0, 0, color);
    setVertex(v[1], p.x + size.x, p.y, 0, 0, 0, color);
    setVertex(v[2], p.x + size.x, p.y + size.y, 0, 0, 0, color);
    setVertex(v[3], p.x, p.y + size.y, 0, 0, 0, color);
}

// Every triangle shares point 0, so the outline must be convex, or at least wholly visible from
// that point. A rounded rectangle's 36 points give 34 triangles, or 102 vertices.
void fillPolygon(const core::Vec2* points, int n, const core::Color& color)
{
    if (!points || n < 3)
        return;
    beginShape(Triangles, nullptr, false);
    Vertex* v = allocVertices((n - 2) * 3);
    for (int i = 1; i + 1 < n; ++i, v += 3) {
        setVertex(v[0], points[0].x, points[0].y, 0, 0, 0, color);
        setVertex(v[1], points[i].x, points[i].y, 0, 0, 0, color);
        setVertex(v[2], points[i + 1].x, points[i + 1].y, 0, 0, 0, color);
    }
}

// Walks the corners from lower right through lower left and upper left to upper right, and the
// gaps between arcs form the straight sides. out needs room for kRoundedRectPoints. The radius is
// not limited: a caller must keep it within half of the width and height, since width 10 with
// radius 8 puts the right centre at x + 2 and the left one at x + 8, and the arcs cross.
void makeRoundedRectOutline(float x, float y, float width, float height, float radius, core::Vec2* out)
{
    const core::Vec2* u = s_frontEnd.circle;
    const float r = radius;
    const float left = x + r;
    const float right = x + width - r;
    const float upper = y + r;
    const float lower = y + height - r;
    int n = 0;
    auto arc = [&](float cx, float cy, int first, int last) {
        for (int k = first; k <= last; ++k)
            out[n++] = core::Vec2(cx + r * u[k % kCirclePoints].x, cy + r * u[k % kCirclePoints].y);
    };
    arc(right, lower, 0, 8);
    arc(left, lower, 8, 16);
    arc(left, upper, 16, 24);
    // Eight points here plus point 0 below make the ninth, since the table ends at 31 and the
    // circle closes at its start.
    arc(right, upper, 24, 31);
    arc(right, upper, 0, 0);
}

void fillRoundedRect(float x, float y, float width, float height, float radius, const core::Color& color)
{
    core::Vec2 points[kRoundedRectPoints];
    makeRoundedRectOutline(x, y, width, height, radius, points);
    fillPolygon(points, kRoundedRectPoints, color);
}

void fillRoundedRectAntialiased(float x, float y, float width, float height, float radius, const core::Color& color)
{
    ImmediateMode* backEnd = s_frontEnd.backEnd;
    const bool supported = backEnd && backEnd->supportsRoundedRects();
    // The back end's call bypasses the batch, so shapes queued earlier must be drawn first to stay
    // underneath.
    flush();
    if (supported)
        backEnd->fillRoundedRects(core::Vec2(x, y), core::Vec2(width, height), radius, color);
    else
        fillRoundedRect(x, y, width, height, radius, color);
}

// A null texture is accepted and shares its batch with fillRect. Rotation works by moving the
// corners for a quarter turn and swapping the texture coordinates for a half turn; three quarters
// uses both.
void drawImage(RenderableTexture* texture, const core::Vec2& p, const core::Vec2& size, const core::Vec2& t0,
               const core::Vec2& t1, const core::Color& color, int flags)
{
    beginShape(Quads, texture, false);
    Vertex* v = allocVertices(4);
    const int turns = flags & 3;
    if (turns == 1 || turns == 3) {
        // The first vertex carries the image's upper left texel, so starting at the upper right
        // corner turns the picture clockwise. A 40 x 10 image covers 10 x 40 pixels from p.
        setVertex(v[0], p.x + size.y, p.y, 0, 0, 0, color);
        setVertex(v[1], p.x + size.y, p.y + size.x, 0, 0, 0, color);
        setVertex(v[2], p.x, p.y + size.x, 0, 0, 0, color);
        setVertex(v[3], p.x, p.y, 0, 0, 0, color);
    } else {
        setVertex(v[0], p.x, p.y, 0, 0, 0, color);
        setVertex(v[1], p.x + size.x, p.y, 0, 0, 0, color);
        setVertex(v[2], p.x + size.x, p.y + size.y, 0, 0, 0, color);
        setVertex(v[3], p.x, p.y + size.y, 0, 0, 0, color);
    }
    core::Vec2 a = t0;
    core::Vec2 b = t1;
    if (turns >= 2) {
        std::swap(a.x, b.x);
        std::swap(a.y, b.y);
    }
    // Mirroring is applied on top of the half turn's swap: flags 6 swaps u twice and v once, which
    // leaves a plain vertical flip.
    if (flags & 4)
        std::swap(a.x, b.x);
    if (flags & 8)
        std::swap(a.y, b.y);
    quadTexcoords(v, a, b);
}

// Covers the whole texture without asking for its size, so a null texture still draws a plain
// rectangle here.
void drawImageV(RenderableTexture* texture, const core::Vec2& p, const core::Vec2& size, const core::Color& color,
                int flags)
{
    drawImage(texture, p, size, core::Vec2(0, 0), core::Vec2(1, 1), color, flags);
}

void drawImage(RenderableTexture* texture, int x, int y, const core::Color& color, int flags)
{
    if (!texture)
        return;
    const int w = texture->getWidth();
    const int h = texture->getHeight();
    drawTexels(texture, x, y, 0, 0, w, h, w, h, color, flags);
}

void drawImage(RenderableTexture* texture, int x, int y, int sx, int sy, int sw, int sh, const core::Color& color,
               int flags)
{
    drawTexels(texture, x, y, sx, sy, sw, sh, sw, sh, color, flags);
}

void drawImage(RenderableTexture* texture, int x, int y, int sx, int sy, int sw, int sh, int w, int h,
               const core::Color& color, int flags)
{
    drawTexels(texture, x, y, sx, sy, sw, sh, w, h, color, flags);
}

// The whole string uses one font texture and so stays in one batch.
void drawText(const char* text, const core::Vec2& p, Font* font, const core::Color& color, int maxChars)
{
    if (!text || !font)
        return;
    beginShape(Quads, font->getTexture(), false);
    const int lineHeight = font->getLineHeight();
    float penX = p.x;
    float penY = p.y;
    // maxChars is tested before the byte is read, so a piece of a longer string needs no
    // terminator; drawParagraph depends on this.
    for (int i = 0; i < maxChars && text[i]; ++i) {
        // char may be signed: byte 0xE9 would otherwise become a negative glyph index.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const Glyph& glyph = font->getGlyph(c);
        if (c == '\n') {
            penX = p.x;
            penY += static_cast<float>(lineHeight);
        }
        // A glyph without width adds no vertices but still moves the pen.
        if (glyph.width != 0) {
            const float x0 = penX + static_cast<float>(glyph.offsetX);
            const float y0 = penY + static_cast<float>(glyph.offsetY);
            const float x1 = x0 + static_cast<float>(glyph.width);
            const float y1 = y0 + static_cast<float>(glyph.height);
            Vertex* v = allocVertices(4);
            setVertex(v[0], x0, y0, 0, glyph.leftU, glyph.topV, color);
            setVertex(v[1], x1, y0, 0, glyph.rightU, glyph.topV, color);
            setVertex(v[2], x1, y1, 0, glyph.rightU, glyph.bottomV, color);
            setVertex(v[3], x0, y1, 0, glyph.leftU, glyph.bottomV, color);
        }
        penX += static_cast<float>(glyph.advance);
    }
}

// Each pass finds one line: end is where its text stops and next is where the following line
// starts, so a space or newline between the two is not drawn. An empty string still counts as one
// line.
void drawParagraph(const char* text, int x, int y, int maxWidth, Font* font, const core::Color& color, int* widest,
                   int* height)
{
    if (widest)
        *widest = 0;
    if (height)
        *height = 0;
    if (!text || !font)
        return;
    const int length = static_cast<int>(strlen(text));
    const int lineHeight = font->getLineHeight();
    int start = 0;
    int lines = 0;
    int widestLine = 0;
    for (;;) {
        int width = 0;
        int lastSpace = -1;
        int end = length;
        int next = length;
        for (int i = start; i < length; ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            const Glyph& glyph = font->getGlyph(c);
            if (c == '\n') {
                end = i;
                next = i + 1;
                break;
            }
            // A space never forces a break, so it may run past maxWidth. Of several spaces at a
            // break only the last is dropped.
            if (c == ' ') {
                lastSpace = i;
                width += glyph.advance;
                continue;
            }
            // The first byte of a line goes on it even when it does not fit, so wrapping ends.
            if (i == start || width + glyph.width <= maxWidth) {
                // The test uses the glyph's width but the sum uses its advance, so spacing after
                // the last glyph does not count. With width 8, advance 10 and maxWidth 30, "aa bb"
                // reaches 30 after the space; 30 + 8 is too wide, so the line is "aa" and the next
                // starts at "bb".
                width += glyph.advance;
                continue;
            }
            // Without a space on the line the word is split before the byte that did not fit.
            end = lastSpace >= 0 ? lastSpace : i;
            next = lastSpace >= 0 ? lastSpace + 1 : i;
            break;
        }
        drawText(text + start, x, y, font, color, end - start);
        widestLine = std::max(widestLine, font->getTextWidth(text + start, end - start));
        y += lineHeight;
        ++lines;
        // Both must be at the end: after a final newline only next is, and one more, empty line
        // follows.
        if (end == length && next == length)
            break;
        start = next;
    }
    if (widest)
        *widest = widestLine;
    if (height)
        *height = lines * lineHeight;
}

void drawPoint(int x, int y, const core::Color& color)
{
    drawPoint(core::Vec2(static_cast<float>(x), static_cast<float>(y)), color);
}

void drawLine(int x0, int y0, int x1, int y1, const core::Color& color)
{
    drawLine(core::Vec2(static_cast<float>(x0), static_cast<float>(y0)),
             core::Vec2(static_cast<float>(x1), static_cast<float>(y1)), color);
}

void drawLineAntialiased(int x0, int y0, int x1, int y1, const core::Color& color)
{
    drawLineAntialiased(core::Vec2(static_cast<float>(x0), static_cast<float>(y0)),
                        core::Vec2(static_cast<float>(x1), static_cast<float>(y1)), color);
}

// Takes two corners, whereas the integer fillRect below takes a position and a size.
void drawRect(int x0, int y0, int x1, int y1, const core::Color& color)
{
    drawRect(core::Vec2(static_cast<float>(x0), static_cast<float>(y0)),
             core::Vec2(static_cast<float>(x1), static_cast<float>(y1)), color);
}

void fillRect(int x, int y, int w, int h, const core::Color& color)
{
    fillRect(core::Vec2(static_cast<float>(x), static_cast<float>(y)),
             core::Vec2(static_cast<float>(w), static_cast<float>(h)), color);
}

void drawText(const char* text, int x, int y, Font* font, const core::Color& color, int maxChars)
{
    drawText(text, core::Vec2(static_cast<float>(x), static_cast<float>(y)), font, color, maxChars);
}

void vertexPosition(float x, float y)
{
    vertexPosition(x, y, 0);
}

void vertexPosition(float x, float y, float z)
{
    setVertex(*allocVertices(1), x, y, z, 0, 0, core::Color(255, 255, 255, 255));
    // Remembered as an index so that vertexColor and vertexTexcoord still find the vertex after
    // the buffer has grown.
    s_frontEnd.current = s_frontEnd.pending - 1;
}

void vertexColor(const core::Color& color)
{
    if (s_frontEnd.current >= 0)
        s_frontEnd.vertices[s_frontEnd.current].color = color;
}

void vertexTexcoord(float u, float v)
{
    if (s_frontEnd.current >= 0)
        s_frontEnd.vertices[s_frontEnd.current].texcoord = core::Vec2(u, v);
}

// Neither flushes nor clears the key, so later shapes with the same key join the same batch.
void endShape()
{
    s_frontEnd.current = -1;
}

} // namespace immediate
} // namespace engine
