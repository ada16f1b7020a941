// The element of the scene graph: a named transform in a parent/child hierarchy with up to three
// components and the scene whose node list holds it. World matrices are computed lazily; every
// local change marks the whole subtree dirty, calls each node's hook and tells the scene's
// spatial structure that the render entities in it may have moved.
#pragma once

#include "core/src/Mat"
#include "core/src/SharedPtr"
#include "core/src/String"
#include "engine/scene/Component.h"

namespace engine {

class LightEntity;
class MeshEntity;
class OccluderEntity;
class RenderEntity;
class RigidBody;
class Scene;
class SoundSource;

// Shared by a node and the weak references to it; the node clears it when it dies.
struct NodeLink
{
    Node* node;
    int references;
};

class Node
{
public:
    // Called first thing in every node's destructor, with the dying node.
    using DestroyedCallback = void (*)(Node* node);

    Node();
    // Unlinks the node from its parent, children, components and scene list; the children become
    // roots and stay where they are listed.
    virtual ~Node();

    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    // Null by default; returns the previous one.
    static DestroyedCallback setDestroyedCallback(DestroyedCallback callback);

    const char* getName() const { return m_name.c_str(); }
    void setName(const char* name) { m_name = name ? name : ""; }

    Node* getParent() const { return m_parent; }
    Node* getFirstChild() const { return m_firstChild; }
    Node* getLastChild() const { return m_lastChild; }
    Node* getNextSibling() const { return m_nextSibling; }
    Node* getPreviousSibling() const { return m_previousSibling; }

    // Appends this node to parent's children; nothing when parent already is the parent. Throws
    // for a null parent and for this node or one of its descendants, with nothing changed.
    void addTo(Node* parent);
    // Unlinks the node from its parent; it becomes a root.
    void remove();
    // True when node lies in this node's subtree below it.
    bool isAncestorOf(const Node* node) const;
    // This node when its name equals the text (null reads as ""), else the first match of a
    // pre-order search of the children in list order.
    Node* findNode(const char* name);

    Scene* getScene() const { return m_scene; }
    // Moves the node and its subtree into the scene (null: out of any). A subtree whose root is
    // already in the scene is left as it is.
    void setScene(Scene* scene);
    // Made by Scene::addNode: destroyed by the scene it is listed in. The flag travels with the
    // node from scene to scene; a node that leaves every scene (setScene(nullptr),
    // Scene::detachNode) loses it and is free-standing, its caller's to destroy. Every other
    // node stays its creator's, listed or not.
    bool isSceneOwned() const { return m_sceneOwned; }

    const core::Mat4x3& getTransform() const { return m_transform; }
    core::Vec3 getPosition() const { return m_transform.translation(); }
    core::Mat3 getRotation() const { return m_transform.axes(); }
    void setTransform(const core::Mat4x3& transform);
    void setPosition(const core::Vec3& position);
    void setRotation(const core::Mat3& rotation);

    // In the parent's frame.
    void move(const core::Vec3& delta);
    // rotation = rotation x r: r turns about the parent's axes after the node's own rotation.
    void rotate(const core::Mat3& r);
    // rotation = R x rotation, R the turn about axis 0, 1 or 2; other axes change nothing.
    void rotateAbout(int axis, float angle);
    // transform = transform x m.
    void transform(const core::Mat4x3& m);
    // Turns +Z towards a world point; a target at the node's own position leaves the rotation.
    void lookAt(const core::Vec3& target);

    const core::Mat4x3& getLocalToWorldMatrix();
    // Asks the cache for what getLocalToWorldMatrix reads of a valid node: its flag and its
    // world position.
    void prefetchWorldPosition() const
    {
        __builtin_prefetch(&m_worldValid);
        __builtin_prefetch(&m_localToWorld.m[9]);
    }
    const core::Mat4x3& getWorldToLocalMatrix();

    // Marks this node and every descendant stale, calling every hook and notifying the spatial
    // structure for every render entity, already stale or not.
    void markTransformDirty();

    RenderEntity* getRenderEntity() const { return m_renderEntity.get(); }
    RigidBody* getRigidBody() const { return m_rigidBody.get(); }
    SoundSource* getSoundSource() const { return m_soundSource.get(); }
    // The render entity when it is of that type, else null.
    MeshEntity* getMeshEntity() const;
    LightEntity* getLightEntity() const;
    OccluderEntity* getOccluderEntity() const;
    // Replace the component of the slot (null clears it). A component held by another node is
    // taken from that node first.
    void setRenderEntity(RenderEntity* entity);
    void setRigidBody(RigidBody* body);
    void setSoundSource(SoundSource* source);

protected:
    // Called once for every node whose world transform becomes stale.
    virtual void transformChanged() {}

private:
    friend class NodeRef;
    friend class Scene;

    void updateWorldTransform();
    template <typename T>
    void setComponent(core::SharedPtr<T>& slot, T* component, void (Node::*setter)(T*));
    // Out of the parent's child list, with no dirty marking: remove() without its walk.
    void unlink();
    void detachComponents();
    void attachComponents();
    NodeLink* link();

    core::String m_name;
    Node* m_parent;
    Node* m_nextSibling;
    Node* m_previousSibling;
    Node* m_firstChild;
    Node* m_lastChild;
    core::Mat4x3 m_transform;
    core::Mat4x3 m_localToWorld;
    core::Mat4x3 m_worldToLocal;
    bool m_worldValid;
    core::SharedPtr<RenderEntity> m_renderEntity;
    core::SharedPtr<RigidBody> m_rigidBody;
    core::SharedPtr<SoundSource> m_soundSource;
    Scene* m_scene;
    bool m_sceneOwned;
    // The node's entry in m_scene's node list, -1 when it has none; kept by the scene.
    int m_listIndex;
    NodeLink* m_link;
};

// A weak reference to a node: reads null once the node is destroyed.
class NodeRef
{
public:
    NodeRef() : m_link(nullptr) {}
    NodeRef(Node* node);
    NodeRef(const NodeRef& other);
    ~NodeRef() { release(); }

    NodeRef& operator=(const NodeRef& other);
    NodeRef& operator=(Node* node);

    Node* get() const { return m_link ? m_link->node : nullptr; }
    Node* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }
    bool operator==(const NodeRef& other) const { return get() == other.get(); }
    bool operator!=(const NodeRef& other) const { return get() != other.get(); }

private:
    void release();

    NodeLink* m_link;
};

} // namespace engine
