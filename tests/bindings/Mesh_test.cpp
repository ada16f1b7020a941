// Mesh from Lua: generators and files, the flat vertex arrays, indices, segments, bounds,
// operations, ray casts, and scripts that dispose the mesh while a binding reads it.
#include "bindings/EngineGlue.h"
#include "core/src/ByteArrayInputStream"
#include "core/src/ByteArrayOutputStream"
#include "support/MemoryLimit.h"
#include "support/ReferenceCounts.h"
#include "support/engine/BindingTest.h"

#include <cstdio>

namespace {

using testing_support::BindingTest;
using testing_support::LuaCase;

// Adds nothing to the base fixture; the separate type gives these tests their own suite name.
class MeshBindingTest : public BindingTest
{
};

TEST_F(MeshBindingTest, EdgeCasesOfThePart)
{
    // An array must hold exactly the vertex count times the slot's components: for 4 vertices that
    // is 12 positions, 16 colour values or 8 texcoords. Bounds report half sizes, so a box 6 deep
    // gives 3. Segment indices start at 1, so a box with one segment refuses 0 and 2. A refused
    // index list leaves the earlier one in place. A raycast for any hit returns one value, for the
    // nearest hit four.
    expectCases({
        {"empty mesh", "local m = Mesh.create() return m:getNumVertices(), m:getVertexArray()", "0, nil"},
        {"box without sizes", "return Mesh.createBox():getBoundingBox().hsize[1]", "1"},
        {"box with three sizes", "return Mesh.createBox(2, 4, 6):getBoundingBox().hsize[3]", "3"},
        {"box with two sizes", "Mesh.createBox(1, 2)", "error: invalid number of args"},
        {"box with four sizes", "Mesh.createBox(1, 2, 3, 4)", "error: invalid number of args"},
        {"12 positions for 4 vertices", "local m = Mesh.create(4) m:setVertexArray({1,2,3,4,5,6,7,8,9,10,11,12}) "
                                        "return #m:getVertexArray()",
         "12"},
        {"11 positions", "Mesh.setVertexArray(Mesh.create(4), {1,2,3,4,5,6,7,8,9,10,11})",
         "error: bad argument #2 to 'setVertexArray' (invalid data)"},
        {"16 colour values", "local m = Mesh.create(4) m:setColorArray({1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16}) "
                             "return #m:getColorArray()",
         "16"},
        {"12 colour values", "Mesh.create(4):setColorArray({1,2,3,4,5,6,7,8,9,10,11,12})", "error: invalid data"},
        {"8 texcoords", "local m = Mesh.create(4) m:setTexcoordArray({1,2,3,4,5,6,7,8}) return #m:getTexcoordArray()", "8"},
        {"a non-table", "Mesh.create(4):setNormalArray(5)", "error: table expected, got number"},
        {"no value at all", "Mesh.create(4):setNormalArray()", "error: table expected, got no value"},
        {"nil empties the slot", "local m = Mesh.createBox() m:setVertexArray(nil) return m:getVertexArray()", "nil"},
        {"index equal to the vertex count", "local m = Mesh.create(3) m:setIndices({0, 1, 2}) "
                                            "local e = errorOf(m.setIndices, m, {0, 1, 3}) "
                                            "return e, table.concat(m:getIndices(), ' ')",
         "invalid vertex index, 0 1 2"},
        {"segment index 0", "local m = Mesh.createBox() return m:getSegment(0)", "error: invalid mesh segment index"},
        {"segment past the count", "local m = Mesh.createBox() return m:getSegment(2)", "error: invalid mesh segment index"},
        {"new segment type", "local m = Mesh.create() m:addSegment(Material.create('s'), 'triangles', 0, 1) "
                             "return m:getSegment(1).type",
         "triangles"},
        {"unknown primitive", "Mesh.addSegment(Mesh.create(), Material.create('s'), 'tris', 0, 1)",
         "error: bad argument #3 to 'addSegment' (invalid enum)"},
        {"raycast any", "return select('#', Mesh.createBox():raycast({pos = vec(0, 0, -5), dir = vec(0, 0, 1)}, true))",
         "1"},
        {"raycast nearest", "return select('#', Mesh.createBox():raycast({pos = vec(0, 0, -5), dir = vec(0, 0, 1)}, false))",
         "4"},
        {"raycast needs a boolean", "Mesh.createBox():raycast({pos = vec(0, 0, -5), dir = vec(0, 0, 1)})",
         "error: boolean expected, got no value"},
        {"negative size", "Mesh.create(-1)", "error: Invalid mesh size"},
        {"too many subdivisions", "Mesh.createSphere(11)", "error: Too many sphere subdivisions (11)"},
        {"default sphere and cone", "return Mesh.createSphere():getNumIndices() > 0, Mesh.createCone():getNumVertices() > 0",
         "true, true"},
        {"plane and tetrahedron", "return Mesh.createPlane(2, 4):getBoundingBox().hsize[3], "
                                  "Mesh.createTetrahedron():getNumIndices()",
         "2, 12"},
        {"unknown extension", "Mesh.load('x.abc')", "error: Could not find asset processor for file: x.abc"},
        {"obj before the engine systems", "Mesh.load('x.obj')", "error: Could not find asset processor for file: x.obj"},
        {"fbx", "Mesh.create():saveFbx('x.fbx')", "error: Fbx support disabled"},
        {"fbx checks the name first", "Mesh.saveFbx(Mesh.create())", "error: bad argument #2 to 'saveFbx' (string expected"},
        {"fbx checks the mesh first", "Mesh.saveFbx(Material.create('f'), 'x.fbx')", "error: Mesh expected, got userdata"},
        {"tangents without texcoords", "local m = Mesh.createBox() m:setTexcoordArray(nil) m:computeTangentVectors()",
         "error: No texcoords - can't compute tangents"},
        {"disposed mesh", "local m = Mesh.create() m:dispose() return m:getNumVertices()", "error: object disposed"},
        {"method on the class table", "return Mesh.getNumVertices(Mesh)", "error: Mesh expected, got table"},
    });
}

// Every count a script passes is bounded before anything is allocated; a mesh without arrays
// keeps a count alone, and welding it sorts nothing. In a child with a memory bound, so that an
// unbounded count fails the test instead of taking gigabytes.
TEST_F(MeshBindingTest, VertexCountsAreBoundedBeforeAnythingIsAllocated)
{
    const char* refused = "Invalid mesh size";
    // One count to try, and the outcome that the scripts built from it should have.
    struct Count
    {
        // A Lua expression, pasted into the scripts as text, so that Lua does the arithmetic and
        // the binding receives the resulting number.
        const char* value;
        const char* kept; // the count an empty mesh keeps, null when refused
    };
    // 2^24 is accepted and 2^24 + 1 refused, so the bound itself is a valid count. 2^32 + 5 would
    // turn into a harmless 5 if it were cut to 32 bits before the check, so it must be refused as
    // well.
    const Count counts[] = {
        {"0", "0"},           {"1", "1"},   {"2^24", "16777216"}, {"2^24 + 1", nullptr}, {"1e8", nullptr},
        {"2^31 - 1", nullptr}, {"2^32 + 5", nullptr}, {"-1", nullptr}, {"0/0", "0"}, // NaN narrows to 0
    };
    // Pairs of a script and its expected result, built here so that the child process only has to
    // run them.
    std::vector<std::pair<std::string, std::string>> cases;
    for (const Count& c : counts) {
        const std::string v = c.value;
        const std::string error = std::string("error: ") + refused;
        // Tests the count given at creation. The next pair sends the same value through
        // setNumVertices, since both ways in must apply the bound.
        cases.push_back({"return Mesh.create(" + v + "):getNumVertices()", c.kept ? c.kept : error});
        // Welding an empty mesh leaves one vertex of no data, or none.
        cases.push_back({"local m = Mesh.create() m:setNumVertices(" + v + ") local n = m:getNumVertices() "
                         "m:weldVertices() return n, m:getNumVertices()",
                         c.kept ? std::string(c.kept) + ", " + (std::string(c.kept) == "0" ? "0" : "1") : error});
        // A box has arrays that grow with the count, so 2^24 is left out: positions of three
        // floats alone would take about 200 million bytes. A refused count must leave the box at
        // its 24 vertices, and welding then merges none of them.
        if (!c.kept || std::string(c.kept) != "16777216")
            cases.push_back({"local m = Mesh.createBox() local e = errorOf(m.setNumVertices, m, " + v +
                                 ") m:weldVertices() return e, m:getNumVertices()",
                             c.kept ? std::string("no error, ") + c.kept : std::string(refused) + ", 24"});
    }
    // The lambda reports by its return value and on stderr, because a test assertion that fails
    // inside a child process would not be recorded in the parent.
    int result = testing_support::runWithMemoryLimit(256, [&] {
        for (size_t i = 0; i < cases.size(); ++i) {
            std::string got = evaluate(cases[i].first);
            const std::string& expected = cases[i].second;
            // The prefix "error: " is 7 characters long. When it is expected, the result must
            // begin with it too, and the rest may stand anywhere in the message, so an added
            // argument position does no harm. Other results must match exactly.
            bool matches = expected.compare(0, 7, "error: ") == 0
                               ? got.compare(0, 7, "error: ") == 0 && got.find(expected.substr(7)) != std::string::npos
                               : got == expected;
            if (!matches) {
                fprintf(stderr, "%s\n  got: %s\n  expected: %s\n", cases[i].first.c_str(), got.c_str(), expected.c_str());
                // The first mismatch ends the run; the output above has already named the script.
                return 1;
            }
        }
        return 0;
    });
    EXPECT_EQ(0, result);
}

TEST_F(MeshBindingTest, EverySlotRoundTrips)
{
    // Colours are cut to whole numbers and then to a byte: 300 becomes 44, -1 becomes 255, 1.9
    // becomes 1, and text that is no number becomes 0. Setting positions also updates the bounds:
    // x from -1 to 3 has its centre at 1 and half size 2, and y from 0 to 2 has half size 1.
    expectCases({
        {"Vertex", "local m = Mesh.create(2) m:setVertexArray({1, 2, 3, 4.5, -5, 6}) "
                   "return table.concat(m:getVertexArray(), ' ')",
         "1 2 3 4.5 -5 6"},
        {"Normal", "local m = Mesh.create(2) m:setNormalArray({0, 1, 0, 1, 0, 0}) "
                   "return table.concat(m:getNormalArray(), ' ')",
         "0 1 0 1 0 0"},
        {"Tangent", "local m = Mesh.create(1) m:setTangentArray({0.5, 0.25, 2}) return table.concat(m:getTangentArray(), ' ')",
         "0.5 0.25 2"},
        {"Bitangent", "local m = Mesh.create(1) m:setBitangentArray({7, 8, 9}) "
                      "return table.concat(m:getBitangentArray(), ' ')",
         "7 8 9"},
        {"Color keeps the low byte", "local m = Mesh.create(2) m:setColorArray({300, -1, 0, 255, 1.9, 'x', 256, 4}) "
                                     "return table.concat(m:getColorArray(), ' ')",
         "44 255 0 255 1 0 0 4"},
        {"Texcoord", "local m = Mesh.create(2) m:setTexcoordArray({0, 1, 0.5, 0.75}) "
                     "return table.concat(m:getTexcoordArray(), ' ')",
         "0 1 0.5 0.75"},
        {"indices", "local m = Mesh.create(3) m:setIndices({2, 0, 1}) return table.concat(m:getIndices(), ' '), m:getNumIndices()",
         "2 0 1, 3"},
        {"positions give the bounds", "local m = Mesh.create(2) m:setVertexArray({-1, 0, 0, 3, 2, 0}) "
                                      "local b = m:getBoundingBox() return b.pos[1], b.hsize[1], b.hsize[2]",
         "1, 2, 1"},
    });
}

TEST_F(MeshBindingTest, RaisingTheVertexCountZeroFillsEveryArray)
{
    // Going from 1 to 3 vertices keeps the first position and adds six zeros. Lowering the count
    // cuts the arrays from the end. A slot without an array does not get one, so its getter still
    // gives nil.
    expectCases({
        {"positions", "local m = Mesh.create(1) m:setVertexArray({1, 2, 3}) m:setNumVertices(3) "
                      "return table.concat(m:getVertexArray(), ' ')",
         "1 2 3 0 0 0 0 0 0"},
        {"colours", "local m = Mesh.create(1) m:setColorArray({1, 2, 3, 4}) m:setNumVertices(2) "
                    "return table.concat(m:getColorArray(), ' ')",
         "1 2 3 4 0 0 0 0"},
        {"lowering", "local m = Mesh.create(2) m:setTexcoordArray({1, 2, 3, 4}) m:setNumVertices(1) "
                     "return table.concat(m:getTexcoordArray(), ' '), m:getNumVertices()",
         "1 2, 1"},
        {"an empty slot stays empty", "local m = Mesh.create(1) m:setNumVertices(5) return m:getNormalArray()", "nil"},
    });
}

// A MESH block read from a file keeps whatever layout it stored: a slot the scripts cannot read
// with its layout reads as nil, and texture coordinates of more components give their first two.
TEST_F(MeshBindingTest, ForeignSlotLayoutsFromAFile)
{
    // Built in C++ because the script setters fix the layout of each slot, so they could not
    // produce these arrays.
    engine::Mesh source(2);
    // Two vertices of four bytes, where the script getter for normals expects three components.
    const uint8_t normals[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    source.setVertexArray(engine::Mesh::Normal, engine::UInt8, 4, normals);
    // Two vertices of three components. The getter skips the third of each, so 1 2 3 4 5 6 reads
    // as 1 2 4 5.
    const float texcoords[6] = {1, 2, 3, 4, 5, 6};
    source.setVertexArray(engine::Mesh::Texcoord, engine::Float, 3, texcoords);
    // The component count fits a colour, but the type is float and not byte, which is enough for
    // the getter to give nil.
    const float colors[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    source.setVertexArray(engine::Mesh::Color, engine::Float, 4, colors);
    // Writing the mesh and reading it back sends the layouts through the stored form, as with a
    // mesh from a file.
    core::ByteArrayOutputStream out;
    source.write(out);
    core::ByteArrayInputStream in(out.getData().data(), out.getData().size());
    // The mesh that was read goes straight to a new proxy on the Lua stack, and the next line
    // takes it off the stack as the global m.
    pushNewObject<engine::Mesh>(L, engine::Mesh::read(in));
    lua_setglobal(L, "m");

    expectCases({
        {"normals as bytes", "return m:getNormalArray()", "nil"},
        {"colours as floats", "return m:getColorArray()", "nil"},
        {"three texcoords", "return table.concat(m:getTexcoordArray(), ' ')", "1 2 4 5"},
    });
}

TEST_F(MeshBindingTest, SegmentsKeepTheirMaterial)
{
    // The segment returns the very proxy that was passed in, not just an equal material. The range
    // 2, 5 is stored as given although this mesh has no indices, so addSegment does not compare it
    // with the index list.
    expectCases({
        {"identity", "local m = Mesh.create(3) local mat = Material.create('seg') "
                     "m:addSegment(mat, 'lines', 2, 5) local s = m:getSegment(1) "
                     "return s.material == mat, s.firstIndex, s.count, s.type, m:getNumSegments()",
         "true, 2, 5, lines, 1"},
        {"generated segments use the default material", "return Mesh.createBox():getSegment(1).material:getName()",
         "default"},
        {"setMaterial", "local m = Mesh.createBox() local mat = Material.create('all') m:setMaterial(mat) "
                        "return m:getSegment(1).material == mat",
         "true"},
        {"clearSegments", "local m = Mesh.createBox() m:clearSegments() return m:getNumSegments()", "0"},
    });

    // addSegment refuses unknown primitive names, so the odd value has to be written from C++
    // before the mesh goes to a proxy.
    engine::Mesh* mesh = engine::Mesh::createBox(1, 1, 1);
    // 9 matches no primitive name, and reading the segment's type must still give a placeholder.
    mesh->getSegments()[0].primitive = 9;
    pushNewObject<engine::Mesh>(L, mesh);
    lua_setglobal(L, "odd");
    EXPECT_EQ(evaluate("return odd:getSegment(1).type"), "???");
}

// The segment is appended only once every argument is read.
TEST_F(MeshBindingTest, AFailedAddSegmentLeavesTheListUnchanged)
{
    // Each case fails at a later argument: the material, the primitive, then the missing count.
    // The segment count must stay 0 in all three, so no half-filled segment may be left behind.
    // The messages say '?' because errorOf receives the method as a plain value, and Lua then has
    // no name for it.
    expectCases({
        {"bad material", "local m = Mesh.create() local e = errorOf(m.addSegment, m, Mesh.create(), 'points', 0, 1) "
                         "return e, m:getNumSegments()",
         "bad argument #2 to '?' (Material expected, got userdata), 0"},
        {"bad primitive", "local m = Mesh.create() local e = errorOf(m.addSegment, m, Material.create('a'), 'x', 0, 1) "
                          "return e, m:getNumSegments()",
         "bad argument #3 to '?' (invalid enum), 0"},
        {"bad count", "local m = Mesh.create() local e = errorOf(m.addSegment, m, Material.create('a'), 'points', 0) "
                      "return e, m:getNumSegments()",
         "bad argument #5 to '?' (number expected, got no value), 0"},
    });
}

TEST_F(MeshBindingTest, TranslateAndScaleMoveTheBounds)
{
    // Scaling works about the origin, so a centre at 1, 2, 3 moves to 2, 4, 6 while the half size
    // doubles. The sphere around a box of half size 1 has radius sqrt(3), or 1.7321. The transform
    // doubles x and moves it by 5. The rotation exchanges x and y, so the size of 4 along y
    // becomes a half size of 2 along x.
    expectCases({
        {"translate by numbers", "local m = Mesh.createBox() m:translate(1, 2, 3) local b = m:getBoundingBox() "
                                 "return b.pos[1], b.pos[2], b.pos[3], b.hsize[1]",
         "1, 2, 3, 1"},
        {"translate by vec", "local m = Mesh.createBox() m:translate(vec(0, -4, 0)) return m:getBoundingSphere().pos[2]",
         "-4"},
        {"scale", "local m = Mesh.createBox() m:translate(1, 2, 3) m:scale(2) local b = m:getBoundingBox() "
                  "return b.pos[1], b.pos[2], b.pos[3], b.hsize[1]",
         "2, 4, 6, 2"},
        {"sphere", "local s = Mesh.createBox(2, 2, 2):getBoundingSphere() return s.pos[1], "
                   "string.format('%.4f', s.radius)",
         "0, 1.7321"},
        {"transform", "local m = Mesh.createBox() m:transform(mat.create(vec(2, 0, 0), vec(0, 1, 0), vec(0, 0, 1), "
                      "vec(5, 0, 0))) local b = m:getBoundingBox() return b.pos[1], b.hsize[1]",
         "5, 2"},
        {"rotate", "local m = Mesh.createBox(2, 4, 6) m:rotate(mat.create(vec(0, 1, 0), vec(-1, 0, 0), vec(0, 0, 1))) "
                   "return m:getBoundingBox().hsize[1]",
         "2"},
    });
}

TEST_F(MeshBindingTest, RaycastAgainstABox)
{
    // For the side face, the box is 4 wide, so its face is at x = -2, 5 away from -7. A miss still
    // returns all four values: false, 0, -1 and a zero normal. The last case points away from the
    // box, so surfaces behind the start of the ray do not count.
    expectCases({
        // The slab x in [-1, 1] etc.: from z = -5 the face z = -1 is 4 away, its normal -z.
        {"front face", "local h, d, t, n = Mesh.createBox():raycast({pos = vec(0.5, -0.5, -5), dir = vec(0, 0, 1)}, false) "
                       "return h, d, t, n[1], n[2], n[3]",
         "true, 4, 1, 0, 0, -1"},
        {"side face", "local h, d, t, n = Mesh.createBox(4, 2, 2):raycast({pos = vec(-7, 0.25, 0.5), dir = vec(1, 0, 0)}, "
                      "false) return h, d, n[1], n[2], n[3]",
         "true, 5, -1, 0, 0"},
        {"miss", "local h, d, t, n = Mesh.createBox():raycast({pos = vec(5, 5, -5), dir = vec(0, 0, 1)}, false) "
                 "return h, d, t, n[1], n[2], n[3]",
         "false, 0, -1, 0, 0, 0"},
        {"any hit", "return Mesh.createBox():raycast({pos = vec(0, 0, -5), dir = vec(0, 0, 1)}, true)", "true"},
        {"any miss", "return Mesh.createBox():raycast({pos = vec(0, 0, -5), dir = vec(0, 0, -1)}, true)", "false"},
    });
}

// Two loads of one file are two proxies of one mesh, each with its own count; a clone is deep
// and has no file name.
TEST_F(MeshBindingTest, TwoLoadsOfOneFileAreTwoProxiesOfOneMesh)
{
    // One triangle with three vertices, the smallest file that gives a mesh to compare.
    m_files.write("tri.obj", "v 0 0 0\nv 2 0 0\nv 0 3 0\nf 1 2 3\n");
    // Needed before the first load: without the engine systems even an .obj name has no asset
    // processor, as the edge cases show.
    createEngineSystems();
    ASSERT_EQ(run("a = Mesh.load('tri.obj') b = Mesh.load('tri.obj') c = a:clone()"), "");
    // A plain pointer that is compared by address below. It stays usable after a is disposed
    // because b still holds the mesh.
    engine::Mesh* a = globalObject<engine::Mesh>("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(globalObject<engine::Mesh>("b"), a);
    // One count for each proxy and no more, so loading keeps no further reference, and the clone
    // does not hold its source.
    EXPECT_EQ(testing_support::referenceCount(a), 2);
    // Comparing two proxies in Lua compares the proxies and not the mesh behind them, so a and b
    // differ although their pointers are equal.
    EXPECT_EQ(evaluate("return a == b, a:getNumVertices()"), "false, 3");

    engine::Mesh* c = globalObject<engine::Mesh>("c");
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c, a);
    EXPECT_STREQ(c->getFileName().c_str(), "");
    // Moving the clone by 1 changes its first x from 0 to 1 while the source still reads 0, which
    // shows that the vertex data was copied.
    EXPECT_EQ(evaluate("c:translate(1, 0, 0) return a:getVertexArray()[1], c:getVertexArray()[1]"), "0, 1");

    // Disposing one proxy leaves the other's count.
    EXPECT_EQ(run("a:dispose()"), "");
    EXPECT_EQ(testing_support::referenceCount(c), 1);
    // With a gone, b must still reach the mesh and its three vertices.
    EXPECT_EQ(evaluate("return b:getNumVertices()"), "3");
    // A missing source: the file system's message.
    EXPECT_EQ(evaluate("Mesh.load('gone.obj')"), "error: File not found: gone.model");
}

// Lengths and indices are compared in 64 bits: no vertex count or index wraps into a match.
TEST_F(MeshBindingTest, LengthsAndIndicesDoNotWrap)
{
    // 3 x 0x55555556 is 0x100000002, whose low 32 bits are 2, so a 32-bit length check could
    // accept an array of two numbers. In the same way 2^32 + 1 would become 1, a valid index in a
    // mesh of two vertices.
    expectCases({
        // A count whose array length would wrap (3 x 0x55555556 is 2 modulo 2^32) is past the
        // bound of a mesh's vertices.
        {"3 x 0x55555556 is 2 modulo 2^32", "local m = Mesh.create() "
                                            "return errorOf(m.setNumVertices, m, 0x55555556), m:getNumVertices()",
         "Invalid mesh size, 0"},
        {"index 2^32 + 1", "local m = Mesh.create(2) return errorOf(m.setIndices, m, {2^32 + 1})", "invalid vertex index"},
        {"negative index", "local m = Mesh.create(2) return errorOf(m.setIndices, m, {-1})", "invalid vertex index"},
    });
}

// Scripts run inside pushes: vec is any script code, and finalisers may run at any allocation.
TEST_F(MeshBindingTest, ScriptsThatDisposeTheMeshWhileItIsRead)
{
    // getBoundingSphere calls the global vec to build its result, so a script can replace it and
    // run code halfway through. The first case disposes the mesh there, and the radius must still
    // be right: half sizes 1, 2, 3 give sqrt(14), or 3.742. In the second, vec calls the method
    // again until Lua reports a stack overflow. Both restore vec before raising an error again,
    // because the later cases use the same state.
    expectCases({
        {"vec disposes the mesh", R"(
            local m = Mesh.createBox(2, 4, 6)
            local realVec = vec
            vec = function(...) vec = realVec m:dispose() collectgarbage() return realVec(...) end
            local ok, s = pcall(m.getBoundingSphere, m)
            vec = realVec
            if not ok then error(s, 0) end
            return ok, string.format('%.3f', s.radius), m:isDisposed())",
         "true, 3.742, true"},
        {"vec recurses", R"(
            local m = Mesh.createBox()
            local realVec = vec
            vec = function(...) m:getBoundingSphere() return realVec(...) end
            local ok, e = pcall(m.getBoundingSphere, m)
            vec = realVec
            if not ok then error(e, 0) end)",
         "error: stack overflow"},
    });
    // Building the array allocates, so the finaliser may dispose the sphere while its positions
    // are being pushed. Afterwards either the mesh is disposed or the array is complete, with
    // three numbers for each vertex.
    std::string hits = evaluate(R"(
        local current
        local n = hostile(Mesh.getVertexArray, function() if current then current:dispose() end end, function()
            for i = 1, 200 do
                current = Mesh.createSphere(2)
                local v = current:getVertexArray()
                assert(current:isDisposed() or #v == current:getNumVertices() * 3)
            end
        end)
        return n)");
    // As the script returns a count, text other than digits is an error message, and 0 would mean
    // that the disposal was not exercised at all.
    EXPECT_TRUE(hits != "0" && hits.find_first_not_of("0123456789") == std::string::npos) << hits;
}

} // namespace
