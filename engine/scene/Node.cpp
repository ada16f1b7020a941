/*
 * Maintains the links of the node tree, the cached world matrices, the component slots and the
 * counted links behind weak references. A change to a local transform or a parent ends in
 * markTransformDirty, which flags the subtree and computes nothing itself; updateWorldTransform
 * does the arithmetic when a matrix getter finds the node stale. The three component setters share
 * setComponent, which keeps a component in one node at a time. A NodeRef reaches its node through
 * a NodeLink, and the node's destructor empties that link before it takes the tree apart.
 */
#include "engine/scene/Node.h"

#include "core/src/Exception"
#include "engine/scene/LightEntity.h"
#include "engine/scene/MeshEntity.h"
#include "engine/scene/OccluderEntity.h"
#include "engine/scene/RenderEntity.h"
#include "engine/scene/RigidBody.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SoundSource.h"
#include "engine/scene/SpatialDS.h"

#include <cstring>
#include <vector>

namespace engine {

namespace {

Node::DestroyedCallback s_destroyedCallback = nullptr;

// The next node of a pre-order walk of root's subtree, or null at its end; descend = false
// skips the children of node.
Node* nextInSubtree(Node* node, const Node* root, bool descend = true)
{
    if (descend && node->getFirstChild())
        return node->getFirstChild();
    // Climbs until some ancestor has a next sibling. The test against root comes first, so root's
    // own siblings are never visited and a childless root ends the walk at once.
    while (node != root) {
        if (node->getNextSibling())
            return node->getNextSibling();
        node = node->getParent();
    }
    return nullptr;
}

} // namespace

Node::Node()
    : m_parent(nullptr),
      m_nextSibling(nullptr),
      m_previousSibling(nullptr),
      m_firstChild(nullptr),
      m_lastChild(nullptr),
      m_worldValid(true),
      m_scene(nullptr),
      m_sceneOwned(false),
      m_listIndex(-1),
      m_link(nullptr)
{
}

Node::~Node()
{
    if (s_destroyedCallback)
        s_destroyedCallback(this);
    // Weak references read null from here on, even in hooks that run later in this destructor.
    // While a NodeRef still counts the link, it outlives the node and the last release() frees it.
    if (m_link) {
        m_link->node = nullptr;
        if (--m_link->references == 0)
            delete m_link;
        m_link = nullptr;
    }

    remove();
    Node* child = m_firstChild;
    while (child) {
        Node* next = child->m_nextSibling;
        child->m_parent = nullptr;
        child->m_nextSibling = nullptr;
        child->m_previousSibling = nullptr;
        // The child keeps its local transform, so its world place changes: under a parent moved to
        // x = 10, a child at local x = 2 goes from 12 to 2.
        child->markTransformDirty();
        child = next;
    }
    m_firstChild = nullptr;
    m_lastChild = nullptr;

    setRenderEntity(nullptr);
    setRigidBody(nullptr);
    setSoundSource(nullptr);

    if (m_scene && m_listIndex >= 0)
        m_scene->unlist(this);
}

Node::DestroyedCallback Node::setDestroyedCallback(DestroyedCallback callback)
{
    DestroyedCallback previous = s_destroyedCallback;
    s_destroyedCallback = callback;
    return previous;
}

// ---- hierarchy ----

void Node::addTo(Node* parent)
{
    if (!parent)
        throw core::Exception("Node cannot be added to a null parent");
    if (parent == m_parent)
        return;
    if (parent == this || isAncestorOf(parent))
        throw core::Exception("Node cannot be added to itself or one of its descendants");

    // Comes after the checks, so a throw leaves the old parent in place. A node that had a parent
    // is thus marked stale twice, here and at the end.
    remove();
    m_parent = parent;
    m_previousSibling = parent->m_lastChild;
    m_nextSibling = nullptr;
    if (parent->m_lastChild)
        parent->m_lastChild->m_nextSibling = this;
    else
        parent->m_firstChild = this;
    parent->m_lastChild = this;
    markTransformDirty();
}

bool Node::isAncestorOf(const Node* node) const
{
    // A node without children is nobody's ancestor: a chain built downwards stays linear.
    if (!m_firstChild)
        return false;
    for (const Node* n = node->m_parent; n; n = n->m_parent) {
        if (n == this)
            return true;
    }
    return false;
}

void Node::remove()
{
    if (!m_parent)
        return;
    unlink();
    markTransformDirty();
}

// The node must have a parent, since m_parent is read without a test; remove() checks first.
void Node::unlink()
{
    if (m_previousSibling)
        m_previousSibling->m_nextSibling = m_nextSibling;
    if (m_nextSibling)
        m_nextSibling->m_previousSibling = m_previousSibling;
    if (m_parent->m_firstChild == this)
        m_parent->m_firstChild = m_nextSibling;
    if (m_parent->m_lastChild == this)
        m_parent->m_lastChild = m_previousSibling;
    m_parent = nullptr;
    m_nextSibling = nullptr;
    m_previousSibling = nullptr;
}

// By class rather than by the type number alone, so that no other entity is ever taken for one.
MeshEntity* Node::getMeshEntity() const
{
    return dynamic_cast<MeshEntity*>(m_renderEntity.get());
}

LightEntity* Node::getLightEntity() const
{
    return dynamic_cast<LightEntity*>(m_renderEntity.get());
}

OccluderEntity* Node::getOccluderEntity() const
{
    return dynamic_cast<OccluderEntity*>(m_renderEntity.get());
}

Node* Node::findNode(const char* name)
{
    const char* wanted = name ? name : "";
    for (Node* n = this; n; n = nextInSubtree(n, this)) {
        if (strcmp(n->getName(), wanted) == 0)
            return n;
    }
    return nullptr;
}

void Node::setScene(Scene* scene)
{
    Node* n = this;
    while (n) {
        // With a null scene this holds only for a node that has one, so detachNode is never called
        // through a null m_scene.
        const bool moves = n->m_scene != scene;
        if (moves) {
            // Into another scene a scene-owned node stays scene-owned; out of every scene it
            // becomes free-standing.
            if (scene)
                scene->attachNode(n);
            else
                n->m_scene->detachNode(n);
        }
        // A node already in the scene has its descendants skipped, at any depth and not just at
        // the top.
        n = nextInSubtree(n, this, moves);
    }
}

// ---- transform ----

void Node::setTransform(const core::Mat4x3& transform)
{
    m_transform = transform;
    markTransformDirty();
}

void Node::setPosition(const core::Vec3& position)
{
    m_transform.setTranslation(position);
    markTransformDirty();
}

void Node::setRotation(const core::Mat3& rotation)
{
    for (int i = 0; i < 3; ++i)
        m_transform.setRow(i, rotation.row(i));
    markTransformDirty();
}

void Node::move(const core::Vec3& delta)
{
    m_transform.setTranslation(m_transform.translation() + delta);
    markTransformDirty();
}

void Node::rotate(const core::Mat3& r)
{
    setRotation(getRotation() * r);
}

void Node::rotateAbout(int axis, float angle)
{
    switch (axis) {
    case 0:
        setRotation(core::Mat3::makeRotationX(angle) * getRotation());
        return;
    case 1:
        setRotation(core::Mat3::makeRotationY(angle) * getRotation());
        return;
    case 2:
        setRotation(core::Mat3::makeRotationZ(angle) * getRotation());
        return;
    default:
        // The transform stays as it was, yet the subtree is still marked and its hooks run.
        markTransformDirty();
    }
}

void Node::transform(const core::Mat4x3& m)
{
    setTransform(m_transform * m);
}

void Node::lookAt(const core::Vec3& target)
{
    const core::Vec3 d = target - getLocalToWorldMatrix().translation();
    // A zero direction has no rotation; the node keeps the one it has.
    if (core::dot(d, d) > 0) {
        core::Mat3 r;
        r.setFromDirection(d);
        // r is the wanted world rotation. As world = local x parent world, multiplying by the
        // parent's inverse axes gives the local rotation stored below.
        if (m_parent)
            r = r * m_parent->getWorldToLocalMatrix().axes();
        for (int i = 0; i < 3; ++i)
            m_transform.setRow(i, r.row(i));
    }
    markTransformDirty();
}

const core::Mat4x3& Node::getLocalToWorldMatrix()
{
    if (!m_worldValid)
        updateWorldTransform();
    return m_localToWorld;
}

const core::Mat4x3& Node::getWorldToLocalMatrix()
{
    if (!m_worldValid)
        updateWorldTransform();
    return m_worldToLocal;
}

void Node::updateWorldTransform()
{
    // The stale nodes form a chain from this node up to the first valid ancestor; it is
    // recomputed from the top down without recursion, so deep hierarchies cannot overflow.
    static thread_local std::vector<Node*> chain;
    chain.clear();
    // With A valid and its child B and grandchild C stale, a call on C collects C, B. The loop
    // below runs backwards, B before C, so a parent's matrix is ready when its child multiplies by
    // it.
    for (Node* n = this; n && !n->m_worldValid; n = n->m_parent)
        chain.push_back(n);
    for (size_t i = chain.size(); i-- > 0;) {
        Node* n = chain[i];
        n->m_localToWorld = n->m_parent ? n->m_transform * n->m_parent->m_localToWorld : n->m_transform;
        n->m_worldToLocal = n->m_localToWorld;
        n->m_worldToLocal.invert();
        n->m_worldValid = true;
    }
}

void Node::markTransformDirty()
{
    // Parents come before children, so when a hook or the spatial structure asks a node for its
    // world matrix, its ancestors in this subtree are already flagged and no old matrix is used.
    for (Node* n = this; n; n = nextInSubtree(n, this)) {
        n->m_worldValid = false;
        n->transformChanged();
        if (n->m_scene && n->m_renderEntity)
            n->m_scene->getSpatialDS()->update(n->m_renderEntity.get());
    }
}

// ---- components ----

template <typename T>
void Node::setComponent(core::SharedPtr<T>& slot, T* component, void (Node::*setter)(T*))
{
    // Holds the component while it leaves another node, whose reference may be the last.
    core::SharedPtr<T> hold(component);
    // The other node lets go through its own setter, so its slot is emptied and onDetach runs
    // there before this slot changes.
    if (component) {
        Node* owner = static_cast<Component*>(component)->m_node;
        if (owner && owner != this)
            (owner->*setter)(nullptr);
    }

    // onDetach comes before m_node is cleared, so the component can still reach the node it
    // leaves. Setting the held component again also detaches and reattaches it.
    if (slot) {
        slot->onDetach();
        static_cast<Component*>(slot.get())->m_node = nullptr;
    }
    // Assigning adds the new reference before dropping the old one, so re-setting the held
    // component never frees it.
    slot = component;
    if (component) {
        static_cast<Component*>(component)->m_node = this;
        component->onAttach(this);
    }
}

void Node::setRenderEntity(RenderEntity* entity)
{
    setComponent(m_renderEntity, entity, &Node::setRenderEntity);
}

void Node::setRigidBody(RigidBody* body)
{
    setComponent(m_rigidBody, body, &Node::setRigidBody);
}

void Node::setSoundSource(SoundSource* source)
{
    setComponent(m_soundSource, source, &Node::setSoundSource);
}

void Node::detachComponents()
{
    // Only the hooks run: the slots and m_node keep their values, so attachComponents can later
    // bring the same components back.
    if (m_renderEntity)
        m_renderEntity->onDetach();
    if (m_rigidBody)
        m_rigidBody->onDetach();
    if (m_soundSource)
        m_soundSource->onDetach();
}

void Node::attachComponents()
{
    if (m_renderEntity)
        m_renderEntity->onAttach(this);
    if (m_rigidBody)
        m_rigidBody->onAttach(this);
    if (m_soundSource)
        m_soundSource->onAttach(this);
}

// ---- weak references ----

NodeLink* Node::link()
{
    // Made on first use, with one count for the node itself. One NodeRef makes it 2; the node's
    // death takes it to 1, and that NodeRef's release to 0, which deletes the link.
    if (!m_link)
        m_link = new NodeLink{this, 1};
    return m_link;
}

NodeRef::NodeRef(Node* node) : m_link(node ? node->link() : nullptr)
{
    if (m_link)
        ++m_link->references;
}

NodeRef::NodeRef(const NodeRef& other) : m_link(other.m_link)
{
    if (m_link)
        ++m_link->references;
}

NodeRef& NodeRef::operator=(const NodeRef& other)
{
    // Counted before release(), or assigning a reference to itself could delete the link it is
    // about to take.
    if (other.m_link)
        ++other.m_link->references;
    release();
    m_link = other.m_link;
    return *this;
}

NodeRef& NodeRef::operator=(Node* node)
{
    return *this = NodeRef(node);
}

void NodeRef::release()
{
    if (m_link && --m_link->references == 0)
        delete m_link;
    m_link = nullptr;
}

} // namespace engine
