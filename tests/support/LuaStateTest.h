// A fresh Lua state per test with the standard libraries and the binding framework, plus the
// registrar under test (override registerBindings). Header-only: only the host's tests link
// LuaJIT.
#pragma once

#include "host/BindingFramework.h"
#include "host/ObjectGlue.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <string>

namespace testing_support {

// The value at index as text: a string as it is, any other value as "<type>".
inline std::string describeLuaValue(lua_State* L, int index)
{
    size_t length = 0;
    const char* text = lua_type(L, index) == LUA_TSTRING ? lua_tolstring(L, index, &length) : nullptr;
    return text ? std::string(text, length) : "<" + std::string(luaL_typename(L, index)) + ">";
}

// Runs the chunk (chunk name "@test.lua") under pcall: "" on success, else the error text, or
// "<type>" for an error value without one. The stack is left as it was.
inline std::string runLuaChunk(lua_State* L, const std::string& chunk)
{
    int top = lua_gettop(L);
    std::string error;
    if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "@test.lua") != 0 || lua_pcall(L, 0, 0, 0) != 0)
        error = describeLuaValue(L, -1);
    lua_settop(L, top);
    return error;
}

// Runs the file (chunk name "@" + path) as runLuaChunk does a chunk.
inline std::string runLuaFile(lua_State* L, const std::string& path)
{
    int top = lua_gettop(L);
    std::string error;
    if (luaL_loadfile(L, path.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0)
        error = describeLuaValue(L, -1);
    lua_settop(L, top);
    return error;
}

// Lua helpers for the fixtures that want them: hex(s), the bytes of s as "0A FF ..."; errorOf(f, ...),
// the error of the call as text or "no error"; dump(t), the "k=v" pairs of t in key order or "nil".
inline const char* const kLuaTestHelpers = R"lua(
function hex(s)
    local t = {}
    for i = 1, #s do t[#t + 1] = string.format("%02X", s:byte(i)) end
    return table.concat(t, " ")
end
function errorOf(f, ...)
    local ok, err = pcall(f, ...)
    return ok and "no error" or tostring(err)
end
function dump(t)
    if t == nil then return "nil" end
    local keys = {}
    for k in pairs(t) do keys[#keys + 1] = k end
    table.sort(keys)
    local parts = {}
    for _, k in ipairs(keys) do parts[#parts + 1] = k .. "=" .. tostring(t[k]) end
    return table.concat(parts, " ")
end
)lua";

// hostile(target, action, f): calls f while finalisers run action whenever they find themselves
// inside a call of the native function target; the number of times they did.
inline const char* const kHostileFinalisers = R"(
function hostile(target, action, f)
    local active, hits = true, 0
    local function insideTarget()
        for level = 2, 50 do
            local info = debug.getinfo(level, "f")
            if not info then return false end
            if info.func == target then return true end
        end
        return false
    end
    local function arm()
        getmetatable(newproxy(true)).__gc = function()
            if not active then return end
            if insideTarget() then hits = hits + 1 action() end
            arm()
        end
    end
    for i = 1, 8 do arm() end
    collectgarbage("setpause", 1) collectgarbage("setstepmul", 100000)
    local ok, err = pcall(f)
    active = false
    collectgarbage("setpause", 200) collectgarbage("setstepmul", 200)
    assert(ok, err)
    return hits
end
)";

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

    std::string run(const std::string& chunk) { return runLuaChunk(L, chunk); }
    std::string runFile(const std::string& path) { return runLuaFile(L, path); }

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

    // The object of the proxy in the global name; null when it holds none of class T.
    template <class T>
    T* globalObject(const char* name)
    {
        lua_getglobal(L, name);
        T* object = toObject<T>(L, -1);
        lua_pop(L, 1);
        return object;
    }

    std::string describe(int index) { return describeLuaValue(L, index); }

    lua_State* L = nullptr;
};

} // namespace testing_support
