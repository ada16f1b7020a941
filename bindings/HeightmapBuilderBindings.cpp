// HeightmapBuilder: terrain tiles into one builder, then a mesh of all of them.
#include "bindings/ClassTables.h"
#include "bindings/EngineGlue.h"
#include "host/PlatformClasses.h"

namespace {

HeightmapBuilder* builder(lua_State* L)
{
    return checkObject<HeightmapBuilder>(L, 1);
}

int create(lua_State* L)
{
    pushNewObject<HeightmapBuilder>(L, new HeightmapBuilder);
    return 1;
}

// The images are optional without a type error: any value but an Image means none, while a
// disposed Image still raises "object disposed".
int tessellateTile(lua_State* L)
{
    HeightmapBuilder* b = builder(L);
    int32_t tileX = checkInt32(L, 2);
    int32_t tileY = checkInt32(L, 3);
    int32_t level = checkInt32(L, 4);
    int32_t subdivisions = checkInt32(L, 5);
    const core::Image* heightmap = optObject<core::Image>(L, 6);
    const core::Image* colorMap = optObject<core::Image>(L, 7);
    float w00 = checkFloat(L, 8);
    float w10 = checkFloat(L, 9);
    float w01 = checkFloat(L, 10);
    float w11 = checkFloat(L, 11);
    b->tessellateTile(tileX, tileY, level, subdivisions, heightmap, colorMap, w00, w10, w01, w11);
    return 0;
}

int createMesh(lua_State* L)
{
    pushNewObject<engine::Mesh>(L, builder(L)->createMesh());
    return 1;
}

int getNumIndices(lua_State* L)
{
    lua_pushnumber(L, builder(L)->getNumIndices());
    return 1;
}

} // namespace

const luaL_Reg kHeightmapBuilderFunctions[] = {
    {"create", guarded<create>},
    {"tessellateTile", guarded<tessellateTile>},
    {"createMesh", guarded<createMesh>},
    {"getNumIndices", guarded<getNumIndices>},
    {nullptr, nullptr},
};
