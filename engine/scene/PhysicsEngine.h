// The physics engine interface: it makes dynamics worlds and collision meshes. The engine
// systems create the one engine through the factory, which records it as the current one.
#pragma once

namespace engine {

class CollisionMesh;
class DynamicsWorld;

class PhysicsEngine
{
public:
    PhysicsEngine() {}
    PhysicsEngine(const PhysicsEngine&) = delete;
    PhysicsEngine& operator=(const PhysicsEngine&) = delete;
    // Clears g_currentPhysicsEngine when it points to this engine.
    virtual ~PhysicsEngine();

    // New objects owned by the caller.
    virtual DynamicsWorld* createDynamicsWorld() = 0;
    // Empty and registered.
    virtual CollisionMesh* createCollisionMesh() = 0;

    // 0 makes the null engine and records it as current; any other type throws "Invalid
    // physics engine" with the current engine unchanged.
    static PhysicsEngine* create(int type);
};

// The engine that collision meshes are made with; null while none lives.
extern PhysicsEngine* g_currentPhysicsEngine;

} // namespace engine
