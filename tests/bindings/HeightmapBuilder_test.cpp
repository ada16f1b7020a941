// HeightmapBuilder from Lua: tiles into one builder, meshes out, images and bad arguments.
#include "support/engine/BindingTest.h"

namespace {

using testing_support::BindingTest;

// Adds no setup of its own: the derived class only gives these tests their own suite name, while
// the Lua state and expectCases come from BindingTest.
class HeightmapBuilderBindingTest : public BindingTest
{
};

// The rows form a sequence. The first assigns b without local, so it stays a global that the later
// rows read; running a row alone or reordering the table breaks them.
TEST_F(HeightmapBuilderBindingTest, TilesAppendToOneBuilder)
{
    // Subdivision 4 gives 5 x 5 = 25 vertices and 4 x 4 cells of two triangles, so 4 x 4 x 6 = 96
    // indices a tile. Lua counts from 1, so indices[97] is the first index of the second tile: it
    // must be 25, not 0, and indices[99] is 25 + 5 = 30, one grid row further on. With 50 vertices
    // in all, the mesh has 50 x 2 = 100 texture coordinates and 50 x 4 = 200 colour components.
    expectCases({
        {"indices per tile", R"(
            b = HeightmapBuilder.create()
            local counts = {b:getNumIndices()}
            b:tessellateTile(0, 0, 0, 4, nil, nil, 0, 0, 0, 0)
            counts[2] = b:getNumIndices()
            b:tessellateTile(1, 0, 0, 4, nil, nil, 0, 0, 0, 0)
            counts[3] = b:getNumIndices()
            return table.concat(counts, ' '))",
         "0 96 192"},
        {"the second tile starts at vertex 25", R"(
            local m = b:createMesh()
            local indices = m:getIndices()
            return m:getNumVertices(), indices[97], indices[98], indices[99], indices[1], indices[3])",
         "50, 25, 26, 30, 0, 5"},
        {"two meshes are independent", R"(
            local m1, m2 = b:createMesh(), b:createMesh()
            local same = table.concat(m1:getVertexArray(), ' ') == table.concat(m2:getVertexArray(), ' ')
            m1:translate(10, 0, 0)
            return m1 ~= m2, same, m2:getVertexArray()[1], m1:getVertexArray()[1], b:getNumIndices())",
         "true, true, 0, 10, 192"},
        {"the mesh's slots", "local m = b:createMesh() return #m:getTexcoordArray(), #m:getColorArray(), "
                             "m:getNormalArray(), m:getNumSegments()",
         "100, 200, nil, 0"},
    });
}

// Without images the heights are 3 x level alone (no weights, no noise), the colours opaque
// black; the grid spans 3 units from x = 3 tileX and z = 96 - 3 tileY.
TEST_F(HeightmapBuilderBindingTest, WithoutImages)
{
    // Positions are packed x, y, z, so the loop from 2 in steps of 3 picks the heights. For tile
    // (2, 1) at level 2 the height is 3 x 2 = 6, x runs from 6 to 9 and z from 96 - 3 = 93 down to
    // 90. The second row passes weights of 1 to show that they add nothing without an image; the
    // third shows that a Mesh or a string in an image's place is taken like nil, not refused.
    expectCases({
        {"heights and corners", R"(
            local b = HeightmapBuilder.create()
            b:tessellateTile(2, 1, 2, 2, nil, nil, 0, 0, 0, 0)
            local v = b:createMesh():getVertexArray()
            local ys = {}
            for i = 2, #v, 3 do ys[#ys + 1] = v[i] end
            return table.concat(ys, ' '), v[1], v[3], v[#v - 2], v[#v])",
         "6 6 6 6 6 6 6 6 6, 6, 93, 9, 90"},
        {"opaque black", R"(
            local b = HeightmapBuilder.create()
            b:tessellateTile(0, 0, 0, 1, nil, nil, 1, 1, 1, 1)
            return table.concat(b:createMesh():getColorArray(), ' '))",
         "0 0 0 255 0 0 0 255 0 0 0 255 0 0 0 255"},
        {"any other value is no image", R"(
            local b = HeightmapBuilder.create()
            b:tessellateTile(0, 0, 0, 1, Mesh.create(), 'image', 0, 0, 0, 0)
            return b:createMesh():getColorArray()[1], b:createMesh():getVertexArray()[2])",
         "0, 0"},
    });
}

// Pins the edges of the subdivision count n, where the grid has (n + 1) x (n + 1) vertices.
TEST_F(HeightmapBuilderBindingTest, Subdivisions)
{
    // n = 0 leaves a single vertex and no cell to index; n = -1 gives 0 x 0 vertices, so
    // createMesh must cope with an empty builder. 4097 has to raise an error that names the value.
    expectCases({
        {"0 is one vertex", "local b = HeightmapBuilder.create() b:tessellateTile(0, 0, 1, 0, nil, nil, 0, 0, 0, 0) "
                            "local m = b:createMesh() return m:getNumVertices(), b:getNumIndices()",
         "1, 0"},
        {"-1 is nothing", "local b = HeightmapBuilder.create() b:tessellateTile(0, 0, 1, -1, nil, nil, 0, 0, 0, 0) "
                          "return b:createMesh():getNumVertices(), b:getNumIndices()",
         "0, 0"},
        {"4097", "HeightmapBuilder.create():tessellateTile(0, 0, 0, 4097, nil, nil, 0, 0, 0, 0)",
         "error: Invalid tile subdivision 4097"},
    });
}

TEST_F(HeightmapBuilderBindingTest, BadArguments)
{
    // The calls written with a dot pass the builder explicitly, so it counts as argument 1 and the
    // tile's x as argument 2. The weight row passes ten arguments, which makes the missing last
    // weight number 11. A disposed object reports its own error, not a type mismatch.
    expectCases({
        {"a Mesh as builder", "HeightmapBuilder.getNumIndices(Mesh.create())",
         "error: bad argument #1 to 'getNumIndices' (HeightmapBuilder expected, got userdata)"},
        {"a disposed builder", "local b = HeightmapBuilder.create() b:dispose() b:createMesh()", "error: object disposed"},
        {"a disposed image", "local i = Image.create(2, 2) i:dispose() "
                             "HeightmapBuilder.create():tessellateTile(0, 0, 0, 1, i, nil, 0, 0, 0, 0)",
         "error: object disposed"},
        {"a weight", "HeightmapBuilder.tessellateTile(HeightmapBuilder.create(), 0, 0, 0, 1, nil, nil, 0, 0, 0)",
         "error: bad argument #11 to 'tessellateTile' (number expected, got no value)"},
        {"a tile number", "HeightmapBuilder.tessellateTile(HeightmapBuilder.create(), 'x')",
         "error: bad argument #2 to 'tessellateTile' (number expected, got string)"},
    });
}

// The colour row is sampled at (width - 1) x l whatever the image's shape; the samples are
// clamped to the image.
TEST_F(HeightmapBuilderBindingTest, ColourMapsOfAnyShape)
{
    // Subdivision 8 gives 81 vertices and 81 x 4 = 324 colour components; c[#c - 3] is the red of
    // the last vertex, where sampling is most likely to leave the image. Each image has one flat
    // colour, so a sample inside it can only return c8 = 200 or 40 = 64. In the last row level and
    // weights are 0, so the height of 1 comes from the image alone; without one it would be 0.
    expectCases({
        {"taller than wide", R"(
            local image = Image.create(2, 64) image:clear('c8c8c8')
            local b = HeightmapBuilder.create()
            b:tessellateTile(0, 0, 0, 8, nil, image, 0, 0, 0, 0)
            local c = b:createMesh():getColorArray()
            return #c, c[1], c[#c - 3], c[#c])",
         "324, 200, 200, 255"},
        {"wider than tall", R"(
            local image = Image.create(64, 2) image:clear('404040')
            local b = HeightmapBuilder.create()
            b:tessellateTile(3, 5, 0, 8, image, image, 1, 1, 1, 1)
            local c = b:createMesh():getColorArray()
            return #c, c[1], c[#c - 3])",
         "324, 64, 64"},
        {"a height image", R"(
            local image = Image.create(8, 8) image:clear('aaaaaa')
            local b = HeightmapBuilder.create()
            b:tessellateTile(0, 0, 0, 1, image, nil, 0, 0, 0, 0)
            return string.format('%.4f', b:createMesh():getVertexArray()[2]))",
         "1.0000"},
    });
}

} // namespace
