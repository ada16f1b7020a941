/*
 * Tests the entities that nodes carry (meshes, lights, occluders) and the skeletons that skin
 * meshes. An entity's world bounds come from its own shape and its node's transform, and they
 * decide whether it sits in a quadtree cell or in the list for unbounded entities. Attaching an
 * entity files it at once, while later changes only mark it until the next query, so tests call
 * settle before reading the slot. Other tests cover cube face masks, static shadow map bakes,
 * debug figures, the stamped skinning cache and copying. The debug-draw queues are shared by all
 * tests, so those that draw clear them first.
 */
#include "core/src/Geometry"
#include "engine/assets/Mesh.h"
#include "engine/scene/Camera.h"
#include "engine/scene/DebugDraw.h"
#include "engine/scene/LightEntity.h"
#include "engine/scene/MeshEntity.h"
#include "engine/scene/Node.h"
#include "engine/scene/OccluderEntity.h"
#include "engine/scene/QuadTreeSpatialDS.h"
#include "engine/scene/Scene.h"
#include "engine/scene/Skeleton.h"
#include "support/Messages.h"
#include "support/VecChecks.h"
#include "support/engine/RecordingRenderer.h"
#include "support/engine/RegistryGuard.h"
#include "support/engine/TestEntity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

using core::Box;
using core::Mat3;
using core::Mat4x3;
using core::Vec3;
using engine::LightEntity;
using engine::MeshEntity;
using engine::Node;
using engine::OccluderEntity;
using engine::RenderEntity;
using engine::Skeleton;
using testing_support::expectVec;
using testing_support::kPi;
using testing_support::messageOf;
using testing_support::RecordingRenderableMesh;
using testing_support::RecordingRenderer;

namespace {

// Compares both corners within 1e-4, and the trace names the case when a check inside the helper
// fails.
void expectBox(const Box& box, const Vec3& min, const Vec3& max, const char* what)
{
    SCOPED_TRACE(what);
    expectVec(box.min, min, 1e-4f);
    expectVec(box.max, max, 1e-4f);
}

// Rejects infinities as well as NaN in any of the six coordinates.
bool isFiniteBox(const Box& b)
{
    for (float v : {b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z})
        if (!std::isfinite(v))
            return false;
    return true;
}

// A renderable mesh with given bounds and no materials.
RecordingRenderableMesh* meshWithBox(const Box& box)
{
    // Returned as a raw pointer for the caller to hand straight to an entity.
    RecordingRenderableMesh* mesh = new RecordingRenderableMesh;
    mesh->box = box;
    return mesh;
}

// Asks the quadtree for everything, which re-inserts whatever waits.
void settle(engine::Scene& scene)
{
    // The result is thrown away, since only the side effect of the query is wanted.
    core::Array<RenderEntity*> out;
    scene.queryBox(Box(Vec3(-1e6f, -1e6f, -1e6f), Vec3(1e6f, 1e6f, 1e6f)), out);
}

// The twelve floats are three columns of four, so the element for row r and column c is at c * 4 +
// r. Row 3 holds the translation, which therefore lands at 3, 7 and 11.
void expectMatrixNear(const float* actual, const Mat4x3& m, const char* what)
{
    SCOPED_TRACE(what);
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 4; ++row)
            EXPECT_NEAR(actual[column * 4 + row], m(row, column), 1e-4f) << "row " << row << " column " << column;
}

class RenderEntityTest : public ::testing::Test
{
protected:
    testing_support::RegistryGuard guard;
};

} // namespace

TEST_F(RenderEntityTest, MeshEntityBoundsAndReinsertion)
{
    std::unique_ptr<engine::Scene> scene(engine::Scene::createQuadTreeScene(256, 4));
    Node* node = scene->addNode();
    core::SharedPtr<MeshEntity> entity(new MeshEntity);
    EXPECT_EQ(entity->getEntityType(), RenderEntity::TypeMesh);
    EXPECT_EQ(entity->getFlags(), MeshEntity::CastShadow);
    // Without a mesh there is no shape to bound, so the box collapses to zero and the entity
    // counts as unbounded.
    EXPECT_TRUE(entity->isUnbounded());
    expectBox(entity->getWorldBounds(), Vec3(), Vec3(), "no mesh");
    node->setRenderEntity(entity.get());
    // No query was needed: attaching files the entity immediately.
    EXPECT_EQ(entity->getSpatialSlot(), RenderEntity::kUnboundedList);
    EXPECT_EQ(node->getMeshEntity(), entity.get());
    EXPECT_EQ(node->getLightEntity(), nullptr);

    node->setPosition(Vec3(10, 0, 0));
    // Gaining a mesh turns the entity from unbounded to bounded, but it changes place only at the
    // next query, hence the settle before the slot is read.
    entity->setMesh(meshWithBox(Box(Vec3(-1, -1, -1), Vec3(1, 1, 1))));
    EXPECT_FALSE(entity->isUnbounded());
    settle(*scene);
    EXPECT_GE(entity->getSpatialSlot(), 0);
    // The local extent of -1 to 1 is shifted by the node's x of 10, giving 9 to 11.
    expectBox(entity->getWorldBounds(), Vec3(9, -1, -1), Vec3(11, 1, 1), "mesh through the node");

    // The way back: losing the mesh returns the entity to the unbounded list.
    entity->setMesh(nullptr);
    settle(*scene);
    EXPECT_EQ(entity->getSpatialSlot(), RenderEntity::kUnboundedList);
    node->setRenderEntity(nullptr);
}

TEST_F(RenderEntityTest, MeshEntityMaterialsAndFlags)
{
    core::SharedPtr<engine::Material> a(new engine::Material("entity a"));
    core::SharedPtr<engine::Material> b(new engine::Material("entity b"));
    RecordingRenderableMesh* mesh = meshWithBox(Box());
    mesh->materials.push_back(a);
    mesh->materials.push_back(b);
    // The entity starts with the mesh's materials in the same order.
    MeshEntity entity(mesh);
    ASSERT_EQ(entity.getMaterials().size(), 2);
    EXPECT_EQ(entity.getMaterials()[1].get(), b.get());

    // One material replaces what the slots hold without changing how many there are.
    entity.setMaterial(b.get());
    ASSERT_EQ(entity.getMaterials().size(), 2);
    EXPECT_EQ(entity.getMaterials()[0].get(), b.get());

    core::Array<core::SharedPtr<engine::Material>> one;
    one.push_back(a);
    // A whole list replaces the old one, length included, even though the mesh itself has two
    // materials.
    entity.setMaterials(one);
    ASSERT_EQ(entity.getMaterials().size(), 1);
    EXPECT_EQ(entity.getMaterials()[0].get(), a.get());

    entity.setFlag(MeshEntity::DrawTangents, true);
    entity.setFlag(MeshEntity::CastShadow, false);
    // Comparing the full value shows that each call changed its own bit and no other.
    EXPECT_EQ(entity.getFlags(), MeshEntity::DrawTangents);
}

TEST_F(RenderEntityTest, ManualBoundsTakeTheSpaceOfTheLastCall)
{
    Node node;
    node.setPosition(Vec3(10, 0, 0));
    const Box box(Vec3(0, 0, 0), Vec3(1, 2, 3));
    const Vec3 shift(10, 0, 0);
    struct Case
    {
        // The worldSpace argument of each setManualBounds call, in order.
        std::vector<bool> calls;
        // Whether the node's position is expected to be added to the box.
        bool moved;
    };
    // The last call wins: false then true leaves the box unmoved, and true then false moves it.
    const Case cases[] = {
        {{false}, true},
        {{true}, false},
        {{false, true}, false},
        {{true, false}, true},
    };
    for (const Case& c : cases) {
        // The mesh's own box is deliberately larger, so a result of -5 to 5 would show that the
        // manual bounds were ignored.
        core::SharedPtr<MeshEntity> entity(new MeshEntity(meshWithBox(Box(Vec3(-5, -5, -5), Vec3(5, 5, 5)))));
        node.setRenderEntity(entity.get());
        for (bool worldSpace : c.calls)
            entity->setManualBounds(box, worldSpace);
        // In node space the box from (0, 0, 0) to (1, 2, 3) becomes (10, 0, 0) to (11, 2, 3).
        const Vec3 offset = c.moved ? shift : Vec3();
        expectBox(entity->getWorldBounds(), box.min + offset, box.max + offset, c.moved ? "node space" : "world space");
        // Exactly one of the two bits may be set: 0x20 for node space, 0x40 for world space. A
        // second call must clear the bit left by the first.
        EXPECT_EQ(entity->getFlags() & 0x60, c.moved ? 0x20 : 0x40);
    }
    node.setRenderEntity(nullptr);
}

TEST_F(RenderEntityTest, LightBounds)
{
    struct Case
    {
        const char* name;
        int type;
        float range;
        float angle;
        int clipFace;
        float clipDistance;
        Vec3 min, max;
    };
    // About 2.89, the sideways reach at distance 5 of a face pyramid with a full angle of pi/3.
    // With +X clipped to 2, the neighbouring pyramids still extend that far along X, so the bound
    // is w and not 2. At pi/2 they reach 5 and hide the clip, and at angle 0 they reach nothing,
    // so the clip distance alone counts.
    const float w = 5 * std::tan(kPi / 6);
    const Case cases[] = {
        {"point at the default angle", LightEntity::Point, 5, kPi / 2, -1, 0, Vec3(-5, -5, -5), Vec3(5, 5, 5)},
        {"point at pi/3", LightEntity::Point, 5, kPi / 3, -1, 0, Vec3(-5, -5, -5), Vec3(5, 5, 5)},
        {"point with +X clipped", LightEntity::Point, 5, kPi / 2, 0, 2, Vec3(-5, -5, -5), Vec3(5, 5, 5)},
        {"point with +X clipped at pi/3", LightEntity::Point, 5, kPi / 3, 0, 2, Vec3(-5, -5, -5), Vec3(w, 5, 5)},
        {"point with -Y clipped to 0", LightEntity::Point, 5, 0, 3, 0, Vec3(-5, 0, -5), Vec3(5, 5, 5)},
        {"spot", LightEntity::Spot, 10, kPi / 2, -1, 0, Vec3(-10, -10, 0), Vec3(10, 10, 10)},
        {"spot clipped by face 0", LightEntity::Spot, 10, kPi / 2, 0, 4, Vec3(-4, -4, 0), Vec3(4, 4, 4)},
        {"ambient", LightEntity::Ambient, 10, kPi / 2, -1, 0, Vec3(), Vec3()},
        {"directional", LightEntity::Directional, 10, kPi / 2, -1, 0, Vec3(), Vec3()},
    };
    for (const Case& c : cases) {
        LightEntity light(c.type);
        light.setLightRange(c.range);
        light.setSpotAngle(c.angle);
        // A clipFace of -1 marks a case that leaves the clip distances at their defaults.
        if (c.clipFace >= 0)
            light.setClipDistance(c.clipFace, c.clipDistance);
        // Relies on the order of the type constants: ambient and directional come before Point and
        // have no bounds.
        EXPECT_EQ(light.isUnbounded(), c.type < LightEntity::Point) << c.name;
        expectBox(light.getWorldBounds(), c.min, c.max, c.name);
    }
}

TEST_F(RenderEntityTest, PointLightsIgnoreTheNodeRotationAndSpotsFollowIt)
{
    Node node;
    node.setPosition(Vec3(1, 2, 3));
    node.setRotation(Mat3::makeRotationY(kPi / 2));
    core::SharedPtr<LightEntity> point(new LightEntity(LightEntity::Point));
    point->setLightRange(5);
    point->setClipDistance(0, 1);
    // At angle 0 the neighbouring faces do not widen the clipped side, so the clip distance of 1
    // shows up unchanged in the box.
    point->setSpotAngle(0);
    node.setRenderEntity(point.get());
    // Around (1, 2, 3), X runs from 1 - 5 = -4 to 1 + 1 = 2. Had the node's quarter turn been
    // applied, the short side would lie on another axis.
    expectBox(point->getWorldBounds(), Vec3(-4, -3, -2), Vec3(2, 7, 8), "point: +X reaches 1 along world X");

    core::SharedPtr<LightEntity> spot(new LightEntity(LightEntity::Spot));
    spot->setLightRange(10);
    // The spot takes the point light's place on the same node, so both are tested under one
    // transform.
    node.setRenderEntity(spot.get());
    // +Z turned by a quarter about Y points along world +X.
    const Box expected = core::transformBox(Box(Vec3(-10, -10, 0), Vec3(10, 10, 10)), node.getLocalToWorldMatrix());
    expectBox(spot->getWorldBounds(), expected.min, expected.max, "spot");
    // The cone's length of 10 now runs along X from the node's 1, which gives 11.
    EXPECT_NEAR(spot->getWorldBounds().max.x, 11, 1e-4f);
    node.setRenderEntity(nullptr);
}

TEST_F(RenderEntityTest, SpotAnglesAtOrPastHalfATurnGiveFiniteBounds)
{
    // Half of pi is where the tangent blows up, and half of 4 lies past it, where the tangent
    // turns negative. NaN, infinity and a negative angle cover the remaining bad input.
    for (float angle : {kPi, 4.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                        -1.0f}) {
        for (int type : {LightEntity::Spot, LightEntity::Point}) {
            LightEntity light(type);
            light.setLightRange(10);
            light.setSpotAngle(angle);
            EXPECT_TRUE(isFiniteBox(light.getWorldBounds())) << angle << " type " << type;
            // NaN never equals itself, so the getter is compared for the other angles only. It
            // returns the angle as given, which means any limiting happens where the angle is used
            // and not when it is stored.
            if (!std::isnan(angle)) {
                EXPECT_EQ(light.getSpotAngle(), angle);
            }
            // Emptied for each light, so the loop below sees only the lines of this one.
            engine::DebugDraw::clearQueues();
            light.debugDraw();
            for (const engine::DebugDrawLine& line : engine::DebugDraw::lines())
                ASSERT_TRUE(std::isfinite(line.to.x) && std::isfinite(line.to.y)) << angle;
        }
    }
    engine::DebugDraw::clearQueues();
}

TEST_F(RenderEntityTest, LightTypeChangeMovesTheLightToTheUnboundedList)
{
    std::unique_ptr<engine::Scene> scene(engine::Scene::createQuadTreeScene(256, 4));
    Node* node = scene->addNode();
    core::SharedPtr<LightEntity> light(new LightEntity(LightEntity::Point));
    node->setRenderEntity(light.get());
    // A point light has bounds, so attaching it puts it straight into a cell.
    EXPECT_GE(light->getSpatialSlot(), 0);
    // A directional light has no bounds. The flag changes at once, but the slot follows only with
    // the query in settle.
    light->setLightType(LightEntity::Directional);
    EXPECT_TRUE(light->isUnbounded());
    settle(*scene);
    EXPECT_EQ(light->getSpatialSlot(), RenderEntity::kUnboundedList);
    // The unchecked cast is valid because the scene was made by createQuadTreeScene.
    auto* tree = static_cast<engine::QuadTreeSpatialDS*>(scene->getSpatialDS());
    // Index 0, since it is the only unbounded entity in this scene.
    EXPECT_EQ(tree->getUnboundedEntities().indexOf(light.get()), 0);
    EXPECT_EQ(node->getLightEntity(), light.get());
    node->setRenderEntity(nullptr);
}

TEST_F(RenderEntityTest, VisibleCubeFaces)
{
    Node node;
    core::SharedPtr<LightEntity> light(new LightEntity(LightEntity::Point));
    light->setLightRange(5);
    node.setRenderEntity(light.get());
    // Before any frame has stored a result, all six face bits are set.
    EXPECT_EQ(light->m_visibleCubeFaces, 0x3F);

    // Looking along +Z from behind the light: the light is inside the frustum.
    engine::Camera behind(kPi / 2, 1, 0.1f, 100);
    // The light's range spans 15 to 25 units ahead of this camera, well between its planes at 0.1
    // and 100.
    behind.setPosition(Vec3(0, 0, -20));
    EXPECT_EQ(light->getVisibleCubeFaces(&behind), 0x3F);
    // Without a camera no frustum test is made, and only the clip distances can remove a face.
    EXPECT_EQ(light->getVisibleCubeFaces(nullptr), 0x3F);

    // Looking along +Z from ahead of the light: all of -Z lies behind the near plane.
    engine::Camera ahead(kPi / 2, 1, 0.1f, 100);
    // The near plane is at z = 1.1, while the -Z pyramid covers z from -5 to 0.
    ahead.setPosition(Vec3(0, 0, 1));
    const int faces = light->getVisibleCubeFaces(&ahead);
    // Bit 5 stands for -Z and bit 4 for +Z, in the face order used throughout: +X, -X, +Y, -Y, +Z,
    // -Z.
    EXPECT_EQ(faces & (1 << 5), 0);
    EXPECT_NE(faces & (1 << 4), 0);

    // A clip distance of 0 leaves the +Y face nothing to light, so its bit goes whatever the
    // camera sees.
    light->setClipDistance(2, 0);
    EXPECT_EQ(light->getVisibleCubeFaces(&behind), 0x3F & ~(1 << 2));
    EXPECT_EQ(light->getVisibleCubeFaces(nullptr), 0x3F & ~(1 << 2));
    // Face numbers outside 0 to 5 are ignored when set and read back as 0, and the mask must not
    // change.
    light->setClipDistance(7, 0);
    light->setClipDistance(-1, 0);
    EXPECT_EQ(light->getClipDistance(7), 0);
    EXPECT_EQ(light->getVisibleCubeFaces(nullptr), 0x3F & ~(1 << 2));
    node.setRenderEntity(nullptr);
}

TEST_F(RenderEntityTest, CubeFaceBasesPointAlongTheirFaces)
{
    const Vec3 directions[6] = {Vec3(1, 0, 0), Vec3(-1, 0, 0), Vec3(0, 1, 0),
                                Vec3(0, -1, 0), Vec3(0, 0, 1), Vec3(0, 0, -1)};
    for (int f = 0; f < 6; ++f) {
        const Mat3& basis = engine::g_cubeFaceBases[f];
        // Row 2 is the viewing direction of the face. The entries are exact, so no tolerance is
        // needed.
        expectVec(basis.row(2), directions[f], 0);
        // Right-handed like the +Z face: row 0 x row 1 = row 2.
        expectVec(core::cross(basis.row(0), basis.row(1)), basis.row(2), 0);
    }
}

TEST_F(RenderEntityTest, StaticShadowMaps)
{
    LightEntity light(LightEntity::Spot);
    // The light looks for a current renderer, and none has been made yet.
    EXPECT_EQ(messageOf([&] { light.renderStaticShadowMap(256, 0, 0, true); }), "renderer not initialized");

    // Constructing it is enough for the light to find it; it is not passed to any call below.
    RecordingRenderer renderer;
    // Six different values, so each distance read back shows which face it came from.
    renderer.reportedFaceDistances = {1, 2, 3, 4, 5, 6};
    light.setClipDistance(1, 7);
    engine::RenderableTexture* texture = light.renderStaticShadowMap(64, 2.5f, 9, true);
    ASSERT_EQ(renderer.count("renderStaticShadowMap"), 1);
    // A match at position 0 checks only the start of the recorded call and leaves the arguments
    // after the 9 open.
    EXPECT_EQ(renderer.calls.back().find("renderStaticShadowMap(" + RecordingRenderer::describe(&light) + ", 64, 2.5, 9, "),
              0u);
    EXPECT_EQ(light.getStaticShadowMap(), texture);
    EXPECT_EQ(light.getClipDistance(0), 1);
    EXPECT_EQ(light.getClipDistance(1), 7) << "a spot light takes only face 0";

    // Only positive distances are replaced.
    LightEntity point(LightEntity::Point);
    // Face 3 was switched off by a zero distance, so the reported 4 must not bring it back.
    point.setClipDistance(3, 0);
    point.renderStaticShadowMap(16, 0, 0, true);
    const float expected[6] = {1, 2, 3, 0, 5, 6};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(point.getClipDistance(i), expected[i]) << i;

    // Without replacing, or with a bake that reports nothing, the distances stay.
    LightEntity kept(LightEntity::Point);
    // The last argument asks for the reported distances to be taken over. With false they are
    // ignored, although the renderer still reports six.
    kept.renderStaticShadowMap(16, 0, 0, false);
    renderer.reportedFaceDistances.clear();
    kept.renderStaticShadowMap(16, 0, 0, true);
    // 100000 is the distance a light starts with on each face.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(kept.getClipDistance(i), 100000) << i;

    // A failed bake keeps the old map; setting none clears it.
    renderer.failing.insert("renderStaticShadowMap");
    // The bake fails with an exception, and the map from the earlier success has to survive it.
    EXPECT_EQ(messageOf([&] { light.renderStaticShadowMap(64, 0, 0, false); }), "renderStaticShadowMap failed");
    EXPECT_EQ(light.getStaticShadowMap(), texture);
    light.setStaticShadowMap(nullptr);
    EXPECT_EQ(light.getStaticShadowMap(), nullptr);
}

TEST_F(RenderEntityTest, OccluderRadius)
{
    // The points lie 3, 5 and 0.5 from the origin, so the radius is 5, set by (-4, 0, 3).
    const float positions[] = {1, 2, 2, -4, 0, 3, 0, 0.5f, 0};
    engine::Mesh* mesh = new engine::Mesh(3);
    mesh->setVertexArray(0, engine::Float, 3, positions);
    OccluderEntity occluder(mesh);
    EXPECT_EQ(occluder.getEntityType(), RenderEntity::TypeOccluder);
    EXPECT_FALSE(occluder.isUnbounded());
    EXPECT_FLOAT_EQ(occluder.getRadius(), 5);
    expectBox(occluder.getWorldBounds(), Vec3(-4, 0, 0), Vec3(1, 2, 3), "no node");

    // Positions of another layout are not positions.
    engine::Mesh* other = new engine::Mesh(3);
    // Two floats per vertex instead of three. The radius falls back to 0 and does not keep the 5
    // of the previous mesh.
    other->setVertexArray(0, engine::Float, 2, positions);
    occluder.setMesh(other);
    EXPECT_EQ(occluder.getRadius(), 0);

    occluder.setMesh(nullptr);
    EXPECT_TRUE(occluder.isUnbounded());
    EXPECT_EQ(occluder.getRadius(), 0);
    expectBox(occluder.getWorldBounds(), Vec3(), Vec3(), "no mesh");
}

TEST_F(RenderEntityTest, EntityFigures)
{
    // Removes leftovers, because the line counts and indices below are absolute.
    engine::DebugDraw::clearQueues();
    Node node;
    node.setPosition(Vec3(1, 2, 3));
    core::SharedPtr<LightEntity> point(new LightEntity(LightEntity::Point));
    point->setLightRange(4);
    node.setRenderEntity(point.get());
    point->debugDraw();
    // Six lines mark the position and the 144 after them draw the sphere, which is why index 6 is
    // where the sphere begins.
    ASSERT_EQ(engine::DebugDraw::lines().size(), 6 + 144);
    for (const engine::DebugDrawLine& line : engine::DebugDraw::lines()) {
        EXPECT_EQ(line.color.r, 255);
        EXPECT_EQ(line.color.g, 255);
        EXPECT_EQ(line.color.b, 0);
        EXPECT_EQ(line.color.a, 255);
    }
    // The first marker line starts half a unit to the left of the node at (1, 2, 3).
    expectVec(engine::DebugDraw::lines()[0].from, Vec3(0.5f, 2, 3), 1e-5f);
    // The sphere's bottom pole.
    expectVec(engine::DebugDraw::lines()[6].from, Vec3(1, -2, 3), 1e-5f);

    engine::DebugDraw::clearQueues();
    core::SharedPtr<LightEntity> spot(new LightEntity(LightEntity::Spot));
    spot->setLightRange(4);
    node.setRenderEntity(spot.get());
    spot->debugDraw();
    // The same six marker lines, then 12 for the cone. Its half angle is pi/4, so at range 4 it
    // spreads 4 to each side.
    ASSERT_EQ(engine::DebugDraw::lines().size(), 6 + 12);
    // The far loop's first corner at the default quarter-turn cone.
    expectVec(engine::DebugDraw::lines()[10].from, Vec3(1 - 4, 2 + 4, 3 + 4), 1e-4f);

    engine::DebugDraw::clearQueues();
    LightEntity ambient(LightEntity::Ambient);
    ambient.debugDraw();
    // An ambient light has no extent to show, so not even the marker is drawn.
    EXPECT_EQ(engine::DebugDraw::lines().size(), 0);

    core::SharedPtr<MeshEntity> mesh(new MeshEntity(meshWithBox(Box(Vec3(0, 0, 0), Vec3(1, 1, 1)))));
    node.setRenderEntity(mesh.get());
    mesh->debugDraw();
    ASSERT_EQ(engine::DebugDraw::lines().size(), 12);
    EXPECT_EQ(engine::DebugDraw::lines()[0].color.b, 255);
    // The box corner at the local origin lands exactly on the node's position.
    expectVec(engine::DebugDraw::lines()[0].from, Vec3(1, 2, 3), 0);
    engine::DebugDraw::clearQueues();
    node.setRenderEntity(nullptr);
}

TEST_F(RenderEntityTest, SkinningCache)
{
    Node root, bone;
    bone.setPosition(Vec3(1, 0, 0));
    core::SharedPtr<Skeleton> skeleton(new Skeleton);
    const Mat4x3 bind = Mat4x3::makeTranslation(0, -2, 0);
    skeleton->addBone(&bone, bind);
    // The bone has a bind matrix but no node.
    skeleton->addBone(nullptr, bind);
    core::SharedPtr<MeshEntity> entity(new MeshEntity);
    entity->setSkeleton(skeleton.get());
    root.setRenderEntity(entity.get());
    root.setPosition(Vec3(0, 0, 5));

    // Two bones at 12 floats each.
    float out[24];
    skeleton->getSkinningMatrices(entity.get(), out, 1);
    // Vectors are rows, so the product applies left to right: bind, then bone to world, then world
    // to entity. For bone 0 each step supplies one axis of the translation: y = -2 from the bind,
    // x = 1 from the bone and z = -5 from undoing the root's 5.
    expectMatrixNear(out, bind * bone.getLocalToWorldMatrix() * root.getWorldToLocalMatrix(), "bone 0");
    expectMatrixNear(out + 12, bind * root.getWorldToLocalMatrix(), "a bone without a node stands at the identity");
    // Column 0 ends with the x translation, column 1 with y, column 2 with z.
    EXPECT_FLOAT_EQ(out[3], 1);
    EXPECT_FLOAT_EQ(out[7], -2);
    EXPECT_FLOAT_EQ(out[11], -5);

    // The bone moves without the skeleton being told, so only a changed stamp can bring the new
    // position in. Callers have to pass a new stamp whenever bones may have moved.
    bone.setPosition(Vec3(3, 0, 0));
    float again[24];
    skeleton->getSkinningMatrices(entity.get(), again, 1);
    EXPECT_FLOAT_EQ(again[3], 1) << "the same stamp copies the cache";
    skeleton->getSkinningMatrices(entity.get(), again, 2);
    EXPECT_FLOAT_EQ(again[3], 3) << "a new stamp picks up the move";

    Mat4x3 direct[2];
    // Takes a base matrix in place of an entity and stamp and reads the nodes directly. With the
    // identity the result stays in world space, so the root's z of -5 is absent.
    skeleton->computeBoneMatrices(Mat4x3(), direct);
    expectVec(direct[0].translation(), Vec3(3, -2, 0), 1e-5f);
    expectVec(direct[1].translation(), Vec3(0, -2, 0), 1e-5f);
    root.setRenderEntity(nullptr);
}

TEST_F(RenderEntityTest, EntitiesSharingASkeletonGetTheirOwnMatrices)
{
    Node bone, first, second;
    bone.setPosition(Vec3(0, 1, 0));
    first.setPosition(Vec3(10, 0, 0));
    second.setPosition(Vec3(0, 0, 20));
    core::SharedPtr<Skeleton> skeleton(new Skeleton);
    skeleton->addBone(&bone, Mat4x3());
    core::SharedPtr<MeshEntity> a(new MeshEntity), b(new MeshEntity);
    a->setSkeleton(skeleton.get());
    b->setSkeleton(skeleton.get());
    first.setRenderEntity(a.get());
    second.setRenderEntity(b.get());

    float outA[12], outB[12], outA2[12];
    skeleton->getSkinningMatrices(a.get(), outA, 7);
    // The same stamp with another entity must not return the first entity's matrices: first gives
    // a translation of (-10, 1, 0), second (0, 1, -20).
    skeleton->getSkinningMatrices(b.get(), outB, 7);
    // Asked again after b, to show that serving another entity in between does not spoil the
    // answer.
    skeleton->getSkinningMatrices(a.get(), outA2, 7);
    expectMatrixNear(outA, bone.getLocalToWorldMatrix() * first.getWorldToLocalMatrix(), "first");
    expectMatrixNear(outB, bone.getLocalToWorldMatrix() * second.getWorldToLocalMatrix(), "second");
    expectMatrixNear(outA2, bone.getLocalToWorldMatrix() * first.getWorldToLocalMatrix(), "first again");

    // An entity without a node skins in world space.
    MeshEntity loose;
    float outLoose[12];
    skeleton->getSkinningMatrices(&loose, outLoose, 7);
    expectMatrixNear(outLoose, bone.getLocalToWorldMatrix(), "no node");
    first.setRenderEntity(nullptr);
    second.setRenderEntity(nullptr);
}

TEST_F(RenderEntityTest, ARemovedBoneNodeStandsAtTheIdentity)
{
    core::SharedPtr<Skeleton> skeleton(new Skeleton);
    {
        // The inner scope destroys the node while the skeleton still lists it.
        Node bone;
        bone.setPosition(Vec3(4, 0, 0));
        skeleton->addBone(&bone, Mat4x3());
        EXPECT_EQ(skeleton->getBone(0), &bone);
    }
    // The entry stays in the list with its node pointer cleared, so bone indices do not shift and
    // nothing dangles.
    EXPECT_EQ(skeleton->getBone(0), nullptr);
    float out[12];
    // A null entity is accepted and, like one without a node, gives matrices in world space.
    skeleton->getSkinningMatrices(nullptr, out, 1);
    expectMatrixNear(out, Mat4x3(), "skinning");
    Mat4x3 bones[1];
    skeleton->computeBoneMatrices(Mat4x3::makeTranslation(0, 1, 0), bones);
    // Bind and bone are both the identity here, so only the base translation passed in remains.
    expectVec(bones[0].translation(), Vec3(0, 1, 0), 0);
}

// A copy is in no spatial structure, wherever its source stands and whatever its memory held
// before: a held cell taken over from garbage sends its removal into a foreign cell.
TEST(RenderEntityCopies, ACopyStartsOutsideEverySpatialStructure)
{
    testing_support::TestEntity source(core::Box(core::Vec3(0, 0, 0), core::Vec3(1, 1, 1)));
    // These marks imitate an indexed entity without any structure behind them, and the copy must
    // take over none of them.
    source.setSpatialSlot(3, 2);
    source.setSpatialHeldCell(7);
    source.setSpatialPending(true);
    alignas(testing_support::TestEntity) unsigned char storage[sizeof(testing_support::TestEntity)];
    // The non-zero pattern makes a field that the copy constructor leaves unset differ from the
    // expected values, which fresh memory might match by chance.
    std::memset(storage, 0x5a, sizeof storage);
    auto* copy = new (storage) testing_support::TestEntity(source);
    EXPECT_EQ(copy->getSpatialSlot(), engine::RenderEntity::kNotIndexed);
    EXPECT_EQ(copy->getSpatialEntry(), -1);
    EXPECT_EQ(copy->getSpatialHeldCell(), engine::RenderEntity::kNotIndexed);
    EXPECT_FALSE(copy->isSpatialPending());
    // Placement new needs an explicit destructor call, because the array is never deleted.
    copy->~TestEntity();
    // The source was never in a real structure, so its invented marks are undone before it is
    // destroyed.
    source.setSpatialHeldCell(engine::RenderEntity::kNotIndexed);
    source.setSpatialSlot(engine::RenderEntity::kNotIndexed);
    source.setSpatialPending(false);
}
