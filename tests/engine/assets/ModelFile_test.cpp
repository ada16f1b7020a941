/*
 * Checks the two ways of reading a binary model file: ModelFile::read, which keeps a list of
 * nodes, and ModelFile::loadMergedMesh, which returns a single mesh with the node placements
 * applied. Mdl1Builder assembles the bytes in memory, and its fields can be overwritten so that a
 * record lies about a count, length or index. The bytes are read through a memory stream, which is
 * why error texts name <memory>. The tests go from an exact round trip through refusals and
 * composed transforms to cut and altered files, and mostly put the same bytes through both
 * readers, since the two must agree except where a test says otherwise.
 */
#include "core/src/ByteArrayInputStream"
#include "core/src/ByteArrayOutputStream"
#include "engine/assets/Mesh.h"
#include "engine/assets/ModelFile.h"
#include "support/DebugCapture.h"
#include "support/MalformedInput.h"
#include "support/Mdl1Builder.h"
#include "support/Messages.h"
#include "support/engine/RegistryGuard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using engine::Mesh;
using engine::ModelFile;
using engine::ModelFileNode;
using testing_support::Mdl1Builder;
using testing_support::MeshBlock;
using testing_support::messageOf;

namespace {

class ModelFileTest : public ::testing::Test
{
protected:
    testing_support::RegistryGuard guard;
};

// The file is the caller's, so its state can still be examined after read has thrown.
void read(const std::string& bytes, ModelFile& file, ModelFile::Read what = ModelFile::Read::Everything)
{
    core::ByteArrayInputStream in(bytes.data(), static_cast<int>(bytes.size()));
    file.read(in, what);
}

// Takes ownership of the returned mesh. The result is null, not an exception, when the file holds
// no mesh, so callers must check before using it.
std::unique_ptr<Mesh> merged(const std::string& bytes)
{
    core::ByteArrayInputStream in(bytes.data(), static_cast<int>(bytes.size()));
    return std::unique_ptr<Mesh>(engine::ModelFile::loadMergedMesh(in));
}

// Copies the bytes out before the stream goes away. The length is passed explicitly because the
// data contains zero bytes, which would end a C string early.
std::string written(const ModelFile& file)
{
    core::ByteArrayOutputStream out;
    file.write(out);
    const core::Array<uint8_t>& data = out.getData();
    return std::string(reinterpret_cast<const char*>(data.data()), static_cast<size_t>(data.size()));
}

// A root light, a mesh node with a bone on each node and one without a node, and an empty
// node named before its parent.
Mdl1Builder sampleModel()
{
    // Nodes are numbered in the order they are added: 0 lamp, 1 hull, 2 pivot. The tests below
    // edit them by these numbers, so a new node belongs at the end, and the parent links run hull
    // to pivot to lamp.
    Mdl1Builder b;
    testing_support::Mdl1Light spot;
    spot.type = 3;
    spot.color[1] = 0.5f;
    spot.range = 10;
    spot.spotAngle = 0.8f;
    spot.spotSharpness = 0.2f;
    spot.castShadow = 1;
    b.addLight("lamp", -1, spot).transform = testing_support::Matrix12::translation(0, 5, 0);
    Mdl1Builder::Node& hull = b.addMesh("hull", 2, MeshBlock::triangle(0, 0, 0, 1, 0, 0, 0, 1, 0));
    // Bones refer to nodes by index, and -1 stands for a bone without a node. Only the first has a
    // matrix of its own, with three different offsets so that swapped components would show.
    hull.mesh.bones = {{0, testing_support::Matrix12::translation(1, 2, 3)}, {2, {}}, {-1, {}}};
    hull.mesh.emissive[2] = 0.75f;
    hull.mesh.castShadow = 0;
    b.add("pivot", 0).transform = testing_support::Matrix12::translation(10, 0, 0);
    return b;
}

} // namespace

TEST_F(ModelFileTest, RecordsReadAsWrittenAndWriteBackByteForByte)
{
    const std::string bytes = sampleModel().bytes();
    ModelFile file;
    read(bytes, file);
    // Stops the test here on a wrong count, as the lines below index the list.
    ASSERT_EQ(3u, file.nodes.size());
    const ModelFileNode& lamp = file.nodes[0];
    EXPECT_TRUE(lamp.name == "lamp");
    EXPECT_EQ(-1, lamp.parent);
    EXPECT_EQ(ModelFileNode::TypeLight, lamp.entityType);
    EXPECT_EQ(3, lamp.lightType);
    EXPECT_EQ(0.5f, lamp.color.y);
    EXPECT_EQ(10.0f, lamp.range);
    EXPECT_EQ(0.8f, lamp.spotAngle);
    EXPECT_EQ(0.2f, lamp.spotSharpness);
    EXPECT_TRUE(lamp.castShadow);
    EXPECT_EQ(5.0f, lamp.transform.translation().y);

    const ModelFileNode& hull = file.nodes[1];
    EXPECT_EQ(2, hull.parent) << "a parent may come after its child";
    ASSERT_NE(nullptr, hull.mesh);
    EXPECT_EQ(3, hull.mesh->getNumVertices());
    ASSERT_EQ(3u, hull.bones.size());
    EXPECT_EQ(0, hull.bones[0].node);
    EXPECT_EQ(3.0f, hull.bones[0].matrix.translation().z);
    EXPECT_EQ(-1, hull.bones[2].node);
    EXPECT_EQ(0.75f, hull.emissive.z);
    EXPECT_FALSE(hull.castShadow);
    EXPECT_EQ(ModelFileNode::TypeNone, file.nodes[2].entityType);

    // Covers what the checks above leave out, such as the mesh block itself: any field lost,
    // reordered or normalised on the way through read and write changes the bytes.
    EXPECT_EQ(bytes, written(file));
}

TEST_F(ModelFileTest, MalformedFilesAreRefusedByBothReaders)
{
    struct Case
    {
        const char* name;
        void (*edit)(Mdl1Builder&);
        const char* message;
    };
    const char* const badIndex = "Invalid node index in file <memory>";
    const char* const short_ = "Read failed on file <memory>";
    // The sample has nodes 0 to 2 and uses -1 for no parent, so 3 and -2 are the nearest values
    // outside the range. Giving lamp the parent 1 closes the loop 0, 1, 2, 0. The counts
    // 0x7FFFFFFF, -1 and 1000 must be refused against the bytes that are left, before any list is
    // sized from them; a nodeCount of 4 is small enough to pass that check and fails when the
    // fourth record runs out of data. Index 3 is one past the triangle's three vertices.
    const Case cases[] = {
        {"magic", [](Mdl1Builder& b) { b.magic = 0x324C444D; }, "Invalid file format: <memory>"},
        {"version", [](Mdl1Builder& b) { b.version = 1; }, "Invalid file version (expected v2, got v1): <memory>"},
        {"entity type 2", [](Mdl1Builder& b) { b.nodes[2].entityType = 2; }, "Invalid entity type"},
        {"parent = nodeCount", [](Mdl1Builder& b) { b.nodes[1].parent = 3; }, badIndex},
        {"parent -2", [](Mdl1Builder& b) { b.nodes[1].parent = -2; }, badIndex},
        {"own parent", [](Mdl1Builder& b) { b.nodes[2].parent = 2; }, badIndex},
        {"3-node loop", [](Mdl1Builder& b) { b.nodes[0].parent = 1; }, badIndex},
        {"bone 99", [](Mdl1Builder& b) { b.nodes[1].mesh.bones[1].node = 99; }, badIndex},
        {"bone -2", [](Mdl1Builder& b) { b.nodes[1].mesh.bones[1].node = -2; }, badIndex},
        {"nodeCount 0x7FFFFFFF", [](Mdl1Builder& b) { b.nodeCount = 0x7FFFFFFF; }, short_},
        {"negative nodeCount", [](Mdl1Builder& b) { b.nodeCount = -1; }, short_},
        // Within the bound, so the stream's own short read (a file's says "Read failed on file").
        {"lying nodeCount", [](Mdl1Builder& b) { b.nodeCount = 4; }, "not enough bytes to read"},
        {"lying boneCount", [](Mdl1Builder& b) { b.nodes[1].mesh.boneCount = 1000; }, short_},
        {"negative boneCount", [](Mdl1Builder& b) { b.nodes[1].mesh.boneCount = -3; }, short_},
        {"negative name length", [](Mdl1Builder& b) { b.nodes[2].nameLength = -1; }, "not enough bytes to read"},
        {"long name length", [](Mdl1Builder& b) { b.nodes[2].nameLength = 1 << 30; }, "not enough bytes to read"},
        {"bad MESH block", [](Mdl1Builder& b) { b.nodes[1].mesh.mesh.indices[0] = 3; },
         "Malformed MESH block in <memory>: index 3 out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh sample for each case, so that edits do not pile up.
        Mdl1Builder b = sampleModel();
        c.edit(b);
        const std::string bytes = b.bytes();
        ModelFile file;
        EXPECT_EQ(c.message, messageOf([&] { read(bytes, file); }));
        // A failed read leaves no partial list, even when the fault sits in the last node and the
        // earlier ones were good, as with entity type 2.
        EXPECT_TRUE(file.nodes.empty());
        EXPECT_EQ(c.message, messageOf([&] { merged(bytes); }));
    }

    // The merged reader takes any negative entity type for none.
    Mdl1Builder b = sampleModel();
    b.nodes[2].entityType = -7;
    ModelFile file;
    EXPECT_EQ("Invalid entity type", messageOf([&] { read(b.bytes(), file); }));
    // "(no exception)" is the text messageOf gives when nothing was thrown.
    EXPECT_EQ("(no exception)", messageOf([&] { merged(b.bytes()); }));

    // A first node with a parent loops back to itself through a node without parent, which the
    // model reader hangs under the first; the merged reader composes it as given.
    b = sampleModel();
    b.nodes[2].parent = -1;
    // The stored links end: 0 to 2, then none. Once node 2 is hung under node 0 they run 0, 2, 0
    // without end, so the model reader has to look for loops after it has set that link, not
    // before.
    b.nodes[0].parent = 2;
    EXPECT_EQ(badIndex, messageOf([&] { read(b.bytes(), file); }));
    EXPECT_EQ("(no exception)", messageOf([&] { merged(b.bytes()); }));
}

TEST_F(ModelFileTest, MergedReaderComposesChildFirstAndWarnsOnce)
{
    Mdl1Builder b;
    // The child's own turn of 90 degrees about Z, then the parent's move.
    Mdl1Builder::Node& child = b.addMesh("child", 1, MeshBlock::triangle(1, 0, 0, 2, 0, 0, 1, 1, 0));
    // Three rows for the images of the axes, then the offset: x goes to (0,1,0) and y to (-1,0,0).
    // Vertex (1,1,0) becomes (-1,1,0), and the parent's move takes it to (9,1,0). In the opposite
    // order (1,0,0) would end at (0,11,0) instead of (10,1,0).
    const float turn[12] = {0, 1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0};
    std::copy(turn, turn + 12, child.transform.m);
    b.addMesh("parent", -1, MeshBlock::triangle(0, 0, 0, 1, 0, 0, 0, 1, 0)).transform =
        testing_support::Matrix12::translation(10, 0, 0);
    b.addLight("lamp", 1, testing_support::Mdl1Light());

    testing_support::DebugCapture capture;
    std::unique_ptr<Mesh> mesh = merged(b.bytes());
    ASSERT_NE(nullptr, mesh);
    EXPECT_EQ(1, capture.count("WARNING! merging meshes: <memory>\n"));
    // With the line above, this shows that the merge warning is the only one printed.
    EXPECT_EQ(1, capture.count("WARNING!"));
    ASSERT_EQ(6, mesh->getNumVertices());
    // Vertices come in file order, not tree order: the child is stored first, so its three precede
    // the parent's.
    const float* p = static_cast<const float*>(mesh->getVertexArray(Mesh::Position, engine::Float, 3));
    // Child (1, 0, 0) turned to (0, 1, 0), then moved by the parent.
    EXPECT_EQ(std::vector<float>({10, 1, 0, 10, 2, 0, 9, 1, 0, 10, 0, 0, 11, 0, 0, 10, 1, 0}),
              std::vector<float>(p, p + 18));
    EXPECT_EQ(6, mesh->getIndices().size());
    // The reader leaves the mesh unnamed; Mesh::load is what gives it the source's name.
    EXPECT_TRUE(mesh->getFileName().isEmpty());

    // One mesh is returned as it is, without a warning; none gives none.
    Mdl1Builder single;
    single.add("root");
    single.addMesh("only", 0, MeshBlock::triangle(0, 0, 0, 1, 0, 0, 0, 1, 0));
    capture.clear();
    EXPECT_EQ(3, merged(single.bytes())->getNumVertices());
    EXPECT_EQ(0, capture.count("WARNING!"));
    // A file with no nodes at all is valid and gives null, just like one with only lights below.
    EXPECT_EQ(nullptr, merged(Mdl1Builder().bytes()));
    Mdl1Builder lightsOnly;
    lightsOnly.addLight("lamp", -1, testing_support::Mdl1Light());
    EXPECT_EQ(nullptr, merged(lightsOnly.bytes()));
}

// The merged reader against the public steps it stands for: each mesh transformed by its world
// matrix, then merged. Positions, normals, indices and bounds agree to the bit, for several
// meshes under a turned and unevenly scaled chain, and for a lone mesh.
TEST_F(ModelFileTest, MergedReaderMatchesTransformThenMerge)
{
    testing_support::DebugCapture capture;
    // Owns the meshes that the nodes point to. Declared before the file so that it outlives it.
    std::vector<std::unique_ptr<Mesh>> sources;
    ModelFile file;
    // Uneven scales make normals transform differently from positions, and combined with a
    // rotation they make the order of multiplication matter, so a reader that mixes up either
    // cannot match by luck.
    const core::Mat4x3 placements[3] = {
        core::Mat4x3(core::Mat3::makeRotation(core::Vec3(0.3f, 1, 0.2f).normalized(), 0.7f) * core::Mat3::makeScale(1, 2.5f, 0.5f),
                     core::Vec3(3, -1, 2)),
        core::Mat4x3(core::Mat3::makeScale(0.1f, 0.1f, 3), core::Vec3(0.25f, 7, 0)),
        core::Mat4x3::makeTranslation(-5, 0.5f, 1)};
    for (int i = 0; i < 3; ++i) {
        sources.emplace_back(Mesh::createSphere(2));
        file.nodes.emplace_back();
        ModelFileNode& node = file.nodes.back();
        node.transform = placements[i];
        // A chain: node 0 is the root (-1), node 1 hangs under 0 and node 2 under 1.
        node.parent = i - 1;
        node.entityType = ModelFileNode::TypeMesh;
        node.mesh = sources.back().get();
    }

    // An ASSERT here leaves only the lambda; the test itself goes on. That also requires the
    // lambda to return void.
    auto expectSame = [](const Mesh& a, const Mesh& b) {
        ASSERT_EQ(a.getNumVertices(), b.getNumVertices());
        for (int slot = 0; slot < Mesh::kNumSlots; ++slot) {
            const engine::VertexArray& x = a.getRawVertexArray(slot);
            const engine::VertexArray& y = b.getRawVertexArray(slot);
            ASSERT_EQ(x.size, y.size) << "slot " << slot;
            // An empty slot may have no data pointer, so memcmp is called only when there are
            // bytes to compare.
            if (x.size > 0) {
                EXPECT_EQ(0, memcmp(x.data.get(), y.data.get(), static_cast<size_t>(x.size))) << "slot " << slot;
            }
        }
        EXPECT_EQ(std::vector<uint32_t>(a.getIndices().begin(), a.getIndices().end()),
                  std::vector<uint32_t>(b.getIndices().begin(), b.getIndices().end()));
        // Comparing bytes is stricter than comparing floats: 0 and -0 are equal as numbers but
        // differ here.
        EXPECT_EQ(0, memcmp(&a.getBoundingBox(), &b.getBoundingBox(), sizeof(core::Box)));
        EXPECT_EQ(0, memcmp(&a.getBoundingSphere(), &b.getBoundingSphere(), sizeof(core::Sphere)));
    };

    std::vector<std::unique_ptr<Mesh>> copies;
    // Builds the reference from the current contents of sources, so it can run again after they
    // are changed. The sources themselves are never transformed; only the copies are, and those
    // stay in place afterwards for the lone mesh check.
    auto expectSteps = [&] {
        core::Array<Mesh*> steps;
        copies.clear();
        for (int i = 0; i < 3; ++i) {
            // Node i's world matrix: its own, then each parent's up the chain.
            core::Mat4x3 world = placements[i];
            // The left factor is applied first, so node 2 gets placements[2] * placements[1] *
            // placements[0].
            for (int k = i - 1; k >= 0; --k)
                world = world * placements[k];
            copies.emplace_back(new Mesh(*sources[static_cast<size_t>(i)]));
            copies.back()->transform(world);
            steps.push_back(copies.back().get());
        }
        std::unique_ptr<Mesh> reference(Mesh::merge(steps, nullptr));
        std::unique_ptr<Mesh> mesh = merged(written(file));
        ASSERT_NE(nullptr, mesh);
        expectSame(*mesh, *reference);
    };
    expectSteps();
    // The last mesh's normals with a fourth component: the others' transformed normals merge
    // into a layout that is not their own, and the middle mesh has no tangent frame at all.
    {
        const int n = sources[2]->getNumVertices();
        const float* normals = static_cast<const float*>(sources[2]->getVertexArray(Mesh::Normal, engine::Float, 3));
        std::vector<float> wide(4 * static_cast<size_t>(n), 0.5f);
        for (int v = 0; v < n; ++v)
            memcpy(&wide[4 * static_cast<size_t>(v)], normals + 3 * v, 3 * sizeof(float));
        // Done only after the loop has copied the old normals, because this call replaces the
        // array that normals points into.
        sources[2]->setVertexArray(Mesh::Normal, engine::Float, 4, wide.data());
        sources[1]->setVertexArray(Mesh::Normal, engine::Float, 3, nullptr);
    }
    expectSteps();

    // A lone mesh keeps the bounds of its own transform.
    file.nodes.resize(1);
    std::unique_ptr<Mesh> lone = merged(written(file));
    ASSERT_NE(nullptr, lone);
    // copies[0] comes from the last expectSteps call and was transformed by placements[0] alone,
    // which is the whole world matrix of a root node.
    expectSame(*lone, *copies[0]);
}

TEST_F(ModelFileTest, TruncatedAndMutatedFilesFailCleanly)
{
    const std::string valid = sampleModel().bytes();
    // Both readers parse every shorter prefix of this file, so the work grows with the square of
    // its size; the limit keeps the sample small.
    ASSERT_LT(valid.size(), 2000u);
    testing_support::DebugCapture quiet;
    auto everything = [](const std::string& bytes) {
        ModelFile file;
        read(bytes, file);
    };
    auto mergedOnly = [](const std::string& bytes) { merged(bytes); };
    testing_support::expectEveryPrefixThrows(valid, everything);
    // The last node, pivot, has no mesh, yet the merged reader must also fail when just its final
    // byte is missing. It therefore has to read every record to the end, not stop after the last
    // mesh.
    testing_support::expectEveryPrefixThrows(valid, mergedOnly);
    testing_support::mutateAndParse(valid, 3000, 106, everything);
    testing_support::mutateAndParse(valid, 3000, 107, mergedOnly);
}
