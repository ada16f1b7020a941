/*
 * Checks the gains that a panner writes for an emitter heard by an oriented listener. A table of
 * listener and emitter poses runs through a two-channel panner, and each pair of gains is compared
 * with the expected left and right. Poses with no usable direction must give the centred pair. A
 * one-channel panner must write a single full gain and leave the rest of the output alone.
 */
#include "platform/audio/Panner.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using namespace platform::audio;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
// The square root of one half, so that the squares of the two centred gains add up to 1.
const float kCentre = 0.70711f;

struct PanCase
{
    const char* name;
    Listener listener;
    Vector3 emitter;
    float left, right;
};

TEST(AudioPanner, EqualPowerPanningAlongTheListenersRight)
{
    const Listener facingZ{{0, 0, 1}, {0, 1, 0}, {0, 0, 0}};
    const Listener facingX{{1, 0, 0}, {0, 1, 0}, {0, 0, 0}};
    const Listener scaled{{0, 0, 2}, {0, 2, 0}, {0, 0, 0}};
    const Listener away{{0, 0, 1}, {0, 1, 0}, {5, 0, 3}};
    const Listener degenerate{{0, 1, 0}, {0, 1, 0}, {0, 0, 0}};
    // The gains fit right = sin((1 + s) * pi/4) and left = cos of the same angle, s being the unit
    // direction's share along the listener's right. For (1, 0, 1), s is 0.7071, which gives
    // 0.97366 and 0.22801.
    const PanCase cases[] = {
        {"+X", facingZ, {1, 0, 0}, 0, 1},
        {"-X", facingZ, {-1, 0, 0}, 1, 0},
        {"+Z", facingZ, {0, 0, 1}, kCentre, kCentre},
        {"-Z", facingZ, {0, 0, -1}, kCentre, kCentre},
        {"(1, 0, 1)", facingZ, {1, 0, 1}, 0.22801f, 0.97366f},
        {"above", facingZ, {0, 3, 0}, kCentre, kCentre},
        {"at the listener", facingZ, {0, 0, 0}, kCentre, kCentre},
        {"closer than 1e-6", facingZ, {1e-7f, 0, 0}, kCentre, kCentre},
        {"NaN", facingZ, {kNaN, 0, 0}, kCentre, kCentre},
        {"infinite", facingZ, {INFINITY, 0, 0}, kCentre, kCentre},
        {"facing +X: +Z is left", facingX, {0, 0, 1}, 1, 0},
        {"facing +X: -Z is right", facingX, {0, 0, -1}, 0, 1},
        {"scaled listener", scaled, {1, 0, 1}, 0.22801f, 0.97366f},
        {"listener away from the origin", away, {6, 0, 3}, 0, 1},
        {"degenerate listener", degenerate, {1, 0, 0}, kCentre, kCentre},
        {"NaN listener", {{kNaN, 0, 1}, {0, 1, 0}, {0, 0, 0}}, {1, 0, 0}, kCentre, kCentre},
    };
    Panner panner(2);
    for (const PanCase& c : cases) {
        SCOPED_TRACE(c.name);
        // No gain is negative, so a channel left unwritten fails the comparison.
        float out[2] = {-1, -1};
        panner.matrix(c.listener, c.emitter, out);
        EXPECT_NEAR(out[0], c.left, 1e-5);
        EXPECT_NEAR(out[1], c.right, 1e-5);
    }
}

TEST(AudioPanner, OneChannelIsAlwaysFull)
{
    Panner panner(1);
    EXPECT_EQ(panner.channelCount(), 1);
    float out[2] = {0, -1};
    panner.matrix({{0, 0, 1}, {0, 1, 0}, {0, 0, 0}}, {1, 0, 0}, out);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], -1.0f);   // nothing beyond the channel count
}

} // namespace
