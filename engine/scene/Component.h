// Base of everything a node carries: render entities, rigid bodies and sound sources. Components
// are shared through core::SharedPtr, so scripts and nodes hold them together.
#pragma once

namespace engine {

class Node;

class Component
{
public:
    // The node slot a component belongs in.
    enum Kind
    {
        KindRenderEntity = 0,
        KindRigidBody = 1,
        KindSoundSource = 2
    };

    explicit Component(int kind) : m_node(nullptr), m_kind(kind) {}
    virtual ~Component() {}

    Component& operator=(const Component&) = delete;

    // Called by the node after it set the node pointer, and when the node joins a scene.
    virtual void onAttach(Node* node) { (void)node; }
    // Called before the node lets go of the component, and when the node leaves its scene.
    virtual void onDetach() {}

    Node* getNode() const { return m_node; }
    int getComponentKind() const { return m_kind; }

protected:
    // For the components' own copies: a copy belongs to no node.
    Component(const Component& other) : m_node(nullptr), m_kind(other.m_kind) {}

private:
    friend class Node;

    Node* m_node;
    const int m_kind;
};

} // namespace engine
