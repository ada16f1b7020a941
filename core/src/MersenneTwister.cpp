/*
 * Produces 32-bit pseudo-random numbers with the MT19937 Mersenne Twister. Seeding fills m_state
 * and sets m_index to kStateSize, which makes the following next() regenerate the whole block
 * before it hands out words one at a time. The constructor seeds from fixed keys, so the shared
 * generator gives the same sequence in each run until it is reseeded.
 */
#include "core/src/MersenneTwister"

namespace core {

MersenneTwister g_randomGenerator;

MersenneTwister::MersenneTwister() : m_index(kStateSize + 1)
{
    static const uint32_t keys[4] = {0x123, 0x234, 0x345, 0x456};
    seedByArray(keys, 4);
}

void MersenneTwister::seed(uint32_t s)
{
    m_state[0] = s;
    for (uint32_t i = 1; i < kStateSize; ++i)
        m_state[i] = 1812433253u * (m_state[i - 1] ^ (m_state[i - 1] >> 30)) + i;
    m_index = kStateSize;
}

void MersenneTwister::seedByArray(const uint32_t* keys, int count)
{
    seed(19650218u);
    int i = 1, j = 0;
    for (int k = kStateSize > count ? kStateSize : count; k > 0; --k) {
        m_state[i] = (m_state[i] ^ ((m_state[i - 1] ^ (m_state[i - 1] >> 30)) * 1664525u)) + keys[j] +
                     static_cast<uint32_t>(j);
        ++i;
        ++j;
        if (i >= kStateSize) {
            // Each step reads the word before i, so on wrapping to 1 the last word is copied into
            // slot 0.
            m_state[0] = m_state[kStateSize - 1];
            i = 1;
        }
        if (j >= count)
            j = 0;
    }
    for (int k = kStateSize - 1; k > 0; --k) {
        m_state[i] = (m_state[i] ^ ((m_state[i - 1] ^ (m_state[i - 1] >> 30)) * 1566083941u)) -
                     static_cast<uint32_t>(i);
        ++i;
        if (i >= kStateSize) {
            m_state[0] = m_state[kStateSize - 1];
            i = 1;
        }
    }
    m_state[0] = 0x80000000u;
}

void MersenneTwister::regenerate()
{
    // Works in place and in ascending order: later words mix in ones already renewed.
    for (int k = 0; k < kStateSize; ++k) {
        const uint32_t y = (m_state[k] & 0x80000000u) | (m_state[(k + 1) % kStateSize] & 0x7fffffffu);
        m_state[k] = m_state[(k + 397) % kStateSize] ^ (y >> 1) ^ ((y & 1u) ? 0x9908b0dfu : 0u);
    }
    m_index = 0;
}

uint32_t MersenneTwister::next()
{
    if (m_index >= kStateSize) {
        if (m_index == kStateSize + 1)
            seed(5489u);
        regenerate();
    }
    uint32_t y = m_state[m_index++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}

// Both ends are included and may come in either order: for (5, 3), low is 3 and d is 3, so an r of
// 7 gives 3 + 1 = 4.
int MersenneTwister::randomInt(int a, int b)
{
    // The range in 64 bits: the full int range has 2^32 values.
    const int64_t r = next() >> 1;
    const int64_t low = b < a ? b : a;
    const int64_t high = b < a ? a : b;
    const int64_t d = high - low + 1;
    return static_cast<int>(low + r % d);
}

} // namespace core
