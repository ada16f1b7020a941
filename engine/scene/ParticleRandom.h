// The generator behind every random draw of the particle simulation: spawn values, slot choice
// and the bounds counter. A 15-bit linear congruential generator of its own, so that particle
// effects come out the same on every platform and every run; nothing in the product seeds it.
#pragma once

namespace engine {

// The next value, 0 to 32767.
int particleRandom();

// A draw in 0..1: the next value over 32767.
float particleRandomUnit();

// Back to the initial state, for tests.
void resetParticleRandom();

} // namespace engine
