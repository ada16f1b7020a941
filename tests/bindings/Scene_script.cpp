// Scenes and nodes in the real executable: plain scenes built by the boot script, and node
// proxies that follow their nodes to the end of the state.
#include "ScriptCases.h"
#include "support/LuaCaseHelpers.h"

namespace {

const std::string kSetup = std::string(testing_support::kRoundLua) + R"(
s = Scene.createSimpleScene()
parent = s:addNode() parent:setName("parent")
child = s:addNode() child:setName("child")
)";

TEST(SceneScript, NodesAndScenes)
{
    expectScriptCases(kSetup, {
        {"a child of a rotated parent", "parent:setPosition(0, 2, 0) parent:rotateAbout(1, math.pi / 2) "
                                        "child:setPosition(1, 0, 0) child:addTo(parent) "
                                        "return r(child:getWorldPosition())",
         "0 2 -1"},
        {"fetchVector", "local t = {} return child:fetchVector('world_position', t) == t, r(t), t[4]",
         "true, 0 2 -1, 1"},
        {"the parent", "return child:getParent() == parent, parent:getParent()", "true, nil"},
        {"properties", "child.Name = 'renamed' return child:getName(), s:findNode('renamed') == child", "renamed, true"},
        {"query all", "return #s:query('all'), #Scene.createSimpleScene():query('all')", "2, 0"},
        {"points by box", "for i = 1, 3 do s:createLight('point', vec(1, 1, 1), vec(i * 10, 0, 0), 1) end "
                          "return #s:query('box', {pos = vec(20, 0, 0), hsize = vec(11, 1, 1)})",
         "3"},
        {"recursive removal", "local a = s:addNode() local b = s:addNode() b:addTo(a) s:removeNode(a, true) "
                              "return a:isDisposed(), b:isDisposed()",
         "true, true"},
        {"a collected scene", "local n = Scene.createQuadTreeScene(64, 3):addNode() collectgarbage() collectgarbage() "
                              "return n:isDisposed()",
         "true"},
        {"another scene's node", "s:removeNode(Scene.createSimpleScene():addNode())",
         "error: node does not belong to the scene"},
        {"a disposed node", "local n = s:addNode() s:removeNode(n) n:getPosition()", "error: object disposed"},
        {"a quadtree too deep", "Scene.createQuadTreeScene(64, 12)", "error: Invalid quadtree level count 12 (1 to 8)"},
        {"rotation order", "parent:setRotation(0, 0, 0, 'YXZ')", "error: invalid rotation order"},
    });
}

// Nodes still listed when the state closes are destroyed with their scenes by the collector;
// nothing reaches the closed state afterwards.
TEST(SceneScript, NodesAliveAtTheEndOfTheState)
{
    expectScriptCases("keep = Scene.createSimpleScene() held = keep:addNode() for i = 1, 100 do keep:addNode() end", {
        {"held", "return held:isDisposed()", "false"},
    });
}

} // namespace
