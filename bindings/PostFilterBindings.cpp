/*
 * Lets Lua scripts drive a video player and tune three screen filters: ambient occlusion, fog and
 * tone mapping. A player is made by the current renderer and then passed back as argument 1 of its
 * methods. The filter tables have no create entry; their functions work on a filter the script
 * already holds. Most filter entries are templates that read or write one member directly, so a
 * new value is simply stored in the filter. The handwritten fog functions cover what a template
 * cannot: two call forms, a texture that may be nil, and a flat list turned into particles.
 */
#include "bindings/RendererBindings.h"

#include "bindings/ClassTables.h"
#include "bindings/EngineClassTraits.h"
#include "bindings/EngineGlue.h"
#include "core/src/SharedPtr"
#include "host/LuaHelpers.h"
#include "host/LuaValues.h"

namespace {

// The setter and the getter of the fog mode share this table, so a word that is set reads back as
// the same word.
const EnumEntry kFogModes[] = {
    {"linear", static_cast<int32_t>(engine::FogMode::Linear)},
    {"exp", static_cast<int32_t>(engine::FogMode::Exp)},
    {"linear_lit", static_cast<int32_t>(engine::FogMode::LinearLit)},
    {"dense", static_cast<int32_t>(engine::FogMode::Dense)},
    {nullptr, 0},
};

// VPXPlayer.

engine::VPXPlayer* checkPlayer(lua_State* L)
{
    return checkObject<engine::VPXPlayer>(L, 1);
}

int playerCreate(lua_State* L)
{
    pushNewObject<engine::VPXPlayer>(L, engine::currentRenderer()->createVPXPlayer());
    return 1;
}

int playerOpen(lua_State* L)
{
    engine::VPXPlayer* player = checkPlayer(L);
    const char* fileName = luaL_checkstring(L, 2);
    // Nothing is returned to the script, so a call to open does not tell it how opening went.
    player->open(fileName);
    return 0;
}

int playerClose(lua_State* L)
{
    checkPlayer(L)->close();
    return 0;
}

int playerUpdate(lua_State* L)
{
    checkPlayer(L)->update();
    return 0;
}

int playerIsDone(lua_State* L)
{
    lua_pushboolean(L, checkPlayer(L)->isDone());
    return 1;
}

int playerGetWidth(lua_State* L)
{
    lua_pushnumber(L, checkPlayer(L)->getWidth());
    return 1;
}

int playerGetHeight(lua_State* L)
{
    lua_pushnumber(L, checkPlayer(L)->getHeight());
    return 1;
}

// FogFilter: the fields without a plain accessor.

engine::FogFilter* checkFog(lua_State* L)
{
    return checkObject<engine::FogFilter>(L, 1);
}

int fogSetFogRange(lua_State* L)
{
    engine::FogFilter* fog = checkFog(L);
    float range[2];
    // Two values on the stack mean self and one range value, otherwise two separate numbers are
    // expected. Near 10 and far 200 given as two numbers are stored as x = 10, y = 200. With self
    // alone the second branch runs and checkFloat meets the missing argument.
    if (lua_gettop(L) == 2) {
        checkRange(L, range);
    } else {
        range[0] = checkFloat(L, 2);
        range[1] = checkFloat(L, 3);
    }
    // Stored only once both ends have been read, so a bad second number leaves the old range in
    // place.
    fog->m_fogRange = core::Vec2(range[0], range[1]);
    return 0;
}

int fogGetFogRange(lua_State* L)
{
    const core::Vec2 range = checkFog(L)->m_fogRange;
    // A plain table, no vec.
    lua_createtable(L, 2, 0);
    // Key 1 is x and key 2 is y, the order in which fogSetFogRange takes them.
    lua_pushnumber(L, range.x);
    lua_rawseti(L, -2, 1);
    lua_pushnumber(L, range.y);
    lua_rawseti(L, -2, 2);
    return 1;
}

int fogSetParticleTexture(lua_State* L)
{
    engine::FogFilter* fog = checkFog(L);
    engine::RenderableTexture* texture = nullptr;
    // A missing argument or nil leaves the pointer null, which removes the texture.
    if (!lua_isnoneornil(L, 2))
        texture = checkObject<engine::RenderableTexture>(L, 2);
    fog->m_particleTexture = texture;
    return 0;
}

int fogSetParticles(lua_State* L)
{
    engine::FogFilter* fog = checkFog(L);
    // Only an explicit nil empties the list here. A missing argument is not nil to lua_isnil and
    // goes on to checkFloatArray.
    if (lua_isnil(L, 2)) {
        fog->m_particles.resize(0);
        return 0;
    }
    const core::Array<float> data = checkFloatArray(L);
    // Five floats make one particle, and the division rounds down: 12 values give 2 particles and
    // the last 2 values are ignored.
    const int count = data.size() / 5;
    fog->m_particles.resize(count);
    for (int k = 0; k < count; ++k) {
        // Particle k starts at value 5k, so particle 1 is built from values 5 to 9. The
        // rounded-down count keeps the last group inside the array.
        const float* values = &data[k * 5];
        fog->m_particles[k] = engine::FogParticle{values[0], values[1], values[2], values[3], values[4]};
    }
    return 0;
}

} // namespace

const luaL_Reg kVPXPlayerFunctions[] = {
    {"create", guarded<playerCreate>},
    {"open", guarded<playerOpen>},
    {"close", guarded<playerClose>},
    {"update", guarded<playerUpdate>},
    {"isDone", guarded<playerIsDone>},
    {"getWidth", guarded<playerGetWidth>},
    {"getHeight", guarded<playerGetHeight>},
    {nullptr, nullptr},
};

const luaL_Reg kSSAOFilterFunctions[] = {
    {"setQuality", guarded<setInt32<&engine::SSAOFilter::m_quality>>},
    {"getQuality", guarded<getInt32<&engine::SSAOFilter::m_quality>>},
    {"setIntensity", guarded<setFloat<&engine::SSAOFilter::m_intensity>>},
    {"getIntensity", guarded<getFloat<&engine::SSAOFilter::m_intensity>>},
    {nullptr, nullptr},
};

// Particles can be set but not read back: setParticles has no matching getter.
const luaL_Reg kFogFilterFunctions[] = {
    {"setFogMode", guarded<setEnum<&engine::FogFilter::m_fogMode, kFogModes>>},
    {"getFogMode", guarded<getEnum<&engine::FogFilter::m_fogMode, kFogModes>>},
    {"setFogColor", guarded<setVec3<&engine::FogFilter::m_fogColor>>},
    {"getFogColor", guarded<getVec3<&engine::FogFilter::m_fogColor>>},
    {"setFogRange", guarded<fogSetFogRange>},
    {"getFogRange", guarded<fogGetFogRange>},
    {"setFogDensity", guarded<setFloat<&engine::FogFilter::m_fogDensity>>},
    {"getFogDensity", guarded<getFloat<&engine::FogFilter::m_fogDensity>>},
    {"setFogLightDirection", guarded<setVec3<&engine::FogFilter::m_fogLightDirection>>},
    {"getFogLightDirection", guarded<getVec3<&engine::FogFilter::m_fogLightDirection>>},
    {"setParticleTexture", guarded<fogSetParticleTexture>},
    {"getParticleTexture", guarded<getHandle<&engine::FogFilter::m_particleTexture>>},
    {"setParticles", guarded<fogSetParticles>},
    {"setParticleSize", guarded<setFloat<&engine::FogFilter::m_particleSize>>},
    {"getParticleSize", guarded<getFloat<&engine::FogFilter::m_particleSize>>},
    {"setParticleColor", guarded<setVec3<&engine::FogFilter::m_particleColor>>},
    {"getParticleColor", guarded<getVec3<&engine::FogFilter::m_particleColor>>},
    {nullptr, nullptr},
};
// Eight set and get pairs plus setParticles make 17; the + 1 is the closing null entry.
static_assert(sizeof(kFogFilterFunctions) / sizeof(kFogFilterFunctions[0]) == 17 + 1, "FogFilter has 17 entries");

const luaL_Reg kTonemapperFunctions[] = {
    {"setSaturation", guarded<setFloat<&engine::Tonemapper::m_saturation>>},
    {"getSaturation", guarded<getFloat<&engine::Tonemapper::m_saturation>>},
    {nullptr, nullptr},
};
