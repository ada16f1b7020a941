/*
 * Exercises engine::Mesh from construction to file loading: vertex array layout and lookup,
 * bounds, resizing, segments with shared materials, copying, and loading by name. Meshes and
 * materials register themselves in the global lists g_meshes and g_materials, so list sizes are
 * compared with a count taken at the start of the test, not with fixed numbers. Refusals are
 * checked by turning the exception into text with messageOf and comparing the whole string. The
 * load test must mount its in-memory files and register an asset processor before the first load,
 * since the source name is mapped to a model file through that registration.
 */
#include "core/src/FileSystem"
#include "core/src/SharedPtr"
#include "engine/assets/AssetProcessor.h"
#include "engine/assets/Mesh.h"
#include "support/Mdl1Builder.h"
#include "support/MemoryFileSystem.h"
#include "support/Messages.h"
#include "support/StateGuard.h"
#include "support/engine/RegistryGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using engine::Mesh;
using testing_support::messageOf;

namespace {

class MeshTest : public ::testing::Test
{
protected:
    // gtest builds a new fixture for each test, so the guard exists before the body starts and is
    // destroyed after the body's local meshes are gone.
    testing_support::RegistryGuard guard;
};

// Compares exactly, without tolerance, so it suits corners taken unchanged from the input floats.
// EXPECT, not ASSERT, lets one failure report every differing coordinate.
void expectBox(const core::Box& box, const core::Vec3& lo, const core::Vec3& hi)
{
    EXPECT_EQ(lo.x, box.min.x);
    EXPECT_EQ(lo.y, box.min.y);
    EXPECT_EQ(lo.z, box.min.z);
    EXPECT_EQ(hi.x, box.max.x);
    EXPECT_EQ(hi.y, box.max.y);
    EXPECT_EQ(hi.z, box.max.z);
}

// Looks at the ten floats of box and sphere. Negative zero passes as zero, while a NaN fails,
// since NaN != 0 is true.
bool boundsAreZero(const Mesh& m)
{
    const core::Box& b = m.getBoundingBox();
    const core::Sphere& s = m.getBoundingSphere();
    const float values[] = {b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z,
                            s.center.x, s.center.y, s.center.z, s.radius};
    for (float v : values) {
        if (v != 0)
            return false;
    }
    return true;
}

} // namespace

TEST_F(MeshTest, NewMeshIsEmptyAndListed)
{
    int before = engine::g_meshes.size();
    std::unique_ptr<Mesh> m(new Mesh(4));
    EXPECT_EQ(before + 1, engine::g_meshes.size());
    EXPECT_EQ(4, m->getNumVertices());
    for (int slot = 0; slot < Mesh::kNumSlots; ++slot) {
        const engine::VertexArray& a = m->getRawVertexArray(slot);
        // A slot that was never set has no layout either. That differs from a slot whose data was
        // removed, which keeps its stride.
        EXPECT_TRUE(!a.data && a.type == 0 && a.components == 0 && a.stride == 0 && a.size == 0) << slot;
    }
    EXPECT_TRUE(m->getIndices().empty());
    EXPECT_TRUE(m->getSegments().empty());
    EXPECT_TRUE(boundsAreZero(*m));
    m.reset();
    EXPECT_EQ(before, engine::g_meshes.size());
}

TEST_F(MeshTest, VertexArraysAndBounds)
{
    Mesh m(3);
    // Three vertices spanning (0,0,0) to (2,4,0). The expected sphere centre is the middle of that
    // box, (1,2,0), and each vertex lies sqrt(1 + 4) from it, hence the radius of sqrt(5).
    const float p[] = {0, 0, 0, 2, 0, 0, 0, 4, 0};
    m.setVertexArray(0, engine::Float, 3, p);
    expectBox(m.getBoundingBox(), core::Vec3(0, 0, 0), core::Vec3(2, 4, 0));
    EXPECT_EQ(1.0f, m.getBoundingSphere().center.x);
    EXPECT_EQ(2.0f, m.getBoundingSphere().center.y);
    EXPECT_FLOAT_EQ(std::sqrt(5.0f), m.getBoundingSphere().radius);
    // Another slot leaves the bounds alone.
    const uint8_t colours[12] = {};
    m.setVertexArray(4, engine::UInt8, 4, colours);
    // The stride is components times element size: 4 x 1 byte here, 3 x 4 bytes = 12 for the
    // UInt32 slot below.
    EXPECT_EQ(4, m.getRawVertexArray(4).stride);
    EXPECT_EQ(2.0f, m.getBoundingBox().max.x);
    const uint32_t bones[9] = {};
    m.setVertexArray(13, engine::UInt32, 3, bones);
    EXPECT_EQ(12, m.getRawVertexArray(13).stride);

    struct Bad
    {
        int slot, type, components;
        const char* message;
    };
    // The component count 0x20000000 times 4 bytes is 0x80000000, one past the largest int, so the
    // stride must be refused rather than wrap to a negative number. Slot 15 is the first past the
    // end; slot 14 is accepted in the typed read test.
    const Bad bad[] = {{1, 4, 3, "Invalid vertex array type"},
                       {1, -1, 3, "Invalid vertex array type"},
                       {1, engine::Float, -1, "Invalid mesh size"},
                       {1, engine::Float, 0x20000000, "Invalid mesh size"},
                       {15, engine::Float, 3, "Invalid vertex array slot"}};
    for (const Bad& b : bad)
        EXPECT_EQ(b.message, messageOf([&] { m.setVertexArray(b.slot, b.type, b.components, p); })) << b.slot;
    EXPECT_EQ("Invalid mesh size", messageOf([&] { m.setIndices(nullptr, -1); }));
    EXPECT_EQ("Invalid mesh size", messageOf([] { Mesh bad(-1); }));
    // Counts past the bound are refused before anything is allocated.
    EXPECT_EQ("Invalid mesh size", messageOf([&] { m.setIndices(nullptr, engine::kMaxMeshCount + 1); }));
    EXPECT_EQ("Invalid mesh size", messageOf([] { Mesh bad(engine::kMaxMeshCount + 1); }));

    // Removing the positions zeroes the bounds but keeps the layout.
    m.setVertexArray(0, engine::Float, 3, nullptr);
    EXPECT_TRUE(boundsAreZero(m));
    EXPECT_EQ(12, m.getRawVertexArray(0).stride);
    EXPECT_EQ(nullptr, m.getRawVertexArray(0).data);

    Mesh none(0);
    // The source pointer is valid, yet a mesh without vertices stores no buffer, so callers must
    // be ready for null data even after setting an array.
    none.setVertexArray(1, engine::Float, 3, p);
    EXPECT_EQ(nullptr, none.getRawVertexArray(1).data);
}

TEST_F(MeshTest, TypedReadsOnlyMatchTheStoredLayout)
{
    Mesh m(2);
    // 32 bytes cover the largest layout in the table below: 2 vertices x 4 floats x 4 bytes.
    const uint8_t bytes[32] = {1, 2, 3, 4, 5, 6, 7, 8};
    m.setVertexArray(0, engine::UInt8, 4, bytes);
    // A mismatched slot 0 is no position data: zero bounds.
    EXPECT_TRUE(boundsAreZero(m));
    EXPECT_EQ(nullptr, m.getVertexArray(0, engine::Float, 3));
    EXPECT_NE(nullptr, m.getVertexArray(0, engine::UInt8, 4));

    struct Case
    {
        int slot, type, components;
        int askType, askComponents;
        bool found;
    };
    // The rule for a match depends on the slot, though the type must agree in each. Slot 1 wants
    // the exact component count. Slot 5 also accepts more than asked (4 for 2) but not fewer (1
    // for 2). Slots 13 and 14 accept fewer, 3 for 4 and 1 for 4, but not zero, so a reader of
    // those two has to take the real count from the raw array before stepping through it.
    const Case cases[] = {
        {1, engine::Float, 3, engine::Float, 3, true},   {1, engine::Float, 4, engine::Float, 3, false},
        {1, engine::UInt8, 3, engine::Float, 3, false},  {5, engine::Float, 2, engine::Float, 2, true},
        {5, engine::Float, 4, engine::Float, 2, true},   {5, engine::Float, 1, engine::Float, 2, false},
        {13, engine::UInt32, 3, engine::UInt32, 4, true}, {14, engine::Float, 1, engine::Float, 4, true},
        {14, engine::Float, 0, engine::Float, 4, false}, {14, engine::UInt16, 2, engine::Float, 2, false},
    };
    for (const Case& c : cases) {
        m.setVertexArray(c.slot, c.type, c.components, bytes);
        EXPECT_EQ(c.found, m.getVertexArray(c.slot, c.askType, c.askComponents) != nullptr)
            << c.slot << " " << c.type << "x" << c.components;
    }
}

TEST_F(MeshTest, SetNumVerticesResizesEveryBuffer)
{
    Mesh m(2);
    const float p[] = {1, 2, 3, 4, 5, 6};
    m.setVertexArray(0, engine::Float, 3, p);
    m.setVertexArray(4, engine::UInt8, 4, "abcdefgh");
    m.setVertexArray(9, engine::UInt16, 1, "wxyz");

    m.setNumVertices(4);
    const float* grown = static_cast<const float*>(m.getVertexArray(0, engine::Float, 3));
    ASSERT_NE(nullptr, grown);
    EXPECT_EQ(0, memcmp(p, grown, sizeof(p)));
    // Floats 6 to 11 belong to the two added vertices, which must come out as zeros and not as
    // leftover memory.
    for (int i = 6; i < 12; ++i)
        EXPECT_EQ(0.0f, grown[i]);
    // Sizes follow the new count: 4 vertices x 4 bytes, and 4 x 2 bytes for the single UInt16.
    EXPECT_EQ(16, m.getRawVertexArray(4).size);
    EXPECT_EQ(8, m.getRawVertexArray(9).size);

    m.setNumVertices(1);
    EXPECT_EQ(12, m.getRawVertexArray(0).size);
    EXPECT_EQ(0, memcmp("abcd", m.getVertexArray(4, engine::UInt8, 4), 4));
    Mesh copy(m);
    // The copy takes the size after shrinking, 1 vertex x 2 bytes, not the 4 bytes first stored.
    EXPECT_EQ(2, copy.getRawVertexArray(9).size);

    m.setNumVertices(0);
    EXPECT_EQ(nullptr, m.getRawVertexArray(0).data);
    EXPECT_EQ(12, m.getRawVertexArray(0).stride);
    EXPECT_EQ("Invalid mesh size", messageOf([&] { m.setNumVertices(-1); }));
    m.setNumVertices(3);
    m.setVertexArray(0, engine::Float, 3, nullptr);
    m.setVertexArray(1, engine::Float, 3, p);
    // Too many bytes for one buffer: refused and nothing changes.
    EXPECT_EQ("Invalid mesh size", messageOf([&] { m.setNumVertices(0x7fffffff / 12 + 1); }));
    EXPECT_EQ(3, m.getNumVertices());
}

TEST_F(MeshTest, SegmentsAndCopies)
{
    int materials = engine::g_materials.size();
    std::unique_ptr<Mesh> m(new Mesh(3));
    engine::MeshSegment& s = m->addSegment();
    s.primitiveCount = 1;
    // Holds only if no material called "default" exists when the test starts. The first segment
    // adds it to the list; the second finds it there, so the list grows by one and both segments
    // share one object.
    EXPECT_EQ(materials + 1, engine::g_materials.size());
    ASSERT_TRUE(m->getSegments()[0].material);
    EXPECT_TRUE(m->getSegments()[0].material->m_name == "default");
    EXPECT_EQ(engine::MeshSegment::Triangles, m->getSegments()[0].primitive);
    m->addSegment();
    EXPECT_EQ(materials + 1, engine::g_materials.size());
    EXPECT_EQ(m->getSegments()[0].material, m->getSegments()[1].material);

    const float p[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const uint32_t indices[] = {0, 1, 2};
    m->setVertexArray(0, engine::Float, 3, p);
    m->setVertexArray(7, engine::UInt16, 3, "abcdefghijklmnopqr");
    m->setVertexArray(2, engine::Float, 3, nullptr);
    m->setIndices(indices, 3);
    m->setFileName("rock.lwo");
    EXPECT_EQ(m.get(), Mesh::findByName("rock.lwo"));

    std::unique_ptr<Mesh> copy(new Mesh(*m));
    // The file name is the lookup key, so the copy starts without one and the name keeps leading
    // to the original. Lookup is case-sensitive.
    EXPECT_TRUE(copy->getFileName().isEmpty());
    EXPECT_EQ(m.get(), Mesh::findByName("rock.lwo"));
    EXPECT_EQ(nullptr, Mesh::findByName("ROCK.lwo"));
    EXPECT_EQ(12, copy->getRawVertexArray(2).stride);
    EXPECT_EQ(nullptr, copy->getRawVertexArray(2).data);
    core::SharedPtr<engine::Material> material = m->getSegments()[0].material;
    m.reset();
    // The copy's buffers and materials outlive the original.
    EXPECT_EQ(0, memcmp("abcdefghijklmnopqr", copy->getVertexArray(7, engine::UInt16, 3), 18));
    EXPECT_EQ(0, memcmp(p, copy->getVertexArray(0, engine::Float, 3), sizeof(p)));
    EXPECT_EQ(3, copy->getIndices().size());
    EXPECT_EQ(1.0f, copy->getBoundingBox().max.x);
    EXPECT_EQ(material, copy->getSegments()[1].material);
    // The three owners are the local handle and the copy's two segments. The original has dropped
    // its references, and the material list adds none of its own.
    EXPECT_EQ(3, *material.countCell());

    engine::Material* other = engine::Material::getMaterialByName("moss");
    copy->setMaterial(other);
    EXPECT_EQ(other, copy->getSegments()[0].material.get());
    EXPECT_EQ(other, copy->getSegments()[1].material.get());
    copy->clearSegments();
    EXPECT_TRUE(copy->getSegments().empty());
    EXPECT_EQ("Fbx support disabled", messageOf([&] { copy->saveFbx("out.fbx"); }));
}

TEST_F(MeshTest, LoadMergesTheModelFileOnceAndSharesItByName)
{
    using testing_support::MeshBlock;
    testing_support::StateGuard state;
    testing_support::MemoryFileSystem files;
    core::FileSystem::mount(&files, 0);
    // Ties the source extension "fbx" to "model": loading ship.fbx opens ship.model, and an
    // extension without a processor, such as obj below, is refused before any file is looked up.
    engine::registerAssetProcessor(engine::AssetProcessor::AssetType::Model, "fbx", "model");
    testing_support::Mdl1Builder two;
    two.addMesh("a", -1, MeshBlock::triangle(0, 0, 0, 1, 0, 0, 0, 1, 0));
    two.addMesh("b", 0, MeshBlock::triangle(0, 0, 1, 1, 0, 1, 0, 1, 1));
    files.add("ship.model", two.bytes());
    testing_support::Mdl1Builder lights;
    lights.addLight("lamp", -1, testing_support::Mdl1Light());
    files.add("lamp.model", lights.bytes());

    const int meshes = engine::g_meshes.size();
    {
        core::SharedPtr<Mesh> mesh(Mesh::load("ship.fbx"));
        EXPECT_EQ(6, mesh->getNumVertices());
        EXPECT_TRUE(mesh->getFileName() == "ship.fbx") << "named after the source, not the model file";
        // The second load returns the same object as a plain pointer and adds no owner, so the
        // pointer is good only while a SharedPtr holds the mesh.
        EXPECT_EQ(mesh.get(), Mesh::load("ship.fbx"));
        EXPECT_EQ(nullptr, Mesh::findByName("ship.model"));
    }
    // Leaving the block drops the last SharedPtr and the mesh leaves the list, so lookup by name
    // does not keep meshes alive.
    EXPECT_EQ(meshes, engine::g_meshes.size());

    // Three stages of failure: a model file that reads well but holds only a light, a model file
    // that is absent, and a source type without a processor. The first two name the model file,
    // the last the source.
    EXPECT_EQ("No mesh in model file lamp.model", messageOf([] { Mesh::load("lamp.fbx"); }));
    EXPECT_EQ("File not found: gone.model", messageOf([] { Mesh::load("gone.fbx"); }));
    EXPECT_EQ("Could not find asset processor for file: ship.obj", messageOf([] { Mesh::load("ship.obj"); }));
    EXPECT_EQ(meshes, engine::g_meshes.size()) << "nothing cached after a failure";
}
