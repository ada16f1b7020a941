// The debug queues over a frame on both back ends: a frame that renders no scene (2D, a menu, a
// loading screen) drops what it queued at endRender, so nothing piles up and nothing leaks into
// a later scene; a scene still draws what was queued before it.
#include "core/src/Color"
#include "core/src/Image"
#include "core/src/Mat"
#include "engine/scene/DebugDraw.h"
#include "engine/scene/Renderer.h"
#include "support/render/BackEndHarness.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

namespace dd = engine::DebugDraw;
using core::Vec2;
using core::Vec3;
using testing_support::BackEnd;
using testing_support::RendererHarness;

const core::Color kRed(255, 0, 0, 255);

// About 20 KB of every kind of figure: 3D lines, points, 2D lines, texts and 3D texts.
void queueFigures()
{
    for (int i = 0; i < 10; ++i)
        dd::drawSphere(Vec3(0, 0, 5), 1, kRed, 4);
    dd::drawPoint(Vec3(0, 0, 5), kRed);
    for (int i = 0; i < 20; ++i)
        dd::drawLine2(Vec2(0, float(i)), Vec2(100, float(i)), kRed);
    dd::drawText("menu", Vec2(5, 5), kRed);
    dd::drawText3D("here", Vec3(0, 0, 5), kRed);
}

int queued()
{
    return dd::points().size() + dd::lines().size() + dd::lines2D().size() + dd::texts().size() +
           dd::texts3D().size();
}

int capacities()
{
    return dd::points().capacity() + dd::lines().capacity() + dd::lines2D().capacity() + dd::texts().capacity() +
           dd::texts3D().capacity();
}

// A red band of 2D lines across rows 40 to 50.
void queueBand()
{
    for (int y = 40; y <= 50; ++y)
        dd::drawLine2(Vec2(0, float(y)), Vec2(float(RendererHarness::kWidth), float(y)), kRed);
}

int redPixelsInTheBand(const core::Image& image)
{
    int n = 0;
    for (int y = 40; y <= 50; ++y)
        for (int x = 0; x < image.getWidth(); ++x) {
            const core::Color c = image.getPixel(x, y);
            n += c.r > 200 && c.g < 60 && c.b < 60;
        }
    return n;
}

class DebugDrawTest : public testing_support::BackEndTest<RendererHarness>
{
protected:
    void SetUp() override
    {
        dd::clearQueues();
        BackEndTest::SetUp();
        if (HasFatalFailure())
            return;
        harness->newScene();
        harness->renderer().m_clearColor = core::Color(0, 0, 0, 255);
    }

    void TearDown() override
    {
        BackEndTest::TearDown();
        dd::clearQueues();
    }

    void renderScene() { harness->renderer().renderScene(&harness->scene(), &harness->camera(), nullptr, -1); }

};

TEST_P(DebugDrawTest, AThousandFramesWithoutASceneKeepTheQueuesEmpty)
{
    engine::Renderer& r = harness->renderer();
    int room = 0;
    for (int frame = 0; frame < 1000; ++frame) {
        r.beginRender();
        queueFigures();
        r.endRender();
        ASSERT_EQ(0, queued()) << "frame " << frame;
        if (frame == 0)
            room = capacities();
        // The same room every frame: the memory does not grow.
        ASSERT_EQ(room, capacities()) << "frame " << frame;
    }
    EXPECT_GT(room, 600);
}

TEST_P(DebugDrawTest, WhatASceneLessFrameQueuedIsNotDrawnByTheNextScene)
{
    const int w = RendererHarness::kWidth, h = RendererHarness::kHeight;
    // Queued before the scene: drawn by it (the check can see the band).
    core::Image drawn = harness->frame(0, 0, w, h, [&] {
        queueBand();
        renderScene();
    });
    EXPECT_GT(redPixelsInTheBand(drawn), w * 5);

    harness->frame(0, 0, w, h, [&] { queueBand(); });
    EXPECT_EQ(0, queued());
    core::Image next = harness->frame(0, 0, w, h, [&] { renderScene(); });
    EXPECT_EQ(0, redPixelsInTheBand(next));
}

// Figures queued after a frame's scene are not dropped by its endRender: they wait for the next
// scene, as before; a frame without a scene then drops them.
TEST_P(DebugDrawTest, FiguresQueuedAfterASceneWaitForTheNextScene)
{
    engine::Renderer& r = harness->renderer();
    r.beginRender();
    renderScene();
    queueFigures();
    const int after = queued();
    r.endRender();
    EXPECT_EQ(after, queued());
    r.beginRender();
    renderScene();
    EXPECT_EQ(0, queued());
    queueFigures();
    r.endRender();
    r.beginRender();
    r.endRender();
    EXPECT_EQ(0, queued());
}

INSTANTIATE_TEST_SUITE_P(BackEnds, DebugDrawTest, ::testing::ValuesIn(testing_support::allBackEnds()),
                         testing_support::backEndParamName);

} // namespace
