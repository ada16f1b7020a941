// LightWave objects in the LWO2 form: an IFF "FORM" of big-endian chunks. The mesh of one layer
// is built from its points and polygons; the surfaces, tags, clips and vertex maps are parsed
// and validated into the importer's tables, which the mesh does not use.
#pragma once

#include "core/src/Array"
#include "core/src/String"
#include "core/src/Vec"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace engine {
class Mesh;
} // namespace engine

struct LwoTextureBlock
{
    // A clip's file name.
    core::String image;
    core::String uvMap;
    int16_t axis = 0;
    int16_t projection = 0;
    float wrapWidth = 0;
    float wrapHeight = 0;
    uint8_t pixelBlending = 0;
    core::Vec3 size;
    core::Vec3 center;
    core::Vec3 rotation;
};

struct LwoSurface
{
    // The texture block of each channel, in this order.
    enum Channel
    {
        ChannelColor,
        ChannelDiffuse,
        ChannelLuminosity,
        ChannelSpecular,
        ChannelReflection,
        ChannelTransparency,
        kChannels
    };

    core::String name;
    core::Vec3 color;
    float diffuse = 0;
    float luminosity = 0;
    float specular = 0;
    float glossiness = 0;
    float reflection = 0;
    float transparency = 0;
    uint8_t doubleSided = 0;
    // Radians.
    float smoothingAngle = 0;
    float colorFilter = 0;
    float additiveTransparency = 0;
    // A clip's file name.
    core::String reflectionImage;
    LwoTextureBlock blocks[kChannels];
};

struct LwoPolygon
{
    // Into the index pool.
    int firstIndex = 0;
    int vertexCount = 0;
    // Into the surfaces; -1 until a tag assigns one.
    int surface = -1;
};

// Values by point index, or for discontinuous maps by (point index << 32 | polygon index); a
// later value for the same key replaces the earlier.
template <typename Value, typename Key = uint32_t>
struct LwoVertexMap
{
    core::String name;
    std::unordered_map<Key, Value> values;
};

struct LwoUV
{
    float u = 0;
    float v = 0;
};

class LwoImporter
{
public:
    LwoImporter();
    ~LwoImporter();
    LwoImporter(const LwoImporter&) = delete;
    LwoImporter& operator=(const LwoImporter&) = delete;

    // Parses the file and returns the mesh of the layer, owned by the caller: every polygon of
    // three or more corners gives its corners as vertices of their own and a fan of triangles
    // around the first, then equal vertices are welded and normals computed, in one "default"
    // segment. Throws core::Exception "Not a lightwave object %s", "No layer %d in file %s",
    // "Invalid poly index in file %s", "Invalid tag index in file %s", "Unsupported material
    // channel %s in file %s", "Invalid point index in file %s" for a corner past the points, and
    // "Malformed chunk in file %s" for a read past a chunk's end or a chunk larger than what
    // holds it; the stream's errors pass on.
    engine::Mesh* load(const char* fileName, int layer);

    const core::Array<core::Vec3>& getPoints() const { return m_points; }
    const std::vector<LwoPolygon>& getPolygons() const { return m_polygons; }
    const core::Array<uint32_t>& getIndexPool() const { return m_indexPool; }
    const std::vector<LwoSurface>& getSurfaces() const { return m_surfaces; }
    const core::Array<core::String>& getTags() const { return m_tags; }
    const std::unordered_map<uint32_t, core::String>& getClips() const { return m_clips; }
    const std::vector<LwoVertexMap<float>>& getWeightMaps() const { return m_weightMaps; }
    const std::vector<LwoVertexMap<LwoUV>>& getUVMaps() const { return m_uvMaps; }
    const std::vector<LwoVertexMap<core::Vec3>>& getMorphMaps() const { return m_morphMaps; }
    const std::vector<LwoVertexMap<LwoUV, uint64_t>>& getDiscontinuousUVMaps() const { return m_discontinuousUVMaps; }

private:
    class Chunk;

    void readChunk(Chunk& chunk, int layer);
    void readPoints(Chunk& chunk);
    void readPolygons(Chunk& chunk);
    void readPolygonTags(Chunk& chunk);
    void readVertexMap(Chunk& chunk);
    void readDiscontinuousVertexMap(Chunk& chunk);
    void readSurface(Chunk& chunk);
    void readTextureBlock(Chunk& chunk, LwoSurface& surface);
    void readTextureMap(Chunk& chunk, LwoTextureBlock& block);
    void readClip(Chunk& chunk);
    // The index of the surface of that name, appended when there is none.
    int surfaceByName(const core::String& name);
    // The clip's file name, or null when the clip is unknown.
    const core::String* clipImage(uint32_t index) const;
    engine::Mesh* buildMesh() const;

    core::String m_fileName;
    int m_currentLayer;
    // Whether the last POLS chunk of the layer held faces, which its PTAG chunks then tag.
    bool m_facesRead;
    core::Array<core::Vec3> m_points;
    std::vector<LwoPolygon> m_polygons;
    core::Array<uint32_t> m_indexPool;
    std::vector<LwoVertexMap<float>> m_weightMaps;
    std::vector<LwoVertexMap<LwoUV>> m_uvMaps;
    std::vector<LwoVertexMap<core::Vec3>> m_morphMaps;
    std::vector<LwoVertexMap<LwoUV, uint64_t>> m_discontinuousUVMaps;
    std::vector<LwoSurface> m_surfaces;
    std::unordered_map<std::string, int> m_surfaceIndices;
    core::Array<core::String> m_tags;
    std::unordered_map<uint32_t, core::String> m_clips;
};
