/*
 * Lets a test read the order in which back ends come and go: the logging renderer and audio engine
 * append an entry to one shared list on construction and destruction, and the destructors also
 * look at the engine's current physics or audio globals at that moment. The factory functions
 * build these back ends for the engine's registration tables. The guard brackets such
 * registrations, so it must be constructed before a test registers its own factories.
 */
#include "support/engine/EngineFactories.h"

#include "core/src/Exception"
#include "engine/scene/PhysicsEngine.h"

namespace testing_support {

std::vector<std::string> g_backEndLog;

namespace {

std::string stillCurrent(const char* name, bool physics, bool audio)
{
    std::string entry = name;
    if (physics)
        entry += " (physics)";
    if (audio)
        entry += " (audio)";
    return entry;
}

} // namespace

LoggingRenderer::LoggingRenderer()
{
    g_backEndLog.push_back("renderer");
}

// This body runs before the base destructor, so the entry precedes the release of retained
// resources there.
LoggingRenderer::~LoggingRenderer()
{
    g_backEndLog.push_back(stillCurrent("~renderer", engine::g_currentPhysicsEngine != nullptr,
                                        engine::g_currentAudioEngine != nullptr));
}

LoggingAudioEngine::LoggingAudioEngine()
{
    g_backEndLog.push_back("audio");
}

LoggingAudioEngine::~LoggingAudioEngine()
{
    g_backEndLog.push_back(stillCurrent("~audio", engine::g_currentPhysicsEngine != nullptr, false));
}

engine::Renderer* createLoggingRenderer()
{
    return new LoggingRenderer;
}

engine::AudioEngine* createLoggingAudioEngine()
{
    return new LoggingAudioEngine;
}

engine::AudioEngine* createThrowingAudioEngine()
{
    throw engine::Exception_XA2Error("XAudio2Create");
}

// Registering null reads the table, since the call returns the factory it replaces; the body then
// puts each one back at once.
FactoryGuard::FactoryGuard()
    : m_d3d9(engine::registerRendererFactory(engine::Renderer::EngineD3D9, nullptr)),
      m_openGL(engine::registerRendererFactory(engine::Renderer::EngineOpenGL, nullptr)),
      m_xaudio2(engine::registerAudioEngineFactory(engine::AudioEngine::kXAudio2, nullptr))
{
    engine::registerRendererFactory(engine::Renderer::EngineD3D9, m_d3d9);
    engine::registerRendererFactory(engine::Renderer::EngineOpenGL, m_openGL);
    engine::registerAudioEngineFactory(engine::AudioEngine::kXAudio2, m_xaudio2);
}

FactoryGuard::~FactoryGuard()
{
    engine::registerRendererFactory(engine::Renderer::EngineD3D9, m_d3d9);
    engine::registerRendererFactory(engine::Renderer::EngineOpenGL, m_openGL);
    engine::registerAudioEngineFactory(engine::AudioEngine::kXAudio2, m_xaudio2);
}

} // namespace testing_support
