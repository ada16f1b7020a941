// DebugDraw: lines, boxes, spheres, capsules, frusta, axes and labels queued for the next scene
// render. A colour, and drawBox3's transform, are read whenever their position exists, so an
// explicit nil is a type error; omitted, the colour is white and the transform the identity.
#include "bindings/ClassTables.h"
#include "bindings/EngineGlue.h"
#include "engine/scene/DebugDraw.h"

namespace {

namespace DebugDraw = engine::DebugDraw;

// Spheres are drawn with this many rings.
const int kSphereSegments = 4;

// Gives checkVec3 a local to fill and returns the vector by value, so a reading fits into one
// expression.
core::Vec3 vec3At(lua_State* L, int index)
{
    core::Vec3 v;
    return checkVec3(L, v, index);
}

core::Mat4x3 matAt(lua_State* L, int index)
{
    core::Mat4x3 m;
    return checkMat4x3(L, m, index);
}

int drawLine2(lua_State* L)
{
    // Each position is read in a statement of its own because C++ does not fix the order in which
    // call arguments are evaluated. This way the first wrong argument is the one reported.
    core::Vec2 from = vec2At(L, 1);
    core::Vec2 to = vec2At(L, 2);
    DebugDraw::drawLine2(from, to, optColor(L, 3));
    return 0;
}

int drawLine3(lua_State* L)
{
    core::Vec3 from = vec3At(L, 1);
    core::Vec3 to = vec3At(L, 2);
    DebugDraw::drawLine3(from, to, optColor(L, 3));
    return 0;
}

int drawBox2(lua_State* L)
{
    core::Vec2 min = vec2At(L, 1);
    core::Vec2 max = vec2At(L, 2);
    DebugDraw::drawBox2(min, max, optColor(L, 3));
    return 0;
}

int drawBox3(lua_State* L)
{
    core::Vec3 min = vec3At(L, 1);
    core::Vec3 max = vec3At(L, 2);
    // With two arguments the default matrix is used; with three or more matAt reads the third. The
    // colour is fourth, so a script that wants a colour has to pass a transform as well.
    core::Mat4x3 transform = lua_gettop(L) >= 3 ? matAt(L, 3) : core::Mat4x3();
    DebugDraw::drawBox3(min, max, transform, optColor(L, 4));
    return 0;
}

int drawSphere(lua_State* L)
{
    core::Vec3 centre = vec3At(L, 1);
    float radius = checkFloat(L, 2);
    DebugDraw::drawSphere(centre, radius, optColor(L, 3), kSphereSegments);
    return 0;
}

int drawCapsule(lua_State* L)
{
    float length = checkFloat(L, 1);
    float radius = checkFloat(L, 2);
    // Unlike in drawBox3 the transform is required here: it is read whatever the argument count.
    core::Mat4x3 transform = matAt(L, 3);
    DebugDraw::drawCapsule(length, radius, transform, optColor(L, 4));
    return 0;
}

int drawFrustum(lua_State* L)
{
    core::Mat4x3 transform = matAt(L, 1);
    float fov = checkFloat(L, 2);
    float ratio = checkFloat(L, 3);
    float nearZ = checkFloat(L, 4);
    float farZ = checkFloat(L, 5);
    DebugDraw::drawFrustum(transform, fov, ratio, nearZ, farZ, optColor(L, 6));
    return 0;
}

int drawBase(lua_State* L)
{
    core::Mat4x3 transform = matAt(L, 1);
    // The number at position 2 may be left out and is then 1.
    DebugDraw::drawBase(transform, optFloat(2, L, 1.0f));
    return 0;
}

// The text is copied into the queue before anything else can run.
int drawText(lua_State* L)
{
    // Called for its check alone, so that a wrong text is reported before a wrong position. If the
    // argument is a number, this call turns it into a string in place.
    luaL_checkstring(L, 1);
    core::Vec2 position = vec2At(L, 2);
    core::Color color = optColor(L, 3);
    // Fetches the text again right before its use, so no character pointer is held while the
    // position and colour are read.
    DebugDraw::drawText(luaL_checkstring(L, 1), position, color);
    return 0;
}

int drawText3D(lua_State* L)
{
    // Same order as in drawText: check the text, read the rest, then fetch the pointer for the
    // call.
    luaL_checkstring(L, 1);
    core::Vec3 position = vec3At(L, 2);
    core::Color color = optColor(L, 3);
    DebugDraw::drawText3D(luaL_checkstring(L, 1), position, color);
    return 0;
}

} // namespace

const luaL_Reg kDebugDrawFunctions[] = {
    {"drawLine2", guarded<drawLine2>},
    {"drawLine3", guarded<drawLine3>},
    {"drawBox2", guarded<drawBox2>},
    {"drawBox3", guarded<drawBox3>},
    {"drawSphere", guarded<drawSphere>},
    {"drawCapsule", guarded<drawCapsule>},
    {"drawFrustum", guarded<drawFrustum>},
    {"drawBase", guarded<drawBase>},
    {"drawText", guarded<drawText>},
    {"drawText3D", guarded<drawText3D>},
    {nullptr, nullptr},
};
// Ten named functions and the terminator make 11 elements; a new drawing function needs the number
// raised.
static_assert(sizeof(kDebugDrawFunctions) / sizeof(kDebugDrawFunctions[0]) == 10 + 1, "DebugDraw has 10 entries");

// There is no C++ type to take a name and base from, so both are passed by hand to the
// registerClass overload that works by name.
void registerDebugDrawClass(lua_State* L, const luaL_Reg* functions, const char** properties)
{
    registerClass("DebugDraw", L, kRootClassName, functions, properties);
}
