/*
 * Streams immediate-mode shapes into the context's dynamic vertex buffer and draws them with a few
 * fixed shaders. beginDraw and endDraw bracket a block with the viewport and the scissor test;
 * within it flush draws points, lines, triangles and quads, and two overlay paths draw wide lines
 * and rounded rectangles without depth. The blend, filter and address modes live in members and
 * are read again at the draws that use them, because the device's own state may have changed in
 * between. Each path sets its declaration, shaders, states and constants first, then allocates
 * vertices, fills them and draws.
 */
#include "engine/d3d9/ImmediateModeD3D9.h"

#include "core/src/Color"
#include "core/src/Vec"
#include "d3d/Device.h"
#include "d3d/Sampler.h"
#include "engine/d3d9/RenderContextD3D9.h"
#include "engine/d3d9/RendererD3D9.h"
#include "engine/d3d9/RenderableTextureD3D9.h"
#include "engine/render/ScreenMath.h"
#include "engine/scene/Immediate.h"
#include "engine/scene/Renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace engine {

const char* const ImmediateModeD3D9::kVertexShaderSource =
    "float4x4 g_transform;\n"
    "void main(float3 position : POSITION, float2 texcoord : TEXCOORD0, float4 color : COLOR0,\n"
    "          out float4 outPosition : POSITION, out float2 outTexcoord : TEXCOORD0,\n"
    "          out float4 outColor : COLOR0)\n"
    "{\n"
    "    outPosition = mul(g_transform, float4(position, 1.0));\n"
    "    outTexcoord = texcoord;\n"
    "    outColor = color;\n"
    "}\n";

const char* const ImmediateModeD3D9::kColourPixelShaderSource =
    "float4 main(float4 color : COLOR0) : COLOR0\n"
    "{\n"
    "    return color;\n"
    "}\n";

const char* const ImmediateModeD3D9::kTexturePixelShaderSource =
    "sampler2D g_tex;\n"
    "float4 main(float2 texcoord : TEXCOORD0, float4 color : COLOR0) : COLOR0\n"
    "{\n"
    "    return tex2D(g_tex, texcoord) * color;\n"
    "}\n";

const char* const ImmediateModeD3D9::kShaderFile = "shaders/d3d9/immediate_mode.hlsl";

namespace {

using d3d::VertexElementType;
using d3d::VertexElementUsage;
using d3d9::RenderState;

// 12 + 8 + 4 = 24 bytes with no padding. flush writes the parts in this order and the batch
// declaration describes them in the same order, so all three change together.
static_assert(sizeof(core::Vec3) + sizeof(core::Vec2) + sizeof(uint32_t) == ImmediateModeD3D9::kVertexSize,
              "a batch vertex is a position, texture coordinates and a D3DCOLOR");

// Both tables are indexed by the batch primitive, so its constants must run from 0 to 3 as points,
// lines, triangles, quads. flush rejects other values before it reads them.
const int kVerticesPerPrimitive[4] = {1, 2, 3, 4};
const uint32_t kPrimitiveTypes[4] = {d3d9::PrimitiveType::PointList, d3d9::PrimitiveType::LineList,
                                     d3d9::PrimitiveType::TriangleList, RenderContextD3D9::kQuadList};

// Pixels (y down) of the screen to clip space. Direct3D 9 samples pixels at integer
// coordinates: points and lines land there as they are, filled shapes move half a pixel left
// and up so that a pixel's square [i, i + 1] is covered when its middle is.
core::Mat4 pixelMatrix(int width, int height, bool filled)
{
    // A size of 0 counts as 1, which keeps the divisions finite. At a width of 800 a pixel is 2 /
    // 800 = 0.0025 wide in clip space, so the filled offset of -1 - 1 / 800 lies half a pixel
    // further left; the y offset grows by 1 / h, which is up.
    const float w = float(std::max(width, 1));
    const float h = float(std::max(height, 1));
    return filled ? immediatePixelMatrix(w, h, -1.0f - 1.0f / w, 1.0f + 1.0f / h)
                  : immediatePixelMatrix(w, h, -1.0f, 1.0f);
}

uint32_t d3dColor(const core::Color& c)
{
    // Alpha goes first because a D3DCOLOR keeps it in the highest byte: opaque red becomes
    // 0xFFFF0000.
    return d3d9::colorArgb(c.a, c.r, c.g, c.b);
}

// Returns the position after the copied floats, so that calls can be chained through one vertex
// and on into the next.
uint8_t* putFloats(uint8_t* out, const float* values, int count)
{
    std::memcpy(out, values, sizeof(float) * size_t(count));
    return out + sizeof(float) * size_t(count);
}

uint8_t* putColor(uint8_t* out, const core::Color& color)
{
    const uint32_t packed = d3dColor(color);
    std::memcpy(out, &packed, sizeof(packed));
    return out + sizeof(packed);
}

// One corner of a line's quad: its position, both endpoints and the colour.
uint8_t* putLineVertex(uint8_t* out, float x, float y, const float endpoints[4], const core::Color& color)
{
    // 2 floats, 4 floats and a colour make 8 + 16 + 4 = 28 bytes, which must stay equal to
    // kLineVertexSize. The endpoints fill the two texture coordinate elements of the line
    // declaration.
    const float position[2] = {x, y};
    out = putFloats(out, position, 2);
    out = putFloats(out, endpoints, 4);
    return putColor(out, color);
}

} // namespace

ImmediateModeD3D9::ImmediateModeD3D9(RenderContextD3D9* context)
    : BatchedImmediateMode(context->getWidth(), context->getHeight()), m_context(context)
{
    // The elements are added in the order of the bytes in a vertex; no offset is passed, so the
    // order of the calls matters.
    m_batchDeclaration.reset(new d3d::VertexDeclaration());
    m_batchDeclaration->addElement(0, VertexElementType::Float3, VertexElementUsage::Position);
    m_batchDeclaration->addElement(0, VertexElementType::Float2, VertexElementUsage::TexCoord);
    m_batchDeclaration->addElement(0, VertexElementType::Color, VertexElementUsage::Color);
    m_batchDeclaration->create();
    m_batchVertexShader.reset(new d3d::VertexShader(kVertexShaderSource, "main", nullptr, 0));
    m_colourPixelShader.reset(new d3d::PixelShader(kColourPixelShaderSource, "main", nullptr, 0));
    m_texturePixelShader.reset(new d3d::PixelShader(kTexturePixelShaderSource, "main", nullptr, 0));

    m_lineDeclaration.reset(new d3d::VertexDeclaration());
    m_lineDeclaration->addElement(0, VertexElementType::Float2, VertexElementUsage::Position);
    // The first pair of texture coordinates carries the segment's start and the second its end,
    // the same for all four corners, so that interpolation leaves them unchanged across the quad.
    m_lineDeclaration->addElement(0, VertexElementType::Float2, VertexElementUsage::TexCoord);
    m_lineDeclaration->addElement(0, VertexElementType::Float2, VertexElementUsage::TexCoord);
    m_lineDeclaration->addElement(0, VertexElementType::Color, VertexElementUsage::Color);
    m_lineDeclaration->create();
    m_lineVertexShader.reset(new d3d::VertexShader(kShaderFile, "line_vs", nullptr, d3d::Shader::FromFile));
    m_linePixelShader.reset(new d3d::PixelShader(kShaderFile, "line_ps", nullptr, d3d::Shader::FromFile));
    m_roundedRectVertexShader.reset(
        new d3d::VertexShader(kShaderFile, "rounded_rect_vs", nullptr, d3d::Shader::FromFile));
    m_roundedRectPixelShader.reset(
        new d3d::PixelShader(kShaderFile, "rounded_rect_ps", nullptr, d3d::Shader::FromFile));
    // Registration comes last: if a declaration or shader above throws, the front end has not been
    // given a pointer to a half-built object.
    immediate::init(this);
}

ImmediateModeD3D9::~ImmediateModeD3D9()
{
    // Another back end may have registered since; only this object's own registration is
    // withdrawn.
    if (immediate::getBackEnd() == this)
        immediate::init(nullptr);
}

void ImmediateModeD3D9::beginDraw()
{
    // With no viewport to take, the scissor test and blending stay as they were.
    const Renderer::Viewport* viewport = takeViewport();
    if (!viewport)
        return;
    const Renderer::Viewport& v = *viewport;
    // Direct3D 9 takes no viewport reaching past its target (a scene's smaller one, or a 2D
    // target's): the part within it, which is what a device that refused the call would keep.
    const d3d::Device& device = *m_context->getDevice();
    // A target size that is not positive gives nothing to clip against, so the viewport then goes
    // through as it is.
    const int targetWidth = device.getTargetWidth(), targetHeight = device.getTargetHeight();
    const Renderer::Viewport clipped =
        targetWidth > 0 && targetHeight > 0 ? RendererD3D9::clipViewport(v, targetWidth, targetHeight) : v;
    m_context->setViewport(clipped.x, clipped.y, clipped.width, clipped.height);
    // setClipRect only stores the rectangle on the device; it cuts pixels while this test is on,
    // which endDraw ends.
    m_context->setRenderState(RenderState::ScissorTestEnable, 1);
    setBlendStates();
}

// Again at every draw: a 2D draw with a material inside the block sets its own blending.
void ImmediateModeD3D9::setBlendStates()
{
    m_context->setRenderState(RenderState::AlphaBlendEnable, 1);
    m_context->setBlendPair(m_blendMode);
}

void ImmediateModeD3D9::endDraw()
{
    m_context->setRenderState(RenderState::ScissorTestEnable, 0);
}

void ImmediateModeD3D9::setClipRect(int x0, int y0, int x1, int y1)
{
    m_context->getDevice()->setScissorRect(x0, y0, x1, y1);
}

void ImmediateModeD3D9::setBlendMode(int blendMode)
{
    // Blending stays on in immediate mode: Opaque is its pair (ONE, ZERO).
    m_context->setBlendPair(blendMode);
    // Kept so that setBlendStates can bring the pair back at a later draw.
    m_blendMode = blendMode;
}

void ImmediateModeD3D9::flush(int primitive, const immediate::Vertex* vertices, int count,
                              const core::Mat4& transform, bool is3D, RenderableTexture* texture)
{
    if (!vertices || primitive < BatchPoints || primitive > BatchQuads)
        return;
    // Vertices that do not complete a primitive are dropped: 8 vertices of triangles draw 2
    // triangles and leave 2 vertices unused.
    const int per = kVerticesPerPrimitive[primitive];
    if (count < per)
        return;
    // A texture object without a Direct3D texture behind it is treated like no texture, and the
    // batch draws in its vertex colours alone.
    d3d::BaseTexture* d3dTexture = texture ? static_cast<RenderableTextureD3D9*>(texture)->getTexture() : nullptr;
    m_context->setVertexDeclaration(m_batchDeclaration.get());
    m_context->setVertexShader(m_batchVertexShader.get());
    m_context->setPixelShader(d3dTexture ? m_texturePixelShader.get() : m_colourPixelShader.get());

    // Only 3D batches test and write depth. LessEqual lets a shape drawn later at the same depth
    // cover the earlier one.
    m_context->setRenderState(RenderState::ZEnable, is3D ? 1 : 0);
    m_context->setRenderState(RenderState::ZFunc, is3D ? d3d9::Cmp::LessEqual : d3d9::Cmp::Always);
    m_context->setRenderState(RenderState::ZWriteEnable, is3D ? 1 : 0);
    m_context->setRenderState(RenderState::CullMode, d3d9::Cull::Ccw);
    m_context->setRenderState(RenderState::AlphaTestEnable, 0);
    setBlendStates();

    const bool filled = primitive >= BatchTriangles;
    // The left matrix applies first: in 2D the front end's transform works in pixels and
    // pixelMatrix then takes the result to clip space. In 3D the transform must reach clip space
    // by itself.
    m_context->setMatrix("g_transform",
                         is3D ? transform : transform * pixelMatrix(m_screenWidth, m_screenHeight, filled));
    if (d3dTexture) {
        d3d::Sampler sampler;
        sampler.texture = d3dTexture;
        sampler.filter = static_cast<d3d::SamplerFilter>(m_textureFilter);
        sampler.addressMode = static_cast<d3d::SamplerAddress>(m_textureAddress);
        sampler.sRGB = false;
        m_context->setTexture("g_tex", sampler);
    }
    m_context->commitConstants();

    // The largest whole number of primitives that fits the buffer. With 1 MB, triangles take 3 *
    // 24 = 72 bytes and 14563 fit; quads take 96 bytes and 10922 fit, the same as
    // kMaxQuadsPerDraw.
    int maxPrimitives = RenderContextD3D9::kDynamicBufferSize / (per * kVertexSize);
    if (primitive == BatchQuads)
        maxPrimitives = std::min(maxPrimitives, kMaxQuadsPerDraw);
    const immediate::Vertex* next = vertices;
    int remaining = count;
    // Each chunk holds whole primitives, so none is split between draws: 25000 quads go out as
    // 10922, 10922 and 3156.
    while (remaining >= per) {
        const int primitives = std::min(remaining / per, maxPrimitives);
        const int n = primitives * per;
        uint8_t* out = static_cast<uint8_t*>(m_context->allocVertices(n * kVertexSize));
        if (!out)
            return;
        // Position and texture coordinates as they are; the colour bytes become a D3DCOLOR.
        for (int i = 0; i < n; ++i) {
            std::memcpy(out, &next[i].position, sizeof(core::Vec3));
            std::memcpy(out + sizeof(core::Vec3), &next[i].texcoord, sizeof(core::Vec2));
            out = putColor(out + sizeof(core::Vec3) + sizeof(core::Vec2), next[i].color);
        }
        m_context->drawVertices(kPrimitiveTypes[primitive], primitives);
        next += n;
        remaining -= n;
    }
}

void ImmediateModeD3D9::setOverlayStates()
{
    m_context->setRenderState(RenderState::ZEnable, 0);
    m_context->setRenderState(RenderState::ZWriteEnable, 0);
    // The corners may wind either way once a transform mirrors them, so culling stays off.
    m_context->setRenderState(RenderState::CullMode, d3d9::Cull::None);
    m_context->setRenderState(RenderState::AlphaTestEnable, 0);
    setBlendStates();
}

void ImmediateModeD3D9::drawLinesAntialiased(const immediate::Vertex* vertices, int count,
                                             const immediate::State& state, float lineWidth)
{
    // Two vertices make a line; an odd last one is ignored, and null vertices count as no lines.
    const int lines = vertices ? count / 2 : 0;
    if (lines <= 0)
        return;
    m_context->setVertexDeclaration(m_lineDeclaration.get());
    m_context->setVertexShader(m_lineVertexShader.get());
    m_context->setPixelShader(m_linePixelShader.get());
    setOverlayStates();

    const core::Mat4& t = state.transform;
    m_context->setMatrix("g_viewProjMatrix", t * pixelMatrix(m_screenWidth, m_screenHeight, false));
    m_context->setMatrix("g_viewMatrix", t);
    // The width in pixels of the target: scaled as the transform scales x.
    const float rowLength = std::sqrt(t(0, 0) * t(0, 0) + t(0, 1) * t(0, 1) + t(0, 2) * t(0, 2) + t(0, 3) * t(0, 3));
    // A transform that scales x by 2 has a first row of length 2, so a width of 3 reaches the
    // shader as 6.
    m_context->setConstant("g_lineWidth", lineWidth * rowLength);
    m_context->commitConstants();

    // Each quad reaches half the width and one more pixel beyond the segment on every side.
    const float e = lineWidth * 0.5f + 1.0f;
    // Counts lines, not vertices. 9362 lines of four 28-byte corners take 1048544 bytes, just
    // inside 1 MB.
    for (int first = 0; first < lines; first += kMaxLinesPerDraw) {
        const int n = std::min(kMaxLinesPerDraw, lines - first);
        uint8_t* out = static_cast<uint8_t*>(m_context->allocVertices(n * 4 * kLineVertexSize));
        if (!out)
            return;
        for (int i = 0; i < n; ++i) {
            const immediate::Vertex& v0 = vertices[2 * (first + i)];
            const immediate::Vertex& v1 = vertices[2 * (first + i) + 1];
            const float endpoints[4] = {v0.position.x, v0.position.y, v1.position.x, v1.position.y};
            float dx = v1.position.x - v0.position.x;
            float dy = v1.position.y - v0.position.y;
            const float length = std::sqrt(dx * dx + dy * dy);
            // A segment of no length keeps a zero direction rather than dividing by zero; its four
            // corners then coincide and cover no pixels.
            if (length > 0) {
                dx /= length;
                dy /= length;
            }
            // (ax, ay) runs along the segment and (mx, my) across it, both of length e. From (10,
            // 5) to (20, 5) with width 2, e is 2 and the corners are (8, 3), (22, 3), (22, 7) and
            // (8, 7), in order around the quad.
            const float ax = e * dx, ay = e * dy;
            const float mx = e * dy, my = -e * dx;
            out = putLineVertex(out, v0.position.x + mx - ax, v0.position.y + my - ay, endpoints, v0.color);
            out = putLineVertex(out, v1.position.x + mx + ax, v1.position.y + my + ay, endpoints, v1.color);
            out = putLineVertex(out, v1.position.x - mx + ax, v1.position.y - my + ay, endpoints, v1.color);
            out = putLineVertex(out, v0.position.x - mx - ax, v0.position.y - my - ay, endpoints, v0.color);
        }
        m_context->drawVertices(RenderContextD3D9::kQuadList, n);
    }
}

void ImmediateModeD3D9::fillRoundedRects(const core::Vec2& position, const core::Vec2& size, float radius,
                                         const core::Color& color)
{
    m_context->setVertexDeclaration(m_batchDeclaration.get());
    m_context->setVertexShader(m_roundedRectVertexShader.get());
    m_context->setPixelShader(m_roundedRectPixelShader.get());
    setOverlayStates();

    // The front end's transform does not apply to rounded rectangles.
    m_context->setMatrix("g_viewProjMatrix", pixelMatrix(m_screenWidth, m_screenHeight, false));
    // The shader gets the rectangle shrunk by the radius on each side, whose corners are the
    // centres of the rounded ones. Position (10, 10), size (100, 40) and radius 8 give (18, 18)
    // and (84, 24).
    m_context->setConstant("g_rectPos", core::Vec2(position.x + radius, position.y + radius));
    m_context->setConstant("g_rectSize", core::Vec2(size.x - 2 * radius, size.y - 2 * radius));
    m_context->setConstant("g_rectRadius", radius);
    m_context->setConstant("g_color", core::Vec4(color.r / 255.0f, color.g / 255.0f, color.b / 255.0f,
                                                 color.a / 255.0f));
    m_context->commitConstants();

    uint8_t* out = static_cast<uint8_t*>(m_context->allocVertices(4 * kVertexSize));
    if (!out)
        return;
    // The rectangle grown by a pixel on each side, so that its antialiased edge fits.
    const float x0 = position.x - 1, y0 = position.y - 1;
    const float x1 = position.x + size.x + 1, y1 = position.y + size.y + 1;
    const float corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    // Only x and y are written below; z, texture coordinates and colour stay zero, as the fill
    // colour comes from g_color. The stream memory may hold old vertices, so it must be cleared.
    std::memset(out, 0, 4 * kVertexSize);
    for (int i = 0; i < 4; ++i)
        std::memcpy(out + i * kVertexSize, corners[i], sizeof(corners[i]));
    // The corners run around the rectangle, so a fan from the first one covers it with two
    // triangles.
    m_context->drawVertices(d3d9::PrimitiveType::TriangleFan, 2);
}

} // namespace engine
