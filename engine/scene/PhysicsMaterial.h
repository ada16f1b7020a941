// Surface properties of rigid bodies.
#pragma once

namespace engine {

// An interface handled by pointer: copying is deleted, and the virtual destructor lets an owner
// delete a back end's material through this type.
class PhysicsMaterial
{
public:
    PhysicsMaterial() {}
    PhysicsMaterial(const PhysicsMaterial&) = delete;
    PhysicsMaterial& operator=(const PhysicsMaterial&) = delete;
    virtual ~PhysicsMaterial() {}

    virtual void setRestitution(float restitution) = 0;
    virtual void setStaticFriction(float friction) = 0;
    virtual void setDynamicFriction(float friction) = 0;
    virtual float getRestitution() = 0;
    virtual float getStaticFriction() = 0;
    virtual float getDynamicFriction() = 0;
};

} // namespace engine
