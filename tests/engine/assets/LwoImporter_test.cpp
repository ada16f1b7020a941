/*
 * Checks how LwoImporter turns the chunks of an LWO2 file into a Mesh and into lookup tables of
 * its own. Small functions assemble the chunk payloads, LwoBuilder wraps them into a form, and the
 * fixture puts the bytes into a mounted memory file system, from which the importer loads them by
 * name. A test then looks at the returned mesh, at the tables left in the importer, or at the text
 * of the exception. points() and faces() are shared, so a change to them shifts expected indices,
 * counts and limits in several tests.
 */
#include "core/src/FileSystem"
#include "engine/assets/LwoImporter.h"
#include "engine/assets/Mesh.h"
#include "support/DebugCapture.h"
#include "support/LwoBuilder.h"
#include "support/MalformedInput.h"
#include "support/MemoryFileSystem.h"
#include "support/Messages.h"
#include "support/StateGuard.h"
#include "support/engine/RegistryGuard.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

using engine::Mesh;
using testing_support::LwoBuilder;
using testing_support::messageOf;

namespace {

class LwoImporterTest : public ::testing::Test
{
protected:
    // The importer finds its input by name through core::FileSystem, so the memory file system has
    // to be mounted before a test body loads anything.
    void SetUp() override { core::FileSystem::mount(&files, 0); }

    // The importer comes from the caller because its tables are read after the load. The raw
    // pointer it returns becomes the caller's to delete, hence the unique_ptr.
    std::unique_ptr<Mesh> load(LwoImporter& importer, const std::string& bytes, int layer = 0)
    {
        // One fixed name serves all inputs, which is why the expected messages end in ship.lwo.
        // Tests load several inputs in turn, so a later add has to take the place of the earlier
        // one.
        files.add("ship.lwo", bytes);
        return std::unique_ptr<Mesh>(importer.load("ship.lwo", layer));
    }

    // Gives the text of the exception that the load throws, or "(no exception)" when it succeeds.
    // The importer is new for each call, so nothing from a failed load can colour the next.
    std::string loadMessage(const std::string& bytes, int layer = 0)
    {
        LwoImporter importer;
        return messageOf([&] { load(importer, bytes, layer); });
    }

    // Members are destroyed in reverse order: the files go first, then the state guard, and the
    // registry guard last.
    testing_support::RegistryGuard guard;
    testing_support::StateGuard state;
    testing_support::MemoryFileSystem files;
};

// Payload of a LAYR chunk. The number is what the importer compares with the layer passed to load;
// the chunks after it belong to that layer until the next LAYR.
LwoBuilder layer(int16_t number)
{
    LwoBuilder b;
    b.i2(number).u2(0).vec12(0, 0, 0).s0("layer");
    return b;
}

// Points (0,0,0), (1,0,0), (1,1,0), (0,1,0) and (5,5,5).
LwoBuilder points()
{
    // Valid point indices are 0 to 4, so 5 is the first bad one. The fifth point is used by the
    // line and the point polygon alone and therefore must not show up among the mesh's vertices.
    LwoBuilder b;
    b.vec12(0, 0, 0).vec12(1, 0, 0).vec12(1, 1, 0).vec12(0, 1, 0).vec12(5, 5, 5);
    return b;
}

// A quad over the first four points, a line and a point polygon.
LwoBuilder faces()
{
    // The last polygon's count word is 0xFC01: the high six bits are set and the low ten hold 1,
    // so a reader that does not mask the flags would expect 64513 points.
    LwoBuilder b;
    b.id("FACE").u2(4).vx(0).vx(1).vx(2).vx(3).u2(2).vx(0).vx(4).u2(0xFC01).vx(4);
    return b;
}

// Every chunk kind the importer reads, in one layer 0.
LwoBuilder fullChunks()
{
    // The order matters: tags come before the PTAG that refers to them, LAYR before the geometry,
    // and POLS before the PTAG and VMAD that number its polygons.
    LwoBuilder c;
    c.chunk("TAGS", LwoBuilder().s0("Hull").s0("Glass"));
    c.chunk("LAYR", layer(0));
    c.chunk("PNTS", points());
    // Point 2 is given twice, with u 1 and then 0.5, so the finished map has two entries and keeps
    // 0.5.
    c.chunk("VMAP", LwoBuilder().id("TXUV").u2(2).s0("uv").vx(0).f4(0).f4(0).vx(2).f4(1).f4(1).vx(2).f4(0.5f).f4(1));
    c.chunk("VMAP", LwoBuilder().id("WGHT").u2(1).s0("wt").vx(1).f4(0.25f));
    c.chunk("VMAP", LwoBuilder().id("MORF").u2(3).s0("mf").vx(3).vec12(1, 2, 3));
    // A texture map of dimension 3 instead of 2. The importer is expected to pass over it, leaving
    // "uv" as the one UV map.
    c.chunk("VMAP", LwoBuilder().id("TXUV").u2(3).s0("skipped").vx(0).f4(0).f4(0).f4(0));
    c.chunk("POLS", faces());
    // Polygon 0 gets tag 1 (Glass) and polygon 2 gets tag 0 (Hull). Polygon 1 is left out on
    // purpose and must end with surface -1.
    c.chunk("PTAG", LwoBuilder().id("SURF").vx(0).u2(1).vx(2).u2(0));
    c.chunk("VMAD", LwoBuilder().id("TXUV").u2(2).s0("seam").vx(3).vx(0).f4(0.75f).f4(0.125f));
    // Clip 7 is what RIMG and IMAG refer to below; both must come back as this image path, not as
    // the number.
    c.chunk("CLIP", LwoBuilder().u4(7).sub("STIL", LwoBuilder().s0("images/hull.png")).sub("XREF", LwoBuilder().u4(1)));
    LwoBuilder tmap;
    tmap.sub("CNTR", LwoBuilder().vec12(1, 2, 3).vx(0)).sub("SIZE", LwoBuilder().vec12(4, 5, 6).vx(0));
    tmap.sub("ROTA", LwoBuilder().vec12(0, 0.5f, 0).vx(0)).sub("FALL", LwoBuilder().u2(0).vec12(0, 0, 0).vx(0));
    LwoBuilder blok;
    blok.id("IMAP").u2(0).u1(0x80).u1(0);
    // The channel decides where the block is stored: DIFF sends it to blocks[ChannelDiffuse],
    // through which the test reads the values back.
    blok.sub("CHAN", LwoBuilder().id("DIFF")).sub("OPAC", LwoBuilder().u2(0).f4(1).vx(0));
    blok.sub("TMAP", tmap).sub("PROJ", LwoBuilder().i2(5)).sub("AXIS", LwoBuilder().i2(-1));
    blok.sub("IMAG", LwoBuilder().vx(7)).sub("PIXB", LwoBuilder().u2(3)).sub("VMAP", LwoBuilder().s0("uv"));
    blok.sub("WRPW", LwoBuilder().f4(2).vx(0)).sub("WRPH", LwoBuilder().f4(3).vx(0));
    LwoBuilder surf;
    // The second string names a source surface. It is empty here, since a non-empty one makes the
    // importer print a warning.
    surf.s0("Glass").s0("");
    surf.sub("COLR", LwoBuilder().vec12(0.5f, 0.25f, 1).vx(0)).sub("DIFF", LwoBuilder().f4(0.8f).vx(0));
    surf.sub("LUMI", LwoBuilder().f4(0.1f).vx(0)).sub("SPEC", LwoBuilder().f4(0.2f).vx(0));
    surf.sub("GLOS", LwoBuilder().f4(0.3f).vx(0)).sub("REFL", LwoBuilder().f4(0.4f).vx(0));
    surf.sub("TRAN", LwoBuilder().f4(0.6f).vx(0)).sub("SIDE", LwoBuilder().u2(3));
    surf.sub("SMAN", LwoBuilder().f4(1.2f)).sub("CLRF", LwoBuilder().f4(0.7f).vx(0));
    surf.sub("ADTR", LwoBuilder().f4(0.9f).vx(0)).sub("RIMG", LwoBuilder().vx(7)).sub("BLOK", blok);
    // A block that is not an IMAP. It must leave the texture blocks alone, so the colour channel
    // is later expected to have no image.
    surf.sub("BLOK", LwoBuilder().id("PROC").u2(0));
    c.chunk("SURF", surf);
    return c;
}

// The triangles as their corners' positions.
std::vector<std::array<float, 9>> trianglesOf(const Mesh& mesh)
{
    // Corners are compared by position rather than by index, so the check does not depend on how
    // welding numbers the vertices. The order of the triangles and of their corners still counts.
    const float* p = static_cast<const float*>(mesh.getVertexArray(Mesh::Position, engine::Float, 3));
    std::vector<std::array<float, 9>> triangles;
    const core::Array<uint32_t>& indices = mesh.getIndices();
    for (int t = 0; t + 2 < indices.size(); t += 3) {
        std::array<float, 9> corners;
        // Three floats follow one another for each vertex: index 2 reads p[6], p[7] and p[8].
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 3; ++c)
                corners[3 * k + c] = p[3 * indices[t + k] + c];
        triangles.push_back(corners);
    }
    return triangles;
}

const char* const kNotLwo = "Not a lightwave object ship.lwo";
const char* const kMalformedChunk = "Malformed chunk in file ship.lwo";

} // namespace

TEST_F(LwoImporterTest, BuildsTheLayersMeshAndParsesEveryTable)
{
    LwoImporter importer;
    std::unique_ptr<Mesh> mesh = load(importer, LwoBuilder::form(fullChunks()));

    // The quad's fan over four welded corners; the line and the point add nothing.
    ASSERT_EQ(4, mesh->getNumVertices());
    // A fan around the first corner: points 0, 1, 2, 3 give the triangles (0, 1, 2) and (0, 2, 3).
    const std::vector<std::array<float, 9>> expected = {{0, 0, 0, 1, 0, 0, 1, 1, 0}, {0, 0, 0, 1, 1, 0, 0, 1, 0}};
    EXPECT_EQ(expected, trianglesOf(*mesh));
    ASSERT_EQ(1, mesh->getSegments().size());
    // The surfaces Glass and Hull stay in the importer's tables; the mesh itself gets one segment
    // with the default material.
    EXPECT_TRUE(mesh->getSegments()[0].material->m_name == "default");
    EXPECT_EQ(2, mesh->getSegments()[0].primitiveCount);
    const float* normals = static_cast<const float*>(mesh->getVertexArray(Mesh::Normal, engine::Float, 3));
    ASSERT_NE(nullptr, normals);
    // The z of the first normal. The quad lies in the xy plane, and (1,0,0) x (1,1,0) is (0,0,1).
    EXPECT_EQ(1.0f, normals[2]);

    ASSERT_EQ(3u, importer.getPolygons().size());
    EXPECT_EQ(1, importer.getPolygons()[2].vertexCount) << "the high six bits are flags";
    ASSERT_EQ(2, importer.getTags().size());
    ASSERT_EQ(2u, importer.getSurfaces().size());
    EXPECT_TRUE(importer.getSurfaces()[0].name == "Glass");
    // No SURF chunk describes Hull; it is in the table because a polygon's tag names it.
    EXPECT_TRUE(importer.getSurfaces()[1].name == "Hull");
    // These are indices into getSurfaces(), not tag indices: polygon 0 carries tag 1 but surface
    // 0.
    EXPECT_EQ(0, importer.getPolygons()[0].surface);
    EXPECT_EQ(-1, importer.getPolygons()[1].surface);
    EXPECT_EQ(1, importer.getPolygons()[2].surface);

    const LwoSurface& glass = importer.getSurfaces()[0];
    EXPECT_EQ(0.25f, glass.color.y);
    // The nine values differ from one another, so two fields swapped by the parser would show.
    EXPECT_EQ(std::vector<float>({0.8f, 0.1f, 0.2f, 0.3f, 0.4f, 0.6f, 1.2f, 0.7f, 0.9f}),
              std::vector<float>({glass.diffuse, glass.luminosity, glass.specular, glass.glossiness, glass.reflection,
                                  glass.transparency, glass.smoothingAngle, glass.colorFilter,
                                  glass.additiveTransparency}));
    // The file holds 3 both here and in PIXB, and both come back as 1, so these fields are not the
    // raw numbers.
    EXPECT_EQ(1, glass.doubleSided);
    EXPECT_TRUE(glass.reflectionImage == "images/hull.png");
    const LwoTextureBlock& diffuse = glass.blocks[LwoSurface::ChannelDiffuse];
    EXPECT_TRUE(diffuse.image == "images/hull.png");
    EXPECT_TRUE(diffuse.uvMap == "uv");
    EXPECT_EQ(-1, diffuse.axis);
    EXPECT_EQ(5, diffuse.projection);
    EXPECT_EQ(1, diffuse.pixelBlending);
    EXPECT_EQ(2.0f, diffuse.wrapWidth);
    EXPECT_EQ(3.0f, diffuse.wrapHeight);
    EXPECT_EQ(2.0f, diffuse.center.y);
    EXPECT_EQ(6.0f, diffuse.size.z);
    EXPECT_EQ(0.5f, diffuse.rotation.y);
    EXPECT_TRUE(glass.blocks[LwoSurface::ChannelColor].image.isEmpty());

    ASSERT_EQ(1u, importer.getClips().size());
    EXPECT_TRUE(importer.getClips().at(7) == "images/hull.png");
    ASSERT_EQ(1u, importer.getUVMaps().size());
    const auto& uv = importer.getUVMaps()[0];
    EXPECT_TRUE(uv.name == "uv");
    ASSERT_EQ(2u, uv.values.size());
    EXPECT_EQ(0.5f, uv.values.at(2).u) << "a later value replaces the earlier";
    ASSERT_EQ(1u, importer.getWeightMaps().size());
    EXPECT_EQ(0.25f, importer.getWeightMaps()[0].values.at(1));
    ASSERT_EQ(1u, importer.getMorphMaps().size());
    EXPECT_EQ(3.0f, importer.getMorphMaps()[0].values.at(3).z);
    ASSERT_EQ(1u, importer.getDiscontinuousUVMaps().size());
    // The key packs the point into the high 32 bits and the polygon into the low 32, here point 3
    // of polygon 0.
    EXPECT_EQ(0.125f, importer.getDiscontinuousUVMaps()[0].values.at(uint64_t(3) << 32 | 0).v);
}

TEST_F(LwoImporterTest, ReadsOnlyTheLayerAskedFor)
{
    // Wraps the chunks that a test adds into a form without putting a LAYR in front, so the test
    // controls which layer owns what.
    auto withLayers = [](std::function<void(LwoBuilder&)> add) {
        LwoBuilder c;
        add(c);
        return LwoBuilder::form(c);
    };
    // PNTS and POLS before any LAYR, and those of layer 1, are ignored.
    const std::string beforeAnyLayer = withLayers([](LwoBuilder& c) {
        c.chunk("PNTS", points()).chunk("POLS", faces());
        c.chunk("LAYR", layer(1)).chunk("PNTS", points()).chunk("POLS", faces());
    });
    // The same bytes are loaded twice. For layer 0 nothing counts, although geometry stands before
    // the first LAYR; for layer 1 the load works.
    EXPECT_EQ("No layer 0 in file ship.lwo", loadMessage(beforeAnyLayer));
    EXPECT_EQ("(no exception)", loadMessage(beforeAnyLayer, 1));

    // Layer 0 after layer 1 gets only its own triangle; the other layer's bad tags are skipped.
    LwoImporter importer;
    std::unique_ptr<Mesh> mesh = load(importer, withLayers([](LwoBuilder& c) {
        c.chunk("LAYR", layer(1)).chunk("PNTS", points()).chunk("POLS", faces());
        // There is no polygon 99 and no tag 99. In the layer asked for this would be refused; here
        // it must not even be checked.
        c.chunk("PTAG", LwoBuilder().id("SURF").vx(99).u2(99));
        c.chunk("LAYR", layer(0)).chunk("PNTS", LwoBuilder().vec12(0, 0, 0).vec12(0, 2, 0).vec12(2, 0, 0).u2(7));
        c.chunk("POLS", LwoBuilder().id("FACE").u2(3).vx(0).vx(1).vx(2));
    }));
    EXPECT_EQ(3, importer.getPoints().size()) << "size / 12 points; the odd bytes are dropped";
    EXPECT_EQ(1u, importer.getPolygons().size());
    EXPECT_EQ(3, mesh->getNumVertices());

    // Patches and their tags are skipped, whatever the tags hold.
    LwoImporter patches;
    mesh = load(patches, withLayers([](LwoBuilder& c) {
        c.chunk("TAGS", LwoBuilder().s0("Hull"));
        c.chunk("LAYR", layer(0)).chunk("PNTS", points()).chunk("POLS", faces());
        // This one follows accepted FACE polygons and is ignored because its kind is PART. The
        // SURF tags further down are ignored because the POLS before them holds patches.
        c.chunk("PTAG", LwoBuilder().id("PART").vx(99).u2(99));
        c.chunk("POLS", LwoBuilder().id("PTCH").u2(4).vx(0).vx(1).vx(2).vx(3));
        c.chunk("PTAG", LwoBuilder().id("SURF").vx(99).u2(99));
    }));
    EXPECT_EQ(4, mesh->getNumVertices());
}

TEST_F(LwoImporterTest, RefusesBadFilesWithClearTexts)
{
    // A sound start with one tag, layer 0 and five points. With the three polygons of faces() the
    // first invalid indices are tag 1, polygon 3 and point 5, and the cases below use exactly
    // these.
    auto file = [](std::function<void(LwoBuilder&)> add) {
        LwoBuilder c;
        c.chunk("TAGS", LwoBuilder().s0("Hull")).chunk("LAYR", layer(0)).chunk("PNTS", points());
        add(c);
        return LwoBuilder::form(c);
    };
    auto withBlock = [&](const LwoBuilder& blok) {
        return file([&](LwoBuilder& c) {
            c.chunk("POLS", faces()).chunk("SURF", LwoBuilder().s0("Hull").s0("").sub("BLOK", blok));
        });
    };
    LwoBuilder bump;
    bump.id("IMAP").u2(0).u1(0x80).u1(0).sub("CHAN", LwoBuilder().id("BUMP"));
    // The WRPW here is shorter than the float that is read from it. The read must stop at the
    // sub-chunk's end and not run on into the bytes that follow.
    LwoBuilder pastSub;
    pastSub.id("IMAP").u2(0).u1(0x80).u1(0).sub("WRPW", LwoBuilder().u2(0));

    struct Case
    {
        const char* name;
        std::string bytes;
        std::string message;
    };
    // A number after a payload is a false length written in place of the real one. With
    // 0x7FFFFFF0, adding a file position of 16 or more passes the largest signed 32-bit value, so
    // a bounds check that adds the two in an int would overflow. The line with a bad point index
    // is refused although lines add no triangles.
    const Case cases[] = {
        {"LWOB", LwoBuilder::form(LwoBuilder(), "LWOB"), kNotLwo},
        {"no FORM", LwoBuilder().chunk("CAT ", LwoBuilder().id("LWO2")).bytes(), kNotLwo},
        {"only layer 1",
         LwoBuilder::form(LwoBuilder().chunk("LAYR", layer(1)).chunk("PNTS", points()).chunk("POLS", faces())),
         "No layer 0 in file ship.lwo"},
        {"no polygons", file([](LwoBuilder&) {}), "No layer 0 in file ship.lwo"},
        {"bump channel", withBlock(bump), "Unsupported material channel BUMP in file ship.lwo"},
        {"poly index = count",
         file([](LwoBuilder& c) { c.chunk("POLS", faces()).chunk("PTAG", LwoBuilder().id("SURF").vx(3).u2(0)); }),
         "Invalid poly index in file ship.lwo"},
        {"tag index = count",
         file([](LwoBuilder& c) { c.chunk("POLS", faces()).chunk("PTAG", LwoBuilder().id("SURF").vx(0).u2(1)); }),
         "Invalid tag index in file ship.lwo"},
        {"point index = count",
         file([](LwoBuilder& c) { c.chunk("POLS", LwoBuilder().id("FACE").u2(3).vx(0).vx(1).vx(5)); }),
         "Invalid point index in file ship.lwo"},
        {"point index of a line",
         file([](LwoBuilder& c) { c.chunk("POLS", LwoBuilder().id("FACE").u2(2).vx(0).vx(0xFF0000)); }),
         "Invalid point index in file ship.lwo"},
        {"chunk beyond the form", file([](LwoBuilder& c) { c.chunk("POLS", faces(), 1000); }), kMalformedChunk},
        {"form beyond the file", LwoBuilder::form(fullChunks(), "LWO2", 100000), kMalformedChunk},
        {"PNTS beyond the file",
         LwoBuilder::form(LwoBuilder().chunk("LAYR", layer(0)).chunk("PNTS", points(), 0x7FFFFFF0), "LWO2", 0x7FFFFFFF),
         kMalformedChunk},
        {"a header's worth short", file([](LwoBuilder& c) { c.raw("POL"); }), kMalformedChunk},
        {"sub-chunk beyond its chunk",
         file([](LwoBuilder& c) {
             // The sub-chunk claims 40 bytes but holds a 12-byte vector, so it reaches past the
             // end of its SURF.
             c.chunk("SURF", LwoBuilder().s0("Hull").s0("").sub("COLR", LwoBuilder().vec12(1, 1, 1), 40));
         }),
         kMalformedChunk},
        {"value past its sub-chunk", withBlock(pastSub), kMalformedChunk},
        {"polygon past its chunk",
         file([](LwoBuilder& c) { c.chunk("POLS", LwoBuilder().id("FACE").u2(3).vx(0).vx(1)); }), kMalformedChunk},
        {"unterminated string", file([](LwoBuilder& c) { c.chunk("TAGS", LwoBuilder().raw("Glass")); }),
         kMalformedChunk},
        {"form too small for its type", LwoBuilder().chunk("FORM", LwoBuilder().raw("LW")).bytes(), kMalformedChunk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.message, loadMessage(c.bytes));
    }
    // Goes round loadMessage, which would store a file first. The text carries the name that was
    // asked for.
    EXPECT_EQ("File not found: gone.lwo", messageOf([] { LwoImporter().load("gone.lwo", 0); }));
}

TEST_F(LwoImporterTest, ReadsLongIndicesAndWarnsAboutSourceMaterials)
{
    LwoBuilder c;
    c.chunk("LAYR", layer(0)).chunk("PNTS", points()).chunk("POLS", faces());
    // A leading 0xFF marks the four-byte form of an index, and the other three bytes give
    // 0x010203. That is far above the five points, yet the weight is expected under this key.
    c.chunk("VMAP", LwoBuilder().id("WGHT").u2(1).s0("w").raw("\xFF\x01\x02\x03").f4(0.5f));
    c.chunk("SURF", LwoBuilder().s0("Hull").s0("Base"));
    // Repeats the surface name, so it must update the existing entry instead of adding a second.
    // Each of the two chunks names a source and gives its own warning.
    c.chunk("SURF", LwoBuilder().s0("Hull").s0("Base").sub("DIFF", LwoBuilder().f4(0.5f)));
    testing_support::DebugCapture capture;
    LwoImporter importer;
    std::unique_ptr<Mesh> mesh = load(importer, LwoBuilder::form(c));
    EXPECT_EQ(2, capture.count("WARNING! Lwo source materials not supported!\n"));
    ASSERT_EQ(1u, importer.getWeightMaps().size());
    EXPECT_EQ(0.5f, importer.getWeightMaps()[0].values.at(0x010203));
    ASSERT_EQ(1u, importer.getSurfaces().size()) << "found again by name";
    EXPECT_EQ(0.5f, importer.getSurfaces()[0].diffuse);
}

TEST_F(LwoImporterTest, TruncatedAndMutatedFilesFailCleanly)
{
    const std::string valid = LwoBuilder::form(fullChunks());
    ASSERT_LT(valid.size(), 1000u);
    // A changed byte can make the empty source name non-empty and bring up the warning, so debug
    // output is captured during these runs.
    testing_support::DebugCapture quiet;
    // A new importer for each input keeps tables half filled by a failed parse away from the next
    // one. The mesh is dropped at once, so its destruction is exercised too.
    auto parse = [&](const std::string& bytes) {
        LwoImporter importer;
        load(importer, bytes);
    };
    testing_support::expectEveryPrefixThrows(valid, parse);
    testing_support::mutateAndParse(valid, 3000, 21, parse);
}
