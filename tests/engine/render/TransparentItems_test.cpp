// The transparent passes' shared layer rules.
#include "engine/render/TransparentItems.h"

#include <gtest/gtest.h>

namespace {

TEST(TransparentLayers, RenderHackBitsChooseTheLayer)
{
    // The value 2 is decided before 4: 2 + 4 lands in layer 4, not 5.
    const int cases[][2] = {{2, 4}, {4, 5}, {2 + 4, 4}, {0, 6}, {1 + 8, 6}};
    for (const auto& c : cases)
        EXPECT_EQ(c[1], engine::transparentLayerOf(c[0])) << c[0];
    // The value 4 has no effect here: alone it gives 1, like 0.
    const int notebook[][2] = {{2, 2}, {0, 1}, {4, 1}, {2 + 8, 2}};
    for (const auto& c : notebook)
        EXPECT_EQ(c[1], engine::notebookLayerOf(c[0])) << c[0];
}

} // namespace
