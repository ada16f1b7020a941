// MeshDrawGL's draw keys: the order the sorted draw takes.
#include "engine/gl/MeshDrawGL.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// Sorts five keys handed over in reverse order and reads one telling field of each: program
// decides first, then material, entity and subMesh. 300 and 70000 do not fit in 8 and 16 bits, so
// neither field may be stored that narrowly.
TEST(MeshDrawKey, SortsFieldByFieldWithoutOverflow)
{
    using engine::MeshDrawKey;
    std::vector<MeshDrawKey> keys = {{2, 0, 0, 0}, {1, 5, 0, 0}, {1, 2, 70000, 0}, {1, 2, 3, 300}, {1, 2, 3, 1}};
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(1, keys[0].subMesh);
    EXPECT_EQ(300, keys[1].subMesh);
    EXPECT_EQ(70000, keys[2].entity);
    EXPECT_EQ(5, keys[3].material);
    EXPECT_EQ(2, keys[4].program);
}

} // namespace
