// The notebook path's light gathering under each back end's ambient rule.
#include "core/src/ScopedPtr"
#include "engine/render/NotebookLights.h"
#include "engine/scene/Camera.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/Node.h"
#include "engine/scene/RenderQueue.h"
#include "engine/scene/Scene.h"
#include "support/engine/RecordingRenderer.h"
#include "support/engine/RegistryGuard.h"

#include <gtest/gtest.h>

namespace {

using core::Vec3;

// Gathers the lights of a queue holding one ambient light and checks the ambient sum under each
// rule. The light sits on a scene node and is put into the queue by hand, so no culling or scene
// traversal is involved.
TEST(NotebookLights, AnAmbientLightAddsItsAverageOrItsFirstColour)
{
    testing_support::RegistryGuard guard;
    testing_support::RecordingRenderer renderer;
    core::ScopedPtr<engine::Scene> scene(engine::Scene::createSimpleScene());
    engine::Camera camera(1.2f, 0.75f, 0.5f, 500.0f);
    engine::LightEntity* light = new engine::LightEntity(engine::LightEntity::Ambient);
    // Each colour uses a channel of its own, so the result shows which ones counted: the average
    // is (0.3, 0.6, 0.9) / 3 = (0.1, 0.2, 0.3), the first alone (0.3, 0, 0).
    light->m_lightColor = Vec3(0.3f, 0, 0);
    light->m_lightColor2 = Vec3(0, 0.6f, 0);
    light->m_lightColor3 = Vec3(0, 0, 0.9f);
    scene->addNode()->setRenderEntity(light);
    engine::RenderQueue queue;
    queue.getLights().push_back(light);

    const struct
    {
        engine::AmbientRule rule;
        Vec3 ambient;
    } rows[] = {{engine::AmbientRule::AverageOfThree, Vec3(0.1f, 0.2f, 0.3f)},
                {engine::AmbientRule::FirstColourOnly, Vec3(0.3f, 0, 0)}};
    for (const auto& row : rows) {
        engine::NotebookLights lights;
        engine::gatherNotebookLights(&camera, queue, row.rule, lights);
        EXPECT_NEAR(row.ambient.x, lights.ambient.x, 1e-6f);
        EXPECT_NEAR(row.ambient.y, lights.ambient.y, 1e-6f);
        EXPECT_NEAR(row.ambient.z, lights.ambient.z, 1e-6f);
        // With no point light in the queue, the first point colour is black and the inverse range
        // is 1.
        EXPECT_EQ(0.0f, lights.pointColours[0]);
        EXPECT_EQ(1.0f, lights.primaryInvRange);
    }
}

} // namespace
