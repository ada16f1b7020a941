/*
 * Breaks figures into records in five global queues and draws them together when a scene ends. The
 * ends of 3D lines are moved to world space as they are queued, so flush needs only the
 * view-projection. flush makes one pass for points and 3D lines and a second, in pixels, for 2D
 * lines and both kinds of text, then empties the queues. It also raises a flag that tells endFrame
 * to keep whatever was queued later. Nothing here locks, so callers must not queue from several
 * threads at once.
 */
#include "engine/scene/DebugDraw.h"

#include "engine/scene/Immediate.h"
#include "engine/scene/ImmediateMode.h"

#include <climits>
#include <cmath>

namespace engine {
namespace DebugDraw {

// The queues, defined among the engine's lists in Globals.cpp for their order of construction.
extern core::Array<DebugDrawPoint> g_points;
extern core::Array<DebugDrawLine> g_lines;
extern core::Array<DebugDrawLine2D> g_lines2D;
extern core::Array<DebugDrawText> g_texts;
extern core::Array<DebugDrawText> g_texts3D;

// Returns the live queue, not a copy: the next draw call or flush changes what the reference
// shows.
const core::Array<DebugDrawPoint>& points()
{
    return g_points;
}

const core::Array<DebugDrawLine>& lines()
{
    return g_lines;
}

const core::Array<DebugDrawLine2D>& lines2D()
{
    return g_lines2D;
}

const core::Array<DebugDrawText>& texts()
{
    return g_texts;
}

const core::Array<DebugDrawText>& texts3D()
{
    return g_texts3D;
}

namespace {

const float kPi = 3.14159265f;

const core::Color kRed(255, 0, 0, 255);
const core::Color kGreen(0, 255, 0, 255);
const core::Color kBlue(0, 0, 255, 255);

// One 3D line between two local points, both transformed.
void line(const core::Vec3& from, const core::Vec3& to, const core::Mat4x3& transform, const core::Color& color)
{
    g_lines.push_back(DebugDrawLine{from * transform, to * transform, color});
}

void queueText(core::Array<DebugDrawText>& queue, const char* text, float x, float y, float z, const core::Color& color)
{
    queue.push_back(DebugDrawText{core::String(text ? text : ""), x, y, z, color});
}

// The wire figure's points (before scaling) and edges.
const float kFigurePoints[27][3] = {
    {10.9f, 20.2f, -25.4f}, {10.9f, 20.2f, 25.4f},   {10.9f, -20.2f, 25.4f},  {10.9f, -20.2f, -25.4f},
    {-10.9f, 20.2f, -25.4f}, {-10.9f, 20.2f, 25.4f}, {-10.9f, -20.2f, 25.4f}, {-10.9f, -20.2f, -25.4f},
    {10.9f, -10.3f, 50.7f}, {10.9f, -5.5f, 25.4f},   {10.9f, 5.5f, 25.4f},    {10.9f, 10.3f, 50.7f},
    {-10.9f, -10.3f, 50.7f}, {-10.9f, -5.5f, 25.4f}, {-10.9f, 5.5f, 25.4f},   {-10.9f, 10.3f, 50.7f},
    {0, 20.2f, 25.4f},      {0, 31.7f, 36.9f},       {0, 47.9f, 36.9f},       {0, 59.4f, 25.4f},
    {0, 59.4f, 11.5f},      {0, 47.9f, 0},           {0, 59.4f, -11.5f},      {0, 59.4f, -25.4f},
    {0, 47.9f, -36.9f},     {0, 31.7f, -36.9f},      {0, 20.2f, -25.4f},
};

// Index pairs into kFigurePoints, one line each: 12 for the box of points 0 to 7, 10 for points 8
// to 15 and a closed loop of 11 through points 16 to 26. An index must stay below 27, since
// drawWireFigure looks points up unchecked.
const int kFigureEdges[33][2] = {
    {0, 1},   {1, 2},   {2, 3},   {3, 0},   {4, 5},   {5, 6},   {6, 7},   {7, 4},   {0, 4},   {1, 5},   {2, 6},
    {3, 7},   {8, 9},   {10, 11}, {11, 8},  {12, 13}, {14, 15}, {15, 12}, {8, 12},  {11, 15}, {9, 13},  {10, 14},
    {16, 17}, {17, 18}, {18, 19}, {19, 20}, {20, 21}, {21, 22}, {22, 23}, {23, 24}, {24, 25}, {25, 26}, {16, 26},
};

// Whether a scene flushed the queues since the frame began.
bool s_flushedThisFrame = false;

} // namespace

// A new queue has to be added here too, or its records would be drawn again by every later scene.
void clearQueues()
{
    g_points.resize(0);
    g_lines.resize(0);
    g_lines2D.resize(0);
    g_texts.resize(0);
    g_texts3D.resize(0);
}

void drawPoint(const core::Vec3& position, const core::Color& color)
{
    g_points.push_back(DebugDrawPoint{position, color});
}

void drawLine2(const core::Vec2& from, const core::Vec2& to, const core::Color& color)
{
    g_lines2D.push_back(DebugDrawLine2D{from.x, from.y, to.x, to.y, color});
}

void drawLine3(const core::Vec3& from, const core::Vec3& to, const core::Color& color)
{
    g_lines.push_back(DebugDrawLine{from, to, color});
}

void drawBox2(const core::Vec2& min, const core::Vec2& max, const core::Color& color)
{
    drawLine2(core::Vec2(min.x, min.y), core::Vec2(max.x, min.y), color);
    drawLine2(core::Vec2(max.x, min.y), core::Vec2(max.x, max.y), color);
    drawLine2(core::Vec2(max.x, max.y), core::Vec2(min.x, max.y), color);
    drawLine2(core::Vec2(min.x, max.y), core::Vec2(min.x, min.y), color);
}

void drawBox2OfRect(const Rect& rect, const core::Color& color)
{
    drawBox2(rect.min, rect.max, color);
}

void drawBox3(const core::Vec3& min, const core::Vec3& max, const core::Mat4x3& transform, const core::Color& color)
{
    // Corner i takes max in x for bit 0, in y for bit 1, in z for bit 2.
    core::Vec3 corners[8];
    for (int i = 0; i < 8; ++i) {
        core::Vec3 local((i & 1) ? max.x : min.x, (i & 2) ? max.y : min.y, (i & 4) ? max.z : min.z);
        corners[i] = local * transform;
    }
    // The two corners of an edge differ in one bit: the first four pairs in bit 0 (along x), the
    // next four in bit 1 (y), the last four in bit 2 (z). The corners are already transformed, so
    // the lines skip line(), which would transform them again.
    static const int kEdges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                      {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    for (const auto& edge : kEdges)
        g_lines.push_back(DebugDrawLine{corners[edge[0]], corners[edge[1]], color});
}

void drawBox3Untransformed(const core::Vec3& min, const core::Vec3& max, const core::Color& color)
{
    drawBox3(min, max, core::Mat4x3(), color);
}

void drawBounds(const core::Box& box, const core::Color& color)
{
    drawBox3(box.min, box.max, core::Mat4x3(), color);
}

void drawBoundsTransformed(const core::Box& box, const core::Mat4x3& transform, const core::Color& color)
{
    drawBox3(box.min, box.max, transform, color);
}

// With n = 4 the rings sit at 0, 45, 90 and 135 degrees with 8 sides each, 32 lines, and 8
// meridians of 4 pieces add another 32, which makes 4 x 4^2 = 64.
void drawSphereTransformed(const core::Vec3& c, float r, const core::Mat4x3& transform, const core::Color& color,
                           int n)
{
    if (n <= 0)
        return;
    const float ringStep = kPi / n;
    const float sideStep = 2 * kPi / (2 * n);
    // Rings from the bottom pole; the first has radius 0.
    for (int i = 0; i < n; ++i) {
        const float t = i * ringStep;
        // p runs round the local y axis and t climbs from the bottom pole, where y is c.y - r. k =
        // 2n comes back to the angle of k = 0, which closes the ring.
        auto ringPoint = [&](int k) {
            const float p = k * sideStep;
            return core::Vec3(c.x + r * std::sin(t) * std::cos(p), c.y - r * std::cos(t),
                              c.z + r * std::sin(t) * std::sin(p));
        };
        for (int k = 0; k < 2 * n; ++k)
            line(ringPoint(k), ringPoint(k + 1), transform, color);
    }
    // Meridians from the bottom pole to the top one.
    for (int j = 0; j < 2 * n; ++j) {
        const float p = j * sideStep;
        auto meridianPoint = [&](int k) {
            const float t = k * ringStep;
            return core::Vec3(c.x + r * std::cos(p) * std::sin(t), c.y - r * std::cos(t),
                              c.z + r * std::sin(p) * std::sin(t));
        };
        for (int k = 0; k < n; ++k)
            line(meridianPoint(k), meridianPoint(k + 1), transform, color);
    }
}

void drawSphere(const core::Vec3& centre, float radius, const core::Color& color, int segments)
{
    drawSphereTransformed(centre, radius, core::Mat4x3(), color, segments);
}

// p(k) steps round the axis by 45 degrees and t(j) climbs a cap by 22.5. The 136 lines are 8
// sides, 4 x 8 x 2 ring pieces and 4 x 8 x 2 arc pieces. With h = 2 and r = 0.5 the sides run from
// z = -1 to 1 and the caps end at -1.5 and 1.5, so h does not include the caps.
void drawCapsule(float h, float r, const core::Mat4x3& transform, const core::Color& color)
{
    const float half = h / 2;
    auto p = [](int k) { return k * 2 * kPi / 8; };
    auto t = [](int j) { return j * kPi / 8; };
    for (int k = 0; k < 8; ++k) {
        const float x = r * std::cos(p(k)), y = r * std::sin(p(k));
        line(core::Vec3(x, y, half), core::Vec3(x, y, -half), transform, color);
    }
    for (int j = 0; j < 4; ++j) {
        const float z = half + r * std::sin(t(j));
        const float radius = r * std::cos(t(j));
        for (int k = 0; k < 8; ++k) {
            const float x0 = radius * std::cos(p(k)), y0 = radius * std::sin(p(k));
            const float x1 = radius * std::cos(p(k + 1)), y1 = radius * std::sin(p(k + 1));
            line(core::Vec3(x0, y0, z), core::Vec3(x1, y1, z), transform, color);
            line(core::Vec3(x0, y0, -z), core::Vec3(x1, y1, -z), transform, color);
        }
    }
    // Eight arcs per cap, in four pieces each. j + 1 = 4 is 90 degrees, where the cosine falls to
    // about zero and the arcs meet at the pole; sign mirrors the upper cap to the lower one.
    for (int j = 0; j < 4; ++j) {
        for (int k = 0; k < 8; ++k) {
            auto arcPoint = [&](int jj, float sign) {
                return core::Vec3(r * std::cos(t(jj)) * std::cos(p(k)), r * std::cos(t(jj)) * std::sin(p(k)),
                                  sign * (half + r * std::sin(t(jj))));
            };
            line(arcPoint(j, 1), arcPoint(j + 1, 1), transform, color);
            line(arcPoint(j, -1), arcPoint(j + 1, -1), transform, color);
        }
    }
}

void drawConeTransformed(float height, float radius, const core::Mat4x3& transform, const core::Color& color,
                         int n)
{
    const core::Vec3 apex(0, 0, height);
    // The division by n happens only when the loop below calls this, so n of 0 or less queues
    // nothing and needs no check.
    auto ringPoint = [&](int i) {
        const float a = i * 2 * kPi / n;
        return core::Vec3(radius * std::sin(a), radius * std::cos(a), 0);
    };
    for (int i = 0; i < n; ++i) {
        line(ringPoint(i), ringPoint(i + 1), transform, color);
        line(ringPoint(i), apex, transform, color);
    }
}

void drawStarTransformed(const core::Mat4x3& transform, float size, const core::Color& color)
{
    // For size 2, a is 1 and b is 0.7: the axis lines are 2 long, and each diagonal crosses a cube
    // of side 1.4, which makes it about 2.4 long. No line runs along z.
    const float a = size / 2;
    const float b = 0.7f * a;
    line(core::Vec3(-a, 0, 0), core::Vec3(a, 0, 0), transform, color);
    line(core::Vec3(0, -a, 0), core::Vec3(0, a, 0), transform, color);
    line(core::Vec3(-b, -b, -b), core::Vec3(b, b, b), transform, color);
    line(core::Vec3(b, -b, -b), core::Vec3(-b, b, b), transform, color);
    line(core::Vec3(-b, -b, b), core::Vec3(b, b, -b), transform, color);
    line(core::Vec3(b, -b, b), core::Vec3(-b, b, -b), transform, color);
}

void drawStar(const core::Vec3& position, float size, const core::Color& color)
{
    drawStarTransformed(core::Mat4x3::makeTranslation(position.x, position.y, position.z), size, color);
}

void drawFrustum(const core::Mat4x3& transform, float fov, float aspect, float nearZ, float farZ,
                 const core::Color& color)
{
    // fov is the full angle across x, in radians. For fov = pi / 2, e is 1, so at z = 10 with
    // aspect 0.75 the corners lie 10 to either side in x and 7.5 in y.
    const float e = std::tan(fov / 2);
    // Goes round the rectangle, so (i + 1) % 4 is the neighbour and corner 3 joins back to 0. The
    // points come out transformed, ready for drawLine3.
    auto corners = [&](float z, core::Vec3* out) {
        out[0] = core::Vec3(-e * z, e * aspect * z, z) * transform;
        out[1] = core::Vec3(e * z, e * aspect * z, z) * transform;
        out[2] = core::Vec3(e * z, -e * aspect * z, z) * transform;
        out[3] = core::Vec3(-e * z, -e * aspect * z, z) * transform;
    };
    core::Vec3 nearCorners[4], farCorners[4];
    corners(nearZ, nearCorners);
    corners(farZ, farCorners);
    for (int i = 0; i < 4; ++i)
        drawLine3(nearCorners[i], nearCorners[(i + 1) % 4], color);
    for (int i = 0; i < 4; ++i)
        drawLine3(farCorners[i], farCorners[(i + 1) % 4], color);
    for (int i = 0; i < 4; ++i)
        drawLine3(nearCorners[i], farCorners[i], color);
}

void drawBase(const core::Mat4x3& transform, float length)
{
    // Points multiply the matrix from the left, so rows 0, 1 and 2 are the images of the local x,
    // y and z axes. They are not normalised: a transform that doubles x also doubles the red line.
    const core::Vec3 origin = transform.translation();
    drawLine3(origin, origin + length * transform.row(0), kRed);
    drawLine3(origin, origin + length * transform.row(1), kGreen);
    drawLine3(origin, origin + length * transform.row(2), kBlue);
}

void drawWireFigure(const core::Mat4x3& transform, float size, const core::Color& color)
{
    // Sizes the figure by the z extent of its box, -25.4 to 25.4: with size 1 the box is 1 long in
    // z.
    const float scale = size / 50.8f;
    auto point = [&](int i) {
        return core::Vec3(kFigurePoints[i][0] * scale, kFigurePoints[i][1] * scale, kFigurePoints[i][2] * scale);
    };
    for (const auto& edge : kFigureEdges)
        line(point(edge[0]), point(edge[1]), transform, color);
}

void drawText(const char* text, const core::Vec2& position, const core::Color& color)
{
    queueText(g_texts, text, position.x, position.y, 1.0f, color);
}

void drawText3D(const char* text, const core::Vec3& position, const core::Color& color)
{
    queueText(g_texts3D, text, position.x, position.y, position.z, color);
}

namespace {

// A projected pixel as an int, clamped in float first: a text beside the camera plane lands
// far outside, not in an overflowed conversion.
int pixel(float v)
{
    // 2^24 is well inside a 32-bit int, so the cast is defined after the clamp. NaN fails the
    // first comparison and becomes -limit.
    const float limit = 16777216.0f;
    return static_cast<int>(v >= -limit ? (v <= limit ? v : limit) : -limit);
}

} // namespace

void flush(const core::Mat4& viewProjection, Font* font)
{
    immediate::flush();
    // The back end takes the scene's viewport at beginDraw: the clip is the whole of it, not the
    // viewport of an earlier draw (a scene into a target before this one).
    immediate::beginDraw();
    int width = 0;
    int height = 0;
    if (ImmediateMode* backEnd = immediate::getBackEnd()) {
        backEnd->getScreenSize(width, height);
        backEnd->setClipRect(0, 0, width, height);
    }
    immediate::setTransform(viewProjection);
    // The loops read the queues in place, so nothing they call may queue more figures.
    for (const DebugDrawPoint& point : g_points)
        immediate::drawPoint3D(point.position, point.color);
    for (const DebugDrawLine& line : g_lines)
        immediate::drawLine3D(line.from, line.to, line.color);
    immediate::endDraw();

    // From here on coordinates are pixels, so the view-projection must be replaced first; the 3D
    // texts are projected by hand below.
    immediate::setIdentityTransform();
    immediate::beginDraw();
    for (const DebugDrawLine2D& line : g_lines2D)
        immediate::drawLine(core::Vec2(line.x0, line.y0), core::Vec2(line.x1, line.y1), line.color);
    for (const DebugDrawText& text : g_texts)
        immediate::drawText(text.text.c_str(), core::Vec2(text.x, text.y), font, text.color, INT_MAX);
    for (const DebugDrawText& text : g_texts3D) {
        const core::Vec4 p = core::Vec4(text.x, text.y, text.z, 1) * viewProjection;
        // The negated test also skips a NaN w, along with points on or behind the camera plane, so
        // the divisions below see only w above 0.
        if (!(p.w > 0))
            continue;
        // Maps -1 to 1 onto the screen, with y turned over because pixels count down. At 800 x
        // 600, x / w = 0.5 gives (0.25 + 0.5) * 800 = 600 and y / w = 0.5 gives (0.5 - 0.25) * 600
        // = 150.
        const int sx = pixel((p.x / p.w * 0.5f + 0.5f) * static_cast<float>(width));
        const int sy = pixel((0.5f - p.y / p.w * 0.5f) * static_cast<float>(height));
        immediate::drawText(text.text.c_str(), sx, sy, font, text.color, INT_MAX);
    }
    immediate::endDraw();

    // Has to wait until both passes have read the queues.
    clearQueues();
    s_flushedThisFrame = true;
}

void beginFrame()
{
    s_flushedThisFrame = false;
}

void endFrame()
{
    if (!s_flushedThisFrame)
        clearQueues();
    // Lowered here as well as in beginFrame, so a flush counts for one frame only.
    s_flushedThisFrame = false;
}

} // namespace DebugDraw
} // namespace engine
