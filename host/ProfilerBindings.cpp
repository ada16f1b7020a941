// Profiler: frames and named blocks of the process-wide profiler.
#include "core/src/Profiler"
#include "host/LuaHelpers.h"
#include "host/PlatformClasses.h"

namespace {

int profilerBeginFrame(lua_State*)
{
    core::Profiler::beginFrame();
    return 0;
}

int profilerEndFrame(lua_State*)
{
    core::Profiler::endFrame();
    return 0;
}

// Blocks are told apart by the address of their name: a Lua string may go away, an interned
// name stays for the process.
int profilerBeginBlock(lua_State* L)
{
    core::Profiler::beginBlock(core::Profiler::internName(luaL_checkstring(L, 1)));
    return 0;
}

int profilerEndBlock(lua_State*)
{
    core::Profiler::endBlock();
    return 0;
}

int profilerDraw(lua_State*)
{
    core::Profiler::draw();
    return 0;
}

int profilerGetBlockCount(lua_State* L)
{
    lua_pushnumber(L, core::Profiler::getBlocks().size());
    return 1;
}

int profilerGetBlockData(lua_State* L)
{
    int64_t index = checkInt64(L, 1);
    const core::Array<core::ProfilerBlock>& blocks = core::Profiler::getBlocks();
    if (index < 1 || index > blocks.size())
        luaL_error(L, "invalid profiler block index");
    const core::ProfilerBlock& block = blocks[static_cast<int>(index - 1)];
    lua_pushstring(L, block.name);
    lua_pushnumber(L, block.count);
    lua_pushnumber(L, block.time);
    return 3;
}

} // namespace

const luaL_Reg kProfilerFunctions[] = {
    {"beginFrame", guarded<profilerBeginFrame>},
    {"endFrame", guarded<profilerEndFrame>},
    {"beginBlock", guarded<profilerBeginBlock>},
    {"endBlock", guarded<profilerEndBlock>},
    {"draw", guarded<profilerDraw>},
    {"getBlockCount", guarded<profilerGetBlockCount>},
    {"getBlockData", guarded<profilerGetBlockData>},
    {nullptr, nullptr},
};
