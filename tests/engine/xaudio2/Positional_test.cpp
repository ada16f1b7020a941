#include "XA2Fixture.h"

#include "engine/scene/Node.h"

#include <limits>

using namespace xa2test;

namespace {

// A mono sample of a constant half level at the engine's rate.
std::string constantMono(int frames)
{
    return testing_support::wavBytes(1, 44100, std::vector<int16_t>(static_cast<size_t>(frames), 16384));
}

} // namespace

class PositionalTest : public XA2Test
{
protected:
    // The output (left, right) of the positional source with its node at the position, after one
    // frame; the listener starts at the origin facing +Z.
    std::pair<float, float> heard(const core::Vec3& position, float minDistance = 1, float maxDistance = 10)
    {
        node.setPosition(position);
        src->setMinDistance(minDistance);
        src->setMaxDistance(maxDistance);
        frame();
        std::vector<float> out = pump(4);
        return {out[2], out[3]};
    }

    void SetUp() override
    {
        XA2Test::SetUp();
        s = sample("c.wav", constantMono(100000));
        src = new SoundSourceXA2(world.get());
        holder = src;
        node.setSoundSource(src);
        src->play(s.get(), true, 0);
    }

    void TearDown() override
    {
        node.setSoundSource(nullptr);
        holder = nullptr;
        XA2Test::TearDown();
    }

    core::SharedPtr<engine::Sample> s;
    engine::Node node;
    SoundSourceXA2* src = nullptr;
    core::SharedPtr<engine::SoundSource> holder;
};

TEST_F(PositionalTest, DistanceGain)
{
    // Straight ahead: both channels get the pan law's centre times the gain.
    const struct
    {
        float t;
        float gain;
    } cases[] = {{0, 0.99654f}, {0.25f, 0.14950f}, {0.5f, 0.055387f}, {0.75f, 0.019189f}, {1, 0.0000249f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        std::pair<float, float> lr = heard(core::Vec3(0, 0, 1 + 9 * c.t));
        const float expected = 0.5f * 0.70711f * c.gain;
        EXPECT_NEAR(lr.first, expected, expected * 1e-3f);
        EXPECT_NEAR(lr.second, expected, expected * 1e-3f);
    }
    // Nearer than the minimum, and farther than the maximum.
    EXPECT_NEAR(heard(core::Vec3(0, 0, 0.5f)).first, 0.5f * 0.70711f * 0.99654f, 1e-5f);
    EXPECT_NEAR(heard(core::Vec3(0, 0, 100)).first, 0.5f * 0.70711f * 0.0000249f, 1e-8f);
}

TEST_F(PositionalTest, EqualDistancesAndBrokenNodesStayFinite)
{
    EXPECT_NEAR(heard(core::Vec3(0, 0, 3), 5, 5).first, 0.5f * 0.70711f * 0.99654f, 1e-5f);
    EXPECT_NEAR(heard(core::Vec3(0, 0, 5), 5, 5).first, 0.5f * 0.70711f * 0.0000249f, 1e-8f);
    EXPECT_NEAR(heard(core::Vec3(0, 0, 7), 5, 5).first, 0.5f * 0.70711f * 0.0000249f, 1e-8f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::pair<float, float> lr = heard(core::Vec3(nan, 0, 1));
    EXPECT_NEAR(lr.first, 0.5f * 0.70711f * 0.0000249f, 1e-8f);
    EXPECT_NEAR(lr.second, 0.5f * 0.70711f * 0.0000249f, 1e-8f);
    EXPECT_EQ(engine::distanceGain(nan, 1, 10), engine::distanceGain(10, 1, 10));
}

TEST_F(PositionalTest, PannedThroughTheListenersRotation)
{
    // +X is the right of a listener facing +Z.
    std::pair<float, float> lr = heard(core::Vec3(1, 0, 0));
    EXPECT_NEAR(lr.first, 0, 1e-6f);
    EXPECT_NEAR(lr.second, 0.5f * 0.99654f, 1e-5f);
    // Turned to face +X (Z axis +X, X axis -Z), +Z is on its left.
    listener->setTransform(core::Mat4x3(core::Vec3(0, 0, -1), core::Vec3(0, 1, 0), core::Vec3(1, 0, 0), core::Vec3(0, 0, 0)));
    lr = heard(core::Vec3(0, 0, 1));
    EXPECT_NEAR(lr.first, 0.5f * 0.99654f, 1e-5f);
    EXPECT_NEAR(lr.second, 0, 1e-6f);
    // The emitter's distance counts from the listener's position.
    listener->setPosition(core::Vec3(0, 0, 0.5f));
    lr = heard(core::Vec3(0, 0, 6));
    EXPECT_NEAR(lr.first, 0.5f * 0.055387f, 1e-6f);
    EXPECT_NEAR(lr.second, 0, 1e-6f);
}
