// DebugDraw from Lua: the records each call leaves in the queues, the defaults, and the
// argument errors.
#include "engine/scene/DebugDraw.h"
#include "support/Strings.h"
#include "support/engine/BindingTest.h"

namespace {

using testing_support::BindingTest;
using testing_support::hex;
using testing_support::number;
namespace DebugDraw = engine::DebugDraw;

// Every queue in a short text: 2D lines, 3D lines and texts.
std::string queues()
{
    // Queues are printed in a fixed order, so the text shows the order within one queue but not
    // between two queues. Each record ends in "; ", so an empty string means that all four queues
    // are empty; later tests rely on that.
    std::string out;
    for (const engine::DebugDrawLine2D& l : DebugDraw::lines2D())
        out += "2d " + number(l.x0) + "," + number(l.y0) + "-" + number(l.x1) + "," + number(l.y1) + " " +
               hex(l.color) + "; ";
    for (const engine::DebugDrawLine& l : DebugDraw::lines())
        out += "3d " + number(l.from.x) + "," + number(l.from.y) + "," + number(l.from.z) + "-" + number(l.to.x) +
               "," + number(l.to.y) + "," + number(l.to.z) + " " + hex(l.color) + "; ";
    // The z of a screen text is printed too. The "text" row expects 1 there, although its script
    // gives the position with two components.
    for (const engine::DebugDrawText& t : DebugDraw::texts())
        out += "text " + std::string(t.text.c_str()) + " " + number(t.x) + "," + number(t.y) + "," + number(t.z) +
               " " + hex(t.color) + "; ";
    for (const engine::DebugDrawText& t : DebugDraw::texts3D())
        out += "text3d " + std::string(t.text.c_str()) + " " + number(t.x) + "," + number(t.y) + "," +
               number(t.z) + " " + hex(t.color) + "; ";
    return out;
}

// The queues are reached through namespace functions and belong to no fixture, so they outlast a
// test. They are emptied on the way in and on the way out, which keeps one test's records out of
// the next.
class DebugDrawBindingTest : public BindingTest
{
protected:
    void SetUp() override
    {
        BindingTest::SetUp();
        DebugDraw::clearQueues();
        ASSERT_EQ(run("I = mat.create(vec(1, 0, 0), vec(0, 1, 0), vec(0, 0, 1), vec(0, 0, 0))"), "");
    }

    void TearDown() override
    {
        DebugDraw::clearQueues();
        BindingTest::TearDown();
    }
};

TEST_F(DebugDrawBindingTest, EachCallLeavesItsRecords)
{
    // One chunk and the complete queue text it must leave. As all four queues are compared, a
    // record that strays into the wrong queue fails the row too.
    struct Row
    {
        const char* name;
        const char* chunk;
        const char* records;
    };
    // The rows also fix how colours are read: none gives ffffffff, six digits gain an opaque ff,
    // eight are taken as they are, and {1, 2, 3, 4} becomes 01020304. drawBase scales the matrix's
    // own axes without normalizing them, so an x axis of (2, 0, 0) at length 1 ends at 2,0,0. At
    // length 0 it still queues three records, each a point at the origin 4,5,6.
    const Row rows[] = {
        {"line2 in white", "DebugDraw.drawLine2(vec(1, 2), vec(3, 4))", "2d 1,2-3,4 ffffffff; "},
        {"line3 coloured", "DebugDraw.drawLine3(vec(1, 2, 3), vec(4, 5, 6), '10203040')",
         "3d 1,2,3-4,5,6 10203040; "},
        {"box2 edges in order", "DebugDraw.drawBox2(vec(1, 2), vec(5, 7), {1, 2, 3, 4})",
         "2d 1,2-5,2 01020304; 2d 5,2-5,7 01020304; 2d 5,7-1,7 01020304; 2d 1,7-1,2 01020304; "},
        {"text", "DebugDraw.drawText('hi', vec(7, 8), 'ff0000')", "text hi 7,8,1 ff0000ff; "},
        {"text3D", "DebugDraw.drawText3D('there', vec(1, 2, 3))", "text3d there 1,2,3 ffffffff; "},
        {"base of length 0",
         "DebugDraw.drawBase(mat.create(vec(1, 0, 0), vec(0, 1, 0), vec(0, 0, 1), vec(4, 5, 6)), 0)",
         "3d 4,5,6-4,5,6 ff0000ff; 3d 4,5,6-4,5,6 00ff00ff; 3d 4,5,6-4,5,6 0000ffff; "},
        {"base of length 1 by default",
         "DebugDraw.drawBase(mat.create(vec(2, 0, 0), vec(0, 1, 0), vec(0, 0, 1), vec(0, 0, 0)))",
         "3d 0,0,0-2,0,0 ff0000ff; 3d 0,0,0-0,1,0 00ff00ff; 3d 0,0,0-0,0,1 0000ffff; "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The comparison is exact, so the records of the previous row must be gone before this
        // chunk runs.
        DebugDraw::clearQueues();
        ASSERT_EQ(run(row.chunk), "");
        EXPECT_EQ(queues(), row.records);
    }
}

TEST_F(DebugDrawBindingTest, FiguresAndTheirTransformsAndColours)
{
    ASSERT_EQ(run("DebugDraw.drawSphere(vec(0, 0, 0), 2)"), "");
    EXPECT_EQ(DebugDraw::lines().size(), 64);
    EXPECT_EQ(hex(DebugDraw::lines()[0].color), "ffffffff");
    DebugDraw::clearQueues();

    ASSERT_EQ(run("DebugDraw.drawCapsule(2, 0.5, I, '00ff00')"), "");
    EXPECT_EQ(DebugDraw::lines().size(), 136);
    EXPECT_EQ(hex(DebugDraw::lines()[0].color), "00ff00ff");
    DebugDraw::clearQueues();

    ASSERT_EQ(run("DebugDraw.drawFrustum(I, 1.2, 0.75, 1, 10, 'ffff00')"), "");
    // Twelve is the number of edges of a frustum: four near, four far and four joining them. The
    // boxes further on give the same count.
    EXPECT_EQ(DebugDraw::lines().size(), 12);
    DebugDraw::clearQueues();

    // A translated box: every corner moved by (10, 0, 0), the colour at argument 4.
    ASSERT_EQ(run("DebugDraw.drawBox3(vec(0, 0, 0), vec(1, 1, 1),"
                  " mat.create(vec(1, 0, 0), vec(0, 1, 0), vec(0, 0, 1), vec(10, 0, 0)), 'abcdef')"),
              "");
    // The count is asserted first because the loop after it would pass without checking anything
    // if the queue were empty.
    ASSERT_EQ(DebugDraw::lines().size(), 12);
    for (const engine::DebugDrawLine& line : DebugDraw::lines()) {
        // The box spans 0 to 1 in x, so moved by 10 each line must start between 10 and 11. If the
        // transform were ignored, the starts would be at most 1.
        EXPECT_GE(line.from.x, 10.0f);
        EXPECT_LE(line.from.x, 11.0f);
        EXPECT_EQ(hex(line.color), "abcdefff");
    }
    DebugDraw::clearQueues();

    // Without a transform the box is where it was given, in white.
    ASSERT_EQ(run("DebugDraw.drawBox3(vec(0, 0, 0), vec(1, 1, 1))"), "");
    ASSERT_EQ(DebugDraw::lines().size(), 12);
    EXPECT_EQ(hex(DebugDraw::lines()[0].color), "ffffffff");
    DebugDraw::clearQueues();

    // The queues accumulate until something drains them.
    ASSERT_EQ(run("DebugDraw.drawLine3(vec(0, 0, 0), vec(1, 0, 0)) DebugDraw.drawLine3(vec(0, 0, 0), vec(0, 1, 0))"),
              "");
    EXPECT_EQ(DebugDraw::lines().size(), 2);
}

// A frame without a scene render leaves the queues; the next scene render draws and empties them.
TEST_F(DebugDrawBindingTest, TheNextSceneRenderDrawsWhatWasQueued)
{
    // The names are Lua globals because the second chunk uses r, s and cam again. One line is
    // queued before a frame that renders no scene and one after it, so both must still be there
    // when the chunk ends.
    ASSERT_EQ(run("engine = EngineSystems.create() r = Renderer.active() s = Scene.createSimpleScene()"
                  " cam = Camera.create(1.2, 0.75, 0.5, 500)"
                  " DebugDraw.drawLine2(vec(1, 2), vec(3, 4)) r:beginRender() r:endRender()"
                  " DebugDraw.drawLine2(vec(5, 6), vec(7, 8))"),
              "");
    EXPECT_EQ(DebugDraw::lines2D().size(), 2);
    // The cast is unchecked: it relies on the engine created by the script having the recording
    // renderer as its current one.
    auto* renderer = static_cast<testing_support::RecordingRenderer*>(engine::g_currentRenderer);
    // Calls recorded so far are dropped, so the count covers the frame with the scene render
    // alone.
    renderer->immediateMode->calls.clear();
    ASSERT_EQ(run("r:beginRender() r:renderScene(s, cam) r:endRender()"), "");
    EXPECT_EQ(queues(), "");
    // The first integer of a drawLines call is halved because a line takes two vertices. One call
    // with 4 or two calls with 2 both add up to 2, so the test does not depend on how the lines
    // are batched.
    int lines = 0;
    for (const testing_support::ImmediateCall* call : renderer->immediateMode->draws()) {
        if (call->slot == "drawLines" && !call->is3D)
            lines += call->ints[0] / 2;
    }
    EXPECT_EQ(lines, 2);
}

TEST_F(DebugDrawBindingTest, BadArguments)
{
    // Leaving the colour out gives white, but an explicit nil is an error. In drawBox3 the
    // transform comes before the colour, so a colour text at argument 3 is reported as a missing
    // mat.
    expectCases({
        {"explicit nil colour", "DebugDraw.drawLine2(vec(1, 2), vec(3, 4), nil)", "error: color expected, got nil"},
        {"colour where the transform goes", "DebugDraw.drawBox3(vec(0, 0, 0), vec(1, 1, 1), 'ff0000')",
         "error: mat expected, got string"},
        {"short colour text", "DebugDraw.drawLine3(vec(), vec(), 'fff')", "error: color expected"},
        {"no vec", "DebugDraw.drawLine3(1, vec())", "error: vec expected, got number"},
        {"no radius", "DebugDraw.drawSphere(vec())", "error: number expected, got no value"},
        {"no transform", "DebugDraw.drawCapsule(1, 2)", "error: mat expected, got no value"},
        {"text not a string", "DebugDraw.drawText({}, vec())", "error: string expected, got table"},
        {"frustum short", "DebugDraw.drawFrustum(I, 1, 1, 1)", "error: number expected, got no value"},
    });
    // A refused call must leave nothing behind, even when the arguments before the bad one were
    // good.
    EXPECT_EQ(queues(), "");
}

} // namespace
