// Test back ends for the engine factories: a recording renderer and an audio engine that log
// their lives into one list, an audio engine that fails like a missing device, and a guard that
// puts the factory tables back as they were.
#pragma once

#include "engine/scene/AudioEngine.h"
#include "engine/scene/AudioEngineNull.h"
#include "engine/scene/PhysicsEngineNull.h"
#include "engine/scene/Renderer.h"
#include "support/engine/RecordingRenderer.h"

#include <string>
#include <vector>

namespace testing_support {

// "renderer", "~renderer", "audio", "~audio" as the test back ends come and go. The
// destructors add what was still current: "~audio (physics)" while a physics engine is,
// "~renderer (physics)" or "~renderer (audio)" likewise.
extern std::vector<std::string> g_backEndLog;

class LoggingRenderer : public RecordingRenderer
{
public:
    LoggingRenderer();
    ~LoggingRenderer() override;
};

class LoggingAudioEngine : public engine::AudioEngineNull
{
public:
    LoggingAudioEngine();
    ~LoggingAudioEngine() override;
};

// A null world that logs "beginSimulation()" and "endSimulation()" into a list it is given
// (a recording renderer's calls, to see the order of one frame).
class LoggingDynamicsWorld : public engine::DynamicsWorldNull
{
public:
    explicit LoggingDynamicsWorld(std::vector<std::string>* log_) : log(log_) {}

    void beginSimulation() override { log->push_back("beginSimulation()"); }
    void endSimulation() override { log->push_back("endSimulation()"); }

    std::vector<std::string>* log;
};

// Factories for registerRendererFactory and registerAudioEngineFactory.
engine::Renderer* createLoggingRenderer();
engine::AudioEngine* createLoggingAudioEngine();
// Throws engine::Exception_XA2Error "XAudio2 error in XAudio2Create".
engine::AudioEngine* createThrowingAudioEngine();

// Restores the renderer factories 0 and 2 and the audio factory 3 when it goes.
class FactoryGuard
{
public:
    FactoryGuard();
    ~FactoryGuard();
    FactoryGuard(const FactoryGuard&) = delete;
    FactoryGuard& operator=(const FactoryGuard&) = delete;

private:
    engine::Renderer::Factory m_d3d9;
    engine::Renderer::Factory m_openGL;
    engine::AudioEngine::Factory m_xaudio2;
};

} // namespace testing_support
