// Animation, AnimationController and AnimationState from Lua, on ANIM files written by the
// tests.
#include "support/AnimWriter.h"
#include "support/ReferenceCounts.h"
#include "support/engine/BindingTest.h"

namespace {

using testing_support::AnimTrackRecord;
using testing_support::AnimWriter;
using testing_support::BindingTest;

// "walk.fbx" and "run.fbx" read as the ".animation" files beside them.
class AnimationBindingTest : public BindingTest
{
protected:
    // Writes two good clips and two broken ones for the tests to load. The base set-up runs first,
    // and the numbers chosen here come back in the expected results, so changing a rate, frame
    // count or key means changing those too.
    void SetUp() override
    {
        BindingTest::SetUp();
        // Maps the source extension to the file that is read, which is why errors about a missing
        // or broken "x.fbx" name "x.animation". No .fbx file is ever written here.
        engine::registerAssetProcessor(engine::AssetProcessor::AssetType::Animation, "fbx", "animation");
        AnimWriter walk;
        walk.name = "walk";
        walk.framesPerSecond = 15;
        // 30 frames at 15 per second make the length of 2 seconds that the first clip case
        // expects.
        walk.frameCount = 30;
        AnimTrackRecord hip;
        hip.node = "hip";
        // A single key leaves nothing to interpolate, so any sampled time gives exactly (1, 2, 3)
        // and the node test can compare floats for equality.
        hip.positions = {core::Vec3(1, 2, 3)};
        hip.rotations = {core::Quat()};
        hip.scales = {core::Vec3(1, 1, 1)};
        walk.tracks.push_back(hip);
        m_files.write("walk.animation", walk.bytes());
        AnimWriter run;
        run.name = "run";
        m_files.write("run.animation", run.bytes());
        // Four bytes that are not the expected magic, so the load stops at the format check.
        m_files.write("bad.animation", "ANIX");
        // The start of a good file: it passes the magic check and then runs out of data, which
        // gives the read error instead of the format error.
        m_files.write("short.animation", walk.bytes().substr(0, 20));
    }
};

TEST_F(AnimationBindingTest, ClipPropertiesAndEvents)
{
    // The cases run in order and share the global a that the first one loads. "written" leaves it
    // at 10 frames per second and 5 frames, hence 5 / 10 = 0.5, so "events" first restores 15 and
    // 30. There, advancing by 0.5 passes all three events, yet "step" is reported once although
    // added twice, and before "lift" although its time is later. With no event passed, getEvents
    // gives nil, not an empty table.
    expectCases({
        {"as loaded", "a = Animation.load('walk.fbx') return a.Name, a.FramesPerSecond, a:getFrameCount(), a.Length, "
                      "a:getFilename()",
         "walk, 15, 30, 2, walk.fbx"},
        {"written", "a.Name = 'stroll' a:setFramesPerSecond(10) a.FrameCount = 5 return a:getName(), a:getLength()",
         "stroll, 0.5"},
        {"Length is read only", "a.Length = 3", "error: internal error: property accessor not found"},
        {"not a property", "a.Speed = 3", "error: attempt to set invalid property 'Speed'"},
        {"a missing file", "Animation.load('gone.fbx')", "error: gone.animation"},
        {"no processor", "Animation.load('walk.anim')", "error: Could not find asset processor for file: walk.anim"},
        {"a bad magic", "Animation.load('bad.fbx')", "error: Invalid file format: bad.animation"},
        {"a short file", "Animation.load('short.fbx')", "error: Read failed on file short.animation"},
        {"events", R"(
            local c = AnimationController.create()
            local before = c:getEvents()
            a:setFramesPerSecond(15) a:setFrameCount(30)
            a:addEvent(0.25, 'step') a:addEvent(0.1, 'lift') a:addEvent(0.25, 'step')
            c:addClip(a, 'walk') c:play('walk')
            c:advance(0.5)
            return before, table.concat(c:getEvents(), ' '))",
         "nil, step lift"},
        {"events removed", "a:removeEvents() local c = AnimationController.create() c:addClip(a, 'w') c:play('w') "
                           "c:advance(1) return c:getEvents()",
         "nil"},
    });
}

// Each load is a new proxy with its own count, also of a cached clip.
TEST_F(AnimationBindingTest, TwoLoadsAreTwoProxiesOfOneClip)
{
    ASSERT_EQ(run("a = Animation.load('walk.fbx') b = Animation.load('walk.fbx')"), "");
    engine::Animation* a = globalObject<engine::Animation>("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(globalObject<engine::Animation>("b"), a);
    // One reference for each proxy: the second load found the same clip, and nothing else holds a
    // counted reference to it.
    EXPECT_EQ(testing_support::referenceCount(a), 2);
    // Lua compares the two proxies, not the clip behind them, so scripts cannot use == to tell
    // whether two loads gave the same clip.
    EXPECT_EQ(evaluate("return a == b"), "false");
}

TEST_F(AnimationBindingTest, StatesByIndexAndName)
{
    // The order of adding fixes the indices, which count from 1: walk is 1 and run is 2, so 0 and
    // 3 are the nearest invalid ones.
    ASSERT_EQ(run("c = AnimationController.create() c:addClip(Animation.load('walk.fbx'), 'walk') "
                  "c:addClip(Animation.load('run.fbx'), 'run')"),
              "");
    // These cases also build on each other through the global c. The refused play with a number
    // for loop must leave walk untouched, since "a new state" then expects it disabled with weight
    // 0. "state properties" sets Time 0.5 and Speed 2, so advancing by 0.25 moves Time to 0.5 +
    // 0.25 * 2 = 1, while the call returns the unscaled 0.25. The last case disposes of c, so any
    // new case that uses it has to go before that one.
    expectCases({
        {"count", "return c:getAnimationStateCount()", "2"},
        {"first by index", "return c:getAnimationState(1).Name", "walk"},
        {"last by index is the one by name", "return c:getAnimationState(2) == c:getAnimationState('run')", "true"},
        {"index 0", "c:getAnimationState(0)", "error: invalid animation state index"},
        {"index past the count", "c:getAnimationState(3)", "error: invalid animation state index"},
        {"unknown name", "return c:getAnimationState('swim')", "nil"},
        {"play an unknown name", "c:play('swim')", "error: invalid animation state swim"},
        {"crossfade to an unknown name", "c:crossfade('swim', 1)", "error: invalid animation state swim"},
        {"loop must be a boolean", "c:play('walk', 1)", "error: boolean expected, got number"},
        {"a new state", "local s = c:getAnimationState('walk') return s.Enabled, s.Weight, s.Speed, s.Layer, s.Loop",
         "false, 0, 1, 0, false"},
        {"state properties", R"(
            local s = c:getAnimationState('walk')
            s.Time = 0.5 s.Weight = 0.25 s.Speed = 2 s.Layer = 3 s.Loop = true s.Enabled = true
            return s:getTime(), s:getWeight(), s:getSpeed(), s:getLayer(), s:getLoop(), s:getEnabled())",
         "0.5, 0.25, 2, 3, true, true"},
        {"advance returns dt", "local s = c:getAnimationState('walk') local dt = s:advance(0.25) return dt, s.Time",
         "0.25, 1"},
        {"Name is read only", "c:getAnimationState('walk').Name = 'x'", "error: internal error: property accessor not found"},
        {"the state's clip", "local s = c:getAnimationState('run') local w = Animation.load('walk.fbx') "
                             "s.Animation = w return s:getAnimation() == w, s.Animation:getName()",
         "true, walk"},
        {"a clip is required", "c:getAnimationState('run'):setAnimation(nil)", "error: Animation expected, got nil"},
        {"a state outlives its controller's proxy", "local s = c:getAnimationState(1) c:dispose() collectgarbage() "
                                                    "return s:getName()",
         "walk"},
    });
}

TEST_F(AnimationBindingTest, PlayOnALayerKeepsTheOtherLayers)
{
    // Each case makes its own controller, so their order is free. The third argument of play is
    // the layer: jog on layer 1 replaces run there, while walk on layer 0 plays on. isPlaying
    // without a name asks about any state. After crossfade the new state is already enabled but
    // still at weight 0, because no time has been advanced.
    expectCases({
        {"layers", R"(
            local c = AnimationController.create()
            c:addClip(Animation.load('walk.fbx'), 'walk') c:addClip(Animation.load('run.fbx'), 'run')
            c:addClip(Animation.load('run.fbx'), 'jog')
            c:play('walk', true, 0) c:play('run', true, 1)
            local both = c:isPlaying('walk') and c:isPlaying('run')
            c:play('jog', true, 1)
            return both, c:isPlaying('walk'), c:isPlaying('run'), c:isPlaying('jog'), c:isPlaying())",
         "true, true, false, true, true"},
        {"crossfade", R"(
            local c = AnimationController.create()
            c:addClip(Animation.load('walk.fbx'), 'walk') c:addClip(Animation.load('run.fbx'), 'run')
            c:play('walk', true) c:crossfade('run', 1, true)
            local run = c:getAnimationState('run')
            return run.Enabled, run.Weight)",
         "true, 0"},
        {"stop", "local c = AnimationController.create() c:addClip(Animation.load('walk.fbx'), 'walk') "
                 "c:play('walk', true) c:stop() return c:isPlaying()",
         "false"},
    });
}

// The controller moves the node of the bound tree whose name the track gives.
TEST_F(AnimationBindingTest, UpdateMovesTheBoundNode)
{
    // Made before the script runs, so that testNode finds the tree; the track's node name "hip"
    // matches this child of the bound root.
    engine::Node* hip = node("root/hip");
    ASSERT_EQ(run(R"(
        c = AnimationController.create()
        c:bind(testNode('root'))
        c:addClip(Animation.load('walk.fbx'), 'walk')
        c:play('walk', true)
        c:update(0.1))"),
              "");
    // Read from the C++ node, not through Lua, to show that update wrote to the scene node itself.
    core::Vec3 position = hip->getPosition();
    EXPECT_EQ(position.x, 1.0f);
    EXPECT_EQ(position.y, 2.0f);
    EXPECT_EQ(position.z, 3.0f);
    // A Mesh is also a bound object, so this checks that bind tests the object's type and doesn't
    // accept just any userdata.
    EXPECT_EQ(evaluate("c:bind(Mesh.create())"), "error: test.lua:1: bad argument #1 to 'bind' (Node expected, got userdata)");
}

} // namespace
