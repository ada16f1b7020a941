// A game's GLSL that declares more storage than any real shader (a few hundred bytes in the
// archive and gigabytes in the GL driver's compiler) or holds more code (seconds of it), through
// the OpenGL renderer's post-process and material shaders, in the real executable with its memory
// bounded and Mesa's shader cache empty: each is refused by the shader compiler's helper before
// the driver sees it, naming the file, the line and the bound, at a small cost of the game's own
// processor time; stages near the bounds still build.
#include "GameShaders.h"
#include "support/ScriptTest.h"

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A fragment stage around its declarations and the expression it writes out.
std::string fragment(const std::string& declarations, const std::string& body, const std::string& colour)
{
    return "#version 150\nuniform int g_i;\nout vec4 fragColor;\n" + declarations + "void main()\n{\n" + body +
           "    fragColor = vec4(" + colour + ");\n}\n";
}

// Runs the archive's game with the renderer's shaders and an init.lua that starts the GL renderer
// and runs `tries`, Lua that calls try(name, make) for each shader to make: it prints the name,
// whether it was made, the error's first two lines and whether the game's processor time stayed
// small. The game's memory is bounded and Mesa's shader cache empty.
ScriptRun runTries(ScriptFolder& folder, testing_support::Dla2Builder& archive, const std::string& tries)
{
    archive.add("init.lua", R"lua(
        EngineSystems.create({renderEngine = "opengl", width = 64, height = 48})
        local function try(name, make)
            local t = os.clock()
            local ok, err = pcall(make)
            local cost = os.clock() - t
            print(name, ok, ok and "" or (err:gsub("\n.*", "") .. " | " .. err:match("\n([^\n]*)")),
                  cost < 5 and "small" or ("costly " .. cost))
        end
        )lua" + tries + R"lua(
        sys.exit())lua");
    addShaders(archive, "gl");
    folder.writeArchive(archive);
    return folder.run({}, {"LP_NUM_THREADS=2", "MESA_SHADER_CACHE_DIR=" + folder.path("mesa-cache")}, true, 120, 1536);
}

} // namespace

// Today's driver takes 2.5 GB for the first of them; the bound of the start is 1.5 GB, about 800 MB
// of it llvmpipe's.
TEST(GlslBoundsScript, HugeDeclarationsAreRefusedBeforeTheDriverCompilesThem)
{
    struct Case {
        const char* file;
        std::string text;
        const char* message; // the error's first line after "Failed to compile shader <file>:"
    };
    std::vector<Case> cases = {
        {"shaders/gl/local.fsh", fragment("", "    float a[100000000];\n    a[g_i] = 1.0;\n", "a[g_i + 1]"),
         "shaders/gl/local.fsh(7): error: the stage's variables take more than 65536 components (a takes 100000000)"},
        {"shaders/gl/uniform.fsh", fragment("uniform float a[100000000];\n", "", "a[g_i]"),
         "shaders/gl/uniform.fsh(7): error: the stage's variables take more than 65536 components (a takes 100000000)"},
        {"shaders/gl/global.fsh", fragment("float a[400000000];\n", "    a[g_i] = 2.0;\n", "a[g_i + 1]"),
         "shaders/gl/global.fsh(7): error: the stage's variables take more than 65536 components (a takes 400000000)"},
        {"shaders/gl/const.fsh", fragment("const int n = 100000000;\n", "    float a[n];\n    a[g_i] = 1.0;\n", "a[g_i + 1]"),
         "shaders/gl/const.fsh(8): error: the stage's variables take more than 65536 components (a takes 100000000)"},
        {"shaders/gl/nested.fsh",
         fragment("struct S { float x[10000]; };\nS s[10000];\n", "    s[g_i].x[g_i] = 1.0;\n", "s[g_i + 1].x[g_i]"),
         "shaders/gl/nested.fsh(8): error: the stage's variables take more than 65536 components (s takes 100000000)"},
        {"shaders/gl/instruct.fsh",
         fragment("struct T { float f; vec4 v[30000000]; };\n", "    T t;\n    t.v[g_i] = vec4(1.0);\n", "t.v[g_i + 1]"),
         "shaders/gl/instruct.fsh(8): error: the stage's variables take more than 65536 components (t takes 120000001)"},
        {"shaders/gl/define.fsh",
         fragment("#define SIZE(n) n * n\n", "    float a[SIZE(10000)];\n    a[g_i] = 1.0;\n", "a[g_i + 1]"),
         "shaders/gl/define.fsh(8): error: the stage's variables take more than 65536 components (a takes 100000000)"},
        {"shaders/gl/param.fsh",
         fragment("float pick(float a[100000000], int i) { return a[i]; }\n", "", "1.0"),
         "shaders/gl/param.fsh(4): error: the stage's variables take more than 65536 components (a takes 100000000)"},
    };
    // 2000 statements of eight terms: two seconds of llvmpipe's compiler.
    std::string statements;
    for (int i = 0; i < 2000; ++i)
        statements += "    x = x * 2.0 + x * 3.0 + x * 4.0 + x * 5.0 + x * 6.0 + x * 7.0 + x * 8.0 + x * 9.0;\n";
    cases.push_back({"shaders/gl/long.fsh", fragment("", "    float x = float(g_i);\n" + statements, "x"),
                     "shaders/gl/long.fsh(503): error: the stage's code takes more than 16384 operations (66016)"});
    ScriptFolder folder;
    testing_support::Dla2Builder archive;
    std::string list;
    for (const Case& c : cases) {
        archive.add(c.file, c.text);
        list += std::string("\"") + c.file + "\", ";
    }
    // Near the static bounds: an array, local and indexed by a uniform as the first, which costs
    // the driver a minute and gigabytes at its first draw and is refused by the helper's own build
    // of it, and 300 statements of eight terms, some 14,000 operations, which the driver builds.
    archive.add("shaders/gl/near.fsh", fragment("", "    float a[60000];\n    a[g_i] = 1.0;\n", "a[g_i + 1]"));
    statements.clear();
    for (int i = 0; i < 300; ++i) {
        statements += "    x = x * " + std::to_string(i % 7 + 1) + ".0";
        for (int k = 0; k < 7; ++k)
            statements += " + y * float(g_i + " + std::to_string(k) + ")";
        statements += ";\n";
    }
    archive.add("shaders/gl/nearcode.fsh", fragment("", "    float x = 1.0;\n    float y = float(g_i);\n" + statements, "x"));
    // The same as a material's stages, and as the vertex stage of a set.
    archive.add("shaders/gl/material.fsh", "#version 150\nuniform int g_i;\nout vec4 fragColor;\n"
                                           "out vec4 fragColor2;\nvoid main()\n{\n"
                                           "    vec4 a[50000000];\n    a[g_i] = vec4(1.0);\n"
                                           "    fragColor = a[g_i + 1];\n    fragColor2 = a[g_i];\n}\n");
    archive.add("shaders/gl/vertex.vsh", "#version 150\nuniform int g_i;\nin vec3 position;\nvoid main()\n{\n"
                                         "    float a[100000000];\n    a[g_i] = 1.0;\n"
                                         "    gl_Position = vec4(position, a[g_i + 1]);\n}\n");
    const ScriptRun run = runTries(folder, archive, R"lua(
        for _, name in ipairs({)lua" + list + R"lua("shaders/gl/near.fsh", "shaders/gl/nearcode.fsh"}) do
            try(name, function() return RenderableShader.createPostProcessShader(name) end)
        end
        try("material", function()
            return RenderableShader.create():initLightPrePassRendererShader(nil, nil, "shaders/gl/material.fsh")
        end)
        try("vertex", function()
            return RenderableShader.create():initLightPrePassRendererShader("shaders/gl/vertex.vsh")
        end))lua");
    ASSERT_EQ(run.exitCode(), 0) << run;
    std::string expected;
    for (const Case& c : cases)
        expected += std::string(c.file) + "\tfalse\tFailed to compile shader " + c.file + ": | " + c.message + "\tsmall\n";
    expected += "shaders/gl/near.fsh\tfalse\tFailed to compile shader shaders/gl/near.fsh: | shaders/gl/near.fsh: the "
                "shader compiler stopped on this source (the GL driver took more than <bound> to build this shader)\tsmall\n";
    expected += "shaders/gl/nearcode.fsh\ttrue\t\tsmall\n";
    expected += "material\tfalse\tFailed to compile shader shaders/gl/material.fsh: | shaders/gl/material.fsh(8): error: "
                "the stage's variables take more than 65536 components (a takes 200000000)\tsmall\n";
    expected += "vertex\tfalse\tFailed to compile shader shaders/gl/vertex.vsh: | shaders/gl/vertex.vsh(7): error: "
                "the stage's variables take more than 65536 components (a takes 100000000)\tsmall\n";
    // Whichever of the driver's bounds a busy machine meets first.
    const std::string out = std::regex_replace(run.out(), std::regex("the GL driver took more than [^)]* to build"),
                                               "the GL driver took more than <bound> to build");
    EXPECT_EQ(out, expected) << run;
}

// The check reads each stage as the driver does: at its own version (a 330 core stage with its
// layout qualifiers builds; one past the context is refused, naming both), and with the
// driver's conditionals, so that a huge array under a guard the driver takes (the stage's
// __VERSION__, a macro glslang defines and the driver does not) is refused at a small cost of the
// game's own processor time, in bounded memory, and never reaches the driver.
TEST(GlslBoundsScript, StagesAreReadInTheDriversLanguage)
{
    const std::string huge = "\nfloat a[400000000];\n#else\nfloat a[2];\n#endif\n"
                             "void main() { a[g_i] = 1.0; fragColor = vec4(a[g_i + 1]); }\n";
    const std::string head = "uniform int g_i;\nout vec4 fragColor;\n";
    const std::string storage = "error: the stage's variables take more than 65536 components (a takes 400000000)";
    struct Case {
        const char* file;
        std::string text;
        std::string result; // what the script prints after the name
    } cases[] = {
        {"shaders/gl/layout.fsh", "#version 330 core\nlayout(location = 0) out vec4 color;\nuniform float g_f;\n"
                                  "void main() { color = vec4(intBitsToFloat(floatBitsToInt(g_f))); }\n",
         "true\t"},
        {"shaders/gl/past.fsh", "#version 460\nout vec4 fragColor;\nvoid main() { fragColor = vec4(1.0); }\n",
         "false\tFailed to compile shader shaders/gl/past.fsh: | shaders/gl/past.fsh(1): error: #version 460 is past "
         "the context's GLSL 4.50 core"},
        {"shaders/gl/version.fsh", "#version 450\n" + head + "#if __VERSION__ > 150" + huge,
         "false\tFailed to compile shader shaders/gl/version.fsh: | shaders/gl/version.fsh(9): " + storage},
        {"shaders/gl/glslang.fsh", "#version 150\n" + head + "#ifndef GL_GOOGLE_include_directive" + huge,
         "false\tFailed to compile shader shaders/gl/glslang.fsh: | shaders/gl/glslang.fsh(9): " + storage},
    };
    ScriptFolder folder;
    testing_support::Dla2Builder archive;
    std::string list;
    for (const Case& c : cases) {
        archive.add(c.file, c.text);
        list += std::string("\"") + c.file + "\", ";
    }
    const ScriptRun run = runTries(folder, archive, R"lua(
        for _, name in ipairs({)lua" + list + R"lua(}) do
            try(name, function() return RenderableShader.createPostProcessShader(name) end)
        end)lua");
    ASSERT_EQ(run.exitCode(), 0) << run;
    std::string expected;
    for (const Case& c : cases)
        expected += std::string(c.file) + "\t" + c.result + "\tsmall\n";
    EXPECT_EQ(run.out(), expected) << run;
}

// With no helper that answers (here one found first that ends at once), the engine's own shader
// files cannot be checked: the start fails with EngineSystems.create's error naming the file and
// why, and no text reaches the driver unchecked.
TEST(GlslBoundsScript, WithoutAHelperTheRendererDoesNotStart)
{
    ScriptFolder folder;
    folder.write("fake/delvhold_shader_compiler", "#!/bin/sh\nexit 3\n");
    std::filesystem::permissions(folder.path("fake/delvhold_shader_compiler"), std::filesystem::perms::owner_all);
    testing_support::Dla2Builder archive;
    archive.add("init.lua", R"lua(
        print(pcall(EngineSystems.create, {renderEngine = "opengl", width = 64, height = 48}))
        sys.exit())lua");
    addShaders(archive, "gl");
    folder.writeArchive(archive);

    const ScriptRun run = folder.run({}, {"LP_NUM_THREADS=2", "LD_LIBRARY_PATH=" + folder.path("fake")});
    ASSERT_EQ(run.exitCode(), 0) << run;
    EXPECT_EQ(run.out(), "true\tnil\tFailed to compile shader shaders/gl/PostProcess.vsh:\nshaders/gl/PostProcess.vsh: "
                         "cannot start the shader compiler " +
                             folder.path("fake/delvhold_shader_compiler") +
                             ": it ended before it was ready (exit status 3)\n\n")
        << run;
}
