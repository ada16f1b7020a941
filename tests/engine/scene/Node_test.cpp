#include "engine/scene/Node.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SpatialDS.h"

#include "support/Messages.h"
#include "support/ReferenceCounts.h"
#include "support/VecChecks.h"
#include "support/engine/TestEntity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

using core::Mat3;
using core::Mat4x3;
using core::Vec3;
using engine::Node;
using testing_support::expectVec;
using testing_support::kPi;
using testing_support::messageOf;
using testing_support::TestEntity;

namespace {

class CountingNode : public Node
{
public:
    int changes = 0;

protected:
    void transformChanged() override { ++changes; }
};

void expectRows(const Mat3& m, const Vec3& r0, const Vec3& r1, const Vec3& r2)
{
    expectVec(m.row(0), r0, 1e-5f);
    expectVec(m.row(1), r1, 1e-5f);
    expectVec(m.row(2), r2, 1e-5f);
}

void expectMatrix(const Mat4x3& m, const Mat4x3& e, float tolerance)
{
    for (int i = 0; i < 12; ++i) {
        const float scale = std::fabs(e.m[i]) > 1 ? std::fabs(e.m[i]) : 1;
        ASSERT_NEAR(m.m[i], e.m[i], tolerance * scale) << "element " << i;
    }
}

std::vector<Node*> childrenOf(const Node& n)
{
    std::vector<Node*> out;
    for (Node* c = n.getFirstChild(); c; c = c->getNextSibling())
        out.push_back(c);
    return out;
}

} // namespace

TEST(Node, EdgeCases)
{
    struct Case
    {
        const char* name;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"world = local x parent's world",
         [] {
             Node parent, child;
             parent.setPosition(Vec3(0, 2, 0));
             parent.setRotation(Mat3::makeRotationY(kPi / 2));
             child.setPosition(Vec3(1, 0, 0));
             child.addTo(&parent);
             expectVec(child.getLocalToWorldMatrix().translation(), Vec3(0, 2, -1), 1e-5f);
         }},
        {"a parent's move reaches a stale grandchild",
         [] {
             Node grandparent, parent, child;
             parent.addTo(&grandparent);
             child.addTo(&parent);
             child.setPosition(Vec3(0, 0, 1));
             expectVec(child.getLocalToWorldMatrix().translation(), Vec3(0, 0, 1), 1e-6f);
             grandparent.move(Vec3(1, 0, 0));
             parent.move(Vec3(0, 1, 0));
             expectVec(child.getLocalToWorldMatrix().translation(), Vec3(1, 1, 1), 1e-6f);
             expectVec(Vec3(0, 0, 0) * child.getWorldToLocalMatrix(), Vec3(-1, -1, -1), 1e-6f);
         }},
        {"addTo: no hook for the same parent, tail order otherwise",
         [] {
             Node parent;
             CountingNode a, b, c;
             a.addTo(&parent);
             c.addTo(&parent);
             b.addTo(&parent);
             a.changes = 0;
             a.addTo(&parent);
             EXPECT_EQ(a.changes, 0);
             EXPECT_EQ(childrenOf(parent), (std::vector<Node*>{&a, &c, &b}));
             c.remove();
             c.addTo(&parent);
             EXPECT_EQ(childrenOf(parent), (std::vector<Node*>{&a, &b, &c}));
             EXPECT_EQ(parent.getLastChild(), &c);
             EXPECT_EQ(a.getPreviousSibling(), nullptr);
         }},
        {"remove on a root calls no hook",
         [] {
             CountingNode n;
             n.remove();
             EXPECT_EQ(n.changes, 0);
         }},
        {"rotateAbout(3) changes nothing but calls every hook",
         [] {
             CountingNode root, child;
             child.addTo(&root);
             root.setRotation(Mat3::makeRotationX(0.3f));
             root.changes = child.changes = 0;
             root.rotateAbout(3, 1.0f);
             expectRows(root.getRotation(), Vec3(1, 0, 0), Mat3::makeRotationX(0.3f).row(1),
                        Mat3::makeRotationX(0.3f).row(2));
             EXPECT_EQ(root.changes, 1);
             EXPECT_EQ(child.changes, 1);
         }},
        {"rotate is rotation x r, rotateAbout is R x rotation",
         [] {
             const Mat3 a = Mat3::makeRotationX(0.4f), r = Mat3::makeRotationY(0.9f);
             Node n, m;
             n.setRotation(a);
             n.rotate(r);
             const Mat3 ar = a * r;
             expectRows(n.getRotation(), ar.row(0), ar.row(1), ar.row(2));
             m.setRotation(a);
             m.rotateAbout(1, 0.9f);
             const Mat3 ra = r * a;
             expectRows(m.getRotation(), ra.row(0), ra.row(1), ra.row(2));
         }},
        {"lookAt straight up",
         [] {
             Node n;
             n.setPosition(Vec3(3, 1, 2));
             n.lookAt(Vec3(3, 5, 2));
             expectRows(n.getRotation(), Vec3(1, 0, 0), Vec3(0, 0, -1), Vec3(0, 1, 0));
         }},
        {"lookAt under a turned parent points the world +Z at the target",
         [] {
             Node parent, child;
             parent.setRotation(Mat3::makeRotationZ(0.7f));
             parent.setPosition(Vec3(1, 2, 3));
             child.addTo(&parent);
             child.setPosition(Vec3(0, 1, 0));
             child.lookAt(Vec3(10, -4, 7));
             const Mat4x3& w = child.getLocalToWorldMatrix();
             expectVec(w.row(2), (Vec3(10, -4, 7) - w.translation()).normalized(), 1e-5f);
         }},
        {"lookAt at the node's own position keeps the rotation and still marks",
         [] {
             CountingNode n;
             n.setRotation(Mat3::makeRotationY(0.5f));
             n.setPosition(Vec3(1, 1, 1));
             n.changes = 0;
             n.lookAt(Vec3(1, 1, 1));
             const Mat3 r = Mat3::makeRotationY(0.5f);
             expectRows(n.getRotation(), r.row(0), r.row(1), r.row(2));
             EXPECT_EQ(n.changes, 1);
         }},
        {"findNode: the node itself first, null matches no name",
         [] {
             Node root, child, grandchild, other;
             root.setName("x");
             child.setName("x");
             child.addTo(&root);
             grandchild.addTo(&child);
             other.setName("y");
             other.addTo(&root);
             EXPECT_EQ(root.findNode("x"), &root);
             EXPECT_EQ(root.findNode("y"), &other);
             EXPECT_EQ(root.findNode(nullptr), &grandchild);
             EXPECT_EQ(root.findNode(""), &grandchild);
             EXPECT_EQ(root.findNode("X"), nullptr);
         }},
        {"a destroyed node's children become roots",
         [] {
             Node a, b;
             auto parent = std::make_unique<Node>();
             parent->setPosition(Vec3(5, 0, 0));
             a.setPosition(Vec3(0, 1, 0));
             a.addTo(parent.get());
             b.addTo(parent.get());
             expectVec(a.getLocalToWorldMatrix().translation(), Vec3(5, 1, 0), 1e-6f);
             parent.reset();
             EXPECT_EQ(a.getParent(), nullptr);
             EXPECT_EQ(a.getNextSibling(), nullptr);
             EXPECT_EQ(b.getPreviousSibling(), nullptr);
             expectVec(a.getLocalToWorldMatrix().translation(), Vec3(0, 1, 0), 1e-6f);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

TEST(Node, AddToRefusesCyclesAndNullWithTheTreeUnchanged)
{
    Node root, child, grandchild, other;
    child.addTo(&root);
    grandchild.addTo(&child);
    other.addTo(&root);

    const char* kCycle = "Node cannot be added to itself or one of its descendants";
    EXPECT_EQ(messageOf([&] { root.addTo(&root); }), kCycle);
    EXPECT_EQ(messageOf([&] { child.addTo(&grandchild); }), kCycle);
    EXPECT_EQ(messageOf([&] { root.addTo(&grandchild); }), kCycle);
    EXPECT_EQ(messageOf([&] { child.addTo(nullptr); }), "Node cannot be added to a null parent");

    EXPECT_EQ(root.getParent(), nullptr);
    EXPECT_EQ(child.getParent(), &root);
    EXPECT_EQ(grandchild.getParent(), &child);
    EXPECT_EQ(childrenOf(root), (std::vector<Node*>{&child, &other}));
    EXPECT_EQ(childrenOf(child), (std::vector<Node*>{&grandchild}));
    root.move(Vec3(1, 0, 0));
    expectVec(grandchild.getLocalToWorldMatrix().translation(), Vec3(1, 0, 0), 1e-6f);
}

// Random trees under random operations; every cached matrix against the product up the parent
// chain, and every cached inverse against the product of the local inverses.
TEST(Node, WorldCacheMatchesNaiveProducts)
{
    const int kNodes = 200;
    std::mt19937 random(1234);
    std::uniform_real_distribution<float> unit(-1, 1);
    auto vec = [&] { return Vec3(unit(random), unit(random), unit(random)); };
    auto turn = [&] { return Mat3::makeRotation(vec().normalized(), 3 * unit(random)); };
    auto pick = [&] { return static_cast<int>(random() % kNodes); };

    std::vector<std::unique_ptr<Node>> nodes;
    for (int i = 0; i < kNodes; ++i)
        nodes.push_back(std::make_unique<Node>());

    auto naiveWorld = [](Node* n) {
        Mat4x3 m = n->getTransform();
        for (Node* p = n->getParent(); p; p = p->getParent())
            m = m * p->getTransform();
        return m;
    };
    auto naiveInverse = [](Node* n) {
        Mat4x3 m = n->getTransform();
        m.invert();
        for (Node* p = n->getParent(); p; p = p->getParent()) {
            Mat4x3 inv = p->getTransform();
            inv.invert();
            m = inv * m;
        }
        return m;
    };

    for (int step = 0; step < 3000; ++step) {
        Node* n = nodes[pick()].get();
        switch (random() % 8) {
        case 0: n->move(vec()); break;
        case 1: n->rotate(turn()); break;
        case 2: n->rotateAbout(static_cast<int>(random() % 4), 2 * unit(random)); break;
        case 3: {
            const float s = 1 + 0.1f * unit(random);
            n->transform(Mat4x3(turn() * Mat3::makeScale(s, s, s), vec()));
            break;
        }
        case 4:
        case 5: {
            Node* parent = nodes[pick()].get();
            bool cycle = false;
            for (Node* p = parent; p; p = p->getParent())
                cycle = cycle || p == n;
            if (!cycle)
                n->addTo(parent);
            break;
        }
        case 6: n->remove(); break;
        default: n->lookAt(vec() * 5); break;
        }
        // Partial reads leave caches valid at random places between the checks.
        nodes[pick()]->getLocalToWorldMatrix();
        if (step % 50 != 49)
            continue;
        for (auto& node : nodes) {
            expectMatrix(node->getLocalToWorldMatrix(), naiveWorld(node.get()), 1e-4f);
            expectMatrix(node->getWorldToLocalMatrix(), naiveInverse(node.get()), 1e-4f);
        }
    }
}

TEST(Node, DeepChainInAScene)
{
    const int kDepth = 10000;
    std::unique_ptr<engine::Scene> scene(engine::Scene::createQuadTreeScene(1024, 6));
    Node* root = scene->addNode();
    Node* deepest = root;
    for (int i = 1; i < kDepth; ++i) {
        Node* n = scene->addNode();
        n->setPosition(Vec3(0, 0, 0.01f));
        n->addTo(deepest);
        deepest = n;
    }
    TestEntity* entity = new TestEntity(core::Box(Vec3(-1, -1, -1), Vec3(1, 1, 1)), true);
    deepest->setRenderEntity(entity);

    root->move(Vec3(3, 0, 0));
    expectVec(deepest->getLocalToWorldMatrix().translation(), Vec3(3, 0, 0.01f * (kDepth - 1)), 0.01f);

    core::Array<engine::RenderEntity*> found;
    scene->querySphere(core::Sphere(Vec3(3, 0, 0.01f * (kDepth - 1)), 0.5f), found);
    ASSERT_EQ(found.size(), 1);

    // The chain moves to another scene and back, staying the scenes' own.
    Node* second = root->getFirstChild();
    std::unique_ptr<engine::Scene> other(engine::Scene::createSimpleScene());
    root->setScene(other.get());
    EXPECT_EQ(deepest->getScene(), other.get());
    EXPECT_EQ(scene->getNodeCount(), 0);
    EXPECT_EQ(entity->getSpatialSlot(), engine::RenderEntity::kNotIndexed);
    root->setScene(scene.get());
    EXPECT_EQ(other->getNodeCount(), 0);
    EXPECT_EQ(scene->getNodeCount(), kDepth);
    scene->removeNode(second, true);
    EXPECT_EQ(scene->getNodeCount(), 1);
    EXPECT_EQ(root->getFirstChild(), nullptr);
}

TEST(Node, Components)
{
    std::unique_ptr<engine::Scene> a(engine::Scene::createQuadTreeScene(256, 4));
    std::unique_ptr<engine::Scene> b(engine::Scene::createSimpleScene());
    core::SharedPtr<TestEntity> entity(new TestEntity(core::Box(Vec3(0, 0, 0), Vec3(1, 1, 1))));
    auto found = [&entity](engine::Scene* scene) {
        core::Array<engine::RenderEntity*> out;
        scene->queryBox(core::Box(Vec3(-10, -10, -10), Vec3(10, 10, 10)), out);
        return out.size() == 1 && out[0] == entity.get();
    };

    Node* n = a->addNode();
    n->setRenderEntity(entity.get());
    EXPECT_EQ(entity->getNode(), n);
    EXPECT_EQ(testing_support::referenceCount(entity.get()), 2);
    EXPECT_TRUE(found(a.get()));

    // The slot's own component goes out and back in, its count never reaching 0.
    n->setRenderEntity(entity.get());
    EXPECT_EQ(entity->attachCalls, 2);
    EXPECT_EQ(entity->detachCalls, 1);
    EXPECT_EQ(testing_support::referenceCount(entity.get()), 2);
    EXPECT_TRUE(found(a.get()));

    n->setScene(b.get());
    EXPECT_FALSE(found(a.get()));
    EXPECT_TRUE(found(b.get()));
    EXPECT_EQ(n->getScene(), b.get());
    EXPECT_TRUE(n->isSceneOwned());

    // A component set on a second node leaves the first.
    Node* m = b->addNode();
    m->setRenderEntity(entity.get());
    EXPECT_EQ(n->getRenderEntity(), nullptr);
    EXPECT_EQ(m->getRenderEntity(), entity.get());
    EXPECT_EQ(entity->getNode(), m);
    EXPECT_EQ(testing_support::referenceCount(entity.get()), 2);
    EXPECT_TRUE(found(b.get()));

    m->setRenderEntity(nullptr);
    EXPECT_EQ(entity->getNode(), nullptr);
    EXPECT_FALSE(found(b.get()));
    EXPECT_EQ(testing_support::referenceCount(entity.get()), 1);
}
