// The immediate-mode front end: a process-wide batcher of 2D (and some 3D) shapes, images and
// text with a stack of drawing states. Vertices of one key (primitive type, texture, 3D flag)
// collect in a pending batch that goes to the bound ImmediateMode back end in one call when the
// key or the drawing state changes. Main thread only.
//
// Positions are pixels of the target, y down, except for the 3D shapes, whose transform is the
// whole projection. Before the first resetState the first operation that needs a state resets
// to the back end's screen size (0 x 0 without one); with no back end a flush drops the batch.
#pragma once

#include "core/src/Color"
#include "core/src/Mat"
#include "core/src/Vec"

namespace engine {

class Font;
class ImmediateMode;
class RenderableTexture;

namespace immediate {

struct Vertex
{
    core::Vec3 position;
    core::Vec2 texcoord;
    core::Color color;
};

static_assert(sizeof(Vertex) == 24, "an immediate-mode vertex is 24 bytes");

struct State
{
    core::Mat4 transform;
    float lineWidth;
    // Pixels, y down.
    int clipX0;
    int clipY0;
    int clipX1;
    int clipY1;
    int blendMode;          // BlendMode: Opaque 0 .. PremultipliedAlpha 6
    int textureFilter;      // TextureFilter: Nearest 0 .. Anisotropic 5
    int textureAddressMode; // TextureAddressMode: Wrap 0 .. ClampU_WrapV_ClampW 5
};

static_assert(sizeof(State) == 96, "an immediate-mode state is 96 bytes");

enum PrimitiveType
{
    PrimitiveNone = -1,
    Points = 0,
    Lines = 1,
    LinesAntialiased = 2,
    Triangles = 3,
    Quads = 4,
};

// Binding and frame.
// Binds the back end (null unbinds), empties the batch and the state stack and frees the
// vertex buffer.
void init(ImmediateMode* backEnd);
ImmediateMode* getBackEnd();
// One state: identity, line width 1, clip (0, 0, width, height), Translucent, Linear_MipNearest,
// Wrap. The back end is not told.
void resetState(int width, int height);
void beginDraw();
void endDraw();
void flush();

// State. Every change flushes first, so queued vertices keep the state they were queued under.
void setTransform(const core::Mat4& transform);
void setIdentityTransform();
// Each makes the top transform transform x M: with row vectors M applies after it.
void translate(float x, float y, float z);
void scale(float x, float y, float z);
// The axis is used as given, not normalised.
void rotate(float angle, float x, float y, float z);
void setLineWidth(float width);
void setBlendMode(int mode);
void setTextureFilterMode(int filter);
void setTextureAddressMode(int mode);
// Each value clamped into the current clip rectangle.
void clipTo(int x0, int y0, int x1, int y1);
void resetClip();
void getClipRect(int& x0, int& y0, int& x1, int& y1);
// A copy of the top state; nothing is flushed or passed on.
void pushState();
// False, with nothing changed, when only one state is left; otherwise the new top's clip and
// modes go to the back end.
bool popState();

// Batches.
// Flushes when the key differs, then takes it. The batch shares its texture (textures live
// under shared handles) until the flush, so one whose last other handle goes meanwhile stays
// alive for the drawing.
void beginShape(int type, RenderableTexture* texture, bool is3D);
// Reserves n vertices at the end of the batch; the buffer grows in steps of 4096 and never
// shrinks. The pointer is valid until the next reservation.
Vertex* allocVertices(int n);
// Vertices the buffer holds, pending or not.
int getVertexCapacity();

// Shapes.
void drawPoint(const core::Vec2& p, const core::Color& color);
void drawPoint3D(const core::Vec3& p, const core::Color& color);
void drawLine(const core::Vec2& a, const core::Vec2& b, const core::Color& color);
void drawLineAntialiased(const core::Vec2& a, const core::Vec2& b, const core::Color& color);
void drawLine3D(const core::Vec3& a, const core::Vec3& b, const core::Color& color);
// Outline through two opposite corners.
void drawRect(const core::Vec2& a, const core::Vec2& b, const core::Color& color);
// A position and a size.
void fillRect(const core::Vec2& p, const core::Vec2& size, const core::Color& color);
// A fan of n - 2 triangles from point 0; fewer than three points add nothing.
void fillPolygon(const core::Vec2* points, int n, const core::Color& color);
// 36 points, nine per corner arc, into out.
void makeRoundedRectOutline(float x, float y, float width, float height, float radius, core::Vec2* out);
void fillRoundedRect(float x, float y, float width, float height, float radius, const core::Color& color);
void fillRoundedRectAntialiased(float x, float y, float width, float height, float radius, const core::Color& color);

// Flags: bits 0-1 quarter turns clockwise (1 and 3 swap the size), 2 and 3 swap both texture
// coordinates; bit 2 mirrors u, bit 3 flips v.
void drawImage(RenderableTexture* texture, const core::Vec2& p, const core::Vec2& size, const core::Vec2& t0,
               const core::Vec2& t1, const core::Color& color, int flags);
void drawImageV(RenderableTexture* texture, const core::Vec2& p, const core::Vec2& size, const core::Color& color,
                int flags);
// The texel forms need the texture's size: a null texture, or one of width or height 0,
// draws nothing.
void drawImage(RenderableTexture* texture, int x, int y, const core::Color& color, int flags);
void drawImage(RenderableTexture* texture, int x, int y, int sx, int sy, int sw, int sh, const core::Color& color,
               int flags);
void drawImage(RenderableTexture* texture, int x, int y, int sx, int sy, int sw, int sh, int w, int h,
               const core::Color& color, int flags);

// The first min(length, maxChars) bytes; a newline moves the pen to the start x one line
// height down, then counts as a glyph like any other. A null font draws nothing.
void drawText(const char* text, const core::Vec2& p, Font* font, const core::Color& color, int maxChars);
// Word-wrapped lines no wider than maxWidth where the text allows; every line takes at least
// one byte. Reports the widest line and the total height when asked (0 for a null font).
void drawParagraph(const char* text, int x, int y, int maxWidth, Font* font, const core::Color& color,
                   int* widest = nullptr, int* height = nullptr);

// Integer forms of the shapes above.
void drawPoint(int x, int y, const core::Color& color);
void drawLine(int x0, int y0, int x1, int y1, const core::Color& color);
void drawLineAntialiased(int x0, int y0, int x1, int y1, const core::Color& color);
void drawRect(int x0, int y0, int x1, int y1, const core::Color& color);
void fillRect(int x, int y, int w, int h, const core::Color& color);
void drawText(const char* text, int x, int y, Font* font, const core::Color& color, int maxChars);

// Free-form shapes: vertices join the pending batch whatever its key, white with texture
// coordinates (0, 0) until set.
void vertexPosition(float x, float y);
void vertexPosition(float x, float y, float z);
// On the current vertex; nothing without one.
void vertexColor(const core::Color& color);
void vertexTexcoord(float u, float v);
// Forgets the current vertex; a flush does too.
void endShape();

} // namespace immediate

} // namespace engine
