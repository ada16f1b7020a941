// ImmediateMode: the immediate-mode front end from Lua: transform, clip and mode stack, lines,
// rectangles, images, text, polygons and free-form shapes. The draw and fill functions need
// beginDraw; the state and shape functions act on the front end's state at any time, which is
// safe without a back end.
#include "bindings/ClassTables.h"
#include "bindings/EngineGlue.h"
#include "bindings/RenderTargets.h"
#include "core/src/Array"
#include "engine/scene/Immediate.h"

namespace {

namespace immediate = engine::immediate;

// Set between beginDraw and endDraw; reset with every registration, so a script that failed
// while drawing leaves nothing set for the next state.
bool s_drawing = false;

// The words beginShape takes as its first argument; the null name ends the table.
const EnumEntry kPrimitives[] = {
    {"points", immediate::Points},
    {"lines", immediate::Lines},
    {"lines_antialiased", immediate::LinesAntialiased},
    {"triangles", immediate::Triangles},
    {"quads", immediate::Quads},
    {nullptr, 0},
};

// luaL_error does not return, so a caller that starts with this check reads no argument and draws
// nothing outside beginDraw and endDraw. A script that forgot beginDraw hears of that before any
// complaint about its arguments.
void needsBeginDraw(lua_State* L)
{
    if (!s_drawing)
        luaL_error(L, "ImmediateMode.beginDraw() not called");
}

// For positions where a colour is required. Where it may be left out, optColor is used instead and
// gives opaque white.
core::Color colorAt(lua_State* L, int index)
{
    core::Color color;
    return checkColor(L, color, index);
}

// Arguments read after an object may run finalisers (a number turned into text allocates), so
// the object is fetched again once they are read.
engine::RenderableTexture* texture(lua_State* L)
{
    return checkObject<engine::RenderableTexture>(L, 1);
}

// The index varies because the font follows the coordinates: drawText has it at 4, drawParagraph
// at 5 after the width.
engine::Font* font(lua_State* L, int index)
{
    return checkObject<engine::Font>(L, index);
}

// ---- state ----

int setTransform(lua_State* L)
{
    // Storage for the matrix that checkMat4 reads; it has to outlive the call that uses it.
    core::Mat4 m;
    immediate::setTransform(checkMat4(L, m, 1));
    return 0;
}

int setIdentityTransform(lua_State*)
{
    immediate::setIdentityTransform();
    return 0;
}

int translate(lua_State* L)
{
    // Reading into locals fixes the order, since C++ leaves the evaluation order of call arguments
    // open: the first bad argument is the one reported. The transform is touched only once all
    // three are good.
    float x = checkFloat(L, 1);
    float y = checkFloat(L, 2);
    float z = checkFloat(L, 3);
    immediate::translate(x, y, z);
    return 0;
}

int rotate(lua_State* L)
{
    float angle = checkFloat(L, 1);
    float x = checkFloat(L, 2);
    float y = checkFloat(L, 3);
    float z = checkFloat(L, 4);
    immediate::rotate(angle, x, y, z);
    return 0;
}

int scale(lua_State* L)
{
    float x = checkFloat(L, 1);
    float y = checkFloat(L, 2);
    float z = checkFloat(L, 3);
    immediate::scale(x, y, z);
    return 0;
}

int setLineWidth(lua_State* L)
{
    immediate::setLineWidth(checkFloat(L, 1));
    return 0;
}

int setBlendMode(lua_State* L)
{
    // The engine receives the number of the matching row in kBlendModes, so "Additive" arrives as
    // 1.
    immediate::setBlendMode(checkEnum(kBlendModes, 1, L));
    return 0;
}

int setTextureFilterMode(lua_State* L)
{
    immediate::setTextureFilterMode(checkEnum(kTextureFilters, 1, L));
    return 0;
}

int setTextureAddressMode(lua_State* L)
{
    immediate::setTextureAddressMode(checkEnum(kTextureAddressModes, 1, L));
    return 0;
}

int clipTo(lua_State* L)
{
    int x0 = checkInt32(L, 1);
    int y0 = checkInt32(L, 2);
    int x1 = checkInt32(L, 3);
    int y1 = checkInt32(L, 4);
    immediate::clipTo(x0, y0, x1, y1);
    return 0;
}

int resetClip(lua_State*)
{
    immediate::resetClip();
    return 0;
}

// Answers with four separate results, in the order in which clipTo reads its arguments.
int getClipRect(lua_State* L)
{
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    immediate::getClipRect(x0, y0, x1, y1);
    lua_pushnumber(L, x0);
    lua_pushnumber(L, y0);
    lua_pushnumber(L, x1);
    lua_pushnumber(L, y1);
    return 4;
}

int pushState(lua_State*)
{
    immediate::pushState();
    return 0;
}

int popState(lua_State* L)
{
    // A false result means no saved state was left; it becomes a Lua error, so an unbalanced
    // popState does not pass silently.
    if (!immediate::popState())
        luaL_error(L, "can't pop empty stack");
    return 0;
}

int beginDraw(lua_State* L)
{
    // Raises an error when there is nothing to draw on. The flag is set last, so a failure here or
    // in the engine's beginDraw leaves it as it was.
    requireRenderTargets(L);
    immediate::beginDraw();
    s_drawing = true;
    return 0;
}

int endDraw(lua_State*)
{
    immediate::endDraw();
    // From here on the draw and fill functions raise their error again until the next beginDraw.
    s_drawing = false;
    return 0;
}

// ---- drawing ----

int drawPoint(lua_State* L)
{
    needsBeginDraw(L);
    int x = checkInt32(L, 1);
    int y = checkInt32(L, 2);
    immediate::drawPoint(x, y, optColor(L, 3));
    return 0;
}

int drawLine(lua_State* L)
{
    needsBeginDraw(L);
    int x0 = checkInt32(L, 1);
    int y0 = checkInt32(L, 2);
    int x1 = checkInt32(L, 3);
    int y1 = checkInt32(L, 4);
    immediate::drawLine(x0, y0, x1, y1, optColor(L, 5));
    return 0;
}

int drawLine3D(lua_State* L)
{
    needsBeginDraw(L);
    core::Vec3 from, to;
    // Each end is a single vec argument, not three numbers, which is why the colour sits at 3.
    checkVec3(L, from, 1);
    checkVec3(L, to, 2);
    immediate::drawLine3D(from, to, optColor(L, 3));
    return 0;
}

int drawLineAntialiased(lua_State* L)
{
    needsBeginDraw(L);
    int x0 = checkInt32(L, 1);
    int y0 = checkInt32(L, 2);
    int x1 = checkInt32(L, 3);
    int y1 = checkInt32(L, 4);
    immediate::drawLineAntialiased(x0, y0, x1, y1, optColor(L, 5));
    return 0;
}

// Two opposite corners.
int drawRect(lua_State* L)
{
    // Unlike fillRect, the last two numbers are a corner: the area from (10, 20) to (40, 60) is
    // 10, 20, 40, 60 here and 10, 20, 30, 40 there.
    needsBeginDraw(L);
    int x0 = checkInt32(L, 1);
    int y0 = checkInt32(L, 2);
    int x1 = checkInt32(L, 3);
    int y1 = checkInt32(L, 4);
    immediate::drawRect(x0, y0, x1, y1, optColor(L, 5));
    return 0;
}

// By argument count: 10 or more a scaled source rectangle, 8-9 a source rectangle at its own
// size, 7 or fewer the whole texture.
int drawImage(lua_State* L)
{
    needsBeginDraw(L);
    const int n = lua_gettop(L);
    // Called only for its check, so a wrong first argument is reported before the later ones. The
    // pointer is dropped and fetched again in the branch that draws.
    texture(L);
    int x = checkInt32(L, 2);
    int y = checkInt32(L, 3);
    // The count alone picks the form, and trailing nils count too. With 0, 0, 16, 0, 16, 16, 32,
    // 32 and a colour after the texture, n is 10: the 16 by 16 area at (16, 0) is drawn 32 by 32.
    if (n >= 10) {
        int sx = checkInt32(L, 4), sy = checkInt32(L, 5), sw = checkInt32(L, 6), sh = checkInt32(L, 7);
        int w = checkInt32(L, 8), h = checkInt32(L, 9);
        core::Color color = colorAt(L, 10);
        int flags = optInt32(L, 11, 0);
        immediate::drawImage(texture(L), x, y, sx, sy, sw, sh, w, h, color, flags);
    } else if (n >= 8) {
        int sx = checkInt32(L, 4), sy = checkInt32(L, 5), sw = checkInt32(L, 6), sh = checkInt32(L, 7);
        // The count guarantees that this position exists, so the colour is required; only the
        // whole-texture form may leave it out.
        core::Color color = colorAt(L, 8);
        int flags = optInt32(L, 9, 0);
        immediate::drawImage(texture(L), x, y, sx, sy, sw, sh, color, flags);
    } else {
        core::Color color = optColor(L, 4);
        int flags = optInt32(L, 5, 0);
        immediate::drawImage(texture(L), x, y, color, flags);
    }
    return 0;
}

// By argument count: 3 or fewer draw nothing, 4-5 the whole texture, 6 or more explicit
// texture coordinates.
int drawImageV(lua_State* L)
{
    needsBeginDraw(L);
    const int n = lua_gettop(L);
    // Comes before the type checks, so a call without a colour returns quietly even if its
    // arguments are of the wrong type.
    if (n <= 3)
        return 0;
    texture(L);
    core::Vec2 position = vec2At(L, 2);
    core::Vec2 size = vec2At(L, 3);
    if (n <= 5) {
        core::Color color = colorAt(L, 4);
        int flags = optInt32(L, 5, 0);
        immediate::drawImageV(texture(L), position, size, color, flags);
        return 0;
    }
    core::Vec2 t0 = vec2At(L, 4);
    core::Vec2 t1 = vec2At(L, 5);
    core::Color color = colorAt(L, 6);
    int flags = optInt32(L, 7, 0);
    immediate::drawImage(texture(L), position, size, t0, t1, color, flags);
    return 0;
}

// A sixth argument must be a boolean: false takes fractional coordinates.
int drawText(lua_State* L)
{
    needsBeginDraw(L);
    const int n = lua_gettop(L);
    size_t length = 0;
    // The text stays at position 1 for the whole call, which keeps the pointer valid. A number
    // given as text is converted in that slot, and that may allocate, so the font is looked up
    // afterwards.
    const char* text = luaL_checklstring(L, 1, &length);
    font(L, 4);
    // Passing the sixth argument makes position 5 exist, so a script that wants fractional
    // coordinates must give a real colour there; nil is a type error.
    core::Color color = optColor(L, 5);
    bool integers = true;
    if (n >= 6)
        integers = BoolValue::check(L, 6);
    // Clamped because the engine takes an int: a length of 3000000000 becomes 2147483647 instead
    // of wrapping to a negative count.
    const int maxChars = length > 0x7fffffff ? 0x7fffffff : static_cast<int>(length);
    if (integers) {
        // The coordinates are read last because the sixth argument decides whether they are
        // integers or floats.
        int x = checkInt32(L, 2);
        int y = checkInt32(L, 3);
        immediate::drawText(text, x, y, font(L, 4), color, maxChars);
    } else {
        core::Vec2 position(checkFloat(L, 2), checkFloat(L, 3));
        immediate::drawText(text, position, font(L, 4), color, maxChars);
    }
    return 0;
}

int drawParagraph(lua_State* L)
{
    needsBeginDraw(L);
    const char* text = luaL_checkstring(L, 1);
    int x = checkInt32(L, 2);
    int y = checkInt32(L, 3);
    int width = checkInt32(L, 4);
    font(L, 5);
    core::Color color = optColor(L, 6);
    // The engine fills both through the pointers, and they become the two results, widest first.
    int widest = 0, height = 0;
    immediate::drawParagraph(text, x, y, width, font(L, 5), color, &widest, &height);
    lua_pushnumber(L, widest);
    lua_pushnumber(L, height);
    return 2;
}

// A position and a size.
int fillRect(lua_State* L)
{
    needsBeginDraw(L);
    int x = checkInt32(L, 1);
    int y = checkInt32(L, 2);
    int w = checkInt32(L, 3);
    int h = checkInt32(L, 4);
    immediate::fillRect(x, y, w, h, optColor(L, 5));
    return 0;
}

// The engine function is a template argument, so each instance is a plain lua_CFunction that fits
// the table. Position and size are read as integers and then widened to float; only the radius
// keeps a fraction.
template <void (*fill)(float, float, float, float, float, const core::Color&)>
int fillRounded(lua_State* L)
{
    needsBeginDraw(L);
    int x = checkInt32(L, 1);
    int y = checkInt32(L, 2);
    int w = checkInt32(L, 3);
    int h = checkInt32(L, 4);
    float radius = checkFloat(L, 5);
    fill(static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h), radius,
         optColor(L, 6));
    return 0;
}

int fillPolygon(lua_State* L)
{
    if (!s_drawing)
        luaL_error(L, "beginDraw not called");
    luaL_checktype(L, 1, LUA_TTABLE);
    const int n = static_cast<int>(lua_objlen(L, 1));
    core::Array<core::Vec2> points;
    points.reserve(n);
    for (int i = 1; i <= n; ++i) {
        lua_rawgeti(L, 1, i);
        points.push_back(vec2At(L, lua_gettop(L)));
        // Without this pop a call with only the table would leave a point at position 2, where
        // optColor would take it for the colour. It also keeps the stack from growing with the
        // number of points.
        lua_pop(L, 1);
    }
    core::Color color = optColor(L, 2);
    immediate::fillPolygon(points.data(), points.size(), color);
    return 0;
}

// ---- shapes ----

// A texture is taken only from a texture proxy; nil or anything else is none.
int beginShape(lua_State* L)
{
    int primitive = checkEnum(kPrimitives, 1, L);
    // Absent means false, but a third argument that is present must be a boolean, so an explicit
    // nil is an error.
    bool is3D = lua_gettop(L) >= 3 ? BoolValue::check(L, 3) : false;
    // The texture is looked up after the other arguments, because checkEnum may turn a number into
    // text and so run a finaliser that disposes it.
    immediate::beginShape(primitive, optObject<engine::RenderableTexture>(L, 2), is3D);
    return 0;
}

int vertexPosition(lua_State* L)
{
    float x = checkFloat(L, 1);
    float y = checkFloat(L, 2);
    // Chosen by count, so an explicit nil as third argument goes to checkFloat and does not select
    // the two-coordinate form.
    if (lua_gettop(L) < 3)
        immediate::vertexPosition(x, y);
    else
        immediate::vertexPosition(x, y, checkFloat(L, 3));
    return 0;
}

int vertexColor(lua_State* L)
{
    immediate::vertexColor(colorAt(L, 1));
    return 0;
}

int vertexTexcoord(lua_State* L)
{
    float u = checkFloat(L, 1);
    float v = checkFloat(L, 2);
    immediate::vertexTexcoord(u, v);
    return 0;
}

int endShape(lua_State*)
{
    immediate::endShape();
    return 0;
}

} // namespace

// Each row wraps its function in guarded, so an exception from the engine reaches the script as a
// Lua error. The null row ends the list.
const luaL_Reg kImmediateModeFunctions[] = {
    {"setTransform", guarded<setTransform>},
    {"setIdentityTransform", guarded<setIdentityTransform>},
    {"translate", guarded<translate>},
    {"rotate", guarded<rotate>},
    {"scale", guarded<scale>},
    {"setLineWidth", guarded<setLineWidth>},
    {"setBlendMode", guarded<setBlendMode>},
    {"setTextureFilterMode", guarded<setTextureFilterMode>},
    {"setTextureAddressMode", guarded<setTextureAddressMode>},
    {"clipTo", guarded<clipTo>},
    {"resetClip", guarded<resetClip>},
    {"getClipRect", guarded<getClipRect>},
    {"pushState", guarded<pushState>},
    {"popState", guarded<popState>},
    {"beginDraw", guarded<beginDraw>},
    {"endDraw", guarded<endDraw>},
    {"drawPoint", guarded<drawPoint>},
    {"drawLine", guarded<drawLine>},
    {"drawLine3D", guarded<drawLine3D>},
    {"drawLineAntialiased", guarded<drawLineAntialiased>},
    {"drawRect", guarded<drawRect>},
    {"drawImage", guarded<drawImage>},
    {"drawImageV", guarded<drawImageV>},
    {"drawText", guarded<drawText>},
    {"drawParagraph", guarded<drawParagraph>},
    {"fillRect", guarded<fillRect>},
    {"fillRoundedRect", guarded<fillRounded<&immediate::fillRoundedRect>>},
    {"fillRoundedRectAntialiased", guarded<fillRounded<&immediate::fillRoundedRectAntialiased>>},
    {"fillPolygon", guarded<fillPolygon>},
    {"beginShape", guarded<beginShape>},
    {"vertexPosition", guarded<vertexPosition>},
    {"vertexColor", guarded<vertexColor>},
    {"vertexTexcoord", guarded<vertexTexcoord>},
    {"endShape", guarded<endShape>},
    {nullptr, nullptr},
};
// The extra 1 is the closing null row. Adding or removing a function means changing 34 as well, or
// the build stops here.
static_assert(sizeof(kImmediateModeFunctions) / sizeof(kImmediateModeFunctions[0]) == 34 + 1, "ImmediateMode has 34 entries");

void registerImmediateModeClass(lua_State* L, const luaL_Reg* functions, const char** properties)
{
    s_drawing = false;
    registerClass("ImmediateMode", L, kRootClassName, functions, properties);
}
