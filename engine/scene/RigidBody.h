// The rigid-body component a node holds in its slot 1.
#pragma once

#include "core/src/Vec"
#include "engine/scene/Component.h"

namespace engine {

// Only pointers to it pass through this interface, so the declaration is enough here.
class PhysicsMaterial;

class RigidBody : public Component
{
public:
    // Bits for setBodyFlag.
    enum BodyFlag
    {
        // Each value is a bit of its own, so combinations stay separable: 4 | 8 | 16 = 28 covers
        // the three position axes and 32 | 64 | 128 = 224 the three rotation axes.
        DisableCollision = 1,
        DisableGravity = 2,
        FreezePosX = 4,
        FreezePosY = 8,
        FreezePosZ = 16,
        FreezeRotX = 32,
        FreezeRotY = 64,
        FreezeRotZ = 128,
    };

    RigidBody() : Component(KindRigidBody) {}

    // Pure virtual throughout: the class holds no body state, and a derived class must supply
    // every call.
    virtual void setMaterial(PhysicsMaterial* material) = 0;
    virtual void setMass(float mass) = 0;
    virtual void setCenterOfMassOffset(const core::Vec3& offset) = 0;
    virtual void setBodyFlag(int flag, bool enable) = 0;
    virtual void setPosition(const core::Vec3& position) = 0;
    virtual void setLinearVelocity(const core::Vec3& velocity) = 0;
    virtual void setAngularVelocity(const core::Vec3& velocity) = 0;
    virtual void setLinearDamping(float damping) = 0;
    virtual void setAngularDamping(float damping) = 0;
    virtual PhysicsMaterial* getMaterial() = 0;
    virtual float getMass() = 0;
    // Returned by value, so changing the result does not move the body; that takes setPosition.
    virtual core::Vec3 getPosition() = 0;
    virtual core::Vec3 getLinearVelocity() = 0;
    virtual core::Vec3 getAngularVelocity() = 0;
    virtual float getLinearDamping() = 0;
    virtual float getAngularDamping() = 0;
    virtual void addForce(const core::Vec3& force) = 0;
    virtual void addVelocity(const core::Vec3& velocity) = 0;
};

} // namespace engine
