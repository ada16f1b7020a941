/*
 * Checks the binary mesh block that Mesh::read and Mesh::write exchange. Tests describe a block
 * with MeshBlock, turn it into bytes, and parse these from a memory stream; written() goes the
 * other way. Valid blocks must come back unchanged, byte for byte or field by field through
 * expectSameMesh(), while damaged ones must end in an exception with a precise text.
 * triangleBlock() is the common starting point, so its three vertices, three indices and single
 * segment set the limits that the malformed cases overstep.
 */
#include "core/src/ByteArrayInputStream"
#include "core/src/ByteArrayOutputStream"
#include "engine/assets/Mesh.h"
#include "support/ByteWriter.h"
#include "support/Mdl1Builder.h"
#include "support/MalformedInput.h"
#include "support/Messages.h"
#include "support/engine/RegistryGuard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using engine::Mesh;
using testing_support::ByteWriter;
using testing_support::floatBytes;
using testing_support::messageOf;

namespace {

using Block = testing_support::MeshBlock;
using SlotRecord = testing_support::MeshSlotRecord;

// The stream reads from the caller's string, which has to live until read returns. The mesh
// belongs to the caller.
std::unique_ptr<Mesh> parse(const std::string& bytes)
{
    core::ByteArrayInputStream in(bytes.data(), static_cast<int>(bytes.size()));
    return std::unique_ptr<Mesh>(Mesh::read(in));
}

// Copies the output into a string of explicit length, because the data contains zero bytes.
std::string written(const Mesh& mesh)
{
    core::ByteArrayOutputStream out;
    mesh.write(out);
    const core::Array<uint8_t>& data = out.getData();
    return std::string(reinterpret_cast<const char*>(data.data()), static_cast<size_t>(data.size()));
}

// Three vertices with positions, odd slots and a stride-0 slot that has a layout.
Block triangleBlock()
{
    Block b;
    b.vertices = 3;
    // Data sizes are vertices times stride: 3 x 12 = 36 bytes here, 3 x 3 = 9 in slot 6 and 3 x 2
    // = 6 in slot 11.
    b.slots[0] = {engine::Float, 3, 12, floatBytes({0, 0, 0, 1, 0, 0, 0, 1, 0})};
    b.slots[3] = {engine::Float, 3, 0, ""};
    b.slots[6] = {engine::UInt8, 3, 3, "abcdefghi"};
    b.slots[11] = {engine::UInt16, 1, 2, "ABCDEF"};
    b.slots[13] = {engine::UInt32, 3, 12, std::string(36, '\x07')};
    b.slots[14] = {engine::Float, 3, 12, floatBytes({1, 0, 0, 0.5f, 0.5f, 0, 0.25f, 0.25f, 0.5f})};
    b.indices = {0, 1, 2};
    // The fields are name, primitive, first index and count. Primitive p takes p + 1 indices, so
    // one primitive of kind 2 uses up the three indices.
    b.segments = {{"default", 2, 0, 1}};
    // Sphere centre and radius, then the box's minimum and maximum. They do not fit the triangle
    // on purpose: a reader that recomputed the bounds from the positions would be found out.
    const float bounds[10] = {5, 6, 7, 8, -1, -2, -3, 9, 10, 11};
    memcpy(b.bounds, bounds, sizeof(bounds));
    return b;
}

// An ASSERT leaves only this function, so the caller goes on after a mismatch. Sizes are asserted
// before contents to keep memcmp and the loops within both meshes.
void expectSameMesh(const Mesh& a, const Mesh& b)
{
    ASSERT_EQ(a.getNumVertices(), b.getNumVertices());
    for (int slot = 0; slot < Mesh::kNumSlots; ++slot) {
        const engine::VertexArray& x = a.getRawVertexArray(slot);
        const engine::VertexArray& y = b.getRawVertexArray(slot);
        EXPECT_EQ(x.type, y.type) << slot;
        EXPECT_EQ(x.components, y.components) << slot;
        ASSERT_EQ(x.size, y.size) << slot;
        // Compares whether there is data at all, since a slot may have a layout but no array.
        EXPECT_EQ(!x.data, !y.data) << slot;
        if (x.data && y.data) {
            EXPECT_EQ(0, memcmp(x.data.get(), y.data.get(), static_cast<size_t>(x.size))) << slot;
        }
    }
    ASSERT_EQ(a.getIndices().size(), b.getIndices().size());
    for (int i = 0; i < a.getIndices().size(); ++i)
        EXPECT_EQ(a.getIndices()[i], b.getIndices()[i]);
    ASSERT_EQ(a.getSegments().size(), b.getSegments().size());
    for (int i = 0; i < a.getSegments().size(); ++i) {
        const engine::MeshSegment& s = a.getSegments()[i];
        const engine::MeshSegment& t = b.getSegments()[i];
        // Pointers can be compared because reading looks materials up by name and finds the one
        // the first mesh uses.
        EXPECT_EQ(s.material, t.material);
        EXPECT_EQ(s.primitive, t.primitive);
        EXPECT_EQ(s.firstIndex, t.firstIndex);
        EXPECT_EQ(s.primitiveCount, t.primitiveCount);
    }
    // A comparison of bytes demands the exact bits and also holds for NaN, which == would call
    // unequal.
    EXPECT_EQ(0, memcmp(&a.getBoundingSphere(), &b.getBoundingSphere(), sizeof(core::Sphere)));
    EXPECT_EQ(0, memcmp(&a.getBoundingBox(), &b.getBoundingBox(), sizeof(core::Box)));
}

class MeshFileTest : public ::testing::Test
{
protected:
    testing_support::RegistryGuard guard;
};

} // namespace

TEST_F(MeshFileTest, EmptyMeshIsTheFixed240Bytes)
{
    // A mesh without vertices, indices or segments leaves just the fixed part, which a default
    // Block must match byte for byte.
    Mesh empty(0);
    const std::string expected = Block().bytes();
    ASSERT_EQ(240u, expected.size());
    EXPECT_EQ(expected, written(empty));
    expectSameMesh(empty, *parse(expected));
}

TEST_F(MeshFileTest, HandBuiltBlockReadsAsStoredAndWritesBackUnchanged)
{
    const std::string bytes = triangleBlock().bytes();
    std::unique_ptr<Mesh> m = parse(bytes);
    EXPECT_EQ(3, m->getNumVertices());
    EXPECT_TRUE(m->getFileName().isEmpty());
    // The file's bounds, not the positions'.
    EXPECT_EQ(5.0f, m->getBoundingSphere().center.x);
    EXPECT_EQ(8.0f, m->getBoundingSphere().radius);
    EXPECT_EQ(-3.0f, m->getBoundingBox().min.z);
    EXPECT_EQ(11.0f, m->getBoundingBox().max.z);
    EXPECT_EQ(0, memcmp("abcdefghi", m->getRawVertexArray(6).data.get(), 9));
    EXPECT_EQ(0, memcmp("ABCDEF", m->getRawVertexArray(11).data.get(), 6));
    EXPECT_EQ(36, m->getRawVertexArray(13).size);
    // The stride-0 record keeps its layout without data.
    const engine::VertexArray& bitangents = m->getRawVertexArray(3);
    EXPECT_TRUE(!bitangents.data && bitangents.type == engine::Float && bitangents.components == 3);
    // The file stores stride 0, meaning no data; the 12 in memory follows from three components of
    // four bytes.
    EXPECT_EQ(12, bitangents.stride);
    ASSERT_EQ(1, m->getSegments().size());
    EXPECT_TRUE(m->getSegments()[0].material->m_name == "default");
    // Writing must bring the stride-0 record back as it was, not as the 12 held in memory.
    EXPECT_EQ(bytes, written(*m));
}

TEST_F(MeshFileTest, RandomMeshesRoundTripAndShareMaterialsByName)
{
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        Mesh m(static_cast<int>(random() % 9));
        for (int slot = 0; slot < Mesh::kNumSlots; ++slot) {
            if (random() % 3 == 0)
                continue;
            int type = static_cast<int>(random() % 4);
            int components = static_cast<int>(random() % 5);
            // Four bytes per component is enough for the widest type. The extra byte keeps data()
            // from being null when there are no vertices or components, so null is passed only
            // where the test chooses it.
            std::vector<uint8_t> data(static_cast<size_t>(m.getNumVertices()) * components * 4 + 1);
            for (uint8_t& byte : data)
                byte = static_cast<uint8_t>(random());
            m.setVertexArray(slot, type, components, random() % 4 ? data.data() : nullptr);
        }
        std::vector<uint32_t> indices(random() % 12);
        for (uint32_t& i : indices)
            i = m.getNumVertices() ? static_cast<uint32_t>(random() % m.getNumVertices()) : 0;
        // Without vertices no index is in range, not even the 0 filled in above, so the list must
        // be empty.
        if (m.getNumVertices() == 0)
            indices.clear();
        m.setIndices(indices.data(), static_cast<int>(indices.size()));
        const char* names[] = {"default", "rock", "", "moss"};
        for (int s = static_cast<int>(random() % 3); s > 0; --s) {
            engine::MeshSegment& segment = m.addSegment();
            segment.material = engine::Material::getMaterialByName(names[random() % 4]);
            segment.primitive = static_cast<int>(random() % 4);
            segment.firstIndex = 0;
            // Rounds down so that the segment stays inside the list: 11 indices with primitive 2
            // give 3 primitives, which use 9.
            segment.primitiveCount = static_cast<int>(indices.size()) / (segment.primitive + 1);
        }
        expectSameMesh(m, *parse(written(m)));
    }

    // A name not yet known creates its material once; a second block shares it.
    Block b = triangleBlock();
    b.segments = {{"granite", 2, 0, 1}, {"granite", 0, 0, 3}};
    // Counted before parsing. Four segments in two meshes name granite, and the list may grow by
    // one entry only; both meshes stay alive until that is checked.
    int materials = engine::g_materials.size();
    std::unique_ptr<Mesh> first = parse(b.bytes());
    std::unique_ptr<Mesh> second = parse(b.bytes());
    EXPECT_EQ(materials + 1, engine::g_materials.size());
    EXPECT_EQ(first->getSegments()[0].material, second->getSegments()[1].material);
    EXPECT_TRUE(first->getSegments()[0].material->m_name == "granite");
}

TEST_F(MeshFileTest, MalformedBlocksAreRefused)
{
    struct Case
    {
        const char* name;
        void (*edit)(Block&);
        const char* message;
    };
    // Each edit spoils one property of a valid block. The type 4 is one past the valid 0 to 3. A
    // component count of 0x40000000 times four bytes is 2^32, which wraps to 0 in 32 bits and
    // would then match the stored stride 0. A first index of 1 needs indices 1 to 3 where the list
    // ends at 2, and the largest primitive overflows an int when 1 is added.
    const Case cases[] = {
        {"magic", [](Block& b) { b.magic = 0x4853454E; }, "Invalid file format: <memory>"},
        {"version", [](Block& b) { b.version = 3; }, "Invalid file version (expected v2, got v3): <memory>"},
        {"negative V", [](Block& b) { b.vertices = -1; }, "Malformed MESH block in <memory>: vertex count"},
        {"huge V", [](Block& b) { b.vertices = 0x7fffffff; }, "Malformed MESH block in <memory>: vertex count"},
        {"lying V", [](Block& b) { b.vertices = 40; }, "Malformed MESH block in <memory>: vertex count"},
        // A count past what a mesh holds is refused even with no arrays to hold it.
        {"V past the bound",
         [](Block& b) {
             b.vertices = engine::kMaxMeshCount + 1;
             b.slots[0] = {engine::Float, 3, 0, ""};
             b.indices.clear();
             b.segments.clear();
         },
         "Malformed MESH block in <memory>: vertex count"},
        {"type", [](Block& b) { b.slots[6].type = 4; }, "Invalid vertex array type"},
        {"stride", [](Block& b) { b.slots[0].stride = 13; }, "Malformed MESH block in <memory>: stride of slot 0"},
        {"negative components", [](Block& b) { b.slots[2] = {engine::Float, -1, 0, ""}; },
         "Malformed MESH block in <memory>: stride of slot 2"},
        {"huge components", [](Block& b) { b.slots[8] = {engine::Float, 0x40000000, 0, ""}; },
         "Malformed MESH block in <memory>: stride of slot 8"},
        {"index count", [](Block& b) { b.indexCount = -1; }, "Malformed MESH block in <memory>: index count"},
        {"long index count", [](Block& b) { b.indexCount = 1000; }, "Malformed MESH block in <memory>: index count"},
        {"index = V", [](Block& b) { b.indices[1] = 3; }, "Malformed MESH block in <memory>: index 3 out of range"},
        {"segment count", [](Block& b) { b.segmentCount = -5; }, "Malformed MESH block in <memory>: segment count"},
        {"long segment count", [](Block& b) { b.segmentCount = 100; },
         "Malformed MESH block in <memory>: segment count"},
        {"past the list", [](Block& b) { b.segments[0].first = 1; }, "Malformed MESH block in <memory>: segment 0"},
        {"primitive 4", [](Block& b) { b.segments.push_back({"x", 4, 0, 0}); },
         "Malformed MESH block in <memory>: segment 1"},
        {"largest primitive", [](Block& b) { b.segments[0].primitive = 0x7fffffff; },
         "Malformed MESH block in <memory>: segment 0"},
        {"negative count", [](Block& b) { b.segments[0].count = -1; },
         "Malformed MESH block in <memory>: segment 0"},
    };
    for (const Case& c : cases) {
        // Built anew for each case, so edits do not add up.
        Block b = triangleBlock();
        c.edit(b);
        EXPECT_EQ(c.message, messageOf([&] { parse(b.bytes()); })) << c.name;
    }

    // A negative name length: the stream's own refusal.
    std::string bytes = triangleBlock().bytes();
    // The name's length is the four-byte field right before its characters. It is replaced in the
    // finished bytes, and the length of the block stays the same.
    size_t nameAt = bytes.find("default") - 4;
    bytes.replace(nameAt, 4, ByteWriter().i32(-1).bytes());
    EXPECT_EQ("not enough bytes to read", messageOf([&] { parse(bytes); }));
}

TEST_F(MeshFileTest, TruncatedAndMutatedBlocksNeverCrash)
{
    const std::string valid = triangleBlock().bytes();
    testing_support::expectEveryPrefixThrows(valid, [](const std::string& bytes) { parse(bytes); });
    // A change inside vertex data can leave a valid block, so a mutated input may parse, whereas a
    // shortened one lacks bytes and has to throw.
    testing_support::mutateAndParse(valid, 3000, 11, [](const std::string& bytes) { parse(bytes); });
}
