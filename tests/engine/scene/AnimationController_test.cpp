/*
 * Drives an AnimationController over small hand-made clips and checks the node transforms, state
 * weights, times and events that come out. A clip is added under a name, which gives a state; the
 * state is enabled and weighted directly or through play and crossfade; bind matches track names
 * to a root and the nodes below it. After that, sample writes the blended pose, advance moves
 * times, fades and events, and update does the first and then the second. Tables of cases use a
 * fresh controller per row on the fixture's shared nodes.
 */
#include "core/src/Mat"
#include "core/src/SharedPtr"
#include "engine/assets/Animation.h"
#include "engine/scene/AnimationController.h"
#include "engine/scene/Node.h"
#include "engine/scene/Scene.h"
#include "support/VecChecks.h"
#include "support/engine/RegistryGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using core::Quat;
using core::Vec3;
using engine::Animation;
using engine::AnimationController;
using engine::AnimationState;
using engine::Node;
using testing_support::expectVec;
using testing_support::kPi;

namespace {

// The key arrays of one track, one entry per frame. They need not be equally long: an empty one
// leaves that part to the node, and a short one holds its last key.
struct Keys
{
    std::vector<Vec3> positions;
    std::vector<Quat> rotations;
    std::vector<Vec3> scales;
};

template <typename T>
core::Array<T> array(const std::vector<T>& values)
{
    core::Array<T> out;
    for (const T& v : values)
        out.push_back(v);
    return out;
}

// A clip of the given frames and rate with one track per (node, keys) pair.
Animation* makeClip(int frames, float fps, const std::vector<std::pair<std::string, Keys>>& tracks)
{
    Animation* clip = new Animation;
    clip->setFrameCount(frames);
    clip->setFramesPerSecond(fps);
    for (const auto& track : tracks)
        clip->addTrack(track.first.c_str(), array(track.second.positions), array(track.second.rotations),
                       array(track.second.scales));
    return clip;
}

Keys at(const Vec3& position)
{
    return Keys{{position}, {}, {}};
}

// Frame i at x = i.
Keys ramp(int frames)
{
    Keys keys;
    for (int i = 0; i < frames; ++i)
        keys.positions.push_back(Vec3(static_cast<float>(i), 0, 0));
    return keys;
}

Quat axisAngle(int axis, float angle)
{
    // A unit quaternion takes the sine and cosine of half the angle: 90 degrees about axis 1 gives
    // (0, 0.707, 0, 0.707).
    float s = std::sin(angle / 2);
    return Quat(axis == 0 ? s : 0, axis == 1 ? s : 0, axis == 2 ? s : 0, std::cos(angle / 2));
}

// The rotation angle about Y of rows (c, 0, -s), (0, 1, 0), (s, 0, c).
float yawOf(const core::Mat4x3& m)
{
    // Row 0 holds the cosine at x and the negated sine at z. A positive uniform scale cancels out
    // in atan2, and the result lies between -pi and pi.
    return std::atan2(-m(0, 2), m(0, 0));
}

void expectRows(const core::Mat4x3& m, const core::Mat3& e, float tolerance)
{
    for (int r = 0; r < 3; ++r)
        expectVec(m.row(r), e.row(r), tolerance);
}

// A root "root" with the children "a", "b" and "c"; the controller bound to it.
class ControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root.setName("root");
        for (int i = 0; i < 3; ++i) {
            static const char* names[] = {"a", "b", "c"};
            children[i].setName(names[i]);
            children[i].addTo(&root);
        }
    }

    // A state named `name` playing a new clip; enabled with the given layer and weight.
    AnimationState* state(const char* name, Animation* clip, int layer, float weight, bool enabled = true)
    {
        // Adding the clip provides the state of that name, so the lookup has to come second.
        controller.addClip(clip, name);
        AnimationState* s = controller.getAnimationState(name);
        s->setLayer(layer);
        s->setWeight(weight);
        s->setEnabled(enabled);
        return s;
    }

    Vec3 position(int child) { return children[child].getPosition(); }

    // Destruction runs upwards from the last member: the controller goes before the nodes it is
    // bound to, and the guard goes last.
    testing_support::RegistryGuard guard;
    Node root;
    Node children[3];
    AnimationController controller;
};

TEST_F(ControllerTest, EffectiveWeightsByLayer)
{
    struct StateSpec
    {
        int layer;
        float weight;
    };
    struct Case
    {
        const char* what;
        std::vector<StateSpec> states;   // state i puts node "a" at unit axis i
        Vec3 expected;
    };
    // A higher layer takes its weights first and the lower one shares what is left. Two states of
    // 0.3 leave 1 - 0.6 = 0.4; two of 0.6 exceed 1, are scaled to 0.6 / 1.2 = 0.5 each and leave
    // nothing. With layers 2, 1 and 0 the shares are 0.25, 0.25 and the remaining 0.5, whatever
    // the list order.
    const Case cases[] = {
        {"one state of weight 0.5 samples as 1", {{0, 0.5f}}, {1, 0, 0}},
        {"layer 1 keeps 0.3 + 0.3, layer 0 gets the rest", {{1, 0.3f}, {1, 0.3f}, {0, 1.0f}}, {0.3f, 0.3f, 0.4f}},
        {"layer 1 summing to 1.2 takes everything", {{1, 0.6f}, {1, 0.6f}, {0, 1.0f}}, {0.5f, 0.5f, 0}},
        {"the lower layer listed first", {{0, 1.0f}, {2, 0.25f}, {1, 0.25f}}, {0.5f, 0.25f, 0.25f}},
        {"weight 0 is not sampled", {{1, 0}, {0, 0.5f}, {0, 0.5f}}, {0, 0.5f, 0.5f}},
    };
    const Vec3 axes[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AnimationController fresh;
        for (size_t i = 0; i < c.states.size(); ++i) {
            std::string name = "s" + std::to_string(i);
            fresh.addClip(makeClip(1, 10, {{"a", at(axes[i])}}), name.c_str());
            AnimationState* s = fresh.getAnimationState(name.c_str());
            s->setLayer(c.states[i].layer);
            s->setWeight(c.states[i].weight);
            s->setEnabled(true);
        }
        fresh.bind(&root);
        fresh.sample();
        expectVec(position(0), c.expected, 1e-6f);
    }
}

TEST_F(ControllerTest, SixteenStatesAtMost)
{
    std::vector<AnimationState*> states;
    for (int i = 0; i < 17; ++i) {
        std::string name = "s" + std::to_string(i);
        // The seventeenth state is the odd one out: it pulls "a" along y and alone has keys for
        // "c". Counting it in would turn "a" into (16/17, 1/17, 0) and move "c" off (5, 5, 5).
        Vec3 p = i < 16 ? Vec3(1, 0, 0) : Vec3(0, 1, 0);
        states.push_back(state(name.c_str(), makeClip(2, 10, {{"a", at(p)}, {i < 16 ? "b" : "c", at(p)}}), 0, 1));
    }
    controller.bind(&root);
    children[2].setPosition(Vec3(5, 5, 5));
    controller.update(0.25f);
    expectVec(position(0), Vec3(1, 0, 0), 1e-6f);
    expectVec(position(2), Vec3(5, 5, 5), 0);
    // Still advanced.
    EXPECT_EQ(states[16]->getTime(), 0.25f);
}

TEST_F(ControllerTest, FramesAndKeys)
{
    struct Case
    {
        const char* what;
        int frames;
        Keys keys;
        float time;
        bool loop;
        float expectedX;   // -1: some key
    };
    Keys shortKeys{{{0, 0, 0}, {1, 0, 0}}, {}, {}};
    // The frame is the time times 10: 0.25 s is frame 2.5, halfway between keys 2 and 3. Looping
    // wraps first, so -0.1 becomes 0.9 and 1.25 becomes 0.25, and 0.95 blends key 9 with key 0
    // into 4.5. Without looping the frame is held between the first and the last key.
    const Case cases[] = {
        {"between frames", 10, ramp(10), 0.25f, false, 2.5f},
        {"looping at -0.1 s: frames 9 and 0", 10, ramp(10), -0.1f, true, 9},
        {"looping past the end wraps", 10, ramp(10), 1.25f, true, 2.5f},
        {"looping across the end blends the last and the first", 10, ramp(10), 0.95f, true, 4.5f},
        {"non-looping at the end holds the last key", 10, ramp(10), 1.0f, false, 9},
        {"non-looping past the end holds the last key", 10, ramp(10), 5.0f, false, 9},
        {"non-looping before the start takes the first key", 10, ramp(10), -1.0f, false, 0},
        {"fewer keys than frames hold the last one", 10, shortKeys, 0.7f, false, 1},
        {"a huge time", 10, ramp(10), 1e30f, false, 9},
        {"a huge looping time", 10, ramp(10), 1e30f, true, -1},
        {"a non-numeric time", 10, ramp(10), std::nanf(""), true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AnimationController fresh;
        fresh.addClip(makeClip(c.frames, 10, {{"a", c.keys}}), "s");
        AnimationState* s = fresh.getAnimationState("s");
        s->setWeight(1);
        s->setEnabled(true);
        s->setLoop(c.loop);
        s->setTime(c.time);
        fresh.bind(&root);
        // Outside the range of the expected values, so a sample that fails to write the node shows
        // up.
        children[0].setPosition(Vec3(-7, -7, -7));
        fresh.sample();
        // Neighbouring floats near 1e30 lie far more than a clip length apart, so where the wrap
        // lands is arbitrary. What matters is that it is one exact key from 0 to 9, not a blend or
        // an index outside the array.
        if (c.expectedX < 0) {
            float x = position(0).x;
            EXPECT_TRUE(x >= 0 && x <= 9 && x == std::floor(x)) << x;
        } else {
            expectVec(position(0), Vec3(c.expectedX, 0, 0), 1e-5f);
        }
        // Empty rotation and scale arrays leave the node's unturned, unscaled rows.
        expectRows(children[0].getTransform(), core::Mat3(), 1e-6f);
    }
}

TEST_F(ControllerTest, RotationRowsMatchTheAxisRotations)
{
    using Builder = core::Mat3 (*)(float);
    const Builder builders[] = {core::Mat3::makeRotationX, core::Mat3::makeRotationY, core::Mat3::makeRotationZ};
    const float angles[] = {0.3f, -1.2f, 2.5f, kPi};
    for (int axis = 0; axis < 3; ++axis) {
        for (float angle : angles) {
            SCOPED_TRACE(testing::Message() << "axis " << axis << " angle " << angle);
            // A state of a higher layer on another node comes first: node "a" starts from nothing.
            AnimationController fresh;
            fresh.addClip(makeClip(1, 10, {{"b", at(Vec3(1, 0, 0))}}), "lead");
            fresh.play("lead", true, 1);
            // play has set the weight to 1, with which layer 1 would leave nothing for "s" in
            // layer 0. Half leaves it a share of 0.5, and node "a" must still come out at the full
            // scale of 2: its sums count relative to the weight that reached it.
            fresh.getAnimationState("lead")->setWeight(0.5f);
            fresh.addClip(makeClip(1, 10, {{"a", Keys{{}, {axisAngle(axis, angle)}, {{2, 2, 2}}}}}), "s");
            fresh.play("s", true, 0);
            fresh.bind(&root);
            fresh.sample();
            core::Mat3 expected = builders[axis](angle);
            expected *= 2;
            expectRows(children[0].getTransform(), expected, 1e-5f);
        }
    }
    // Rows (c, 0, -s), (0, 1, 0), (s, 0, c) about Y.
    core::Mat3 y = core::Mat3::makeRotationY(0.5f);
    expectVec(y.row(0), Vec3(std::cos(0.5f), 0, -std::sin(0.5f)), 1e-6f);
}

TEST_F(ControllerTest, KeyBlendStaysUnitAndBetween)
{
    struct Case
    {
        float a0, a1;
        bool negateSecond;   // the same turn, from the other hemisphere
    };
    const Case cases[] = {{0.2f, 1.4f, false}, {0.2f, 1.4f, true}, {-2.0f, 2.5f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a0 << " " << c.a1 << " " << c.negateSecond);
        Quat q1 = axisAngle(1, c.a1);
        // Negating all four components gives the same rotation, but adding the keys as they stand
        // would then blend the long way round.
        if (c.negateSecond)
            q1 = Quat(-q1.x, -q1.y, -q1.z, -q1.w);
        AnimationController fresh;
        fresh.addClip(makeClip(2, 10, {{"a", Keys{{}, {axisAngle(1, c.a0), q1}, {}}}}), "s");
        fresh.play("s", false, 0);
        fresh.getAnimationState("s")->setTime(0.025f);   // a quarter of the way
        fresh.bind(&root);
        fresh.sample();
        const core::Mat4x3& m = children[0].getTransform();
        for (int r = 0; r < 3; ++r)
            EXPECT_NEAR(std::sqrt(core::dot(m.row(r), m.row(r))), 1.0f, 1e-5f);
        // The short way round.
        float from = c.a0, to = c.a1;
        // From -2.0 to 2.5 is 4.5, more than half a turn, so the target becomes 2.5 - 6.283 =
        // -3.783 and the yaw has to fall instead of rise.
        if (to - from > kPi)
            to -= 2 * kPi;
        float yaw = yawOf(m);
        // The product is positive only if the yaw moved towards the target. The distance is
        // bounded by half the turn rather than pinned to a quarter, which leaves room for a blend
        // that does not turn at an even rate.
        EXPECT_GT((yaw - from) * (to - from), 0);
        EXPECT_LT(std::fabs(yaw - from), std::fabs(to - from) / 2);
    }
}

TEST_F(ControllerTest, TracksAndNodes)
{
    // "a" twice: positions and scales average over the two; "elsewhere" names no bound node.
    state("s",
          makeClip(1, 10,
                   {{"a", Keys{{{2, 0, 0}}, {}, {{1, 1, 1}}}},
                    {"a", Keys{{{0, 4, 0}}, {}, {{3, 3, 3}}}},
                    {"elsewhere", at(Vec3(9, 9, 9))}}),
          0, 1);
    children[1].setPosition(Vec3(5, 6, 7));
    controller.bind(&root);
    controller.sample();
    expectVec(position(0), Vec3(1, 2, 0), 1e-6f);
    expectRows(children[0].getTransform(), core::Mat3::makeScale(2, 2, 2), 1e-6f);
    expectVec(position(1), Vec3(5, 6, 7), 0);

    // Of two nodes of one name the last visited in pre-order wins.
    Node grandchild;
    grandchild.setName("a");
    grandchild.addTo(&children[2]);
    // Names are matched to nodes when binding, so the new node counts only after a second call. It
    // hangs below "c" and is therefore visited after the first "a".
    controller.bind(&root);
    children[0].setPosition(Vec3(0, 0, 0));
    controller.sample();
    expectVec(grandchild.getPosition(), Vec3(1, 2, 0), 1e-6f);
    expectVec(position(0), Vec3(0, 0, 0), 0);
}

// A placed node keeps each part of its transform that the clip has no keys for: position,
// rotation and scale apart, and the whole transform for a track of no keys at all.
TEST_F(ControllerTest, EmptyKeyArraysKeepTheNodesOwnPart)
{
    const Vec3 placed(0, 4, 0);
    // Vectors are rows, so the left factor applies first: scale, then turn. The unequal factors 1,
    // 2 and 3 make a swapped order visible.
    const core::Mat3 placedRows = core::Mat3::makeScale(1, 2, 3) * core::Mat3::makeRotationY(0.5f);
    const Vec3 keyed(1, 2, 3);
    const Quat turn = axisAngle(0, 0.7f);
    const core::Mat3 turned = core::Mat3::makeRotationX(0.7f);
    const core::Mat3 unscaled = core::Mat3::makeRotationY(0.5f);
    struct Case
    {
        const char* what;
        Keys keys;
        Vec3 position;
        core::Mat3 rows;
    };
    // A keyed rotation replaces the node's turn but keeps its scale, and a keyed scale does the
    // opposite, so the node's rows have to be split into the two factors.
    const Case cases[] = {
        {"rotation keys only", Keys{{}, {turn}, {}}, placed, core::Mat3::makeScale(1, 2, 3) * turned},
        {"position keys only", Keys{{keyed}, {}, {}}, keyed, placedRows},
        {"scale keys only", Keys{{}, {}, {{4, 4, 4}}}, placed, core::Mat3::makeScale(4, 4, 4) * unscaled},
        {"rotation and scale keys", Keys{{}, {turn}, {{4, 4, 4}}}, placed, core::Mat3::makeScale(4, 4, 4) * turned},
        {"no keys at all", Keys{}, placed, placedRows},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool twoKeys : {false, true}) {
            SCOPED_TRACE(twoKeys ? "two frames of keys" : "one key");
            Keys keys = c.keys;
            if (twoKeys) {
                for (auto* v : {&keys.positions, &keys.scales})
                    if (!v->empty())
                        v->push_back(v->front());
                if (!keys.rotations.empty())
                    keys.rotations.push_back(keys.rotations.front());
            }
            children[0].setTransform(core::Mat4x3(placedRows, placed));
            AnimationController fresh;
            fresh.addClip(makeClip(2, 10, {{"a", keys}}), "s");
            fresh.play("s", true, 0);
            fresh.getAnimationState("s")->setTime(0.05f);
            fresh.bind(&root);
            // Twice: what was kept is not worn away frame by frame.
            fresh.sample();
            fresh.sample();
            expectVec(position(0), c.position, 1e-5f);
            expectRows(children[0].getTransform(), c.rows, 1e-5f);
        }
    }

    // Blended with a state that keys the position, one that does not leaves it to the other.
    children[0].setTransform(core::Mat4x3(placedRows, placed));
    AnimationController blend;
    // Each state has a share of 0.5 but is alone in keying its part. The position must be the
    // whole (1, 2, 3), not the (0.5, 3, 1.5) halfway to the node's own (0, 4, 0).
    blend.addClip(makeClip(1, 10, {{"a", Keys{{keyed}, {}, {}}}}), "moving");
    blend.addClip(makeClip(1, 10, {{"a", Keys{{}, {turn}, {}}}}), "turning");
    blend.getAnimationState("moving")->setWeight(0.5f);
    blend.getAnimationState("moving")->setEnabled(true);
    blend.getAnimationState("turning")->setWeight(0.5f);
    blend.getAnimationState("turning")->setEnabled(true);
    blend.bind(&root);
    blend.sample();
    expectVec(position(0), keyed, 1e-5f);
    expectRows(children[0].getTransform(), core::Mat3::makeScale(1, 2, 3) * turned, 1e-5f);
}

TEST_F(ControllerTest, ZeroFramesEndTheWholeSample)
{
    state("moving", makeClip(1, 10, {{"a", at(Vec3(1, 1, 1))}}), 1, 1);
    state("empty", makeClip(0, 10, {{"b", at(Vec3(2, 2, 2))}}), 0, 1);
    // At weight 1 the upper layer would leave nothing for "empty" below it, and the clip without
    // frames would not come up for sampling.
    controller.getAnimationState("moving")->setWeight(0.5f);
    controller.bind(&root);
    controller.sample();
    expectVec(position(0), Vec3(0, 0, 0), 0);
    expectVec(position(1), Vec3(0, 0, 0), 0);
}

TEST_F(ControllerTest, ZeroFrameRates)
{
    // 0 frames per second: always frame 0, and never at the end.
    AnimationState* still = state("still", makeClip(10, 0, {{"a", ramp(10)}}), 0, 0, false);
    controller.play("still", false, 0);
    // Ten frames at rate 0 last infinitely long, so time 5 is not past the end, while the frame is
    // 5 * 0 = 0.
    still->setTime(5);
    controller.bind(&root);
    controller.update(0.5f);
    expectVec(position(0), Vec3(0, 0, 0), 0);
    EXPECT_TRUE(controller.isPlaying("still"));

    // No frames at no rate: the length is no number, so a looping state's wrapped time is none
    // either and no event fires; a state without frames also ends the whole sample.
    Animation* none = makeClip(0, 0, {});
    none->addEvent(0, "never");
    controller.addClip(none, "none");
    controller.play("none", true, 1);
    children[0].setPosition(Vec3(1, 1, 1));
    controller.update(0.5f);
    EXPECT_TRUE(std::isnan(none->getLength()));
    EXPECT_EQ(controller.getFiredEvents().size(), 0);
    expectVec(position(0), Vec3(1, 1, 1), 0);
}

TEST_F(ControllerTest, ZeroRotationSumIsNoTurn)
{
    // A quaternion of four zeros has no length to divide by, so the rotation has to fall back to
    // no turn while the position key still applies.
    state("s", makeClip(1, 10, {{"a", Keys{{{1, 2, 3}}, {{0, 0, 0, 0}}, {}}}}), 0, 1);
    controller.bind(&root);
    controller.sample();
    expectRows(children[0].getTransform(), core::Mat3(), 0);
    expectVec(position(0), Vec3(1, 2, 3), 0);
}

TEST_F(ControllerTest, StatesOfOneLayerKeepTheirListOrder)
{
    // The first sampled state sets each node's rotation sum, so the order of two states of one
    // layer shows: "first" with two tracks (90 degrees about Y, then no turn) before "second"
    // (90 degrees) blends to 45 degrees; the other way round it would be about 61.
    // A lower layer listed before them moves ahead of them in an unstable sort.
    const Quat quarter = axisAngle(1, kPi / 2);
    // The two states of layer 0 use up the whole weight of 1, so this one gets no share; its place
    // in the list is what counts.
    state("other", makeClip(1, 10, {{"b", at(Vec3(1, 0, 0))}}), -1, 0.5f);
    // While the first state sets the sum, its second track replaces its first, leaving no turn;
    // "second" then adds 90 degrees and the blend is 45. In the other order three keys add up to
    // (0, 1.414, 0, 2.414), a half angle of about 30.4 degrees.
    state("first", makeClip(1, 10, {{"a", Keys{{}, {quarter}, {}}}, {"a", Keys{{}, {Quat()}, {}}}}), 0, 0.5f);
    state("second", makeClip(1, 10, {{"a", Keys{{}, {quarter}, {}}}}), 0, 0.5f);
    controller.bind(&root);
    controller.sample();
    EXPECT_NEAR(yawOf(children[0].getTransform()), kPi / 4, 1e-5f);
}

TEST_F(ControllerTest, DestroyedNodesAreUnbound)
{
    std::unique_ptr<engine::Scene> scene(engine::Scene::createSimpleScene());
    Node* sceneRoot = scene->addNode();
    sceneRoot->setName("root");
    Node* gone = scene->addNode();
    gone->setName("a");
    gone->addTo(sceneRoot);
    state("s", makeClip(1, 10, {{"a", at(Vec3(1, 0, 0))}, {"root", at(Vec3(0, 1, 0))}}), 0, 1);
    controller.bind(sceneRoot);
    // The node is removed between bind and sample, so the controller must have let go of it by the
    // time the pose is written.
    scene->removeNode(gone, false);
    controller.sample();
    expectVec(sceneRoot->getPosition(), Vec3(0, 1, 0), 0);
}

TEST_F(ControllerTest, PlayCrossfadeAndStop)
{
    AnimationState* idle = state("idle", makeClip(10, 10, {}), 0, 0, false);
    AnimationState* walk = state("walk", makeClip(10, 10, {}), 0, 0, false);
    AnimationState* wave = state("wave", makeClip(10, 10, {}), 1, 0, false);

    EXPECT_TRUE(controller.play("idle", true, 0));
    EXPECT_TRUE(controller.play("wave", false, 1));
    EXPECT_TRUE(idle->getEnabled());
    EXPECT_EQ(idle->getWeight(), 1.0f);
    EXPECT_TRUE(idle->getLoop());
    EXPECT_TRUE(controller.isPlaying("wave"));

    // Duration 0: the next step ends both fades.
    EXPECT_TRUE(controller.crossfade("walk", 0, true, 0));
    EXPECT_EQ(walk->getWeight(), 0.0f);
    EXPECT_LT(idle->getFadeSpeed(), 0);
    controller.advance(0.01f);
    EXPECT_FALSE(idle->getEnabled());
    EXPECT_EQ(idle->getWeight(), 0.0f);
    EXPECT_EQ(idle->getFadeSpeed(), 0.0f);
    EXPECT_TRUE(walk->getEnabled());
    EXPECT_EQ(walk->getWeight(), 1.0f);
    EXPECT_EQ(walk->getFadeSpeed(), 0.0f);

    // Over half a second, in steps.
    EXPECT_TRUE(controller.crossfade("idle", 0.5f, true, 0));
    controller.advance(0.25f);
    EXPECT_FLOAT_EQ(idle->getWeight(), 0.5f);
    EXPECT_FLOAT_EQ(walk->getWeight(), 0.5f);
    // 0.25 + 0.3 runs past the fade's 0.5 s, so the rising weight has to stop at 1 and the
    // faded-out state is switched off.
    controller.advance(0.3f);
    EXPECT_EQ(idle->getWeight(), 1.0f);
    EXPECT_FALSE(walk->getEnabled());

    // An unknown name: crossfade changes nothing, play still stops its layer.
    EXPECT_FALSE(controller.crossfade("run", 1, true, 0));
    EXPECT_TRUE(idle->getEnabled());
    EXPECT_FALSE(controller.play("run", true, 0));
    EXPECT_FALSE(idle->getEnabled());
    EXPECT_TRUE(wave->getEnabled());

    controller.stop();
    EXPECT_FALSE(wave->getEnabled());
    EXPECT_FALSE(controller.isPlaying());
}

TEST_F(ControllerTest, UpdateShowsThePoseBeforeTheStep)
{
    AnimationState* s = state("s", makeClip(10, 10, {{"a", ramp(10)}}), 0, 0, false);
    controller.play("s", false, 0);
    controller.bind(&root);
    // Each call shows the time before its own step: 0, 0.6 and 1.2 s are frames 0, 6 and 12, the
    // last held at key 9.
    const float shown[] = {0, 6, 9};
    for (float x : shown) {
        controller.update(0.6f);
        EXPECT_NEAR(position(0).x, x, 1e-5f);
    }
    // Past its end after the third frame: shown once more at the end, then stopped.
    EXPECT_FALSE(s->getEnabled());
    EXPECT_FALSE(controller.isPlaying());
    // The third step finds 1.2 s past the one-second length and stops the state without adding its
    // 0.6 s.
    EXPECT_NEAR(s->getTime(), 1.2f, 1e-6f);
    children[0].setPosition(Vec3(3, 3, 3));
    controller.update(0.6f);
    expectVec(position(0), Vec3(3, 3, 3), 0);
}

std::vector<std::string> firedNames(const AnimationController& controller)
{
    std::vector<std::string> names;
    for (const engine::AnimationEvent& event : controller.getFiredEvents())
        names.push_back(event.name.c_str());
    return names;
}

TEST_F(ControllerTest, EventWindow)
{
    struct Case
    {
        const char* what;
        float time;
        float speed;
        bool loop;
        float weight;
        std::vector<std::string> fired;
    };
    // Events at 0.5 ("start") and 0.6 ("end") of a one-second clip, step 0.1 s.
    const Case cases[] = {
        {"the window's start fires, its end does not", 0.5f, 1, false, 1, {"start"}},
        {"a weight of 0 still reports", 0.5f, 1, false, 0, {"start"}},
        {"looping: wrapped first", 2.5f, 1, true, 1, {"start"}},
        {"twice the speed", 0.45f, 2, false, 1, {"start", "end"}},
        {"backwards: an empty window", 0.65f, -1, false, 1, {}},
        {"the step across a loop's end is not split", 0.95f, 8, true, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AnimationController fresh;
        Animation* clip = makeClip(10, 10, {});
        clip->addEvent(0.5f, "start");
        clip->addEvent(0.6f, "end");
        fresh.addClip(clip, "s");
        AnimationState* s = fresh.getAnimationState("s");
        s->setEnabled(true);
        s->setWeight(c.weight);
        s->setTime(c.time);
        s->setSpeed(c.speed);
        s->setLoop(c.loop);
        // The window runs from the time up to, not including, time + speed * 0.1. Speed 2 from
        // 0.45 covers 0.45 to 0.65 and so both events; speed -1 from 0.65 ends at 0.55, before it
        // starts. Looping 2.5 is wrapped to 0.5 first, while 0.95 with speed 8 ends at 1.75 and is
        // not wrapped again to find the events of the next round.
        fresh.advance(0.1f);
        EXPECT_EQ(firedNames(fresh), c.fired);
        // The stored time is not wrapped: the looping case goes from 2.5 to 2.6.
        EXPECT_FLOAT_EQ(s->getTime(), c.time + c.speed * 0.1f);
    }
}

TEST_F(ControllerTest, FiredEventsOutliveTheirClip)
{
    Animation* clip = makeClip(10, 10, {});
    clip->addEvent(0, "step");
    AnimationState* s = state("s", clip, 0, 1);
    controller.advance(0.1f);
    ASSERT_EQ(controller.getFiredEvents().size(), 1);
    // Emptying and refilling the clip's event list would overwrite whatever a fired event still
    // referred to there, so the reported events have to be copies.
    clip->removeEvents();
    for (int i = 0; i < 10; ++i)
        clip->addEvent(static_cast<float>(i), "other");
    EXPECT_EQ(std::string(controller.getFiredEvents()[0].name.c_str()), "step");
    // The state's clip replaced: the old one goes with its last reference.
    controller.addClip(makeClip(10, 10, {}), "s");
    EXPECT_NE(s->getAnimation(), clip);
    EXPECT_EQ(std::string(controller.getFiredEvents()[0].name.c_str()), "step");
    EXPECT_EQ(controller.getFiredEvents()[0].time, 0.0f);
}

} // namespace
