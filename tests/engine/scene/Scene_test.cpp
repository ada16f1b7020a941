#include "engine/scene/Scene.h"

#include "engine/scene/Camera.h"
#include "engine/scene/Node.h"
#include "engine/scene/QuadTreeSpatialDS.h"

#include "support/MemoryLimit.h"
#include "support/Messages.h"
#include "support/ReferenceCounts.h"
#include "support/VecChecks.h"
#include "support/engine/TestEntity.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using core::Box;
using core::Vec3;
using engine::Camera;
using engine::Node;
using engine::NodeRef;
using engine::RenderEntity;
using engine::Scene;
using testing_support::expectVec;
using testing_support::messageOf;
using testing_support::TestEntity;

namespace {

const Box kEverywhere(Vec3(-1000, -1000, -1000), Vec3(1000, 1000, 1000));

std::vector<Node*> listOf(const Scene& scene)
{
    std::vector<Node*> out;
    for (int i = 0; i < scene.getNodeCount(); ++i)
        out.push_back(scene.getNode(i));
    return out;
}

// Records every destroyed node and whether it still held its render entity then.
struct DestroyedLog
{
    static std::vector<Node*> nodes;
    static std::vector<bool> heldEntity;
    static void record(Node* node)
    {
        nodes.push_back(node);
        heldEntity.push_back(node->getRenderEntity() != nullptr);
    }

    engine::Node::DestroyedCallback previous;
    DestroyedLog() : previous(Node::setDestroyedCallback(&record))
    {
        nodes.clear();
        heldEntity.clear();
    }
    ~DestroyedLog() { Node::setDestroyedCallback(previous); }
};
std::vector<Node*> DestroyedLog::nodes;
std::vector<bool> DestroyedLog::heldEntity;

} // namespace

TEST(Scene, CreationRefusesBadQuadtrees)
{
    const float kInf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float size;
        int levels;
        const char* message;
    };
    const Case cases[] = {
        {256, 0, "Invalid quadtree level count 0 (1 to 8)"},
        {256, 9, "Invalid quadtree level count 9 (1 to 8)"},
        {256, -3, "Invalid quadtree level count -3 (1 to 8)"},
        {0, 4, "Invalid quadtree world size"},
        {-5, 4, "Invalid quadtree world size"},
        {kInf, 4, "Invalid quadtree world size"},
        {std::nanf(""), 4, "Invalid quadtree world size"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(messageOf([&] { Scene::createQuadTreeScene(c.size, c.levels); }), c.message);

    std::unique_ptr<Scene> scene(Scene::createQuadTreeScene(256, 8));
    auto* tree = dynamic_cast<engine::QuadTreeSpatialDS*>(scene->getSpatialDS());
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->getCellCount(), 21845);
}

TEST(Scene, FindRemoveAndQuery)
{
    std::unique_ptr<Scene> scene(Scene::createSimpleScene());
    Node* a1 = scene->addNode();
    Node* a2 = scene->addNode();
    a1->setName("a");
    a2->setName("a");
    EXPECT_EQ(scene->findNode("a"), a1);
    EXPECT_EQ(scene->findNode("A"), nullptr);
    EXPECT_EQ(scene->findNode(nullptr), nullptr);

    // Without recursion only the node goes; its children stay as roots.
    Node* parent = scene->addNode();
    Node* child = scene->addNode();
    parent->setPosition(Vec3(5, 0, 0));
    child->setPosition(Vec3(0, 1, 0));
    child->addTo(parent);
    EXPECT_EQ(scene->findNode(""), parent);
    scene->removeNode(parent, false);
    EXPECT_EQ(listOf(*scene), (std::vector<Node*>{a1, a2, child}));
    EXPECT_EQ(child->getParent(), nullptr);
    expectVec(child->getLocalToWorldMatrix().translation(), Vec3(0, 1, 0), 1e-6f);

    // Recursion takes a three-level subtree and keeps the order of the rest.
    Node* top = scene->addNode();
    Node* after = scene->addNode();
    Node* mid = scene->addNode();
    Node* leaf1 = scene->addNode();
    Node* leaf2 = scene->addNode();
    mid->addTo(top);
    leaf1->addTo(mid);
    leaf2->addTo(mid);
    {
        DestroyedLog log;
        scene->removeNode(top, true);
        EXPECT_EQ(log.nodes, (std::vector<Node*>{leaf1, leaf2, mid, top}));
    }
    EXPECT_EQ(listOf(*scene), (std::vector<Node*>{a1, a2, child, after}));

    // Queries append.
    core::Array<RenderEntity*> out;
    scene->queryBox(kEverywhere, out);
    EXPECT_EQ(out.size(), 0);
    a1->setRenderEntity(new TestEntity(Box(Vec3(0, 0, 0), Vec3(1, 1, 1))));
    scene->queryBox(kEverywhere, out);
    scene->querySphere(core::Sphere(Vec3(0, 0, 0), 1), out);
    EXPECT_EQ(out.size(), 2);
}

TEST(Scene, EntitiesOutliveTheirScene)
{
    core::SharedPtr<TestEntity> kept(new TestEntity(Box(Vec3(0, 0, 0), Vec3(1, 1, 1))));
    {
        std::unique_ptr<Scene> scene(Scene::createQuadTreeScene(64, 3));
        scene->addNode()->setRenderEntity(kept.get());
        scene->addNode()->setRenderEntity(new TestEntity(Box(Vec3(0, 0, 0), Vec3(1, 1, 1))));
    }
    EXPECT_EQ(kept->getNode(), nullptr);
    EXPECT_EQ(kept->getSpatialSlot(), RenderEntity::kNotIndexed);
    EXPECT_EQ(testing_support::referenceCount(kept.get()), 1);
}

// Nodes the scene did not make stay their creator's: the scene lets go of them and never
// deletes them.
TEST(Scene, BorrowedNodesSurviveTheScene)
{
    auto camera = std::make_unique<Camera>(1.0f, 1.0f, 1.0f, 100.0f);
    auto entity = new TestEntity(Box(Vec3(0, 0, 0), Vec3(1, 1, 1)));
    camera->setRenderEntity(entity);
    std::unique_ptr<Scene> scene(Scene::createQuadTreeScene(256, 4));
    Node* parent = scene->addNode();
    camera->addTo(parent);
    camera->setScene(scene.get());
    EXPECT_FALSE(camera->isSceneOwned());
    EXPECT_TRUE(parent->isSceneOwned());
    EXPECT_NE(entity->getSpatialSlot(), RenderEntity::kNotIndexed);

    scene->removeNode(parent, true);
    EXPECT_EQ(camera->getParent(), nullptr);
    EXPECT_EQ(listOf(*scene), (std::vector<Node*>{camera.get()}));

    // The camera's own subtree stays with it.
    Node* below = scene->addNode();
    below->addTo(camera.get());
    scene.reset();
    EXPECT_EQ(camera->getScene(), nullptr);
    EXPECT_EQ(camera->getFirstChild(), nullptr);
    EXPECT_EQ(entity->getSpatialSlot(), RenderEntity::kNotIndexed);
    EXPECT_EQ(entity->getNode(), camera.get());
    camera->move(Vec3(1, 0, 0));
    EXPECT_NEAR(camera->getPlane(4).d, 1, 1e-5f);
}

TEST(Scene, RemovalFollowsOwnership)
{
    std::unique_ptr<Scene> scene(Scene::createSimpleScene());
    std::unique_ptr<Scene> other(Scene::createSimpleScene());
    Node* root = scene->addNode();
    Node* owned = scene->addNode();
    Node borrowed;
    Node* borrowedChild = scene->addNode();
    Node* foreign = other->addNode();
    owned->addTo(root);
    borrowed.addTo(root);
    borrowed.setScene(scene.get());
    borrowedChild->addTo(&borrowed);
    foreign->addTo(root);

    DestroyedLog log;
    scene->removeNode(root, true);
    EXPECT_EQ(log.nodes, (std::vector<Node*>{owned, root}));
    EXPECT_EQ(borrowed.getParent(), nullptr);
    EXPECT_EQ(borrowedChild->getParent(), &borrowed);
    EXPECT_EQ(foreign->getParent(), nullptr);
    EXPECT_EQ(foreign->getScene(), other.get());
    EXPECT_EQ(listOf(*scene), (std::vector<Node*>{borrowedChild, &borrowed}));

    // Removing a borrowed node only detaches it; nodes not listed here are left alone.
    scene->removeNode(&borrowed, false);
    EXPECT_EQ(borrowed.getScene(), nullptr);
    EXPECT_EQ(listOf(*scene), (std::vector<Node*>{borrowedChild}));
    scene->removeNode(foreign, true);
    scene->removeNode(&borrowed, true);
    EXPECT_EQ(other->getNodeCount(), 1);
    EXPECT_EQ(log.nodes.size(), 2u);

    // Attaching a listed node again changes nothing.
    scene->attachNode(borrowedChild);
    borrowedChild->setScene(scene.get());
    EXPECT_EQ(scene->getNodeCount(), 1);
    borrowedChild->remove();
}

// A scene's own node that leaves every scene is free-standing from then on: its caller
// destroys it, and no scene does. Moving between scenes keeps it the scenes'.
TEST(Scene, AnOwnedNodeLeavingEverySceneBecomesItsCallers)
{
    std::unique_ptr<Scene> scene(Scene::createSimpleScene());
    std::unique_ptr<Scene> other(Scene::createSimpleScene());
    DestroyedLog log;
    Node* root = scene->addNode();
    Node* child = scene->addNode();
    child->addTo(root);
    Node* detached = scene->addNode();
    Node* moved = scene->addNode();

    root->setScene(nullptr);
    scene->detachNode(detached);
    moved->setScene(other.get());
    for (Node* n : {root, child, detached}) {
        EXPECT_FALSE(n->isSceneOwned());
        EXPECT_EQ(n->getScene(), nullptr);
    }
    EXPECT_TRUE(moved->isSceneOwned());
    EXPECT_EQ(listOf(*scene), std::vector<Node*>{});

    // Listed again, a free-standing node is borrowed like any other.
    detached->setScene(scene.get());
    EXPECT_FALSE(detached->isSceneOwned());
    other.reset();
    EXPECT_EQ(log.nodes, (std::vector<Node*>{moved}));

    delete child;
    delete root;
    delete detached;
    scene.reset();
    EXPECT_EQ(log.nodes, (std::vector<Node*>{moved, child, root, detached}));
}

TEST(Scene, DestroyedNodesLeaveTheListOnce)
{
    std::unique_ptr<Scene> scene(Scene::createQuadTreeScene(256, 4));
    DestroyedLog log;

    // An owner deleting a listed camera takes it off the list.
    auto* camera = new Camera(1.0f, 1.0f, 1.0f, 100.0f);
    camera->setScene(scene.get());
    Node* first = scene->addNode();
    delete camera;
    EXPECT_EQ(listOf(*scene), (std::vector<Node*>{first}));

    // A scene-owned subtree dies once each, holding its entity when the callback runs.
    Node* a = scene->addNode();
    Node* b = scene->addNode();
    Node* c = scene->addNode();
    c->addTo(b);
    b->addTo(a);
    for (Node* n : {a, b, c})
        n->setRenderEntity(new TestEntity(Box(Vec3(0, 0, 0), Vec3(1, 1, 1))));
    NodeRef ref(b);
    NodeRef copy = ref;
    EXPECT_EQ(copy.get(), b);
    scene->removeNode(a, true);
    EXPECT_EQ(log.nodes, (std::vector<Node*>{camera, c, b, a}));
    EXPECT_EQ(log.heldEntity, (std::vector<bool>{false, true, true, true}));
    EXPECT_FALSE(ref);
    EXPECT_EQ(copy.get(), nullptr);
    copy = first;
    EXPECT_EQ(copy.get(), first);

    Node* d = scene->addNode();
    d->addTo(first);
    scene.reset();
    EXPECT_FALSE(copy);
    ASSERT_EQ(log.nodes.size(), 6u);
    EXPECT_EQ(log.nodes[4], first);
    EXPECT_EQ(log.nodes[5], d);
}

// Removing every node one by one, moving every node to another scene one by one, and building
// (then destroying) a chain 100,000 deep each cost time in proportion to the nodes. In a child
// under a generous alarm, so that a return to quadratic time fails instead of hanging; the
// figures are in the benchmarks.
TEST(Scene, LargeEditsStayLinear)
{
    const int n = 100000;
    int result = testing_support::runWithMemoryLimit(1024, [n] {
        alarm(60);
        std::unique_ptr<Scene> scene(Scene::createSimpleScene());
        std::unique_ptr<Scene> other(Scene::createSimpleScene());
        std::vector<Node*> nodes;
        for (int i = 0; i < n; ++i)
            nodes.push_back(scene->addNode());
        // Every other node first, with the list read between the halves: order is kept.
        for (int i = 0; i < n; i += 2)
            scene->removeNode(nodes[i], false);
        if (scene->getNodeCount() != n / 2 || scene->getNode(0) != nodes[1] || scene->getNode(n / 2 - 1) != nodes[n - 1])
            return 1;
        for (int i = 1; i < n; i += 2)
            scene->removeNode(nodes[i], false);
        if (scene->getNodeCount() != 0)
            return 2;

        nodes.clear();
        for (int i = 0; i < n; ++i)
            nodes.push_back(scene->addNode());
        for (Node* node : nodes)
            node->setScene(other.get());
        if (scene->getNodeCount() != 0 || other->getNodeCount() != n || other->getNode(1) != nodes[1] ||
            other->findNode("absent"))
            return 3;

        Node* last = scene->addNode();
        for (int i = 0; i < n; ++i) {
            Node* next = scene->addNode();
            next->addTo(last);
            last = next;
        }
        if (messageOf([&] { scene->getNode(0)->addTo(last); }) !=
            "Node cannot be added to itself or one of its descendants")
            return 4;
        scene.reset();
        other.reset();
        return 0;
    });
    EXPECT_EQ(0, result);
}
