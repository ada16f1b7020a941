// The GLSL program builder: include expansion, define insertion, compile and link failures, and
// the registry, over in-memory files.
#include "core/src/Exception"
#include "core/src/Platform"
#include "engine/gl/ProgramGL.h"
#include "engine/gl/RenderableShaderGL.h"
#include "engine/gl/ShaderCheckGL.h"
#include "support/DebugCapture.h"
#include "support/MemoryFileSystem.h"
#include "support/MemoryLimit.h"
#include "support/StateGuard.h"
#include "support/TempDir.h"
#include "support/gl/GLTest.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <regex>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using testing_support::DebugCapture;
using testing_support::ExpectGLError;
using testing_support::GLTest;
using testing_support::MemoryFileSystem;

namespace {

// Mounts in-memory files in front of every other file system.
class MountedFiles
{
public:
    // The member files is constructed before this body runs, so the pointer handed to the file
    // system refers to a live object. Priority 0 puts it in front.
    MountedFiles() { core::FileSystem::mount(&files, 0); }
    // Unmounting in the destructor body happens before the member files is destroyed, so the file
    // system is not left holding a pointer to a dead object, even when an ASSERT leaves a test
    // early.
    ~MountedFiles() { core::FileSystem::unmount(&files); }
    MemoryFileSystem files;
};

// Expands path with shaders/gl as the base folder and a counter that starts at zero. A failure
// propagates as core::Exception, and then *includes is left as the caller set it.
std::string expand(const char* path, int* includes = nullptr)
{
    core::String out;
    int counter = 0;
    engine::expandShaderIncludes(path, "shaders/gl", out, counter);
    if (includes)
        *includes = counter;
    return out.c_str();
}

// Returns the message of the exception that expand throws, or an empty string when the expansion
// succeeds. A test that compares the result with an expected message therefore also fails when
// nothing was refused.
std::string expandError(const char* path)
{
    try {
        expand(path);
    } catch (const core::Exception& e) {
        return e.getMessage();
    }
    return "";
}

TEST(ShaderIncludes, ExpandedTextCarriesLineDirectives)
{
    MountedFiles m;
    // The carriage return in the first line and the absence of a final newline in inc.glsl are
    // both deliberate: the expansion has to turn CRLF into LF and has to end the included text
    // with a newline, or the #line after it would land on the same line as the text.
    m.files.add("shaders/gl/top.fsh", "one\r\ntwo\n#include \"inc.glsl\"\nfour\n");
    m.files.add("shaders/gl/inc.glsl", "included");
    EXPECT_EQ(expand("shaders/gl/top.fsh"), "one\ntwo\n#line 1 1\nincluded\n#line 3 0\nfour\n");
}

TEST(ShaderIncludes, FolderFirstThenTheBaseFolder)
{
    struct Case
    {
        const char* top;
        // Whether the copies that read "near" are mounted too. Without them the search has to fall
        // through to shaders/gl/x.glsl.
        bool nearby;
        const char* expected;
    } cases[] = {
        {"shaders/gl/a/b.fsh", true, "near"},
        {"shaders/gl/a/b.fsh", false, "base"},
        // Without a folder only the base folder is asked.
        {"b.fsh", true, "base"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.top);
        MountedFiles m;
        m.files.add(c.top, "#include \"x.glsl\"");
        m.files.add("shaders/gl/x.glsl", "base");
        if (c.nearby) {
            m.files.add("shaders/gl/a/x.glsl", "near");
            // This copy lies in the root, beside the third case's b.fsh. That case expects "base",
            // so it shows that a top file without a folder does not pick up includes from the
            // root.
            m.files.add("x.glsl", "near");
        }
        EXPECT_EQ(expand(c.top), std::string("#line 1 1\n") + c.expected + "\n#line 1 0\n");
    }
}

// An include stays in the shader folders (the shader file's and the shared one), as on Direct3D 9:
// one whose name climbs out of them, an absolute one and one behind a link that leads out are
// refused before anything of them is read; one that climbs back into them is read.
TEST(ShaderIncludes, IncludesOutsideTheShaderFoldersAreRefused)
{
    testing_support::StateGuard guard;
    // Real files on disk are used here instead of MountedFiles, because one of the cases needs a
    // symbolic link.
    testing_support::TempDir dir;
    dir.write("outside/ok.glsl", "outside");
    dir.write("game/shaders/gl/common.glsl", "common");
    dir.write("game/shaders/gl/mine/near.glsl", "near");
    dir.write("game/textures/other.glsl", "other");
    // The link lies inside the shader folder while its target lies outside, so its name alone
    // looks acceptable. An ASSERT is used because the link.glsl case would mean nothing if the
    // link had not been made.
    ASSERT_EQ(0, symlink(dir.file("outside/ok.glsl").c_str(), dir.file("game/shaders/gl/link.glsl").c_str()));
    // The tests name their files relative to the game folder, so it has to be the current
    // directory for "shaders/gl/mine/top.fsh" to be found.
    core::setCurrentDirectory(dir.file("game").c_str());
    // Names are tried against game/shaders/gl/mine and then game/shaders/gl, so each climb has to
    // be read from both. Three steps up from the second reach the folder above game, where
    // outside/ok.glsl exists; from the first it takes four. "../../textures/other.glsl" finds its
    // file from the second folder, still inside game but outside the shaders.
    // "../../../game/shaders/gl/common.glsl" leaves and comes back, so it is accepted.
    const struct
    {
        const char* include;
        const char* expanded;   // null: refused
    } cases[] = {
        {"../../../outside/ok.glsl", nullptr},
        {"../../../../outside/ok.glsl", nullptr},
        {"../../textures/other.glsl", nullptr},
        {"../../../game/shaders/gl/common.glsl", "common"},
        {"../common.glsl", "common"},
        {"near.glsl", "near"},
        {"link.glsl", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.include);
        dir.write("game/shaders/gl/mine/top.fsh", std::string("#include \"") + c.include + "\"\n");
        if (c.expanded) {
            EXPECT_EQ(expand("shaders/gl/mine/top.fsh"), std::string("#line 1 1\n") + c.expanded + "\n#line 1 0\n");
        } else {
            EXPECT_EQ(expandError("shaders/gl/mine/top.fsh"), std::string("Include outside the shader folders: ") + c.include);
        }
    }
    // The absolute path depends on where the temporary folder was made, so this case cannot stand
    // in the table above.
    const std::string absolute = dir.file("outside/ok.glsl");
    dir.write("game/shaders/gl/mine/top.fsh", "#include \"" + absolute + "\"\n");
    EXPECT_EQ(expandError("shaders/gl/mine/top.fsh"), "Include outside the shader folders: " + absolute);
}

TEST(ShaderIncludes, AHundredIncludesPassAndRecursionFails)
{
    MountedFiles m;
    std::string hundred, hundredOne;
    // The bound is tested from both sides: hundred has exactly 100 include lines, hundredOne has
    // 101. The leaf includes nothing itself, so the lines and the includes are the same number.
    for (int i = 0; i < 100; ++i)
        hundred += "#include <leaf.glsl>\n";
    hundredOne = hundred + "#include <leaf.glsl>\n";
    m.files.add("shaders/gl/hundred.fsh", hundred);
    m.files.add("shaders/gl/hundredOne.fsh", hundredOne);
    m.files.add("shaders/gl/leaf.glsl", "x");
    // Each expansion of this file meets another include of itself, so only the bound on the number
    // of includes can end it.
    m.files.add("shaders/gl/self.glsl", "#include \"self.glsl\"\n");
    int includes = 0;
    EXPECT_NO_THROW(expand("shaders/gl/hundred.fsh", &includes));
    // The counter takes in the includes alone; the top file is not counted, or it would read 101
    // here.
    EXPECT_EQ(includes, 100);
    EXPECT_EQ(expandError("shaders/gl/hundredOne.fsh"), "too many include directives (infinite recursion?)");
    EXPECT_EQ(expandError("shaders/gl/self.glsl"), "too many include directives (infinite recursion?)");
}

// Self-inclusion, a cycle through two files, a deep legal chain and repeated large includes,
// each in a child with bounds on memory and time: every one costs about the size of its sources.
TEST(ShaderIncludes, CyclesAndRepeatsCostTheSizeOfTheirSources)
{
    // Each copy is 524289 bytes, so 32 copies (16777248 bytes) already pass the 16777216-byte
    // bound on the source. The cyclic cases nevertheless expect the message about the number of
    // includes, so a change in which of the two bounds is met first shows up here.
    const std::string body = std::string(512 << 10, 'x') + "\n";
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        const char* top;
        // The expected message. When it is empty, the files have to expand, and the size of the
        // result is checked instead.
        std::string error;
    };
    std::vector<Case> cases = {
        {"self", {{"shaders/gl/self.glsl", body + "#include \"self.glsl\"\n" + body}}, "shaders/gl/self.glsl",
         "too many include directives (infinite recursion?)"},
        {"two-file cycle",
         {{"shaders/gl/a.glsl", body + "#include \"b.glsl\"\n"}, {"shaders/gl/b.glsl", body + "#include \"a.glsl\"\n"}},
         "shaders/gl/a.glsl",
         "too many include directives (infinite recursion?)"},
        {"repeats past the bound", {{"shaders/gl/top.fsh", ""}, {"shaders/gl/big.glsl", std::string(9 << 20, 'y')}},
         "shaders/gl/top.fsh", "Shader source shaders/gl/big.glsl too large: more than 16777216 bytes with its includes"},
    };
    // Includes the 9 MB file twice. One copy (9437184 bytes) fits below 16777216, two (18874368
    // bytes) do not, so the size bound is met long before the bound on the number of includes.
    for (int i = 0; i < 2; ++i)
        cases[2].files[0].second += "#include \"big.glsl\"\n";
    // A chain of 100 files of 64 KB, each including the next: legal, and expanded whole.
    Case chain{"deep chain", {}, "shaders/gl/c0.glsl", ""};
    // File i ends with an include of file i + 1, so the nesting is 100 deep and uses up the
    // allowed number of includes exactly. The text comes to about 6.5 MB, well below the size
    // bound.
    for (int i = 0; i < 100; ++i)
        chain.files.push_back({"shaders/gl/c" + std::to_string(i) + ".glsl",
                               std::string(64 << 10, 'z') + "\n#include \"c" + std::to_string(i + 1) + ".glsl\"\n"});
    // The file that c99.glsl includes. It has no include of its own, so the chain stops at the
    // hundredth.
    chain.files.push_back({"shaders/gl/c100.glsl", "end"});
    cases.push_back(chain);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MountedFiles m;
        // Total size of the files in the case, against which the length of the expanded text is
        // measured.
        size_t sources = 0;
        for (const auto& file : c.files) {
            m.files.add(file.first, file.second);
            sources += file.second.size();
        }
        // The result is 0 for the expected outcome, 1 when the expansion succeeded but an error
        // was expected, 2 when the expanded text has the wrong size, and 3 when the exception
        // carries another message. The chain case expects an empty message, so an exception there
        // also gives 3.
        int result = testing_support::runWithMemoryLimit(160, [&] {
            // The default action of SIGALRM ends the process, so an expansion that runs away is
            // stopped after 60 seconds and does not hang the whole test run.
            alarm(60);
            try {
                core::String out;
                int counter = 0;
                engine::expandShaderIncludes(c.top, "shaders/gl", out, counter);
                if (!c.error.empty())
                    return 1;
                // Each include line is replaced by two #line directives, so the result is slightly
                // longer than the sources. With 100 includes the 4096 bytes leave about 40 for
                // each, enough for the directives but far too little for a second copy of a 64 KB
                // file.
                return size_t(out.length()) >= sources && size_t(out.length()) < sources + 4096 ? 0 : 2;
            } catch (const core::Exception& e) {
                if (e.getMessage() != c.error) {
                    // Gtest's own failure output would show only the number 3 for this case, so
                    // the message that was actually thrown is printed.
                    fprintf(stderr, "%s\n", e.getMessage());
                    return 3;
                }
            }
            return 0;
        });
        EXPECT_EQ(0, result);
    }
}

TEST(ShaderIncludes, MalformedAndMissingIncludesAreRefused)
{
    // The accepted form is strict: exactly one space after #include, a name that is not empty, and
    // a closing mark that matches the opening one. Two spaces, a tab and a bare name are refused
    // like the mismatched quotes.
    const char* malformed[] = {"#include", "#include \"\"", "#include \"x>", "#include <x\"", "#include  \"x\"",
                               "#include\t\"x\"", "#include x.glsl"};
    for (const char* line : malformed) {
        SCOPED_TRACE(line);
        MountedFiles m;
        m.files.add("shaders/gl/top.fsh", std::string("ok\n") + line + "\n");
        EXPECT_EQ(expandError("shaders/gl/top.fsh"), "Malformed include directive in shaders/gl/top.fsh line 2");
    }
    MountedFiles m;
    m.files.add("shaders/gl/top.fsh", "#include \"gone.glsl\"\n");
    // When neither folder has the file, the message names the path in the base folder. The top
    // file's own absence, checked next, is reported with the path as given.
    EXPECT_EQ(expandError("shaders/gl/top.fsh"), "File not found: shaders/gl/gone.glsl");
    EXPECT_EQ(expandError("shaders/gl/none.fsh"), "File not found: shaders/gl/none.fsh");
}

// Captures the text handed to glShaderSource and compiles nothing.
struct SourceCapture
{
    // The members are static because a lambda can only be stored as a plain GL function pointer
    // when it captures nothing, and so it cannot reach an instance. As a result two of these
    // objects must not be alive at once: the second would save the first one's hook as the real
    // function.
    static std::string text;
    static PFNGLSHADERSOURCEPROC realShaderSource;
    static PFNGLCOMPILESHADERPROC realCompileShader;
    SourceCapture()
    {
        realShaderSource = engine::g_gl.ShaderSource;
        realCompileShader = engine::g_gl.CompileShader;
        // Only the first string is kept, and it is read up to its terminating null. This holds as
        // long as the program builder hands over the whole source as one string without relying on
        // the lengths.
        engine::g_gl.ShaderSource = [](GLuint, GLsizei, const GLchar* const* sources, const GLint*) {
            text = sources[0];
        };
        // Some of the sources under test, such as "#version 150\nx\n", are not valid GLSL, so
        // compiling them would only add failures that have nothing to do with the text being
        // compared.
        engine::g_gl.CompileShader = [](GLuint) {};
    }
    ~SourceCapture()
    {
        // Both entries of g_gl are shared by everything that uses GL in this process, so they have
        // to be put back before the next test builds a shader.
        engine::g_gl.ShaderSource = realShaderSource;
        engine::g_gl.CompileShader = realCompileShader;
    }
};
std::string SourceCapture::text;
PFNGLSHADERSOURCEPROC SourceCapture::realShaderSource;
PFNGLCOMPILESHADERPROC SourceCapture::realCompileShader;

// Adds no state to GLTest; it only gives the program tests a suite name of their own.
class ProgramTest : public GLTest
{
};

// GLSL allows nothing but comments and white space before #version, so the defines cannot simply
// be put in front of the source. They go after the version line, or to the top when there is none.
// Each name becomes "#define NAME 1", in the order of the list.
TEST_F(ProgramTest, DefinesFollowTheVersionLine)
{
    // A list of defines has no length of its own; the null pointer ends it. A list with nothing
    // but the terminator and a null list are both tested, and both leave the source as it was.
    const char* defines[] = {"SKINNING", "NORMAL_MAP", nullptr};
    const char* none[] = {nullptr};
    struct Case
    {
        const char* source;
        const char* const* defines;
        const char* expected;
    } cases[] = {
        {"#version 150\nvoid main() {}\n", defines,
         "#version 150\n#define SKINNING 1\n#define NORMAL_MAP 1\nvoid main() {}\n"},
        {"void main() {}\n", defines, "#define SKINNING 1\n#define NORMAL_MAP 1\nvoid main() {}\n"},
        {"// x\r\n#version 150", defines, "// x\n#version 150#define SKINNING 1\n#define NORMAL_MAP 1\n"},
        {"#version 150\nx\n", none, "#version 150\nx\n"},
        {"#version 150\nx\n", nullptr, "#version 150\nx\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        SourceCapture capture;
        core::String log;
        // The returned name is of no interest here: CompileShader is replaced while capture is
        // alive, and only the captured text is compared.
        engine::compileShaderStage(c.source, GL_FRAGMENT_SHADER, c.defines, log);
        EXPECT_EQ(capture.text, c.expected);
    }
}

TEST_F(ProgramTest, WarningsArePrintedAndTheStageIsKept)
{
    // A source of its own each run: Mesa's shader cache would answer a known one without a log.
    std::string source = "#version 150\n#extension GL_DELVHOLD_nothing : warn\n// " +
                         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                         "\nout vec4 fragColor;\nvoid main() { fragColor = vec4(1); }\n";
    // Has to exist before the compile, since it can only capture what is printed while it is
    // alive.
    DebugCapture printed;
    core::String log;
    // The source asks for an extension that does not exist with the behavior "warn", which GLSL
    // answers with a warning and not an error. That gives a stage that compiles and still has a
    // log.
    GLuint shader = engine::compileShaderStage(source.c_str(), GL_FRAGMENT_SHADER, nullptr, log);
    EXPECT_NE(shader, 0u);
    EXPECT_NE(std::string(log.c_str()).find("warning"), std::string::npos) << log.c_str();
    // The log reaches the caller through the last argument and is also printed, so both ways are
    // checked against each other.
    EXPECT_NE(printed.text().find(log.c_str()), std::string::npos);
    // The caller owns the name that compileShaderStage returns and has to delete it.
    glDeleteShader(shader);
}

// Records the GL names that construction creates.
struct NameRecorder
{
    // Static for the same reason as in SourceCapture: the replacement functions capture nothing.
    // The lists therefore outlive the object and have to be cleared by the constructor.
    static std::vector<GLuint> programs;
    static std::vector<GLuint> shaders;
    static PFNGLCREATEPROGRAMPROC realCreateProgram;
    static PFNGLCREATESHADERPROC realCreateShader;
    NameRecorder()
    {
        programs.clear();
        shaders.clear();
        realCreateProgram = engine::g_gl.CreateProgram;
        realCreateShader = engine::g_gl.CreateShader;
        // The real function still creates the object; the hook only notes the name on the way
        // back. The name can then be asked about after the program that owned it is gone.
        engine::g_gl.CreateProgram = []() {
            GLuint p = realCreateProgram();
            programs.push_back(p);
            return p;
        };
        engine::g_gl.CreateShader = [](GLenum type) {
            GLuint s = realCreateShader(type);
            shaders.push_back(s);
            return s;
        };
    }
    ~NameRecorder()
    {
        // Runs at the end of the scope that recorded. The lists remain filled until the next
        // recorder is constructed.
        engine::g_gl.CreateProgram = realCreateProgram;
        engine::g_gl.CreateShader = realCreateShader;
    }
};
std::vector<GLuint> NameRecorder::programs;
std::vector<GLuint> NameRecorder::shaders;
PFNGLCREATEPROGRAMPROC NameRecorder::realCreateProgram;
PFNGLCREATESHADERPROC NameRecorder::realCreateShader;

// A pair that links: the vertex stage writes v_a as a vec3 and the fragment stage below reads it
// with the same name and type. The failing cases change the fragment stage only.
const char* kVertex = "#version 150\nin vec3 position;\nout vec3 v_a;\nvoid main() { v_a = position; gl_Position = vec4(position, 1.0); }\n";
const char* kFragment = "#version 150\nin vec3 v_a;\nout vec4 fragColor;\nvoid main() { fragColor = vec4(v_a, 1.0); }\n";

TEST_F(ProgramTest, FailedBuildsLeaveTheRegistryUnchangedAndLeakNothing)
{
    MountedFiles m;
    m.files.add("shaders/gl/ok.vsh", kVertex);
    m.files.add("shaders/gl/ok.fsh", kFragment);
    m.files.add("shaders/gl/bad.fsh", "#version 150\nout vec4 fragColor;\nvoid main() { fragColor = oops; }\n");
    // Builds alone, but its input does not match the vertex stage's output: the program does not link.
    m.files.add("shaders/gl/unlinked.fsh", "#version 150\nin vec4 v_a;\nout vec4 fragColor;\nvoid main() { fragColor = v_a; }\n");
    struct Case
    {
        const char* fragment;
        // Only the start of the message is compared, because what follows the first line of a link
        // failure is the driver's own wording.
        const char* messageStart;
        const char* glError;
    } cases[] = {
        // Refused by the shader compiler's helper: the driver never sees it.
        {"shaders/gl/bad.fsh", "Failed to compile shader shaders/gl/bad.fsh:\nshaders/gl/bad.fsh(3): error: 'oops' : undeclared identifier\n", nullptr},
        {"shaders/gl/unlinked.fsh", "Failed to link shader program\n", nullptr},
        {"shaders/gl/missing.fsh", "File not found: shaders/gl/missing.fsh", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fragment);
        // Taken before the build, because other programs may be registered already; only the
        // difference matters.
        int registered = engine::g_glPrograms.size();
        // The hooks have to be in place before the constructor runs, otherwise the names it
        // creates would not be recorded and the checks for leaks would pass without looking at
        // anything.
        NameRecorder names;
        std::string message;
        {
            DebugCapture quiet;
            // Stays null when the case names no GL error, and then no error is announced. The
            // scope ends both objects before the checks below are made.
            std::unique_ptr<ExpectGLError> expected(c.glError ? new ExpectGLError(c.glError) : nullptr);
            try {
                // If the build wrongly succeeds, the program is destroyed at once and message
                // stays empty, so the check of its start fails.
                engine::ProgramGL program("shaders/gl/ok.vsh", c.fragment);
            } catch (const core::Exception& e) {
                message = e.getMessage();
            }
        }
        // rfind with position 0 can only match at the very beginning, so this tests for a prefix
        // without searching the rest of the message.
        EXPECT_EQ(message.rfind(c.messageStart, 0), 0u) << message;
        EXPECT_EQ(engine::g_glPrograms.size(), registered);
        // GL answers false for a name that has been deleted. The loops also hold when nothing was
        // created, as may happen when the failure comes before the first GL object.
        for (GLuint p : names.programs)
            EXPECT_FALSE(glIsProgram(p));
        for (GLuint s : names.shaders)
            EXPECT_FALSE(glIsShader(s));
    }
}

TEST_F(ProgramTest, RegistryRemovalMovesTheLastIntoTheGap)
{
    MountedFiles m;
    m.files.add("shaders/gl/ok.vsh", kVertex);
    m.files.add("shaders/gl/ok.fsh", kFragment);
    DebugCapture quiet;
    // The registry may hold programs from elsewhere, so the expected indices are counted from its
    // present size.
    int base = engine::g_glPrograms.size();
    engine::ProgramGL* a = new engine::ProgramGL("shaders/gl/ok.vsh", "shaders/gl/ok.fsh");
    engine::ProgramGL* b = new engine::ProgramGL("shaders/gl/ok.vsh", "shaders/gl/ok.fsh");
    engine::ProgramGL* c = new engine::ProgramGL("shaders/gl/ok.vsh", "shaders/gl/ok.fsh");
    // The three programs take base, base + 1 and base + 2. Deleting the first moves c, the last,
    // into slot base, and b stays at base + 1. The order therefore changes, but only one program
    // has to learn a new index.
    EXPECT_EQ(a->getRegistryIndex(), base);
    EXPECT_EQ(c->getRegistryIndex(), base + 2);
    GLuint name = a->getProgram();
    delete a;
    EXPECT_FALSE(glIsProgram(name));
    // An ASSERT, because the lines after it index the registry and would read past its end if the
    // size were wrong.
    ASSERT_EQ(engine::g_glPrograms.size(), base + 2);
    EXPECT_EQ(engine::g_glPrograms[base], c);
    // The moved program has to be told its new slot. If it kept base + 2, its own removal would
    // later address a slot that no longer exists.
    EXPECT_EQ(c->getRegistryIndex(), base);
    EXPECT_EQ(engine::g_glPrograms[base + 1], b);
    // Now b is the last entry, so its removal leaves no gap to fill, and c goes after it as the
    // only one left of the three.
    delete b;
    delete c;
    EXPECT_EQ(engine::g_glPrograms.size(), base);
}

// The sources declare color before position and fragColor2 before fragColor, so locations handed
// out in the order of declaration would come out differently. The numbers 0 and 5 for the
// attributes and 0 and 1 for the outputs have to come from the names.
TEST_F(ProgramTest, AttributesAndOutputsAreBoundByName)
{
    MountedFiles m;
    m.files.add("shaders/gl/mrt.vsh",
                "#version 150\nin vec4 color;\nin vec3 position;\nout vec4 v;\nvoid main() { v = color; gl_Position = vec4(position, 1); }\n");
    m.files.add("shaders/gl/mrt.fsh",
                "#version 150\nin vec4 v;\nout vec4 fragColor2;\nout vec4 fragColor;\nvoid main() { fragColor = v; fragColor2 = v; }\n");
    DebugCapture quiet;
    engine::ProgramGL program("shaders/gl/mrt.vsh", "shaders/gl/mrt.fsh");
    EXPECT_EQ(glGetAttribLocation(program.getProgram(), "position"), 0);
    EXPECT_EQ(glGetAttribLocation(program.getProgram(), "color"), 5);
    EXPECT_EQ(glGetFragDataLocation(program.getProgram(), "fragColor"), 0);
    EXPECT_EQ(glGetFragDataLocation(program.getProgram(), "fragColor2"), 1);
}

// Records each text handed to the driver, which still compiles it.
struct DriverTexts
{
    static std::vector<std::string> texts;
    static PFNGLSHADERSOURCEPROC realShaderSource;
    DriverTexts()
    {
        texts.clear();
        realShaderSource = engine::g_gl.ShaderSource;
        // Notes the text first and then passes the call on unchanged. Unlike with SourceCapture
        // the stage is really compiled, so these tests see both the text and the outcome.
        engine::g_gl.ShaderSource = [](GLuint shader, GLsizei count, const GLchar* const* sources, const GLint* lengths) {
            texts.push_back(sources[0]);
            realShaderSource(shader, count, sources, lengths);
        };
    }
    // Restores the real function when the object goes out of scope; the recorded texts stay until
    // the next object clears them.
    ~DriverTexts() { engine::g_gl.ShaderSource = realShaderSource; }
};
std::vector<std::string> DriverTexts::texts;
PFNGLSHADERSOURCEPROC DriverTexts::realShaderSource;

// Joins times copies of part with between only in the gaps: repeated("x", 3, "+") gives "x+x+x".
// Zero copies give an empty string.
std::string repeated(const std::string& part, int times, const std::string& between = "")
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += (i ? between : "") + part;
    return out;
}

// Each stage of a shader file reaches the driver only once the shader compiler's helper passed
// it, and the driver gets exactly the text with its includes and defines; a refusal names the file
// and line of the cause (through the include expansion) and the bound.
TEST_F(ProgramTest, ShaderFilesPassTheHelpersBoundsBeforeTheDriverSeesThem)
{
    GLint vertexLimit = 0, fragmentLimit = 0;
    glGetIntegerv(GL_MAX_VERTEX_UNIFORM_COMPONENTS, &vertexLimit);
    glGetIntegerv(GL_MAX_FRAGMENT_UNIFORM_COMPONENTS, &fragmentLimit);
    // The size of the vertex array below is vertexLimit / 4 - 16, so a very small limit would make
    // it zero or negative. With a limit of 4096 it is 1008.
    ASSERT_GT(vertexLimit, 1024);
    ASSERT_LT(fragmentLimit, 65536); // so that the uniform bound is the one the uniform cases meet
    // Exactly three lines. The line numbers that the cases expect are counted on from here.
    const std::string head = "#version 150\nuniform int g_i;\nout vec4 fragColor;\n";
    auto fragment = [&](const std::string& declarations, const std::string& body) {
        return head + declarations + "void main()\n{\n" + body + "}\n";
    };
    // Each macro multiplies the one before: A holds 5 x, B 25 and C 250, joined by 249 plus signs.
    // One short "y += C;" thus becomes about 500 tokens, and the file itself stays small.
    const std::string macros = "#define A x+x+x+x+x\n#define B A+A+A+A+A\n#define C B+B+B+B+B+B+B+B+B+B\n";
    // A name of 1000 characters is still one token. Used 250 times by each C, it makes 250000
    // characters of names out of few tokens, so it meets the bound on steps and not the one on
    // macro tokens.
    const std::string longName = "#define L " + std::string(1000, 'n') + "\n";
    MountedFiles m;
    m.files.add("shaders/gl/lib/inc.glsl", "float twice(float x)\n{\n    return 2.0 * oops;\n}\n");
    // The macro defined here gives the array in sized.fsh its 70000 elements, so the size is only
    // known once the include has been expanded.
    m.files.add("shaders/gl/lib/sizes.glsl", "// sizes\n#define COUNT 70000\n");
    // Sixteen vec4 below the limit. The array is called v because this stage is later linked with
    // nearuniforms.fsh, whose array is u: a uniform that appears under one name in both stages
    // must have the same type in both.
    const std::string vertexNear = "#version 150\nin vec3 position;\nuniform vec4 v[" + std::to_string(vertexLimit / 4 - 16) +
                                   "];\nuniform int g_i;\nvoid main() { gl_Position = vec4(position, 1.0) + v[g_i]; }\n";
    struct Case
    {
        const char* path;
        // Left empty to use the file that an earlier case mounted under the same path. The
        // variant.fsh pair needs this: the same file is refused with BIG defined and compiles
        // without it.
        std::string text;
        const char* define;     // or null
        std::string where;      // "" when the stage compiles, else the file and line the error names
        // Several cases lie just past their bound. In sum.fsh each array takes 40000 components
        // and fits alone, but together they take 80000, so b is named. tokens.fsh has 2100 lines
        // of 502 tokens, which is 1054200 against 1048576. operators.fsh joins 1100 values with
        // 1099 operators against 1024.
        std::string error;
    } cases[] = {
        {"shaders/gl/includes.fsh", head + "#include \"lib/inc.glsl\"\nvoid main() { fragColor = vec4(twice(1.0)); }\n",
         nullptr, "shaders/gl/lib/inc.glsl(3)", "'oops' : undeclared identifier"},
        {"shaders/gl/after.fsh", head + "#include \"lib/sizes.glsl\"\nvoid main()\n{\n    fragColor = vec4(oops);\n}\n",
         nullptr, "shaders/gl/after.fsh(7)", "'oops' : undeclared identifier"},
        // From 330 on, the line after "#line L" is L, not L + 1.
        {"shaders/gl/includes330.fsh", "#version 330 core\nout vec4 fragColor;\n#include \"lib/inc.glsl\"\n"
                                       "void main() { fragColor = vec4(twice(1.0)); }\n",
         nullptr, "shaders/gl/lib/inc.glsl(3)", "'oops' : undeclared identifier"},
        {"shaders/gl/after330.fsh", "#version 330 core\nout vec4 fragColor;\n#include \"lib/sizes.glsl\"\n"
                                    "void main()\n{\n    fragColor = vec4(oops);\n}\n",
         nullptr, "shaders/gl/after330.fsh(6)", "'oops' : undeclared identifier"},
        {"shaders/gl/sized.fsh", head + "#include \"lib/sizes.glsl\"\nvoid main()\n{\n    float a[COUNT];\n    a[g_i] = 1.0;\n"
                                        "    fragColor = vec4(a[g_i + 1]);\n}\n",
         nullptr, "shaders/gl/sized.fsh(8)", "the stage's variables take more than 65536 components (a takes 70000)"},
        {"shaders/gl/variant.fsh", fragment("#ifdef BIG\nfloat a[70000];\n#else\nfloat a[1];\n#endif\n",
                                            "    a[g_i] = 1.0;\n    fragColor = vec4(a[0]);\n"),
         "BIG", "shaders/gl/variant.fsh(12)", "the stage's variables take more than 65536 components (a takes 70000)"},
        {"shaders/gl/variant.fsh", "", nullptr, "", ""},
        {"shaders/gl/sum.fsh", fragment("float a[40000];\n", "    float b[40000];\n    a[g_i] = 1.0;\n    b[g_i] = 2.0;\n"
                                                             "    fragColor = vec4(a[g_i + 1] + b[g_i + 1]);\n"),
         nullptr, "shaders/gl/sum.fsh(9)", "the stage's variables take more than 65536 components (b takes 40000)"},
        {"shaders/gl/uniforms.fsh", fragment("uniform float u[" + std::to_string(fragmentLimit + 1) + "];\n",
                                             "    fragColor = vec4(u[g_i]);\n"),
         nullptr, "shaders/gl/uniforms.fsh(7)",
         "the stage's uniforms take more than the context's " + std::to_string(fragmentLimit) +
             " components (GL_MAX_FRAGMENT_UNIFORM_COMPONENTS) at u"},
        {"shaders/gl/nearuniforms.fsh", fragment("uniform float u[" + std::to_string(fragmentLimit - 64) + "];\n",
                                                 "    fragColor = vec4(u[g_i]);\n"),
         nullptr, "", ""},
        {"shaders/gl/uniforms.vsh", "#version 150\nin vec3 position;\nuniform vec4 u[" + std::to_string(vertexLimit / 4 + 1) +
                                        "];\nuniform int g_i;\nvoid main() { gl_Position = vec4(position, 1.0) + u[g_i]; }\n",
         nullptr, "shaders/gl/uniforms.vsh(5)",
         "the stage's uniforms take more than the context's " + std::to_string(vertexLimit) +
             " components (GL_MAX_VERTEX_UNIFORM_COMPONENTS) at u"},
        {"shaders/gl/nearuniforms.vsh", vertexNear, nullptr, "", ""},
        {"shaders/gl/tokens.fsh", fragment("", "    float x = 1.0;\n    float y = 0.0;\n" +
                                                   repeated("    y += " + repeated("x", 250, "+") + ";\n", 2100) +
                                                   "    fragColor = vec4(y);\n"),
         nullptr, "shaders/gl/tokens.fsh(2092)", "the source expands to more than 1048576 tokens"},
        {"shaders/gl/macros.fsh", fragment(macros, "    float x = 1.0;\n    float y = 0.0;\n" + repeated("    y += C;\n", 5000) +
                                                       "    fragColor = vec4(y);\n"),
         nullptr, "shaders/gl/macros.fsh(1993)", "macro expansion exceeds 2097152 tokens"},
        {"shaders/gl/steps.fsh", fragment(longName + "#define A L+L+L+L+L\n#define B A+A+A+A+A\n#define C B+B+B+B+B+B+B+B+B+B\n",
                                          "    float y = 0.0;\n" + repeated("    y += C;\n", 1000) + "    fragColor = vec4(y);\n"),
         nullptr, "shaders/gl/steps.fsh(513)", "checking the source takes more than 16777216 steps"},
        {"shaders/gl/operators.fsh", fragment("", "    fragColor = vec4(" + repeated("1.0", 1100, " + ") + ");\n"), nullptr,
         "shaders/gl/operators.fsh(6)", "more than 1024 operators in one statement"},
        {"shaders/gl/code.fsh", fragment("", "    float x = 1.0;\n" + repeated("    x = " + repeated("x * 2.0", 8, " + ") + ";\n", 700) +
                                                 "    fragColor = vec4(x);\n"),
         nullptr, "shaders/gl/code.fsh(503)", "the stage's code takes more than 16384 operations (23115)"},
        {"shaders/gl/inlined.fsh", fragment("float f(float x)\n{\n" + repeated("    x = " + repeated("x * 2.0", 8, " + ") + ";\n", 40) +
                                                "    return x;\n}\n",
                                            "    float s = 0.0;\n" + repeated("    s += f(s);\n", 30) + "    fragColor = vec4(s);\n"),
         nullptr, "shaders/gl/inlined.fsh(48)",
         "main takes more than 16384 operations with the functions it calls inlined (39911)"},
        {"shaders/gl/recursion.fsh", fragment("float f(float x) { return x > 0.0 ? f(x - 1.0) : 0.0; }\n",
                                              "    fragColor = vec4(f(1.0));\n"),
         nullptr, "shaders/gl/recursion.fsh(4)", "f calls itself, directly or through other functions, and GLSL has no recursion"},
        {"shaders/gl/brackets.fsh", fragment("", "    fragColor = vec4(" + std::string(300, '(') + "1.0" + std::string(300, ')') + ");\n"),
         nullptr, "shaders/gl/brackets.fsh(6)", "brackets nested deeper than 256 levels"},
    };
    // The files are mounted before the first compile. A case with an empty text must not be added,
    // or it would replace the file it is meant to reuse.
    for (const Case& c : cases) {
        if (!c.text.empty())
            m.files.add(c.path, c.text);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.define ? " with " + std::string(c.define) : std::string()));
        // The kind of stage follows from the ending of the path, so the table needs no column for
        // it.
        const bool vertex = std::string(c.path).find(".vsh") != std::string::npos;
        // Without a define the first element is already the terminator, which makes the list
        // empty.
        const char* defines[] = {c.define, nullptr};
        DebugCapture quiet;
        DriverTexts driver;
        std::string message;
        // Remains 0 when the compile throws. That is what the check for success looks at, and it
        // makes the deletion at the end of the loop harmless, as GL ignores the name 0.
        GLuint stage = 0;
        try {
            stage = engine::compileShaderFile(c.path, vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER, defines);
        } catch (const core::Exception& e) {
            message = e.getMessage();
        }
        if (c.where.empty()) {
            EXPECT_NE(stage, 0u) << message;
            // Rebuilds the text the driver should have been given: the expanded file, with the
            // define put in after the first newline, that is, directly behind the #version line.
            std::string text = expand(c.path);
            if (c.define)
                text.insert(text.find('\n') + 1, std::string("#define ") + c.define + " 1\n");
            ASSERT_EQ(driver.texts.size(), 1u);
            // Its conditionals decided: their lines blanked, the others as they were.
            std::istringstream given(driver.texts[0]), expanded(text);
            std::string line, expected;
            while (std::getline(expanded, expected)) {
                ASSERT_TRUE(std::getline(given, line));
                if (line != expected) {
                    EXPECT_EQ(line, std::string(line.size(), ' '));
                }
            }
            // The driver's text must have no lines left over. Together with the equal total size
            // this means that the blanks take as many characters as what they replaced.
            EXPECT_FALSE(std::getline(given, line));
            EXPECT_EQ(driver.texts[0].size(), text.size());
        } else {
            EXPECT_EQ(message, "Failed to compile shader " + std::string(c.path) + ":\n" + c.where + ": error: " + c.error + "\n");
            // The refusal has to come before glShaderSource is called, so an empty list matters as
            // much as the message.
            EXPECT_TRUE(driver.texts.empty());
        }
        glDeleteShader(stage);
    }
    // The stages near the bounds link too.
    DebugCapture quiet;
    for (const char* fragment : {"shaders/gl/nearuniforms.fsh"}) {
        try {
            // Compiling each stage alone does not show that the pair links, so the two that come
            // close to their uniform limits are built into one program here.
            engine::ProgramGL program("shaders/gl/nearuniforms.vsh", fragment);
        } catch (const core::Exception& e) {
            ADD_FAILURE() << fragment << ": " << e.getMessage();
        }
    }
}

// A stage within the static bounds whose build costs the driver a minute and gigabytes (a
// uniform-indexed array just under the storage bound) is refused by the helper's own compile and
// draw, and the game's driver never sees it; the game's processor time stays small meanwhile.
TEST_F(ProgramTest, ShaderFilesTheDriverCannotBuildWithinTheHelpersBoundsAreRefused)
{
    MountedFiles m;
    // The array of 65000 components stays below the bound of 65536 that the cases above meet, so
    // counting the variables does not refuse this stage.
    m.files.add("shaders/gl/nearstorage.fsh", "#version 150\nuniform vec4 u;\nout vec4 fragColor;\nvoid main()\n{\n"
                                              "    float a[65000];\n    a[int(u.x)] = u.y;\n"
                                              "    fragColor = vec4(a[int(u.z)]);\n}\n");
    DebugCapture quiet;
    DriverTexts driver;
    // std::clock measures the processor time of this process and not the time that passes, so
    // waiting for the helper does not count against the second allowed below.
    const std::clock_t before = std::clock();
    std::string message;
    try {
        engine::compileShaderFile("shaders/gl/nearstorage.fsh", GL_FRAGMENT_SHADER, nullptr);
    } catch (const core::Exception& e) {
        message = e.getMessage();
    }
    EXPECT_LT(double(std::clock() - before) / CLOCKS_PER_SEC, 1.0);
    // Which of the three bounds is met first, elapsed time, processor time or memory, depends on
    // the machine, so the pattern accepts any of them with any figure and fixes the rest of the
    // message.
    const std::regex refused("Failed to compile shader shaders/gl/nearstorage.fsh:\nshaders/gl/nearstorage.fsh: the shader "
                             "compiler stopped on this source \\(the GL driver took more than [0-9.]+ (s|s of processor "
                             "time|MB) to build this shader\\)\n");
    EXPECT_TRUE(std::regex_match(message, refused)) << message;
    EXPECT_TRUE(driver.texts.empty());
}

} // namespace

namespace {

// The context's GL_SHADING_LANGUAGE_VERSION as a #version number (4.50: 450).
int contextGlslVersion(std::string& given)
{
    // A null answer becomes an empty text, which has no dot and gives 0. Otherwise the part before
    // the first space is kept in given for use in messages. For "1.50 build 7" that is "1.50", and
    // 1 * 100 + 50 gives 150.
    const GLubyte* version = glGetString(GL_SHADING_LANGUAGE_VERSION);
    given = version ? reinterpret_cast<const char*>(version) : "";
    given = given.substr(0, given.find(' '));
    const size_t dot = given.find('.');
    return dot == std::string::npos ? 0 : std::stoi(given.substr(0, dot)) * 100 + std::stoi(given.substr(dot + 1, 2));
}

bool contextHasExtension(const char* name)
{
    // The indexed query is used because a core profile no longer offers the extensions as one long
    // string. Names are compared whole, so an extension whose name merely starts the same is not
    // taken for it.
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i)
        if (std::string(reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, GLuint(i)))) == name)
            return true;
    return false;
}

// The stage's message, or "" when it built.
std::string failureOf(const std::function<void()>& build)
{
    // Only core::Exception becomes a message. Any other exception leaves this function and fails
    // the test that called it.
    try {
        build();
    } catch (const core::Exception& e) {
        return e.getMessage();
    }
    return "";
}

} // namespace

// Within a batch the helpers check every stage before the driver sees one: the driver gets no
// text until the batch finishes or a program is used, and then only texts that passed; the
// finish throws the first failure in the order given, as an unbatched compile would, and what it
// leaves unbuilt throws when used and leaks no name.
TEST_F(ProgramTest, ABatchHandsTheDriverItsStagesOnlyOnceTheHelpersPassedThem)
{
    MountedFiles m;
    m.files.add("shaders/gl/ok.vsh", kVertex);
    m.files.add("shaders/gl/ok.fsh", kFragment);
    m.files.add("shaders/gl/red.fsh", "#version 150\nout vec4 fragColor;\nvoid main() { fragColor = vec4(1, 0, 0, 1); }\n");
    m.files.add("shaders/gl/bad.fsh", "#version 150\nout vec4 fragColor;\nvoid main() { fragColor = oops; }\n");
    m.files.add("shaders/gl/worse.fsh", "#version 150\nout vec4 fragColor;\nvoid main() { fragColor = worse; }\n");
    DebugCapture quiet;
    {
        // Used before the finish: built then, its stages alone compiled.
        DriverTexts driver;
        // While this object is alive and unfinished, constructing a program only queues its
        // stages. The recorder is made first, so it would also notice a text handed over too
        // early.
        engine::ShaderBatchGL batch;
        engine::ProgramGL first("shaders/gl/ok.vsh", "shaders/gl/ok.fsh");
        engine::ProgramGL second("shaders/gl/ok.vsh", "shaders/gl/red.fsh");
        EXPECT_TRUE(driver.texts.empty());
        GLint linked = 0;
        // Asking for the name is a use, which forces this one program to be built. The two texts
        // counted below are its two stages; second is still waiting.
        glGetProgramiv(first.getProgram(), GL_LINK_STATUS, &linked);
        EXPECT_TRUE(linked);
        EXPECT_EQ(driver.texts.size(), 2u);
        // Builds what is left, the two stages of second, which makes four texts. The vertex file
        // is the same as in first and is still compiled again.
        batch.finish();
        EXPECT_EQ(driver.texts.size(), 4u);
        glGetProgramiv(second.getProgram(), GL_LINK_STATUS, &linked);
        EXPECT_TRUE(linked);
        // After its finish a batch builds at once.
        engine::ProgramGL third("shaders/gl/ok.vsh", "shaders/gl/ok.fsh");
        EXPECT_EQ(driver.texts.size(), 6u);
    }
    const int registered = engine::g_glPrograms.size();
    // Spans the whole block below, so it also records names created by builds that fail in the
    // middle.
    NameRecorder names;
    {
        DriverTexts driver;
        std::string message;
        // Declared outside the batch's scope so that the programs outlive the batch and can be
        // used after it has failed.
        std::unique_ptr<engine::ProgramGL> good, bad;
        {
            engine::ShaderBatchGL batch;
            good.reset(new engine::ProgramGL("shaders/gl/ok.vsh", "shaders/gl/ok.fsh"));
            bad.reset(new engine::ProgramGL("shaders/gl/ok.vsh", "shaders/gl/bad.fsh"));
            {
                engine::ShaderBatchGL inner; // the outer batch's
                engine::ProgramGL worse("shaders/gl/ok.vsh", "shaders/gl/worse.fsh");
                // Finishing the inner batch must not compile or throw anything: its program joined
                // the outer batch, and the driver has still seen no text.
                inner.finish();
                EXPECT_TRUE(driver.texts.empty());
            }
            // Two faulty programs were queued, and the failure expected is that of bad, which was
            // made before worse. worse itself is already destroyed at this point.
            message = failureOf([&] { batch.finish(); });
        }
        // A program whose own stage failed repeats the failure that finish reported, while good,
        // which has no fault of its own, says only that it was left unbuilt.
        EXPECT_EQ(failureOf([&] { bad->getProgram(); }), message);
        const std::string unbuilt = failureOf([&] { good->findUniform("g_model"); });
        // Both programs have to go before the registry and the recorded names are checked, since a
        // living program still holds its place and its GL objects.
        good.reset();
        bad.reset();
        EXPECT_EQ(message.rfind("Failed to compile shader shaders/gl/bad.fsh:\nshaders/gl/bad.fsh(3): error: 'oops'", 0), 0u)
            << message;
        EXPECT_EQ(unbuilt, "Shader program not built: its shaders were left uncompiled");
        // Texts that passed may have reached the driver before the failure was reported, so the
        // list need not be empty. It must not hold the text with the unknown name.
        for (const std::string& text : driver.texts)
            EXPECT_EQ(text.find("oops"), std::string::npos);
    }
    EXPECT_EQ(engine::g_glPrograms.size(), registered);
    for (GLuint p : names.programs)
        EXPECT_FALSE(glIsProgram(p));
    for (GLuint s : names.shaders)
        EXPECT_FALSE(glIsShader(s));

    // The driver may link while the batch compiles, but a link's failure is read in order: after
    // every stage compiled, and only for the program it is of.
    m.files.add("shaders/gl/unlinked.fsh", "#version 150\nin vec4 v_a;\nout vec4 fragColor;\nvoid main() { fragColor = v_a; }\n");
    // The second program never links; the flag decides whether the third one also has a stage that
    // does not compile. With it, the compile failure is reported although the program that fails
    // to link was made earlier.
    for (const bool badStage : {false, true}) {
        SCOPED_TRACE(badStage);
        std::string message;
        std::unique_ptr<engine::ProgramGL> before, unlinked, after;
        {
            engine::ShaderBatchGL batch;
            before.reset(new engine::ProgramGL("shaders/gl/ok.vsh", "shaders/gl/ok.fsh"));
            unlinked.reset(new engine::ProgramGL("shaders/gl/ok.vsh", "shaders/gl/unlinked.fsh"));
            after.reset(new engine::ProgramGL("shaders/gl/ok.vsh", badStage ? "shaders/gl/bad.fsh" : "shaders/gl/red.fsh"));
            message = failureOf([&] { batch.finish(); });
        }
        EXPECT_EQ(message.rfind(badStage ? "Failed to compile shader shaders/gl/bad.fsh:" : "Failed to link shader program\n", 0), 0u)
            << message;
        // After a failed stage this program was not built at all, so it says so. Without one, its
        // own link failure comes up again when it is used.
        EXPECT_EQ(failureOf([&] { unlinked->getProgram(); }).rfind(badStage ? "Shader program not built" : "Failed to link", 0), 0u);
        // Without a failing stage, the program made before the one that failed to link is built.
        EXPECT_EQ(before->isBuilt(), !badStage);
    }
}

// A shader filled again keeps its programs when the new fill fails.
TEST_F(ProgramTest, AShaderWhoseNewFillFailsKeepsItsPrograms)
{
    MountedFiles m;
    // The only vertex shader mounted here. createPostProcessShader is given the fragment path
    // alone, so this file has to stand under this name.
    m.files.add("shaders/gl/PostProcess.vsh", kVertex);
    m.files.add("shaders/gl/ok.fsh", kFragment);
    m.files.add("shaders/gl/bad.fsh", "#version 150\nout vec4 fragColor;\nvoid main() { fragColor = oops; }\n");
    DebugCapture quiet;
    engine::RenderableShaderGL shader;
    shader.createPostProcessShader("shaders/gl/ok.fsh");
    // The pointer is kept to tell a program that was left alone from one that was rebuilt: both
    // would be usable, but only the first has the same address.
    engine::ProgramGL* kept = shader.getProgram(0);
    ASSERT_NE(kept, nullptr);
    EXPECT_NE(failureOf([&] { shader.createPostProcessShader("shaders/gl/bad.fsh"); }), "");
    EXPECT_EQ(shader.getProgram(0), kept);
    // Having the same pointer is not enough; the program behind it must still have its GL object.
    EXPECT_NE(kept->getProgram(), 0u);
}

// Each stage is read at its own #version and profile (110 without one), as the driver reads it:
// a pair of stages of each version, each using what its version brings, builds; a version or
// profile the context does not offer is refused, naming both.
TEST_F(ProgramTest, StagesAreReadAtTheirOwnVersionUpToWhatTheContextOffers)
{
    std::string offeredText;
    const int offered = contextGlslVersion(offeredText);
    // The rest of the suite is written in GLSL 1.50, and a version text that could not be read
    // gives 0, so this also stops the test when the query failed.
    ASSERT_GE(offered, 150);
    GLint profile = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    const bool compatibility = (profile & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT) != 0;
    // Forms the end of the refusals below, for example "the context's GLSL 3.30 core". The version
    // text is kept as the context gave it, dot included.
    const std::string context = "the context's GLSL " + offeredText + (compatibility ? " compatibility" : " core");
    struct Case
    {
        const char* name;
        const char* version; // the #version line, or ""
        // Zero marks the OpenGL ES version, which is refused whatever the context offers.
        int needs;           // the version the context must offer
        bool compatibility;
        std::string vertex, fragment;
    } cases[] = {
        {"110", "", 110, false,
         "attribute vec3 position;\nvarying vec2 uv;\nvoid main() { uv = position.xy; gl_Position = vec4(position, 1.0); }\n",
         "uniform sampler2D t;\nvarying vec2 uv;\nvoid main() { gl_FragColor = texture2D(t, uv) * gl_FragCoord.w; }\n"},
        {"120", "#version 120\n", 120, false,
         "attribute vec3 position;\nvarying vec2 uv;\ninvariant gl_Position;\n"
         "void main() { mat2x3 m = mat2x3(1.0); uv = (m * position.xy).xy; gl_Position = vec4(position, 1.0); }\n",
         "uniform sampler2D t;\nvarying vec2 uv;\n"
         "void main() { float a[2] = float[2](1.0, 2.0); gl_FragColor = texture2D(t, uv + gl_PointCoord) * a[1]; }\n"},
        {"130", "#version 130\n", 130, false,
         "in vec3 position;\nflat out int id;\nout vec2 uv;\n"
         "void main() { id = gl_VertexID ^ 1; uv = position.xy; gl_Position = vec4(position, 1.0); }\n",
         "uniform sampler2D t;\nflat in int id;\nin vec2 uv;\nout vec4 fragColor;\n"
         "void main() { switch (id) { case 0: fragColor = texelFetch(t, ivec2(uv), 0); break;\n"
         "default: fragColor = texture(t, uv) * float(uint(id) >> 1u); } }\n"},
        {"140", "#version 140\n", 140, false,
         "in vec3 position;\nuniform Camera { mat4 viewProjection; };\n"
         "void main() { gl_Position = viewProjection * vec4(position, 1.0) + vec4(float(gl_InstanceID)); }\n",
         "uniform samplerBuffer b;\nuniform sampler2DRect r;\nout vec4 fragColor;\n"
         "void main() { fragColor = texelFetch(b, 0) + texture(r, gl_FragCoord.xy) + vec4(gl_FragCoord.x); }\n"},
        {"150 core", "#version 150 core\n", 150, false,
         "in vec3 position;\nout vec2 uv;\nvoid main() { uv = position.xy; gl_Position = vec4(position, 1.0); }\n",
         "uniform sampler2DMS ms;\nin vec2 uv;\nout vec4 fragColor;\n"
         "void main() { fragColor = texelFetch(ms, ivec2(uv), gl_PrimitiveID & 3); }\n"},
        {"330 core", "#version 330 core\n", 330, false,
         "layout(location = 0) in vec3 position;\n"
         "void main() { gl_Position = vec4(position, intBitsToFloat(floatBitsToInt(1.0))); }\n",
         "layout(location = 0) out vec4 color;\nuniform sampler2D t;\n"
         "void main() { color = texture(t, vec2(0.5)) + vec4(uintBitsToFloat(floatBitsToUint(0.25))); }\n"},
        {"400", "#version 400\n", 400, false,
         "in vec3 position;\nvoid main() { dvec3 d = dvec3(position); gl_Position = vec4(vec3(d * 2.0LF), 1.0); }\n",
         "uniform sampler2D t;\nout vec4 fragColor;\n"
         "void main() { fragColor = textureGather(t, vec2(0.5)) * fma(1.0, 2.0, 3.0) +\n"
         "    unpackUnorm4x8(packUnorm4x8(vec4(0.5))); }\n"},
        {"410", "#version 410\n", 410, false,
         "in vec3 position;\nlayout(location = 3) out vec2 uv;\n"
         "void main() { uv = position.xy; gl_Position = vec4(position, 1.0); }\n",
         "layout(location = 3) in vec2 uv;\nuniform double scale;\nout vec4 fragColor;\n"
         "void main() { fragColor = vec4(uv, float(scale), 1.0); }\n"},
        {"420", "#version 420\n", 420, false,
         "in vec3 position;\nvoid main() { const float k[] = {1.0, 2.0}; gl_Position = vec4(position, k.length()); }\n",
         "layout(binding = 1) uniform sampler2D t;\nout vec4 fragColor;\n"
         "void main() { vec4 c = {0.5, 0.5, 0.5, 1.0};\n"
         "    fragColor = texture(t, vec2(0.5)) * c + vec4(unpackHalf2x16(packHalf2x16(vec2(0.5))), 0.0, 0.0); }\n"},
        {"430", "#version 430\n", 430, false,
         "in vec3 position;\nlayout(location = 2) uniform vec4 offset;\n"
         "void main() { gl_Position = vec4(position, 1.0) + offset; }\n",
         "layout(location = 5) uniform vec4 tint;\nlayout(std430, binding = 0) buffer Data { vec4 values[]; };\n"
         "out vec4 fragColor;\nvoid main() { fragColor = tint + values[values.length() - 1]; }\n"},
        {"440", "#version 440\n", 440, false,
         "in vec3 position;\nlayout(std140) uniform U { layout(offset = 16) vec4 a; };\n"
         "void main() { gl_Position = vec4(position, 1.0) + a; }\n",
         "layout(std140, binding = 2) uniform V { layout(align = 16) float f; };\nout vec4 fragColor;\n"
         "void main() { fragColor = vec4(f); }\n"},
        {"450 core", "#version 450 core\n", 450, false,
         "in vec3 position;\n"
         "void main() { ivec3 m = mix(ivec3(1), ivec3(2), bvec3(true)); gl_Position = vec4(position, float(m.x)); }\n",
         "uniform sampler2DMS ms;\nout vec4 fragColor;\n"
         "void main() { fragColor = vec4(dFdxFine(gl_FragCoord.x) + float(textureSamples(ms))); }\n"},
        {"450 compatibility", "#version 450 compatibility\n", 450, true,
         "in vec3 position;\nvoid main() { gl_Position = gl_ModelViewProjectionMatrix * vec4(position, 1.0); }\n",
         "void main() { gl_FragColor = gl_Color; }\n"},
        {"460", "#version 460\n", 460, false,
         "in vec3 position;\nvoid main() { gl_Position = vec4(position, float(gl_BaseVertex)); }\n",
         "out vec4 fragColor;\nvoid main() { fragColor = vec4(1.0); }\n"},
        {"300 es", "#version 300 es\n", 0, false,
         "in vec3 position;\nvoid main() { gl_Position = vec4(position, 1.0); }\n",
         "precision mediump float;\nout vec4 fragColor;\nvoid main() { fragColor = vec4(1.0); }\n"},
    };
    MountedFiles m;
    for (const Case& c : cases) {
        const std::string stem = std::string("shaders/gl/versions/") + c.name;
        m.files.add(stem + ".vsh", c.version + c.vertex);
        m.files.add(stem + ".fsh", c.version + c.fragment);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stem = std::string("shaders/gl/versions/") + c.name;
        DebugCapture quiet;
        // The program lives only inside the lambda, so a successful build is destroyed again
        // before the next version is tried.
        const std::string message = failureOf([&] { engine::ProgramGL program((stem + ".vsh").c_str(), (stem + ".fsh").c_str()); });
        // Removes the newline after the version. For the empty version the subtraction wraps
        // around to the largest size_t, which substr takes as "to the end", and the result is
        // empty as it should be.
        const std::string asked = std::string(c.version).substr(0, std::string(c.version).size() - 1);
        std::string refusal;
        // The order matters when more than one reason applies. On a 3.30 core context "450
        // compatibility" is refused for its version, without a word about the profile; on a 4.50
        // core context only the profile is in the way and the longer message is expected.
        if (c.needs == 0)
            refusal = asked + " is OpenGL ES's GLSL, not " + context;
        else if (c.needs > offered)
            refusal = asked + " is past " + context;
        else if (c.compatibility && !compatibility)
            refusal = asked + " is past " + context + ", which has no compatibility profile";
        if (refusal.empty()) {
            EXPECT_EQ(message, "");
        } else {
            // The vertex stage is named although both files carry the same version, since it is
            // the first of the two to be checked.
            EXPECT_EQ(message, "Failed to compile shader " + stem + ".vsh:\n" + stem + ".vsh(1): error: " + refusal + "\n");
        }
    }
}

// No branch the driver would compile escapes the check: its conditionals are decided with the
// stage's __VERSION__ and the macros of the context's profile and extensions, never glslang's
// own, and the driver gets the text so decided; an #if that cannot be decided the driver's way,
// a reserved name redefined and recursion are refused. A huge array in a branch the driver takes
// is refused, and one in a branch it skips never reaches it.
TEST_F(ProgramTest, ConditionalsAreDecidedAsTheDriverDecidesThem)
{
    // Whether the extension is there depends on the context, so the cases that test its macro work
    // out their expected result from this. Without it, "#ifdef" skips the huge array, while "#if"
    // is refused because it reads a name without a macro.
    const bool cullDistance = contextHasExtension("GL_ARB_cull_distance");
    const std::string storage = "the stage's variables take more than 65536 components (a takes 400000000)";
    auto guarded = [](const char* version, const std::string& open) {
        return std::string("#version ") + version + "\nuniform int g_i;\nout vec4 fragColor;\n" + open +
               "\nfloat a[400000000];\n#else\nfloat a[2];\n#endif\n"
               "void main() { a[g_i] = 1.0; fragColor = vec4(a[g_i + 1]); }\n";
    };
    struct Case
    {
        const char* path;
        // Each guard shows by its outcome how it was decided. version.fsh reads 450 > 150 and
        // takes the huge array; older.fsh reads 330 >= 400 and skips it. glslang.fsh takes it
        // because the include extension's macro must count as undefined. shortcut.fsh compiles
        // because the left side of && is already false, so the undefined name on its right is not
        // read, while undefined.fsh reads the same name and is refused.
        std::string text;
        std::string where; // "" when it compiles, else the line the error names
        std::string error;
    } cases[] = {
        {"version.fsh", guarded("450", "#if __VERSION__ > 150"), "(9)", storage},
        {"older.fsh", guarded("330 core", "#if __VERSION__ >= 400"), "", ""},
        {"extension.fsh", guarded("150", "#ifdef GL_ARB_cull_distance"), cullDistance ? "(9)" : "", cullDistance ? storage : ""},
        {"extensionvalue.fsh", guarded("150", "#if GL_ARB_cull_distance"), cullDistance ? "(9)" : "(4)",
         cullDistance ? storage : "#if reads GL_ARB_cull_distance, which no macro defines"},
        {"glslang.fsh", guarded("150", "#ifndef GL_GOOGLE_include_directive"), "(9)", storage},
        {"profile.fsh", guarded("450", "#if defined(GL_core_profile) && GL_core_profile == 1"), "(9)", storage},
        {"shortcut.fsh", guarded("150", "#if defined(NOT_DEFINED) && NOT_DEFINED > 1"), "", ""},
        {"undefined.fsh", guarded("150", "#if NOT_DEFINED > 0"), "(4)", "#if reads NOT_DEFINED, which no macro defines"},
        {"line.fsh", guarded("150", "#if __LINE__ > 1"), "(4)",
         "#if reads __LINE__, which this check does not number as the driver does"},
        {"zero.fsh", guarded("150", "#if 1 / 0"), "(4)", "division by zero in #if"},
        {"malformed.fsh", guarded("150", "#if (1"), "(4)", "the #if expression is malformed"},
        {"undef.fsh", guarded("150", "#undef GL_core_profile\n#if 0"), "(4)", "a shader may not define or undefine GL_core_profile"},
        {"define.fsh", guarded("150", "#define GL_ARB_cull_distance 0\n#if 0"), "(4)",
         "a shader may not define or undefine GL_ARB_cull_distance"},
        {"name.fsh", "#version 150\n#define N GL_GOOGLE_include_directive\nout vec4 fragColor;\n"
                     "void main() { float a[N + 1]; fragColor = vec4(a[0]); }\n",
         "(4)", "the stage reads GL_GOOGLE_include_directive, which no macro of the context defines and the check may "
                "read otherwise than the driver"},
        {"recursion.fsh", "#version 150\nout vec4 fragColor;\nfloat f(float x);\nfloat g(float x) { return f(x); }\n"
                          "float f(float x) { return g(x); }\nvoid main() { fragColor = vec4(1.0); }\n",
         "(5)", "f calls itself, directly or through other functions, and GLSL has no recursion"},
    };
    MountedFiles m;
    for (const Case& c : cases)
        m.files.add(std::string("shaders/gl/guards/") + c.path, c.text);
    for (const Case& c : cases) {
        const std::string path = std::string("shaders/gl/guards/") + c.path;
        SCOPED_TRACE(path);
        DebugCapture quiet;
        DriverTexts driver;
        GLuint stage = 0;
        const std::string message = failureOf([&] { stage = engine::compileShaderFile(path.c_str(), GL_FRAGMENT_SHADER, nullptr); });
        // After a refusal stage is still 0, which GL ignores, so no separate path is needed.
        glDeleteShader(stage);
        if (!c.where.empty()) {
            EXPECT_EQ(message, "Failed to compile shader " + path + ":\n" + path + c.where + ": error: " + c.error + "\n");
            EXPECT_TRUE(driver.texts.empty());
            continue;
        }
        EXPECT_EQ(message, "");
        // An ASSERT, because the first text is taken from the list directly after it.
        ASSERT_EQ(driver.texts.size(), 1u);
        // The text with its conditionals blanked: the same lines, none of the array's.
        const std::string& text = driver.texts[0];
        // The accepted cases have no includes and no defines, so the mounted text can be compared
        // directly: blanking a branch changes neither its length nor the number of lines.
        EXPECT_EQ(text.size(), c.text.size());
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::count(c.text.begin(), c.text.end(), '\n'));
        // The skipped branch and the directives themselves are gone, and the branch taken is still
        // there. The driver therefore has no conditional left that it could decide in another way.
        EXPECT_EQ(text.find("400000000"), std::string::npos);
        EXPECT_EQ(text.find("#if"), std::string::npos);
        EXPECT_NE(text.find("float a[2];"), std::string::npos);
    }
}
