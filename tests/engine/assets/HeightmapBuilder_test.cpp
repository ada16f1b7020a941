/*
 * Checks the terrain mesh that HeightmapBuilder makes out of square tiles. A test describes a tile
 * in a Tile, tessellate hands it to the builder, and built turns the result into a mesh and copies
 * its arrays into a Vertices. expectTile then compares each vertex with expectedVertex, a second
 * calculation of the same formulas in the same precisions. Tiles add up in one builder, so a
 * tile's vertices start where the previous tile's end, and that offset has to be passed along.
 */
#include "core/src/Color"
#include "core/src/Image"
#include "core/src/Noise"
#include "engine/assets/HeightmapBuilder.h"
#include "engine/assets/Mesh.h"
#include "support/Messages.h"
#include "support/engine/RegistryGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using core::Vec2;
using core::Vec3;
using testing_support::messageOf;

namespace {

// The arguments of one tessellateTile call. The defaults describe a flat tile of one cell at the
// origin without images or noise. The image pointers are borrowed, so the images must outlive the
// tile.
struct Tile
{
    int tileX = 0, tileY = 0, level = 0, n = 1;
    const core::Image* heightmap = nullptr;
    const core::Image* colorMap = nullptr;
    float w00 = 0, w10 = 0, w01 = 0, w11 = 0;
};

// Holds copies, so it stays usable after the mesh it was read from is gone.
struct Vertices
{
    std::vector<Vec3> positions;
    std::vector<Vec2> texcoords;
    std::vector<core::Color> colors;
    std::vector<uint32_t> indices;
};

// What the builder holds, read back through the mesh it makes.
Vertices built(const HeightmapBuilder& builder)
{
    // The mesh is freed when this function returns, which is why the arrays are copied and no
    // pointer into them is handed out.
    std::unique_ptr<engine::Mesh> mesh(builder.createMesh());
    Vertices v;
    int n = mesh->getNumVertices();
    // Each array is asked for by its component type and count, and the cast relies on the struct
    // having just that layout: three floats for Vec3, two for Vec2, four bytes for Color.
    const Vec3* p = static_cast<const Vec3*>(mesh->getVertexArray(engine::Mesh::Position, engine::Float, 3));
    const Vec2* t = static_cast<const Vec2*>(mesh->getVertexArray(engine::Mesh::Texcoord, engine::Float, 2));
    const core::Color* c =
        static_cast<const core::Color*>(mesh->getVertexArray(engine::Mesh::Color, engine::UInt8, 4));
    // An empty builder gives a mesh with no vertices; the array pointers are then not touched.
    if (n > 0) {
        v.positions.assign(p, p + n);
        v.texcoords.assign(t, t + n);
        v.colors.assign(c, c + n);
    }
    v.indices.assign(mesh->getIndices().begin(), mesh->getIndices().end());
    // Holds for each mesh the tests build: the builder adds neither segments nor normals.
    EXPECT_EQ(mesh->getSegments().size(), 0);
    EXPECT_EQ(mesh->getVertexArray(engine::Mesh::Normal, engine::Float, 3), nullptr);
    return v;
}

void tessellate(HeightmapBuilder& builder, const Tile& t)
{
    builder.tessellateTile(t.tileX, t.tileY, t.level, t.n, t.heightmap, t.colorMap, t.w00, t.w10, t.w01, t.w11);
}

// Vertex (i, k) of a tile, step by step in the precisions the terrain is defined with:
// single precision, the noise factor as the widened 0.1f and the level term in double.
void expectedVertex(const Tile& tile, int i, int k, Vec3& position, Vec2& texcoord, core::Color& color)
{
    // A tile with n = 0 has a single vertex at h = t = 0, and the test on n avoids dividing by
    // zero. h runs along z and t along x.
    float h = tile.n > 0 ? float(i) / float(tile.n) : 0.0f;
    float t = tile.n > 0 ? float(k) / float(tile.n) : 0.0f;
    float height = 0;
    if (tile.heightmap) {
        // The heightmap has two pixels per tile, and subtracting 0.5 moves from pixel edges to
        // pixel centres. Tile 3 at t = 0.5 samples at 2 * 3.5 - 0.5 = 6.5, halfway between pixels
        // 6 and 7.
        float red = tile.heightmap->sampleLinearClamp(2.0f * (t + float(tile.tileX)) - 0.5f,
                                                      2.0f * (h + float(tile.tileY)) - 0.5f).x;
        // Red 128 is height 0, 170 is (170 - 128) / 42 = 1, and 0 is about -3.05.
        height = (red - 128.0f) / 42.0f;
    }
    float x = 3.0f * t + 3.0f * float(tile.tileX);
    // A tile is 3 units wide and z falls as tileY grows: tile row 0 goes from 96 at h = 0 to 93 at
    // h = 1.
    float z = 3.0f * float(32 - tile.tileY) - 3.0f * h;
    // Blends the corner weights. The first digit in the names goes with t and the second with h,
    // so w10 is the corner at t = 1, h = 0. With only w00 = 1 the middle of the tile gets 0.5 *
    // 0.5 = 0.25.
    float w = (1 - h) * (1 - t) * tile.w00 + (1 - h) * t * tile.w10 + h * (1 - t) * tile.w01 + h * t * tile.w11;
    // Where the blended weight is zero or negative the height stays as it was.
    if (w > 0) {
        // The product is rounded to float before it is widened, and 0.1f widened is not the double
        // 0.1. Either change would alter the last bits and fail the comparison in expectTile.
        double noise = double(core::perlinNoise2D(x, z) * w) * double(0.1f);
        height = float(double(height) + noise);
    }
    // Each level lifts the tile by 3 units; the sum is made in double and rounded once.
    position = Vec3(x, float(double(height) + 3.0 * double(tile.level)), z);
    texcoord = Vec2(float(tile.tileX) + t, float(tile.tileY) + h);
    int grey = 0;
    if (tile.colorMap) {
        // A colour map is stretched over the whole tile, unlike the heightmap: for a map 16 wide,
        // t = 1 samples pixel 15. The width serves for both axes, so the formula suits square
        // maps.
        float l = float(tile.colorMap->getWidth() - 1);
        grey = int(tile.colorMap->sampleLinearClamp(t * l, h * l).x);
    }
    color = core::Color(uint8_t(grey), uint8_t(grey), uint8_t(grey), 255);
}

// Every vertex of the tile, bit for bit, from the given first vertex on.
void expectTile(const Vertices& v, const Tile& tile, int first)
{
    int side = tile.n + 1;
    // Stops here if the mesh is too small, as the loops index the arrays unchecked.
    ASSERT_GE(static_cast<int>(v.positions.size()), first + side * side);
    for (int i = 0; i < side; ++i) {
        for (int k = 0; k < side; ++k) {
            SCOPED_TRACE(testing::Message() << "vertex " << i << ", " << k);
            // Vertices go row by row with k fastest. For n = 5 a row has 6 vertices, so vertex (1,
            // 2) is number 8 of its tile.
            int at = first + i * side + k;
            Vec3 p;
            Vec2 t;
            core::Color c;
            expectedVertex(tile, i, k, p, t, c);
            // Stricter than comparing floats: a difference in the last bit or between 0 and -0
            // also fails.
            EXPECT_EQ(0, std::memcmp(&v.positions[at], &p, sizeof(p)))
                << v.positions[at].x << " " << v.positions[at].y << " " << v.positions[at].z << " expected " << p.x
                << " " << p.y << " " << p.z;
            EXPECT_EQ(v.texcoords[at].x, t.x);
            EXPECT_EQ(v.texcoords[at].y, t.y);
            EXPECT_EQ(v.colors[at].r, c.r);
            EXPECT_EQ(v.colors[at].g, c.g);
            EXPECT_EQ(v.colors[at].b, c.b);
            EXPECT_EQ(v.colors[at].a, 255);
        }
    }
}

core::Image filled(int width, int height, uint8_t red)
{
    core::Image image(width, height);
    // Green and blue differ from red, so reading the wrong channel would give another height.
    image.clear(core::Color(red, 7, 9, 255));
    return image;
}

// A red ramp across x, and across y at half the slope.
core::Image ramp(int size)
{
    core::Image image(size, size);
    for (int y = 0; y < size; ++y) {
        // The cast keeps the low eight bits, so the ramp starts again where it passes 255: in row
        // 0, pixel 18 would be 262 and becomes 6. expectedVertex samples the same image, so the
        // steps do not disturb the comparison.
        for (int x = 0; x < size; ++x)
            image.setPixel(x, y, core::Color(uint8_t(100 + 9 * x + 4 * y), 0, 0, 255));
    }
    return image;
}

TEST(HeightmapBuilder, FirstTile)
{
    testing_support::RegistryGuard guard;
    HeightmapBuilder builder;
    tessellate(builder, Tile());
    Vertices v = built(builder);
    ASSERT_EQ(v.positions.size(), 4u);
    const Vec3 positions[] = {{0, 0, 96}, {3, 0, 96}, {0, 0, 93}, {3, 0, 93}};
    const Vec2 texcoords[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(v.positions[i].x, positions[i].x) << i;
        EXPECT_EQ(v.positions[i].y, positions[i].y) << i;
        EXPECT_EQ(v.positions[i].z, positions[i].z) << i;
        EXPECT_EQ(v.texcoords[i].x, texcoords[i].x) << i;
        EXPECT_EQ(v.texcoords[i].y, texcoords[i].y) << i;
        EXPECT_EQ(v.colors[i].r, 0);
        EXPECT_EQ(v.colors[i].a, 255);
    }
    // The cell is split along the diagonal from vertex 1 to vertex 2, which both triangles share.
    EXPECT_EQ(v.indices, (std::vector<uint32_t>{0, 1, 2, 1, 3, 2}));
    EXPECT_EQ(builder.getNumIndices(), 6);

    // Both triangles face up: (b - a) x (c - a) has a positive y.
    for (int f = 0; f < 2; ++f) {
        // For the first triangle b - a is (3, 0, 0) and c - a is (0, 0, -3), so the y of the cross
        // product is 0 * 0 - 3 * -3 = 9. Swapping two indices would turn the sign.
        Vec3 a = v.positions[v.indices[3 * f]], b = v.positions[v.indices[3 * f + 1]];
        Vec3 c = v.positions[v.indices[3 * f + 2]];
        EXPECT_GT(core::cross(b - a, c - a).y, 0) << f;
    }
}

TEST(HeightmapBuilder, Tiles)
{
    testing_support::RegistryGuard guard;
    // The cases point to these images, so they are declared first and live until the test ends.
    const core::Image red170 = filled(64, 64, 170);
    const core::Image red128 = filled(64, 64, 128);
    const core::Image heights = ramp(64);
    const core::Image colours = ramp(16);
    const core::Image empty;

    struct Case
    {
        const char* what;
        Tile tile;
        float expectedY;   // at every vertex, when not NaN
    };
    // Marks cases without one fixed height. NaN is not equal to itself, so the loop has to ask
    // isnan.
    const float any = std::nanf("");
    auto tile = [](int x, int y, int level, int n) {
        Tile t;
        t.tileX = x;
        t.tileY = y;
        t.level = level;
        t.n = n;
        return t;
    };
    std::vector<Case> cases = {
        {"level 2 lifts by 6", tile(0, 0, 2, 1), 6},
        {"red 170 is height 1", tile(3, 4, 0, 2), 1},
        {"red 128 is height 0", tile(3, 4, 0, 2), 0},
        {"a heightmap ramp", tile(5, 7, 1, 4), any},
        {"a colour map", tile(2, 30, 0, 5), 0},
        {"negative weights add no noise", tile(1, 1, 0, 5), 0},
        {"one corner's noise fades to the others", tile(1, 1, 0, 5), any},
        {"all corners", tile(6, 2, -1, 7), any},
        {"empty images", tile(0, 0, 0, 3), -128.0f / 42.0f},
        {"n = 0: one vertex at the first corner", tile(4, 5, 0, 0), 0},
    };
    // Images and weights are assigned by position in the list above, so a case inserted or moved
    // there means changing these indices too.
    cases[1].tile.heightmap = &red170;
    cases[2].tile.heightmap = &red128;
    cases[3].tile.heightmap = &heights;
    cases[4].tile.colorMap = &colours;
    // Blending -1 with 0 gives at most 0 across the tile, so the noise is skipped everywhere.
    cases[5].tile.w00 = cases[5].tile.w10 = -1;
    cases[5].tile.w01 = cases[5].tile.w11 = 0;
    cases[6].tile.w00 = 1;
    cases[7].tile.heightmap = &heights;
    cases[7].tile.colorMap = &colours;
    cases[7].tile.w00 = 0.5f;
    cases[7].tile.w10 = 2;
    cases[7].tile.w01 = 1;
    cases[7].tile.w11 = 0.25f;
    // Sampling an image without pixels counts as red 0, which gives the height -128 / 42.
    cases[8].tile.heightmap = &empty;
    cases[8].tile.colorMap = &empty;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HeightmapBuilder builder;
        // A first tile ahead, so that the case's tile numbers from 4.
        tessellate(builder, Tile());
        tessellate(builder, c.tile);
        Vertices v = built(builder);
        int side = c.tile.n + 1;
        // For n = 5 that is 4 + 36 vertices and 6 + 150 indices, six per cell. For n = 0 it is one
        // vertex more and no index.
        ASSERT_EQ(static_cast<int>(v.positions.size()), 4 + side * side);
        ASSERT_EQ(static_cast<int>(v.indices.size()), 6 + 6 * c.tile.n * c.tile.n);
        expectTile(v, c.tile, 4);
        if (!std::isnan(c.expectedY)) {
            for (int i = 4; i < static_cast<int>(v.positions.size()); ++i)
                EXPECT_FLOAT_EQ(v.positions[i].y, c.expectedY) << i;
        }
        if (c.tile.n > 0) {
            // The first triangle of the tile and the last.
            EXPECT_EQ(v.indices[6], 4u);
            EXPECT_EQ(v.indices[7], 5u);
            // The third corner lies one row further on, side vertices after the first. Indices
            // that were not moved by the first tile's four vertices would show here as 0, 1 and
            // side.
            EXPECT_EQ(v.indices[8], uint32_t(4 + side));
            uint32_t last = uint32_t(4 + side * side - 1);
            // The last cell's second triangle ends with the last vertex and then its left
            // neighbour, as 3, 2 do in the single cell of FirstTile.
            EXPECT_EQ(v.indices.back(), last - 1);
            EXPECT_EQ(v.indices[v.indices.size() - 2], last);
        }
    }
}

TEST(HeightmapBuilder, NoiseFollowsTheCornerWeights)
{
    Tile t;
    // Gives a grid of 6 x 6 vertices whose corners are 0, 5, 30 and 35. Only corner 0 has a
    // weight.
    t.n = 5;
    t.tileX = 1;
    t.tileY = 1;
    t.w00 = 1;
    HeightmapBuilder builder;
    tessellate(builder, t);
    Vertices v = built(builder);
    // The other three corners get no noise; inside, some vertex does.
    EXPECT_EQ(v.positions[5].y, 0.0f);
    EXPECT_EQ(v.positions[30].y, 0.0f);
    EXPECT_EQ(v.positions[35].y, 0.0f);
    bool roughened = false;
    for (const Vec3& p : v.positions)
        roughened = roughened || p.y != 0;
    EXPECT_TRUE(roughened);
}

TEST(HeightmapBuilder, LimitsAndEmptyBuilders)
{
    testing_support::RegistryGuard guard;
    HeightmapBuilder builder;
    Vertices none = built(builder);
    EXPECT_TRUE(none.positions.empty());
    EXPECT_TRUE(none.indices.empty());

    // A negative subdivision adds nothing and does not throw, whereas one that is too fine throws.
    // The checks below make sure that neither left vertices or indices in the builder.
    Tile negative;
    negative.n = -3;
    tessellate(builder, negative);
    Tile tooFine;
    tooFine.n = 4097;
    EXPECT_EQ(messageOf([&] { tessellate(builder, tooFine); }), "Invalid tile subdivision 4097");
    EXPECT_EQ(builder.getNumIndices(), 0);
    EXPECT_TRUE(built(builder).positions.empty());

    // Later tiles extend what an earlier mesh showed.
    tessellate(builder, Tile());
    // Making a mesh does not empty the builder, so the next mesh holds this tile again and the
    // second one after it.
    EXPECT_EQ(built(builder).positions.size(), 4u);
    Tile second;
    second.tileX = 1;
    tessellate(builder, second);
    Vertices both = built(builder);
    EXPECT_EQ(both.positions.size(), 8u);
    // The second tile's first vertex lies at x = 3 * 1; the vertex shared in space with the first
    // tile is stored twice.
    EXPECT_EQ(both.positions[4].x, 3.0f);
    EXPECT_EQ(both.indices.size(), 12u);
}

} // namespace
