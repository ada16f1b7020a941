// MersenneTwister, and math.random over the process-wide generator.
#include "host/LuaHelpers.h"
#include "host/PlatformClasses.h"

#include <climits>

namespace {

// An integer argument that must fit in int32: a wrapped bound would give a plainly wrong range.
int checkExactInt(lua_State* L, int index)
{
    int64_t value = checkInt64(L, index);
    // Tested at 64 bits, before the cast: 4294967297 would otherwise wrap to 1.
    if (value < INT_MIN || value > INT_MAX)
        luaL_error(L, "integer out of range");
    return static_cast<int>(value);
}

// The next output as a float in [0, 1].
double unitFloat(core::MersenneTwister& generator)
{
    // The divisor is the largest 32-bit value, so an output of 4294967295 gives exactly 1;
    // narrowing to float rounds outputs just below it to 1 as well.
    return static_cast<float>(generator.next() * (1.0 / 4294967295.0));
}

// The low 32 bits of the number's integer part.
uint32_t checkSeed(lua_State* L, int index)
{
    // Negative seeds wrap: -1 becomes 4294967295.
    return static_cast<uint32_t>(checkInt32(L, index));
}

int twisterCreate(lua_State* L)
{
    // An explicit nil is not none, so it goes to checkSeed instead of selecting the unseeded form.
    bool seeded = !lua_isnone(L, 1);
    // Read before the generator is allocated, since an argument error raised after that would leak
    // it.
    uint32_t seed = seeded ? checkSeed(L, 1) : 0;
    core::MersenneTwister* generator = new core::MersenneTwister();
    if (seeded)
        generator->seed(seed);
    pushNewObject<core::MersenneTwister>(L, generator);
    return 1;
}

int twisterRandom(lua_State* L)
{
    lua_pushnumber(L, unitFloat(*checkObject<core::MersenneTwister>(L, 1)));
    return 1;
}

int twisterRandomInt(lua_State* L)
{
    core::MersenneTwister* generator = checkObject<core::MersenneTwister>(L, 1);
    int a = checkExactInt(L, 2);
    int b = checkExactInt(L, 3);
    lua_pushnumber(L, generator->randomInt(a, b));
    return 1;
}

int mathRandom(lua_State* L)
{
    // The argument count alone picks the form, so a passed nil counts too.
    switch (lua_gettop(L)) {
    case 0:
        lua_pushnumber(L, unitFloat(core::g_randomGenerator));
        return 1;
    case 1:
        // A single argument is the upper bound: random(6) calls randomInt(1, 6).
        lua_pushnumber(L, core::g_randomGenerator.randomInt(1, checkExactInt(L, 1)));
        return 1;
    case 2: {
        int m = checkExactInt(L, 1);
        int n = checkExactInt(L, 2);
        lua_pushnumber(L, core::g_randomGenerator.randomInt(m, n));
        return 1;
    }
    default:
        return luaL_error(L, "invalid number of arguments");
    }
}

int mathRandomSeed(lua_State* L)
{
    // Reseeds the generator behind math.random for the whole process; generators made by
    // MersenneTwister.create are separate objects and keep their sequences.
    core::g_randomGenerator.seed(checkSeed(L, 1));
    return 0;
}

} // namespace

const luaL_Reg kMersenneTwisterFunctions[] = {
    {"create", guarded<twisterCreate>},
    {"random", guarded<twisterRandom>},
    {"randomInt", guarded<twisterRandomInt>},
    {nullptr, nullptr},
};

const luaL_Reg kMathRandomFunctions[] = {
    {"random", guarded<mathRandom>},
    {"randomseed", guarded<mathRandomSeed>},
    {nullptr, nullptr},
};
