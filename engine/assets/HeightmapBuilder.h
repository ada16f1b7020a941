// Terrain geometry built tile by tile into one mesh. Tile column c covers x from 3c to 3c + 3,
// tile row r covers z from 96 - 3r down to 93 - 3r; the heightmap holds two pixels per tile,
// roughened by Perlin noise weighted by the tile's corners and lifted by 3-unit levels; the
// colour map gives grey vertex colours.
#pragma once

#include "core/src/Array"
#include "core/src/Color"
#include "core/src/Vec"

#include <cstdint>

namespace core {
class Image;
} // namespace core

namespace engine {
class Mesh;
} // namespace engine

class HeightmapBuilder
{
public:
    // The largest subdivision of one tile.
    static const int kMaxSubdivision = 4096;

    // Appends an (n + 1) x (n + 1) lattice and its 6 n^2 indices; a negative n adds nothing.
    // Both images may be null. The weights belong to the corners: w00 at column 0 and row 0,
    // w10 at column n, w01 at row n, w11 at both. Throws core::Exception "Invalid tile
    // subdivision %d" for n above kMaxSubdivision or a tile that would take the builder past
    // INT32_MAX vertices or indices, adding nothing.
    void tessellateTile(int tileX, int tileY, int level, int n, const core::Image* heightmap,
                        const core::Image* colorMap, float w00, float w10, float w01, float w11);

    // A new mesh owned by the caller: slots 0 (positions), 5 (texcoords) and 4 (colours) and
    // the indices of every tile so far; no segments, no normals. The builder keeps its arrays.
    engine::Mesh* createMesh() const;

    int getNumIndices() const { return m_indices.size(); }

private:
    core::Array<core::Vec3> m_positions;
    core::Array<core::Vec2> m_texcoords;
    core::Array<core::Color> m_colors;
    core::Array<uint32_t> m_indices;
};
