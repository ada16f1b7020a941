/*
 * Checks the geometry that the debug drawing calls put into their queues, without flushing
 * anything to a back end. Each drawing call appends plain line, point or text records to a global
 * queue, and the tests read these back by index where the order matters, or through hasLine and
 * largest where it does not. Because the queues are shared, the fixture clears them around each
 * test, and a test that draws several figures clears them in between so that counts and indices
 * start from zero again.
 */
#include "core/src/Profiler"
#include "engine/scene/DebugDraw.h"
#include "support/VecChecks.h"
#include "support/engine/RegistryGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

using core::Color;
using core::Mat3;
using core::Mat4x3;
using core::Vec2;
using core::Vec3;
using testing_support::expectVec;
using testing_support::kPi;
namespace DebugDraw = engine::DebugDraw;

namespace {

const Color kWhite(255, 255, 255, 255);

class DebugDrawTest : public ::testing::Test
{
protected:
    DebugDrawTest() { DebugDraw::clearQueues(); }
    ~DebugDrawTest() override { DebugDraw::clearQueues(); }

    testing_support::RegistryGuard guard;

    static const core::Array<engine::DebugDrawLine>& lines() { return DebugDraw::lines(); }

    // The extreme coordinate over every line end.
    template <typename F>
    static float largest(F coordinate)
    {
        float best = -1e30f;
        for (const engine::DebugDrawLine& line : lines())
            best = std::max(best, std::max(coordinate(line.from), coordinate(line.to)));
        return best;
    }

    // Accepts the line in either direction, so tests using it don't depend on which end is stored
    // first. Each coordinate may differ by just under 1e-4.
    static bool hasLine(const Vec3& a, const Vec3& b)
    {
        auto near = [](const Vec3& p, const Vec3& q) {
            return std::fabs(p.x - q.x) < 1e-4f && std::fabs(p.y - q.y) < 1e-4f && std::fabs(p.z - q.z) < 1e-4f;
        };
        for (const engine::DebugDrawLine& line : lines())
            if ((near(line.from, a) && near(line.to, b)) || (near(line.from, b) && near(line.to, a)))
                return true;
        return false;
    }
};

} // namespace

TEST_F(DebugDrawTest, SphereLineCounts)
{
    // With n segments there are n rings of 2n lines and 2n meridians of n lines, 4n² in all: 4
    // gives 32 + 32 = 64, and 6 gives 72 + 72 = 144. Zero and negative counts draw nothing.
    const struct
    {
        int segments;
        int lines;
    } cases[] = {{4, 64}, {6, 144}, {1, 4}, {0, 0}, {-3, 0}};
    for (const auto& c : cases) {
        DebugDraw::clearQueues();
        DebugDraw::drawSphere(Vec3(1, 2, 3), 2, kWhite, c.segments);
        EXPECT_EQ(lines().size(), c.lines) << c.segments;
    }
}

TEST_F(DebugDrawTest, SphereStartsAtTheBottomPoleAndStaysOnTheSurface)
{
    // With radius 2 around y = 2, the poles lie at y = 0 and y = 4.
    const Vec3 c(1, 2, 3);
    DebugDraw::drawSphere(c, 2, kWhite, 4);
    // Ring 0 collapses onto the bottom pole.
    for (int k = 0; k < 8; ++k) {
        expectVec(lines()[k].from, Vec3(1, 0, 3), 1e-5f);
        expectVec(lines()[k].to, Vec3(1, 0, 3), 1e-5f);
    }
    for (const engine::DebugDrawLine& line : lines())
        EXPECT_NEAR((line.from - c).length(), 2, 1e-4f);
    // The first meridian climbs from the bottom pole to the top one.
    const int meridians = 4 * 8;
    expectVec(lines()[meridians].from, Vec3(1, 0, 3), 1e-5f);
    // A meridian has 4 lines here, so the fourth one ends at the top pole.
    expectVec(lines()[meridians + 3].to, Vec3(1, 4, 3), 1e-5f);

    // The transform applies after the centre.
    DebugDraw::clearQueues();
    DebugDraw::drawSphereTransformed(Vec3(), 1, Mat4x3::makeTranslation(0, 0, 10), kWhite, 2);
    // The unit sphere's bottom pole (0, -1, 0) moved by 10 along z.
    expectVec(lines()[0].from, Vec3(0, -1, 10), 1e-5f);
}

TEST_F(DebugDrawTest, CapsuleReachesItsPoles)
{
    // The height is measured between the centres of the two end caps, along z. The poles therefore
    // lie at 4 / 2 + 1 = 3 and at -3, and the sides run from z = 2 to z = -2.
    const float h = 4, r = 1;
    DebugDraw::drawCapsule(h, r, Mat4x3(), kWhite);
    ASSERT_EQ(lines().size(), 136);
    EXPECT_NEAR(largest([](const Vec3& p) { return p.z; }), h / 2 + r, 1e-5f);
    EXPECT_NEAR(-largest([](const Vec3& p) { return -p.z; }), -(h / 2 + r), 1e-5f);
    // The distance from the z axis peaks at the radius, so no cap point bulges out beyond the
    // sides.
    EXPECT_NEAR(largest([](const Vec3& p) { return std::hypot(p.x, p.y); }), r, 1e-5f);
    EXPECT_TRUE(hasLine(Vec3(1, 0, 2), Vec3(1, 0, -2))) << "first side line";

    DebugDraw::clearQueues();
    DebugDraw::drawCapsule(h, r, Mat4x3::makeTranslation(5, 0, 0), kWhite);
    EXPECT_TRUE(hasLine(Vec3(6, 0, 2), Vec3(6, 0, -2)));
}

TEST_F(DebugDrawTest, StarOfSizeOne)
{
    DebugDraw::drawStar(Vec3(10, 20, 30), 1, kWhite);
    ASSERT_EQ(lines().size(), 6);
    const Vec3 p(10, 20, 30);
    // Half the extent of a diagonal on each axis; the straight lines reach 0.5 instead.
    const float b = 0.35f;
    EXPECT_TRUE(hasLine(p + Vec3(-0.5f, 0, 0), p + Vec3(0.5f, 0, 0)));
    EXPECT_TRUE(hasLine(p + Vec3(0, -0.5f, 0), p + Vec3(0, 0.5f, 0)));
    EXPECT_TRUE(hasLine(p + Vec3(-b, -b, -b), p + Vec3(b, b, b)));
    EXPECT_TRUE(hasLine(p + Vec3(b, -b, -b), p + Vec3(-b, b, b)));
    EXPECT_TRUE(hasLine(p + Vec3(-b, -b, b), p + Vec3(b, b, -b)));
    // Two straight lines and four diagonals account for all six, so the star has no line along z.
    EXPECT_TRUE(hasLine(p + Vec3(b, -b, b), p + Vec3(-b, b, -b)));
}

TEST_F(DebugDrawTest, FrustumCorners)
{
    // An angle of 90 degrees gives tan(45°) = 1, so the half extent equals the distance: 1 on the
    // near plane and 2 on the far one.
    DebugDraw::drawFrustum(Mat4x3(), kPi / 2, 1, 1, 2, kWhite);
    ASSERT_EQ(lines().size(), 12);
    const Vec3 nearCorners[4] = {Vec3(-1, 1, 1), Vec3(1, 1, 1), Vec3(1, -1, 1), Vec3(-1, -1, 1)};
    // The queue holds four near edges, then four far edges, then four edges joining the near
    // corners to the far ones.
    for (int i = 0; i < 4; ++i) {
        expectVec(lines()[i].from, nearCorners[i], 1e-5f);
        expectVec(lines()[4 + i].from, nearCorners[i] * 2, 1e-5f);
        expectVec(lines()[8 + i].from, nearCorners[i], 1e-5f);
        expectVec(lines()[8 + i].to, nearCorners[i] * 2, 1e-5f);
    }
    // The aspect scales y only; the transform places the figure.
    DebugDraw::clearQueues();
    DebugDraw::drawFrustum(Mat4x3::makeTranslation(0, 0, 5), kPi / 2, 0.5f, 1, 2, kWhite);
    // The corner (-1, 1, 1) has its y halved to 0.5, and its z moves from 1 to 6.
    expectVec(lines()[0].from, Vec3(-1, 0.5f, 6), 1e-5f);
}

TEST_F(DebugDrawTest, BoxesConeBaseAndFigure)
{
    // The sides 1, 2 and 3 all differ, so swapped axes would show up as a wrong edge length.
    DebugDraw::drawBox3(Vec3(0, 0, 0), Vec3(1, 2, 3), Mat4x3::makeTranslation(10, 0, 0), kWhite);
    ASSERT_EQ(lines().size(), 12);
    for (int axis = 0; axis < 3; ++axis) {
        // Four edges along each axis, each as long as the box on that axis.
        int count = 0;
        for (const engine::DebugDrawLine& line : lines()) {
            Vec3 d = line.to - line.from;
            const float along[3] = {d.x, d.y, d.z};
            // The side along axis 0, 1 or 2 is axis + 1 long; the edges along other axes have 0
            // here and are not counted.
            if (std::fabs(std::fabs(along[axis]) - (axis + 1)) < 1e-5f)
                ++count;
        }
        EXPECT_EQ(count, 4) << axis;
    }
    EXPECT_TRUE(hasLine(Vec3(10, 0, 0), Vec3(11, 0, 0)));

    DebugDraw::clearQueues();
    DebugDraw::drawBounds(core::Box(Vec3(-1, -1, -1), Vec3(1, 1, 1)), kWhite);
    EXPECT_TRUE(hasLine(Vec3(-1, -1, -1), Vec3(1, -1, -1))) << "identity transform";

    DebugDraw::clearQueues();
    // Height 3, radius 1 and 4 segments: the base circle lies in the plane z = 0 and the tip at
    // (0, 0, 3). Four base edges and four sides make eight lines.
    DebugDraw::drawConeTransformed(3, 1, Mat4x3(), kWhite, 4);
    ASSERT_EQ(lines().size(), 8);
    EXPECT_TRUE(hasLine(Vec3(0, 1, 0), Vec3(1, 0, 0)));
    EXPECT_TRUE(hasLine(Vec3(0, 1, 0), Vec3(0, 0, 3)));

    DebugDraw::clearQueues();
    // The quarter turn makes rows and columns of the rotation differ in sign, so taking the axes
    // from the columns would fail.
    Mat4x3 frame(Mat3::makeRotationZ(kPi / 2), Vec3(1, 2, 3));
    DebugDraw::drawBase(frame, 2);
    ASSERT_EQ(lines().size(), 3);
    const Color colors[3] = {Color(255, 0, 0, 255), Color(0, 255, 0, 255), Color(0, 0, 255, 255)};
    for (int i = 0; i < 3; ++i) {
        // A tolerance of 0, because the start of each axis is the frame's position itself.
        expectVec(lines()[i].from, Vec3(1, 2, 3), 0);
        expectVec(lines()[i].to, Vec3(1, 2, 3) + 2 * frame.row(i), 1e-5f);
        EXPECT_EQ(lines()[i].color.r, colors[i].r);
        EXPECT_EQ(lines()[i].color.g, colors[i].g);
        EXPECT_EQ(lines()[i].color.b, colors[i].b);
    }

    DebugDraw::clearQueues();
    // The depth 50.8 is centred on z = 0, so the edges along z run from -25.4 to 25.4.
    DebugDraw::drawWireFigure(Mat4x3(), 50.8f, kWhite);
    ASSERT_EQ(lines().size(), 33);
    EXPECT_TRUE(hasLine(Vec3(10.9f, 20.2f, -25.4f), Vec3(10.9f, 20.2f, 25.4f)));
    EXPECT_TRUE(hasLine(Vec3(0, 20.2f, 25.4f), Vec3(0, 20.2f, -25.4f))) << "the last edge";
}

TEST_F(DebugDrawTest, FlatQueues)
{
    DebugDraw::drawBox2(Vec2(1, 2), Vec2(3, 4), kWhite);
    DebugDraw::drawBox2OfRect(DebugDraw::Rect{Vec2(0, 0), Vec2(1, 1)}, kWhite);
    DebugDraw::drawLine2(Vec2(5, 6), Vec2(7, 8), Color(1, 2, 3, 4));
    // Two boxes of four lines and one single line.
    ASSERT_EQ(DebugDraw::lines2D().size(), 9);
    const engine::DebugDrawLine2D& first = DebugDraw::lines2D()[0];
    EXPECT_EQ(first.x0, 1);
    EXPECT_EQ(first.y0, 2);
    EXPECT_EQ(first.x1, 3);
    EXPECT_EQ(first.y1, 2);
    // The fourth side must end at (1, 2), where the first side began.
    EXPECT_EQ(DebugDraw::lines2D()[3].x1, 1);
    EXPECT_EQ(DebugDraw::lines2D()[3].y1, 2) << "the loop closes";
    EXPECT_EQ(DebugDraw::lines2D()[8].color.a, 4);

    DebugDraw::drawPoint(Vec3(1, 2, 3), kWhite);
    DebugDraw::drawLine3(Vec3(1, 2, 3), Vec3(4, 5, 6), kWhite);
    EXPECT_EQ(DebugDraw::points().size(), 1);
    EXPECT_EQ(lines().size(), 1);

    // Texts are copied into their records.
    std::string text = "hello";
    DebugDraw::drawText(text.c_str(), Vec2(10, 20), kWhite);
    DebugDraw::drawText3D(text.c_str(), Vec3(1, 2, 3), kWhite);
    // A null text still takes a record, holding an empty string, so the count below is 2.
    DebugDraw::drawText(nullptr, Vec2(), kWhite);
    // Overwrites the source after queuing; records that only pointed at it would no longer read
    // "hello".
    text = "XXXXX";
    ASSERT_EQ(DebugDraw::texts().size(), 2);
    ASSERT_EQ(DebugDraw::texts3D().size(), 1);
    EXPECT_STREQ(DebugDraw::texts()[0].text.c_str(), "hello");
    EXPECT_EQ(DebugDraw::texts()[0].x, 10);
    EXPECT_EQ(DebugDraw::texts()[0].y, 20);
    // A flat text has no depth, so its z field carries the scale, while a 3D text uses z as its
    // third coordinate.
    EXPECT_EQ(DebugDraw::texts()[0].z, 1.0f) << "the scale";
    EXPECT_STREQ(DebugDraw::texts()[1].text.c_str(), "");
    EXPECT_STREQ(DebugDraw::texts3D()[0].text.c_str(), "hello");
    EXPECT_EQ(DebugDraw::texts3D()[0].z, 3);

    const int capacity = DebugDraw::lines2D().capacity();
    DebugDraw::clearQueues();
    EXPECT_EQ(DebugDraw::lines2D().size(), 0);
    EXPECT_EQ(DebugDraw::texts().size(), 0);
    EXPECT_EQ(DebugDraw::lines2D().capacity(), capacity);
}

TEST_F(DebugDrawTest, ProfilerLinesArriveAsTexts)
{
    core::Profiler::DrawTextFunction previous = core::Profiler::setDrawTextFunction(&DebugDraw::drawText);
    core::Profiler::draw();
    // Put back before the assertion, which leaves the test on failure and would otherwise keep the
    // hook installed.
    core::Profiler::setDrawTextFunction(previous);
    ASSERT_GE(DebugDraw::texts().size(), 1);
    const engine::DebugDrawText& last = DebugDraw::texts()[DebugDraw::texts().size() - 1];
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(std::string(last.text.c_str()).rfind("Unclassified", 0), 0u);
    EXPECT_EQ(last.x, 40);
    EXPECT_EQ(last.color.r, 255);
}
