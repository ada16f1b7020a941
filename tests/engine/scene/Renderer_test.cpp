/*
 * Checks the state and default behaviour that the renderer base class, its settings and its filter
 * bases bring along, before any back end adds to them. A recording renderer makes the base
 * concrete and notes calls as strings, which the tests compare. Several tests touch globals: the
 * current renderer pointer, the pending and retained resource lists and the file resource
 * registry. Reference counts are read directly to show who holds an object at each step.
 */
#include "core/src/Geometry"
#include "engine/scene/FogFilter.h"
#include "engine/scene/Renderer.h"
#include "engine/scene/SSAOFilter.h"
#include "engine/scene/Tonemapper.h"
#include "support/Messages.h"
#include "support/ReferenceCounts.h"
#include "support/engine/RecordingRenderer.h"
#include "support/engine/RegistryGuard.h"
#include "support/engine/SingleInheritance.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using testing_support::hasReferenceCell;
using testing_support::messageOf;
using testing_support::RecordingRenderer;
using testing_support::RecordingTexture;
using testing_support::referenceCount;

namespace {

// Flags, colour bytes and enum values all convert to int, so one table can hold settings of
// different types.
struct IntCase
{
    const char* name;
    int actual;
    int expected;
};

void expectTable(std::initializer_list<IntCase> cases)
{
    // EXPECT rather than ASSERT, so one run reports each wrong entry by its name.
    for (const IntCase& c : cases)
        EXPECT_EQ(c.expected, c.actual) << c.name;
}

class RendererTest : public ::testing::Test
{
protected:
    // Declared before the renderer so that it is built first and destroyed last, around the
    // renderer's whole life.
    testing_support::RegistryGuard guard;
    RecordingRenderer renderer;
};

// Back-end filters derive from the bases, as the real ones will.
struct DerivedSSAOFilter : engine::SSAOFilter
{
    // Gives the derived class data of its own, so the offset check at the end of the file covers a
    // class that really extends its base.
    int samples = 17;
};
struct DerivedFogFilter : engine::FogFilter
{
    int program = 0;
};
struct DerivedTonemapper : engine::Tonemapper
{
    int program = 0;
};

} // namespace

TEST_F(RendererTest, ANewRendererHasTheDefaults)
{
    const engine::Renderer& r = renderer;
    expectTable({
        {"clear red", r.m_clearColor.r, 50},
        {"clear green", r.m_clearColor.g, 50},
        {"clear blue", r.m_clearColor.b, 50},
        {"clear alpha", r.m_clearColor.a, 255},
        {"wireframe", r.m_wireframe, false},
        {"ambient occlusion", r.m_ambientOcclusion, false},
        {"fog", r.m_fog, false},
        {"diffuse mapping", r.m_diffuseMapping, true},
        {"normal mapping", r.m_normalMapping, true},
        {"texture filter", r.m_textureFilter, 2},
        {"FXAA", r.m_fxaa, false},
        {"occlusion culling", r.m_occlusionCulling, true},
        {"render meshes", r.m_renderMeshes, true},
        {"render shadows", r.m_renderShadows, true},
        {"shadow quality", r.m_shadowQuality, 1},
        {"divider", r.m_occlusionCullingResolutionDivider, 3},
        {"debug flags", r.m_debugFlags, 0},
    });
    // Constructing the fixture's renderer is enough to make it the current one; init has not been
    // called.
    EXPECT_EQ(&renderer, engine::g_currentRenderer);
    EXPECT_EQ(&renderer, engine::currentRenderer());
}

TEST_F(RendererTest, InitCopiesTheSettingsAndSetsTheViewport)
{
    engine::RendererSettings settings;
    settings.width = 800;
    settings.height = 600;
    settings.altShaderPath = "alt";
    renderer.init(settings);
    const engine::Renderer::Viewport& v = renderer.m_viewport;
    expectTable({{"x", v.x, 0}, {"y", v.y, 0}, {"width", v.width, 800}, {"height", v.height, 600}});
    // The arguments follow the settings: engine, window, width, height, multisamples, windowed,
    // vertical sync, shader path and notebook mode. Those not set above show their defaults.
    EXPECT_EQ("init(0, null, 800, 600, 0, true, 1, alt, false)", renderer.calls.back());
    EXPECT_TRUE(renderer.settings.altShaderPath == "alt");

    // Naming a call in this set makes it fail, and init has to pass the error on to its caller.
    renderer.failing.insert("init");
    EXPECT_EQ("init failed", messageOf([&] { renderer.init(settings); }));
}

TEST_F(RendererTest, DebugFlagsAreIndependentBits)
{
    using R = engine::Renderer;
    const int all[] = {R::DrawNormalBuffer, R::DrawGlossinessBuffer, R::DrawLightBuffer,
                       R::DrawAmbientOcclusionBuffer, R::DrawOcclusionCullingBuffer, R::ForceNotebookMode};
    EXPECT_FALSE(renderer.getDebugFlag(R::ForceNotebookMode));
    renderer.setDebugFlag(R::ForceNotebookMode, true);
    // Setting one flag must leave the other five clear, which would break if two of them shared a
    // bit.
    for (int flag : all)
        EXPECT_EQ(flag == R::ForceNotebookMode, renderer.getDebugFlag(flag)) << flag;
    renderer.setDebugFlag(R::DrawLightBuffer, true);
    renderer.setDebugFlag(R::ForceNotebookMode, false);
    EXPECT_EQ(R::DrawLightBuffer, renderer.m_debugFlags);
    // Setting a flag that is already set changes nothing. Adding or toggling the bit instead of
    // combining it would show up here.
    renderer.setDebugFlag(R::DrawLightBuffer, true);
    EXPECT_EQ(R::DrawLightBuffer, renderer.m_debugFlags);
}

TEST_F(RendererTest, BaseSlotsHaveTheirDefaultBodies)
{
    engine::Renderer& base = renderer;
    // The qualified name bypasses virtual dispatch, so the base body runs and not the override of
    // the recording renderer. The base has no geometry buffer to offer.
    EXPECT_EQ(nullptr, base.engine::Renderer::getGeometryBuffer());

    core::SharedPtr<engine::RenderableTexture> texture(renderer.createRenderableTexture());
    base.engine::Renderer::setRefractionBuffer(texture.get());
    base.engine::Renderer::setRefractionBuffer(nullptr);
    core::Plane plane(core::Vec3(0, 1, 0), -2.5f);
    base.engine::Renderer::setRefractionClipPlane(plane);
    // The one reference is the test's own, so the base setter did not retain the texture it was
    // given.
    EXPECT_EQ(1, referenceCount(texture.get())) << "the base keeps nothing";

    // Through the interface the recording renderer sees them.
    base.setRefractionClipPlane(plane);
    // The same call through dispatch reaches the override, which logs the normal followed by the
    // distance.
    EXPECT_EQ("setRefractionClipPlane({0 1 0 -2.5})", renderer.calls.back());
}

TEST(RendererSettings, DefaultsCopyAndSelfAssignment)
{
    engine::RendererSettings source;
    expectTable({{"renderEngine", source.renderEngine, 0},
                 {"width", source.width, 1280},
                 {"height", source.height, 720},
                 {"multisamples", source.multisamples, 0},
                 {"windowed", source.windowed, true},
                 {"verticalSync", source.verticalSync, 1},
                 {"notebookMode", source.notebookMode, false}});
    EXPECT_EQ(nullptr, source.window);
    EXPECT_TRUE(source.altShaderPath.isEmpty());

    source.renderEngine = 2;
    source.width = 320;
    source.verticalSync = 2;
    source.notebookMode = true;
    source.altShaderPath = "shaders/alt";
    engine::RendererSettings copy;
    copy = source;
    // Changing the source after the copy shows whether the two share a path buffer.
    source.altShaderPath = "changed";
    EXPECT_TRUE(copy.altShaderPath == "shaders/alt") << "the path was duplicated";
    expectTable({{"renderEngine", copy.renderEngine, 2},
                 {"width", copy.width, 320},
                 {"verticalSync", copy.verticalSync, 2},
                 {"notebookMode", copy.notebookMode, true}});

    // Assigning through an alias makes this a self-assignment. An operator that freed its own path
    // before copying it would lose the text.
    engine::RendererSettings& same = copy;
    const char* buffer = copy.altShaderPath.c_str();
    copy = same;
    // The buffer address is unchanged, so the path was neither freed nor duplicated again.
    EXPECT_EQ(buffer, copy.altShaderPath.c_str());
    EXPECT_TRUE(copy.altShaderPath == "shaders/alt");
}

// The newest renderer becomes current. A destructor may clear the global only if it points to the
// renderer being destroyed, otherwise removing an old renderer would disable its successor.
TEST(CurrentRenderer, DestroyingARendererClearsOnlyItsOwnPointer)
{
    auto a = std::make_unique<RecordingRenderer>();
    auto b = std::make_unique<RecordingRenderer>();
    EXPECT_EQ(b.get(), engine::g_currentRenderer);
    a.reset();
    EXPECT_EQ(b.get(), engine::g_currentRenderer) << "destroying A leaves B current";
    b.reset();
    EXPECT_EQ(nullptr, engine::g_currentRenderer);
    // With no renderer alive the accessor reports an error instead of returning null, while the
    // raw global is simply null.
    EXPECT_EQ("renderer not initialized", messageOf([] { engine::currentRenderer(); }));
}

TEST_F(RendererTest, KeepAliveListsHoldOneReferenceEach)
{
    core::SharedPtr<engine::RenderableTexture> held(renderer.createRenderableTexture());
    // No smart pointer holds this texture, so once queued it lives by the list's reference alone.
    engine::RenderableTexture* loose = renderer.createRenderableTexture();
    // Counted after both textures exist, so the final check can expect exactly one fewer.
    int registered = core::g_fileResources.size();

    // Releasing first empties whatever the globals held. Retaining with nothing pending must then
    // leave both lists empty.
    engine::releaseRetainedResources();
    engine::retainPendingResources();
    EXPECT_TRUE(engine::g_pendingResources.empty());
    EXPECT_TRUE(engine::g_retainedResources.empty());

    engine::g_pendingResources.push_back(held);
    engine::g_pendingResources.push_back(loose);
    EXPECT_EQ(2, referenceCount(held.get()));
    // Moves the pending entries to the retained list. The counts stay at 2 and 1 because the
    // reference changes lists and is not added to.
    engine::retainPendingResources();
    EXPECT_TRUE(engine::g_pendingResources.empty());
    ASSERT_EQ(2, engine::g_retainedResources.size());
    EXPECT_EQ(2, referenceCount(held.get()));
    EXPECT_EQ(1, referenceCount(loose));

    engine::g_pendingResources.push_back(held);
    // The retained list does not filter duplicates: the test's reference plus two entries make 3.
    engine::retainPendingResources();
    EXPECT_EQ(3, referenceCount(held.get())) << "retained twice";

    // Queued again so that the release meets entries in both lists. It must drop both kinds,
    // bringing the count from 4 back to 1.
    engine::g_pendingResources.push_back(held);
    engine::releaseRetainedResources();
    EXPECT_TRUE(engine::g_pendingResources.empty());
    EXPECT_TRUE(engine::g_retainedResources.empty());
    EXPECT_EQ(1, referenceCount(held.get()));
    EXPECT_EQ(registered - 1, core::g_fileResources.size()) << "the texture only the lists held is gone";
}

TEST(FilterBases, DefaultsOfTheFilters)
{
    engine::SSAOFilter ssao;
    engine::Tonemapper tonemapper;
    engine::FogFilter fog;
    EXPECT_EQ(1, ssao.m_quality);
    EXPECT_EQ(1.0f, ssao.m_intensity);
    EXPECT_EQ(1.0f, tonemapper.m_saturation);
    EXPECT_EQ(0, fog.m_fogMode);
    EXPECT_EQ(1.0f, fog.m_fogDensity);
    EXPECT_EQ(1.0f, fog.m_particleSize);
    const float zeros[] = {fog.m_fogColor.x,          fog.m_fogColor.y,          fog.m_fogColor.z,
                           fog.m_fogRange.x,          fog.m_fogRange.y,          fog.m_fogLightDirection.x,
                           fog.m_fogLightDirection.y, fog.m_fogLightDirection.z};
    for (float value : zeros)
        EXPECT_EQ(0.0f, value);
    EXPECT_EQ(1.0f, fog.m_particleColor.x);
    EXPECT_EQ(1.0f, fog.m_particleColor.y);
    EXPECT_EQ(1.0f, fog.m_particleColor.z);
    EXPECT_TRUE(fog.m_particles.empty());
    EXPECT_FALSE(fog.m_particleTexture);
}

TEST(FilterBases, AFilterHeldElsewhereOutlivesTheRenderer)
{
    testing_support::RegistryGuard guard;
    auto renderer = std::make_unique<RecordingRenderer>();
    // The test takes its own reference to each filter, so destroying the renderer must release its
    // share without destroying the filters.
    core::SharedPtr<engine::SSAOFilter> ssao(renderer->getSSAOFilter());
    core::SharedPtr<engine::FogFilter> fog(renderer->getFogFilter());
    core::SharedPtr<engine::Tonemapper> tonemapper(renderer->getTonemapper());
    EXPECT_EQ(ssao.get(), renderer->getSSAOFilter()) << "the same object on every call";
    fog->m_particleTexture = renderer->createRenderableTexture();
    // A plain pointer that adds no reference, so the fog filter remains the sole owner of the
    // texture.
    engine::RenderableTexture* particles = fog->m_particleTexture.get();

    renderer.reset();
    EXPECT_EQ(1, referenceCount(ssao.get()));
    EXPECT_EQ(1, referenceCount(fog.get()));
    EXPECT_EQ(1, referenceCount(tonemapper.get()));
    // Writing to the filters after the renderer is gone shows that they do not depend on it.
    ssao->m_quality = 2;
    tonemapper->m_saturation = 0.5f;

    // Kept to ask for the reference cell after the release; the object must not be used through it
    // any more.
    engine::FogFilter* fogObject = fog.get();
    fog.reset();
    EXPECT_FALSE(hasReferenceCell(fogObject));
    EXPECT_FALSE(hasReferenceCell(particles)) << "the fog filter released its particle texture";
}

// A pointer to a counted object must have the same address whether it is seen as the derived class
// or as one of its bases. Each line names the class first and then the bases to compare, so a new
// base or a changed inheritance order shows up here.
TEST(CountedClasses, BasesSitAtOffsetZero)
{
    using namespace testing_support;
    RegistryGuard guard;
    expectBasesAtOffsetZero<RecordingTexture, engine::RenderableTexture, core::FileResource>(new RecordingTexture);
    expectBasesAtOffsetZero<RecordingShader, engine::RenderableShader>(new RecordingShader);
    expectBasesAtOffsetZero<RecordingRenderWindow, engine::RenderWindow>(new RecordingRenderWindow(nullptr));
    expectBasesAtOffsetZero<RecordingVPXPlayer, engine::VPXPlayer>(new RecordingVPXPlayer);
    expectBasesAtOffsetZero<DerivedSSAOFilter, engine::SSAOFilter>(new DerivedSSAOFilter);
    expectBasesAtOffsetZero<DerivedFogFilter, engine::FogFilter>(new DerivedFogFilter);
    expectBasesAtOffsetZero<DerivedTonemapper, engine::Tonemapper>(new DerivedTonemapper);
    expectBasesAtOffsetZero<RecordingRenderer, engine::Renderer>(new RecordingRenderer);
}
