#include "host/LuaValues.h"
#include "support/LuaStateTest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

namespace {

// Test-only functions around each reader: the value is argument 2 (argument 1 stands for the
// object of a method) unless the reader's index is fixed; the results are the record's floats or
// bytes in order.

int results(lua_State* L, std::initializer_list<double> values)
{
    luaL_checkstack(L, static_cast<int>(values.size()), "too many results");
    for (double v : values)
        lua_pushnumber(L, v);
    return static_cast<int>(values.size());
}

int resultsOf(lua_State* L, const float* v, int n)
{
    luaL_checkstack(L, n, "too many results");
    for (int i = 0; i < n; ++i)
        lua_pushnumber(L, v[i]);
    return n;
}

int vec3Results(lua_State* L, const core::Vec3& v)
{
    return results(L, {v.x, v.y, v.z});
}

int readOptFloat(lua_State* L)
{
    return results(L, {optFloat(2, L, 1.5f)});
}

int readVec1(lua_State* L)
{
    return results(L, {checkVec1(L)});
}

int readVec2(lua_State* L)
{
    float v[2];
    return resultsOf(L, checkVec2(L, v, 2), 2);
}

int readVec3(lua_State* L)
{
    core::Vec3 v;
    return vec3Results(L, checkVec3(L, v, 2));
}

int readVec3OrNumbers(lua_State* L)
{
    core::Vec3 v;
    return vec3Results(L, checkVec3OrNumbers(L, v, 2));
}

int readVec4(lua_State* L)
{
    float v[4];
    return resultsOf(L, checkVec4(L, v, 2), 4);
}

int readVec4OrNumbers(lua_State* L)
{
    float v[4];
    return resultsOf(L, checkVec4OrNumbers(L, v), 4);
}

int readMat3(lua_State* L)
{
    core::Mat3 m;
    return resultsOf(L, checkMat3(L, m).m, 9);
}

int readMat4x3(lua_State* L)
{
    core::Mat4x3 m;
    return resultsOf(L, checkMat4x3(L, m, 2).m, 12);
}

// Reads its last argument through a relative index.
int readMat4x3Last(lua_State* L)
{
    core::Mat4x3 m;
    return resultsOf(L, checkMat4x3(L, m, -1).m, 12);
}

int readMat4(lua_State* L)
{
    core::Mat4 m;
    return resultsOf(L, checkMat4(L, m, 2).m, 16);
}

int readColor(lua_State* L)
{
    core::Color c;
    checkColor(L, c, 2);
    return results(L, {double(c.r), double(c.g), double(c.b), double(c.a)});
}

int readRange(lua_State* L)
{
    float v[2];
    return resultsOf(L, checkRange(L, v), 2);
}

int readSphere(lua_State* L)
{
    core::Sphere s;
    checkSphere(L, s, 2);
    return results(L, {s.center.x, s.center.y, s.center.z, s.radius});
}

int readBox(lua_State* L)
{
    core::Box b;
    checkBox(L, b, 2);
    return results(L, {b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z});
}

int planeResults(lua_State* L, const core::Plane& p)
{
    return results(L, {p.normal.x, p.normal.y, p.normal.z, p.d});
}

int readPlane(lua_State* L)
{
    core::Plane p;
    return planeResults(L, checkPlane(L, p, 2));
}

int readPlaneOrNumbers(lua_State* L)
{
    core::Plane p;
    return planeResults(L, checkPlaneOrNumbers(2, p, L));
}

int readRay(lua_State* L)
{
    core::Ray r;
    checkRay(L, r, 2);
    return results(L, {r.origin.x, r.origin.y, r.origin.z, r.direction.x, r.direction.y, r.direction.z});
}

// Builders.

int makeVec2(lua_State* L)
{
    const float v[2] = {1.5f, -2.0f};
    pushVec2(v, L);
    return 1;
}

int makeVec3(lua_State* L)
{
    pushVec3(core::Vec3(1, 2, 3), L);
    return 1;
}

int makeColor(lua_State* L)
{
    pushColor(L, core::Color(10, 20, 30, 40));
    return 1;
}

// Elements 1..16 in storage order.
core::Mat4 countingMatrix()
{
    core::Mat4 m;
    for (int i = 0; i < 16; ++i)
        m.m[i] = static_cast<float>(i + 1);
    return m;
}

int makeMat4(lua_State* L)
{
    pushMat4(L, countingMatrix());
    return 1;
}

int mat4RoundTrip(lua_State* L)
{
    core::Mat4 m;
    pushMat4(L, checkMat4(L, m, 2));
    return 1;
}

int boxRoundTrip(lua_State* L)
{
    core::Box b;
    pushBox(L, checkBox(L, b, 2));
    return 1;
}

// n matrices from one call: the caller checks room for its results, pushMat4 for its own work.
int manyMatrices(lua_State* L)
{
    int n = static_cast<int>(luaL_checkinteger(L, 1));
    for (int i = 0; i < n; ++i) {
        luaL_checkstack(L, 1, "too many results");
        core::Mat4 m;
        m(3, 0) = static_cast<float>(i);
        pushMat4(L, m);
    }
    return n;
}

int g_guardsRun = 0;

struct CountsUnwinding
{
    ~CountsUnwinding() { ++g_guardsRun; }
};

int guardedVec3(lua_State* L)
{
    CountsUnwinding guard;
    pushVec3(core::Vec3(1, 2, 3), L);
    return 1;
}

const luaL_Reg kTestFunctions[] = {
    {"readOptFloat", readOptFloat},
    {"readVec1", readVec1},
    {"readVec2", readVec2},
    {"readVec3", readVec3},
    {"readVec3OrNumbers", readVec3OrNumbers},
    {"readVec4", readVec4},
    {"readVec4OrNumbers", readVec4OrNumbers},
    {"readMat3", readMat3},
    {"readMat4x3", readMat4x3},
    {"readMat4x3Last", readMat4x3Last},
    {"readMat4", readMat4},
    {"readColor", readColor},
    {"readRange", readRange},
    {"readSphere", readSphere},
    {"readBox", readBox},
    {"readPlane", readPlane},
    {"readPlaneOrNumbers", readPlaneOrNumbers},
    {"readRay", readRay},
    {"makeVec2", makeVec2},
    {"makeVec3", makeVec3},
    {"makeColor", makeColor},
    {"makeMat4", makeMat4},
    {"mat4RoundTrip", mat4RoundTrip},
    {"boxRoundTrip", boxRoundTrip},
    {"manyMatrices", manyMatrices},
    {"guardedVec3", guardedVec3},
    {nullptr, nullptr},
};

// Lua helpers of the builder cases.
const char* const kPrelude = R"(
function elements(t, n)
    local parts = {}
    for i = 1, n do parts[i] = tostring(rawget(t, i)) end
    return table.concat(parts, " ")
end
function expectEq(actual, expected, what)
    if actual ~= expected then
        error(string.format("%s: expected %s, got %s", what, tostring(expected), tostring(actual)), 2)
    end
end
)";

class LuaValuesTest : public testing_support::LuaStateTest
{
protected:
    void registerBindings(lua_State* state) override
    {
        luaL_register(state, "_G", kTestFunctions);
        lua_pop(state, 1);
        EXPECT_EQ(runFile(std::string(SAMPLE_LIB_DIR) + "/vecmath.lua"), "");
        EXPECT_EQ(run(kPrelude), "");
    }
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

double f(double v)
{
    return static_cast<float>(v);
}

struct ReaderCase
{
    const char* call;            // a Lua expression
    std::vector<double> values;  // its results, when error is null
    const char* error;           // the whole error text
};

const ReaderCase kReaderCases[] = {
    // Vec elements: raw, anything but a number reads as 0, extras dropped.
    {"readVec3(_, {1, 2})", {1, 2, 0}, nullptr},
    {"readVec3(_, {1, 'x', 3})", {1, 0, 3}, nullptr},
    {"readVec3(_, {1, '2', 3})", {1, 2, 3}, nullptr},
    {"readVec3(_, {true, {}, nil})", {0, 0, 0}, nullptr},
    {"readVec3(_, {1, 2, 3, 4})", {1, 2, 3}, nullptr},
    {"readVec3(_, vec(5, 6, 7, 8))", {5, 6, 7}, nullptr},
    {"readVec3(_, setmetatable({}, {__index = {1, 2, 3}}))", {0, 0, 0}, nullptr},
    {"readVec3(_, {1e300, -1e300, 0.1})", {kInf, -kInf, f(0.1)}, nullptr},
    {"readVec3(_, {0/0, 2^-150, 2^-149})", {kNaN, 0, std::ldexp(1.0, -149)}, nullptr},
    {"readVec3(_, 5)", {}, "bad argument #2 to 'readVec3' (vec expected, got number)"},
    {"readVec3(_)", {}, "bad argument #2 to 'readVec3' (vec expected, got no value)"},
    {"readVec2(_, {1, 2, 3})", {1, 2}, nullptr},
    {"readVec2(_, '12')", {}, "bad argument #2 to 'readVec2' (vec expected, got string)"},
    {"readVec4(_, {1, 2, 3})", {1, 2, 3, 0}, nullptr},
    {"readVec4(_, vec(1, 2, 3, 4))", {1, 2, 3, 4}, nullptr},
    {"readVec1(_, _, {7, 8})", {7}, nullptr},
    {"readVec1(_, {7})", {}, "bad argument #3 to 'readVec1' (vec expected, got no value)"},
    {"readVec3OrNumbers(_, 1, 2, 3)", {1, 2, 3}, nullptr},
    {"readVec3OrNumbers(_, '1', 2, 3)", {1, 2, 3}, nullptr},
    {"readVec3OrNumbers(_, {4, 5})", {4, 5, 0}, nullptr},
    {"readVec3OrNumbers(_, 1, 2, nil)", {}, "bad argument #4 to 'readVec3OrNumbers' (number expected, got nil)"},
    {"readVec3OrNumbers(_, 1, 2)", {}, "bad argument #4 to 'readVec3OrNumbers' (number expected, got no value)"},
    {"readVec3OrNumbers(_, 1, {}, 3)", {}, "bad argument #3 to 'readVec3OrNumbers' (number expected, got table)"},
    {"readVec3OrNumbers(_, 'x')", {}, "bad argument #2 to 'readVec3OrNumbers' (vec expected, got string)"},
    {"readVec4OrNumbers(_, 1, 2, 3, 4)", {1, 2, 3, 4}, nullptr},
    {"readVec4OrNumbers(_, {1, 2})", {1, 2, 0, 0}, nullptr},
    {"readVec4OrNumbers(_, 1, 2, 3)", {}, "bad argument #5 to 'readVec4OrNumbers' (number expected, got no value)"},
    {"readVec4OrNumbers(_, true)", {}, "bad argument #2 to 'readVec4OrNumbers' (vec expected, got boolean)"},

    // Matrices: rows with metamethods, each row a vec; a nested error names the mat's argument.
    {"readMat3(_, mat.create({1, 2, 3}, {4, 5, 6}, {7, 8, 9}))", {1, 2, 3, 4, 5, 6, 7, 8, 9}, nullptr},
    {"readMat3(_, setmetatable({}, {__index = {x = {1, 2, 3}, y = {4, 5, 6}, z = {7, 8, 9}}}))",
     {1, 2, 3, 4, 5, 6, 7, 8, 9},
     nullptr},
    {"readMat3(_, {x = {1}, y = {}, z = {0, 0, 1}})", {1, 0, 0, 0, 0, 0, 0, 0, 1}, nullptr},
    {"readMat3(_, {x = {}, y = {}})", {}, "bad argument #2 to 'readMat3' (vec expected, got nil)"},
    {"readMat3(_, {x = 1, y = {}, z = {}})", {}, "bad argument #2 to 'readMat3' (vec expected, got number)"},
    {"readMat3(_, 'm')", {}, "bad argument #2 to 'readMat3' (mat expected, got string)"},
    {"readMat4x3(_, mat.create({1, 2, 3, 90}, {4, 5, 6, 91}, {7, 8, 9, 92}, {10, 11, 12, 93}))",
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
     nullptr},
    {"readMat4x3(_, {x = {1, 0, 0}, y = {0, 1, 0}, z = {0, 0, 1}})", {},
     "bad argument #2 to 'readMat4x3' (vec expected, got nil)"},
    {"readMat4x3(_, nil)", {}, "bad argument #2 to 'readMat4x3' (mat expected, got nil)"},
    {"readMat4x3Last(_, _, mat.create({1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}))",
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
     nullptr},
    {"readMat4x3Last(_, _, {x = {}, y = {}, z = {}, w = false})", {},
     "bad argument #3 to 'readMat4x3Last' (vec expected, got boolean)"},
    {"readMat4(_, mat.create(vec(1, 2, 3, 4), vec(5, 6, 7, 8), vec(9, 10, 11, 12), vec(13, 14, 15, 16)))",
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
     nullptr},
    // A row of three leaves no trace of the identity: its fourth element reads as 0.
    {"readMat4(_, {x = {1, 2, 3}, y = {}, z = {}, w = {0, 0, 0, 1}})",
     {1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
     nullptr},
    {"readMat4(_, {x = {}, y = {}, z = {}})", {}, "bad argument #2 to 'readMat4' (vec expected, got nil)"},

    // Colours.
    {"readColor(_, 'ff8000')", {255, 128, 0, 255}, nullptr},
    {"readColor(_, 'ff800080')", {255, 128, 0, 128}, nullptr},
    {"readColor(_, 'FF8000')", {255, 128, 0, 255}, nullptr},
    {"readColor(_, 'ff\\0\\0\\0\\0')", {255, 0, 0, 255}, nullptr},
    {"readColor(_, 'fff')", {}, "bad argument #2 to 'readColor' (color expected, got string)"},
    {"readColor(_, 'ff80000')", {}, "bad argument #2 to 'readColor' (color expected, got string)"},
    {"readColor(_, 123456)", {0x12, 0x34, 0x56, 255}, nullptr},
    {"readColor(_, 12345678)", {0x12, 0x34, 0x56, 0x78}, nullptr},
    // 1e6 is the text "1000000": seven characters.
    {"readColor(_, 1e6)", {}, "bad argument #2 to 'readColor' (color expected, got string)"},
    {"readColor(_, {255, 0, 0})", {255, 0, 0, 0}, nullptr},
    {"readColor(_, {255.9, 256, -1, 0/0})", {255, 0, 255, 0}, nullptr},
    {"readColor(_, {1e300, -math.huge, math.huge, -1e300})", {255, 0, 0, 0}, nullptr},
    {"readColor(_, {'16', 2^32 + 7, -0.5, 511})", {16, 7, 0, 255}, nullptr},
    {"readColor(_, setmetatable({}, {__index = {1, 2, 3, 4}}))", {0, 0, 0, 0}, nullptr},
    {"readColor(_, true)", {}, "bad argument #2 to 'readColor' (color expected, got boolean)"},

    // Ranges.
    {"readRange(_, {1, 2, 3})", {1, 2}, nullptr},
    {"readRange(_, {})", {0, 0}, nullptr},
    {"readRange(_, 1)", {}, "bad argument #2 to 'readRange' (range expected, got number)"},

    // Shapes: fields raw; a nested error names the shape's argument.
    {"readSphere(_, {pos = {1, 2, 3}, radius = 4})", {1, 2, 3, 4}, nullptr},
    {"readSphere(_, {pos = {1, 2, 3}, radius = '4'})", {1, 2, 3, 4}, nullptr},
    {"readSphere(_, {pos = {1, 2, 3}})", {}, "bad argument #2 to 'readSphere' (number expected, got nil)"},
    {"readSphere(_, {pos = {1, 2, 3}, radius = 'r'})", {},
     "bad argument #2 to 'readSphere' (number expected, got string)"},
    {"readSphere(_, {radius = 4})", {}, "bad argument #2 to 'readSphere' (vec expected, got nil)"},
    {"readSphere(_, setmetatable({}, {__index = {pos = {1, 2, 3}, radius = 4}}))", {},
     "bad argument #2 to 'readSphere' (vec expected, got nil)"},
    {"readSphere(_, 's')", {}, "bad argument #2 to 'readSphere' (sphere expected, got string)"},
    {"readBox(_, {pos = {1, 1, 1}, hsize = {1, 2, 3}})", {0, -1, -2, 2, 3, 4}, nullptr},
    {"readBox(_, {pos = {0, 0, 0}, hsize = {-1, 0, 0}})", {1, 0, 0, -1, 0, 0}, nullptr},
    {"readBox(_, {pos = {1, 1, 1}})", {}, "bad argument #2 to 'readBox' (vec expected, got nil)"},
    {"readBox(_, setmetatable({pos = {1, 1, 1}}, {__index = {hsize = {1, 1, 1}}}))", {},
     "bad argument #2 to 'readBox' (vec expected, got nil)"},
    {"readBox(_, 0)", {}, "bad argument #2 to 'readBox' (box expected, got number)"},
    {"readPlane(_, {n = {0, 2, 0}, d = 1})", {0, 2, 0, 1}, nullptr},
    {"readPlane(_, {n = {0, 1, 0}})", {}, "bad argument #2 to 'readPlane' (number expected, got nil)"},
    {"readPlane(_, setmetatable({d = 1}, {__index = {n = {0, 1, 0}}}))", {},
     "bad argument #2 to 'readPlane' (vec expected, got nil)"},
    {"readPlane(_)", {}, "bad argument #2 to 'readPlane' (plane expected, got no value)"},
    {"readPlaneOrNumbers(_, 1, 2, 3, 4)", {1, 2, 3, 4}, nullptr},
    {"readPlaneOrNumbers(_, {n = {1, 0, 0}, d = 5})", {1, 0, 0, 5}, nullptr},
    {"readPlaneOrNumbers(_, 1, 2, 3)", {}, "bad argument #5 to 'readPlaneOrNumbers' (number expected, got no value)"},
    {"readPlaneOrNumbers(_, false)", {}, "bad argument #2 to 'readPlaneOrNumbers' (plane expected, got boolean)"},
    {"readRay(_, {pos = {1, 2, 3}, dir = {0, 0, -2}})", {1, 2, 3, 0, 0, -2}, nullptr},
    {"readRay(_, {pos = {1, 2, 3}, dir = 1})", {}, "bad argument #2 to 'readRay' (vec expected, got number)"},
    {"readRay(_, {})", {}, "bad argument #2 to 'readRay' (vec expected, got nil)"},
    {"readRay(_, nil)", {}, "bad argument #2 to 'readRay' (ray expected, got nil)"},

    // optFloat.
    {"readOptFloat(_)", {1.5}, nullptr},
    {"readOptFloat(_, nil)", {1.5}, nullptr},
    {"readOptFloat(_, 0.1)", {f(0.1)}, nullptr},
    {"readOptFloat(_, '3')", {3}, nullptr},
    {"readOptFloat(_, -1e300)", {-kInf}, nullptr},
    {"readOptFloat(_, 'x')", {}, "bad argument #2 to 'readOptFloat' (number expected, got string)"},
};

bool sameNumber(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

TEST_F(LuaValuesTest, ReadersFollowTheTableForms)
{
    for (const ReaderCase& c : kReaderCases) {
        SCOPED_TRACE(c.call);
        // Collected in a table: a call in return position would be a tail call, which loses the
        // function's name in error messages.
        std::string chunk = std::string("return {") + c.call + "}";
        ASSERT_EQ(luaL_loadbuffer(L, chunk.data(), chunk.size(), "@test.lua"), 0) << describe(-1);
        if (lua_pcall(L, 0, 1, 0) != 0) {
            EXPECT_EQ(describe(-1), std::string("test.lua:1: ") + (c.error ? c.error : "(no error)"));
            lua_settop(L, 0);
            continue;
        }
        EXPECT_EQ(c.error, nullptr) << "no error";
        std::vector<double> got;
        for (int i = 1; i <= static_cast<int>(lua_objlen(L, -1)); ++i) {
            lua_rawgeti(L, -1, i);
            got.push_back(lua_tonumber(L, -1));
            lua_pop(L, 1);
        }
        lua_settop(L, 0);
        ASSERT_EQ(got.size(), c.values.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_TRUE(sameNumber(got[i], c.values[i])) << "value " << i << ": " << got[i] << " != " << c.values[i];
    }
}

TEST_F(LuaValuesTest, VecmathKeepsTheFormNativeCodeReads)
{
    EXPECT_EQ(run(R"(
        local v = vec(1, 2, 3, 4)
        expectEq(elements(v, 4), "1 2 3 4", "elements")
        expectEq(rawequal(getmetatable(v), vec), true, "vector metatable")
        expectEq(rawequal(getmetatable(vec), vec), false, "vec's own metatable")
        expectEq(type(getmetatable(vec).__call), "function", "__call")
        expectEq(pcall(v), false, "a vector is not callable")

        local x, y, z, w = vec(1, 0, 0, 0), vec(0, 1, 0, 0), vec(0, 0, 1, 0), vec(5, 6, 7, 1)
        local m = mat.create(x, y, z, w)
        expectEq(rawequal(getmetatable(m), mat), true, "matrix metatable")
        expectEq(m.x == x and m.y == y and m.z == z and m.w == w, true, "rows")
    )"),
              "");
}

TEST_F(LuaValuesTest, BuildersCallVecWithFourNumbersAtEveryCall)
{
    EXPECT_EQ(run(R"(
        local v = makeVec2()
        expectEq(elements(v, 4), "1.5 -2 0 0", "vec2")
        expectEq(rawequal(getmetatable(v), vec), true, "vec2 metatable")
        expectEq(elements(makeVec3(), 4), "1 2 3 0", "vec3")
        local c = makeColor()
        expectEq(elements(c, 4), "10 20 30 40", "color")
        expectEq(rawequal(getmetatable(c), vec), true, "color metatable")

        -- Looked up at every call, called with exactly four numbers.
        local real, calls = vec, {}
        vec = function(...)
            calls[#calls + 1] = select("#", ...) .. ": " .. table.concat({...}, " ")
            return "made"
        end
        local results = {makeVec2(), makeVec3(), makeColor()}
        vec = real
        expectEq(table.concat(results, " "), "made made made", "results")
        expectEq(table.concat(calls, ", "), "4: 1.5 -2 0 0, 4: 1 2 3 0, 4: 10 20 30 40", "calls")
    )"),
              "");
}

TEST_F(LuaValuesTest, PushMat4GivesRowsAsVecs)
{
    EXPECT_EQ(run(R"(
        local m = makeMat4()
        expectEq(rawequal(getmetatable(m), mat), true, "matrix metatable")
        expectEq(elements(m.x, 4), "1 2 3 4", "row 0")
        expectEq(elements(m.y, 4), "5 6 7 8", "row 1")
        expectEq(elements(m.z, 4), "9 10 11 12", "row 2")
        expectEq(elements(m.w, 4), "13 14 15 16", "row 3")
        expectEq(rawequal(getmetatable(m.w), vec), true, "row metatable")

        local back = mat4RoundTrip(_, m)
        for _, row in ipairs({"x", "y", "z", "w"}) do
            expectEq(elements(back[row], 4), elements(m[row], 4), "round trip " .. row)
        end
    )"),
              "");
}

TEST_F(LuaValuesTest, PushBoxGivesCentreAndHalfSize)
{
    EXPECT_EQ(run(R"(
        local b = boxRoundTrip(_, {pos = {1, 1, 1}, hsize = {1, 2, 3}})
        expectEq(getmetatable(b), nil, "box metatable")
        expectEq(elements(b.pos, 4), "1 1 1 0", "pos")
        expectEq(elements(b.hsize, 4), "1 2 3 0", "hsize")
        expectEq(rawequal(getmetatable(b.pos), vec) and rawequal(getmetatable(b.hsize), vec), true, "field metatables")

        local again = boxRoundTrip(_, boxRoundTrip(_, {pos = {-4, 0.5, 8}, hsize = {0.25, 3, 0}}))
        expectEq(elements(again.pos, 3) .. " / " .. elements(again.hsize, 3), "-4 0.5 8 / 0.25 3 0", "twice")
    )"),
              "");
}

TEST_F(LuaValuesTest, ManyResultsOfOneCall)
{
    EXPECT_EQ(run(R"(
        local all = {manyMatrices(300)}
        expectEq(#all, 300, "count")
        for i = 1, 300 do
            expectEq(elements(all[i].w, 4), (i - 1) .. " 0 0 1", "matrix " .. i)
        end
    )"),
              "");
}

TEST_F(LuaValuesTest, FailuresOfVecAndMatReachTheCaller)
{
    struct Case
    {
        const char* setup;     // run before the call; the globals are restored afterwards
        const char* call;
        const char* expected;  // the start of "error: " + the message, or of the result's tostring
    };
    const Case cases[] = {
        {"vec = function() error('vec failed', 0) end", "guardedVec3()", "error: vec failed"},
        {"vec = nil", "guardedVec3()", "error: attempt to call"},
        {"mat = nil", "makeMat4()", "error: attempt to index"},
        {"mat = {}", "makeMat4()", "error: attempt to call"},
        {"mat.create = function() error({}) end", "makeMat4()", "error: table"},
        {"vec = function() return 42 end", "guardedVec3()", "42"},
        {"vec = function() end", "guardedVec3()", "nil"},
        {"mat.create = function(x, y, z, w, extra) return extra == nil and w[4] end", "makeMat4()", "16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call + std::string(" after ") + c.setup);
        g_guardsRun = 0;
        ASSERT_EQ(run(std::string("saved = {vec = vec, mat = mat, create = mat.create}; ") + c.setup), "");
        std::string chunk = std::string(R"(
            local ok, result = pcall(function() return )") + c.call + R"( end)
            vec, mat = saved.vec, saved.mat
            mat.create = saved.create
            if ok then return tostring(result) end
            return "error: " .. tostring(result)
        )";
        ASSERT_EQ(luaL_loadbuffer(L, chunk.data(), chunk.size(), "@test.lua"), 0) << describe(-1);
        ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0) << describe(-1);
        std::string got = describe(-1);
        lua_settop(L, 0);
        EXPECT_EQ(got.rfind(c.expected, 0), 0u) << got;
        if (std::string(c.call) == "guardedVec3()") {
            EXPECT_EQ(g_guardsRun, 1) << "the guard in the calling function ran";
        }
        // The state goes on working.
        EXPECT_EQ(value("elements(makeVec3(), 4)"), "1 2 3 0");
    }
}

} // namespace
