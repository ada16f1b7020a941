// What every back end sends for a particle emitter: its uniforms, its distance fade and its
// stream quads.
#include "engine/render/ParticleDraw.h"
#include "engine/scene/Particle.h"
#include "engine/scene/ParticleEmitter.h"
#include "engine/scene/ParticleEmitterState.h"

#include <gtest/gtest.h>

namespace {

TEST(ParticleUniforms, FadesFramesAndGroundClamp)
{
    struct Row
    {
        float fadeIn, fadeOut;
        int frameSize, frameCount;
        float frameRate;
        bool clamp;
        int textureWidth;
        float ground;
        float expected[8];  // fade in, fade out, rate, count, per row, frame / width, clamp
    } rows[] = {
        {0.5f, 2, 16, 4, 10, false, 64, 0, {2, 0.5f, 10, 4, 4, 0.25f, -3.4028235e38f}},
        // A zero fade time means no fade; a frame count of 0 one frame at rate 0.
        {0, 0, 16, 0, 10, true, 64, 0, {0, 0, 0, 1, 4, 0.25f, 0}},
        // The ground value a clamping emitter sends is the caller's.
        {0, 0, 16, 0, 10, true, 64, 2.5f, {0, 0, 0, 1, 4, 0.25f, 2.5f}},
        {0, 0, 16, 0, 10, false, 64, 2.5f, {0, 0, 0, 1, 4, 0.25f, -3.4028235e38f}},
        // Frame size 0 is the whole texture width.
        {1, 1, 0, 2, 5, false, 32, 0, {1, 1, 5, 2, 1, 1, -3.4028235e38f}},
        // A frame wider than the texture still gives one frame per row.
        {1, 1, 128, 2, 5, false, 32, 0, {1, 1, 5, 2, 1, 4, -3.4028235e38f}},
    };
    for (const Row& row : rows) {
        engine::ParticleEmitter emitter;
        emitter.m_fadeIn = row.fadeIn;
        emitter.m_fadeOut = row.fadeOut;
        emitter.m_frameSize = row.frameSize;
        emitter.m_frameCount = row.frameCount;
        emitter.m_frameRate = row.frameRate;
        emitter.m_clampToGroundPlane = row.clamp;
        engine::ParticleUniforms u = engine::computeParticleUniforms(emitter, row.textureWidth, row.ground);
        const float got[7] = {u.fadeParms[0], u.fadeParms[1], u.textureAnimParms[0], u.textureAnimParms[1],
                              u.textureAnimParms[2], u.textureAnimParms[3], u.clampToGroundPlane};
        for (int i = 0; i < 7; ++i)
            EXPECT_FLOAT_EQ(row.expected[i], got[i]) << "row " << (&row - rows) << " value " << i;
    }
}

TEST(ParticleDistanceFade, Table)
{
    struct Row
    {
        float start, end, d, f;
    } rows[] = {{10, 20, 15, 0.5f}, {10, 20, 5, 1}, {10, 20, 25, -0.5f}, {0, 0, 1000, 1},
                {10, 10, 9, 1},     {10, 10, 11, 0}};
    for (const Row& row : rows)
        EXPECT_FLOAT_EQ(row.f, engine::particleDistanceFade(row.start, row.end, row.d))
            << row.start << " " << row.end << " " << row.d;
}

} // namespace
