// The null physics back end: every setter does nothing and every getter returns zero, so
// scripts written for physics run unchanged without it.
#pragma once

#include "engine/scene/CharacterController.h"
#include "engine/scene/CollisionMesh.h"
#include "engine/scene/DynamicsWorld.h"
#include "engine/scene/PhysicsEngine.h"
#include "engine/scene/PhysicsMaterial.h"
#include "engine/scene/RigidBody.h"

namespace engine {

// The engine that PhysicsEngine::create returns for type 0. It adds no state of its own, so the
// worlds and meshes it makes do not depend on it.
class PhysicsEngineNull : public PhysicsEngine
{
public:
    DynamicsWorld* createDynamicsWorld() override;
    CollisionMesh* createCollisionMesh() override;
};

// Keeps no record of the bodies, materials and controllers it makes, so nothing links them to each
// other or to a simulation step.
class DynamicsWorldNull : public DynamicsWorld
{
public:
    // Neither argument is read, so the shape and the description have no effect on the body.
    RigidBody* createRigidBody(const CollisionShape* shape, const RigidBodyDesc* desc) override;
    PhysicsMaterial* createPhysicsMaterial() override;
    CharacterController* createCharacterController(Node* node, float a, float b) override;
    void setGravity(const core::Vec3&) override {}
    void enableCollisions(int, int, bool) override {}
    void enableContactReporting(int, int, bool) override {}
    // No ray hits, whatever its length or the shapes created before.
    bool raycastAnyShape(const core::Ray&, float, int) override { return false; }
    void beginSimulation() override {}
    void endSimulation() override {}
    // Null even between beginSimulation and endSimulation, so callers must check before reading a
    // report.
    const ContactReport* getContactReport() override { return nullptr; }
};

// Values set are not stored: after setMass(5) getMass still returns 0. Code that divides by a mass
// read back has to allow for that.
class RigidBodyNull : public RigidBody
{
public:
    void setMaterial(PhysicsMaterial*) override {}
    void setMass(float) override {}
    void setCenterOfMassOffset(const core::Vec3&) override {}
    void setBodyFlag(int, bool) override {}
    void setPosition(const core::Vec3&) override {}
    void setLinearVelocity(const core::Vec3&) override {}
    void setAngularVelocity(const core::Vec3&) override {}
    void setLinearDamping(float) override {}
    void setAngularDamping(float) override {}
    // Null even after setMaterial, so the caller must keep its own pointer to the material.
    PhysicsMaterial* getMaterial() override { return nullptr; }
    float getMass() override { return 0; }
    core::Vec3 getPosition() override { return core::Vec3(); }
    core::Vec3 getLinearVelocity() override { return core::Vec3(); }
    core::Vec3 getAngularVelocity() override { return core::Vec3(); }
    float getLinearDamping() override { return 0; }
    float getAngularDamping() override { return 0; }
    void addForce(const core::Vec3&) override {}
    void addVelocity(const core::Vec3&) override {}
};

// Like the body, it forgets what it is given: setRestitution(0.5f) is followed by a getRestitution
// of 0.
class PhysicsMaterialNull : public PhysicsMaterial
{
public:
    void setRestitution(float) override {}
    void setStaticFriction(float) override {}
    void setDynamicFriction(float) override {}
    float getRestitution() override { return 0; }
    float getStaticFriction() override { return 0; }
    float getDynamicFriction() override { return 0; }
};

class CharacterControllerNull : public CharacterController
{
public:
    void setPosition(const core::Vec3&) override {}
    // Neither setPosition nor move changes this, so a node driven from it stays at one place.
    core::Vec3 getPosition() override { return core::Vec3(); }
    // Reports no collision and no contact.
    void move(const core::Vec3& displacement, CharacterMoveResult* result) override;
    void draw() override {}
};

// Neither source is read: the mesh pointer is not followed and the file is not opened, so a
// missing file raises no error here.
class CollisionMeshNull : public CollisionMesh
{
public:
    void initFromMesh(Mesh*, int) override {}
    void loadFromFile(const char*) override {}
};

} // namespace engine
