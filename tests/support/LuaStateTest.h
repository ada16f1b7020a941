// A fresh Lua state per test with the standard libraries and the binding framework, plus the
// registrar under test (override registerBindings). Header-only: only the host's tests link
// LuaJIT.
#pragma once

#include "host/ScriptBindings.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <string>

namespace testing_support {

class LuaStateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        L = luaL_newstate();
        ASSERT_NE(L, nullptr);
        luaL_openlibs(L);
        initScriptBindings(L);
        registerBindings(L);
    }

    void TearDown() override
    {
        closeState();
    }

    virtual void registerBindings(lua_State*) {}

    void closeState()
    {
        if (L)
            lua_close(L);
        L = nullptr;
    }

    // Runs the chunk (chunk name "@test.lua") under pcall: "" on success, else the error text,
    // or "<type>" for an error value without one. The stack is left as it was.
    std::string run(const std::string& chunk)
    {
        int top = lua_gettop(L);
        std::string error;
        if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "@test.lua") != 0 || lua_pcall(L, 0, 0, 0) != 0)
            error = describe(-1);
        lua_settop(L, top);
        return error;
    }

    // tostring of the chunk's first result: "return " + expression.
    std::string value(const std::string& expression)
    {
        int top = lua_gettop(L);
        std::string chunk = "return tostring(" + expression + ")";
        std::string text;
        if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "@test.lua") != 0 || lua_pcall(L, 0, 1, 0) != 0)
            text = "error: " + describe(-1);
        else
            text = describe(-1);
        lua_settop(L, top);
        return text;
    }

    std::string describe(int index)
    {
        size_t length = 0;
        const char* text = lua_type(L, index) == LUA_TSTRING ? lua_tolstring(L, index, &length) : nullptr;
        return text ? std::string(text, length) : "<" + std::string(luaL_typename(L, index)) + ">";
    }

    lua_State* L = nullptr;
};

} // namespace testing_support
