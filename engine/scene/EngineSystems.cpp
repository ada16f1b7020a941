/*
 * Brings up physics, audio and the renderer in that order, then registers the model and animation
 * processors. The constructor does not set g_engineSystems; that is left to the code that builds
 * the object. destroyEngineSystems reads that pointer, clears it and deletes the object, whose
 * destructor lets go of the engines in a fixed order.
 */
#include "engine/scene/EngineSystems.h"

#include "core/src/FileSystem"
#include "engine/assets/AssetProcessor.h"
#include "engine/assets/ModelAssetProcessor.h"
#include "engine/assets/TextureAssetProcessorPVR.h"
#include "engine/scene/AudioEngine.h"
#include "engine/scene/PhysicsEngine.h"
#include "engine/scene/Renderer.h"

namespace engine {

EngineSystems* g_engineSystems = nullptr;

EngineSystems::EngineSystems(const RendererSettings& settings, int physicsEngine, int audioEngine)
{
    if (physicsEngine >= 0)
        m_physicsEngine = PhysicsEngine::create(physicsEngine);
    if (audioEngine >= 0)
        m_audioEngine = AudioEngine::create(audioEngine);
    // Before the renderer exists, so that its shader loading already sees the path.
    if (!settings.altShaderPath.isEmpty())
        core::FileSystem::addSearchPath(settings.altShaderPath.c_str());
    m_renderer = Renderer::create(settings.renderEngine);
    if (m_renderer)
        m_renderer->init(settings);

    using Type = AssetProcessor::AssetType;
    registerAssetProcessor(Type::Model, "fbx", "model");
    registerAssetProcessor(Type::Animation, "fbx", "animation");
    // Each of these extensions gets a processor object of its own.
    registerAssetProcessor(Type::Model, "obj", new ModelAssetProcessor);
    registerAssetProcessor(Type::Model, "lwo", new ModelAssetProcessor);
}

EngineSystems::~EngineSystems()
{
    m_audioEngine = nullptr;
    m_physicsEngine = nullptr;
    m_renderer = nullptr;
}

void EngineSystems::configureAssetPipeline(int platform)
{
    if (platform == 0)
        registerAssetProcessor(AssetProcessor::AssetType::Texture, "tga", new TextureAssetProcessorPVR);
}

void destroyEngineSystems()
{
    EngineSystems* systems = g_engineSystems;
    // Cleared before the delete, so code that runs during the teardown finds null and not a
    // half-destroyed object.
    g_engineSystems = nullptr;
    delete systems;
}

} // namespace engine
