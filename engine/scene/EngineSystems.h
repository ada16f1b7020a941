// The object that brings the engine up: the physics engine, the audio engine and the renderer,
// made through their factories, and the model asset processors. One lives per Lua state; the
// run loop's close step destroys it.
#pragma once

#include "core/src/SharedPtr"

namespace engine {

class AudioEngine;
class PhysicsEngine;
class Renderer;
struct RendererSettings;

class EngineSystems
{
public:
    // Physics, audio, the alternative shader path, the renderer with init, then the model
    // processors. A negative engine number leaves that engine empty; render engine 1 runs
    // without a renderer. A failure releases what was made (audio, physics, renderer) and
    // passes on.
    EngineSystems(const RendererSettings& settings, int physicsEngine, int audioEngine);
    // Releases audio, physics, renderer.
    ~EngineSystems();

    EngineSystems(const EngineSystems&) = delete;
    EngineSystems& operator=(const EngineSystems&) = delete;

    Renderer* getRenderer() const { return m_renderer.get(); }
    PhysicsEngine* getPhysicsEngine() const { return m_physicsEngine.get(); }
    AudioEngine* getAudioEngine() const { return m_audioEngine.get(); }

    // Platform 0 ("gles2") converts "tga" textures through a new PVR processor, replacing the
    // renderer's; other values change nothing.
    void configureAssetPipeline(int platform);

private:
    // Released in reverse order: audio, physics, renderer.
    core::SharedPtr<Renderer> m_renderer;
    core::SharedPtr<PhysicsEngine> m_physicsEngine;
    core::SharedPtr<AudioEngine> m_audioEngine;
};

// The engine systems of the current Lua state, or null.
extern EngineSystems* g_engineSystems;

// The run loop's close step: deletes g_engineSystems when set and clears it.
void destroyEngineSystems();

} // namespace engine
