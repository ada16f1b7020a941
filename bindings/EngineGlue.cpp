/*
 * Carries numbers, colours and enumeration words between Lua arguments and native values. An array
 * argument is measured once, then copied raw into a native array of that size, and results go back
 * as new tables. The optional readers differ in what counts as missing: optColor falls back only
 * when the position does not exist, while optInt32 and optBool also accept nil. renderableMeshOf
 * passes through checkIndexedMesh first, so a mesh without indices raises its error before
 * anything is created.
 */
#include "bindings/EngineGlue.h"

#include <cstring>

namespace {

// Argument 2's table and its # length.
int checkArrayArgument(lua_State* L)
{
    luaL_checktype(L, 2, LUA_TTABLE);
    return static_cast<int>(lua_objlen(L, 2));
}

// Element i (1-based), raw, as a number; 0 when it is none.
double rawNumber(lua_State* L, int i)
{
    lua_rawgeti(L, 2, i);
    double value = lua_tonumber(L, -1);
    // Each element leaves the stack before the next is read, so a long table needs no more stack
    // than a short one.
    lua_pop(L, 1);
    return value;
}

} // namespace

core::Array<float> checkFloatArray(lua_State* L)
{
    int n = checkArrayArgument(L);
    core::Array<float> values;
    values.resize(n);
    // Taken after resize, which may move the storage; the size stays fixed while the loop writes.
    float* out = values.data();
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<float>(rawNumber(L, i + 1));
    return values;
}

core::Array<uint8_t> checkByteArray(lua_State* L)
{
    int n = checkArrayArgument(L);
    core::Array<uint8_t> values;
    values.resize(n);
    uint8_t* out = values.data();
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>(toInt32(rawNumber(L, i + 1)) & 0xff);
    return values;
}

void pushFloatArray(lua_State* L, const float* values, int n)
{
    lua_createtable(L, n, 0);
    for (int i = 0; i < n; ++i) {
        lua_pushnumber(L, values[i]);
        // lua_rawseti pops the number, so the table is back on top for the next round; values[0]
        // lands at index 1.
        lua_rawseti(L, -2, i + 1);
    }
}

void pushByteArray(lua_State* L, const uint8_t* values, int n)
{
    lua_createtable(L, n, 0);
    for (int i = 0; i < n; ++i) {
        lua_pushnumber(L, values[i]);
        lua_rawseti(L, -2, i + 1);
    }
}

const char* enumName(const EnumEntry* table, int32_t value)
{
    // The row with the null name ends the search and is not compared: with kBlendModes, 0 finds
    // "Opaque" and 7 runs out.
    for (; table->name; ++table) {
        if (table->value == value)
            return table->name;
    }
    return "???";
}

const EnumEntry kLightTypes[] = {
    {"ambient", engine::LightEntity::Ambient},
    {"directional", engine::LightEntity::Directional},
    {"point", engine::LightEntity::Point},
    {"spot", engine::LightEntity::Spot},
    {nullptr, 0},
};

const EnumEntry kBlendModes[] = {
    {"Opaque", 0},
    {"Additive", 1},
    {"Modulative", 2},
    {"Translucent", 3},
    {"Screen", 4},
    {"AdditiveSrcAlpha", 5},
    {"PremultipliedAlpha", 6},
    {nullptr, 0},
};

const EnumEntry kTextureFilters[] = {
    {"Nearest", 0},
    {"Linear", 1},
    {"Nearest_MipNearest", 2},
    {"Linear_MipNearest", 3},
    {"Linear_MipLinear", 4},
    {"Anisotropic", 5},
    {nullptr, 0},
};

const EnumEntry kTextureAddressModes[] = {
    {"Wrap", 0},
    {"Clamp", 1},
    {"WrapU_ClampV_WrapW", 2},
    {"ClampU_WrapV_WrapW", 3},
    {"WrapU_ClampV_ClampW", 4},
    {"ClampU_WrapV_ClampW", 5},
    {nullptr, 0},
};

core::Vec2 vec2At(lua_State* L, int index)
{
    float v[2];
    checkVec2(L, v, index);
    return core::Vec2(v[0], v[1]);
}

core::Color optColor(lua_State* L, int index, const core::Color& absent)
{
    // Made absolute first, so a negative index keeps naming the same slot whatever is pushed
    // later.
    index = absIndex(L, index);
    // One type read answers both questions: is the position there, and is it a table.
    int type = lua_type(L, index);
    if (type == LUA_TNONE)
        return absent;
    core::Color color;
    return checkColorOfType(L, color, index, type);
}

int32_t optInt32(lua_State* L, int index, int32_t absent)
{
    return lua_isnoneornil(L, index) ? absent : checkInt32(L, index);
}

bool optBool(lua_State* L, int index, bool absent)
{
    return lua_isnoneornil(L, index) ? absent : BoolValue::check(L, index);
}

engine::Mesh* checkIndexedMesh(lua_State* L, engine::Mesh* mesh)
{
    if (mesh->getIndices().size() == 0)
        luaL_error(L, "mesh does not have indices");
    return mesh;
}

core::SharedPtr<engine::RenderableMesh> renderableMeshOf(lua_State* L, engine::Mesh* mesh)
{
    checkIndexedMesh(L, mesh);
    return core::SharedPtr<engine::RenderableMesh>(engine::RenderableMesh::create(mesh, false));
}
