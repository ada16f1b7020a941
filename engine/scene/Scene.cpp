#include "engine/scene/Scene.h"

#include "engine/scene/Node.h"
#include "engine/scene/QuadTreeSpatialDS.h"
#include "engine/scene/SimpleSpatialDS.h"
#include "engine/scene/SpatialDS.h"

#include <cstring>

namespace engine {

namespace {

// Nodes of a recursive removal are the scene's own listed nodes.
bool removedWithParent(const Node* node, const Scene* scene)
{
    return node->isSceneOwned() && node->getScene() == scene;
}

Node* firstRemovedChild(const Node* node, const Scene* scene)
{
    for (Node* c = node->getFirstChild(); c; c = c->getNextSibling()) {
        if (removedWithParent(c, scene))
            return c;
    }
    return nullptr;
}

Node* nextRemovedSibling(const Node* node, const Scene* scene)
{
    for (Node* c = node->getNextSibling(); c; c = c->getNextSibling()) {
        if (removedWithParent(c, scene))
            return c;
    }
    return nullptr;
}

Node* deepestFirstRemoved(Node* node, const Scene* scene)
{
    while (Node* c = firstRemovedChild(node, scene))
        node = c;
    return node;
}

// The root's removed subtree in post-order (children first to last, each before its parent),
// walked without recursion.
void collectRemoved(Node* root, const Scene* scene, core::Array<Node*>& out)
{
    Node* n = deepestFirstRemoved(root, scene);
    for (;;) {
        out.push_back(n);
        if (n == root)
            return;
        if (Node* sibling = nextRemovedSibling(n, scene))
            n = deepestFirstRemoved(sibling, scene);
        else
            n = n->getParent();
    }
}

} // namespace

Scene* Scene::createSimpleScene()
{
    return new Scene(new SimpleSpatialDS());
}

Scene* Scene::createQuadTreeScene(float worldSize, int levels)
{
    core::ScopedPtr<SpatialDS> spatialDS(new QuadTreeSpatialDS(worldSize, levels));
    Scene* scene = new Scene(spatialDS.get());
    spatialDS.release();
    return scene;
}

Scene::Scene(SpatialDS* spatialDS) : m_spatialDS(spatialDS) {}

Scene::~Scene()
{
    // Everything leaves the list before the first node dies; only the scene's own nodes are
    // touched once deleting has begun.
    core::Array<Node*> nodes = m_nodes;
    m_nodes.clear();
    m_holes = 0;
    for (Node* n : nodes) {
        if (n)
            n->m_listIndex = -1;
    }
    for (Node* n : nodes) {
        if (n && !n->m_sceneOwned)
            release(n);
    }
    // Owned children leave their owned parents first, without a walk: otherwise each death
    // would mark dirty the rest of a chain of nodes that die next anyway.
    for (Node* n : nodes) {
        if (n && n->m_sceneOwned && n->m_parent && removedWithParent(n->m_parent, this))
            n->unlink();
    }
    for (Node* n : nodes) {
        if (n && n->m_sceneOwned)
            delete n;
    }
}

Node* Scene::addNode()
{
    Node* node = new Node();
    node->m_sceneOwned = true;
    attachNode(node);
    return node;
}

void Scene::attachNode(Node* node)
{
    if (!node || node->m_scene == this)
        return;
    if (node->m_scene)
        node->m_scene->moveOut(node);
    m_nodes.push_back(node);
    node->m_listIndex = m_nodes.size() - 1;
    node->m_scene = this;
    node->attachComponents();
}

void Scene::detachNode(Node* node)
{
    if (!node || node->m_scene != this)
        return;
    moveOut(node);
    node->m_sceneOwned = false;
}

void Scene::moveOut(Node* node)
{
    release(node);
    compactWhenSparse();
}

void Scene::removeNode(Node* node, bool recursive)
{
    if (!node || node->m_scene != this)
        return;

    core::Array<Node*> removed;
    if (recursive)
        collectRemoved(node, this, removed);
    else
        removed.push_back(node);

    // Off the list in one pass; a destroyed node keeps its scene pointer so that its entity
    // leaves the spatial structure in its destructor.
    for (Node* n : removed) {
        if (n->m_sceneOwned)
            takeOffList(n);
        else
            release(n);
    }
    compactWhenSparse();
    for (Node* n : removed) {
        if (n->m_sceneOwned)
            delete n;
    }
}

Node* Scene::findNode(const char* name) const
{
    const char* wanted = name ? name : "";
    for (Node* n : m_nodes) {
        if (n && strcmp(n->getName(), wanted) == 0)
            return n;
    }
    return nullptr;
}

void Scene::queryFrustum(const core::Plane* planes, int planeCount, core::Array<RenderEntity*>& out) const
{
    m_spatialDS->queryFrustum(planes, planeCount, out);
}

void Scene::queryRay(const core::Ray& ray, core::Array<RenderEntity*>& out) const
{
    m_spatialDS->queryRay(ray, out);
}

void Scene::querySphere(const core::Sphere& sphere, core::Array<RenderEntity*>& out) const
{
    m_spatialDS->querySphere(sphere, out);
}

void Scene::queryBox(const core::Box& box, core::Array<RenderEntity*>& out) const
{
    m_spatialDS->queryBox(box, out);
}

void Scene::unlist(Node* node)
{
    takeOffList(node);
    compactWhenSparse();
}

void Scene::takeOffList(Node* node)
{
    const int i = node->m_listIndex;
    if (i < 0 || i >= m_nodes.size() || m_nodes[i] != node)
        return;
    m_nodes[i] = nullptr;
    node->m_listIndex = -1;
    ++m_holes;
}

void Scene::compactWhenSparse()
{
    if (m_holes > 0 && m_holes * 2 >= m_nodes.size())
        compactList();
}

void Scene::compactList() const
{
    int kept = 0;
    for (int i = 0; i < m_nodes.size(); ++i) {
        Node* n = m_nodes[i];
        if (!n)
            continue;
        n->m_listIndex = kept;
        m_nodes[kept++] = n;
    }
    m_nodes.resize(kept);
    m_holes = 0;
}

void Scene::release(Node* node)
{
    node->detachComponents();
    takeOffList(node);
    node->m_scene = nullptr;
}

} // namespace engine
