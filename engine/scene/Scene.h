// The container a script renders: the node list and one spatial structure over the render
// entities of the listed nodes. Nodes made by addNode are the scene's and die with it (or with
// the scene they move to); one that leaves every scene becomes its caller's. Other nodes
// (cameras, listeners, model nodes, nodes created with new) may be listed through
// Node::setScene but stay their creator's: the scene only lets go of them.
#pragma once

#include "core/src/Array"
#include "core/src/Geometry"
#include "core/src/ScopedPtr"

namespace engine {

class Node;
class RenderEntity;
class SpatialDS;

class Scene
{
public:
    static Scene* createSimpleScene();
    // Throws for a level count outside 1..8 or a world size that is not finite and positive.
    static Scene* createQuadTreeScene(float worldSize, int levels);

    // Takes the structure.
    explicit Scene(SpatialDS* spatialDS);
    // Destroys the scene's own nodes and lets go of the others, then the spatial structure.
    virtual ~Scene();

    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // A new scene-owned root, appended to the list.
    Node* addNode();
    // Appends the node and enters its components into the spatial structure; nothing when it
    // is listed here already. A node of another scene leaves that one first.
    void attachNode(Node* node);
    // Takes the node off the list and its components out of the spatial structure; the node
    // lives on, free-standing: a scene-owned node is no longer, and its caller destroys it.
    // Nothing for a node that is not listed here.
    void detachNode(Node* node);
    // Takes the node off the list and destroys it when it is the scene's own; a node the scene
    // does not own is detached instead. With recursive, the scene's own nodes of its subtree go
    // first, deepest first; other descendants keep their subtrees and become roots when their
    // parent is destroyed. A node not listed here is left alone.
    void removeNode(Node* node, bool recursive);
    // The first listed node with the name (null reads as ""), or null.
    Node* findNode(const char* name) const;

    int getNodeCount() const
    {
        settle();
        return m_nodes.size();
    }
    Node* getNode(int i) const
    {
        settle();
        return m_nodes[i];
    }
    SpatialDS* getSpatialDS() const { return m_spatialDS.get(); }

    // Append the matching render entities to out without clearing it.
    void queryFrustum(const core::Plane* planes, int planeCount, core::Array<RenderEntity*>& out) const;
    void queryRay(const core::Ray& ray, core::Array<RenderEntity*>& out) const;
    void querySphere(const core::Sphere& sphere, core::Array<RenderEntity*>& out) const;
    void queryBox(const core::Box& box, core::Array<RenderEntity*>& out) const;

private:
    friend class Node;

    // Removes a node whose destructor runs while it is listed.
    void unlist(Node* node);
    // Empties the node's entry in O(1); the hole stays until the list is compacted.
    void takeOffList(Node* node);
    // Compacts once the holes are half the list, so that removing n nodes one by one costs O(n).
    void compactWhenSparse();
    // Closes the holes, keeping the order of the listed nodes, before anyone reads the list.
    void settle() const
    {
        if (m_holes > 0)
            compactList();
    }
    void compactList() const;
    // Takes a listed node off: components out, list entry emptied, scene pointer cleared.
    void release(Node* node);
    // Takes a node off for another scene, keeping it scene-owned.
    void moveOut(Node* node);

    // Null entries are holes left by removals; each listed node knows its index.
    mutable core::Array<Node*> m_nodes;
    mutable int m_holes = 0;
    core::ScopedPtr<SpatialDS> m_spatialDS;
};

} // namespace engine
