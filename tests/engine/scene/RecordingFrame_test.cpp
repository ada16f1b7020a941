// A frame's front end through the recording renderer: gathering, occlusion culling, the
// statistics, the point lights' faces and the debug-draw flush, without a GPU.
#include "core/src/ScopedPtr"
#include "core/src/SharedPtr"
#include "engine/assets/Mesh.h"
#include "engine/scene/Camera.h"
#include "engine/scene/DebugDraw.h"
#include "engine/scene/Immediate.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/MeshEntity.h"
#include "engine/scene/Node.h"
#include "engine/scene/OccluderEntity.h"
#include "engine/scene/Renderer.h"
#include "engine/scene/Scene.h"
#include "support/engine/RecordingRenderer.h"
#include "support/engine/RegistryGuard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using core::Vec3;
using testing_support::RecordingRenderableMesh;

namespace {

// A wall of 40 x 40 across z = 0 of its node, facing both ways.
engine::Mesh* wallMesh()
{
    const std::vector<Vec3> points = {Vec3(-20, -20, 0), Vec3(20, -20, 0), Vec3(20, 20, 0), Vec3(-20, 20, 0)};
    engine::Mesh* mesh = new engine::Mesh(4);
    mesh->setVertexArray(engine::Mesh::Position, engine::Float, 3, points.data());
    // The first two triangles cover the square, and the last two repeat them with reversed
    // winding: 0, 1, 2 becomes 2, 1, 0. That gives the wall a face on each side.
    const uint32_t indices[] = {0, 1, 2, 0, 2, 3, 2, 1, 0, 3, 2, 0};
    mesh->setIndices(indices, 12);
    return mesh;
}

// Holds a renderer, a scene and a camera for one test, with helpers that put entities at given
// positions.
class RecordingFrameTest : public ::testing::Test
{
protected:
    // The debug-draw queues are static and outlive a test, so they are emptied here and again in
    // the destructor. The 640 x 480 size is what the clip rectangle check expects.
    RecordingFrameTest()
    {
        engine::DebugDraw::clearQueues();
        engine::RendererSettings settings;
        settings.width = 640;
        settings.height = 480;
        renderer.init(settings);
    }
    ~RecordingFrameTest() override { engine::DebugDraw::clearQueues(); }

    // Gives the entity a new node of its own in the scene and returns the same pointer with its
    // type kept, so callers can go on configuring it.
    template <typename T>
    T* place(T* entity, const Vec3& position)
    {
        engine::Node* node = scene->addNode();
        node->setPosition(position);
        node->setRenderEntity(entity);
        return entity;
    }

    // Bound-box drawing is switched on, so each box in the scene also queues its 12 edges as debug
    // lines.
    engine::MeshEntity* addBox(const Vec3& position)
    {
        RecordingRenderableMesh* mesh = new RecordingRenderableMesh;
        mesh->box = core::Box(Vec3(-1, -1, -1), Vec3(1, 1, 1));
        engine::MeshEntity* entity = place(new engine::MeshEntity(mesh), position);
        entity->setDrawBoundBox(true);
        return entity;
    }

    // Members are destroyed in reverse order: the scene goes before the renderer, and the guard
    // goes last.
    testing_support::RegistryGuard guard;
    testing_support::RecordingRenderer renderer;
    core::ScopedPtr<engine::Scene> scene{engine::Scene::createSimpleScene()};
    engine::Camera camera{1.2f, 0.75f, 0.5f, 500.0f};
};

} // namespace

TEST_F(RecordingFrameTest, GathersCullsAndFlushes)
{
    core::SharedPtr<engine::Mesh> wall(wallMesh());
    place(new engine::OccluderEntity(wall.get()), Vec3(0, 0, 10));
    engine::MeshEntity* front = addBox(Vec3(0, 0, 5));
    // Seen from the origin, a wall reaching 20 units sideways at z = 10 covers about 58 at z = 29,
    // where this box begins, so the box is fully hidden.
    engine::MeshEntity* hidden = addBox(Vec3(0, 0, 30));
    // Straddling the wall: its +Z pyramid lies wholly behind it, the others reach in front.
    engine::LightEntity* light = place(new engine::LightEntity(engine::LightEntity::Point), Vec3(2, 0, 10.2f));
    // With range 1 the light spans z from 9.2 to 11.2, across the wall at z = 10.
    light->setLightRange(1);

    renderer.beginRender();
    int x0, y0, x1, y1;
    engine::immediate::getClipRect(x0, y0, x1, y1);
    EXPECT_EQ((std::vector<int>{0, 0, 640, 480}), (std::vector<int>{x0, y0, x1, y1}));
    renderer.renderScene(scene.get(), &camera, nullptr, -1);

    // The recorded lists date from before the occlusion cull, so the hidden box is still in them,
    // while the render queue read next has lost it.
    const testing_support::RecordingRenderer::Gathered& gathered = renderer.gathered.back();
    EXPECT_EQ((std::vector<engine::RenderEntity*>{front, hidden}), gathered.meshes);
    EXPECT_EQ((std::vector<engine::RenderEntity*>{front}),
              std::vector<engine::RenderEntity*>(renderer.renderQueue->getMeshes().begin(),
                                                 renderer.renderQueue->getMeshes().end()));
    // Counts what survived the cull, hence 1 although two meshes were gathered.
    EXPECT_EQ(1, engine::g_renderStats.visibleMeshes);
    EXPECT_EQ(1, engine::g_renderStats.visibleLights);
    EXPECT_EQ(0, engine::g_renderStats.visibleParticleSystems);
    EXPECT_EQ(1, engine::g_renderStats.visibleOccluders);

    // Asking the light directly tests the camera frustum alone, whereas m_visibleCubeFaces holds
    // what the frame stored after occlusion. If bit 16 were already missing here, the comparison
    // below would pass without proving anything.
    const int faces = light->getVisibleCubeFaces(&camera);
    ASSERT_TRUE(faces & 16) << "the camera frustum alone keeps the +Z face";
    EXPECT_EQ(faces & ~16, light->m_visibleCubeFaces);

    // Both bound boxes, gathered before the cull, in one 3D batch under the view-projection.
    std::vector<const testing_support::ImmediateCall*> draws = renderer.immediateMode->draws();
    ASSERT_EQ(1u, draws.size());
    EXPECT_EQ("drawLines", draws[0]->slot);
    EXPECT_TRUE(draws[0]->is3D);
    // Two boxes with 12 edges each and two ends per edge give 48.
    EXPECT_EQ(2 * 12 * 2, draws[0]->ints[0]);
    EXPECT_EQ(0, memcmp(camera.getViewProjectionMatrix().m, draws[0]->state.transform.m, sizeof(core::Mat4)));
    EXPECT_EQ(0, engine::DebugDraw::lines().size());

    // A frame that draws nothing still empties the queues, and keeps their capacity.
    const int capacity = engine::DebugDraw::lines().capacity();
    // With both boxes silent, the text queued below is the only debug drawing left.
    front->setDrawBoundBox(false);
    hidden->setDrawBoundBox(false);
    engine::DebugDraw::drawText("once", core::Vec2(1, 1), core::Color(255, 255, 255, 255));
    renderer.beginRender();
    renderer.renderScene(scene.get(), &camera, nullptr, -1);
    // The second render in the same frame starts from queues the first has already emptied.
    renderer.renderScene(scene.get(), &camera, nullptr, -1);
    EXPECT_EQ(0, engine::DebugDraw::texts().size());
    EXPECT_EQ(0, engine::DebugDraw::lines().size());
    // Equal capacity shows that emptying the queue keeps its storage for later frames.
    EXPECT_EQ(capacity, engine::DebugDraw::lines().capacity());
}

TEST_F(RecordingFrameTest, WithoutOcclusionCullingTheListsStayWhole)
{
    core::SharedPtr<engine::Mesh> wall(wallMesh());
    place(new engine::OccluderEntity(wall.get()), Vec3(0, 0, 10));
    addBox(Vec3(0, 0, 30));
    // Same wall and box position as in the test above, but with the switch off the covered box
    // stays in the queue and in the count.
    renderer.m_occlusionCulling = false;
    renderer.beginRender();
    renderer.renderScene(scene.get(), &camera, nullptr, -1);
    EXPECT_EQ(1, renderer.renderQueue->getMeshes().size());
    EXPECT_EQ(1, engine::g_renderStats.visibleMeshes);
}
