/*
 * Checks how a scene's entities are sorted into the render queue's lists and into a list of shadow
 * casters, and which planes bound the casters of a directional light. The gathering tests place
 * entities on scene nodes, render a frame through a recording renderer and read back the lists it
 * kept. The spatial structure under the scene culls nothing, so an entity missing from a list was
 * dropped by the gathering itself. Debug lines and render statistics are global, and the fixture
 * resets them before each test. The plane tests need no scene and compare the computed planes with
 * cascade corners worked out independently.
 */
#include "engine/scene/RenderQueue.h"

#include "engine/assets/Mesh.h"
#include "engine/scene/Camera.h"
#include "engine/scene/DebugDraw.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/MeshEntity.h"
#include "engine/scene/Node.h"
#include "engine/scene/OccluderEntity.h"
#include "engine/scene/ParticleEntity.h"
#include "engine/scene/ParticleSystem.h"
#include "engine/scene/Renderer.h"
#include "engine/scene/Scene.h"
#include "engine/scene/ShadowCasterList.h"
#include "engine/scene/Skeleton.h"
#include "engine/scene/SpatialDS.h"

#include "support/VecChecks.h"
#include "support/engine/RecordingRenderer.h"
#include "support/engine/RegistryGuard.h"
#include "support/engine/TestEntity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

using core::Box;
using core::Plane;
using core::Vec3;
using engine::Camera;
using engine::LightEntity;
using engine::MeshEntity;
using engine::Node;
using engine::RenderEntity;
using engine::RenderQueue;
using testing_support::expectVec;
using testing_support::RecordingRenderableMesh;
using testing_support::RecordingRenderer;

namespace {

// Used as a LOD factor: a comparison such as NaN > 0 is false, so the value has to fall into the
// same branch as zero and negative factors.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Returns every entity it holds, in the order added, and records the planes of each frustum query.
class ListSpatialDS : public engine::SpatialDS
{
public:
    void add(RenderEntity* entity) override { m_entities.push_back(entity); }
    // Erases the first match and keeps the order of the rest, since the tests compare lists by
    // position.
    void remove(RenderEntity* entity) override
    {
        for (size_t i = 0; i < m_entities.size(); ++i) {
            if (m_entities[i] == entity) {
                m_entities.erase(m_entities.begin() + static_cast<long>(i));
                return;
            }
        }
    }
    void update(RenderEntity*) override {}
    // The planes are copied but cull nothing, so what the tests see dropped was dropped after the
    // query.
    void queryFrustum(const Plane* planes, int planeCount, core::Array<RenderEntity*>& out) override
    {
        queried.assign(planes, planes + planeCount);
        for (RenderEntity* entity : m_entities)
            out.push_back(entity);
    }
    void queryRay(const core::Ray&, core::Array<RenderEntity*>&) override {}
    void querySphere(const core::Sphere&, core::Array<RenderEntity*>&) override {}
    void queryBox(const Box&, core::Array<RenderEntity*>&) override {}

    // Overwritten by each frustum query, so it holds the planes of the latest one.
    std::vector<Plane> queried;

private:
    std::vector<RenderEntity*> m_entities;
};

// A mesh entity without a renderable mesh that still has bounds.
class BoundedMeshEntity : public MeshEntity
{
public:
    BoundedMeshEntity()
    {
        // The half size of 1 matters to the bound box check: placed at z = 20, the box spans 19 to
        // 21.
        setManualBounds(Box(Vec3(-1, -1, -1), Vec3(1, 1, 1)), false);
        setUnbounded(false);
    }
};

// The first plane is the actual one and the second the expected one. The distance gets a looser
// tolerance than the normal because it scales with the position.
void expectPlane(const Plane& p, const Plane& e)
{
    expectVec(p.normal, e.normal, 1e-6f);
    EXPECT_NEAR(e.d, p.d, 1e-5f);
}

class GatheringTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both the debug queues and the statistics are globals, so leftovers of an earlier test
        // would spoil the line and entity counts.
        engine::DebugDraw::clearQueues();
        engine::g_renderStats = engine::RenderStats();
        // The bound boxes stay queued for the checks.
        renderer.flushDebugDraw = false;
    }
    void TearDown() override { engine::DebugDraw::clearQueues(); }

    // A node of the scene at the position carrying the entity.
    template <typename T>
    T* place(T* entity, const Vec3& position)
    {
        // The entity takes its position from its node, so a test that wants to move it later moves
        // the node.
        Node* node = scene.addNode();
        node->setPosition(position);
        node->setRenderEntity(entity);
        return entity;
    }

    MeshEntity* addMesh(const Vec3& position)
    {
        // The box reaches 1 to each side, which keeps the meshes in front of the camera simple to
        // reason about.
        RecordingRenderableMesh* mesh = new RecordingRenderableMesh;
        mesh->box = Box(Vec3(-1, -1, -1), Vec3(1, 1, 1));
        return place(new MeshEntity(mesh), position);
    }

    // The lists of the last renderScene.
    const RecordingRenderer::Gathered& render(int passMask = -1)
    {
        // The default mask of -1 has every bit set, so it meets any nonzero entity mask. The tests
        // finish with the returned reference before they render again.
        renderer.renderScene(&scene, &camera, nullptr, passMask);
        return renderer.gathered.back();
    }

    static bool listed(const std::vector<RenderEntity*>& list, const RenderEntity* entity)
    {
        for (const RenderEntity* e : list)
            if (e == entity)
                return true;
        return false;
    }

    // Members are built in this order and destroyed in reverse, so the guard exists before the
    // renderer, scene and camera and outlives them.
    testing_support::RegistryGuard guard;
    RecordingRenderer renderer;
    // Has to stay above the scene, whose initializer takes this pointer. The fixture keeps it to
    // read the recorded planes.
    ListSpatialDS* spatial = new ListSpatialDS;
    engine::Scene scene{spatial};
    // At the origin, looking along +Z.
    Camera camera{1.2f, 1.0f, 0.5f, 500.0f};
};

} // namespace

// User clip planes follow the six frustum planes, in index order and packed without gaps. Mask
// 0x21 has bits 0 and 5 set, so planes 0 and 5 arrive as entries 6 and 7, while plane 3 is set but
// not enabled and stays out.
TEST_F(GatheringTest, QueriesWithTheFrustumAndTheUserClipPlanes)
{
    render();
    ASSERT_EQ(6u, spatial->queried.size());
    for (int i = 0; i < 6; ++i)
        expectPlane(spatial->queried[i], camera.getPlane(i));

    camera.setUserClipPlane(0, Plane(Vec3(0, 1, 0), 2));
    camera.setUserClipPlane(3, Plane(Vec3(1, 0, 0), 7));
    camera.setUserClipPlane(5, Plane(Vec3(0, 0, -1), -3));
    camera.setUserClipPlaneMask(0x21);
    render();
    ASSERT_EQ(8u, spatial->queried.size());
    // The normal arrives unchanged but the distance has its sign flipped: 2 becomes -2 here and -3
    // becomes 3 below.
    expectPlane(spatial->queried[6], Plane(Vec3(0, 1, 0), -2));
    expectPlane(spatial->queried[7], Plane(Vec3(0, 0, -1), 3));
}

// The gathering cases: pass masks, hidden entities, bound boxes, dissolve, opacity.
TEST_F(GatheringTest, ListsWhatThePassMaskDissolveAndOpacityKeep)
{
    // An entity passes when its mask and the pass mask share a bit. With mask 2, pass masks 2 and
    // -1 match while 1 and 0 do not. A mesh rejected by the mask draws no bound box either; an
    // accepted one adds the 12 edges of its box.
    MeshEntity* masked = addMesh(Vec3(0, 0, 10));
    masked->setPassMask(2);
    masked->setDrawBoundBox(true);
    struct PassCase
    {
        int passMask;
        bool listed;
        int boxLines;
    } passCases[] = {{1, false, 0}, {2, true, 12}, {-1, true, 12}, {0, false, 0}};
    for (const PassCase& c : passCases) {
        engine::DebugDraw::clearQueues();
        EXPECT_EQ(c.listed, listed(render(c.passMask).meshes, masked)) << c.passMask;
        EXPECT_EQ(c.boxLines, engine::DebugDraw::lines().size()) << c.passMask;
    }

    // Hidden: no box either. Without a renderable mesh: a box but no listing.
    masked->setHidden(true);
    // The box is drawn for any visible mesh entity with bounds, before the lack of a renderable
    // mesh keeps it out of the list.
    BoundedMeshEntity* bare = place(new BoundedMeshEntity, Vec3(0, 0, 20));
    bare->setDrawBoundBox(true);
    engine::DebugDraw::clearQueues();
    const RecordingRenderer::Gathered& g = render();
    EXPECT_FALSE(listed(g.meshes, masked));
    EXPECT_FALSE(listed(g.meshes, bare));
    EXPECT_TRUE(listed(g.candidates, bare));
    // Twelve lines mean one box. The hidden mesh at z = 10 would give lines between 9 and 11, so a
    // start at 19 or beyond shows that the box belongs to the bare entity.
    ASSERT_EQ(12, engine::DebugDraw::lines().size());
    for (const engine::DebugDrawLine& line : engine::DebugDraw::lines()) {
        EXPECT_EQ(255, line.color.r);
        EXPECT_EQ(255, line.color.b);
        EXPECT_LE(19, line.from.z);
    }

    struct DissolveCase
    {
        // With start below end a mesh is dropped from end onwards: 19.9 is listed, 20 is not. With
        // start above end it is dropped up to and including end: 10 is out, 10.5 is in. Equal
        // nonzero ends drop it on both sides, and 0/0 turns the range off. The LOD factor divides
        // the squared distance, so 25 with factor 2 gives 312.5, below 20 squared, and the mesh is
        // listed.
        float start, end, distance, lodFactor;
        bool listed;
    } dissolveCases[] = {
        {0, 0, 300, 1, true},     {10, 20, 19.9f, 1, true}, {10, 20, 20, 1, false},  {10, 20, 25, 1, false},
        {20, 10, 10, 1, false},   {20, 10, 5, 1, false},    {20, 10, 10.5f, 1, true}, {15, 15, 5, 1, false},
        {15, 15, 30, 1, false},   {10, 20, 25, 2, true},    {10, 20, 25, 0, false},   {10, 20, 25, kNaN, false},
        {10, 20, 19.9f, -1, true}};
    MeshEntity* d = addMesh(Vec3());
    for (const DissolveCase& c : dissolveCases) {
        // The camera sits at the origin, so z alone is the view distance.
        d->getNode()->setPosition(Vec3(0, 0, c.distance));
        d->m_dissolveStart = c.start;
        d->m_dissolveEnd = c.end;
        camera.setLodFactor(c.lodFactor);
        EXPECT_EQ(c.listed, listed(render().meshes, d)) << c.start << "/" << c.end << " at " << c.distance << " lod "
                                                        << c.lodFactor;
        // Zero, negative and NaN factors count as 1. The stored squared distance is checked for
        // dropped meshes too, so it has to be written before the range test rejects them.
        const float factor = c.lodFactor > 0 ? c.lodFactor : 1;
        EXPECT_FLOAT_EQ(c.distance * c.distance / factor, d->m_viewDistanceSquared);
    }
    // The camera is shared by the rest of the test, so the last case's factor of -1 must not stay
    // behind.
    camera.setLodFactor(1);

    core::SharedPtr<engine::ParticleSystem> system(new engine::ParticleSystem);
    engine::ParticleEntity* smoke = place(new engine::ParticleEntity(system.get()), Vec3(0, 0, 30));
    // Has no particle system and must stay unlisted whatever its opacity; the check at the end
    // uses the default one.
    engine::ParticleEntity* empty = place(new engine::ParticleEntity(nullptr), Vec3(0, 0, 30));
    struct OpacityCase
    {
        // Any opacity above zero is enough, even 0.01; zero and negative values drop the entity.
        float opacity;
        bool listed;
    } opacityCases[] = {{0, false}, {-1, false}, {0.01f, true}, {1, true}};
    for (const OpacityCase& c : opacityCases) {
        smoke->m_opacity = c.opacity;
        EXPECT_EQ(c.listed, listed(render().particles, smoke)) << c.opacity;
    }
    EXPECT_FALSE(listed(render().particles, empty));
}

// Gathering casts by the type, so an entity of any other class is only ever a candidate.
TEST_F(GatheringTest, OnlyTheEntityClassesAreListedByType)
{
    MeshEntity* mesh = addMesh(Vec3(0, 0, 10));
    // The bounds are given around z = 10 while the node stays at the origin, so the entity lies in
    // view just as the mesh does.
    testing_support::TestEntity* other = place(new testing_support::TestEntity(Box(Vec3(-1, -1, 9), Vec3(1, 1, 11))), Vec3());
    EXPECT_EQ(RenderEntity::TypeOther, other->getEntityType());
    const RecordingRenderer::Gathered& g = render();
    EXPECT_TRUE(listed(g.candidates, other));
    // Comparing the whole list also proves that the other entity did not slip in beside the mesh.
    EXPECT_EQ(std::vector<RenderEntity*>{mesh}, g.meshes);
    EXPECT_TRUE(g.lights.empty());
    EXPECT_TRUE(g.particles.empty());
    EXPECT_TRUE(g.occluders.empty());

    engine::ShadowCasterList casters;
    Plane planes[6];
    for (int i = 0; i < 6; ++i)
        planes[i] = camera.getPlane(i);
    // Unlike the render queue, this list is handed its query planes by the caller. Both entities
    // become candidates, but just the mesh becomes a caster.
    casters._GatherEntities(&scene, &camera, planes, 6);
    EXPECT_EQ(2, casters.getCandidates().size());
    ASSERT_EQ(1, casters.getCasters().size());
    EXPECT_EQ(mesh, casters.getCasters()[0]);
}

// Skinning is switched on for a mesh that has a skeleton and lies within its skinning distance.
// With a distance of 10, the mesh at 5 is skinned and the one at 15 is not.
TEST_F(GatheringTest, StoresTheSkinningStateAndCountsTheLists)
{
    MeshEntity* near = addMesh(Vec3(0, 0, 5));
    MeshEntity* far = addMesh(Vec3(0, 0, 15));
    MeshEntity* plain = addMesh(Vec3(0, 0, 5));
    for (MeshEntity* m : {near, far}) {
        m->setSkeleton(new engine::Skeleton);
        m->m_skinningDistance = 10;
    }
    // Set beforehand so that the check proves the gathering clears the state of a mesh without a
    // skeleton, rather than leaving it alone.
    plain->m_skinning = true;
    LightEntity* light = place(new LightEntity(LightEntity::Point), Vec3(0, 0, 8));
    light->m_debugDraw = true;
    place(new LightEntity(LightEntity::Directional), Vec3());
    core::SharedPtr<engine::ParticleSystem> system(new engine::ParticleSystem);
    place(new engine::ParticleEntity(system.get()), Vec3(0, 0, 30));
    place(new engine::OccluderEntity(engine::Mesh::createBox(1, 1, 1)), Vec3(0, 0, 40));
    // An occluder without a mesh is still a candidate but is neither listed nor counted.
    place(new engine::OccluderEntity(nullptr), Vec3(0, 0, 40));

    const RecordingRenderer::Gathered& g = render();
    EXPECT_TRUE(near->m_skinning);
    EXPECT_FALSE(far->m_skinning);
    EXPECT_FALSE(plain->m_skinning);
    // Three meshes, two lights, one particle entity and two occluders, one of which drops out of
    // its list below.
    EXPECT_EQ(8u, g.candidates.size());
    EXPECT_EQ(3u, g.meshes.size());
    EXPECT_EQ(2u, g.lights.size());
    // The lists keep the order of the query result, and the point light was added before the
    // directional one.
    EXPECT_EQ(light, g.lights[0]);
    EXPECT_EQ(1u, g.particles.size());
    EXPECT_EQ(1u, g.occluders.size());
    EXPECT_EQ(3, engine::g_renderStats.visibleMeshes);
    EXPECT_EQ(2, engine::g_renderStats.visibleLights);
    EXPECT_EQ(1, engine::g_renderStats.visibleParticleSystems);
    EXPECT_EQ(1, engine::g_renderStats.visibleOccluders);
    // The point light's debug figure, in yellow.
    ASSERT_LT(0, engine::DebugDraw::lines().size());
    EXPECT_EQ(0, engine::DebugDraw::lines()[0].color.b);

    // Nothing to gather: empty lists and zero counts.
    RenderQueue queue;
    // A null scene or camera is allowed: the lists end up empty and the global counts are still
    // written, so no figures of the previous frame survive.
    queue._GatherEntities(nullptr, &camera, -1);
    EXPECT_EQ(0, engine::g_renderStats.visibleMeshes);
    EXPECT_EQ(0, engine::g_renderStats.visibleLights);
    // The previous call already left zero here; a nonzero value is needed to show that a null
    // camera resets the count as well.
    engine::g_renderStats.visibleOccluders = 4;
    queue._GatherEntities(&scene, nullptr, -1);
    EXPECT_EQ(0, engine::g_renderStats.visibleOccluders);
    EXPECT_EQ(0, queue.getCandidates().size());
}

// Clearing the lists between frames must not free their storage, or each frame would allocate
// again. Each list starts with room for 2048 entities, so 3000 meshes force one of them to grow.
TEST_F(GatheringTest, ListsKeepTheirCapacity)
{
    RenderQueue queue;
    for (int i = 0; i < RenderQueue::kListCount; ++i)
        EXPECT_EQ(2048, queue.getList(static_cast<RenderQueue::List>(i)).capacity());
    for (int i = 0; i < 3000; ++i)
        addMesh(Vec3(0, 0, 10));
    queue._GatherEntities(&scene, &camera, -1);
    EXPECT_EQ(3000, queue.getMeshes().size());
    const int grown = queue.getMeshes().capacity();
    const RenderEntity* const* block = queue.getMeshes().data();
    // Pass mask 0 matches no mesh, so this empties the list. The next gathering then has to fill
    // the very same block, with the same capacity.
    queue._GatherEntities(&scene, &camera, 0);
    queue._GatherEntities(&scene, &camera, -1);
    EXPECT_EQ(grown, queue.getMeshes().capacity());
    EXPECT_EQ(block, queue.getMeshes().data());
}

TEST_F(GatheringTest, ShadowCastersIgnoreThePassMaskAndKeepTheirDistanceRange)
{
    // A pass mask of 0 would keep this mesh out of any render pass, yet it still casts a shadow.
    MeshEntity* unmasked = addMesh(Vec3(0, 0, 10));
    unmasked->setPassMask(0);
    MeshEntity* atMax = addMesh(Vec3(0, 0, 50));
    // The upper limit is exclusive: a mesh at exactly 50 is dropped.
    atMax->m_shadowMaxDistance = 50;
    MeshEntity* atMin = addMesh(Vec3(0, 0, 5));
    // The lower limit is inclusive: a mesh at exactly 5 is kept, while the next one at 4 falls
    // below it.
    atMin->m_shadowMinDistance = 5;
    MeshEntity* nearerThanMin = addMesh(Vec3(0, 0, 4));
    nearerThanMin->m_shadowMinDistance = 5;
    MeshEntity* noShadow = addMesh(Vec3(0, 0, 10));
    noShadow->setFlag(MeshEntity::CastShadow, false);
    MeshEntity* hidden = addMesh(Vec3(0, 0, 10));
    hidden->setHidden(true);
    place(new LightEntity(LightEntity::Point), Vec3(0, 0, 8));
    place(new BoundedMeshEntity, Vec3(0, 0, 8));

    engine::ShadowCasterList casters;
    EXPECT_EQ(2048, casters.getCasters().capacity());
    Plane planes[6];
    for (int i = 0; i < 6; ++i)
        planes[i] = camera.getPlane(i);
    casters._GatherEntities(&scene, &camera, planes, 6);
    // Six meshes, the light and the bare mesh entity. The query itself drops nothing, so rejected
    // entities are counted here too.
    EXPECT_EQ(8, casters.getCandidates().size());
    ASSERT_EQ(2, casters.getCasters().size());
    EXPECT_EQ(unmasked, casters.getCasters()[0]);
    EXPECT_EQ(atMin, casters.getCasters()[1]);
    // The squared distance, 50 * 50, is stored even for a mesh that its range then rejects.
    EXPECT_FLOAT_EQ(2500, atMax->m_viewDistanceSquared);
    casters._GatherEntities(nullptr, &camera, planes, 6);
    EXPECT_EQ(0, casters.getCasters().size());
}

// The result is the larger of the entity's own dissolve and a ramp that goes linearly from 0 at
// start to 1 at end. For 10/20 a squared distance of 225 means 15, halfway: 0.5 beats 0.3 but not
// 0.7. With start above end the ramp runs the other way, so nearer means more dissolved. With 0/0
// the ramp is off, and with equal nonzero ends it becomes a step: 1 below the edge, the own
// dissolve above it.
TEST(MeshEntityDissolveTest, FollowsTheDistanceWithinTheRange)
{
    testing_support::RegistryGuard guard;
    struct Case
    {
        float start, end, dissolve, distanceSquared, expected;
    } cases[] = {
        {10, 20, 0.3f, 25, 0.3f},   {10, 20, 0.3f, 225, 0.5f},  {10, 20, 0.3f, 625, 1.0f}, {10, 20, 0.7f, 225, 0.7f},
        {0, 0, 0.4f, 625, 0.4f},    {20, 10, 0.3f, 25, 1.0f},   {20, 10, 0.3f, 625, 0.3f}, {20, 10, 0.3f, 225, 0.5f},
        {5, 5, 0.2f, 16, 1.0f},     {5, 5, 0.2f, 36, 0.2f},     // t = 0 / 0 at the edge itself: the dissolve
        {5, 5, 0.2f, 25, 0.2f},
    };
    // The entity hangs on no node. The distance is read from the stored square, so setting that
    // field is enough.
    MeshEntity entity;
    for (const Case& c : cases) {
        entity.m_dissolveStart = c.start;
        entity.m_dissolveEnd = c.end;
        entity.m_dissolve = c.dissolve;
        entity.m_viewDistanceSquared = c.distanceSquared;
        EXPECT_FLOAT_EQ(c.expected, entity.computeDissolve())
            << c.start << "/" << c.end << " " << c.dissolve << " at " << c.distanceSquared;
    }
}

namespace {

// The cascade box corners between view depths a and b of a perspective camera, in world space.
std::vector<Vec3> cascadeCorners(Camera& camera, float fov, float aspect, float a, float b)
{
    // The field of view is horizontal, and aspect is height over width: it scales the horizontal
    // tangent to get the vertical one.
    const float tx = std::tan(fov / 2), ty = tx * aspect;
    std::vector<Vec3> out;
    for (float z : {a, b})
        for (float sx : {-1.0f, 1.0f})
            for (float sy : {-1.0f, 1.0f})
                out.push_back(Vec3(sx * z * tx, sy * z * ty, z) * camera.getLocalToWorldMatrix());
    return out;
}

// Signed distance for planes written as dot(normal, q) = d. Positive means the side the normal
// points to, which is the inside here.
float side(const Plane& p, const Vec3& q)
{
    return core::dot(p.normal, q) - p.d;
}

} // namespace

// Neither node is rotated, so the light shines along the camera's +Z. A camera plane is kept when
// its normal points against the light, which holds for the far plane alone; the near and side
// planes are replaced by four planes through the outline of the cascade.
TEST(ShadowCasterPlanesTest, ALightAlongTheViewKeepsTheFarPlaneAndFourSilhouettes)
{
    Camera camera(1.2f, 0.75f, 1, 100);
    Node light;
    LightEntity* entity = new LightEntity(LightEntity::Directional);
    light.setRenderEntity(entity);
    Plane planes[16];
    // Starts at an impossible value to show that the function writes it.
    int count = -1;
    computeShadowCasterPlanes(entity, &camera, 2, 30, core::Mat4(), planes, 16, count);
    ASSERT_EQ(5, count);
    // The kept plane is the camera's own, not one moved to the cascade's end at 30.
    expectPlane(planes[0], camera.getPlane(5));
    for (const Vec3& q : cascadeCorners(camera, 1.2f, 0.75f, 2, 30))
        for (int i = 1; i < 5; ++i)
            EXPECT_LE(-1e-4f, side(planes[i], q));
    // Each silhouette plane holds the light's direction.
    for (int i = 1; i < 5; ++i)
        EXPECT_NEAR(0, planes[i].normal.z, 1e-6f);
}

// A plane that cut into the cascade volume would drop casters whose shadows fall inside it. Random
// cameras, lights and cascade ranges are tried, and the fixed seed makes a build repeat the same
// cases on each run.
TEST(ShadowCasterPlanesTest, EveryCascadeCornerLiesInsideEveryPlane)
{
    std::mt19937 random(19);
    std::uniform_real_distribution<float> across(-10, 10), unitRange(0, 1);
    int silhouettes = 0;
    for (int round = 0; round < 300; ++round) {
        const float fov = 0.4f + 2.0f * unitRange(random), aspect = 0.5f + unitRange(random);
        const float nearZ = 0.1f + unitRange(random), farZ = nearZ + 1 + 60 * unitRange(random);
        Camera camera(fov, aspect, nearZ, farZ);
        camera.setPosition(Vec3(across(random), across(random), across(random)));
        camera.lookAt(Vec3(across(random), across(random), across(random)));
        Node light;
        LightEntity* entity = new LightEntity(LightEntity::Directional);
        light.setRenderEntity(entity);
        light.lookAt(Vec3(across(random), across(random), across(random)));
        // The cascade starts in the nearer half of the view range and covers at least 5 percent of
        // what remains, so the volume never becomes flat.
        const float a = nearZ + (farZ - nearZ) * unitRange(random) * 0.5f;
        const float b = a + (farZ - a) * (0.05f + 0.95f * unitRange(random));
        Plane planes[16];
        int count = 0;
        computeShadowCasterPlanes(entity, &camera, a, b, core::Mat4(), planes, 16, count);
        ASSERT_LE(count, engine::kMaxShadowCasterPlanes);
        const std::vector<Vec3> corners = cascadeCorners(camera, fov, aspect, a, b);
        // The mean of the eight corners, hence the factor 0.125. The sum relies on a default Vec3
        // being zero.
        Vec3 centre;
        for (const Vec3& q : corners)
            centre += q * 0.125f;
        for (int i = 0; i < count; ++i) {
            // The tolerance grows with the distance from the origin, as the rounding error of the
            // float products does.
            for (const Vec3& q : corners)
                ASSERT_LE(-1e-4f * (1 + q.length()), side(planes[i], q)) << round << " plane " << i;
            // Strict, because a plane with a zero normal and distance would pass the corner check
            // above.
            ASSERT_LT(0, side(planes[i], centre)) << round << " plane " << i;
        }
        // Repeats the selection rule for camera planes: row 2 of the light's matrix is its
        // direction, and a negative dot product means the plane is kept. What remains of the count
        // must be silhouette planes.
        int kept = 0;
        for (int i = 0; i < 6; ++i)
            kept += core::dot(camera.getPlane(i).normal, light.getLocalToWorldMatrix().row(2)) < 0;
        silhouettes += count - kept;
    }
    // Averages more than one silhouette plane per round, so the test cannot pass on output that
    // contains just camera planes.
    EXPECT_LT(300, silhouettes);
}

TEST(ShadowCasterPlanesTest, NoNearDistanceOrCapacityLimitsTheOutput)
{
    Node light;
    LightEntity* entity = new LightEntity(LightEntity::Directional);
    light.setRenderEntity(entity);
    light.setRotation(core::Mat3::makeRotationX(2.5f));
    // A near distance of 0 leaves no near rectangle to build silhouettes from. The function must
    // then return the kept camera planes alone, all with finite distances.
    Camera flat(1.2f, 1, 0, 100);
    Plane planes[16];
    int count = 0;
    computeShadowCasterPlanes(entity, &flat, 1, 30, core::Mat4(), planes, 16, count);
    int facingAway = 0;
    for (int i = 0; i < 6; ++i)
        facingAway += core::dot(flat.getPlane(i).normal, light.getLocalToWorldMatrix().row(2)) < 0;
    EXPECT_EQ(facingAway, count);
    for (int i = 0; i < count; ++i)
        EXPECT_TRUE(std::isfinite(planes[i].d));

    Camera camera(1.2f, 1, 1, 100);
    int full = 0;
    computeShadowCasterPlanes(entity, &camera, 1, 30, core::Mat4(), planes, 16, full);
    // More than five planes ensures that the capacity loop below cuts off silhouette planes as
    // well as camera planes.
    ASSERT_LT(5, full);
    for (int capacity = 0; capacity <= full; ++capacity) {
        // The output starts at element 1, so the marked planes before and after it reveal a write
        // outside the given capacity. The check behind it reads element 1 + capacity, which has to
        // stay below 17.
        Plane out[17];
        for (Plane& p : out)
            p = Plane(Vec3(7, 7, 7), 7);
        computeShadowCasterPlanes(entity, &camera, 1, 30, core::Mat4(), out + 1, capacity, count);
        EXPECT_EQ(capacity, count);
        EXPECT_EQ(7, out[0].d);
        EXPECT_EQ(7, out[1 + capacity].d) << capacity;
        // A smaller capacity truncates the list and changes neither the order nor the values of
        // the planes that fit.
        for (int i = 0; i < count; ++i)
            expectPlane(out[1 + i], planes[i]);
    }
}
