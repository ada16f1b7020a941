/*
 * Drives the timer and the process-wide profiler with a hand-moved clock, so block and frame times
 * can be predicted exactly up to rounding. The fixtures install that clock and put the old tick
 * source back afterwards. A typical test begins a sampled frame, advances the clock inside and
 * between blocks, ends the frame and then reads the results. Blocks outlive their frame and their
 * test, so tests look up their own blocks by name pointer and do not assume that the list starts
 * empty.
 */
#include "core/src/Platform"
#include "core/src/Profiler"
#include "core/src/Timer"
#include "support/MemoryLimit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

using core::Profiler;
using core::ProfilerBlock;

namespace {

// The fake clock: nanoseconds that only move when a test says so, and never backwards, so
// the process-wide profiler sees one steady clock across tests.
int64_t g_now = 1000000000000;

int64_t fakeTicks()
{
    return g_now;
}

void advance(double seconds)
{
    // Rounds to the nearest nanosecond, since a product such as 0.001 * 1e9 need not be exact in
    // binary. A 60th of a second becomes 16666667 ns.
    g_now += static_cast<int64_t>(std::llround(seconds * 1e9));
}

// In seconds: 20 microseconds, well below the 1 ms that is the shortest block or gap the tests
// compare with it.
const double kTolerance = 2e-5;

// Swaps the tick source for the fake clock during one test. As a base class it is constructed
// before the derived fixture and destroyed after it, so the derived constructor and destructor
// both still run on fake time.
class FakeClock : public ::testing::Test
{
protected:
    FakeClock() : m_previous(core::setTickSource(&fakeTicks)) {}
    ~FakeClock() override { core::setTickSource(m_previous); }

private:
    core::TickSource m_previous;
};

// Adds a known profiler state to the fake clock: no drawing function at the start, and no sampled
// frame left open at the end. The helpers are static because the profiler is reached only through
// static calls.
class ProfilerTest : public FakeClock
{
protected:
    ProfilerTest() : m_previousDraw(Profiler::setDrawTextFunction(nullptr))
    {
        // The profiler's clock starts on first use: here, on the fake clock.
        Profiler::getCountdown();
    }

    ~ProfilerTest() override
    {
        // Leave no frame being recorded for the next test.
        advance(0.01);
        // Begins frames until one is not sampled. If the test ended in an unsampled frame, the
        // loop does nothing.
        while (Profiler::isSampled())
            Profiler::beginFrame();
        Profiler::setDrawTextFunction(m_previousDraw);
    }

    // A second of nothing is always more than the countdown.
    static void beginSampledFrame()
    {
        advance(1.0);
        Profiler::beginFrame();
        // A failed ASSERT returns only from this helper, so the calling test would carry on after
        // the failure is recorded.
        ASSERT_TRUE(Profiler::isSampled());
    }

    // The next frame at 60 frames per second that is not sampled.
    static void beginUnsampledFrame()
    {
        // Begins at least one frame even if the current one is already unsampled, and passes over
        // a frame that happens to be due for sampling.
        do {
            advance(1.0 / 60);
            Profiler::beginFrame();
        } while (Profiler::isSampled());
    }

    // Finds a block by comparing name pointers, not texts, as the profiler does. Returns null when
    // the block was never recorded. The pointer leads into the profiler's own list, so tests look
    // the block up again for each check instead of keeping it while new blocks are added.
    static const ProfilerBlock* block(const char* name)
    {
        for (const ProfilerBlock& b : Profiler::getBlocks()) {
            if (b.name == name)
                return &b;
        }
        return nullptr;
    }

    // The clock moves only between begin and end, so the block lasts exactly the given time.
    static void timedBlock(const char* name, double seconds)
    {
        Profiler::beginBlock(name);
        advance(seconds);
        Profiler::endBlock();
    }

private:
    Profiler::DrawTextFunction m_previousDraw;
};

// Non-constant arrays: distinct addresses for equal texts.
char kFirst[] = "First";
char kSecond[] = "Second";
char kOuter[] = "Outer";
char kInner[] = "Inner";
char kRecursive[] = "Recursive";
// Two arrays with the same text must count as two blocks. Equal string literals would not do here,
// because the compiler may store them once and give both the same address.
char kSameA[] = "Same";
char kSameB[] = "Same";
char kUnsampled[] = "Unsampled";
char kScoped[] = "Scoped";
char kDrawn[] = "Drawn";
char kAbsent[] = "Absent";

// One line received from the profiler's draw call. The text is copied, so it stays valid whatever
// buffer the profiler formatted it in.
struct DrawnLine
{
    std::string text;
    float x, y;
    core::Color color;
};

// Global because the drawing callback is a plain function pointer and cannot carry state. Tests
// clear it before each draw they check.
std::vector<DrawnLine> g_drawn;

void recordLine(const char* text, const core::Vec2& position, const core::Color& color)
{
    g_drawn.push_back(DrawnLine{text, position.x, position.y, color});
}

// Gives a block's position in the list, which is also the number of its drawn line, or -1 if it is
// not there.
int indexOf(const char* name)
{
    const core::Array<ProfilerBlock>& blocks = Profiler::getBlocks();
    for (int i = 0; i < blocks.size(); ++i) {
        if (blocks[i].name == name)
            return i;
    }
    return -1;
}

} // namespace

TEST_F(FakeClock, TimerMeasuresElapsedAndDeltaTime)
{
    core::Timer timer;
    // Exact equality holds because the fake clock stands still between construction and this
    // reading.
    EXPECT_EQ(0.0f, timer.getElapsedTime());
    advance(1.5);
    EXPECT_NEAR(1.5, timer.getElapsedTime(), 1e-6);
    EXPECT_NEAR(1.5, timer.getDeltaTime(), 1e-6);
    advance(0.25);
    // Each delta counts from the previous delta reading, hence 1.5, 0.25 and then 0, while the
    // elapsed time runs on from the start to 1.75.
    EXPECT_NEAR(0.25, timer.getDeltaTime(), 1e-6);
    EXPECT_NEAR(0.0, timer.getDeltaTime(), 1e-6);
    EXPECT_NEAR(1.75, timer.getElapsedTime(), 1e-6);

    // A reset restarts both readings, so the next elapsed time and the next delta are both 0.5.
    timer.reset();
    advance(0.5);
    EXPECT_NEAR(0.5, timer.getElapsedTime(), 1e-6);
    EXPECT_NEAR(0.5, timer.getDeltaTime(), 1e-6);

    // An offset is taken from every reading; the first delta is still the time since the start.
    timer.start(2.0f);
    EXPECT_NEAR(-2.0, timer.getElapsedTime(), 1e-6);
    advance(3.0);
    // Three seconds after the start, less the offset of 2, leaves 1; the delta ignores the offset
    // and gives 3.
    EXPECT_NEAR(1.0, timer.getElapsedTime(), 1e-6);
    EXPECT_NEAR(3.0, timer.getDeltaTime(), 1e-6);
}

// Uses no fixture and so runs on the real clock. The bound is a little below the 20 ms slept, to
// leave room for timing differences.
TEST(Timer, RealClockMovesForward)
{
    core::Timer timer;
    core::sleep(20);
    EXPECT_GE(timer.getElapsedTime(), 0.015f);
}

TEST_F(ProfilerTest, SamplesOneFrameInEveryHalfSecond)
{
    beginSampledFrame();
    // After a whole second without frames the countdown must again lie within one half-second
    // period, so a long pause leaves no backlog of samples.
    EXPECT_GE(Profiler::getCountdown(), 0.0f);
    EXPECT_LT(Profiler::getCountdown(), 0.5f);
    std::vector<int> sampledFrames;
    for (int frame = 1; frame <= 600; ++frame) {
        advance(1.0 / 60);
        Profiler::beginFrame();
        if (Profiler::isSampled()) {
            sampledFrames.push_back(frame);
            EXPECT_GE(Profiler::getCountdown(), 0.0f);
            EXPECT_LT(Profiler::getCountdown(), 0.5f);
        }
        Profiler::endFrame();
    }
    // 600 frames at 60 per second last 10 seconds, which makes about 20 samples, 30 frames apart.
    // One is allowed for where the first falls, and one frame either way for rounding.
    ASSERT_GE(sampledFrames.size(), 19u);
    for (size_t i = 1; i < sampledFrames.size(); ++i) {
        int gap = sampledFrames[i] - sampledFrames[i - 1];
        EXPECT_GE(gap, 29);
        EXPECT_LE(gap, 31);
    }

    // An unsampled frame records nothing.
    beginUnsampledFrame();
    timedBlock(kUnsampled, 0.001);
    EXPECT_EQ(nullptr, block(kUnsampled));
}

TEST_F(ProfilerTest, AnEmptyFrameIsAllUnclassified)
{
    beginSampledFrame();
    advance(0.010);
    Profiler::endFrame();
    EXPECT_NEAR(0.010, Profiler::getFrameTime(), kTolerance);
    EXPECT_NEAR(0.010, Profiler::getUnclassified(), kTolerance);
    // Blocks recorded by earlier tests may still be listed, but a new sampled frame must have set
    // their counts and times to zero.
    for (const ProfilerBlock& b : Profiler::getBlocks()) {
        EXPECT_EQ(0, b.count) << b.name;
        EXPECT_EQ(0.0f, b.time) << b.name;
    }
}

TEST_F(ProfilerTest, SequentialBlocksLeaveTheGapsUnclassified)
{
    beginSampledFrame();
    advance(0.001);
    timedBlock(kFirst, 0.002);
    advance(0.003);
    timedBlock(kSecond, 0.004);
    advance(0.005);
    Profiler::endFrame();
    // Stops the test here if a block is missing, since the checks below dereference the results.
    ASSERT_NE(nullptr, block(kFirst));
    ASSERT_NE(nullptr, block(kSecond));
    EXPECT_EQ(1, block(kFirst)->count);
    EXPECT_NEAR(0.002, block(kFirst)->time, kTolerance);
    EXPECT_NEAR(0.004, block(kSecond)->time, kTolerance);
    // The gaps are 1 + 3 + 5 = 9 ms; with the blocks' 2 + 4 ms the frame is 15 ms long.
    EXPECT_NEAR(0.009, Profiler::getUnclassified(), kTolerance);
    EXPECT_NEAR(0.015, Profiler::getFrameTime(), kTolerance);

    // The next sampled frame keeps the blocks, with count 0 where they were not begun.
    beginSampledFrame();
    timedBlock(kSecond, 0.001);
    Profiler::endFrame();
    EXPECT_EQ(0, block(kFirst)->count);
    EXPECT_EQ(0.0f, block(kFirst)->time);
    EXPECT_EQ(1, block(kSecond)->count);
    EXPECT_LT(indexOf(kFirst), indexOf(kSecond));
}

TEST_F(ProfilerTest, NestedBlocksIncludeTheirChildren)
{
    beginSampledFrame();
    advance(0.001);
    Profiler::beginBlock(kOuter);
    // Unclassified time must stand still while any block is open, so the value read here must be
    // unchanged after the inner block has closed, with the outer one still open.
    float before = Profiler::getUnclassified();
    advance(0.002);
    timedBlock(kInner, 0.003);
    EXPECT_EQ(before, Profiler::getUnclassified());
    advance(0.004);
    Profiler::endBlock();
    advance(0.005);
    Profiler::endFrame();
    // The outer block lasts 2 + 3 + 4 = 9 ms, with the inner 3 ms counted in both blocks. Only the
    // 1 ms before and the 5 ms after it are unclassified.
    EXPECT_NEAR(0.009, block(kOuter)->time, kTolerance);
    EXPECT_NEAR(0.003, block(kInner)->time, kTolerance);
    EXPECT_NEAR(0.006, Profiler::getUnclassified(), kTolerance);
}

TEST_F(ProfilerTest, ARecursiveBeginRestartsTheBlock)
{
    beginSampledFrame();
    Profiler::beginBlock(kRecursive);
    advance(0.001);
    Profiler::beginBlock(kRecursive);
    advance(0.002);
    Profiler::endBlock();
    advance(0.004);
    Profiler::endBlock();
    Profiler::endFrame();
    // Inner: 2 ms; outer: only the 6 ms since the inner begin.
    EXPECT_EQ(2, block(kRecursive)->count);
    // The total is 2 + 6 = 8 ms. Separate start times for the two levels would give 2 + 7 = 9, so
    // the first millisecond is not counted.
    EXPECT_NEAR(0.008, block(kRecursive)->time, kTolerance);
}

TEST_F(ProfilerTest, BlocksAreKnownByTheAddressOfTheirName)
{
    beginSampledFrame();
    timedBlock(kSameA, 0.001);
    timedBlock(kSameB, 0.001);
    std::string first = "Lua block", second = "Lua block";
    // Interning turns equal texts from different buffers into one pointer that does not depend on
    // the caller's string. Names built at run time need this, or each new buffer would make a new
    // block.
    const char* interned = Profiler::internName(first.c_str());
    EXPECT_EQ(interned, Profiler::internName(second.c_str()));
    EXPECT_STREQ("Lua block", interned);
    EXPECT_NE(static_cast<const void*>(first.c_str()), interned);
    timedBlock(Profiler::internName(first.c_str()), 0.001);
    timedBlock(Profiler::internName(second.c_str()), 0.001);
    Profiler::endFrame();

    int same = 0, lua = 0;
    for (const ProfilerBlock& b : Profiler::getBlocks()) {
        same += std::string(b.name) == "Same";
        lua += std::string(b.name) == "Lua block";
    }
    // The two arrays stay two blocks despite their equal text, while both interned uses share one
    // block with a count of 2.
    EXPECT_EQ(2, same);
    EXPECT_EQ(1, lua);
    EXPECT_EQ(2, block(interned)->count);
}

// A search block by block made each begin slower with every name: 100,000 names took minutes.
// In a child, so the many blocks stay out of the other cases.
TEST_F(ProfilerTest, ManyDistinctNamesAreFoundAgain)
{
    const int names = 100000;
    // The child's return value names the check that failed: 1 for a name interned to a different
    // pointer, 2 for a wrong number of blocks, 3 for a wrong last block. Zero means that all
    // passed.
    int result = testing_support::runWithMemoryLimit(512, [] {
        std::vector<const char*> interned;
        for (int frame = 0; frame < 2; ++frame) {
            beginSampledFrame();
            int before = Profiler::getBlocks().size();
            for (int i = 0; i < names; ++i) {
                const char* name = Profiler::internName(("block " + std::to_string(i)).c_str());
                if (frame == 0)
                    interned.push_back(name);
                else if (name != interned[size_t(i)])
                    return 1;
                Profiler::beginBlock(name);
                Profiler::endBlock();
            }
            Profiler::endFrame();
            const core::Array<ProfilerBlock>& blocks = Profiler::getBlocks();
            // The first frame must add one block per name and the second none, since it meets the
            // same pointers again.
            if (blocks.size() != before + (frame == 0 ? names : 0))
                return 2;
            // The last name interned must own the last block. A count of 1 in the second frame as
            // well shows that counts start afresh.
            if (blocks[blocks.size() - 1].name != interned.back() || blocks[blocks.size() - 1].count != 1)
                return 3;
        }
        return 0;
    });
    EXPECT_EQ(0, result);
}

TEST_F(ProfilerTest, EndBlockWithNothingOpenChangesNothing)
{
    // Open in an unsampled frame, closed in a sampled one.
    beginSampledFrame();
    // Covers both mismatches: an end with nothing open in an unsampled frame, and a begin there
    // whose ends arrive in the sampled frame that follows.
    beginUnsampledFrame();
    Profiler::endBlock();
    Profiler::beginBlock(kFirst);

    beginSampledFrame();
    advance(0.001);
    Profiler::endBlock();
    Profiler::endBlock();
    advance(0.001);
    timedBlock(kSecond, 0.002);
    advance(0.001);
    Profiler::endFrame();
    // The stray ends neither close nor start anything, so the three 1 ms gaps all remain
    // unclassified.
    EXPECT_NEAR(0.003, Profiler::getUnclassified(), kTolerance);
    EXPECT_NEAR(0.002, block(kSecond)->time, kTolerance);
}

TEST_F(ProfilerTest, ScopesCloseOnExceptions)
{
    beginSampledFrame();
    try {
        core::ProfilerScope scope(kScoped);
        advance(0.002);
        // Unwinding destroys the scope before the handler runs, which ends the block at 2 ms; the
        // 3 ms after the handler are therefore unclassified.
        throw std::runtime_error("leaving");
    } catch (const std::runtime_error&) {
    }
    advance(0.003);
    Profiler::endFrame();
    EXPECT_NEAR(0.002, block(kScoped)->time, kTolerance);
    EXPECT_NEAR(0.003, Profiler::getUnclassified(), kTolerance);
}

TEST_F(ProfilerTest, DrawHandsItsLinesToTheDrawingFunction)
{
    // Nothing registered: nothing happens.
    Profiler::draw();

    static const std::string longName = std::string(300, 'n');
    const char* longBlock = Profiler::internName(longName.c_str());
    beginSampledFrame();
    // Recorded in an earlier frame only, so the drawn frame still lists this block, with a count
    // of 0.
    timedBlock(kAbsent, 0.001);
    beginSampledFrame();
    advance(0.001);
    timedBlock(kDrawn, 0.002);
    timedBlock(longBlock, 0.003);
    advance(0.004);
    Profiler::endFrame();

    g_drawn.clear();
    Profiler::setDrawTextFunction(&recordLine);
    Profiler::draw();
    const core::Array<ProfilerBlock>& blocks = Profiler::getBlocks();
    // One line for each block in list order, then a last one for the unclassified time.
    ASSERT_EQ(static_cast<size_t>(blocks.size()) + 1, g_drawn.size());
    for (size_t i = 0; i < g_drawn.size(); ++i) {
        EXPECT_EQ(40.0f, g_drawn[i].x);
        // Lines are 14 units apart, starting at 144: 144, 158, 172 and so on.
        EXPECT_EQ(144.0f + 14.0f * static_cast<float>(i), g_drawn[i].y);
        EXPECT_EQ(255, g_drawn[i].color.r);
        EXPECT_EQ(255, g_drawn[i].color.g);
        EXPECT_EQ(255, g_drawn[i].color.b);
        EXPECT_EQ(255, g_drawn[i].color.a);
    }
    // Names are padded to 30 columns, here 5 letters and 25 spaces. The frame lasts 1 + 2 + 3 + 4
    // = 10 ms, so 2 ms is 20% and the 5 ms outside blocks is 50%.
    EXPECT_EQ("Drawn" + std::string(25, ' ') + "   1 /  2.00ms /  20.0%", g_drawn[indexOf(kDrawn)].text);
    EXPECT_EQ("Absent" + std::string(24, ' ') + "   0 /  0.00ms /   0.0%", g_drawn[indexOf(kAbsent)].text);
    // A line is cut at 255 characters, so the 300-character name fills it and its figures are
    // lost.
    EXPECT_EQ(std::string(255, 'n'), g_drawn[indexOf(longBlock)].text);
    EXPECT_EQ("Unclassified" + std::string(18, ' ') + "        5.00ms /  50.0%", g_drawn.back().text);

    // A frame of no length: percentages that are not numbers print as 0.
    beginSampledFrame();
    // Ending the frame without moving the clock makes the percentage 0 / 0.
    Profiler::endFrame();
    g_drawn.clear();
    Profiler::draw();
    EXPECT_EQ("Unclassified" + std::string(18, ' ') + "        0.00ms /   0.0%", g_drawn.back().text);
}
