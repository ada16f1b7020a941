#include "app/Composition.h"

#include "bindings/EngineClasses.h"
#include "bindings/RendererBindings.h"
#include "core/src/Profiler"
#include "engine/d3d9/RendererD3D9.h"
#include "engine/gl/RendererGL.h"
#include "engine/scene/DebugDraw.h"
#include "engine/scene/EngineSystems.h"
#include "engine/xaudio2/AudioEngineXA2.h"
#include "host/Application.h"
#include "host/BindingFramework.h"
#include "host/FrameBindings.h"
#include "host/PlatformClasses.h"
#include "host/SaveGameBindings.h"
#include "host/SysModule.h"

namespace {

// The engine's part of the start-up: its close step, and the profiler's report drawn as debug
// texts. The back ends register their factories here too.
void composeEngine(Application& application)
{
    // Nodes the engine destroys from here on no longer reach the closed Lua state.
    application.m_shutdownSteps.push_back(detachNodeProxies);
    application.m_shutdownSteps.push_back(engine::destroyEngineSystems);
    core::Profiler::setDrawTextFunction(engine::DebugDraw::drawText);
    engine::registerRendererD3D9();
    engine::registerRendererGL();
    engine::registerAudioEngineFactory(engine::AudioEngine::kXAudio2, engine::createAudioEngineXA2);
}

// The engine's Lua classes, after every class of the host: the terrain builder, then the
// engine classes in their order. Its shutdown steps follow the engine's close step.
void composeBindings(Application& application)
{
    application.m_registrations.push_back(registerHeightmapBuilder);
    application.m_registrations.push_back(registerEngineClasses);
    // The main Frame outlives the renderer that presents into it.
    application.m_shutdownSteps.push_back(releaseEngineFrame);
}

} // namespace

void composeApplication(Application& application)
{
    // The framework first: every later registrar builds on its root class.
    const ScriptRegistration registrations[] = {
        initScriptBindings,
        registerSysModule,
        registerPlatformClasses,
        registerFrameClasses,
        registerSaveGameClasses,
    };
    for (ScriptRegistration registration : registrations)
        application.m_registrations.push_back(registration);
    composeEngine(application);
    composeBindings(application);
}
