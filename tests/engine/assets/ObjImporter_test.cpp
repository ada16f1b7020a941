/*
 * Feeds short texts to engine::readObjMesh through an in-memory file system and checks either the
 * resulting mesh or the full text of the refusal. The fixture mounts its file system before each
 * test, and its read helper stores the text under the fixed name crate.obj, replacing the previous
 * one, so that loops over many cases can expect the same file name in each message. Faces must be
 * triangles whose vertices have already been read, while coordinates are parsed leniently. The
 * size test writes its own large files and runs the second in a child with limited memory.
 */
#include "core/src/FileSystem"
#include "engine/assets/Mesh.h"
#include "engine/assets/ObjImporter.h"
#include "support/MemoryFileSystem.h"
#include "support/MemoryLimit.h"
#include "support/Messages.h"
#include "support/StateGuard.h"
#include "support/engine/RegistryGuard.h"

#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <string>
#include <vector>

using engine::Mesh;
using testing_support::messageOf;

namespace {

class ObjImporterTest : public ::testing::Test
{
protected:
    // Runs after the members are constructed, so state and files both exist before the mount. The
    // mount gets the address of files, which stays the same for the whole test.
    void SetUp() override { core::FileSystem::mount(&files, 0); }

    // The caller owns the mesh. An exception from the reader passes through, so messageOf can wrap
    // this call.
    std::unique_ptr<Mesh> read(const std::string& text)
    {
        files.add("crate.obj", text);
        return std::unique_ptr<Mesh>(engine::readObjMesh("crate.obj"));
    }

    testing_support::RegistryGuard guard;
    testing_support::StateGuard state;
    testing_support::MemoryFileSystem files;
};

// Three floats per vertex in one flat list, or an empty list when the mesh has no position array
// of three floats.
std::vector<float> positionsOf(const Mesh& mesh)
{
    const float* p = static_cast<const float*>(mesh.getVertexArray(Mesh::Position, engine::Float, 3));
    return p ? std::vector<float>(p, p + 3 * mesh.getNumVertices()) : std::vector<float>();
}

const char* const kMalformed = "Malformed obj file: crate.obj";
const std::string kTriangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";

} // namespace

TEST_F(ObjImporterTest, ReadsPositionsAndTriangleCorners)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::vector<uint32_t> indices;
        int vertices = 3;
    };
    // The format counts vertices from 1, the mesh from 0, and only the number before the first
    // slash matters: "3/1 1/2 2/3" gives 2, 0, 1. The texture and normal numbers in "1/4/7" refer
    // to nothing in the file and are still accepted. Vertices are counted from "v" lines alone, so
    // after vt, vn and vp the next "v" is number 4, index 3.
    const Case cases[] = {
        {"plain numbers", kTriangle + "f 1 2 3\n", {0, 1, 2}},
        {"triples", kTriangle + "f 1/4/7 2/5/8 3/6/9\n", {0, 1, 2}},
        {"v/vt", kTriangle + "f 3/1 1/2 2/3\n", {2, 0, 1}},
        {"v//vn", kTriangle + "f 1//3 3//1 2//2\n", {0, 2, 1}},
        {"tabs and a trailing blank", kTriangle + "f\t1\t2 3 \t\n", {0, 1, 2}},
        {"CRLF lines, no final newline", "v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nf 1 2 3\r", {0, 1, 2}},
        {"texture and normal lines add no positions", kTriangle + "vt 0 0\nvn 0 0 1\nvp 1\nv 0 0 1\nf 1 2 4\n",
         {0, 1, 3}, 4},
        {"other statements are ignored", "# c\no x\ng y\nusemtl m\ns 1\n\n\n" + kTriangle + "f 1 2 3\nl 1 2\n",
         {0, 1, 2}},
        {"several faces", kTriangle + "v 1 1 0\nf 1 2 3\nf 2 4 3\n", {0, 1, 2, 1, 3, 2}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Mesh> mesh = read(c.text);
        ASSERT_EQ(c.vertices, mesh->getNumVertices());
        const core::Array<uint32_t>& indices = mesh->getIndices();
        EXPECT_EQ(c.indices, std::vector<uint32_t>(indices.begin(), indices.end()));
        ASSERT_EQ(1, mesh->getSegments().size());
        const engine::MeshSegment& segment = mesh->getSegments()[0];
        EXPECT_EQ(engine::MeshSegment::Triangles, segment.primitive);
        EXPECT_EQ(0, segment.firstIndex);
        // All faces go into a single segment, even after a usemtl line; two faces give 6 indices
        // and a count of 2.
        EXPECT_EQ(static_cast<int>(c.indices.size() / 3), segment.primitiveCount);
        EXPECT_TRUE(segment.material->m_name == "default");
    }
}

// Every refused face names the file, its line (empty lines and CRLF ends counted) and why.
TEST_F(ObjImporterTest, AMalformedFaceNamesTheFileTheLineAndTheReason)
{
    struct Case
    {
        const char* name;
        std::string text;
        const char* message;
    };
    // Built separately because the corner count in the message must be the true 10000, which means
    // that corners are counted to the end of the line and not just up to the fourth.
    const std::string huge = "f" + [] {
        std::string corners;
        for (int i = 0; i < 10000; ++i)
            corners += " 1";
        return corners;
    }();
    const Case cases[] = {
        {"quad", kTriangle + "v 1 1 0\nf 1 2 4 3\n", "line 5: only triangles, this face has 4 corners"},
        {"v/vt quad", kTriangle + "v 1 1 0\nf 1/1 2/2 4/4 3/3\n", "line 5: only triangles, this face has 4 corners"},
        {"two corners", kTriangle + "f 1 2\n", "line 4: only triangles, this face has 2 corners"},
        {"no corners", kTriangle + "f\n", "line 4: only triangles, this face has 0 corners"},
        {"10000 corners", kTriangle + huge + "\n", "line 4: only triangles, this face has 10000 corners"},
        {"after empty and CRLF lines", "\r\n\n" + kTriangle + "\nf 1 2 3 1\r\n",
         "line 7: only triangles, this face has 4 corners"},
        {"relative numbers", kTriangle + "f -3 -2 -1\n", "line 4: vertex -3 is not one of the 3 read so far"},
        {"vertex 0", kTriangle + "f 1 0 2\n", "line 4: vertex 0 is not one of the 3 read so far"},
        {"forward reference", kTriangle + "f 1 2 4\nv 1 1 0\n", "line 4: vertex 4 is not one of the 3 read so far"},
        {"past every vertex", kTriangle + "f 1 2 99999999999999999999\n",
         "line 4: vertex 99999999999999999999 is not one of the 3 read so far"},
        {"no vertex yet", "f 1 1 1\n" + kTriangle, "line 1: vertex 1 is not one of the 0 read so far"},
        {"no number", kTriangle + "f a b c\n", "line 4: no vertex number in \"a\""},
        {"empty vertex number", kTriangle + "f 1 /1 3\n", "line 4: no vertex number in \"/1\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::string(kMalformed) + ", " + c.message, messageOf([&] { read(c.text); }));
    }
}

// A file past the mesh bound is refused at the line that passes it, without reading on: the
// triangles' case is three times the bound, in a child that cannot hold the file twice or an
// index list grown past the bound.
TEST_F(ObjImporterTest, AFilePastTheMeshBoundStopsWhereItPassesItAndNamesFileAndBound)
{
    const int bound = engine::kMaxMeshCount;
    std::string text;
    text.reserve(size_t(bound) * 3 + 16);
    // The inclusive end writes one vertex too many. Each stands on a line of its own, so the
    // refusal falls on line bound + 1, and a "v" without numbers still counts as a vertex.
    for (int i = 0; i <= bound; ++i)
        text += "v \n";
    files.add("crate.obj", text);
    EXPECT_EQ("Invalid mesh size: crate.obj, line 16777217: more than 16777216 vertices",
              messageOf([&] { engine::readObjMesh("crate.obj"); }));

    const int triangles = bound / 3;
    text = "v 0 0 0\n";
    text.reserve(size_t(triangles) * 3 * 8 + 16);
    for (int i = 0; i < 3 * triangles; ++i)
        text += "f 1 1 1\n";
    files.add("crate.obj", text);
    // Gives up the test's own large string before the limited run; clear() could keep the buffer
    // allocated.
    text = std::string();
    std::string message;
    const int result = testing_support::runWithMemoryLimit(400, [&] {
        message = messageOf([&] { engine::readObjMesh("crate.obj"); });
        // The comparison happens inside the child, and only its result comes back, as 0 or 1.
        return message == "Invalid mesh size: crate.obj, line 5592407: more than 5592405 triangles" ? 0 : 1;
    });
    EXPECT_EQ(0, result) << "1: another message, " << testing_support::kOverMemoryLimit << ": over the bound";
}

TEST_F(ObjImporterTest, PositionsTakeUpToThreeNumbersAndNormalsAreComputed)
{
    // Missing coordinates are 0 and a fourth number is dropped. In "1 x 3" parsing ends at x, so y
    // and z are both 0 and the 3 is not moved forward. Infinity is accepted, and vertices that no
    // face uses are kept.
    std::unique_ptr<Mesh> mesh = read("v 1 2\nv 1.5e1 -2 .25 7\nv\t3\t4\t5\nv 1 x 3\nv -inf 0 0\nf 1 2 3\n");
    const std::vector<float> expected = {1, 2, 0, 15, -2, 0.25f, 3, 4, 5, 1, 0, 0, -INFINITY, 0, 0};
    EXPECT_EQ(expected, positionsOf(*mesh));

    std::unique_ptr<Mesh> triangle = read(kTriangle + "f 1 2 3\n");
    const float* normals = static_cast<const float*>(triangle->getVertexArray(Mesh::Normal, engine::Float, 3));
    ASSERT_NE(nullptr, normals);
    // The triangle runs counter-clockwise in the xy plane, so x cross y gives (0,0,1) for each
    // corner, without any vn line in the text.
    for (int v = 0; v < 3; ++v)
        EXPECT_EQ(std::vector<float>({0, 0, 1}), std::vector<float>(normals + 3 * v, normals + 3 * v + 3));
    EXPECT_EQ(1.0f, triangle->getBoundingBox().max.y);
}

TEST_F(ObjImporterTest, NumbersIgnoreTheProcessLocale)
{
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        GTEST_SKIP() << "de_DE.UTF-8 is not installed (tools/setup.sh generates it)";
    std::unique_ptr<Mesh> mesh;
    // messageOf catches an exception, so the locale is reset before an assertion can leave the
    // test and let the German one affect later tests.
    std::string message = messageOf([&] { mesh = read("v 1.5 2 3\nv 0,5 1 1\n"); });
    std::setlocale(LC_NUMERIC, "C");
    ASSERT_EQ("(no exception)", message);
    // German writes the decimal point as a comma, so a parser using the locale would read 1.5 as 1
    // and 0,5 as 0.5. Here "0,5" gives 0, the rest of that word is skipped, and the two ones still
    // land in y and z.
    EXPECT_EQ(std::vector<float>({1.5f, 2, 3, 0, 1, 1}), positionsOf(*mesh));
}

TEST_F(ObjImporterTest, AFileThatCannotBeReadGivesTheFileSystemsError)
{
    // The error arrives unchanged, without the "Malformed obj file" prefix, so a missing file can
    // be told from a bad one.
    EXPECT_EQ("File not found: missing.obj", messageOf([] { engine::readObjMesh("missing.obj"); }));
}
