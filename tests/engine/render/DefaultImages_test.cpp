// The images every renderer's defaults come from.
#include "core/src/MersenneTwister"
#include "engine/render/DefaultImages.h"

#include <gtest/gtest.h>

namespace {

TEST(RandomAngleTable, IsTheLowBytesOfASeededTwister)
{
    core::MersenneTwister random;
    random.seed(1);
    for (int i = 0; i < engine::kRandomAngleTableSize; ++i)
        ASSERT_EQ(engine::randomAngleTable[i], random.next() & 0xFF) << i;
}

} // namespace
