/*
 * Advances one global state shared by all callers, so each draw shifts the values that later
 * callers get.
 */
#include "engine/scene/ParticleRandom.h"

#include <cstdint>

namespace engine {

namespace {

uint32_t g_particleRandomState = 1;

} // namespace

int particleRandom()
{
    // Unsigned arithmetic wraps by definition. From state 1 the state becomes 2745024, and its
    // upper bits give 41.
    g_particleRandomState = g_particleRandomState * 214013u + 2531011u;
    return static_cast<int>((g_particleRandomState >> 16) & 0x7FFF);
}

float particleRandomUnit()
{
    return static_cast<float>(particleRandom() / 32767.0);
}

void resetParticleRandom()
{
    g_particleRandomState = 1;
}

} // namespace engine
