/*
 * Checks how loadScriptFile turns a file in the current directory into a Lua chunk or an error
 * message. Success and failure each leave one value on the stack, popped before the next load, so
 * the stack must end empty.
 */
#include "core/src/Platform"
#include "host/ScriptFiles.h"
#include "support/LuaStateTest.h"
#include "support/StateGuard.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace {

using ScriptFilesTest = testing_support::LuaStateTest;

TEST_F(ScriptFilesTest, LoadScriptFile)
{
    testing_support::StateGuard guard;
    testing_support::TempDir dir;
    dir.write("good.lua", "return debug.getinfo(1, 'S').source");
    dir.write("bad.lua", "x = = 1");
    core::setCurrentDirectory(dir.path().c_str());

    ASSERT_EQ(loadScriptFile("good.lua", L), 0);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
    EXPECT_EQ(describe(-1), "@good.lua");
    lua_pop(L, 1);

    EXPECT_EQ(loadScriptFile("bad.lua", L), LUA_ERRSYNTAX);
    // Searching backwards from position 0 matches a prefix only, so the parser's wording after the
    // line number is left open.
    EXPECT_EQ(describe(-1).rfind("bad.lua:1:", 0), 0u) << describe(-1);
    lua_pop(L, 1);

    EXPECT_EQ(loadScriptFile("missing.lua", L), 6);
    EXPECT_EQ(describe(-1), "File not found: missing.lua");
    lua_pop(L, 1);
    EXPECT_EQ(lua_gettop(L), 0);
}

} // namespace
