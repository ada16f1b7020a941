// A physics world: it makes rigid bodies, physics materials and character controllers, holds the
// collision and contact-report settings between groups, answers ray casts and brackets each
// frame's simulation.
#pragma once

#include "core/src/Geometry"
#include "core/src/Vec"

namespace engine {

class CharacterController;
class Node;
class PhysicsMaterial;
class RigidBody;
// The shape record the script bindings make; each back end reads it in its own way.
struct CollisionShape;

struct RigidBodyDesc
{
    enum Type
    {
        Static = 0,
        Dynamic = 1,
    };

    int type = Static;
    float mass = 0;
    int group = 0;
};

struct ContactReport
{
    Node* node1 = nullptr;
    Node* node2 = nullptr;
    core::Vec3 sumNormalForce;
};

class DynamicsWorld
{
public:
    DynamicsWorld() {}
    DynamicsWorld(const DynamicsWorld&) = delete;
    DynamicsWorld& operator=(const DynamicsWorld&) = delete;
    virtual ~DynamicsWorld() {}

    // New objects owned by the caller.
    virtual RigidBody* createRigidBody(const CollisionShape* shape, const RigidBodyDesc* desc) = 0;
    virtual PhysicsMaterial* createPhysicsMaterial() = 0;
    virtual CharacterController* createCharacterController(Node* node, float a, float b) = 0;
    virtual void setGravity(const core::Vec3& gravity) = 0;
    virtual void enableCollisions(int group1, int group2, bool enable) = 0;
    virtual void enableContactReporting(int group1, int group2, bool enable) = 0;
    virtual bool raycastAnyShape(const core::Ray& ray, float maxDistance, int groupMask) = 0;
    virtual void beginSimulation() = 0;
    virtual void endSimulation() = 0;
    // The next contact of the last simulation, or null when there is none. Owned by the world.
    virtual const ContactReport* getContactReport() = 0;
};

} // namespace engine
