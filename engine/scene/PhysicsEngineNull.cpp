/*
 * Makes a new do-nothing object for each factory call and ignores the arguments, so callers get a
 * real object to call and to delete instead of null.
 */
#include "engine/scene/PhysicsEngineNull.h"

namespace engine {

DynamicsWorld* PhysicsEngineNull::createDynamicsWorld()
{
    return new DynamicsWorldNull;
}

CollisionMesh* PhysicsEngineNull::createCollisionMesh()
{
    return new CollisionMeshNull;
}

RigidBody* DynamicsWorldNull::createRigidBody(const CollisionShape*, const RigidBodyDesc*)
{
    return new RigidBodyNull;
}

PhysicsMaterial* DynamicsWorldNull::createPhysicsMaterial()
{
    return new PhysicsMaterialNull;
}

CharacterController* DynamicsWorldNull::createCharacterController(Node*, float, float)
{
    return new CharacterControllerNull;
}

void CharacterControllerNull::move(const core::Vec3&, CharacterMoveResult* result)
{
    // Overwrites whatever an earlier move left in the caller's result; a null result is allowed.
    if (result)
        *result = CharacterMoveResult();
}

} // namespace engine
