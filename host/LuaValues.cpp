#include "host/LuaValues.h"

#include "host/LuaHelpers.h"

#include <cstdint>
#include <limits>

namespace {

// Under IEEE 754 a double beyond the float range narrows to an infinity.
static_assert(std::numeric_limits<float>::is_iec559, "float narrowing relies on IEEE 754");

float narrow(double value)
{
    return static_cast<float>(value);
}

// The runtime's type error for the value at slot, raised against argument arg. A fetched value's
// slot is no argument of the caller, so the message names the argument that holds it.
[[noreturn]] void typeError(lua_State* L, int arg, int slot, const char* kind)
{
    const char* message = lua_pushfstring(L, "%s expected, got %s", kind, luaL_typename(L, slot));
    luaL_argerror(L, arg, message);
    __builtin_unreachable();
}

// Elements 1..N of the table at slot (an absolute index), pushed together and dropped with one
// pop, anything that is no number reading as 0: vecs and colours are read on every call.
template <int N>
void readElements(lua_State* L, int slot, float* out)
{
    if (!lua_checkstack(L, N))
        luaL_checkstack(L, N, "too many values");
    for (int i = 1; i <= N; ++i)
        lua_rawgeti(L, slot, i);
    for (int i = 0; i < N; ++i)
        out[i] = narrow(lua_tonumber(L, i - N));
    lua_pop(L, N);
}

// The vec at slot: elements 1..n (at most 4) fetched raw.
void readVec(lua_State* L, int arg, int slot, float* out, int n)
{
    if (!lua_istable(L, slot))
        typeError(L, arg, slot, "vec");
    switch (n) {
    case 1:
        readElements<1>(L, slot, out);
        break;
    case 2:
        readElements<2>(L, slot, out);
        break;
    case 3:
        readElements<3>(L, slot, out);
        break;
    default:
        readElements<4>(L, slot, out);
        break;
    }
}

core::Vec3 readVec3(lua_State* L, int arg, int slot)
{
    float v[3];
    readVec(L, arg, slot, v, 3);
    return core::Vec3(v[0], v[1], v[2]);
}

// A matrix row: the field read with ordinary access, so rows served by metamethods count.
void readRow(lua_State* L, int arg, const char* name, float* out, int n)
{
    lua_getfield(L, arg, name);
    readVec(L, arg, lua_gettop(L), out, n);
    lua_pop(L, 1);
}

// The rows "x", "y", "z" and "w" of a matrix table, as many as it has, each that wide.
void readRows(lua_State* L, int index, float* m, int rows, int width)
{
    static const char* const kRowNames[] = {"x", "y", "z", "w"};
    for (int row = 0; row < rows; ++row)
        readRow(L, index, kRowNames[row], m + row * width, width);
}

void checkTable(lua_State* L, int index, const char* kind)
{
    if (!lua_istable(L, index))
        luaL_typerror(L, index, kind);
}

// Shape fields are read raw: fields living only in a metatable are missing.
void pushRawField(lua_State* L, int index, const char* name)
{
    lua_pushstring(L, name);
    lua_rawget(L, index);
}

core::Vec3 readVecField(lua_State* L, int index, const char* name)
{
    pushRawField(L, index, name);
    core::Vec3 v = readVec3(L, index, lua_gettop(L));
    lua_pop(L, 1);
    return v;
}

// The runtime's number check, numeric strings included.
float readNumberField(lua_State* L, int index, const char* name)
{
    pushRawField(L, index, name);
    if (!lua_isnumber(L, -1))
        typeError(L, index, lua_gettop(L), "number");
    float value = narrow(lua_tonumber(L, -1));
    lua_pop(L, 1);
    return value;
}

uint8_t colorByte(double value)
{
    // Bytes as given take the short way; anything else wraps as toInt64 narrows it.
    if (value >= 0.0 && value < 256.0)
        return static_cast<uint8_t>(static_cast<int>(value));
    return static_cast<uint8_t>(static_cast<uint64_t>(toInt64(value)) & 0xff);
}

// The global vec called with four numbers; one result.
void callVec(lua_State* L, double x, double y, double z, double w)
{
    luaL_checkstack(L, 5, "too many values");
    lua_getglobal(L, "vec");
    lua_pushnumber(L, x);
    lua_pushnumber(L, y);
    lua_pushnumber(L, z);
    lua_pushnumber(L, w);
    lua_call(L, 4, 1);
}

} // namespace

float checkFloat(lua_State* L, int index)
{
    return narrow(luaL_checknumber(L, index));
}

float optFloat(int index, lua_State* L, float defaultValue)
{
    return narrow(luaL_optnumber(L, index, defaultValue));
}

float checkVec1(lua_State* L)
{
    float v;
    readVec(L, 3, 3, &v, 1);
    return v;
}

float* checkVec2(lua_State* L, float out[2], int index)
{
    index = absIndex(L, index);
    readVec(L, index, index, out, 2);
    return out;
}

core::Vec3& checkVec3(lua_State* L, core::Vec3& out, int index)
{
    index = absIndex(L, index);
    out = readVec3(L, index, index);
    return out;
}

core::Vec3& checkVec3OrNumbers(lua_State* L, core::Vec3& out, int index)
{
    index = absIndex(L, index);
    // A table is never a number: the vec is read without asking twice.
    if (lua_type(L, index) == LUA_TTABLE) {
        float v[3];
        readElements<3>(L, index, v);
        out = core::Vec3(v[0], v[1], v[2]);
        return out;
    }
    if (!lua_isnumber(L, index))
        return checkVec3(L, out, index);
    out = core::Vec3(checkFloat(L, index), checkFloat(L, index + 1), checkFloat(L, index + 2));
    return out;
}

float* checkVec4(lua_State* L, float out[4], int index)
{
    index = absIndex(L, index);
    readVec(L, index, index, out, 4);
    return out;
}

float* checkVec4OrNumbers(lua_State* L, float out[4])
{
    if (!lua_isnumber(L, 2))
        return checkVec4(L, out, 2);
    for (int i = 0; i < 4; ++i)
        out[i] = checkFloat(L, 2 + i);
    return out;
}

core::Mat3& checkMat3(lua_State* L, core::Mat3& out)
{
    checkTable(L, 2, "mat");
    out = core::Mat3();
    readRows(L, 2, out.m, 3, 3);
    return out;
}

core::Mat4x3& checkMat4x3(lua_State* L, core::Mat4x3& out, int index)
{
    index = absIndex(L, index);
    checkTable(L, index, "mat");
    out = core::Mat4x3();
    readRows(L, index, out.m, 4, 3);
    return out;
}

core::Mat4& checkMat4(lua_State* L, core::Mat4& out, int index)
{
    index = absIndex(L, index);
    checkTable(L, index, "mat");
    out = core::Mat4();
    readRows(L, index, out.m, 4, 4);
    return out;
}

core::Color& checkColor(lua_State* L, core::Color& out, int index)
{
    index = absIndex(L, index);
    return checkColorOfType(L, out, index, lua_type(L, index));
}

core::Color& checkColorOfType(lua_State* L, core::Color& out, int index, int type)
{
    // Tables first, read in one go: immediate drawing passes one per call.
    if (type == LUA_TTABLE) {
        // The raising check only where the stack cannot grow: it is rare, and the plain one is cheaper.
        if (!lua_checkstack(L, 4))
            luaL_checkstack(L, 4, "too many values");
        lua_rawgeti(L, index, 1);
        lua_rawgeti(L, index, 2);
        lua_rawgeti(L, index, 3);
        lua_rawgeti(L, index, 4);
        out = core::Color(colorByte(lua_tonumber(L, -4)), colorByte(lua_tonumber(L, -3)),
                          colorByte(lua_tonumber(L, -2)), colorByte(lua_tonumber(L, -1)));
        lua_pop(L, 4);
        return out;
    }
    if (lua_isstring(L, index)) {
        // A number becomes its text here, in the argument's own slot.
        size_t length = 0;
        const char* text = lua_tolstring(L, index, &length);
        if (length != 6 && length != 8)
            luaL_typerror(L, index, "color");
        core::parseHexColor(out, text);
        return out;
    }
    luaL_typerror(L, index, "color");
    return out;
}

float* checkRange(lua_State* L, float out[2])
{
    checkTable(L, 2, "range");
    readVec(L, 2, 2, out, 2);
    return out;
}

core::Sphere& checkSphere(lua_State* L, core::Sphere& out, int index)
{
    index = absIndex(L, index);
    checkTable(L, index, "sphere");
    out.center = readVecField(L, index, "pos");
    out.radius = readNumberField(L, index, "radius");
    return out;
}

core::Box& checkBox(lua_State* L, core::Box& out, int index)
{
    index = absIndex(L, index);
    checkTable(L, index, "box");
    core::Vec3 center = readVecField(L, index, "pos");
    core::Vec3 halfSize = readVecField(L, index, "hsize");
    out = core::Box(center - halfSize, center + halfSize);
    return out;
}

core::Plane& checkPlane(lua_State* L, core::Plane& out, int index)
{
    index = absIndex(L, index);
    checkTable(L, index, "plane");
    out.normal = readVecField(L, index, "n");
    out.d = readNumberField(L, index, "d");
    return out;
}

core::Plane& checkPlaneOrNumbers(int index, core::Plane& out, lua_State* L)
{
    index = absIndex(L, index);
    if (!lua_isnumber(L, index))
        return checkPlane(L, out, index);
    out.normal = core::Vec3(checkFloat(L, index), checkFloat(L, index + 1), checkFloat(L, index + 2));
    out.d = checkFloat(L, index + 3);
    return out;
}

core::Ray& checkRay(lua_State* L, core::Ray& out, int index)
{
    index = absIndex(L, index);
    checkTable(L, index, "ray");
    out.origin = readVecField(L, index, "pos");
    out.direction = readVecField(L, index, "dir");
    return out;
}

void pushVec2(const float v[2], lua_State* L)
{
    callVec(L, v[0], v[1], 0, 0);
}

void pushVec3(const core::Vec3& v, lua_State* L)
{
    callVec(L, v.x, v.y, v.z, 0);
}

void pushVec4(const core::Vec4& v, lua_State* L)
{
    callVec(L, v.x, v.y, v.z, v.w);
}

void pushColor(lua_State* L, const core::Color& color)
{
    callVec(L, color.r, color.g, color.b, color.a);
}

void pushMat4(lua_State* L, const core::Mat4& m)
{
    // mat.create and three finished rows below the fourth row's call.
    luaL_checkstack(L, 4, "too many values");
    lua_getglobal(L, "mat");
    lua_getfield(L, -1, "create");
    lua_remove(L, -2);
    for (int row = 0; row < 4; ++row)
        callVec(L, m(row, 0), m(row, 1), m(row, 2), m(row, 3));
    lua_call(L, 4, 1);
}

void pushBox(lua_State* L, const core::Box& box)
{
    luaL_checkstack(L, 1, "too many values");
    lua_createtable(L, 0, 2);
    pushVec3((box.min + box.max) * 0.5f, L);
    lua_setfield(L, -2, "pos");
    pushVec3((box.max - box.min) * 0.5f, L);
    lua_setfield(L, -2, "hsize");
}
