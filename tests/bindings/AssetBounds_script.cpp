// Sources in a game's archive that are small there and huge once read, loaded by the real
// executable with its memory bounded: each is refused where it passes its bound, naming the file
// and the bound, before it is decoded or read whole, and nothing is written beside it.
#include "support/ScriptTest.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The files in the folder's subfolder, which a refused conversion leaves without any.
std::vector<std::string> filesIn(ScriptFolder& folder, const std::string& subfolder)
{
    std::vector<std::string> out;
    if (fs::exists(folder.path(subfolder))) {
        for (const auto& entry : fs::recursive_directory_iterator(folder.path(subfolder)))
            out.push_back(entry.path().string());
    }
    return out;
}

} // namespace

// 134 MB of faces, three times the mesh bound, is 200 KB in the archive: the model processor
// stops at the line that passes the bound, holding the archive's copy of the text and an index
// list at the bound (about 330 MB in all), not the text twice and an index list grown past it.
TEST(AssetBoundsScript, AnObjPastTheMeshBoundIsRefusedWhereItPassesIt)
{
    const int triangles = 5592405;   // the most a mesh takes: 16777216 indices
    std::string obj = "v 0 0 0\n";
    obj.reserve(size_t(triangles) * 3 * 8 + 16);
    for (int i = 0; i < 3 * triangles; ++i)
        obj += "f 1 1 1\n";
    ScriptFolder folder;
    {
        testing_support::Dla2Builder archive;
        archive.add("init.lua", R"(
            EngineSystems.create({renderEngine = "gles2"})
            print(pcall(Mesh.load, "models/huge.obj"))
            sys.exit())");
        archive.add("models/huge.obj", obj);
        obj = std::string();
        folder.writeArchive(archive);
    }
    ASSERT_LT(fs::file_size(folder.path("delvhold2.dat")), 1u << 20);

    const ScriptRun run = folder.run({}, {}, true, 60, 640);
    EXPECT_EQ(run.exitCode(), 0) << run;
    EXPECT_EQ(run.out(), "false\tInvalid mesh size: models/huge.obj, line 5592407: more than 5592405 triangles\n")
        << run;
    EXPECT_EQ(filesIn(folder, "models"), std::vector<std::string>());
}
