#include "app/Composition.h"
#include "bindings/EngineClasses.h"
#include "bindings/RendererBindings.h"
#include "core/src/Platform"
#include "core/src/Profiler"
#include "engine/scene/DebugDraw.h"
#include "engine/scene/EngineSystems.h"
#include "engine/scene/PhysicsEngine.h"
#include "engine/scene/Renderer.h"
#include "engine/xaudio2/AudioEngineXA2.h"
#include "host/Application.h"
#include "support/StateGuard.h"
#include "support/TempDir.h"
#include "support/engine/EngineFactories.h"
#include "support/engine/RegistryGuard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testing_support::g_backEndLog;
using Strings = std::vector<std::string>;

namespace {

int logFinaliser(lua_State*)
{
    g_backEndLog.push_back("finaliser");
    return 0;
}

// Leaves an object that only Lua holds, and the engine systems, for the close step.
void makeEngineAndObject(lua_State* L)
{
    lua_newuserdata(L, 1);
    lua_newtable(L);
    lua_pushcfunction(L, logFinaliser);
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    lua_setglobal(L, "held");

    engine::RendererSettings settings;
    settings.renderEngine = engine::Renderer::EngineOpenGL;
    engine::g_engineSystems = new engine::EngineSystems(settings, 0, engine::AudioEngine::kXAudio2);
}

} // namespace

TEST(RunLoopTest, TheCloseStepReleasesTheEngineAfterLua)
{
    testing_support::StateGuard state;
    testing_support::RegistryGuard guard;
    testing_support::FactoryGuard factories;
    testing_support::TempDir dir;
    dir.write("init.lua", "sys.exit()\n");
    core::setCurrentDirectory(dir.path().c_str());
    g_backEndLog.clear();

    core::Profiler::DrawTextFunction previousDraw = core::Profiler::setDrawTextFunction(nullptr);
    {
        Application application;
        composeApplication(application);
        // Over the OpenGL renderer that the composition registers.
        engine::registerRendererFactory(engine::Renderer::EngineOpenGL, testing_support::createLoggingRenderer);
        // The composition registered the XAudio2 engine; the test's stands in for it.
        EXPECT_EQ(engine::registerAudioEngineFactory(engine::AudioEngine::kXAudio2, testing_support::createLoggingAudioEngine),
                  engine::createAudioEngineXA2);
        // Node proxies stop following nodes, then the engine goes, then the main Frame it
        // presented into.
        EXPECT_EQ(application.m_shutdownSteps.size(), 3);
        EXPECT_EQ(application.m_shutdownSteps[0], &detachNodeProxies);
        EXPECT_EQ(application.m_shutdownSteps[1], &engine::destroyEngineSystems);
        EXPECT_EQ(application.m_shutdownSteps[2], &releaseEngineFrame);
        application.m_registrations.push_back(makeEngineAndObject);
        application.run();
    }
    EXPECT_EQ(g_backEndLog, (Strings{"audio", "renderer", "finaliser", "~audio (physics)", "~renderer"}));
    EXPECT_EQ(engine::g_engineSystems, nullptr);
    EXPECT_EQ(g_mainFrame, nullptr);
    EXPECT_EQ(engine::g_currentRenderer, nullptr);
    EXPECT_EQ(engine::g_currentPhysicsEngine, nullptr);

    // The start-up call made the profiler draw into the debug texts.
    engine::DebugDraw::clearQueues();
    core::Profiler::draw();
    EXPECT_GE(engine::DebugDraw::texts().size(), 1);
    engine::DebugDraw::clearQueues();
    core::Profiler::setDrawTextFunction(previousDraw);
}
