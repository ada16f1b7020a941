/*
 * Builds EngineSystems with logging back ends in place of real ones and checks the order of
 * creation and release, the clean-up after a failure at each stage, and the asset processors that
 * end up registered. The fixture registers its factories first; a test then adjusts the settings
 * and constructs the systems with a physics and an audio number. Evidence comes from three places:
 * g_seenByRenderer holds what existed when the renderer was made, g_backEndLog holds creations and
 * releases in sequence, and the engine's global pointers show what is current.
 */
#include "core/src/FileSystem"
#include "engine/assets/AssetProcessor.h"
#include "engine/assets/ModelAssetProcessor.h"
#include "engine/assets/TextureAssetProcessorPVR.h"
#include "engine/assets/TextureAssetProcessorSquish.h"
#include "engine/scene/AudioEngine.h"
#include "engine/scene/EngineSystems.h"
#include "engine/scene/PhysicsEngine.h"
#include "engine/scene/Renderer.h"
#include "support/Messages.h"
#include "support/StateGuard.h"
#include "support/engine/EngineFactories.h"
#include "support/engine/RegistryGuard.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using engine::AssetProcessor;
using engine::EngineSystems;
using engine::RendererSettings;
using testing_support::g_backEndLog;
using testing_support::LoggingRenderer;
using testing_support::messageOf;
using Strings = std::vector<std::string>;

namespace {

// What the engine had made when the renderer was created and initialised.
Strings g_seenByRenderer;

// Builds one entry such as "init physics audio path" from the globals at this moment. A part
// missing from the entry means that step had not happened yet.
void noteState(const char* when)
{
    std::string entry = when;
    entry += engine::g_currentPhysicsEngine ? " physics" : "";
    entry += engine::g_currentAudioEngine ? " audio" : "";
    entry += core::g_searchPaths.indexOf(core::String("alt/shaders")) >= 0 ? " path" : "";
    // The lookup throws when no processor is registered, so reaching the next line is the proof
    // that there is one.
    try {
        engine::findAssetProcessor(AssetProcessor::AssetType::Model, "m.obj");
        entry += " models";
    } catch (const core::Exception&) {
    }
    g_seenByRenderer.push_back(entry);
}

class WatchingRenderer : public LoggingRenderer
{
public:
    // Runs inside the factory call, so it sees what was ready before the renderer existed.
    WatchingRenderer() { noteState("create"); }

    void init(const RendererSettings& settings) override
    {
        // Noted before the base class runs, so the entry shows the state on arrival and not the
        // effects of initialisation.
        noteState("init");
        LoggingRenderer::init(settings);
    }
};

engine::Renderer* createWatchingRenderer()
{
    return new WatchingRenderer;
}

engine::Renderer* createFailingRenderer()
{
    LoggingRenderer* renderer = new LoggingRenderer;
    // Construction succeeds and only init fails, which leaves a finished renderer for
    // EngineSystems to release.
    renderer->failing.insert("init");
    return renderer;
}

class EngineSystemsTest : public ::testing::Test
{
protected:
    EngineSystemsTest()
    {
        // Both logs are globals and would otherwise still hold entries from the previous test.
        g_backEndLog.clear();
        g_seenByRenderer.clear();
        engine::registerRendererFactory(engine::Renderer::EngineOpenGL, createWatchingRenderer);
        engine::registerAudioEngineFactory(engine::AudioEngine::kXAudio2, testing_support::createLoggingAudioEngine);
        settings.renderEngine = engine::Renderer::EngineOpenGL;
    }

    // The guards are members, so they are in place before the constructor body registers
    // factories, and they are destroyed after the test body has finished.
    testing_support::StateGuard state;
    testing_support::RegistryGuard guard;
    testing_support::FactoryGuard factories;
    RendererSettings settings;
};

AssetProcessor* processorOf(AssetProcessor::AssetType type, const char* file)
{
    return engine::findAssetProcessor(type, file);
}

} // namespace

TEST_F(EngineSystemsTest, ConstructionOrderAndRelease)
{
    settings.width = 800;
    settings.height = 600;
    settings.altShaderPath = "alt/shaders";
    {
        EngineSystems systems(settings, 0, 3);
        // Neither entry contains " models", so the asset processors are registered only after the
        // renderer is initialised. The shader path is already listed at creation.
        EXPECT_EQ(g_seenByRenderer, (Strings{"create physics audio path", "init physics audio path"}));
        auto* renderer = dynamic_cast<LoggingRenderer*>(systems.getRenderer());
        ASSERT_NE(renderer, nullptr);
        EXPECT_EQ(engine::g_currentRenderer, renderer);
        EXPECT_EQ(engine::g_currentPhysicsEngine, systems.getPhysicsEngine());
        EXPECT_EQ(engine::g_currentAudioEngine, systems.getAudioEngine());
        ASSERT_EQ(renderer->calls.size(), 1u);
        // The size and shader path come from the settings above. There is exactly one call, so
        // construction initialises the renderer once and does nothing else that is logged.
        EXPECT_EQ(renderer->calls[0], "init(2, null, 800, 600, 0, true, 1, alt/shaders, false)");
        EXPECT_EQ(renderer->m_viewport.width, 800);
        EXPECT_EQ(renderer->m_viewport.height, 600);
    }
    // Checked after the block has destroyed the systems. Audio goes first, with physics noted in
    // its entry, and the renderer follows.
    EXPECT_EQ(g_backEndLog, (Strings{"audio", "renderer", "~audio (physics)", "~renderer"}));
    EXPECT_EQ(engine::g_currentRenderer, nullptr);
    EXPECT_EQ(engine::g_currentPhysicsEngine, nullptr);
    EXPECT_EQ(engine::g_currentAudioEngine, nullptr);

    // Again, as after a restart: the path stays listed once.
    delete new EngineSystems(settings, 0, 0);
    int listed = 0;
    for (const core::String& path : core::g_searchPaths)
        listed += path == core::String("alt/shaders");
    EXPECT_EQ(listed, 1);
}

TEST_F(EngineSystemsTest, FailuresReleaseWhatWasMade)
{
    // The third argument is valid here, so the error can only come from the physics number.
    EXPECT_EQ(messageOf([&] { EngineSystems(settings, 1, 3); }), "Invalid physics engine");
    EXPECT_TRUE(g_backEndLog.empty()) << "nothing after physics was made";

    EXPECT_EQ(messageOf([&] { EngineSystems(settings, 0, 1); }), "Invalid audio engine");
    // The audio number is refused before an audio engine is made, so there is no entry, but the
    // physics engine already exists and has to be released.
    EXPECT_TRUE(g_backEndLog.empty());
    EXPECT_EQ(engine::g_currentPhysicsEngine, nullptr) << "the physics engine was released";

    engine::registerAudioEngineFactory(engine::AudioEngine::kXAudio2, testing_support::createThrowingAudioEngine);
    EXPECT_EQ(messageOf([&] { EngineSystems(settings, 0, 3); }), "XAudio2 error in XAudio2Create");
    // Restored so that the next case gets past audio and reaches the renderer.
    engine::registerAudioEngineFactory(engine::AudioEngine::kXAudio2, testing_support::createLoggingAudioEngine);

    engine::registerRendererFactory(engine::Renderer::EngineOpenGL, createFailingRenderer);
    EXPECT_EQ(messageOf([&] { EngineSystems(settings, 0, 3); }), "init failed");
    // The earlier failures logged nothing, so these four entries belong to the failed init alone.
    // They match the sequence of a normal release.
    EXPECT_EQ(g_backEndLog, (Strings{"audio", "renderer", "~audio (physics)", "~renderer"}));
    EXPECT_EQ(engine::g_currentRenderer, nullptr);
    EXPECT_EQ(engine::g_currentPhysicsEngine, nullptr);
    EXPECT_EQ(engine::g_currentAudioEngine, nullptr);
    EXPECT_EQ(messageOf([] { engine::findAssetProcessor(AssetProcessor::AssetType::Model, "m.obj"); }),
              "Could not find asset processor for file: m.obj")
        << "a failed construction registers nothing";
}

TEST_F(EngineSystemsTest, ModelProcessors)
{
    std::unique_ptr<EngineSystems> systems(new EngineSystems(settings, 0, 0));
    AssetProcessor* obj = processorOf(AssetProcessor::AssetType::Model, "a.obj");
    AssetProcessor* lwo = processorOf(AssetProcessor::AssetType::Model, "a.lwo");
    // Each extension has its own processor object, although both are of the same class.
    EXPECT_NE(obj, lwo);
    ASSERT_NE(dynamic_cast<engine::ModelAssetProcessor*>(obj), nullptr);
    ASSERT_NE(dynamic_cast<engine::ModelAssetProcessor*>(lwo), nullptr);
    EXPECT_STREQ(obj->getNativeExtension().c_str(), "model");
    EXPECT_EQ(messageOf([&] { static_cast<engine::ModelAssetProcessor*>(obj)->convert("a.obj", "a.model"); }),
              "Unknown file format: a.obj");
    EXPECT_STREQ(processorOf(AssetProcessor::AssetType::Model, "a.fbx")->getNativeExtension().c_str(), "model");
    // The same extension leads to a different native extension, because the lookup depends on the
    // asset type as well.
    EXPECT_STREQ(processorOf(AssetProcessor::AssetType::Animation, "a.fbx")->getNativeExtension().c_str(),
                 "animation");

    // A second engine replaces the processors with new ones.
    systems.reset();
    const int models = engine::g_assetProcessors[0].size();
    systems.reset(new EngineSystems(settings, 0, 0));
    // An equal count shows that registering an extension again replaces its entry; appending would
    // make the list longer.
    EXPECT_EQ(engine::g_assetProcessors[0].size(), models);
    EXPECT_NE(dynamic_cast<engine::ModelAssetProcessor*>(processorOf(AssetProcessor::AssetType::Model, "a.obj")),
              nullptr);
}

TEST_F(EngineSystemsTest, RenderEngines)
{
    // "gles2": physics and audio without a renderer.
    settings.renderEngine = engine::Renderer::EngineGLES2;
    {
        EngineSystems systems(settings, 0, 0);
        EXPECT_EQ(systems.getRenderer(), nullptr);
        EXPECT_EQ(engine::g_currentRenderer, nullptr);
        EXPECT_NE(systems.getPhysicsEngine(), nullptr);
        EXPECT_NE(systems.getAudioEngine(), nullptr);
        // The null pointer is readable directly, but the accessor throws when there is no
        // renderer.
        EXPECT_EQ(messageOf([] { engine::currentRenderer(); }), "renderer not initialized");
    }
    // The fixture's OpenGL factory was not called for this engine number.
    EXPECT_TRUE(g_seenByRenderer.empty());

    // An unregistered back end is refused without touching the current renderer.
    testing_support::RecordingRenderer current;
    settings.renderEngine = engine::Renderer::EngineD3D9;
    EXPECT_EQ(messageOf([&] { EngineSystems(settings, 0, 3); }), "Invalid render engine");
    // The recording renderer became current when it was constructed and must remain so after the
    // refusal.
    EXPECT_EQ(engine::g_currentRenderer, &current);
    // Audio is made before the renderer is chosen, so it appears here and is released again.
    EXPECT_EQ(g_backEndLog, (Strings{"audio", "~audio (physics)"}));
    EXPECT_EQ(engine::g_currentAudioEngine, nullptr);

    // Other numbers make nothing and record that.
    for (int number : {1, 3, -1, 99}) {
        // Set again on each turn, because create clears the pointer and the next number would
        // otherwise prove nothing.
        engine::g_currentRenderer = &current;
        EXPECT_EQ(engine::Renderer::create(number), nullptr) << number;
        EXPECT_EQ(engine::g_currentRenderer, nullptr) << number;
    }
    for (int number : {1, 3, -1})
        EXPECT_EQ(messageOf([&] { engine::registerRendererFactory(number, nullptr); }), "Invalid render engine");

    engine::registerRendererFactory(engine::Renderer::EngineD3D9, testing_support::createLoggingRenderer);
    std::unique_ptr<engine::Renderer> made(engine::Renderer::create(0));
    EXPECT_NE(dynamic_cast<LoggingRenderer*>(made.get()), nullptr);
    // The factory only makes the object; create also records it as the current renderer.
    EXPECT_EQ(engine::g_currentRenderer, made.get());
}

TEST_F(EngineSystemsTest, AssetPipelineForGles2)
{
    // The number -1 means none for both physics and audio, and construction still succeeds.
    EngineSystems systems(settings, -1, -1);
    EXPECT_EQ(systems.getPhysicsEngine(), nullptr);
    EXPECT_EQ(systems.getAudioEngine(), nullptr);
    // The renderer's own "tga" processor, as a back end's init registers it.
    engine::registerAssetProcessor(AssetProcessor::AssetType::Texture, "tga", new engine::TextureAssetProcessorSquish);
    // Kept to compare addresses: the same pointer means the registration was left alone.
    AssetProcessor* before = processorOf(AssetProcessor::AssetType::Texture, "a.tga");
    // Platform numbers other than 0 must not touch the texture processor.
    for (int platform : {1, -1, 5}) {
        systems.configureAssetPipeline(platform);
        EXPECT_EQ(processorOf(AssetProcessor::AssetType::Texture, "a.tga"), before) << platform;
    }
    systems.configureAssetPipeline(0);
    AssetProcessor* pvr = processorOf(AssetProcessor::AssetType::Texture, "a.tga");
    EXPECT_NE(dynamic_cast<engine::TextureAssetProcessorPVR*>(pvr), nullptr);
    // The directory and base name stay; only the extension is exchanged.
    EXPECT_STREQ(pvr->getNativeFile("textures/a.tga").c_str(), "textures/a.gles2_texture");
}

TEST_F(EngineSystemsTest, CloseStep)
{
    // With no systems built the call does nothing, and neither does the last call below, after the
    // pointer has been cleared.
    engine::destroyEngineSystems();
    // Ownership passes to the global pointer, and destroyEngineSystems both deletes the object and
    // resets the pointer.
    engine::g_engineSystems = new EngineSystems(settings, 0, 3);
    engine::destroyEngineSystems();
    EXPECT_EQ(engine::g_engineSystems, nullptr);
    EXPECT_EQ(g_backEndLog, (Strings{"audio", "renderer", "~audio (physics)", "~renderer"}));
    engine::destroyEngineSystems();
}
