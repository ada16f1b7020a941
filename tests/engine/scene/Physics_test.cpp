/*
 * Exercises the engine that PhysicsEngine::create(0) returns, whose objects accept calls and hold
 * no state. Creating an engine also makes it current through g_currentPhysicsEngine, and the
 * collision mesh factories throw while that pointer is null, so an engine has to be built before
 * any mesh. Live collision meshes are listed in g_collisionMeshes in creation order, and find
 * searches them by name. The world test sends values through bodies, materials and a character
 * controller, then checks that the getters still answer zero or null.
 */
#include "engine/assets/Mesh.h"
#include "engine/scene/Node.h"
#include "engine/scene/PhysicsEngineNull.h"
#include "support/DebugCapture.h"
#include "support/Messages.h"
#include "support/VecChecks.h"
#include "support/engine/RegistryGuard.h"

#include <gtest/gtest.h>

#include <memory>

using core::Vec3;
using engine::CollisionMesh;
using engine::PhysicsEngine;
using testing_support::DebugCapture;
using testing_support::expectVec;
using testing_support::messageOf;

namespace {

class PhysicsTest : public ::testing::Test
{
protected:
    // As a fixture member it is built before a test body starts and destroyed after the body's
    // locals, engines and meshes included, are gone.
    testing_support::RegistryGuard guard;
};

} // namespace

TEST_F(PhysicsTest, FactoryAndCurrentEngine)
{
    // The pointer returned is owned by the caller, while the global only refers to it.
    std::unique_ptr<PhysicsEngine> first(PhysicsEngine::create(0));
    EXPECT_EQ(engine::g_currentPhysicsEngine, first.get());
    EXPECT_NE(dynamic_cast<engine::PhysicsEngineNull*>(first.get()), nullptr);
    // A second engine takes over as current although the first is still alive.
    std::unique_ptr<PhysicsEngine> second(PhysicsEngine::create(0));
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(engine::g_currentPhysicsEngine, second.get());

    // The delete runs only if create returns, so a type that is wrongly accepted fails the
    // comparison without leaking an engine.
    for (int type : {1, 2, -1, 1000})
        EXPECT_EQ(messageOf([&] { delete PhysicsEngine::create(type); }), "Invalid physics engine") << type;
    // The four failed attempts must leave the current engine as it was.
    EXPECT_EQ(engine::g_currentPhysicsEngine, second.get());

    // Destroying another engine leaves the current one; destroying the current one clears it.
    first.reset();
    EXPECT_EQ(engine::g_currentPhysicsEngine, second.get());
    second.reset();
    EXPECT_EQ(engine::g_currentPhysicsEngine, nullptr);
    // With no current engine the factories throw. The mesh passed here is null, yet the missing
    // engine is what gets reported.
    EXPECT_EQ(messageOf([] { delete CollisionMesh::create(nullptr, 0); }), "physics engine not initialized");
    EXPECT_EQ(messageOf([] { delete CollisionMesh::load("a"); }), "physics engine not initialized");
}

TEST_F(PhysicsTest, CollisionMeshRegistry)
{
    std::unique_ptr<PhysicsEngine> physics(PhysicsEngine::create(0));
    // Capture starts once the engine exists, so the exact text compared below holds just what the
    // two loads print.
    DebugCapture debug;
    std::unique_ptr<CollisionMesh> a(CollisionMesh::load("a"));
    std::unique_ptr<CollisionMesh> b(CollisionMesh::load("a"));
    EXPECT_NE(a.get(), b.get()) << "the null loader names nothing, so every load makes a mesh";
    EXPECT_EQ(debug.text(), "Load collision mesh a\nLoad collision mesh a\n");
    // The requested name is printed but not stored on the mesh, so looking it up finds nothing.
    EXPECT_EQ(CollisionMesh::find("a"), nullptr);
    EXPECT_STREQ(a->getName().c_str(), "");

    engine::Mesh* mesh = new engine::Mesh(3);
    // Keeps the mesh alive for the test. It is declared before c, so the collision mesh is
    // destroyed before its source.
    core::SharedPtr<engine::Mesh> meshHandle(mesh);
    std::unique_ptr<CollisionMesh> c(CollisionMesh::create(mesh, 0));
    EXPECT_NE(dynamic_cast<engine::CollisionMeshNull*>(c.get()), nullptr);
    // All three meshes have empty names here, and the search returns the first match in creation
    // order.
    EXPECT_EQ(CollisionMesh::find(""), a.get()) << "an unnamed mesh compares as \"\"";

    // Three meshes were made in this test, so base is the index of a, whatever the list held
    // before.
    const int base = engine::g_collisionMeshes.size() - 3;
    b.reset();
    // Stops the test before the indexing below if the size is off. Removing the middle mesh must
    // keep the order: c moves from base + 2 to base + 1.
    ASSERT_EQ(engine::g_collisionMeshes.size(), base + 2);
    EXPECT_EQ(engine::g_collisionMeshes[base], a.get());
    EXPECT_EQ(engine::g_collisionMeshes[base + 1], c.get());
}

TEST_F(PhysicsTest, NullWorldAnswersNothing)
{
    // Declared before the world, so the world is destroyed while its engine still exists.
    std::unique_ptr<PhysicsEngine> physics(PhysicsEngine::create(0));
    std::unique_ptr<engine::DynamicsWorld> world(physics->createDynamicsWorld());
    world->setGravity(Vec3(0, -9.8f, 0));
    world->enableCollisions(1, 2, false);
    world->enableContactReporting(1, 2, true);
    world->beginSimulation();
    world->endSimulation();
    EXPECT_EQ(world->getContactReport(), nullptr);
    for (const core::Ray& ray : {core::Ray(Vec3(), Vec3(0, -1, 0)), core::Ray(Vec3(1, 2, 3), Vec3(1, 0, 0))})
        EXPECT_FALSE(world->raycastAnyShape(ray, 1e6f, -1));

    engine::RigidBodyDesc desc;
    desc.type = engine::RigidBodyDesc::Dynamic;
    // A mass of 3 goes in here and 5 through setMass later, yet getMass must still answer 0.
    desc.mass = 3;
    // Created without a node, so the body gets one only through setRigidBody below.
    core::SharedPtr<engine::RigidBody> body(world->createRigidBody(nullptr, &desc));
    EXPECT_EQ(body->getComponentKind(), engine::Component::KindRigidBody);
    EXPECT_EQ(body->getNode(), nullptr);
    engine::Node node;
    node.setPosition(Vec3(1, 2, 3));
    node.setRigidBody(body.get());
    // None of these calls may reach the node or be remembered by the body.
    body->setPosition(Vec3(7, 7, 7));
    body->setMass(5);
    body->setLinearVelocity(Vec3(1, 1, 1));
    body->addForce(Vec3(1, 0, 0));
    body->setBodyFlag(engine::RigidBody::DisableGravity, true);
    // Nothing flows in either direction: the node stays at (1, 2, 3), and the body reports the
    // origin, neither the node's place nor (7, 7, 7). The tolerance of 0 makes both checks exact.
    expectVec(node.getPosition(), Vec3(1, 2, 3), 0);
    expectVec(body->getPosition(), Vec3(), 0);
    expectVec(body->getLinearVelocity(), Vec3(), 0);
    expectVec(body->getAngularVelocity(), Vec3(), 0);
    EXPECT_EQ(body->getMass(), 0);
    EXPECT_EQ(body->getLinearDamping(), 0);
    EXPECT_EQ(body->getAngularDamping(), 0);
    EXPECT_EQ(body->getMaterial(), nullptr);
    // Detaches the body while both objects are still alive.
    node.setRigidBody(nullptr);

    std::unique_ptr<engine::PhysicsMaterial> material(world->createPhysicsMaterial());
    material->setRestitution(0.5f);
    material->setStaticFriction(0.5f);
    material->setDynamicFriction(0.5f);
    EXPECT_EQ(material->getRestitution(), 0);
    EXPECT_EQ(material->getStaticFriction(), 0);
    EXPECT_EQ(material->getDynamicFriction(), 0);

    std::unique_ptr<engine::CharacterController> controller(world->createCharacterController(&node, 1, 2));
    controller->setPosition(Vec3(1, 1, 1));
    expectVec(controller->getPosition(), Vec3(), 0);
    // Filled with stale values on purpose, so that the checks after move prove it resets the
    // caller's result and does not merely leave a fresh one alone.
    engine::CharacterMoveResult result;
    result.collisionDown = true;
    result.contactCount = 17;
    result.contacts[0].node = &node;
    controller->move(Vec3(1, 0, 0), &result);
    EXPECT_FALSE(result.collisionSides || result.collisionUp || result.collisionDown);
    EXPECT_EQ(result.contactCount, 0);
    EXPECT_EQ(result.contacts[0].node, nullptr);
    // The result is optional, so a null pointer has to be accepted.
    controller->move(Vec3(1, 0, 0), nullptr);
    controller->draw();
}
