/*
 * Drives the immediate-mode front end and checks the batches and state calls that reach a
 * recording back end. Drawing calls append vertices to one shared buffer, and consecutive calls
 * with the same primitive, texture and 2D or 3D mode join a batch until that key or the drawing
 * state changes, or flush is called. Tests therefore queue shapes, flush, and then inspect the
 * recorded draws. The front end is global, so the fixture resets it before each test and flushes
 * it afterwards; the last test does without the fixture to show what happens with no reset and no
 * back end.
 */
#include "core/src/Image"
#include "core/src/SharedPtr"
#include "engine/assets/Font.h"
#include "engine/resources/RenderableTexture.h"
#include "engine/scene/Immediate.h"
#include "support/engine/RecordingImmediateMode.h"
#include "support/engine/RecordingRenderer.h"
#include "support/engine/RegistryGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace im = engine::immediate;
using engine::Font;
using testing_support::ImmediateCall;
using testing_support::RecordingImmediateMode;
using testing_support::RecordingRenderer;
using testing_support::RecordingTexture;

namespace {

const core::Color kRed(255, 0, 0, 255);
// The largest 32-bit int, passed as the character limit when a text is to be drawn whole.
const int kAll = 2147483647;

struct Point
{
    float x;
    float y;
};

std::vector<Point> positions(const ImmediateCall& call)
{
    std::vector<Point> out;
    for (const im::Vertex& v : call.vertices)
        out.push_back(Point{v.position.x, v.position.y});
    return out;
}

// The sizes must agree before any index is used. A failed assertion leaves only this helper; the
// calling test goes on.
void expectPositions(const std::vector<Point>& expected, const ImmediateCall& call)
{
    ASSERT_EQ(expected.size(), call.vertices.size()) << call.slot;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_FLOAT_EQ(expected[i].x, call.vertices[i].position.x) << call.slot << " vertex " << i;
        EXPECT_FLOAT_EQ(expected[i].y, call.vertices[i].position.y) << call.slot << " vertex " << i;
    }
}

// (x, y, z, 1) x m, divided by w.
core::Vec3 transformPoint(const core::Mat4& m, float x, float y, float z)
{
    // The point is a row vector, so translation sits in elements 12 to 14 of the flat array.
    float in[4] = {x, y, z, 1};
    float out[4] = {0, 0, 0, 0};
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r)
            out[c] += in[r] * m.m[r * 4 + c];
    }
    return core::Vec3(out[0] / out[3], out[1] / out[3], out[2] / out[3]);
}

class ImmediateTest : public ::testing::Test
{
protected:
    ImmediateTest() { im::resetState(800, 600); }
    // The body runs before the members are destroyed, so a batch still pending is drawn while the
    // back end and renderer exist.
    ~ImmediateTest() override { im::flush(); }

    // The draw calls after a flush.
    std::vector<const ImmediateCall*> flushed()
    {
        im::flush();
        // The pointers lead into the recorded calls, so copy what is needed before clearing
        // backEnd.calls.
        return backEnd.draws();
    }

    testing_support::RegistryGuard guard;
    RecordingRenderer renderer;
    RecordingImmediateMode backEnd;
};

} // namespace

TEST_F(ImmediateTest, ResetStateAndClipping)
{
    int x0, y0, x1, y1;
    im::getClipRect(x0, y0, x1, y1);
    EXPECT_EQ((std::vector<int>{0, 0, 800, 600}), (std::vector<int>{x0, y0, x1, y1}));
    im::drawPoint(1, 1, kRed);
    const im::State& state = flushed().at(0)->state;
    EXPECT_EQ(3, state.blendMode);
    EXPECT_EQ(3, state.textureFilter);
    EXPECT_EQ(0, state.textureAddressMode);
    EXPECT_EQ(1.0f, state.lineWidth);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(i % 5 == 0 ? 1.0f : 0.0f, state.transform.m[i]);

    struct Case
    {
        int in[4];
        int out[4];
    } cases[] = {
        {{-10, -10, 5000, 5000}, {0, 0, 800, 600}},
        {{100, 100, 50, 50}, {100, 100, 50, 50}},
        {{0, 0, 800, 600}, {100, 100, 50, 50}},
    };
    // The order matters, because each clip is cut to the one in force. The first is cut to the
    // screen; the third asks for the whole screen but keeps the 100, 100, 50, 50 set by the
    // second.
    for (const Case& c : cases) {
        backEnd.calls.clear();
        im::clipTo(c.in[0], c.in[1], c.in[2], c.in[3]);
        im::getClipRect(x0, y0, x1, y1);
        std::vector<int> expected(c.out, c.out + 4);
        EXPECT_EQ(expected, (std::vector<int>{x0, y0, x1, y1})) << c.in[0] << "," << c.in[1];
        // A clip change goes to the back end at once, as a single call and without a flush.
        ASSERT_EQ(1u, backEnd.calls.size());
        EXPECT_EQ(expected, std::vector<int>(backEnd.calls[0].ints, backEnd.calls[0].ints + 4));
    }
    // resetClip asks the back end for its size: the new width of 320 shows up, although resetState
    // was given 800.
    backEnd.width = 320;
    im::resetClip();
    im::getClipRect(x0, y0, x1, y1);
    EXPECT_EQ((std::vector<int>{0, 0, 320, 600}), (std::vector<int>{x0, y0, x1, y1}));
}

TEST_F(ImmediateTest, ShapesAndBatches)
{
    im::drawLine(0, 0, 10, 0, kRed);
    im::drawLine(core::Vec2(1, 2), core::Vec2(3, 4), kRed);
    im::drawPoint(5, 6, kRed);
    im::drawRect(10, 10, 20, 30, kRed);
    im::fillRect(10, 10, 20, 30, kRed);
    im::drawLine3D(core::Vec3(1, 2, 3), core::Vec3(4, 5, 6), kRed);
    im::drawLineAntialiased(0, 0, 5, 5, kRed);
    std::vector<const ImmediateCall*> draws = flushed();
    // Seven calls give six batches, since only the first two lines share a key and follow each
    // other.
    ASSERT_EQ(6u, draws.size());
    EXPECT_EQ("drawLines", draws[0]->slot);
    EXPECT_EQ(4, draws[0]->ints[0]);
    EXPECT_EQ("drawPoints", draws[1]->slot);
    expectPositions({{5, 6}}, *draws[1]);
    EXPECT_FALSE(draws[1]->is3D);
    // Corners: the outline of a 10 x 20 rectangle.
    expectPositions({{10, 10}, {20, 10}, {20, 10}, {20, 30}, {20, 30}, {10, 30}, {10, 30}, {10, 10}}, *draws[2]);
    // Position and size: a 20 x 30 rectangle.
    EXPECT_EQ("drawQuads", draws[3]->slot);
    EXPECT_EQ(nullptr, draws[3]->texture);
    expectPositions({{10, 10}, {30, 10}, {30, 40}, {10, 40}}, *draws[3]);
    EXPECT_EQ("drawLines", draws[4]->slot);
    EXPECT_TRUE(draws[4]->is3D);
    EXPECT_FLOAT_EQ(6, draws[4]->vertices[1].position.z);
    EXPECT_EQ("drawLinesAntialiased", draws[5]->slot);
    // The antialiased call passes the line width as its value, here the default of 1.
    EXPECT_EQ(1.0f, draws[5]->value);
    EXPECT_EQ(255, draws[5]->vertices[0].color.r);
}

TEST_F(ImmediateTest, PolygonsAndRoundedRectangles)
{
    core::Vec2 points[] = {core::Vec2(0, 0), core::Vec2(10, 0), core::Vec2(10, 10), core::Vec2(0, 10)};
    // Two points enclose no area, so nothing is queued.
    im::fillPolygon(points, 2, kRed);
    EXPECT_TRUE(flushed().empty());
    im::fillPolygon(points, 3, kRed);
    im::fillPolygon(points, 4, kRed);
    std::vector<const ImmediateCall*> draws = flushed();
    ASSERT_EQ(1u, draws.size());
    EXPECT_EQ("drawTriangles", draws[0]->slot);
    // Each polygon becomes a fan around its first point: one triangle for three points, and (0, 1,
    // 2) and (0, 2, 3) for four. All nine vertices share a batch.
    expectPositions({{0, 0}, {10, 0}, {10, 10}, {0, 0}, {10, 0}, {10, 10}, {0, 0}, {10, 10}, {0, 10}}, *draws[0]);

    core::Vec2 outline[36];
    im::makeRoundedRectOutline(10, 20, 100, 50, 5, outline);
    // Nine points per corner arc, clockwise on screen from the bottom right; the last closes it.
    const float centres[4][2] = {{105, 65}, {15, 65}, {15, 25}, {105, 25}};
    for (int i = 0; i < 35; ++i) {
        // Neighbouring arcs share their boundary angle, so k falls behind i by one more on each
        // arc. Points 8 and 9 both have k = 8, a quarter turn, but lie around different centres.
        // The step is 360 / 32 = 11.25 degrees.
        int k = i < 9 ? i : i < 18 ? i - 1 : i < 27 ? i - 2 : i - 3;
        const float* c = centres[i < 9 ? 0 : i < 18 ? 1 : i < 27 ? 2 : 3];
        float a = static_cast<float>(k) * 2 * static_cast<float>(M_PI) / 32;
        EXPECT_NEAR(c[0] + 5 * std::cos(a), outline[i].x, 1e-4) << i;
        EXPECT_NEAR(c[1] + 5 * std::sin(a), outline[i].y, 1e-4) << i;
    }
    // The last point has k = 32, a full turn, which is angle 0 around the centre (105, 25).
    EXPECT_FLOAT_EQ(110, outline[35].x);
    EXPECT_FLOAT_EQ(25, outline[35].y);

    backEnd.calls.clear();
    im::fillRoundedRect(10, 20, 100, 50, 5, kRed);
    ASSERT_EQ(1u, flushed().size());
    // A fan over the 36 outline points has 34 triangles.
    EXPECT_EQ(34 * 3, backEnd.draws()[0]->ints[0]);
    backEnd.calls.clear();
    // With this switched on, the back end draws the shape itself. It gets the size and radius
    // instead of triangles, and the call arrives without a flush.
    backEnd.roundedRects = true;
    im::fillRoundedRectAntialiased(10, 20, 100, 50, 5, kRed);
    ASSERT_EQ(1u, backEnd.calls.size());
    EXPECT_EQ("fillRoundedRects", backEnd.calls[0].slot);
    EXPECT_FLOAT_EQ(100, backEnd.calls[0].size.x);
    EXPECT_FLOAT_EQ(5, backEnd.calls[0].value);
}

TEST_F(ImmediateTest, ImagesTurnAndMirror)
{
    // Width and height differ, so dividing by the wrong one would give wrong texture coordinates.
    core::Image image(64, 32);
    core::SharedPtr<engine::RenderableTexture> texture(engine::RenderableTexture::create(image));
    const core::Vec2 t0(0.25f, 0.125f);
    const core::Vec2 t1(0.75f, 0.5f);
    // Flag 1 turns the 40 x 20 image a quarter, so it covers 20 x 40 and its first corner moves to
    // (20, 0). The other flags leave the corners alone and change the texture coordinates: 2 swaps
    // both axes, 4 swaps u and 8 swaps v. Flags 2 and 4 together swap u twice, which leaves only v
    // swapped, the same as 8.
    struct Case
    {
        int flags;
        std::vector<Point> corners;
        std::vector<Point> texcoords;
    } cases[] = {
        {0, {{0, 0}, {40, 0}, {40, 20}, {0, 20}}, {{0.25f, 0.125f}, {0.75f, 0.125f}, {0.75f, 0.5f}, {0.25f, 0.5f}}},
        {1, {{20, 0}, {20, 40}, {0, 40}, {0, 0}}, {{0.25f, 0.125f}, {0.75f, 0.125f}, {0.75f, 0.5f}, {0.25f, 0.5f}}},
        {2, {{0, 0}, {40, 0}, {40, 20}, {0, 20}}, {{0.75f, 0.5f}, {0.25f, 0.5f}, {0.25f, 0.125f}, {0.75f, 0.125f}}},
        {3, {{20, 0}, {20, 40}, {0, 40}, {0, 0}}, {{0.75f, 0.5f}, {0.25f, 0.5f}, {0.25f, 0.125f}, {0.75f, 0.125f}}},
        {4, {{0, 0}, {40, 0}, {40, 20}, {0, 20}}, {{0.75f, 0.125f}, {0.25f, 0.125f}, {0.25f, 0.5f}, {0.75f, 0.5f}}},
        {8, {{0, 0}, {40, 0}, {40, 20}, {0, 20}}, {{0.25f, 0.5f}, {0.75f, 0.5f}, {0.75f, 0.125f}, {0.25f, 0.125f}}},
        {2 | 4, {{0, 0}, {40, 0}, {40, 20}, {0, 20}}, {{0.25f, 0.5f}, {0.75f, 0.5f}, {0.75f, 0.125f}, {0.25f, 0.125f}}},
    };
    for (const Case& c : cases) {
        backEnd.calls.clear();
        im::drawImage(texture.get(), core::Vec2(0, 0), core::Vec2(40, 20), t0, t1, kRed, c.flags);
        std::vector<const ImmediateCall*> draws = flushed();
        ASSERT_EQ(1u, draws.size());
        EXPECT_EQ(texture.get(), draws[0]->texture);
        expectPositions(c.corners, *draws[0]);
        for (int i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(c.texcoords[i].x, draws[0]->vertices[i].texcoord.x) << "flags " << c.flags << " corner " << i;
            EXPECT_FLOAT_EQ(c.texcoords[i].y, draws[0]->vertices[i].texcoord.y) << "flags " << c.flags << " corner " << i;
        }
    }

    // The texel forms.
    backEnd.calls.clear();
    im::drawImage(texture.get(), 5, 6, kRed, 0);
    im::drawImage(texture.get(), 5, 6, 16, 8, 32, 16, kRed, 0);
    im::drawImage(texture.get(), 5, 6, 16, 8, 32, 16, 10, 10, kRed, 0);
    std::vector<const ImmediateCall*> draws = flushed();
    ASSERT_EQ(1u, draws.size());
    const std::vector<im::Vertex>& v = draws[0]->vertices;
    // The three images share a texture and so a batch, with four vertices each: 0 to 3, 4 to 7 and
    // 8 to 11.
    ASSERT_EQ(12u, v.size());
    // The whole image at its own size: 5 + 64 = 69.
    EXPECT_FLOAT_EQ(69, v[2].position.x);
    EXPECT_FLOAT_EQ(1, v[2].texcoord.x);
    EXPECT_FLOAT_EQ(37, v[6].position.x);
    EXPECT_FLOAT_EQ(22, v[6].position.y);
    // The source rectangle starts at texel 16 of 64, and ends at (16 + 32) / 64 = 0.75 across and
    // (8 + 16) / 32 = 0.75 down.
    EXPECT_FLOAT_EQ(0.25f, v[4].texcoord.x);
    EXPECT_FLOAT_EQ(0.75f, v[6].texcoord.x);
    EXPECT_FLOAT_EQ(0.75f, v[6].texcoord.y);
    // The last form has its own target size, so the right edge is 5 + 10 whatever the source size.
    EXPECT_FLOAT_EQ(15, v[10].position.x);

    // Without a size there is nothing to divide by.
    core::SharedPtr<engine::RenderableTexture> empty(renderer.createRenderableTexture());
    backEnd.calls.clear();
    im::drawImage(empty.get(), 0, 0, kRed, 0);
    im::drawImage(empty.get(), 0, 0, 0, 0, 4, 4, kRed, 0);
    im::drawImage(nullptr, 0, 0, kRed, 0);
    EXPECT_TRUE(flushed().empty());
}

TEST_F(ImmediateTest, TextAndParagraphs)
{
    Font font(0);
    const Font& f = font;
    im::drawText("AB\nCD", core::Vec2(100, 50), &font, kRed, kAll);
    std::vector<const ImmediateCall*> draws = flushed();
    ASSERT_EQ(1u, draws.size());
    EXPECT_EQ(font.getTexture(), draws[0]->texture);
    std::vector<Point> p = positions(*draws[0]);
    ASSERT_EQ(16u, p.size()) << "the newline makes no quad";
    EXPECT_FLOAT_EQ(100, p[0].x);
    // One character further on: this font advances by 8 and its lines are 15 high.
    EXPECT_FLOAT_EQ(108, p[4].x);
    // The newline takes the pen back to x = 100, and then its own advance is still added before C
    // is placed.
    EXPECT_FLOAT_EQ(100 + f.getGlyph('\n').advance, p[8].x) << "the fourth byte starts the second line";
    EXPECT_FLOAT_EQ(50 + 15, p[8].y);
    EXPECT_FLOAT_EQ(50 + 15 + 15, p[10].y);
    const engine::Glyph& a = f.getGlyph('A');
    EXPECT_FLOAT_EQ(a.leftU, draws[0]->vertices[0].texcoord.x);
    EXPECT_FLOAT_EQ(a.bottomV, draws[0]->vertices[3].texcoord.y);

    // The Latin-1 letters, and the character limit.
    backEnd.calls.clear();
    im::drawText("\xC4\xF6x", 0, 0, &font, kRed, 2);
    draws = flushed();
    ASSERT_EQ(1u, draws.size());
    ASSERT_EQ(8u, draws[0]->vertices.size());
    // Where char is signed this byte is negative, so the lookup has to read it as 0xF6. The limit
    // of 2 leaves out the "x".
    EXPECT_FLOAT_EQ(f.getGlyph(0xF6).leftU, draws[0]->vertices[4].texcoord.x);

    // Characters are 8 wide, so a width of 40 holds "ab cd" and the space at the break disappears.
    // A width of 3 is less than one character, yet each line still takes one, so wrapping always
    // moves on. Of two spaces at a break, one stays on the upper line. A final newline opens an
    // empty last line.
    struct Case
    {
        const char* text;
        int width;
        std::vector<std::string> lines;
    } cases[] = {
        {"ab cd ef", 40, {"ab cd", "ef"}},
        {"abc", 3, {"a", "b", "c"}},
        {"one\ntwo", 1000, {"one", "two"}},
        {"abcdef", 24, {"abc", "def"}},
        {"a  b", 8, {"a ", "b"}},
        {"end\n", 1000, {"end", ""}},
    };
    for (const Case& c : cases) {
        backEnd.calls.clear();
        // Starting at -1 tells a result of 0 apart from a value that was never written.
        int widest = -1;
        int height = -1;
        im::drawParagraph(c.text, 10, 20, c.width, &font, kRed, &widest, &height);
        draws = flushed();
        size_t quads = 0;
        int expectedWidest = 0;
        for (const std::string& line : c.lines) {
            for (char ch : line)
                quads += ch != ' ';
            // Spaces kept in a line count towards its width: "a " measures 16, although only 8 was
            // asked for.
            expectedWidest = std::max(expectedWidest, 8 * static_cast<int>(line.size()));
        }
        EXPECT_EQ(expectedWidest, widest) << c.text;
        // Empty lines count as well, so "end" with its newline is 30 high.
        EXPECT_EQ(15 * static_cast<int>(c.lines.size()), height) << c.text;
        ASSERT_EQ(quads ? 1u : 0u, draws.size()) << c.text;
        std::vector<Point> corners = positions(*draws[0]);
        ASSERT_EQ(quads * 4, corners.size()) << c.text;
        // Each quad's row tells its line.
        size_t q = 0;
        for (size_t line = 0; line < c.lines.size(); ++line) {
            int column = 0;
            for (char ch : c.lines[line]) {
                // A space advances the column but not q, since there is no quad to compare with.
                if (ch != ' ') {
                    EXPECT_FLOAT_EQ(20 + 15.0f * line, corners[q * 4].y) << c.text;
                    EXPECT_FLOAT_EQ(10 + 8.0f * column, corners[q * 4].x) << c.text;
                    ++q;
                }
                ++column;
            }
        }
    }

    backEnd.calls.clear();
    int widest = -1;
    int height = -1;
    im::drawText("x", 0, 0, nullptr, kRed, kAll);
    // Without a font nothing is drawn, but both results are still set to 0, so callers can use
    // them for layout.
    im::drawParagraph("x", 0, 0, 100, nullptr, kRed, &widest, &height);
    EXPECT_EQ(0, widest);
    EXPECT_EQ(0, height);
    EXPECT_TRUE(flushed().empty());
}

TEST_F(ImmediateTest, APendingBatchKeepsADroppedFontsTexture)
{
    Font* font = new Font(1);
    im::drawText("dropped", 0, 0, font, kRed, kAll);
    // Fetched while the font exists. After the deletion the address is only compared, never
    // followed.
    engine::RenderableTexture* atlas = font->getTexture();
    // The batch is still waiting at this point, so it needs its own hold on the texture until the
    // flush.
    delete font;
    std::vector<const ImmediateCall*> draws = flushed();
    ASSERT_EQ(1u, draws.size());
    EXPECT_EQ(atlas, draws[0]->texture);
    EXPECT_EQ(256, draws[0]->textureWidth) << "read during the call: the sanitizer build sees a freed texture";
}

TEST_F(ImmediateTest, TransformsComposeAfterTheExistingOne)
{
    // Each call is applied after those before it. Scaling before the translation would give (12,
    // 6) instead of (22, 6).
    im::translate(10, 0, 0);
    im::scale(2, 3, 1);
    im::rotate(static_cast<float>(M_PI) / 2, 0, 0, 1);
    im::drawPoint(1, 2, kRed);
    // Copied by value, because the record is cleared further down.
    const core::Mat4 m = flushed().at(0)->state.transform;
    // (1, 2) translated to (11, 2), scaled to (22, 6), then turned a quarter about Z.
    core::Vec3 p = transformPoint(m, 1, 2, 0);
    // The expected turn comes from the engine's own rotation, so the test does not assume in which
    // direction a positive angle turns.
    core::Mat4x3 turn = core::Mat4x3::makeRotation(core::Vec3(0, 0, 1), static_cast<float>(M_PI) / 2);
    core::Vec3 expected = core::Vec3(22, 6, 0) * turn;
    EXPECT_NEAR(expected.x, p.x, 1e-4);
    EXPECT_NEAR(expected.y, p.y, 1e-4);
    // A quarter turn of (22, 6) leaves an x of 6 or -6 in size, so a missing rotation cannot pass.
    EXPECT_GT(std::fabs(expected.x - 22), 1) << "the turn is applied last";

    im::setIdentityTransform();
    im::drawPoint(1, 2, kRed);
    // Removes the earlier draw; the new point is still queued in the front end and arrives with
    // the flush.
    backEnd.calls.clear();
    core::Vec3 q = transformPoint(flushed().at(0)->state.transform, 1, 2, 0);
    EXPECT_FLOAT_EQ(1, q.x);
}

TEST_F(ImmediateTest, StateStack)
{
    // Popping an empty stack reports false and sends nothing to the back end.
    EXPECT_FALSE(im::popState());
    EXPECT_TRUE(backEnd.slots().empty());
    im::pushState();
    im::clipTo(10, 20, 30, 40);
    im::setBlendMode(1);
    im::setTextureFilterMode(0);
    im::setTextureAddressMode(1);
    // Drops the calls made by the changes above, so that only those caused by popState are left.
    backEnd.calls.clear();
    EXPECT_TRUE(im::popState());
    // Restoring the front end's values is not enough: the back end keeps its own state and has to
    // be told each old value again.
    EXPECT_EQ((std::vector<std::string>{"setClipRect", "setBlendMode", "setTextureFilterMode",
                                        "setTextureAddressMode"}),
              backEnd.slots());
    EXPECT_EQ((std::vector<int>{0, 0, 800, 600}), std::vector<int>(backEnd.calls[0].ints, backEnd.calls[0].ints + 4));
    EXPECT_EQ(3, backEnd.calls[1].ints[0]);
    EXPECT_EQ(3, backEnd.calls[2].ints[0]);
    EXPECT_EQ(0, backEnd.calls[3].ints[0]);
    EXPECT_FALSE(im::popState());
}

TEST_F(ImmediateTest, OnlyKeyAndStateChangesFlush)
{
    im::drawLine(0, 0, 1, 1, kRed);
    // Saving the state, reading the clip and starting a shape with the same key must not break the
    // batch, so both lines arrive together with four vertices.
    im::pushState();
    int x0, y0, x1, y1;
    im::getClipRect(x0, y0, x1, y1);
    im::beginShape(im::Lines, nullptr, false);
    im::drawLine(2, 2, 3, 3, kRed);
    EXPECT_TRUE(backEnd.draws().empty()) << "the key is kept and the drawing state unchanged";
    // A change of line width flushes first, so the two lines already queued keep their width of 1.
    im::setLineWidth(4);
    im::drawLine(4, 4, 5, 5, kRed);
    im::drawPoint3D(core::Vec3(1, 2, 3), kRed);
    im::drawPoint(1, 2, kRed);
    std::vector<const ImmediateCall*> draws = flushed();
    // Two lines of width 1, one line of width 4, one 3D point and one flat point. The two points
    // differ only in mode, which is enough to separate them.
    ASSERT_EQ(4u, draws.size());
    EXPECT_EQ(4, draws[0]->ints[0]);
    EXPECT_EQ(1.0f, draws[0]->state.lineWidth) << "drawn with the state it was queued under";
    EXPECT_EQ(4.0f, draws[1]->state.lineWidth);
    EXPECT_TRUE(draws[2]->is3D);
    EXPECT_FALSE(draws[3]->is3D);
    // Balances the pushState above, leaving the stack as the test found it.
    im::popState();
}

TEST_F(ImmediateTest, FreeFormVertices)
{
    // Colour and texture coordinates apply to the vertex placed last. With none placed yet they
    // are ignored and queue nothing.
    im::vertexColor(kRed);
    im::vertexTexcoord(1, 1);
    EXPECT_TRUE(flushed().empty()) << "no current vertex";
    im::beginShape(im::Triangles, nullptr, false);
    im::vertexPosition(1, 2);
    im::vertexColor(core::Color(1, 2, 3, 4));
    im::vertexPosition(3, 4, 5);
    im::vertexTexcoord(0.5f, 0.25f);
    im::endShape();
    // endShape has already dropped the current vertex, so this red must not reach the second one;
    // the check on v[1] below would see green 0 instead of 255.
    im::vertexColor(kRed);
    im::vertexPosition(6, 7);
    std::vector<const ImmediateCall*> draws = flushed();
    // endShape does not end the batch, so the third vertex joins the first two.
    ASSERT_EQ(1u, draws.size());
    const std::vector<im::Vertex>& v = draws[0]->vertices;
    ASSERT_EQ(3u, v.size());
    EXPECT_EQ(1, v[0].color.r);
    EXPECT_EQ(4, v[0].color.a);
    EXPECT_FLOAT_EQ(5, v[1].position.z);
    EXPECT_FLOAT_EQ(0.25f, v[1].texcoord.y);
    EXPECT_EQ(255, v[1].color.g) << "untouched vertices are white";
    im::vertexColor(kRed);
    // The record was not cleared, so the one draw counted is the earlier one, and the stray colour
    // added nothing.
    EXPECT_TRUE(flushed().size() == 1) << "a flush forgets the current vertex";
}

TEST_F(ImmediateTest, TheVertexBufferGrowsInStepsAndStays)
{
    // Attaching a back end also releases the buffer, which gives the test a known capacity of 0.
    im::init(&backEnd);
    EXPECT_EQ(0, im::getVertexCapacity());
    im::drawPoint(0, 0, kRed);
    EXPECT_EQ(4096, im::getVertexCapacity());
    for (int i = 1; i < 4096; ++i)
        im::drawPoint(i, 0, kRed);
    EXPECT_EQ(4096, im::getVertexCapacity());
    // Vertex 4097 no longer fits, so the buffer grows by another step of 4096 and the pending
    // points stay in the same batch.
    im::drawPoint(1, 1, kRed);
    EXPECT_EQ(8192, im::getVertexCapacity());
    // The current vertex is an index: it survives the move of the buffer.
    im::beginShape(im::Triangles, nullptr, false);
    // The new key has flushed the points, so these take indices 0 to 4094 and the next vertex gets
    // 4095.
    im::allocVertices(4095);
    im::vertexPosition(9, 9);
    im::vertexColor(kRed);
    // 4096 + 10000 = 14096 vertices are needed, which rounds up to four steps of 4096.
    im::allocVertices(10000);
    // Still colours vertex 4095, because allocVertices does not change which vertex is current.
    im::vertexColor(core::Color(7, 7, 7, 7));
    EXPECT_EQ(16384, im::getVertexCapacity());
    std::vector<const ImmediateCall*> draws = flushed();
    EXPECT_EQ(7, draws.back()->vertices[4095].color.r);
    EXPECT_EQ(16384, im::getVertexCapacity()) << "a flush keeps the buffer";
}

// Uses no fixture, so nothing calls resetState: the front end has to set itself up on first use.
TEST(ImmediateWithoutState, ResetsLazilyAndDropsBatchesWithoutBackEnd)
{
    {
        RecordingImmediateMode backEnd(320, 200);
        int x0, y0, x1, y1;
        // The clip comes from the size of this new back end, not from the 800 x 600 that other
        // tests set.
        im::getClipRect(x0, y0, x1, y1);
        EXPECT_EQ((std::vector<int>{0, 0, 320, 200}), (std::vector<int>{x0, y0, x1, y1}));
    }
    // The recorder detached itself when its block ended.
    EXPECT_EQ(nullptr, im::getBackEnd());
    im::drawLine(0, 0, 1, 1, kRed);
    im::setBlendMode(2);
    // With nobody to draw it the batch is discarded. Keeping it would hand old vertices to
    // whichever back end is attached next.
    im::flush();
    int x0, y0, x1, y1;
    im::getClipRect(x0, y0, x1, y1);
    // Without a back end there is no size to read, so the clip is empty.
    EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), (std::vector<int>{x0, y0, x1, y1}));
    RecordingImmediateMode later;
    im::flush();
    EXPECT_TRUE(later.calls.empty()) << "the batch queued without a back end was dropped";
}
