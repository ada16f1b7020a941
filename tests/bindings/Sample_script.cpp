// The sample game's world through the real executable, packed as tools/dev.sh game packs it:
// headless with the off-screen renderer, through the light pre-pass and with --notebook in
// notebook mode, and on a machine without an EGL driver, where it runs without a renderer and
// prints what it would draw.
#include "support/ScriptTest.h"

#include <fstream>
#include <sstream>

namespace {

// The crate's vertex and triangle counts, read from the file itself.
std::pair<int, int> crateCounts()
{
    std::ifstream in(std::string(SAMPLE_DIR) + "/models/crate.obj");
    int vertices = 0, triangles = 0;
    for (std::string line; std::getline(in, line);) {
        vertices += line.compare(0, 2, "v ") == 0;
        triangles += line.compare(0, 2, "f ") == 0;
    }
    return {vertices, triangles};
}

// The lines up to and including the first pick: what a run prints before its frames.
std::string worldReport(const std::string& out)
{
    size_t start = out.find("\nengine: ");
    size_t pick = out.find("\npick at ");
    if (start == std::string::npos || pick == std::string::npos)
        return "";
    return out.substr(start, out.find('\n', pick + 1) - start);
}

// glvnd finds no EGL vendor: the renderer cannot be made.
const char* kNoEgl = "__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent/egl_vendor.json";

TEST(SampleWorldScript, PrintsItsWorldWithAndWithoutARenderer)
{
    const auto [crateVertices, crateTriangles] = crateCounts();
    ASSERT_GT(crateTriangles, 0);
    ASSERT_LT(crateTriangles, 40);
    const std::string crate = "crate at (3.00, 0.00, -3.00): " + std::to_string(crateVertices) + " vertices, " +
                              std::to_string(crateTriangles) + " triangles, ";
    const std::string estimate =
        "\nestimate: would draw 5 of 6 meshes, " + std::to_string(crateTriangles + 338) + " triangles\n";

    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> environment;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"off-screen renderer", {}, {},
         {"\nrenderer: opengl, light pre-pass, ", "\nengine: renderer opengl, physics null, audio null\n",
          "\nmodel: crate instantiated into the scene\n"}},
        {"off-screen renderer in notebook mode", {"--notebook"}, {},
         {"\nrenderer: opengl, notebook mode, ", "\nengine: renderer opengl, physics null, audio null\n",
          "\nmodel: crate instantiated into the scene\n"}},
        {"no renderer", {}, {kNoEgl},
         {"\nrenderer: none (Could not create OpenGL context: ", "\nengine: renderer none, physics null, audio null\n",
          "\nmodel: needs a renderer (renderer not initialized)\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptFolder folder;
        ASSERT_EQ(folder.packSampleGame().exitCode, 0);
        std::string first;
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass == 0 ? "first run" : "second run in the same folder");
            std::vector<std::string> args = {"--frames", "10"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            ScriptRun run = folder.run(args, c.environment);
            ASSERT_EQ(run.exitCode(), 0) << run;
            const std::string& out = run.out();
            for (const std::string& line : c.lines)
                EXPECT_TRUE(contains(out, line)) << line << "\n" << run;
            // The generators' counts, the crate's from its file.
            for (const char* line : {
                     "\nground at (0.00, 0.00, 0.00): 4 vertices, 2 triangles, ",
                     "\nbox at (0.00, 1.00, 0.00): 24 vertices, 12 triangles, ",
                     "\nicosphere at (-4.00, 1.00, 2.00): 162 vertices, 320 triangles, ",
                     "\ntetrahedron at (4.00, 0.50, 2.00): 12 vertices, 4 triangles, ",
                     "\ncone at (0.00, 1.00, -30.00): 18 vertices, 32 triangles, ",
                     "\nlamp light at (2.00, 3.00, -2.00): world bounds (2.00, 3.00, -2.00) half size (8.00, 8.00, 8.00)\n",
                     "\nsun light at (0.00, 0.00, 0.00): unbounded\n",
                     "\ncamera at (0.00, 1.50, -12.00)\n",
                     "\n  estimate: cone out of view, behind the camera\n",
                     "\n  estimate: box in view, screen 0.50, 0.56\n",
                     "\npick at 0.50, 0.50: box at 11.00\n",
                 })
                EXPECT_TRUE(contains(out, line)) << line << "\n" << run;
            EXPECT_TRUE(contains(out, "\n" + crate)) << run;
            EXPECT_TRUE(contains(out, estimate)) << run;
            EXPECT_EQ(occurrences(out, "out of view"), occurrences(out, "\nestimate: ")) << run;
            EXPECT_TRUE(out.size() > 22 && out.compare(out.size() - 22, 22, "\ndone after 10 frames\n") == 0) << run;
            EXPECT_EQ(run.log, "") << run;
            // The conversion wrote the crate beside its source name; the next run prints the same.
            EXPECT_FALSE(folder.read("models/crate.model").empty());
            if (pass == 0)
                first = worldReport(out);
            else
                EXPECT_EQ(worldReport(out), first);
        }
        EXPECT_FALSE(first.empty());
    }
}

} // namespace
