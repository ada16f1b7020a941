/*
 * Checks how animation clips are read, cached and refused, and how their events and interned node
 * names behave. The tests describe a clip as plain records, let the writer turn it into bytes, and
 * either parse these from memory or put them in a temporary directory and load them by source
 * name. The cases of bad input start from the same good clip and spoil one thing in it, so that a
 * failure points at that thing. Loaded clips and node names go into engine-wide tables, so checks
 * on those count from a size taken beforehand.
 */
#include "core/src/ByteArrayInputStream"
#include "core/src/FileSystem"
#include "core/src/SharedPtr"
#include "engine/assets/Animation.h"
#include "engine/assets/AssetProcessor.h"
#include "support/AnimWriter.h"
#include "support/DebugCapture.h"
#include "support/MalformedInput.h"
#include "support/Messages.h"
#include "support/StateGuard.h"
#include "support/TempDir.h"
#include "support/engine/RegistryGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

using engine::Animation;
using testing_support::AnimTrackRecord;
using testing_support::AnimWriter;
using testing_support::messageOf;
using Type = engine::AssetProcessor::AssetType;

namespace {

// Reads a clip straight from memory, past the file look-up and the cache, so the clip has an empty
// file name. The caller owns the result, and an exception from the reader passes through.
std::unique_ptr<Animation> parse(const std::string& bytes)
{
    core::ByteArrayInputStream in(bytes.data(), static_cast<int>(bytes.size()));
    return std::unique_ptr<Animation>(Animation::read(in));
}

// Two tracks: "hip" with three position keys and one rotation, "knee" with nothing but scales.
AnimWriter walkClip()
{
    AnimWriter w;
    w.name = "walk";
    w.framesPerSecond = 30;
    w.frameCount = 3;
    AnimTrackRecord hip;
    hip.node = "hip";
    hip.positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    // A quaternion of length one: 0.36 + 0.64 = 1.
    hip.rotations = {{0, 0.6f, 0, 0.8f}};
    AnimTrackRecord knee;
    knee.node = "knee";
    // Nine different values, so that a mixed-up axis or key shows: the z of the second key can
    // only be 6.
    knee.scales = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    w.tracks = {hip, knee};
    return w;
}

// Files in a fresh current directory, with the "fbx" pass-through to ".animation".
class AnimationTest : public ::testing::Test
{
protected:
    // The pass-through turns walk.fbx into walk.animation without converting, so a test writes the
    // native file itself and no .fbx has to exist.
    void SetUp() override
    {
        core::FileSystem::setCurrentDirectory(dir.path().c_str());
        engine::registerAssetProcessor(Type::Animation, "fbx", "animation");
    }

    // Members go in reverse order: the directory first, then the registry guard, the state guard
    // last.
    testing_support::StateGuard state;
    testing_support::RegistryGuard guard;
    testing_support::TempDir dir;
};

TEST_F(AnimationTest, LoadReadsTheNativeFileAndCachesBySourceName)
{
    dir.write("walk.animation", walkClip().bytes());
    core::SharedPtr<Animation> first(Animation::load("walk.fbx"));
    ASSERT_TRUE(first);
    EXPECT_EQ(std::string(first->getFileName().c_str()), "walk.fbx");
    EXPECT_EQ(std::string(first->getName().c_str()), "walk");
    EXPECT_EQ(first->getFramesPerSecond(), 30.0f);
    EXPECT_EQ(first->getFrameCount(), 3);
    EXPECT_EQ(first->getLength(), 3.0f / 30.0f);

    const core::Array<engine::AnimationTrack*>& tracks = first->getTracks();
    ASSERT_EQ(tracks.size(), 2);
    EXPECT_EQ(std::string(tracks[0]->nodeName.c_str()), "hip");
    ASSERT_EQ(tracks[0]->positions.size(), 3);
    EXPECT_EQ(tracks[0]->positions[2].x, 2.0f);
    ASSERT_EQ(tracks[0]->rotations.size(), 1);
    EXPECT_EQ(tracks[0]->rotations[0].y, 0.6f);
    EXPECT_EQ(tracks[0]->rotations[0].w, 0.8f);
    EXPECT_EQ(tracks[0]->scales.size(), 0);
    EXPECT_EQ(tracks[1]->positions.size(), 0);
    ASSERT_EQ(tracks[1]->scales.size(), 3);
    EXPECT_EQ(tracks[1]->scales[1].z, 6.0f);
    // The track's index has to lead to its own node in the shared name table.
    EXPECT_EQ(std::string(engine::g_animationNodeNames[tracks[1]->nodeIndex].c_str()), "knee");

    // Held: the same object, however often it is asked for.
    EXPECT_EQ(Animation::load("walk.fbx"), first.get());

    // Another spelling is another name: read again, through the letter-case fallback.
    testing_support::DebugCapture capture;
    // The extension is swapped before the look-up, so the name that misses is WALK.animation and
    // the warning quotes that one. The capture has to be in place before this load.
    core::SharedPtr<Animation> other(Animation::load("WALK.fbx"));
    EXPECT_NE(other.get(), first.get());
    EXPECT_EQ(std::string(other->getFileName().c_str()), "WALK.fbx");
    EXPECT_EQ(capture.count("WARNING! 'WALK.animation' found as"), 1) << capture.text();

    // Once released, the next load reads the file anew.
    first.reset();
    AnimWriter changed = walkClip();
    changed.name = "walk2";
    dir.write("walk.animation", changed.bytes());
    // Were the old clip still listed, this would return it and the name would still be "walk". The
    // clip held by "other" is a separate object and does not keep the first one alive.
    core::SharedPtr<Animation> again(Animation::load("walk.fbx"));
    EXPECT_EQ(std::string(again->getName().c_str()), "walk2");
}

// Every case has to throw its exact message and leave the list of loaded clips at its old size; a
// half-read clip left there could be handed out by a later load.
TEST_F(AnimationTest, FailuresLeaveNothingListed)
{
    struct Case
    {
        const char* what;
        std::string bytes;   // written as bad.animation unless empty
        const char* load;
        std::string message;
    };
    AnimWriter version1 = walkClip();
    version1.version = 1;
    AnimWriter otherMagic = walkClip();
    otherMagic.magic = 0x4853454D;
    AnimWriter negativeName = walkClip();
    // A negative length and one past the end fail differently: the message for the first names no
    // file, the one for 1000 does.
    negativeName.nameLength = -1;
    AnimWriter longName = walkClip();
    longName.nameLength = 1000;
    AnimWriter manyTracks = walkClip();
    // The largest signed 32-bit count has to end in the same read error as a short file.
    manyTracks.trackCount = 0x7fffffff;
    AnimWriter manyKeys = walkClip();
    // At 16 bytes a rotation this count asks for 2^33 bytes, which would wrap to 0 in 32-bit
    // arithmetic and pass a careless size check.
    manyKeys.tracks[0].rotationCount = 0x20000000;
    std::string truncated = walkClip().bytes();
    truncated.resize(truncated.size() - 1);
    // Errors from reading name the native file, not the source that was asked for.
    const std::string readFailed = "Read failed on file bad.animation";
    const Case cases[] = {
        {"version 1", version1.bytes(), "bad.fbx", "Invalid file version (expected v2, got v1): bad.animation"},
        {"magic", otherMagic.bytes(), "bad.fbx", "Invalid file format: bad.animation"},
        {"negative name length", negativeName.bytes(), "bad.fbx", "not enough bytes to read"},
        {"name past the end", longName.bytes(), "bad.fbx", readFailed},
        {"track count", manyTracks.bytes(), "bad.fbx", readFailed},
        {"key count", manyKeys.bytes(), "bad.fbx", readFailed},
        {"truncated", truncated, "bad.fbx", readFailed},
        {"no processor", "", "bad.dae", "Could not find asset processor for file: bad.dae"},
        {"no native file", "", "missing.fbx", "File not found: missing.animation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The last two cases write nothing. The bad.animation left by the case before does not
        // matter to them, as they fail on other names.
        if (!c.bytes.empty())
            dir.write("bad.animation", c.bytes);
        int listed = engine::g_animations.size();
        EXPECT_EQ(messageOf([&] { Animation::load(c.load); }), c.message);
        EXPECT_EQ(engine::g_animations.size(), listed);
    }
}

TEST(AnimationFormat, EdgeCases)
{
    testing_support::RegistryGuard guard;

    // One rotation key beside three position keys, and two tracks on one node.
    AnimWriter w = walkClip();
    w.tracks[1].node = "hip";
    std::unique_ptr<Animation> clip = parse(w.bytes());
    ASSERT_EQ(clip->getTracks().size(), 2);
    // Interning gives equal names one index, so the tracks stay two but share their node.
    EXPECT_EQ(clip->getTracks()[0]->nodeIndex, clip->getTracks()[1]->nodeIndex);
    EXPECT_EQ(clip->getFileName().length(), 0);

    // Counts of 0 or less read nothing.
    AnimWriter negative = walkClip();
    // The keys go as well as the count, so that the rotations follow directly. Finding one
    // rotation below shows that the reader stayed in step after the negative count.
    negative.tracks[0].positionCount = -5;
    negative.tracks[0].positions.clear();
    negative.tracks[1].scaleCount = 0;
    negative.tracks[1].scales.clear();
    std::unique_ptr<Animation> empty = parse(negative.bytes());
    EXPECT_EQ(empty->getTracks()[0]->positions.size(), 0);
    EXPECT_EQ(empty->getTracks()[0]->rotations.size(), 1);
    EXPECT_EQ(empty->getTracks()[1]->scales.size(), 0);

    // Lengths in single precision: infinite at 0 frames per second, 0 without frames.
    clip->setFramesPerSecond(0);
    EXPECT_TRUE(std::isinf(clip->getLength()));
    clip->setFramesPerSecond(25);
    clip->setFrameCount(0);
    EXPECT_EQ(clip->getLength(), 0.0f);
    clip->setFrameCount(7);
    EXPECT_EQ(clip->getLength(), 7.0f / 25.0f);
}

// An event is a duplicate only if both time and name match, letter case included: of four
// additions three stay. They keep the order they were added in, so the one at 0.25 comes last.
TEST(AnimationEvents, NoDuplicatesOfTimeAndName)
{
    testing_support::RegistryGuard guard;
    Animation clip;
    clip.addEvent(0.5f, "step");
    clip.addEvent(0.5f, "step");
    clip.addEvent(0.5f, "Step");
    clip.addEvent(0.25f, "step");
    const core::Array<engine::AnimationEvent>& events = clip.getEvents();
    ASSERT_EQ(events.size(), 3);
    EXPECT_EQ(std::string(events[0].name.c_str()), "step");
    EXPECT_EQ(std::string(events[1].name.c_str()), "Step");
    EXPECT_EQ(events[2].time, 0.25f);
    clip.removeEvents();
    EXPECT_EQ(clip.getEvents().size(), 0);
    // Removing the events also frees their pairs of time and name for use again.
    clip.addEvent(0.5f, "step");
    EXPECT_EQ(clip.getEvents().size(), 1);
}

TEST(AnimationNodeNames, InternedOnceAndOnlyGrowing)
{
    // Indexes count from the size found here, as earlier tests may have added names. The three
    // names below must not be in the table yet, or the sums would not work out.
    int before = engine::g_animationNodeNames.size();
    int spine = engine::internAnimationNodeName("intern-test-spine");
    EXPECT_EQ(spine, before);
    EXPECT_EQ(engine::internAnimationNodeName("intern-test-spine"), spine);
    // Same bytes, same length only.
    EXPECT_EQ(engine::internAnimationNodeName("intern-test-spin"), spine + 1);
    EXPECT_EQ(engine::internAnimationNodeName("intern-test-Spine"), spine + 2);
    EXPECT_EQ(engine::g_animationNodeNames.size(), before + 3);
    EXPECT_EQ(std::string(engine::g_animationNodeNames[spine].c_str()), "intern-test-spine");
}

TEST(AnimationFormat, MalformedInput)
{
    // Parsing interns node names, so even a damaged clip can add to the shared table.
    testing_support::RegistryGuard guard;
    const std::string valid = walkClip().bytes();
    // A clip cut at any length has to throw: the reader may not accept a count without the bytes
    // behind it.
    testing_support::expectEveryPrefixThrows(valid, [](const std::string& bytes) { parse(bytes); });
    testing_support::mutateAndParse(valid, 3000, 23, [](const std::string& bytes) { parse(bytes); });
}

} // namespace
