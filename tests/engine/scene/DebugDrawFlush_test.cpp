/*
 * Queues debug shapes and texts, flushes them into a recording back end and checks what arrived:
 * the order of calls, the number of batches, vertex counts, transforms and projected text
 * positions. The debug queues and the immediate front end are global, so the fixture resets both
 * before each test and empties the queues again afterwards. Each test queues first, then calls
 * DebugDraw::flush with the camera's view-projection matrix and a font or null, and reads the
 * recorded calls and the queue sizes last.
 */
#include "core/src/ScopedPtr"
#include "engine/assets/Font.h"
#include "engine/scene/Camera.h"
#include "engine/scene/DebugDraw.h"
#include "engine/scene/Immediate.h"
#include "support/engine/RecordingImmediateMode.h"
#include "support/engine/RecordingRenderer.h"
#include "support/engine/RegistryGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace DebugDraw = engine::DebugDraw;
using testing_support::ImmediateCall;
using testing_support::RecordingImmediateMode;

namespace {

const core::Color kGreen(0, 255, 0, 255);

class DebugDrawFlushTest : public ::testing::Test
{
protected:
    DebugDrawFlushTest() : camera(new engine::Camera(static_cast<float>(M_PI) / 2, 0.75f, 1, 100)), font(1)
    {
        engine::immediate::resetState(640, 480);
        DebugDraw::clearQueues();
    }
    ~DebugDrawFlushTest() override { DebugDraw::clearQueues(); }

    // Members are built in this order and destroyed in reverse, so the guard outlives the rest,
    // and the renderer and back end exist before the camera and font are made.
    testing_support::RegistryGuard guard;
    testing_support::RecordingRenderer renderer;
    RecordingImmediateMode backEnd{640, 480};
    core::ScopedPtr<engine::Camera> camera;
    engine::Font font;
};

// Indices 0, 5, 10 and 15 of the flat array are the diagonal. The comparison is exact, so a matrix
// merely close to identity fails.
bool isIdentity(const core::Mat4& m)
{
    for (int i = 0; i < 16; ++i) {
        if (m.m[i] != (i % 5 == 0 ? 1.0f : 0.0f))
            return false;
    }
    return true;
}

} // namespace

TEST_F(DebugDrawFlushTest, DrawsTheQueuesInOrderAndInFewBatches)
{
    DebugDraw::drawLine3(core::Vec3(0, 0, 5), core::Vec3(1, 0, 5), kGreen);
    DebugDraw::drawText("first", core::Vec2(10, 20), kGreen);
    DebugDraw::drawBox3(core::Vec3(-1, -1, 4), core::Vec3(1, 1, 6), core::Mat4x3(), kGreen);
    DebugDraw::drawPoint(core::Vec3(0, 0, 8), kGreen);
    DebugDraw::drawLine2(core::Vec2(0, 0), core::Vec2(5, 5), kGreen);
    DebugDraw::drawText3D("centre", core::Vec3(0, 0, 10), kGreen);
    DebugDraw::drawText3D("behind", core::Vec3(0, 0, -10), kGreen);
    DebugDraw::drawBox2(core::Vec2(1, 1), core::Vec2(3, 3), kGreen);
    // Read before the flush, so that the check at the end can show the queue kept its storage.
    const int linesCapacity = DebugDraw::lines().capacity();

    DebugDraw::flush(camera->getViewProjectionMatrix(), &font);
    // The clip follows beginDraw, which takes the scene's viewport.
    EXPECT_EQ((std::vector<std::string>{"beginDraw", "setClipRect", "drawPoints", "drawLines", "endDraw", "beginDraw",
                                        "drawLines", "drawQuads", "endDraw"}),
              backEnd.slots());
    const ImmediateCall& clip = backEnd.calls[2];
    // The ints hold a clip rectangle only if this is the clip call, so a different slot ends the
    // test here.
    ASSERT_EQ("setClipRect", clip.slot);
    EXPECT_EQ((std::vector<int>{0, 0, 640, 480}), std::vector<int>(clip.ints, clip.ints + 4));

    std::vector<const ImmediateCall*> draws = backEnd.draws();
    ASSERT_EQ(4u, draws.size());
    EXPECT_TRUE(draws[0]->is3D);
    EXPECT_EQ(1, draws[0]->ints[0]);
    EXPECT_TRUE(draws[1]->is3D);
    // One single line plus the 12 edges of the box make 13 lines of two vertices: 26.
    EXPECT_EQ(2 * 13, draws[1]->ints[0]) << "every 3D line in one batch";
    // A byte comparison, because the camera's matrix must arrive unchanged.
    EXPECT_EQ(0, std::memcmp(camera->getViewProjectionMatrix().m, draws[1]->state.transform.m, sizeof(core::Mat4)));
    EXPECT_FALSE(draws[2]->is3D);
    // One single line plus the four sides of the flat box.
    EXPECT_EQ(2 * 5, draws[2]->ints[0]) << "every 2D line in one batch";
    EXPECT_TRUE(isIdentity(draws[2]->state.transform));
    // "first" and "centre": eleven glyphs of the font's atlas; "behind" is skipped.
    EXPECT_EQ(11 * 4, draws[3]->ints[0]);
    EXPECT_EQ(font.getTexture(), draws[3]->texture);
    EXPECT_FLOAT_EQ(10, draws[3]->vertices[0].position.x);
    // Flat texts precede projected ones: "first" takes 5 glyphs of 4 vertices, so vertex 20 is the
    // first corner of "centre".
    EXPECT_FLOAT_EQ(320, draws[3]->vertices[5 * 4].position.x) << "the view centre lands at w / 2";
    EXPECT_FLOAT_EQ(240, draws[3]->vertices[5 * 4].position.y);

    EXPECT_EQ(0, DebugDraw::lines().size());
    EXPECT_EQ(0, DebugDraw::texts3D().size());
    EXPECT_EQ(linesCapacity, DebugDraw::lines().capacity()) << "emptying keeps the capacity";

    // The front end is left at identity.
    backEnd.calls.clear();
    // The cleared record makes this point the only draw, so at(0) shows the transform that the
    // flush left behind.
    engine::immediate::drawPoint(1, 1, kGreen);
    engine::immediate::flush();
    EXPECT_TRUE(isIdentity(backEnd.draws().at(0)->state.transform));
}

TEST_F(DebugDrawFlushTest, TextsBesideTheCameraPlaneAreClamped)
{
    // W just above 0: the projected pixel is far beyond any int.
    DebugDraw::drawText3D("edge", core::Vec3(1000, 0, 1e-30f), kGreen);
    DebugDraw::flush(camera->getViewProjectionMatrix(), &font);
    std::vector<const ImmediateCall*> draws = backEnd.draws();
    ASSERT_EQ(1u, draws.size());
    // A tiny positive W still counts as in front, so this text is drawn, unlike the one at z = -10
    // in the test above. Only a lower bound is checked, which leaves the exact clamp value open.
    EXPECT_GT(draws[0]->vertices[0].position.x, 1e6f);
}

TEST_F(DebugDrawFlushTest, WithoutFontOrBackEndTheQueuesStillEmpty)
{
    DebugDraw::drawText("no font", core::Vec2(0, 0), kGreen);
    DebugDraw::drawLine2(core::Vec2(0, 0), core::Vec2(5, 5), kGreen);
    DebugDraw::flush(camera->getViewProjectionMatrix(), nullptr);
    EXPECT_EQ(1u, backEnd.draws().size()) << "the line, no text";
    EXPECT_EQ(0, DebugDraw::texts().size());

    // Detaches the back end. The queues must empty even now, or they would grow from one flush to
    // the next.
    engine::immediate::init(nullptr);
    DebugDraw::drawLine3(core::Vec3(0, 0, 5), core::Vec3(1, 0, 5), kGreen);
    DebugDraw::drawText3D("x", core::Vec3(0, 0, 10), kGreen);
    DebugDraw::flush(camera->getViewProjectionMatrix(), &font);
    EXPECT_EQ(0, DebugDraw::lines().size());
    EXPECT_EQ(0, DebugDraw::texts3D().size());
}
