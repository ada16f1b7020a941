/*
 * Walks the chunk tree of a LightWave object once, front to back, and turns the points and
 * polygons of the wanted layer into a mesh. load hands each top-level chunk to readChunk, whose
 * readers fill the importer's tables, and buildMesh runs once the walk is over. File order
 * matters: LAYR decides whether the geometry chunks after it are read, PTAG needs earlier POLS and
 * TAGS, and images are looked up among clips already read. A reader may leave bytes unread,
 * because the caller's end() accounts for them. An exception midway leaves the tables partly
 * filled.
 */
#include "engine/assets/LwoImporter.h"

#include "core/src/ByteArrayInputStream"
#include "core/src/Debug"
#include "core/src/Exception"
#include "core/src/FileInputStream"
#include "core/src/ScopedPtr"
#include "engine/assets/Mesh.h"

#include <memory>

namespace {

// Packs four characters into the number a big-endian 32-bit read gives for them, so "FORM" becomes
// 0x464F524D. It is constexpr because the switches below use the result as case labels.
constexpr uint32_t id4(const char (&text)[5])
{
    uint32_t value = 0;
    // The fifth element of the array is the literal's terminating zero and stays out. The cast to
    // uint8_t keeps a negative char from spreading its sign bits over the letters already packed.
    for (int i = 0; i < 4; ++i)
        value = value << 8 | static_cast<uint8_t>(text[i]);
    return value;
}

// The channels of a texture block's CHAN, in LwoSurface::Channel order.
const uint32_t kChannelIds[LwoSurface::kChannels] = {id4("COLR"), id4("DIFF"), id4("LUMI"),
                                                     id4("SPEC"), id4("REFL"), id4("TRAN")};

// The smallest value records of the vertex maps, for reserving their tables.
const int kWeightBytes = 2 + 4;
// The leading 2 is the shortest form of a VX index. Longer indices make records bigger, so
// dividing by this size can give too many entries but not too few.
const int kUVBytes = 2 + 8;
const int kMorphBytes = 2 + 12;
// Two indices come first here, the point and the polygon.
const int kDiscontinuousUVBytes = 2 + 2 + 8;

} // namespace

// A chunk being read: every value read through it counts against its size, and a read past its
// end, or a child larger than what is left of it, fails the file. A top-level chunk reads its
// body from the file in one piece and its values from memory; only the innermost open chunk is
// read from.
class LwoImporter::Chunk
{
public:
    enum SizeField
    {
        // Top-level chunks.
        Long = 4,
        // Sub-chunks of SURF, CLIP, BLOK and TMAP.
        Short = 2
    };

    // The root, whose id and size were read already; it must fit in the file.
    Chunk(core::InputStream& in, const char* fileName, uint32_t id, uint32_t size)
        : m_in(&in), m_parent(nullptr), m_fileName(fileName), m_id(id), m_size(size), m_remaining(size)
    {
        // Checked before any body is allocated: children must fit in their parent, so this bound
        // on the root limits every allocation below it to bytes the file really has.
        if (m_size > in.availableBytes())
            malformed();
    }

    // The next child of the parent: its header comes out of the parent's bytes, its size must
    // fit in what is left of them.
    Chunk(Chunk& parent, SizeField field)
        : m_in(parent.m_in), m_parent(&parent), m_fileName(parent.m_fileName), m_id(0), m_size(0), m_remaining(0)
    {
        // The header is 8 bytes for a Long size and 6 for a Short one. Taking it first means a
        // parent with too few bytes left fails before anything is read from the stream.
        parent.take(4 + field);
        m_in->readUInt32(m_id);
        if (field == Long) {
            uint32_t size;
            m_in->readUInt32(size);
            m_size = size;
        } else {
            uint16_t size;
            m_in->readUInt16(size);
            m_size = size;
        }
        // The parent's count already excludes the header but still includes this body; end()
        // subtracts the body later. Until then the parent's count is ahead of the stream, so the
        // parent must not be read.
        if (m_size > parent.m_remaining)
            malformed();
        m_remaining = m_size;
        if (field == Long) {
            // The size fits in the file, which has the bytes.
            m_bytes.reset(new uint8_t[static_cast<size_t>(m_size)]);
            // This moves the file past the whole body at once, so the next top-level header is in
            // place however little of this chunk gets used.
            m_in->read(m_bytes.get(), static_cast<int>(m_size));
            m_body.reset(new core::ByteArrayInputStream(m_bytes.get(), static_cast<int>(m_size), false,
                                                        core::ByteOrder::BigEndian));
            // From here on, reads of this chunk and of the sub-chunks opened in it go to memory,
            // since a child copies its parent's stream pointer.
            m_in = m_body.get();
        }
    }

    // Drops what is left of a child and charges its size to the parent.
    void end()
    {
        // A chunk with its own body has nothing to skip, as the file is already past it. A
        // sub-chunk shares its parent's stream and has to move it to the next sibling.
        if (!m_body)
            m_in->skip(static_cast<int>(m_remaining));
        m_remaining = 0;
        // The full size is charged, not just what was read. Call end() once per child and not on
        // the root, which has no parent.
        m_parent->m_remaining -= m_size;
    }

    uint32_t id() const { return m_id; }
    bool empty() const { return m_remaining == 0; }
    int64_t remaining() const { return m_remaining; }

    uint8_t u1()
    {
        take(1);
        uint8_t value;
        m_in->readUInt8(value);
        return value;
    }
    uint16_t u2()
    {
        take(2);
        uint16_t value;
        m_in->readUInt16(value);
        return value;
    }
    int16_t i2() { return static_cast<int16_t>(u2()); }
    uint32_t u4()
    {
        take(4);
        uint32_t value;
        m_in->readUInt32(value);
        return value;
    }
    uint32_t readId() { return u4(); }
    float f4()
    {
        take(4);
        float value;
        m_in->readFloat(value);
        return value;
    }
    // Fills x, y and z through one pointer, which relies on Vec3 holding three adjacent floats.
    core::Vec3 vec12()
    {
        core::Vec3 v;
        floats(&v.x, 3);
        return v;
    }
    void u2s(uint16_t* values, int n)
    {
        // Widened before multiplying, so a large count cannot overflow int and slip under the
        // limit.
        take(static_cast<int64_t>(n) * 2);
        m_in->readUInt16s(values, n);
    }
    void floats(float* values, int n)
    {
        take(static_cast<int64_t>(n) * 4);
        m_in->readFloats(values, n);
    }
    // 2 bytes, or 4 when the first is 0xFF, whose last three hold the value.
    uint32_t vx()
    {
        // 0x1234 is returned as it stands. 0xFF01 followed by 0x0002 gives 0x010002, or 65538, so
        // the long form carries 24 bits.
        uint32_t first = u2();
        if (first < 0xFF00)
            return first;
        return (first & 0xFF) << 16 | u2();
    }
    // Up to and including a zero byte, padded to an even length.
    core::String s0()
    {
        core::String text;
        for (uint8_t c = u1(); c != 0; c = u1())
            text.append(&c, 1);
        // The zero byte counts towards the length: "abc" takes 4 bytes and needs no padding, "ab"
        // takes 3 and is followed by one more, and an empty string takes 2. Skipping this would
        // shift every later value by a byte.
        if ((text.length() + 1) % 2 != 0)
            u1();
        return text;
    }
    void drop(int n)
    {
        take(n);
        m_in->skip(n);
    }

    [[noreturn]] void malformed() const { throw core::Exception("Malformed chunk in file %s", m_fileName); }

private:
    void take(int64_t n)
    {
        // Runs ahead of each read, so a failing request leaves both the stream and the count
        // untouched.
        if (n > m_remaining)
            malformed();
        m_remaining -= n;
    }

    // The file, the body of the top-level chunk or that of the chunk this one is in.
    core::InputStream* m_in;
    // Declared before m_body so that it is destroyed after it: the bytes outlive the stream that
    // reads them.
    std::unique_ptr<uint8_t[]> m_bytes;
    core::ScopedPtr<core::ByteArrayInputStream> m_body;
    Chunk* m_parent;
    // Borrowed from the caller of load and used for error messages, so it must outlive the chunk.
    const char* m_fileName;
    uint32_t m_id;
    int64_t m_size;
    // Bytes of the body not yet taken. It stays between 0 and m_size, and take() and end() keep it
    // in step with the stream.
    int64_t m_remaining;
};

LwoImporter::LwoImporter() : m_currentLayer(-1), m_facesRead(false) {}

LwoImporter::~LwoImporter() {}

engine::Mesh* LwoImporter::load(const char* fileName, int layer)
{
    m_fileName = fileName;
    core::FileInputStream in(fileName, core::ByteOrder::BigEndian);
    uint32_t id, size;
    in.readUInt32(id);
    if (id != id4("FORM"))
        throw core::Exception("Not a lightwave object %s", fileName);
    in.readUInt32(size);
    Chunk form(in, fileName, id, size);
    if (form.readId() != id4("LWO2"))
        throw core::Exception("Not a lightwave object %s", fileName);

    // Matches no layer numbered 0 or above, so for those, geometry ahead of the first LAYR is
    // passed over.
    m_currentLayer = -1;
    // Every step takes at least a chunk header out of the form, so the walk ends.
    while (!form.empty()) {
        Chunk chunk(form, Chunk::Long);
        readChunk(chunk, layer);
        chunk.end();
    }

    // A null result means that no polygon with at least three corners was read for the layer,
    // which also covers a layer that is present but holds just points or lines.
    engine::Mesh* mesh = buildMesh();
    if (!mesh)
        throw core::Exception("No layer %d in file %s", layer, fileName);
    return mesh;
}

void LwoImporter::readChunk(Chunk& chunk, int layer)
{
    // Computed before the switch, so a LAYR chunk affects the chunks after it. Tags, surfaces and
    // clips are read whatever the layer, as they belong to the whole object.
    const bool inLayer = m_currentLayer == layer;
    switch (chunk.id()) {
    case id4("LAYR"):
        m_currentLayer = chunk.i2();
        break;
    case id4("PNTS"):
        if (inLayer)
            readPoints(chunk);
        break;
    case id4("POLS"):
        if (inLayer)
            readPolygons(chunk);
        break;
    case id4("PTAG"):
        if (inLayer && m_facesRead)
            readPolygonTags(chunk);
        break;
    case id4("VMAP"):
        if (inLayer)
            readVertexMap(chunk);
        break;
    case id4("VMAD"):
        if (inLayer)
            readDiscontinuousVertexMap(chunk);
        break;
    case id4("TAGS"):
        // Tags are appended in file order because PTAG refers to them by position.
        while (!chunk.empty())
            m_tags.push_back(chunk.s0());
        break;
    case id4("SURF"):
        readSurface(chunk);
        break;
    case id4("CLIP"):
        readClip(chunk);
        break;
    default:
        break;
    }
}

void LwoImporter::readPoints(Chunk& chunk)
{
    // The chunk fits in the file, so the table is bounded by it.
    int n = static_cast<int>(chunk.remaining() / 12);
    // Replaces the points of an earlier PNTS chunk, whereas polygons are appended. A remainder of
    // less than 12 bytes is left to end().
    m_points.resize(n);
    if (n > 0)
        chunk.floats(&m_points.data()->x, n * 3);
}

void LwoImporter::readPolygons(Chunk& chunk)
{
    // Set before the early return, so the PTAG chunks that follow a POLS of another type are
    // ignored instead of tagging the faces read earlier.
    m_facesRead = chunk.readId() == id4("FACE");
    if (!m_facesRead)
        return;
    // Counts and VX indices are all whole 16-bit words, read in one piece: a VX is one word
    // below 0xFF00, else that word's low byte and the next word.
    const int n = static_cast<int>(chunk.remaining() / 2);
    core::Array<uint16_t> words;
    words.resize(n);
    chunk.u2s(words.data(), n);
    // An upper bound: count words and the second words of long indices add no entry to the pool.
    m_indexPool.reserve(m_indexPool.size() + n);
    int at = 0;
    while (at < n) {
        LwoPolygon polygon;
        // The pool is shared by all polygons, so a polygon finds its corners as a start and a
        // count within it.
        polygon.firstIndex = m_indexPool.size();
        // The high six bits are flags.
        polygon.vertexCount = words[at++] & 0x3FF;
        for (int i = 0; i < polygon.vertexCount; ++i) {
            // The count comes from the file and may promise more corners than there are words, so
            // every step checks for the end before it reads.
            if (at == n)
                chunk.malformed();
            uint32_t index = words[at++];
            if (index >= 0xFF00) {
                if (at == n)
                    chunk.malformed();
                index = (index & 0xFF) << 16 | words[at++];
            }
            m_indexPool.push_back(index);
        }
        m_polygons.push_back(polygon);
    }
    // An odd byte left over cannot start another polygon.
    if (!chunk.empty())
        chunk.malformed();
}

void LwoImporter::readPolygonTags(Chunk& chunk)
{
    // Tags of other kinds do not name surfaces and are left unread.
    if (chunk.readId() != id4("SURF"))
        return;
    while (!chunk.empty()) {
        uint32_t polygon = chunk.vx();
        if (polygon >= m_polygons.size())
            throw core::Exception("Invalid poly index in file %s", m_fileName.c_str());
        uint16_t tag = chunk.u2();
        if (tag >= m_tags.size())
            throw core::Exception("Invalid tag index in file %s", m_fileName.c_str());
        // Creates the surface if its SURF chunk has not come yet; readSurface later finds the same
        // record by name and fills it in.
        m_polygons[polygon].surface = surfaceByName(m_tags[tag]);
    }
}

void LwoImporter::readVertexMap(Chunk& chunk)
{
    uint32_t type = chunk.readId();
    uint16_t dimension = chunk.u2();
    core::String name = chunk.s0();
    if (type == id4("WGHT") && dimension == 1) {
        // Every accepted chunk starts a map of its own, even when the name repeats. Types other
        // than the three handled here add nothing.
        m_weightMaps.emplace_back();
        LwoVertexMap<float>& map = m_weightMaps.back();
        map.name = name;
        map.values.reserve(static_cast<size_t>(chunk.remaining() / kWeightBytes));
        while (!chunk.empty()) {
            uint32_t point = chunk.vx();
            map.values[point] = chunk.f4();
        }
    } else if (type == id4("TXUV") && dimension == 2) {
        m_uvMaps.emplace_back();
        LwoVertexMap<LwoUV>& map = m_uvMaps.back();
        map.name = name;
        map.values.reserve(static_cast<size_t>(chunk.remaining() / kUVBytes));
        while (!chunk.empty()) {
            uint32_t point = chunk.vx();
            LwoUV uv;
            uv.u = chunk.f4();
            uv.v = chunk.f4();
            map.values[point] = uv;
        }
    } else if (type == id4("MORF") && dimension == 3) {
        m_morphMaps.emplace_back();
        LwoVertexMap<core::Vec3>& map = m_morphMaps.back();
        map.name = name;
        map.values.reserve(static_cast<size_t>(chunk.remaining() / kMorphBytes));
        while (!chunk.empty()) {
            uint32_t point = chunk.vx();
            map.values[point] = chunk.vec12();
        }
    }
}

void LwoImporter::readDiscontinuousVertexMap(Chunk& chunk)
{
    uint32_t type = chunk.readId();
    uint16_t dimension = chunk.u2();
    core::String name = chunk.s0();
    if (type != id4("TXUV") || dimension != 2)
        return;
    m_discontinuousUVMaps.emplace_back();
    LwoVertexMap<LwoUV, uint64_t>& map = m_discontinuousUVMaps.back();
    map.name = name;
    map.values.reserve(static_cast<size_t>(chunk.remaining() / kDiscontinuousUVBytes));
    while (!chunk.empty()) {
        // Held in 64 bits so that the shift below keeps it: point 5 of polygon 7 gets the key
        // 0x0000000500000007. In 32 bits the shift would be undefined.
        uint64_t point = chunk.vx();
        uint64_t polygon = chunk.vx();
        LwoUV uv;
        uv.u = chunk.f4();
        uv.v = chunk.f4();
        map.values[point << 32 | polygon] = uv;
    }
}

void LwoImporter::readSurface(Chunk& chunk)
{
    core::String name = chunk.s0();
    core::String source = chunk.s0();
    if (!source.isEmpty())
        debugPrint("WARNING! Lwo source materials not supported!\n");
    // This reference stays valid through the loop because nothing in it adds a surface; a call to
    // surfaceByName there could move the vector's storage.
    LwoSurface& surface = m_surfaces[static_cast<size_t>(surfaceByName(name))];
    while (!chunk.empty()) {
        Chunk sub(chunk, Chunk::Short);
        switch (sub.id()) {
        case id4("COLR"):
            // Like the cases below, this takes the leading value and lets end() drop whatever
            // follows it in the sub-chunk.
            surface.color = sub.vec12();
            break;
        case id4("DIFF"):
            surface.diffuse = sub.f4();
            break;
        case id4("LUMI"):
            surface.luminosity = sub.f4();
            break;
        case id4("SPEC"):
            surface.specular = sub.f4();
            break;
        case id4("GLOS"):
            surface.glossiness = sub.f4();
            break;
        case id4("REFL"):
            surface.reflection = sub.f4();
            break;
        case id4("TRAN"):
            surface.transparency = sub.f4();
            break;
        case id4("SIDE"):
            surface.doubleSided = sub.i2() == 3;
            break;
        case id4("SMAN"):
            surface.smoothingAngle = sub.f4();
            break;
        case id4("CLRF"):
            surface.colorFilter = sub.f4();
            break;
        case id4("ADTR"):
            surface.additiveTransparency = sub.f4();
            break;
        case id4("RIMG"):
            if (const core::String* image = clipImage(sub.vx()))
                surface.reflectionImage = *image;
            break;
        case id4("BLOK"):
            readTextureBlock(sub, surface);
            break;
        default:
            break;
        }
        sub.end();
    }
}

void LwoImporter::readTextureBlock(Chunk& chunk, LwoSurface& surface)
{
    if (chunk.readId() != id4("IMAP"))
        return;
    // The header's own size and its ordinal string.
    chunk.drop(4);
    // Values that come before a CHAN go to the colour channel. CHAN redirects the ones after it
    // and does not move those already stored.
    LwoTextureBlock* block = &surface.blocks[LwoSurface::ChannelColor];
    while (!chunk.empty()) {
        Chunk sub(chunk, Chunk::Short);
        switch (sub.id()) {
        case id4("CHAN"): {
            uint32_t channel = sub.readId();
            int c = 0;
            while (c < LwoSurface::kChannels && kChannelIds[c] != channel)
                ++c;
            // Running off the table means the channel is unknown. The id is unpacked from its top
            // byte down, the reverse of id4, to show its four letters in the message.
            if (c == LwoSurface::kChannels) {
                const char text[5] = {static_cast<char>(channel >> 24), static_cast<char>(channel >> 16),
                                      static_cast<char>(channel >> 8), static_cast<char>(channel), 0};
                throw core::Exception("Unsupported material channel %s in file %s", text, m_fileName.c_str());
            }
            block = &surface.blocks[c];
            break;
        }
        case id4("AXIS"):
            block->axis = sub.i2();
            break;
        case id4("PROJ"):
            block->projection = sub.i2();
            break;
        case id4("IMAG"):
            if (const core::String* image = clipImage(sub.vx()))
                block->image = *image;
            break;
        case id4("PIXB"):
            block->pixelBlending = sub.i2() & 1;
            break;
        case id4("VMAP"):
            block->uvMap = sub.s0();
            break;
        case id4("WRPW"):
            block->wrapWidth = sub.f4();
            break;
        case id4("WRPH"):
            block->wrapHeight = sub.f4();
            break;
        case id4("TMAP"):
            readTextureMap(sub, *block);
            break;
        default:
            break;
        }
        sub.end();
    }
}

void LwoImporter::readTextureMap(Chunk& chunk, LwoTextureBlock& block)
{
    while (!chunk.empty()) {
        Chunk sub(chunk, Chunk::Short);
        switch (sub.id()) {
        case id4("SIZE"):
            block.size = sub.vec12();
            break;
        case id4("CNTR"):
            block.center = sub.vec12();
            break;
        case id4("ROTA"):
            block.rotation = sub.vec12();
            break;
        default:
            break;
        }
        sub.end();
    }
}

void LwoImporter::readClip(Chunk& chunk)
{
    // Surfaces refer to the clip by this number, not by its position in the file. Without a STIL
    // sub-chunk the clip gets no entry, and clipImage returns null for it.
    uint32_t index = chunk.u4();
    while (!chunk.empty()) {
        Chunk sub(chunk, Chunk::Short);
        if (sub.id() == id4("STIL"))
            m_clips[index] = sub.s0();
        sub.end();
    }
}

int LwoImporter::surfaceByName(const core::String& name)
{
    auto found = m_surfaceIndices.find(std::string(name.c_str(), static_cast<size_t>(name.length())));
    if (found != m_surfaceIndices.end())
        return found->second;
    // Taken before the append, so it is the new record's position. Callers keep this index
    // because, unlike a pointer, it survives growth of the vector.
    int index = static_cast<int>(m_surfaces.size());
    m_surfaces.emplace_back();
    m_surfaces.back().name = name;
    m_surfaceIndices.emplace(std::string(name.c_str(), static_cast<size_t>(name.length())), index);
    return index;
}

const core::String* LwoImporter::clipImage(uint32_t index) const
{
    // The pointer leads into the map, so callers copy the string at once.
    auto found = m_clips.find(index);
    return found == m_clips.end() ? nullptr : &found->second;
}

engine::Mesh* LwoImporter::buildMesh() const
{
    const uint32_t points = static_cast<uint32_t>(m_points.size());
    // Covers the whole pool, including corners of polygons too small to draw, so the copy loop
    // below can index the points without checks. It waits until now because PNTS may follow POLS.
    for (uint32_t index : m_indexPool) {
        if (index >= points)
            throw core::Exception("Invalid point index in file %s", m_fileName.c_str());
    }

    // Counted in 64 bits and narrowed to int further down. A quad adds 4 vertices and 6 indices,
    // for its two triangles; polygons with fewer than three corners add nothing.
    int64_t vertices = 0, indices = 0;
    for (const LwoPolygon& polygon : m_polygons) {
        if (polygon.vertexCount >= 3) {
            vertices += polygon.vertexCount;
            indices += 3 * (polygon.vertexCount - 2);
        }
    }
    if (vertices == 0)
        return nullptr;
    engine::checkedMeshBytes(vertices, 12);
    engine::checkedMeshBytes(indices, 4);

    // Every corner its own vertex, then a fan around the polygon's first corner.
    core::Array<core::Vec3> positions;
    core::Array<uint32_t> triangles;
    positions.resize(static_cast<int>(vertices));
    triangles.resize(static_cast<int>(indices));
    core::Vec3* corner = positions.data();
    uint32_t* triangle = triangles.data();
    const core::Vec3* table = m_points.data();
    const uint32_t* pool = m_indexPool.data();
    uint32_t first = 0;
    // Must skip the same polygons as the counting loop, or the write pointers would run past the
    // arrays sized from it.
    for (const LwoPolygon& polygon : m_polygons) {
        const uint32_t n = static_cast<uint32_t>(polygon.vertexCount);
        if (n < 3)
            continue;
        for (uint32_t i = 0; i < n; ++i)
            *corner++ = table[pool[polygon.firstIndex + static_cast<int>(i)]];
        // A quad whose first vertex is 8 gives the triangles 8, 9, 10 and 8, 10, 11. A fan like
        // this suits convex polygons.
        for (uint32_t i = 1; i + 1 < n; ++i) {
            *triangle++ = first;
            *triangle++ = first + i;
            *triangle++ = first + i + 1;
        }
        first += n;
    }

    // Held by a scoped pointer so that an exception in the steps below frees the mesh; release()
    // then hands it to the caller.
    core::ScopedPtr<engine::Mesh> mesh(new engine::Mesh(positions.size()));
    mesh->setVertexArray(engine::Mesh::Position, engine::Float, 3, positions.data());
    mesh->setIndices(triangles.data(), triangles.size());
    mesh->addSegment().primitiveCount = triangles.size() / 3;
    // Welding comes before the normals so that they are computed on the joined vertices, not on
    // separate copies for each polygon.
    mesh->weldVertices();
    mesh->computeVertexNormals();
    return mesh.release();
}
