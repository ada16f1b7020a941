// Camera and CameraControls from Lua: planes, rays and projected points against the engine's own
// camera; cameras inside scenes that are disposed or pruned; the controller among the Frames'
// input listeners, with a Frame of the fake window system as the main Frame.
#include "engine/scene/Camera.h"
#include "host/Application.h"
#include "host/Frame.h"
#include "support/LuaCaseHelpers.h"
#include "support/WindowFakes.h"
#include "support/engine/BindingTest.h"

#include <cstdio>
#include <string>

namespace {

using engine::Camera;
using testing_support::BindingTest;

// Exercises cameras and their controller from Lua and compares them with the engine's own camera.
// The fixture makes the Lua global cam, and camera() gives the same object in C++, so a test can
// act on one side and check on the other. The controls fixture adds a fake window system: events
// go through the main Frame to the controller, and a later update moves the camera. After each of
// its tests no listener or window may remain.
class CameraBindingTest : public BindingTest
{
protected:
    void SetUp() override
    {
        BindingTest::SetUp();
        // The cases call the helpers that these two chunks define, so they must run before any
        // test body.
        ASSERT_EQ(run(testing_support::kRoundLua), "");
        ASSERT_EQ(run(testing_support::kNodeNamesLua), "");
        ASSERT_EQ(run("cam = Camera.create(1.2, 0.75, 0.5, 500)"), "");
    }

    // Looks the global up on each call, so it follows whatever cam holds at that moment.
    Camera* camera() { return globalObject<Camera>("cam"); }
};

std::string number(float value)
{
    char text[32];
    // This is Lua's usual format for numbers, applied to the float widened to a double, so a value
    // printed here and one printed by Lua can be compared as text.
    snprintf(text, sizeof text, "%.14g", static_cast<double>(value));
    return text;
}

TEST_F(CameraBindingTest, FieldsAndTheirDefaults)
{
    // Plane indices run from 1 to 6, and both 0 and 7 raise. A user plane is stored as given: the
    // normal 0 3 0 keeps its length of 3. In the round trip a matrix entry times the same entry of
    // the inverse gives 1. For the view projection this holds because cam has been moved by then
    // but never turned, so the y scale stays alone in its place.
    expectCases({
        {"every user clip plane", R"(
            local t = {}
            for i = 1, 6 do local p = cam:getUserClipPlane(i) t[i] = r(p.n) .. " " .. p.d end
            return table.concat(t, ";"))",
         "0 0 1 0;0 0 1 0;0 0 1 0;0 0 1 0;0 0 1 0;0 0 1 0"},
        {"switches", "return cam:getUserClipPlaneMask(), cam:getInverseCulling(), cam:getLodFactor()", "0, false, 1"},
        {"set and read", "cam:setUserClipPlaneMask(5) cam:setInverseCulling(true) cam:setLodFactor(2.5) "
                         "return cam:getUserClipPlaneMask(), cam:getInverseCulling(), cam:getLodFactor()",
         "5, true, 2.5"},
        {"a strict boolean", "cam:setInverseCulling(1)", "error: boolean expected, got number"},
        {"near and far", "return r(cam:getNear()), r(cam:getFar())", "0.5, 500"},
        {"four numbers or a plane", "cam:setUserClipPlane(2, 1, 2, 3, 4) cam:setUserClipPlane(3, {n = vec(1, 2, 3), d = 4}) "
                                    "local a, b = cam:getUserClipPlane(2), cam:getUserClipPlane(3) "
                                    "return r(a.n), a.d, r(b.n), b.d",
         "1 2 3, 4, 1 2 3, 4"},
        {"stored unchanged", "cam:setUserClipPlane(6, 0, 3, 0, -2) local p = cam:getUserClipPlane(6) return r(p.n), p.d",
         "0 3 0, -2"},
        {"plane 0", "cam:getUserClipPlane(0)", "error: invalid plane index"},
        {"plane 7", "cam:setUserClipPlane(7, 0, 0, 1, 0)", "error: invalid plane index"},
        {"frustum plane 7", "cam:getPlane(7)", "error: invalid plane index"},
        {"missing far", "Camera.create(1, 1, 1)", "error: bad argument #4 to 'create'"},
        {"a node too", "cam.Position = vec(1, 2, 3) cam:setName('eye') return r(cam:getWorldPosition()), cam.Name",
         "1 2 3, eye"},
        {"a mesh is no camera", "Camera.getNear(Mesh.create())", "error: Camera expected, got userdata"},
        {"a node is no camera", "Camera.getNear(Scene.createSimpleScene():addNode())", "error: Camera expected"},
        {"projection round trip", R"(
            local m = cam:getProjectionMatrix()
            cam:setProjectionMatrix(m)
            local i = cam:getInverseProjectionMatrix()
            local v = cam:getViewProjectionMatrix()
            local iv = cam:getInverseViewProjectionMatrix()
            return r(m.x[1]) > 0, r(i.x[1] * m.x[1]), r(iv.y[2] * v.y[2]))",
         "true, 1, 1"},
    });
}

// getPlane against the C++ camera's planes, for a camera moved and turned.
TEST_F(CameraBindingTest, FrustumPlanesAreTheEngines)
{
    // Moved and turned about two axes, so that a mixed-up sign, axis or distance would show in the
    // numbers.
    ASSERT_EQ(run("cam:setPosition(3, -1, 2) cam:rotateAbout(1, 0.4) cam:rotateAbout(0, -0.2)"), "");
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const core::Plane& plane = camera()->getPlane(i);
        std::string expected = number(plane.normal.x) + ", " + number(plane.normal.y) + ", " +
                               number(plane.normal.z) + ", " + number(plane.d);
        // C++ counts the planes from 0 and Lua from 1, hence i + 1. The texts are compared without
        // rounding, so Lua must get the very floats that the engine holds.
        EXPECT_EQ(evaluate("local p = cam:getPlane(" + std::to_string(i + 1) + ") return p.n[1], p.n[2], p.n[3], p.d"),
                  expected);
    }
}

// A point on the world ray through a screen point projects back onto that screen point.
TEST_F(CameraBindingTest, RaysAndProjectedPoints)
{
    ASSERT_EQ(run("cam:setPosition(1, 2, 3) cam:rotateAbout(1, 0.7)"), "");
    // Each point lies 25 units along its ray, between near 0.5 and far 500, so its depth is
    // strictly between 0 and 1. The turn by 0.7 about the y axis sends the centre ray along sin
    // 0.7 = 0.644 in x and cos 0.7 = 0.765 in z. A missing y does not count as the middle of the
    // screen, since that ray tilts towards +Y. One unit back from the camera, or exactly at its
    // position, there is no projection and the answer is nil.
    expectCases({
        {"round trip", R"(
            local t = {}
            for _, s in ipairs({{0.3, 0.7}, {0.5, 0.5}, {0.05, 0.9}}) do
                local ray = cam:getWorldRay(vec(s[1], s[2]))
                local p = vec(ray.pos[1] + ray.dir[1] * 25, ray.pos[2] + ray.dir[2] * 25, ray.pos[3] + ray.dir[3] * 25)
                local q = cam:projectWorldPoint(p)
                t[#t + 1] = r(q[1]) .. " " .. r(q[2]) .. " " .. tostring(q[3] > 0 and q[3] < 1) .. " " .. q[4]
            end
            return table.concat(t, ";"))",
         "0.3 0.7 true 0;0.5 0.5 true 0;0.05 0.9 true 0"},
        {"from the camera", "local ray = cam:getWorldRay(vec(0.5, 0.5)) return r(ray.pos), r(ray.dir)",
         "1 2 3, 0.644 0 0.765"},
        {"view space, y missing", "local ray = cam:getViewRay({0.5}) return r(ray.pos), r(ray.dir[1]), ray.dir[2] > 0, ray.dir[3] > 0",
         "0 0 0, 0, true, true"},
        {"behind the camera", "local d = cam:getWorldRay(vec(0.5, 0.5)).dir return cam:projectWorldPoint(vec(1 - d[1], 2 - d[2], 3 - d[3]))",
         "nil"},
        {"on the camera plane", "return cam:projectWorldPoint(vec(1, 2, 3))", "nil"},
        {"a point must be a vec", "cam:projectWorldPoint(1, 2, 3)", "error: vec expected, got number"},
    });
}

// Scene disposal and pruning leave cameras alone: their proxies are counted, the scene only
// detaches them.
TEST_F(CameraBindingTest, CamerasInScenesThatGo)
{
    // The first count is three nodes and two cameras. With its holder gone c2 has no parent, so
    // its world position is the 4 5 6 just set. In the next case the camera must have let go of
    // the disposed scene, or it could not join another. Recursive removal disposes top, mid and
    // leaf but stops at the camera, which ends up without a parent: moved by 1 from the origin it
    // stands at 1 0 0. The remaining nodes keep their order in the scene.
    expectCases({
        {"a listed camera and a camera under a listed node", R"(
            local s = Scene.createSimpleScene()
            local a, b = s:addNode(), s:addNode()
            local holder = s:addNode()
            local c1, c2 = Camera.create(1, 1, 1, 10), Camera.create(1, 1, 1, 10)
            c1:setScene(s)
            c2:setScene(s) c2:addTo(holder)
            local before = #s:query('all')
            s:dispose()
            collectgarbage()
            c2:setPosition(4, 5, 6)
            return before, a:isDisposed(), b:isDisposed(), holder:isDisposed(), c1:isDisposed(), c2:isDisposed(),
                r(c2:getWorldPosition()), c2:getParent(), r(c1:getNear()))",
         "5, true, true, true, false, false, 4 5 6, nil, 1"},
        {"a camera no longer listed", R"(
            local s, t = Scene.createSimpleScene(), Scene.createSimpleScene()
            local c = Camera.create(1, 1, 1, 10)
            c:setScene(s)
            s:dispose()
            c:setScene(t)
            return #t:query('all'), t:query('all')[1] == c)",
         "1, true"},
        {"recursive removal over three levels with a camera inside", R"(
            local s = Scene.createSimpleScene()
            local top = s:addNode() top:setName("top")
            local mid = s:addNode() mid:setName("mid") mid:addTo(top)
            local leaf = s:addNode() leaf:setName("leaf") leaf:addTo(mid)
            local before = s:addNode() before:setName("before")
            local c = Camera.create(1, 1, 1, 10) c:setName("cam") c:setScene(s) c:addTo(mid)
            -- The scene's own node under the camera stays with it: the camera is not the scene's.
            local eye = s:addNode() eye:setName("eye") eye:addTo(c)
            local after = s:addNode() after:setName("after")
            s:removeNode(top, true)
            c:move(1, 0, 0)
            return top:isDisposed(), mid:isDisposed(), leaf:isDisposed(), eye:isDisposed(), c:isDisposed(),
                c:getParent(), r(c:getWorldPosition()), names(s:query('all')))",
         "true, true, true, false, false, nil, 1 0 0, 4:before,cam,eye,after"},
        {"a camera removed directly", R"(
            local s = Scene.createSimpleScene()
            local c = Camera.create(1, 1, 1, 10) c:setScene(s)
            s:removeNode(c)
            return c:isDisposed(), #s:query('all'), r(c:getFar()))",
         "false, 0, 10"},
        {"a camera of no scene", "local s = Scene.createSimpleScene() s:removeNode(Camera.create(1, 1, 1, 2))",
         "error: node does not belong to the scene"},
    });
}

// Adds events and the fake window system to the camera fixture. The checks in TearDown look at
// globals that outlive a test, so a controller or Frame that is not released fails the test that
// left it and not a later one.
class CameraControlsTest : public CameraBindingTest
{
protected:
    void TearDown() override
    {
        // Goes first, so that the checks below see what is left once the Lua side has been taken
        // down.
        CameraBindingTest::TearDown();
        EXPECT_TRUE(g_inputListeners.empty());
        EXPECT_TRUE(system.windows.empty()) << "every native window went with its Frame";
    }

    static core::Event key(int code, bool down)
    {
        // The key's code goes into a, while a mouse button goes into c; the fields not set here
        // keep their defaults.
        core::Event event;
        event.type = core::EventType::Key;
        event.a = code;
        event.down = down ? 1 : 0;
        return event;
    }

    static core::Event rightButton(bool down)
    {
        core::Event event;
        event.type = core::EventType::MouseButton;
        event.c = 2;
        event.down = down ? 1 : 0;
        return event;
    }

    // As a member it exists before SetUp and until after TearDown, so windows can open and close
    // at any point of a test.
    testing_support::FakeWindowSystem system;
};

TEST_F(CameraControlsTest, TheControllerListensWhileItLives)
{
    ASSERT_EQ(run("frame = Frame.create() cc = CameraControls.create(cam, 2)"), "");
    ASSERT_NE(g_mainFrame, nullptr);
    // Creating the controller is enough to register it; the script does nothing more.
    ASSERT_EQ(g_inputListeners.size(), 1);
    // The set case ends with the controls switched on, which the key below needs. The last case
    // disposes its extra controller at once: left alive, it would still listen, take the 'W' that
    // cc refuses further down and keep the listener list from becoming empty.
    expectCases({
        {"fields", "return cc:getScale(), cc:getEnableControls(), cc:getCamera() == cam", "2, true, true"},
        {"set", "cc:setScale(0.5) cc:setEnableControls(false) cc:setEnableControls(true) "
                "return cc:getScale(), cc:getEnableControls()",
         "0.5, true"},
        {"a strict boolean", "cc:setEnableControls(nil)", "error: boolean expected, got nil"},
        {"a camera is needed", "CameraControls.create(Scene.createSimpleScene():addNode())",
         "error: Camera expected, got userdata"},
        {"setCamera needs one too", "cc:setCamera(nil)", "error: Camera expected, got nil"},
        {"default scale", "local c = CameraControls.create(cam) local s = c:getScale() c:dispose() return s", "1"},
    });

    // 'W' is taken only while the controls are on; it moves the camera along its +Z.
    EXPECT_TRUE(g_mainFrame->handleEvent(key('W', true)));
    // The event only marks the key as held; the camera moves in update, by the time passed to it.
    ASSERT_EQ(run("cc:update(0.1)"), "");
    EXPECT_GT(camera()->getPosition().z, 0);
    // Keeps the z reached so far, so that the drift after switching the controls on again can be
    // measured against it.
    ASSERT_EQ(run("cc:setEnableControls(false) pos = cam:getPosition()[3]"), "");
    EXPECT_FALSE(g_mainFrame->handleEvent(key('W', true)));
    // Disabling released the key: once on again and damped out, the camera stays.
    ASSERT_EQ(run("cc:setEnableControls(true) for i = 1, 200 do cc:update(0.1) end p1 = cam:getPosition()[3] "
                  "cc:update(0.1) return"),
              "");
    // The first value shows that one more step changes nothing after 200 steps of 0.1, which is 20
    // seconds. The second shows that the camera did drift on before it stopped, so the speed was
    // damped out and not cut off.
    EXPECT_EQ(evaluate("return cam:getPosition()[3] == p1, p1 > pos"), "true, true");

    ASSERT_EQ(run("cc:dispose()"), "");
    // Disposing takes the controller off the list at once, without waiting for a collection, so
    // the next key finds nobody to take it.
    EXPECT_TRUE(g_inputListeners.empty());
    EXPECT_FALSE(g_mainFrame->handleEvent(key('W', true)));
}

TEST_F(CameraControlsTest, WithoutAnyFrame)
{
    ASSERT_EQ(g_mainFrame, nullptr);
    ASSERT_EQ(run("cc = CameraControls.create(cam) cc:update(0.5)"), "");
    // The listener list belongs to no single Frame, so a controller can register before one
    // exists.
    EXPECT_EQ(g_inputListeners.size(), 1);
    // With no key held, an update of half a second leaves the camera at the origin.
    EXPECT_EQ(evaluate("return r(cam:getPosition())"), "0 0 0");
    // A Frame made later feeds it keys.
    ASSERT_EQ(run("frame = Frame.create()"), "");
    // The new Frame passes the key to a controller older than itself.
    EXPECT_TRUE(g_mainFrame->handleEvent(key('W', true)));
    EXPECT_TRUE(g_mainFrame->handleEvent(rightButton(true))) << "no window to turn relative, no crash";
    // The right button is still down here, so this update also runs in the turning state, with a
    // controller that had no Frame when it was made.
    ASSERT_EQ(run("cc:update(0.1)"), "");
    EXPECT_GT(camera()->getPosition().z, 0);
}

// The camera goes at its last count while the controller lives: nothing moves any more.
TEST_F(CameraControlsTest, ACameraCollectedUnderItsController)
{
    // The controller does not count as a holder of the camera, so clearing the one global lets the
    // collector take it.
    ASSERT_EQ(run("frame = Frame.create() cc = CameraControls.create(cam) cam = nil collectgarbage() collectgarbage()"),
              "");
    // The key is taken even without a camera, and it stays held. That is why the new camera in the
    // last case moves forward at its first update, with no further event.
    EXPECT_TRUE(g_mainFrame->handleEvent(key('W', true)));
    expectCases({
        {"no camera", "return cc:getCamera()", "nil"},
        {"update does nothing", "cc:update(0.1) return cc:getEnableControls()", "true"},
        {"a new camera", "local c = Camera.create(1, 1, 1, 10) cc:setCamera(c) cc:update(0.1) "
                         "return cc:getCamera() == c, c:getPosition()[3] > 0",
         "true, true"},
    });
}

// The Frame is disposed first; its events and a later update still reach a live window.
TEST_F(CameraControlsTest, TheFrameDisposedFirst)
{
    ASSERT_EQ(run("frame = Frame.create() cc = CameraControls.create(cam) frame:dispose() frame = nil collectgarbage()"),
              "");
    // Disposing the Frame from Lua and collecting its proxy only gives back the script's hold, so
    // it remains the main Frame.
    ASSERT_NE(g_mainFrame, nullptr) << "the controller holds its Frame";
    EXPECT_EQ(g_frames.size(), 1);
    // A press, a key and a release all pass through the disposed Frame, which covers the start and
    // the end of a turn as well as plain movement.
    EXPECT_TRUE(g_mainFrame->handleEvent(rightButton(true)));
    EXPECT_TRUE(g_mainFrame->handleEvent(key('D', true)));
    EXPECT_TRUE(g_mainFrame->handleEvent(rightButton(false)));
    ASSERT_EQ(run("cc:update(0.1)"), "");
    // 'D' moves along the camera's +X, which is still the world's, as no mouse movement has turned
    // it.
    EXPECT_GT(camera()->getPosition().x, 0);
    ASSERT_EQ(run("cc:dispose()"), "");
    // The controller was the Frame's last holder. Its end takes the Frame off the list and clears
    // the main Frame, so no pointer to it stays behind.
    EXPECT_EQ(g_mainFrame, nullptr);
    EXPECT_TRUE(g_frames.empty());
}

} // namespace
