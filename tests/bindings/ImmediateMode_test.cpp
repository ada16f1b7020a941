// ImmediateMode and Graphics from Lua: the dispatch by argument count against what the recording
// back ends receive, the beginDraw rules, the state stack, and what happens without a renderer.
#include "bindings/EngineClasses.h"
#include "bindings/NodeProxies.h"
#include "engine/assets/Font.h"
#include "engine/scene/Graphics.h"
#include "engine/scene/Immediate.h"
#include "support/Strings.h"
#include "support/engine/BindingTest.h"

namespace {

using testing_support::BindingTest;
using testing_support::hex;
using testing_support::number;
using testing_support::ImmediateCall;
using testing_support::RecordingRenderer;
using testing_support::runLuaChunk;

// One draw call: its slot and count, then each vertex as x,y/u,v; the colour of the first.
std::string describeDraw(const ImmediateCall& call)
{
    // ints[0] is the vertex count that the back end was given, printed apart from the vertices
    // themselves. Only x and y of a position are printed, so vertexPosition(5, 6, 7) reads as 5,6.
    std::string out = call.slot + " " + std::to_string(call.ints[0]) + ":";
    for (const engine::immediate::Vertex& v : call.vertices)
        out += " " + number(v.position.x) + "," + number(v.position.y) + "/" + number(v.texcoord.x) + "," +
               number(v.texcoord.y);
    // A call without vertices has no first colour to read. Colours of later vertices do not show
    // in the text.
    if (!call.vertices.empty())
        out += " " + hex(call.vertices[0].color);
    return out;
}

// Gives each test a running engine with a recording renderer and the Lua globals engine, r, t and
// m. Tests either compare the text from drawsOf or look into the recorded calls directly.
class ImmediateModeBindingTest : public BindingTest
{
protected:
    void SetUp() override
    {
        BindingTest::SetUp();
        // Registers Font only when the registry has no entry for it yet, so the fixture works
        // whether or not the base setup has done so. The pop below keeps the Lua stack balanced on
        // both paths.
        lua_getfield(L, LUA_REGISTRYINDEX, "Font");
        bool registered = !lua_isnil(L, -1);
        lua_pop(L, 1);
        if (!registered)
            registerClass<engine::Font>(L, nullptr);
        lua_register(L, "testFont", testFont);
        // engine and r are globals so that the collector cannot free them while a test runs. The
        // 32 x 16 size of t fixes the expected texture coordinates: texel 16 across is 16 / 32 =
        // 0.5. A failed assertion here keeps the test body from running.
        ASSERT_EQ(run("engine = EngineSystems.create() r = Renderer.active() r:beginRender()"
                      " t = testTexture(32, 16) m = Material.create('quad')"),
                  "");
        ASSERT_NE(renderer(), nullptr);
    }

    // The cast is unchecked and relies on the engine systems having created the recording
    // renderer; it is for use while that renderer is the current one.
    static RecordingRenderer* renderer() { return static_cast<RecordingRenderer*>(engine::g_currentRenderer); }

    // The draws of the chunk, run between beginDraw and endDraw, one per line.
    std::string drawsOf(const std::string& chunk)
    {
        // Forgets the calls of earlier chunks, so the result describes this chunk alone. Pointers
        // taken from an earlier draws() must not be used after this.
        renderer()->immediateMode->calls.clear();
        // If the chunk raises an error, its endDraw is not reached and drawing stays begun; the
        // caller then gets the error text in place of the draws. A chunk that draws nothing gives
        // an empty string.
        std::string error = run("ImmediateMode.beginDraw() " + chunk + " ImmediateMode.endDraw()");
        if (!error.empty())
            return "error: " + error;
        std::string out;
        for (const ImmediateCall* call : renderer()->immediateMode->draws())
            out += (out.empty() ? "" : "\n") + describeDraw(*call);
        return out;
    }

    // testFont(): the built-in font 1.
    static int testFont(lua_State* L)
    {
        pushNewObject<engine::Font>(L, new engine::Font(1));
        return 1;
    }
};

// The number of arguments selects the form: drawImage takes the colour as its fourth, eighth or
// tenth argument, and flags may follow it. The rows also fix what happens between forms:
// drawImageV with three arguments matches none and draws nothing, without an error.
TEST_F(ImmediateModeBindingTest, DrawFormsByArgumentCount)
{
    struct Row
    {
        const char* name;
        const char* chunk;
        // The expected text from drawsOf, one line per draw call; empty when nothing may reach the
        // back end.
        const char* draws;
    };
    // In the flag rows 4 swaps u from left to right and 8 swaps v from top to bottom. drawRect
    // reads its last two numbers as the opposite corner, so 10 to 20, while fillRect reads them as
    // a size, so 10 + 20 = 30. A polygon of n points becomes a fan of n - 2 triangles: four points
    // give 6 vertices, two give none. In the last row setLineWidth ends the shape, so the three
    // vertices after it are dropped. Six-digit colours get the alpha ff.
    const Row rows[] = {
        {"whole texture in white", "ImmediateMode.drawImage(t, 5, 5)",
         "drawQuads 4: 5,5/0,0 37,5/1,0 37,21/1,1 5,21/0,1 ffffffff"},
        {"texel square at its size", "ImmediateMode.drawImage(t, 0, 0, 16, 0, 16, 16, 'ff0000')",
         "drawQuads 4: 0,0/0.5,0 16,0/1,0 16,16/1,1 0,16/0.5,1 ff0000ff"},
        {"texel square scaled", "ImmediateMode.drawImage(t, 1, 2, 16, 0, 16, 16, 8, 4, '00ff00')",
         "drawQuads 4: 1,2/0.5,0 9,2/1,0 9,6/1,1 1,6/0.5,1 00ff00ff"},
        {"flags of the short form", "ImmediateMode.drawImage(t, 0, 0, 'ffffff', 4)",
         "drawQuads 4: 0,0/1,0 32,0/0,0 32,16/0,1 0,16/1,1 ffffffff"},
        {"flags of the scaled form", "ImmediateMode.drawImage(t, 0, 0, 0, 0, 32, 16, 32, 16, 'ffffff', 8)",
         "drawQuads 4: 0,0/0,1 32,0/1,1 32,16/1,0 0,16/0,0 ffffffff"},
        {"vectors, whole texture", "ImmediateMode.drawImageV(t, vec(1.5, 2), vec(3, 4), '0000ff')",
         "drawQuads 4: 1.5,2/0,0 4.5,2/1,0 4.5,6/1,1 1.5,6/0,1 0000ffff"},
        {"vectors with coordinates",
         "ImmediateMode.drawImageV(t, vec(0, 0), vec(2, 2), vec(0.25, 0.5), vec(0.75, 1), 'ffffff')",
         "drawQuads 4: 0,0/0.25,0.5 2,0/0.75,0.5 2,2/0.75,1 0,2/0.25,1 ffffffff"},
        {"three vector arguments draw nothing", "ImmediateMode.drawImageV(t, vec(0, 0), vec(2, 2))", ""},
        {"no arguments draw nothing", "ImmediateMode.drawImageV()", ""},
        {"outline through corners", "ImmediateMode.drawRect(10, 10, 20, 20)",
         "drawLines 8: 10,10/0,0 20,10/0,0 20,10/0,0 20,20/0,0 20,20/0,0 10,20/0,0 10,20/0,0 10,10/0,0 ffffffff"},
        {"fill by size", "ImmediateMode.fillRect(10, 10, 20, 20, '102030')",
         "drawQuads 4: 10,10/0,0 30,10/0,0 30,30/0,0 10,30/0,0 102030ff"},
        {"line and point", "ImmediateMode.drawLine(1, 2, 3, 4) ImmediateMode.drawPoint(5, 6, 'ff00ff')",
         "drawLines 2: 1,2/0,0 3,4/0,0 ffffffff\ndrawPoints 1: 5,6/0,0 ff00ffff"},
        {"polygon fan", "ImmediateMode.fillPolygon({vec(0, 0), vec(4, 0), vec(4, 4), vec(0, 4)}, 'ffffff')",
         "drawTriangles 6: 0,0/0,0 4,0/0,0 4,4/0,0 0,0/0,0 4,4/0,0 0,4/0,0 ffffffff"},
        {"polygon of two points", "ImmediateMode.fillPolygon({vec(0, 0), vec(4, 0)})", ""},
        {"free shape", "ImmediateMode.beginShape('triangles') ImmediateMode.vertexPosition(1, 2)"
                       " ImmediateMode.vertexColor('ff0000') ImmediateMode.vertexTexcoord(0.5, 1)"
                       " ImmediateMode.vertexPosition(3, 4) ImmediateMode.vertexPosition(5, 6, 7)"
                       " ImmediateMode.endShape()",
         "drawTriangles 3: 1,2/0.5,1 3,4/0,0 5,6/0,0 ff0000ff"},
        {"a state change ends the shape", "ImmediateMode.beginShape('triangles') ImmediateMode.setLineWidth(3)"
                                          " ImmediateMode.vertexPosition(1, 2) ImmediateMode.vertexPosition(3, 4)"
                                          " ImmediateMode.vertexPosition(5, 6)",
         ""},
    };
    for (const Row& row : rows) {
        // Names the row in a failure message, since all rows share the one expectation below.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(drawsOf(row.chunk), row.draws);
    }
}

TEST_F(ImmediateModeBindingTest, TextAtFractionalAndIntegerCoordinates)
{
    // f is a global so that the separate chunks below can all use the same font.
    ASSERT_EQ(run("f = testFont()"), "");
    // The position of the first glyph's first corner.
    auto firstCorner = [this](const std::string& chunk) {
        // drawsOf must run before draws() is read, as it clears the recorder and fills it again.
        std::string drawn = drawsOf(chunk);
        std::vector<const ImmediateCall*> draws = renderer()->immediateMode->draws();
        EXPECT_EQ(draws.size(), 1u) << drawn;
        return draws.empty() || draws[0]->vertices.empty() ? core::Vec2(-1, -1)
                                                           : core::Vec2(draws[0]->vertices[0].position.x,
                                                                        draws[0]->vertices[0].position.y);
    };
    // Leaving out the sixth argument must act like true: 1.5, 2.5 lands where 1, 2 does. Both
    // fractions are exactly a half, so rounding up to 2, 3 would fail.
    core::Vec2 integers = firstCorner("ImmediateMode.drawText('A', 1.5, 2.5, f, 'ffffff')");
    core::Vec2 explicitTrue = firstCorner("ImmediateMode.drawText('A', 1, 2, f, 'ffffff', true)");
    core::Vec2 fractional = firstCorner("ImmediateMode.drawText('A', 1.5, 2.5, f, 'ffffff', false)");
    // Integer coordinates put the glyph at (1, 2) from its offset; false half a pixel further on.
    EXPECT_EQ(integers.x, explicitTrue.x);
    EXPECT_EQ(integers.y, explicitTrue.y);
    EXPECT_FLOAT_EQ(fractional.x - integers.x, 0.5f);
    EXPECT_FLOAT_EQ(fractional.y - integers.y, 0.5f);
    // The whole string, a newline one line lower.
    std::string twoLines = drawsOf("ImmediateMode.drawText('AB\\nC', 0, 0, f)");
    // The line break must not split the text into two draws. Three glyphs of four corners each
    // need at least 12 vertices, hence the lower bound.
    EXPECT_EQ(renderer()->immediateMode->draws().size(), 1u);
    EXPECT_EQ(renderer()->immediateMode->draws()[0]->ints[0] >= 12, true) << twoLines;
    // Arguments are counted, so an explicit nil as the sixth is not the same as leaving it out: it
    // is checked and refused. The failing rows stop after beginDraw, which is why the table
    // finishes with an endDraw row.
    expectCases({
        {"paragraph sizes", "ImmediateMode.beginDraw() local w, h = ImmediateMode.drawParagraph('AB CD', 0, 0, 100, f)"
                            " ImmediateMode.endDraw() return w > 0, h > 0",
         "true, true"},
        {"sixth not a boolean", "ImmediateMode.beginDraw() ImmediateMode.drawText('A', 1, 2, f, 'ffffff', 1)",
         "error: boolean expected, got number"},
        {"sixth nil", "ImmediateMode.beginDraw() ImmediateMode.drawText('A', 1, 2, f, 'ffffff', nil)",
         "error: boolean expected, got nil"},
        {"no font", "ImmediateMode.beginDraw() ImmediateMode.drawText('A', 1, 2, t)", "error: Font expected"},
        {"end", "ImmediateMode.endDraw()", ""},
    });
}

// Covers the same functions that draw inside beginDraw and endDraw, now outside them.
TEST_F(ImmediateModeBindingTest, EveryDrawNeedsBeginDraw)
{
    ASSERT_EQ(run("f = testFont()"), "");
    const char* kNotCalled = "error: ImmediateMode.beginDraw() not called";
    // The check for beginDraw comes before the arguments are judged: drawImageV with no arguments
    // draws nothing when drawing has begun, but raises an error here. fillPolygon has a message of
    // its own. The last row shows that endDraw takes the permission back.
    expectCases({
        {"drawPoint", "ImmediateMode.drawPoint(1, 2)", kNotCalled},
        {"drawLine", "ImmediateMode.drawLine(1, 2, 3, 4)", kNotCalled},
        {"drawLine3D", "ImmediateMode.drawLine3D(vec(), vec())", kNotCalled},
        {"drawLineAntialiased", "ImmediateMode.drawLineAntialiased(1, 2, 3, 4)", kNotCalled},
        {"drawRect", "ImmediateMode.drawRect(1, 2, 3, 4)", kNotCalled},
        {"drawImage", "ImmediateMode.drawImage(t, 1, 2)", kNotCalled},
        {"drawImageV", "ImmediateMode.drawImageV()", kNotCalled},
        {"drawText", "ImmediateMode.drawText('A', 1, 2, f)", kNotCalled},
        {"drawParagraph", "ImmediateMode.drawParagraph('A', 1, 2, 3, f)", kNotCalled},
        {"fillRect", "ImmediateMode.fillRect(1, 2, 3, 4)", kNotCalled},
        {"fillRoundedRect", "ImmediateMode.fillRoundedRect(1, 2, 3, 4, 1)", kNotCalled},
        {"fillRoundedRectAntialiased", "ImmediateMode.fillRoundedRectAntialiased(1, 2, 3, 4, 1)", kNotCalled},
        {"fillPolygon", "ImmediateMode.fillPolygon({})", "error: beginDraw not called"},
        {"after endDraw", "ImmediateMode.beginDraw() ImmediateMode.endDraw() ImmediateMode.drawLine(1, 2, 3, 4)",
         kNotCalled},
    });
    // After the whole table the recorder must still be empty: a refused call may not pass anything
    // on before it raises its error.
    EXPECT_TRUE(renderer()->immediateMode->draws().empty());
}

TEST_F(ImmediateModeBindingTest, StateStackClipAndModes)
{
    // Each row starts from the state the one before it left, so the order matters. clipTo takes
    // left, top, right, bottom and limits them to the current clip: with 10, 20, 30, 40 in force,
    // 100, 100, 200, 200 has each edge pulled back to 30 or 40, an empty area at that corner.
    // beginRender empties the state stack, so a pop right after it fails; a pop after a push
    // brings the full clip back.
    expectCases({
        {"clip after beginRender", "return ImmediateMode.getClipRect()", "0, 0, 1280, 720"},
        {"larger clip changes nothing", "ImmediateMode.clipTo(-10, -10, 5000, 5000) return ImmediateMode.getClipRect()",
         "0, 0, 1280, 720"},
        {"inner clip", "ImmediateMode.clipTo(10, 20, 30, 40) return ImmediateMode.getClipRect()", "10, 20, 30, 40"},
        {"outside collapses onto a corner",
         "ImmediateMode.clipTo(100, 100, 200, 200) return ImmediateMode.getClipRect()", "30, 40, 30, 40"},
        {"reset", "ImmediateMode.resetClip() return ImmediateMode.getClipRect()", "0, 0, 1280, 720"},
        {"pop after beginRender", "r:beginRender() ImmediateMode.popState()", "error: can't pop empty stack"},
        {"push then pop once", "ImmediateMode.pushState() ImmediateMode.clipTo(1, 1, 2, 2) ImmediateMode.popState()"
                               " return ImmediateMode.getClipRect()",
         "0, 0, 1280, 720"},
        {"second pop", "ImmediateMode.popState()", "error: can't pop empty stack"},
        {"blend mode", "ImmediateMode.setBlendMode('Additive')", ""},
        {"case matters", "ImmediateMode.setBlendMode('opaque')", "error: invalid enum"},
        {"filter", "ImmediateMode.setTextureFilterMode('Anisotropic')", ""},
        {"address", "ImmediateMode.setTextureAddressMode('ClampU_WrapV_ClampW')", ""},
        {"bad address", "ImmediateMode.setTextureAddressMode('clamp')", "error: invalid enum"},
        {"bad primitive", "ImmediateMode.beginShape('Quads')", "error: invalid enum"},
        {"3D flag nil", "ImmediateMode.beginShape('quads', nil, nil)", "error: boolean expected, got nil"},
        {"texture of any other kind", "ImmediateMode.beginShape('quads', 5, true) ImmediateMode.endShape()", ""},
        {"transform", "ImmediateMode.setTransform(mat.create(vec(1, 0, 0, 0), vec(0, 1, 0, 0), vec(0, 0, 1, 0),"
                      " vec(5, 0, 0, 1))) ImmediateMode.translate(1, 0, 0) ImmediateMode.scale(2, 2, 1)"
                      " ImmediateMode.rotate(0, 0, 0, 1)",
         ""},
    });
    // Starts at -1, so a mode that never reached the back end fails the comparison. The loop keeps
    // the last value of each, which also shows that the rejected names did not replace the
    // accepted ones.
    int blend = -1, filter = -1, address = -1;
    for (const ImmediateCall& call : renderer()->immediateMode->calls) {
        if (call.slot == "setBlendMode")
            blend = call.ints[0];
        if (call.slot == "setTextureFilterMode")
            filter = call.ints[0];
        if (call.slot == "setTextureAddressMode")
            address = call.ints[0];
    }
    EXPECT_EQ(blend, 1);
    EXPECT_EQ(filter, 5);
    EXPECT_EQ(address, 5);
    // The transform reaches the next draw: (5, 0) moved by 1 then scaled by 2.
    std::string drawn = drawsOf("ImmediateMode.drawPoint(0, 0)");
    // at() throws when nothing was drawn, where an index would read past the end.
    const ImmediateCall* point = renderer()->immediateMode->draws().at(0);
    // m[12] is the x translation, the first number of the fourth vec given to mat.create. The
    // order shows in the result: (5 + 1) x 2 = 12, whereas a scale applied before the translation
    // would leave 6.
    EXPECT_FLOAT_EQ(point->state.transform.m[12], 12.0f) << drawn;
    ASSERT_EQ(run("ImmediateMode.setIdentityTransform()"), "");
}

TEST_F(ImmediateModeBindingTest, GraphicsForms)
{
    // A borrowed pointer: the renderer owns the recorder, so it is valid only as long as the
    // engine lives.
    testing_support::RecordingGraphics* graphics = renderer()->graphics.get();
    // The Graphics functions are expected to go through this global; were it another object, the
    // log below would say nothing about them.
    ASSERT_EQ(engine::g_graphics, graphics);
    // The third argument of drawRect is told apart by type: a vec is a size, a Material a
    // material. 'x' as the last argument counts as no material, and 5 as a render target as no
    // target. clear() without a colour uses opaque black.
    ASSERT_EQ(run("Graphics.drawRect() Graphics.drawRect(m) Graphics.drawRect(t, vec(1, 2))"
                  " Graphics.drawRect(t, vec(1, 2), m) Graphics.drawRect(t, vec(1, 2), vec(3, 4))"
                  " Graphics.drawRect(t, vec(1, 2), vec(3, 4), m) Graphics.drawRect(t, vec(1, 2), vec(3, 4), 'x')"
                  " Graphics.blit(t) Graphics.blit(t, t, m) Graphics.setRenderTarget(t)"
                  " Graphics.setRenderTarget(5) Graphics.setViewport(1, 2, 3, 4) Graphics.clear()"
                  " Graphics.clear('ff8000')"),
              "");
    // Fetches the C++ objects behind the Lua globals, so the log can check identity: the very same
    // texture or material prints its letter, a different one a question mark.
    engine::RenderableTexture* t = globalObject<engine::RenderableTexture>("t");
    engine::Material* m = globalObject<engine::Material>("m");
    std::string out;
    for (const testing_support::GraphicsCall& call : graphics->calls) {
        out += call.slot;
        if (call.texture)
            out += call.texture == t ? " t" : " ?";
        if (call.target)
            out += call.target == t ? " ->t" : " ->?";
        if (call.material)
            out += call.material == m ? " m" : " ?";
        // The prefix matches all three drawRect slots, and the texture test leaves out the
        // whole-target form, which has no position or size. The own-size form is logged with size
        // 0,0.
        if (call.slot.compare(0, 8, "drawRect") == 0 && call.texture)
            out += " " + number(call.position.x) + "," + number(call.position.y) + " " + number(call.size.x) + "," +
                   number(call.size.y);
        // The four numbers are joined without separators, so 1, 2, 3, 4 reads 1234; this is
        // unambiguous only for single digits.
        if (call.slot == "setViewport")
            out += " " + std::to_string(call.ints[0]) + std::to_string(call.ints[1]) + std::to_string(call.ints[2]) +
                   std::to_string(call.ints[3]);
        if (call.slot == "clear")
            out += " " + hex(call.color);
        out += "; ";
    }
    // One string for the whole log checks the order and the number of calls along with their
    // arguments.
    EXPECT_EQ(out, "drawRect(target); drawRect(target) m; drawRect(own size) t 1,2 0,0; drawRect(own size) t m 1,2 0,0; "
                   "drawRect(size) t 1,2 3,4; drawRect(size) t m 1,2 3,4; drawRect(size) t 1,2 3,4; "
                   "blit t; blit t ->t m; setRenderTarget ->t; setRenderTarget; setViewport 1234; "
                   "clear 000000ff; clear ff8000ff; ");
    // m is a valid engine object of the wrong class, so these rows test the class check itself.
    // The third row fails after beginDraw and needs the endDraw row behind it.
    expectCases({
        {"no texture", "Graphics.drawRect(m, vec())", "error: RenderableTexture expected"},
        {"no source", "Graphics.blit(nil, t)", "error: RenderableTexture expected"},
        {"image without texture", "ImmediateMode.beginDraw() ImmediateMode.drawImage(m, 1, 2)",
         "error: RenderableTexture expected"},
        {"end", "ImmediateMode.endDraw()", ""},
    });
}

// Without a renderer, and after one was initialised and destroyed, nothing reaches a back end.
TEST_F(ImmediateModeBindingTest, NoRendererBeforeAndAfter)
{
    // Drops the script's own references first, so that closing the state next can take the engine
    // and its renderer down.
    ASSERT_EQ(run("engine = nil r = nil collectgarbage()"), "");
    // The engine's renderer goes with the engine systems; a second renderer is made and freed here.
    closeState();
    // Both globals must be null already, otherwise finding them null after the second renderer
    // would prove nothing.
    ASSERT_EQ(engine::g_graphics, nullptr);
    ASSERT_EQ(engine::immediate::getBackEnd(), nullptr);
    {
        // The inner block limits the renderer's life: init has to set g_graphics, and the
        // destructor at the closing brace has to clear both globals again.
        std::unique_ptr<engine::Renderer> made(testing_support::createLoggingRenderer());
        made->init(engine::RendererSettings());
        ASSERT_NE(engine::g_graphics, nullptr);
    }
    EXPECT_EQ(engine::g_graphics, nullptr);
    EXPECT_EQ(engine::immediate::getBackEnd(), nullptr);

    // The fixture's state is closed by now, so a fresh one is set up by hand: standard libraries,
    // then the script bindings, then the engine classes.
    lua_State* other = luaL_newstate();
    luaL_openlibs(other);
    initScriptBindings(other);
    registerEngineClasses(other);
    // Searches for the message instead of comparing the whole text, so a prefix added to the error
    // does not matter.
    EXPECT_NE(runLuaChunk(other, "ImmediateMode.beginDraw()").find("renderer not initialized"), std::string::npos);
    EXPECT_NE(runLuaChunk(other, "Graphics.clear()").find("renderer not initialized"), std::string::npos);
    EXPECT_NE(runLuaChunk(other, "Graphics.drawRect()").find("renderer not initialized"), std::string::npos);
    // The state functions work on the front end's own state.
    EXPECT_EQ(runLuaChunk(other, "ImmediateMode.pushState() ImmediateMode.popState() ImmediateMode.endDraw()"), "");
    lua_close(other);
    // The second state took the node callback over; the run loop's shutdown step gives it back.
    detachNodeProxies();
}

// A state that failed between beginDraw and endDraw leaves no drawing flag for the next one.
TEST_F(ImmediateModeBindingTest, TheDrawingFlagEndsWithItsState)
{
    // There is deliberately no endDraw, so drawing is still begun in the first state when the
    // second one is created.
    ASSERT_EQ(run("ImmediateMode.beginDraw() ImmediateMode.drawLine(1, 2, 3, 4)"), "");
    lua_State* other = luaL_newstate();
    luaL_openlibs(other);
    initScriptBindings(other);
    registerEngineClasses(other);
    // A flag shared between states would let this line draw; the error shows that the new state
    // starts with drawing not begun.
    EXPECT_NE(runLuaChunk(other, "ImmediateMode.drawLine(1, 2, 3, 4)").find("ImmediateMode.beginDraw() not called"),
              std::string::npos);
    lua_close(other);
    // The node callback goes back to the test's own state.
    followNodeDestruction(L);
}

} // namespace
