// Scene and Node from Lua: hierarchy, transforms against the engine's own matrices, queries,
// the shortcuts that make mesh and light nodes, and the lifetime of node proxies: a proxy never
// reaches a freed node, whichever path destroyed it.
#include "bindings/EngineClasses.h"
#include "core/src/Mat"
#include "engine/scene/LightEntity.h"
#include "engine/scene/Node.h"
#include "engine/scene/Scene.h"
#include "support/LuaCaseHelpers.h"
#include "support/engine/BindingTest.h"

#include <cmath>
#include <cstdio>

namespace {

using engine::Node;
using engine::Scene;
using testing_support::BindingTest;

// A matrix's rows x, y, z and w, rounded.
const char* const kRows = R"(
function rows(m) return r(m.x) .. " / " .. r(m.y) .. " / " .. r(m.z) .. " / " .. r(m.w) end
)";

// The test bodies put their nodes and scenes into Lua globals such as s, a and p, and the case
// lists read and change them. Cases therefore build on the ones before them: adding, moving or
// reordering a case can change what a later one should print.
class SceneBindingTest : public BindingTest
{
protected:
    void SetUp() override
    {
        BindingTest::SetUp();
        ASSERT_EQ(run(testing_support::kRoundLua), "");
        // rows looks up the global r when it is called, not when this chunk runs, so it needs the
        // rounding helper loaded above by the time a case uses it. It prints four rows, which is
        // why a pure rotation ends in "0 0 0".
        ASSERT_EQ(run(kRows), "");
        ASSERT_EQ(run(testing_support::kNodeNamesLua), "");
    }

    // Hands out the engine object behind a Lua global as a raw pointer. It holds nothing alive:
    // once a chunk or the scene destroys the node the pointer dangles, so fetch it again rather
    // than keep it across such a step.
    Node* node(const char* global) { return globalObject<Node>(global); }
};

TEST_F(SceneBindingTest, HierarchyAndLookUps)
{
    // b gets its name through the Name property and the others through setName, so the look-ups
    // below cover both ways of writing it.
    ASSERT_EQ(run(R"(
        s = Scene.createSimpleScene()
        a = s:addNode() a:setName("a")
        b = s:addNode() b.Name = "b"
        c = s:addNode() c:setName("c")
    )"),
              "");
    // The order matters. The first case hangs b and c under a, which the listing "2:b,c" (count,
    // colon, names) and findNode('c') rely on, and c:remove() comes after them and leaves "1:b". b
    // stays under a, so a:addTo(b) at the end of the list would close a cycle and must be refused.
    expectCases({
        {"addTo returns its last argument", "return b:addTo(a) == a, c:addTo(a, 'extra')", "true, extra"},
        {"the parent, not the node itself", "return b:getParent() == a, a:getParent()", "true, nil"},
        {"children in order", "return names(a:getChildren()), names(b:getChildren())", "2:b,c, 0:"},
        {"find depth first, the node itself first", "return a:findNode('c') == c, a:findNode('a') == a, "
                                                    "b:findNode('c'), s:findNode('b') == b, s:findNode('zz')",
         "true, true, nil, true, nil"},
        {"the same proxy every time", "return s:findNode('a') == a, s:query('all')[1] == a", "true, true"},
        {"remove returns the node", "return c:remove() == c, c:getParent(), names(a:getChildren())", "true, nil, 1:b"},
        {"a name defaults to empty", "return s:addNode():getName() == ''", "true"},
        {"a number is a name", "local n = s:addNode() n:setName(12) return n.Name, s:findNode(12) == n", "12, true"},
        {"onto itself", "a:addTo(a)", "error: Node cannot be added to itself or one of its descendants"},
        {"onto a descendant", "a:addTo(b)", "error: Node cannot be added to itself or one of its descendants"},
        {"onto nil", "a:addTo(nil)", "error: Node cannot be added to a null parent"},
        {"onto a scene", "a:addTo(s)", "error: Node expected, got userdata"},
        {"not a node", "Node.getName(s)", "error: Node expected, got userdata"},
        {"not a scene", "Scene.addNode(a)", "error: Scene expected, got userdata"},
        {"setScene needs a scene", "a:setScene(nil)", "error: Scene expected, got nil"},
    });
}

TEST_F(SceneBindingTest, QuadTreeScenesAndTheirRefusals)
{
    // The level counts 9 and 0 lie just outside the accepted range of 1 to 8, one on either side.
    // The first case also shows that a fresh quadtree scene lists no nodes of its own, since its
    // query prints "0:".
    expectCases({
        {"a quadtree scene", "local s = Scene.createQuadTreeScene(256, 4) return names(s:query('all')), "
                             "s:addNode() ~= nil",
         "0:, true"},
        {"levels", "Scene.createQuadTreeScene(256, 9)", "error: Invalid quadtree level count 9 (1 to 8)"},
        {"no levels", "Scene.createQuadTreeScene(256, 0)", "error: Invalid quadtree level count 0 (1 to 8)"},
        {"world size", "Scene.createQuadTreeScene(0, 4)", "error: Invalid quadtree world size"},
        {"missing depth", "Scene.createQuadTreeScene(16)", "error: bad argument #2 to 'createQuadTreeScene'"},
    });
}

// A child of a moved, rotated parent, the rotation orders against the engine's own Euler matrices, and every
// transform operation read back through the matrix getters.
TEST_F(SceneBindingTest, TransformsAgainstTheEngine)
{
    // The quarter turn about axis 1 gives p the rows x = (0, 0, -1) and z = (1, 0, 0). addTo keeps
    // the local position of c, so its place in the world is p's position plus one x row: (0, 2, 0)
    // + (0, 0, -1) = (0, 2, -1).
    ASSERT_EQ(run(R"(
        s = Scene.createSimpleScene()
        p = s:addNode() p:setPosition(0, 2, 0) p:rotateAbout(1, math.pi / 2)
        c = s:addNode() c:setPosition(vec(1, 0, 0)) c:addTo(p)
    )"),
              "");
    // Matrices hold the axes in rows x, y, z and the translation in w. Setting c to (0, 0, 3)
    // moves it three z rows from p: (3, 0, 0) + (0, 2, 0) = (3, 2, 0). transform applies its
    // argument after the matrix already there: the translation (5, 6, 7) is doubled and then
    // shifted by (1, 0, 0), which gives (11, 12, 14). With the order swapped it would be (6, 6,
    // 7).
    expectCases({
        {"the child in the world", "return r(c:getWorldPosition())", "0 2 -1"},
        {"world axes of the child", "return rows(c:getWorldRotation())", "0 0 -1 / 0 1 0 / 1 0 0 / 0 0 0"},
        {"local to world", "return rows(c:getLocalToWorldMatrix())", "0 0 -1 / 0 1 0 / 1 0 0 / 0 2 -1"},
        {"world to local, its inverse", "return rows(c:getWorldToLocalMatrix())", "0 0 1 / 0 1 0 / -1 0 0 / -1 -2 0"},
        {"position property", "c.Position = vec(0, 0, 3) return r(c:getPosition()), r(c:getWorldPosition())",
         "0 0 3, 3 2 0"},
        {"move", "c:setPosition(1, 1, 1) c:move(1, 2, 3) c:move(vec(1, 0, 0)) return r(c.Position)", "3 3 4"},
        {"rotation as a 4x4", "return rows(p:getRotation())", "0 0 -1 / 0 1 0 / 1 0 0 / 0 0 0"},
        {"rotation from a mat keeps the position",
         "p:setRotation(mat.create(vec(0, 1, 0), vec(-1, 0, 0), vec(0, 0, 1))) return rows(p.Rotation), r(p.Position)",
         "0 1 0 / -1 0 0 / 0 0 1 / 0 0 0, 0 2 0"},
        {"transform property",
         "p.Transform = mat.create(vec(1, 0, 0), vec(0, 1, 0), vec(0, 0, 1), vec(5, 6, 7)) return rows(p:getTransform())",
         "1 0 0 / 0 1 0 / 0 0 1 / 5 6 7"},
        {"transform multiplies",
         "p:transform(mat.create(vec(2, 0, 0), vec(0, 2, 0), vec(0, 0, 2), vec(1, 0, 0))) return rows(p:getTransform())",
         "2 0 0 / 0 2 0 / 0 0 2 / 11 12 14"},
        {"look at", "local n = s:addNode() n:lookAt(0, 0, -4) return r(n:getWorldRotation().z)", "0 0 -1"},
        {"rotate", "local n = s:addNode() n:rotate(mat.create(vec(0, 0, 1), vec(0, 1, 0), vec(-1, 0, 0))) "
                   "return r(n:getRotation().x)",
         "0 0 1"},
        {"rotateAbout outside 0..2", "p:rotateAbout(3, 1)", "error: invalid base vector index"},
        {"rotateAbout below", "p:rotateAbout(-1, 1)", "error: invalid base vector index"},
        {"order in capitals", "p:setRotation(1, 2, 3, 'XYZ')", "error: invalid rotation order"},
        {"an angle missing", "p:setRotation(1, 2, nil)", "error: number expected, got nil"},
        {"position without numbers", "p:setPosition(1, 'x', 3)", "error: number expected, got string"},
    });

    // The position of a name in this array is the order number handed to makeEulerRotation below,
    // so the array must keep the engine's numbering. Sorting it or inserting a name would compare
    // different orders with each other.
    const char* orders[] = {"xyz", "xzy", "yxz", "yzx", "zxy", "zyx"};
    for (int order = 0; order < 6; ++order) {
        SCOPED_TRACE(orders[order]);
        // p arrives with the doubled transform left by the case list, and later with the previous
        // order's rotation. setRotation has to replace the rotation outright, or those leftovers
        // would show in the comparison. The three angles differ and none is zero, so that mixing
        // up two orders changes the matrix.
        ASSERT_EQ(run(std::string("p:setRotation(0.3, -0.7, 1.1, '") + orders[order] + "')"), "");
        core::Mat3 expected = core::Mat3::makeEulerRotation(0.3f, -0.7f, 1.1f, order);
        // The result is read from the engine's node instead of through a Lua getter, so a mistake
        // shared by the binding's setter and getter cannot cancel itself out.
        core::Mat3 got = node("p")->getRotation();
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(got.m[i], expected.m[i], 1e-6) << i;
    }
    // Without an order argument the rotation must come out as order 0, xyz. The loop ended with
    // zyx, so a call that left the rotation alone would be noticed in the element compared here.
    ASSERT_EQ(run("p:setRotation(0.3, -0.7, 1.1)"), "");
    core::Mat3 xyz = core::Mat3::makeEulerRotation(0.3f, -0.7f, 1.1f, 0);
    EXPECT_NEAR(node("p")->getRotation().m[5], xyz.m[5], 1e-6);
}

TEST_F(SceneBindingTest, FetchVectorOverwritesTheTableItIsGiven)
{
    // The table starts with five nines. fetchVector writes four elements, so the fifth must still
    // be 9 afterwards, and a nine among the first four would betray an element it skipped.
    ASSERT_EQ(run(R"(
        s = Scene.createSimpleScene()
        p = s:addNode() p:setPosition(0, 2, 0) p:rotateAbout(1, math.pi / 2)
        c = s:addNode() c:setPosition(1, 0, 0) c:addTo(p)
        t = {9, 9, 9, 9, 9}
    )"),
              "");
    // The fourth element tells points from directions: 1 after a position, 0 after a rotation row.
    // The call returns the very table it was given, so a script can reuse one table for many
    // reads. In the metatable case u is empty, so an ordinary assignment would run __newindex and
    // raise an error; the case passes because the elements are written raw.
    expectCases({
        {"world position", "local u = c:fetchVector('world_position', t) return u == t, r(t), t[4], t[5]",
         "true, 0 2 -1, 1, 9"},
        {"position", "c:fetchVector('position', t) return r(t), t[4]", "1 0 0, 1"},
        {"local rows", "p:fetchVector('rotation_x', t) local x = r(t) p:fetchVector('rotation_y', t) local y = r(t) "
                       "p:fetchVector('rotation_z', t) return x, y, r(t), t[4]",
         "0 0 -1, 0 1 0, 1 0 0, 0"},
        {"world rows", "c:fetchVector('world_rotation_x', t) local x = r(t) c:fetchVector('world_rotation_y', t) "
                       "local y = r(t) c:fetchVector('world_rotation_z', t) return x, y, r(t), t[4]",
         "0 0 -1, 0 1 0, 1 0 0, 0"},
        {"after a move of the parent", "p:move(0, 1, 0) c:fetchVector('world_position', t) return r(t)", "0 3 -1"},
        {"a metatable is not called", "local u = setmetatable({}, {__newindex = error}) "
                                      "c:fetchVector('position', u) return r(u)",
         "1 0 0"},
        {"not a table", "c:fetchVector('position', 5)", "error: vec expected, got number"},
        {"unknown selector", "c:fetchVector('rotation_w', t)", "error: invalid enum"},
    });
}

// Point lights placed by createLight, found by each shape; every result a dense array of nodes.
TEST_F(SceneBindingTest, QueriesReturnDenseArraysOfNodes)
{
    // The lights stand at x = 10, 20 and 30 with range 1, far enough apart for a shape to pick out
    // some and leave the others. plain carries no entity: the query for all nodes lists it, while
    // the shape queries are expected to leave it out.
    ASSERT_EQ(run(R"(
        s = Scene.createSimpleScene()
        e = Scene.createSimpleScene()
        plain = s:addNode() plain:setName("plain")
        for i = 1, 3 do
            local n = s:createLight("point", vec(1, 1, 1), vec(i * 10, 0, 0), 1)
            n:setName("p" .. i)
        end
    )"),
              "");
    // The box spans x from 9 to 21 and so takes p1 at 10 and p2 at 20 but not p3. The ray's
    // results are sorted by name first, so that the case does not depend on their order. In the
    // finaliser case the inner query allocates too and could set off the finaliser again, which
    // busy prevents. The two queries have different answers, p1 and p2 against p3, so results
    // leaking from one into the other would show.
    expectCases({
        {"all on an empty scene", "local q = e:query('all') return type(q), #q, next(q)", "table, 0, nil"},
        {"all in list order", "return names(s:query('all'))", "4:plain,p1,p2,p3"},
        {"box", "return names(s:query('box', {pos = vec(15, 0, 0), hsize = vec(6, 1, 1)}))", "2:p1,p2"},
        {"sphere", "return names(s:query('sphere', {pos = vec(30, 0, 0), radius = 2}))", "1:p3"},
        {"ray", "local q = s:query('ray', {pos = vec(0, 0, 0), dir = vec(1, 0, 0)}) table.sort(q, function(a, b) "
                "return a:getName() < b:getName() end) return names(q)",
         "3:p1,p2,p3"},
        {"nothing there", "return names(s:query('box', {pos = vec(0, 50, 0), hsize = vec(1, 1, 1)}))", "0:"},
        {"a query run by a finaliser inside a query", R"(
            local outer, inner, busy = nil, nil, false
            hostile(Scene.query, function()
                if busy then return end
                busy = true
                inner = s:query('sphere', {pos = vec(30, 0, 0), radius = 2})
                busy = false
            end, function()
                collectgarbage()
                outer = s:query('box', {pos = vec(15, 0, 0), hsize = vec(6, 1, 1)})
            end)
            return names(outer), names(inner))",
         "2:p1,p2, 1:p3"},
        {"unknown type", "s:query('cone', {})", "error: (invalid query type)"},
        {"a shape must be a table", "s:query('sphere', 3)", "error: sphere expected"},
    });
}

TEST_F(SceneBindingTest, LightAndMeshShortcuts)
{
    ASSERT_EQ(run("s = Scene.createSimpleScene()"), "");
    // The arguments after the colour depend on the type: a point light takes position and range, a
    // spot light direction, range and angle, a directional light a direction. Directions need not
    // have unit length, as (0, 0, -2) becomes the z axis (0, 0, -1), but a zero or infinite one
    // cannot be normalised and leaves the identity rotation. createMesh checks for indices before
    // it asks for a renderer, so the mesh without them gets the first message even though this
    // test has no renderer.
    expectCases({
        {"point at its position", "local n = s:createLight('point', vec(1, 0.5, 0), vec(1, 2, 3), 7) "
                                  "local l = n:getLightEntity() return r(n:getPosition()), l.LightRange, "
                                  "l:getLightType(), r(l:getLightColor())",
         "1 2 3, 7, point, 1 0.5 0"},
        {"spot at the origin along its direction",
         "local n = s:createLight('spot', vec(1, 1, 1), vec(0, 0, -2), 5, 0.5) local l = n:getLightEntity() "
         "return r(n:getPosition()), r(n:getWorldRotation().z), l:getLightRange(), l:getSpotAngle()",
         "0 0 0, 0 0 -1, 5, 0.5"},
        {"directional along its direction", "local n = s:createLight('directional', vec(1, 1, 1), vec(3, 0, 0)) "
                                            "return r(n:getWorldRotation().z), n:getLightEntity():getLightType()",
         "1 0 0, directional"},
        {"ambient takes one colour for three",
         "local l = s:createLight('ambient', vec(0.25, 0.5, 0.75)):getLightEntity() "
         "return r(l.LightColor), r(l:getLightColor2()), r(l.LightColor3)",
         "0.25 0.5 0.75, 0.25 0.5 0.75, 0.25 0.5 0.75"},
        {"a zero direction leaves the node unrotated",
         "local n = s:createLight('directional', vec(1, 1, 1), vec(0, 0, 0)) return rows(n:getWorldRotation())",
         "1 0 0 / 0 1 0 / 0 0 1 / 0 0 0"},
        {"an infinite direction too",
         "local n = s:createLight('spot', vec(1, 1, 1), vec(math.huge, 0, 0), 1, 1) return rows(n:getRotation())",
         "1 0 0 / 0 1 0 / 0 0 1 / 0 0 0"},
        {"unknown light type", "s:createLight('Point', vec(1, 1, 1))", "error: invalid enum"},
        {"a point light needs its range", "s:createLight('point', vec(1, 1, 1), vec(0, 0, 0))",
         "error: number expected, got no value"},
        {"mesh node with nil", "local n = s:createMesh(nil) local m = n:getMeshEntity() "
                               "return m ~= nil, m:getMesh(), n:getRenderEntity() == m",
         "true, nil, true"},
        {"any other value too", "return s:createMesh(42):getMeshEntity():getMesh()", "nil"},
        {"a mesh without indices", "s:createMesh(Mesh.create(3))", "error: mesh does not have indices"},
        {"a mesh without a renderer", "s:createMesh(Mesh.createBox())", "error: renderer not initialized"},
        {"the node is listed", "local n = s:createMesh() return s:query('all')[#s:query('all')] == n", "true"},
    });
}

TEST_F(SceneBindingTest, ComponentSlots)
{
    ASSERT_EQ(run("s = Scene.createSimpleScene() a = s:addNode() b = s:addNode()"), "");
    // An entity belongs to one node at a time: giving the light's entity to b empties the slot of
    // l. getLightEntity and getMeshEntity look at that same render entity slot, and the one whose
    // type does not match answers nil. The case after it clears the slot that this one filled.
    expectCases({
        {"empty slots", "return a:getRenderEntity(), a.RigidBody, a:getSoundSource(), a:getMeshEntity(), "
                        "a:getLightEntity(), a:getOccluderEntity()",
         "nil, nil, nil, nil, nil, nil"},
        {"an entity moves between nodes", "local l = s:createLight('point', vec(1, 1, 1), vec(0, 0, 0), 1) "
                                          "local e = l:getRenderEntity() b.RenderEntity = e "
                                          "return l:getRenderEntity(), b:getLightEntity() == e, b:getMeshEntity()",
         "nil, true, nil"},
        {"nil clears", "b:setRenderEntity(nil) return b.RenderEntity", "nil"},
        {"a node is no entity", "a:setRenderEntity(b)", "error: RenderEntity expected, got userdata"},
        {"no rigid bodies yet", "a:setRigidBody(b)", "error: RigidBody expected, got userdata"},
        {"no sound sources yet", "a:setSoundSource(true)", "error: SoundSource expected, got boolean"},
        {"nil passes", "a:setRigidBody(nil) a:setSoundSource(nil) return a:getRigidBody()", "nil"},
    });
}

// What the engine destroys takes its proxy with it; what it only detaches keeps it.
TEST_F(SceneBindingTest, RemovalDisposesTheProxiesOfDestroyedNodes)
{
    // Three levels, top, mid and leaf, let a removal in the middle be told from one of a whole
    // subtree. The two keep nodes must survive both, and stranger belongs to the other scene.
    ASSERT_EQ(run(R"(
        s = Scene.createSimpleScene()
        other = Scene.createSimpleScene()
        top = s:addNode() top:setName("top")
        mid = s:addNode() mid:setName("mid") mid:addTo(top)
        leaf = s:addNode() leaf:setName("leaf") leaf:addTo(mid)
        keep1 = s:addNode() keep1:setName("keep1")
        keep2 = s:addNode() keep2:setName("keep2")
        stranger = other:addNode()
    )"),
              "");
    // The three refused calls must change nothing, because the first successful removal still
    // expects leaf in the scene. Leaving out the flag means non-recursive, whereas an explicit nil
    // is an error. Removing mid that way makes leaf a root instead of handing it to top, so the
    // recursive case has to attach leaf to top again before it removes the pair.
    expectCases({
        {"another scene's node", "s:removeNode(stranger)", "error: node does not belong to the scene"},
        {"nil as the flag", "s:removeNode(leaf, nil)", "error: boolean expected, got nil"},
        {"not a node", "s:removeNode(s)", "error: Node expected, got userdata"},
        {"non-recursive keeps the children",
         "s:removeNode(mid) return mid:isDisposed(), leaf:isDisposed(), leaf:getParent(), names(s:query('all'))",
         "true, false, nil, 4:top,leaf,keep1,keep2"},
        {"later uses", "mid:getName()", "error: object disposed"},
        {"recursive over the subtree", "leaf:addTo(top) s:removeNode(top, true) "
                                       "return top:isDisposed(), leaf:isDisposed(), names(s:query('all'))",
         "true, true, 2:keep1,keep2"},
        {"the other scene untouched", "return stranger:isDisposed(), #other:query('all')", "false, 1"},
    });
}

TEST_F(SceneBindingTest, DisposingAScene)
{
    // Holding a node's proxy does not keep its scene alive: in the collected case nothing refers
    // to the scene once addNode has returned. Disposal reaches the nodes the scene lists at that
    // moment, so n, which setScene has moved into t, is spared when s goes.
    expectCases({
        {"every listed proxy goes", R"(
            local s = Scene.createSimpleScene()
            local a, b = s:addNode(), s:addNode()
            b:addTo(a)
            s:dispose()
            return s:isDisposed(), a:isDisposed(), b:isDisposed(), errorOf(a.getName, a))",
         "true, true, true, bad argument #1 to '?' (object disposed)"},
        {"twice is nothing", "local s = Scene.createSimpleScene() s:dispose() s:dispose() return s:isDisposed()",
         "true"},
        {"a collected scene takes its nodes' proxies", R"(
            local n = Scene.createSimpleScene():addNode()
            collectgarbage() collectgarbage()
            return n:isDisposed(), errorOf(n.getPosition, n))",
         "true, bad argument #1 to '?' (object disposed)"},
        {"a node moved to another scene lives on", R"(
            local s, t = Scene.createSimpleScene(), Scene.createSimpleScene()
            local n = s:addNode()
            n:setScene(t)
            s:dispose()
            return n:isDisposed(), #t:query('all'), t:query('all')[1] == n)",
         "false, 1, true"},
    });
}

// A scene the engine still counts outlives its proxy; the nodes' proxies go with the proxy all
// the same, and the nodes themselves only with the scene.
TEST_F(SceneBindingTest, AProxyDisposedWhileTheSceneLivesOn)
{
    ASSERT_EQ(run("s = Scene.createSimpleScene() n = s:addNode() n:setName('kept')"), "");
    Scene* held = globalObject<Scene>("s");
    ASSERT_NE(held, nullptr);
    // This count has to be taken before the proxy is disposed, or held would point to a freed
    // scene. It is released when the test body ends, before the fixture is torn down.
    core::SharedPtr<Scene> count(held);
    ASSERT_EQ(run("s:dispose()"), "");
    EXPECT_EQ(evaluate("return n:isDisposed()"), "true");
    ASSERT_EQ(held->getNodeCount(), 1);
    EXPECT_STREQ(held->getNode(0)->getName(), "kept");
}

// Finalisers that remove nodes and dispose another scene while a query and getChildren push
// 10,000 results: only live nodes come back, and the sanitizer build sees no freed node.
TEST_F(SceneBindingTest, FinalisersMidCallLeaveOnlyLiveNodes)
{
    // Every seventh child is a victim, 1428 in all, and table.remove takes them from the end. The
    // list is filled from the front, so a struck node is usually one that the running call has
    // gathered but not yet pushed. In check, ipairs stops at the first nil, so dense falls short
    // of #list if a dead node left a hole.
    ASSERT_EQ(run(R"(
        s = Scene.createSimpleScene()
        root = s:addNode()
        victims = {}
        for i = 1, 10000 do
            local n = s:addNode()
            n:addTo(root)
            if i % 7 == 0 then victims[#victims + 1] = n end
        end
        doomed = {}
        for i = 1, 20 do
            local d = Scene.createSimpleScene()
            d:addNode()
            doomed[i] = d
        end
        local function strike()
            local v = table.remove(victims)
            if v and not v:isDisposed() then s:removeNode(v) strikes = strikes + 1 end
            local d = table.remove(doomed)
            if d then d:dispose() end
        end
        strikes = 0
        -- Dense, and every live result usable; a result disposed afterwards was removed by a
        -- later strike, after its push.
        function check(list)
            local dense, disposed = 0, 0
            for i, n in ipairs(list) do
                dense = i
                if n:isDisposed() then disposed = disposed + 1 else n:getPosition() end
            end
            assert(dense == #list, "holes in the result")
            assert(disposed <= strikes, "more disposed results than removals")
            return #list
        end
        hitsQuery = hostile(Scene.query, strike, function() all = s:query("all") end)
        hitsChildren = hostile(Node.getChildren, strike, function() children = root:getChildren() end)
    )"),
              "");
    // The hit counts are needed beside the size checks that follow. The strikes during the query
    // already shrink root below 10,000 children, so the size of children alone would not prove
    // that a finaliser ran inside getChildren.
    EXPECT_EQ(evaluate("return hitsQuery > 0, hitsChildren > 0"), "true, true");
    // Every result is live and dense; the finalisers removed some of the nodes meanwhile.
    EXPECT_EQ(evaluate("return check(all) < 10001, check(children) < 10000, #root:getChildren() <= #children"),
              "true, true, true");
    // This asks more than check does: getParent on a disposed proxy raises an error, so the loop
    // needs live children that still hang under root. A strike disposes at most one doomed scene,
    // so an empty list means at least 20 strikes ran over the two calls.
    EXPECT_EQ(evaluate("for _, c in ipairs(children) do assert(c:getParent() == root) end return #doomed"), "0");
}

// Nodes the engine destroys on its own (a model's reload, a C++ owner) take their proxies too.
TEST_F(SceneBindingTest, NodesDestroyedBehindTheBindingsBack)
{
    ASSERT_EQ(run("a = testNode('a') b = testNode('a/b') c = testNode('c')"), "");
    Node* a = node("a");
    ASSERT_NE(a, nullptr);
    // The removal goes straight to the engine's scene and not through the Lua removeNode, so the
    // bindings learn of it only from the node's destruction. The pointer a dangles after this
    // line, and what follows looks at the proxies alone.
    a->getScene()->removeNode(a, true);
    EXPECT_EQ(evaluate("return a:isDisposed(), b:isDisposed(), c:isDisposed(), errorOf(b.getName, b)"),
              "true, true, false, bad argument #1 to '?' (object disposed)");
}

// The node being pushed is destroyed by a finaliser that its own proxy's allocation runs, before
// the object map holds that proxy: the push must not hand out a proxy of the freed node. (The
// full collection inside each call starts the collector's steps at the hostile pace.)
TEST_F(SceneBindingTest, ANodeDestroyedWhileItsProxyIsMade)
{
    // The collections before the hostile call drop the old proxies, because a node that still had
    // one would need no allocation and the finaliser would have no moment to strike. Whether it
    // strikes in a given round is not certain, hence five rounds of which one must hit. In the
    // second case the third run wipes the children once: those already pushed end up disposed,
    // those still to come must be left out, so no live one remains.
    expectCases({
        {"the parent destroyed mid-push", R"(
            local hit, handedOut = 0, 0
            for k = 1, 5 do
                local s = Scene.createSimpleScene()
                local p = s:addNode() p:setName("parent")
                local c = s:addNode() c:addTo(p)
                p = nil collectgarbage() collectgarbage()
                local got = false
                local hits = hostile(Node.getParent, function()
                    local q = s:findNode("parent")
                    if q then s:removeNode(q) end
                end, function() collectgarbage() got = c:getParent() end)
                if hits > 0 then
                    hit = hit + 1
                    if got ~= nil and not got:isDisposed() then handedOut = handedOut + 1 end
                end
            end
            return hit > 0, handedOut)",
         "true, 0"},
        {"children wiped mid-push", R"(
            local s = Scene.createSimpleScene()
            local root = s:addNode()
            for i = 1, 200 do s:addNode():addTo(root) end
            collectgarbage() collectgarbage()
            local seen = 0
            local kids
            hostile(Node.getChildren, function()
                seen = seen + 1
                if seen == 3 then
                    for _, n in ipairs(s:query('all')) do if n ~= root then s:removeNode(n) end end
                end
            end, function() collectgarbage() kids = root:getChildren() end)
            local live = 0
            for _, n in ipairs(kids) do
                if not n:isDisposed() then n:getPosition() live = live + 1 end
            end
            return seen >= 3, live, #root:getChildren())",
         "true, 0, 0"},
    });
}

// The callback installed before the state stays called and is back once the state is detached.
int g_destroyed = 0;
// Plays the callback that was there before the bindings. It ignores the node, and the test
// compares its address at the end.
void countDestroyed(Node*)
{
    ++g_destroyed;
}

TEST_F(SceneBindingTest, DetachingRestoresThePreviousCallback)
{
    // The fixture's own state is closed first so that countDestroyed goes in ahead of the new
    // state's registration. Installed after registerEngineClasses, it would replace the bindings'
    // callback instead of being the one they pass the call on to.
    closeState();
    Node::DestroyedCallback before = Node::setDestroyedCallback(countDestroyed);
    g_destroyed = 0;
    lua_State* state = luaL_newstate();
    luaL_openlibs(state);
    initScriptBindings(state);
    registerEngineClasses(state);
    EXPECT_EQ(testing_support::runLuaChunk(state, R"(
        local s = Scene.createSimpleScene()
        local n = s:addNode()
        s:removeNode(n)
        assert(n:isDisposed(), "the proxy outlived its node")
    )"),
              "");
    // One node was made and removed, so a single call is expected. Together with the assert in the
    // chunk this shows that both callbacks ran: the proxy was disposed and the earlier callback
    // was told.
    EXPECT_EQ(g_destroyed, 1);
    lua_close(state);
    // Detaching follows lua_close because closing the state finalises the scene still in it, and
    // nodes destroyed then should still reach the bindings' callback.
    detachNodeProxies();
    // setDestroyedCallback returns the callback it replaces, so this one call checks that
    // countDestroyed is back in place and also restores what was installed before the test.
    EXPECT_EQ(Node::setDestroyedCallback(before), &countDestroyed);
}

} // namespace
