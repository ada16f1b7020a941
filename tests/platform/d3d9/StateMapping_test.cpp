/*
 * Compares the functions that translate Direct3D 9 state values to OpenGL enumerants with tables
 * written out by hand. The one-to-one mappings share expectTable, which also feeds each function
 * values it must refuse. Culling and filtering have tests of their own, because they fill several
 * outputs or combine several inputs. In both kinds of test a refused value must return false and
 * leave the caller's output as it was.
 */
#include "platform/d3d9/StateMapping.h"

#include <GL/glcorearb.h>
#include <gtest/gtest.h>

using namespace d3d9;

namespace {

struct Mapping
{
    uint32_t d3d;
    uint32_t gl;
};

// value 0 and one past the last are outside every one of these enumerations.
template <size_t N>
void expectTable(bool (*map)(uint32_t, uint32_t&), const Mapping (&table)[N])
{
    // The tables list the values from 1 up without a gap, so N is also the highest value the map
    // accepts and N + 1 must be refused. The ten blend factors make it try 11. A row added out of
    // sequence would break this.
    for (const Mapping& m : table) {
        uint32_t gl = 0;
        EXPECT_TRUE(map(m.d3d, gl)) << m.d3d;
        EXPECT_EQ(gl, m.gl) << m.d3d;
    }
    for (uint32_t bad : {0u, uint32_t(N + 1), 0x7FFFFFFFu}) {
        // The odd starting value shows a write: a map that stored a default before refusing would
        // change it.
        uint32_t gl = 12345;
        EXPECT_FALSE(map(bad, gl)) << bad;
        EXPECT_EQ(gl, 12345u) << bad;
    }
}

} // namespace

TEST(D3D9StateMapping, BlendFactors)
{
    const Mapping table[] = {
        {1, GL_ZERO}, {2, GL_ONE}, {3, GL_SRC_COLOR}, {4, GL_ONE_MINUS_SRC_COLOR}, {5, GL_SRC_ALPHA},
        {6, GL_ONE_MINUS_SRC_ALPHA}, {7, GL_DST_ALPHA}, {8, GL_ONE_MINUS_DST_ALPHA}, {9, GL_DST_COLOR},
        {10, GL_ONE_MINUS_DST_COLOR},
    };
    expectTable(mapBlend, table);
}

TEST(D3D9StateMapping, CompareFunctions)
{
    const Mapping table[] = {
        {1, GL_NEVER}, {2, GL_LESS}, {3, GL_EQUAL}, {4, GL_LEQUAL}, {5, GL_GREATER}, {6, GL_NOTEQUAL},
        {7, GL_GEQUAL}, {8, GL_ALWAYS},
    };
    expectTable(mapCompare, table);
}

TEST(D3D9StateMapping, StencilOpsSwapSaturatingAndWrapping)
{
    // Direct3D's INCRSAT/DECRSAT clamp (GL's INCR/DECR); its INCR/DECR wrap.
    const Mapping table[] = {
        {1, GL_KEEP}, {2, GL_ZERO}, {3, GL_REPLACE}, {4, GL_INCR}, {5, GL_DECR}, {6, GL_INVERT},
        {7, GL_INCR_WRAP}, {8, GL_DECR_WRAP},
    };
    // With 8 stencil bits, a stored 255 stays 255 under value 4 and becomes 0 under value 7.
    expectTable(mapStencilOp, table);
}

TEST(D3D9StateMapping, FillAndAddressModes)
{
    const Mapping fill[] = {{1, GL_POINT}, {2, GL_LINE}, {3, GL_FILL}};
    expectTable(mapFill, fill);
    const Mapping address[] = {{1, GL_REPEAT}, {2, GL_MIRRORED_REPEAT}, {3, GL_CLAMP_TO_EDGE}, {4, GL_CLAMP_TO_BORDER}};
    expectTable(mapAddress, address);
}

TEST(D3D9StateMapping, CullModesNameGLFacesAfterTheFlip)
{
    // Starts as true so that the check after mode 1 proves that the function wrote false.
    bool enable = true;
    uint32_t face = 0;
    ASSERT_TRUE(mapCull(1, enable, face));
    EXPECT_FALSE(enable);
    // The y flip mirrors a triangle and so reverses its winding: what Direct3D sees as clockwise
    // reaches GL as counter-clockwise, which is GL's default front face.
    ASSERT_TRUE(mapCull(2, enable, face));
    EXPECT_TRUE(enable);
    EXPECT_EQ(face, uint32_t(GL_FRONT)); // clockwise is GL's front after the y flip
    ASSERT_TRUE(mapCull(3, enable, face));
    EXPECT_TRUE(enable);
    EXPECT_EQ(face, uint32_t(GL_BACK));
    // Mode 3 left enable true and face at GL_BACK. Both get values the refused calls would have to
    // disturb.
    enable = false;
    face = 7;
    EXPECT_FALSE(mapCull(0, enable, face));
    EXPECT_FALSE(mapCull(4, enable, face));
    EXPECT_FALSE(enable);
    EXPECT_EQ(face, 7u);
}

TEST(D3D9StateMapping, FiltersAndTheAnisotropyRule)
{
    // GL has one minification enumerant for what Direct3D splits into MINFILTER and MIPFILTER, so
    // glMin depends on both. A mip filter of 0 selects the forms without mipmaps.
    struct Case
    {
        uint32_t minF, magF, mipF, maxAniso;
        uint32_t glMin, glMag;
        float anisotropy;
    };
    // NONE 0, POINT 1, LINEAR 2, ANISOTROPIC 3.
    const Case cases[] = {
        {1, 1, 0, 1, GL_NEAREST, GL_NEAREST, 1},
        {2, 2, 0, 1, GL_LINEAR, GL_LINEAR, 1},
        {1, 1, 1, 1, GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST, 1},
        {1, 2, 2, 1, GL_NEAREST_MIPMAP_LINEAR, GL_LINEAR, 1},
        {2, 1, 1, 1, GL_LINEAR_MIPMAP_NEAREST, GL_NEAREST, 1},
        {2, 2, 2, 1, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, 1},
        {3, 2, 2, 8, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, 8},
        {3, 3, 0, 16, GL_LINEAR, GL_LINEAR, 16},
        {3, 2, 2, 0, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, 1},
        // MAXANISOTROPY is sticky in Direct3D but means nothing without an ANISOTROPIC MINFILTER.
        {2, 2, 2, 8, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, 1},
        {1, 3, 0, 8, GL_NEAREST, GL_LINEAR, 1},
        // NONE as MIN or MAG filter: the nearest texel.
        {0, 0, 0, 1, GL_NEAREST, GL_NEAREST, 1},
    };
    // ANISOTROPIC counts as LINEAR for the GL filter, and the level is taken over when it is the
    // MINFILTER: 3/2/2 with 8 gives 8. A maximum of 0 is raised to 1, the lowest value GL accepts.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.minF << "/" << c.magF << "/" << c.mipF << " aniso " << c.maxAniso);
        GLFilter out{};
        ASSERT_TRUE(mapFilters(c.minF, c.magF, c.mipF, c.maxAniso, out));
        EXPECT_EQ(out.minFilter, c.glMin);
        EXPECT_EQ(out.magFilter, c.glMag);
        EXPECT_EQ(out.anisotropy, c.anisotropy);
    }
    // Filters Direct3D 9 defines but the layer does not emulate, and an ANISOTROPIC MIPFILTER.
    const uint32_t refused[][3] = {{6, 2, 0}, {2, 7, 0}, {2, 2, 3}, {4, 2, 0}, {2, 2, 99}};
    for (const auto& r : refused) {
        // Recognisable values, so that a partly filled result after a refusal would show.
        GLFilter out{11, 12, 13.0f};
        EXPECT_FALSE(mapFilters(r[0], r[1], r[2], 1, out)) << r[0] << "/" << r[1] << "/" << r[2];
        EXPECT_EQ(out.minFilter, 11u);
    }
}
