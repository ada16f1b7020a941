// The rigid-body component a node holds in its slot 1.
#pragma once

#include "engine/scene/Component.h"

namespace engine {

class RigidBody : public Component
{
public:
    RigidBody() : Component(KindRigidBody) {}
};

} // namespace engine
