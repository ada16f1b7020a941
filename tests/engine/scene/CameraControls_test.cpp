/*
 * Checks a controller that turns key and mouse events into movement and rotation of a camera node.
 * Events only change the controller's state; update(dt) then applies it to the node, so the tests
 * feed events first and measure the node after each update. The first fixture has no window, which
 * leaves keys working and mouse look off. The second puts the controls behind a window on a fake
 * window system, where the right button switches to relative mouse motion and turning is spread
 * over several updates.
 */
#include "core/src/Mat"
#include "core/src/Window"
#include "engine/scene/CameraControls.h"
#include "engine/scene/Node.h"
#include "support/VecChecks.h"
#include "support/WindowFakes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using core::Event;
using core::EventType;
using core::Vec3;
using engine::CameraControls;
using engine::Node;
using testing_support::expectVec;

namespace {

const float kDt = 1.0f / 60;

// The fields mean different things by type: a key puts its code in a, a motion its deltas in a and
// b, and a button its number in c.
Event event(EventType type, int a, int b, int c, bool down)
{
    Event e;
    e.type = type;
    e.a = a;
    e.b = b;
    e.c = c;
    e.down = down ? 1 : 0;
    return e;
}

Event keyEvent(int code, bool down)
{
    return event(EventType::Key, code, 0, 0, down);
}

Event motionEvent(int dx, int dy)
{
    return event(EventType::MouseMotion, dx, dy, 0, false);
}

Event buttonEvent(int button, bool down)
{
    return event(EventType::MouseButton, 0, 0, button, down);
}

// The distance moved by one update, over dt: the speed the step used.
Vec3 step(CameraControls& controls, Node& camera, float dt = kDt)
{
    // This is the local position, so a parent's transform does not enter the measured speed.
    Vec3 before = camera.getPosition();
    controls.update(dt);
    return (camera.getPosition() - before) * (1 / dt);
}

float length(const Vec3& v)
{
    return std::sqrt(core::dot(v, v));
}

// Without a window: keys drive the node, the mouse does nothing.
class CameraControlsTest : public ::testing::Test
{
protected:
    // Must stay above controls, whose initializer takes its address; it is also destroyed after
    // them.
    Node camera;
    CameraControls controls{nullptr, &camera, 1.0f};
};

TEST_F(CameraControlsTest, HoldingWAcceleratesToTheCap)
{
    ASSERT_TRUE(controls.handleEvent(keyEvent('W', true)));
    // 32 dt added before each move, 16 dt taken after it.
    for (int frame = 0; frame < 21; ++frame) {
        SCOPED_TRACE(frame);
        // Frame 0 moves at 32/60 and keeps 16/60, so frame 1 moves at 48/60. Frame 20 reaches
        // 352/60, about 5.87; the next would be 368/60, which the cap cuts to 6.
        float expected = (32.0f + 16.0f * frame) / 60;
        expectVec(step(controls, camera), Vec3(0, 0, expected), 1e-3f);
    }
    for (int frame = 0; frame < 5; ++frame)
        expectVec(step(controls, camera), Vec3(0, 0, 6), 1e-3f);

    // Released at full speed: at rest within 6 / 16 s.
    controls.handleEvent(keyEvent('W', false));
    // Friction has already cut the speed to 344/60 after the last capped move. Losing 16/60 a
    // step, it gives 22 moving steps, about 0.367 s, and the remainder must clamp to zero instead
    // of reversing. The limit of 100 ends the loop if the camera never stops.
    int moving = 0;
    while (length(step(controls, camera)) > 0 && moving < 100)
        ++moving;
    EXPECT_LE(moving * kDt, 0.375f);
    EXPECT_GE(moving, 20);
    expectVec(step(controls, camera), Vec3(0, 0, 0), 0);
}

TEST_F(CameraControlsTest, DirectionsAndTheCapOfTheWhole)
{
    struct Case
    {
        std::vector<int> keys;
        Vec3 direction;
    };
    // The cap applies to the length of the velocity, not to each axis: W with D gives 6 * 0.707,
    // about 4.24, on both x and z. Opposite keys cancel.
    const float d = std::sqrt(0.5f);
    const Case cases[] = {
        {{'S'}, {0, 0, -1}},     {{'A'}, {-1, 0, 0}},     {{'D'}, {1, 0, 0}},
        {{'E'}, {0, 1, 0}},      {{'Q'}, {0, -1, 0}},     {{'W', 'D'}, {d, 0, d}},
        {{'W', 'S'}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys[0]);
        Node node;
        CameraControls fresh(nullptr, &node, 2.0f);
        for (int key : c.keys)
            fresh.handleEvent(keyEvent(key, true));
        // Sixty frames are well past the 22 that a single key needs to reach the cap.
        for (int frame = 0; frame < 60; ++frame)
            fresh.update(kDt);
        // The scale multiplies the distance.
        expectVec(step(fresh, node) * 0.5f, c.direction * 6, 1e-3f);
    }
}

TEST_F(CameraControlsTest, MovesAlongTheNodesAxesInItsParentsFrame)
{
    Node parent;
    parent.setRotation(core::Mat3::makeRotationY(1.0f));
    camera.addTo(&parent);
    controls.handleEvent(keyEvent('W', true));
    // One update from rest: the speed becomes 32/60 and the distance is that times 1/60, about
    // 0.0089.
    controls.update(kDt);
    // The local position moves along local +Z: the controls' own rotation is the identity.
    expectVec(camera.getPosition(), Vec3(0, 0, 32.0f / 60 / 60), 1e-6f);
    expectVec(camera.getLocalToWorldMatrix().row(2), core::Mat3::makeRotationY(1.0f).row(2), 1e-6f);
}

TEST_F(CameraControlsTest, WhatIsConsumed)
{
    struct Case
    {
        Event event;
        bool consumed;
    };
    // Codes are matched exactly, so 'W' (87) is taken and 'w' (119) is not. Releases are consumed
    // like presses, as the 83 row shows.
    const Case cases[] = {
        {keyEvent(87, true), true},   {keyEvent(83, false), true},  {keyEvent(65, true), true},
        {keyEvent(68, true), true},   {keyEvent(69, true), true},   {keyEvent(81, true), true},
        {keyEvent('w', true), false}, {keyEvent('X', true), false}, {keyEvent(32, true), false},
        {motionEvent(5, 5), false},   {buttonEvent(2, true), true}, {buttonEvent(0, true), false},
        {buttonEvent(1, true), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.event.type) << " " << c.event.a << " " << c.event.c);
        EXPECT_EQ(controls.handleEvent(c.event), c.consumed);
    }

    // Disabled: nothing is consumed and the held keys are released.
    controls.handleEvent(keyEvent('W', true));
    // No update has run yet, so there is no leftover speed and any movement below could come only
    // from a key still held. The presses sent while disabled must not be remembered either, which
    // the step after enabling again checks.
    controls.setEnableControls(false);
    EXPECT_FALSE(controls.getEnableControls());
    for (const Case& c : cases)
        EXPECT_FALSE(controls.handleEvent(c.event));
    expectVec(step(controls, camera), Vec3(0, 0, 0), 0);
    controls.setEnableControls(true);
    expectVec(step(controls, camera), Vec3(0, 0, 0), 0);
}

TEST_F(CameraControlsTest, NoWindowNoMouseLook)
{
    // Button 2 is consumed even without a window, yet the motions after it must leave the rotation
    // exactly the identity.
    controls.handleEvent(buttonEvent(2, true));
    for (int i = 0; i < 10; ++i)
        controls.handleEvent(motionEvent(800, 800));
    controls.update(kDt);
    expectVec(camera.getRotation().row(0), Vec3(1, 0, 0), 0);
    expectVec(camera.getRotation().row(2), Vec3(0, 0, 1), 0);
}

TEST(CameraControls, CameraGoneBeforeUpdate)
{
    std::unique_ptr<Node> camera(new Node);
    CameraControls controls(nullptr, camera.get(), 1.0f);
    controls.handleEvent(keyEvent('W', true));
    controls.update(kDt);
    // The controls do not own the camera and must notice its deletion. An update without a camera
    // does nothing harmful, and W stays held, so the next camera set starts to move.
    camera.reset();
    EXPECT_EQ(controls.getCamera(), nullptr);
    controls.update(kDt);
    Node other;
    controls.setCamera(&other);
    controls.update(kDt);
    EXPECT_GT(other.getPosition().z, 0);
}

// On a core::Window over the fake window system, the controls as its handler.
class CameraControlsWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window.setEventHandler(&controls);
        window.create(nullptr, 10, 20, 640, 480, 0, "Test");
        native = system.last();
        native->listener().focusChanged(true);
    }

    // Runs before the members are destroyed. The controls go before the window, which would
    // otherwise keep a pointer to a dead handler.
    ~CameraControlsWindowTest() override { window.setEventHandler(nullptr); }

    void rightButton(platform::ButtonAction action)
    {
        platform::ButtonRecord record;
        record.action = action;
        // The native record numbers the right button 3, while the events the controls handle call
        // it 2.
        record.button = 3;
        native->listener().buttonEvent(record);
    }

    // The pointer moved to a screen position.
    void motion(double rootX, double rootY)
    {
        platform::MotionRecord record;
        record.x = rootX - native->screenX;
        record.y = rootY - native->screenY;
        record.rootX = rootX;
        record.rootY = rootY;
        native->listener().motionEvent(record);
    }

    // The yaw of the rotation the controls wrote (pitch and roll 0): the three-angle builder
    // turns +Z to (-sin yaw, 0, cos yaw).
    float yaw()
    {
        core::Mat3 r = camera.getRotation();
        return std::atan2(-r(2, 0), r(2, 2));
    }

    testing_support::FakeWindowSystem system;
    Node camera;
    core::Window window;
    // Declared after the window and camera because it takes the addresses of both.
    CameraControls controls{&window, &camera, 1.0f};
    testing_support::FakeNativeWindow* native = nullptr;
};

TEST_F(CameraControlsWindowTest, RightButtonHoldsRelativeModeAndKeysArrive)
{
    rightButton(platform::ButtonAction::Press);
    EXPECT_EQ(window.getMouseMotionMode(), core::Window::Relative);
    EXPECT_TRUE(system.pointerHidden);
    rightButton(platform::ButtonAction::Release);
    EXPECT_EQ(window.getMouseMotionMode(), core::Window::Normal);
    EXPECT_FALSE(system.pointerHidden);

    // 'w' as the toolkit reports it reaches the controls as 87.
    native->listener().keyEvent(testing_support::keyRecord(true, 'w', 25));
    controls.update(kDt);
    EXPECT_GT(camera.getPosition().z, 0);
}

TEST_F(CameraControlsWindowTest, OneMotionEventTurnsOverTenUpdates)
{
    rightButton(platform::ButtonAction::Press);
    // Ten updates are as long as one motion keeps turning the view, so nothing from before can mix
    // with the measurement.
    for (int i = 0; i < 10; ++i)
        controls.update(kDt);
    ASSERT_NEAR(yaw(), 0, 1e-7f);

    // Called directly, past the window, so that exactly one motion arrives. Its 80 pixels turn the
    // view by 0.2 in all, 0.0025 radians a pixel, in ten equal parts.
    controls.onMouseMotion(motionEvent(80, 0));
    float previous = yaw();
    for (int i = 0; i < 10; ++i) {
        controls.update(kDt);
        EXPECT_NEAR(yaw() - previous, -0.02f, 1e-5f) << i;
        previous = yaw();
    }
    controls.update(kDt);
    EXPECT_NEAR(yaw(), -0.2f, 1e-5f);
}

TEST_F(CameraControlsWindowTest, ThroughThePumpOneMoveTurnsOverFiveFrames)
{
    rightButton(platform::ButtonAction::Press);
    // Every pump in relative mode sends a motion, {0, 0} without input.
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(window.pumpMessages());
        controls.update(kDt);
    }
    ASSERT_NEAR(yaw(), 0, 1e-7f);

    // 80 pixels right of the client area's centre.
    system.post([&] { motion(1000 + 320 + 80, 500 + 240); });
    float previous = yaw();
    // Here a motion event comes with every update, so the same 80 pixels last five frames instead
    // of ten and turn the view by 0.1, half as far. The three extra frames show that the turning
    // has stopped.
    for (int frame = 0; frame < 8; ++frame) {
        ASSERT_TRUE(window.pumpMessages());
        controls.update(kDt);
        EXPECT_NEAR(yaw() - previous, frame < 5 ? -0.02f : 0.0f, 1e-5f) << frame;
        previous = yaw();
    }
    EXPECT_NEAR(yaw(), -0.1f, 1e-5f);
}

} // namespace
