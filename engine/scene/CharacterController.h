// A kinematic character that moves through a world and reports what it touched.
#pragma once

#include "core/src/Vec"

namespace engine {

class Node;

struct CharacterContact
{
    Node* node = nullptr;
    core::Vec3 position;
    core::Vec3 normal;
};

// Filled whole by every move.
struct CharacterMoveResult
{
    static const int kMaxContacts = 32;

    bool collisionSides = false;
    bool collisionUp = false;
    bool collisionDown = false;
    CharacterContact contacts[kMaxContacts];
    // 0 to kMaxContacts.
    int contactCount = 0;
};

class CharacterController
{
public:
    CharacterController() {}
    CharacterController(const CharacterController&) = delete;
    CharacterController& operator=(const CharacterController&) = delete;
    virtual ~CharacterController() {}

    virtual void setPosition(const core::Vec3& position) = 0;
    virtual core::Vec3 getPosition() = 0;
    // result may be null.
    virtual void move(const core::Vec3& displacement, CharacterMoveResult* result) = 0;
    // Debug drawing.
    virtual void draw() = 0;
};

} // namespace engine
