/*
 * Turns terrain tiles into a single indexed triangle mesh. Each tessellateTile call appends a
 * lattice to vertex arrays that run in parallel, and offsets its indices by the vertices already
 * present, so tiles accumulate in call order. A vertex's height is the heightmap sample plus
 * weighted noise plus the level's lift. createMesh passes everything gathered so far to a new mesh
 * and can be called again after more tiles.
 */
#include "engine/assets/HeightmapBuilder.h"

#include "core/src/Exception"
#include "core/src/Image"
#include "core/src/Noise"
#include "core/src/ScopedPtr"
#include "engine/assets/Mesh.h"

namespace {

// The noise strength, kept as the single-precision 0.1 widened to double.
const double kNoiseFactor = static_cast<double>(0.1f);

} // namespace

void HeightmapBuilder::tessellateTile(int tileX, int tileY, int level, int n, const core::Image* heightmap,
                                      const core::Image* colorMap, float w00, float w10, float w01, float w11)
{
    if (n < 0)
        return;
    // In 64 bits, so the limit test cannot overflow; it runs before the first append. An n of 4
    // needs 25 vertices and 96 indices.
    const int64_t side = static_cast<int64_t>(n) + 1;
    if (n > kMaxSubdivision || m_positions.size() + side * side > INT32_MAX ||
        m_indices.size() + 6 * static_cast<int64_t>(n) * n > INT32_MAX)
        throw core::Exception("Invalid tile subdivision %d", n);

    const uint32_t base = static_cast<uint32_t>(m_positions.size());
    const int size = colorMap ? colorMap->getWidth() : 0;
    // A one-vertex tile sits at its first corner.
    const float steps = n > 0 ? static_cast<float>(n) : 1.0f;
    const float rowZ = static_cast<float>(32 - static_cast<int64_t>(tileY));
    m_positions.reserve(m_positions.size() + static_cast<int>(side * side));
    m_texcoords.reserve(m_texcoords.size() + static_cast<int>(side * side));
    m_colors.reserve(m_colors.size() + static_cast<int>(side * side));
    for (int i = 0; i <= n; ++i) {
        const float h = static_cast<float>(i) / steps;
        for (int k = 0; k <= n; ++k) {
            const float t = static_cast<float>(k) / steps;
            float height = 0;
            if (heightmap) {
                // Pixel centres lie at a quarter and three quarters of a tile: t = 0.25 in tile 0
                // samples 0. Tile 0 at t = 1 and tile 1 at t = 0 both sample 1.5, so neighbouring
                // edges meet.
                core::Vec4 s = heightmap->sampleLinearClamp(2 * (t + static_cast<float>(tileX)) - 0.5f,
                                                            2 * (h + static_cast<float>(tileY)) - 0.5f);
                // Sample 128 is height 0 and 42 steps make one unit: 170 gives 1.
                height = (s.x - 128) / 42;
            }
            const float x = 3 * t + 3 * static_cast<float>(tileX);
            const float z = 3 * rowZ - 3 * h;
            // Bilinear blend of the corner weights; at the tile's centre each counts a quarter.
            // The noise below takes mesh coordinates, not tile-local ones, so it runs on across
            // tile borders.
            const float w = (1 - h) * (1 - t) * w00 + (1 - h) * t * w10 + h * (1 - t) * w01 + h * t * w11;
            if (w > 0)
                height = static_cast<float>(height + core::perlinNoise2D(x, z) * w * kNoiseFactor);
            const float y = static_cast<float>(height + 3.0 * level);
            m_positions.push_back(core::Vec3(x, y, z));
            m_texcoords.push_back(core::Vec2(static_cast<float>(tileX) + t, static_cast<float>(tileY) + h));

            uint8_t grey = 0;
            if (colorMap) {
                // The whole colour map spans every tile, from pixel 0 to size - 1; its width sets
                // the scale in both directions.
                core::Vec4 s = colorMap->sampleLinearClamp(t * static_cast<float>(size - 1),
                                                           h * static_cast<float>(size - 1));
                grey = static_cast<uint8_t>(static_cast<int>(s.x));
            }
            m_colors.push_back(core::Color(grey, grey, grey, 255));
        }
    }

    m_indices.reserve(m_indices.size() + 6 * n * n);
    const uint32_t row = static_cast<uint32_t>(n) + 1;
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < n; ++k) {
            const uint32_t v = base + static_cast<uint32_t>(i) * row + static_cast<uint32_t>(k);
            // Two triangles per cell, both counter-clockwise seen from above. For n = 1 and base 0
            // they are 0, 1, 2 and 1, 3, 2.
            const uint32_t face[6] = {v, v + 1, v + row, v + 1, v + row + 1, v + row};
            for (uint32_t index : face)
                m_indices.push_back(index);
        }
    }
}

engine::Mesh* HeightmapBuilder::createMesh() const
{
    // Held by the scoped pointer until complete, so an exception while filling it frees the mesh.
    core::ScopedPtr<engine::Mesh> mesh(new engine::Mesh(m_positions.size()));
    mesh->setVertexArray(engine::Mesh::Position, engine::Float, 3, m_positions.data());
    mesh->setVertexArray(engine::Mesh::Texcoord, engine::Float, 2, m_texcoords.data());
    mesh->setVertexArray(engine::Mesh::Color, engine::UInt8, 4, m_colors.data());
    mesh->setIndices(m_indices.data(), m_indices.size());
    return mesh.release();
}
