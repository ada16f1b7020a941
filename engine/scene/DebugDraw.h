// Wire figures and texts that any code queues for the current frame without holding a renderer.
// Figures become line records when they are queued; the renderer's flush at the end of each
// scene draws every queue through immediate mode and empties it, and a frame without a scene
// drops them at its end.
#pragma once

#include "core/src/Array"
#include "core/src/Color"
#include "core/src/Geometry"
#include "core/src/Mat"
#include "core/src/String"
#include "core/src/Vec"

namespace engine {

class Font;

struct DebugDrawPoint
{
    core::Vec3 position;
    core::Color color;
};

struct DebugDrawLine
{
    core::Vec3 from;
    core::Vec3 to;
    core::Color color;
};

// Pixels, y down.
struct DebugDrawLine2D
{
    float x0, y0, x1, y1;
    core::Color color;
};

// A 2D text holds its pixel position in x and y and its scale (always 1.0) in z; a 3D text its
// world position.
struct DebugDrawText
{
    core::String text;
    float x, y, z;
    core::Color color;
};

namespace DebugDraw {

struct Rect
{
    core::Vec2 min;
    core::Vec2 max;
};

// The five queues, filled by the functions below at any time and emptied by the flush.
const core::Array<DebugDrawPoint>& points();
const core::Array<DebugDrawLine>& lines();
const core::Array<DebugDrawLine2D>& lines2D();
const core::Array<DebugDrawText>& texts();
const core::Array<DebugDrawText>& texts3D();

// Empties every queue; the capacities stay for the next frame.
void clearQueues();

void drawPoint(const core::Vec3& position, const core::Color& color);
void drawLine2(const core::Vec2& from, const core::Vec2& to, const core::Color& color);
void drawLine3(const core::Vec3& from, const core::Vec3& to, const core::Color& color);
// Four 2D lines around the rectangle.
void drawBox2(const core::Vec2& min, const core::Vec2& max, const core::Color& color);
void drawBox2OfRect(const Rect& rect, const core::Color& color);
// The 12 edges of the axis-aligned box, each corner transformed.
void drawBox3(const core::Vec3& min, const core::Vec3& max, const core::Mat4x3& transform, const core::Color& color);
void drawBox3Untransformed(const core::Vec3& min, const core::Vec3& max, const core::Color& color);
void drawBounds(const core::Box& box, const core::Color& color);
void drawBoundsTransformed(const core::Box& box, const core::Mat4x3& transform, const core::Color& color);
// segments latitude rings from the bottom pole and twice as many meridians: 4 x segments^2
// lines; nothing for segments <= 0.
void drawSphereTransformed(const core::Vec3& centre, float radius, const core::Mat4x3& transform,
                           const core::Color& color, int segments);
void drawSphere(const core::Vec3& centre, float radius, const core::Color& color, int segments);
// Along local Z, the cylinder from -height/2 to height/2 with caps of the radius: 136 lines.
void drawCapsule(float height, float radius, const core::Mat4x3& transform, const core::Color& color);
// The base ring in local z = 0 and the apex at (0, 0, height): 2 x segments lines.
void drawConeTransformed(float height, float radius, const core::Mat4x3& transform, const core::Color& color,
                         int segments);
// Two axis lines of the size and four diagonals.
void drawStarTransformed(const core::Mat4x3& transform, float size, const core::Color& color);
void drawStar(const core::Vec3& position, float size, const core::Color& color);
// Along local +Z; the aspect scales the y extent. 12 lines.
void drawFrustum(const core::Mat4x3& transform, float fov, float aspect, float nearZ, float farZ,
                 const core::Color& color);
// The transform's three axes from its translation, scaled by the length: red, green, blue.
void drawBase(const core::Mat4x3& transform, float length);
// The built-in figure, scaled by size / 50.8: 33 lines.
void drawWireFigure(const core::Mat4x3& transform, float size, const core::Color& color);
// The text is copied; null reads as "". drawText is the profiler's drawing function.
void drawText(const char* text, const core::Vec2& position, const core::Color& color);
void drawText3D(const char* text, const core::Vec3& position, const core::Color& color);

// Draws every queue through immediate mode, then empties them: the points and 3D lines under
// the view-projection, then the 2D lines and texts, then the 3D texts in front of the camera
// at their projected pixels. Leaves the back end's clip at the whole target and the top
// transform at identity. Without a back end or a font it draws what it can; the queues are
// emptied all the same.
void flush(const core::Mat4& viewProjection, Font* font);

// A frame's bounds, called by every back end's beginRender and endRender: a frame in which no
// scene flushed the queues (2D only, a menu, a lost device) drops what they hold at its end, so
// figures never pile up. After a frame that rendered a scene, what was queued after it waits
// for the next scene.
void beginFrame();
void endFrame();

} // namespace DebugDraw

} // namespace engine
