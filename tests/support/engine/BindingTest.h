// The driver of the engine binding tests: a Lua state with exactly the registrations the
// program's composition hands out, in their order, the scripts' vecmath library, the Lua test
// helpers, a recording renderer behind the renderer factories, and tables of cases
// {name, chunk, expected}. Each test is one group of cases on one state; when it ends the state
// is closed, the composition's shutdown steps run, and the registries and the reference counts
// must be back where they started. Header-only, like LuaStateTest.h.
#pragma once

#include "app/Composition.h"
#include "core/src/FileSystem"
#include "core/src/Profiler"
#include "engine/scene/EngineSystems.h"
#include "engine/scene/Renderer.h"
#include "engine/scene/Scene.h"
#include "host/Application.h"
#include "host/BindingFramework.h"
#include "host/ObjectGlue.h"
#include "support/LuaStateTest.h"
#include "support/StateGuard.h"
#include "support/TempDir.h"
#include "support/engine/EngineFactories.h"
#include "support/engine/RecordingRenderer.h"
#include "support/engine/RegistryGuard.h"

#include "bindings/EngineClassTraits.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <memory>
#include <string>
#include <vector>

namespace testing_support {

// One case: a Lua chunk whose results, each through tostring and joined by ", ", must equal
// expected; or, when expected is "error: <text>", a chunk that fails with an error containing
// <text>.
struct LuaCase
{
    const char* name;
    const char* chunk;
    const char* expected;
};

class BindingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_state = std::make_unique<StateGuard>();
        m_registries = std::make_unique<RegistryGuard>();
        m_factories = std::make_unique<FactoryGuard>();
        core::FileSystem::setCurrentDirectory(m_files.path().c_str());
        m_previousDraw = core::Profiler::setDrawTextFunction(nullptr);

        m_application = std::make_unique<Application>();
        composeApplication(*m_application);
        // Over the back ends the composition registers.
        engine::registerRendererFactory(0, createLoggingRenderer);
        engine::registerRendererFactory(2, createLoggingRenderer);
        m_scene.reset(engine::Scene::createSimpleScene());

        L = luaL_newstate();
        ASSERT_NE(L, nullptr);
        luaL_openlibs(L);
        for (ScriptRegistration registration : m_application->m_registrations)
            registration(L);
        registerTestFunctions();
        ASSERT_EQ(runFile(std::string(SAMPLE_LIB_DIR) + "/vecmath.lua"), "");
        ASSERT_EQ(run(kLuaTestHelpers), "");
        ASSERT_EQ(run(kHostileFinalisers), "");
    }

    void TearDown() override
    {
        closeState();
        // What a C++ test made in the scene goes before the registries are compared.
        m_scene.reset();
        m_application.reset();
        core::Profiler::setDrawTextFunction(m_previousDraw);
        m_factories.reset();
        m_registries.reset();
        m_state.reset();
    }

    // Closes the state, then runs the composition's shutdown steps, as the run loop does.
    void closeState()
    {
        if (L)
            lua_close(L);
        L = nullptr;
        if (m_application) {
            for (ShutdownStep step : m_application->m_shutdownSteps)
                step();
        }
    }

    // The engine systems EngineSystems.create makes for "gles2" (no renderer, no physics, no
    // audio): the model processors are registered. The shutdown steps destroy them.
    void createEngineSystems(int renderEngine = 1)
    {
        engine::RendererSettings settings;
        settings.renderEngine = renderEngine;
        engine::g_engineSystems = new engine::EngineSystems(settings, -1, -1);
    }

    // A node of the C++-owned scene, made on first use; a name "a/b" is node b below node a.
    engine::Node* node(const std::string& path)
    {
        engine::Node* parent = nullptr;
        std::string rest = path;
        for (;;) {
            size_t slash = rest.find('/');
            std::string name = rest.substr(0, slash);
            engine::Node* found = parent ? parent->findNode(name.c_str()) : m_scene->findNode(name.c_str());
            if (!found) {
                found = m_scene->addNode();
                found->setName(name.c_str());
                if (parent)
                    found->addTo(parent);
            }
            if (slash == std::string::npos)
                return found;
            parent = found;
            rest = rest.substr(slash + 1);
        }
    }

    // Runs the chunk under pcall: "" on success, else the error text.
    std::string run(const std::string& chunk) { return runLuaChunk(L, chunk); }
    std::string runFile(const std::string& path) { return runLuaFile(L, path); }

    // The chunk's results through tostring, joined by ", "; "error: " and the message when it
    // fails.
    std::string evaluate(const std::string& chunk)
    {
        int top = lua_gettop(L);
        std::string text;
        if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "@test.lua") != 0 || lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
            text = "error: " + describe(-1);
        } else {
            lua_getglobal(L, "tostring");
            int tostring = lua_gettop(L);
            for (int i = top + 1; i < tostring; ++i) {
                lua_pushvalue(L, tostring);
                lua_pushvalue(L, i);
                lua_call(L, 1, 1);
                text += (i > top + 1 ? ", " : "") + describe(-1);
                lua_pop(L, 1);
            }
        }
        lua_settop(L, top);
        return text;
    }

    void expectCases(const std::vector<LuaCase>& cases)
    {
        for (const LuaCase& c : cases) {
            SCOPED_TRACE(c.name);
            std::string got = evaluate(c.chunk);
            std::string expected = c.expected;
            if (expected.compare(0, 7, "error: ") == 0) {
                EXPECT_EQ(got.compare(0, 7, "error: "), 0) << got;
                EXPECT_NE(got.find(expected.substr(7)), std::string::npos) << "got: " << got;
            } else {
                EXPECT_EQ(got, expected);
            }
        }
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

    // Files of a test, in the current directory.
    TempDir m_files;
    lua_State* L = nullptr;

private:
    // A class table without functions for a class whose bindings the test does not register, so
    // that objects made in C++ can be pushed and checked.
    template <typename T>
    void ensureClass()
    {
        lua_getfield(L, LUA_REGISTRYINDEX, ClassTraits<T>::name);
        bool registered = !lua_isnil(L, -1);
        lua_pop(L, 1);
        if (!registered)
            registerClass<T>(L, nullptr);
    }

    static BindingTest* self(lua_State* L)
    {
        return static_cast<BindingTest*>(lua_touserdata(L, lua_upvalueindex(1)));
    }

    // testTexture(width, height): a new recording texture.
    static int testTexture(lua_State* L)
    {
        RecordingTexture* texture = new RecordingTexture;
        texture->width = static_cast<int>(luaL_optnumber(L, 1, 1));
        texture->height = static_cast<int>(luaL_optnumber(L, 2, 1));
        pushNewObject<engine::RenderableTexture>(L, texture);
        return 1;
    }

    // testShader(): a new recording shader.
    static int testShader(lua_State* L)
    {
        pushNewObject<engine::RenderableShader>(L, new RecordingShader);
        return 1;
    }

    // testNode("a/b"): the node of the C++-owned scene, made on first use.
    static int testNode(lua_State* L)
    {
        pushNode(self(L)->node(luaL_checkstring(L, 1)), L);
        return 1;
    }

    void registerTestFunctions()
    {
        ensureClass<engine::Node>();
        ensureClass<engine::RenderableTexture>();
        ensureClass<engine::RenderableShader>();
        const luaL_Reg functions[] = {
            {"testTexture", testTexture},
            {"testShader", testShader},
            {"testNode", testNode},
        };
        for (const luaL_Reg& f : functions) {
            lua_pushlightuserdata(L, this);
            lua_pushcclosure(L, f.func, 1);
            lua_setglobal(L, f.name);
        }
    }

    std::unique_ptr<StateGuard> m_state;
    std::unique_ptr<RegistryGuard> m_registries;
    std::unique_ptr<FactoryGuard> m_factories;
    std::unique_ptr<Application> m_application;
    std::unique_ptr<engine::Scene> m_scene;
    core::Profiler::DrawTextFunction m_previousDraw = nullptr;
};

} // namespace testing_support
