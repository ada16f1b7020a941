// The verdicts of the GL stage check as a game meets them: starts of a small set of stages from
// loose files or from an archive, each case changing the game between starts, with the checks
// each start asks the shader compiler's helper for counted.
#include "core/src/DerivedRecord"
#include "core/src/Exception"
#include "core/src/FileSystem"
#include "engine/gl/ProgramGL.h"
#include "engine/gl/ShaderVerdictGL.h"
#include "platform/shaderhelper/CompilerProcess.h"
#include "support/DebugCapture.h"
#include "support/GameFolder.h"
#include "support/gl/GLTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Plays a game's starts against stored verdicts and counts the checks that reach the helper. A
// Game holds sources and a stage list, and each start compiles that list, so a stage whose stored
// verdict holds adds nothing to the work counted. The large test is a table: each case sets up a
// fresh Game, makes one start that checks every stage, then applies its steps in order to that
// same Game, with a start after each. The two tests after it cover how a source is spelt, the
// context's limits and paths that leave the game's folder.
const char* const kVertex = "#version 150\nin vec4 position;\nvoid main() { gl_Position = position; }\n";
// The include ties both a.fsh stages to tint.glsl, so an edit to either file costs two checks
// while the vertex stage's verdict still holds.
const char* const kFragment = "#version 150\n#include \"tint.glsl\"\nout vec4 fragColor;\n"
                              "void main() { fragColor = tint(); }\n";
const char* const kTint = "vec4 tint()\n{\n#ifdef DARK\n    return vec4(0.5);\n#endif\n    return vec4(1.0);\n}\n";

struct Stage
{
    std::string path;
    GLenum type;
    // Each set of defines is a variant with its own verdict: a.fsh plain and a.fsh with DARK count
    // as two stages.
    std::vector<std::string> defines;
};

class Game : public testing_support::GameFolder
{
public:
    Game() : GameFolder("")
    {
        sources = {{"shaders/gl/v/a.vsh", kVertex}, {"shaders/gl/v/a.fsh", kFragment}, {"shaders/gl/v/tint.glsl", kTint}};
        // Three stages from two files. The figure 3 in the steps below means that all of these
        // were checked again, so a stage added here changes those numbers.
        stages = {{"shaders/gl/v/a.vsh", GL_VERTEX_SHADER, {}},
                  {"shaders/gl/v/a.fsh", GL_FRAGMENT_SHADER, {}},
                  {"shaders/gl/v/a.fsh", GL_FRAGMENT_SHADER, {"DARK"}}};
    }

    // Updates sources as well as the disk, so that a later writeArchive carries the edit too. An
    // archived game is packed again whole, while a loose one has just the one file rewritten.
    void change(const std::string& path, const std::string& text)
    {
        sources[path] = text;
        archived() ? writeArchive() : m_dir->write(path, text);
    }

    using Start = testing_support::Start;
    // One start: every stage compiled; its work is the stages checked.
    Start start()
    {
        Start result;
        // The two callbacks read running counters, the stage checks and the helper's launches. The
        // text is the warning to be counted, so it has to match the wording the engine logs.
        testing_support::measureStart(
            result, engine::glslStageCheckCount, [] { return shaderhelper::CompilerProcess::shared().starts(); },
            "WARNING! Could not write shader verdict", [&] {
                for (const Stage& stage : stages) {
                    std::vector<const char*> defines;
                    // The pointers borrow from stage.defines, which outlives the compile call.
                    for (const std::string& define : stage.defines)
                        defines.push_back(define.c_str());
                    // The list of defines ends with a null pointer, so a stage without defines
                    // passes a list holding just that.
                    defines.push_back(nullptr);
                    // Each stage is wrapped on its own, so a refused stage ends up in the start's
                    // errors and the test can still look at the counts.
                    testing_support::keepError(result, [&] {
                        glDeleteShader(engine::compileShaderFile(stage.path.c_str(), stage.type, defines.data()));
                    });
                }
            });
        return result;
    }

    // Lists the verdict files on disk by their path within the game's folder, the form that read,
    // write and sources take. The order is whatever the directory gives. Verdicts inside an
    // archive are not listed.
    std::vector<std::string> verdicts() const
    {
        std::vector<std::string> names;
        // An archived game may have no such folder on disk, and iterating over a missing one would
        // throw; the result is then empty.
        if (fs::is_directory(m_dir->file("shaders/gl/v")))
            for (const auto& entry : fs::directory_iterator(m_dir->file("shaders/gl/v")))
                if (entry.path().extension() == ".glsl_verdict")
                    names.push_back("shaders/gl/v/" + entry.path().filename().string());
        return names;
    }
    // Rewrites each verdict file in place. The names are gathered before the first write, so the
    // writes cannot disturb the directory walk.
    void editVerdicts(const std::function<void(std::string&)>& change) const
    {
        for (const std::string& name : verdicts()) {
            std::string bytes = m_dir->read(name);
            change(bytes);
            m_dir->write(name, bytes);
        }
    }
    // Each verdict's record and body rewritten, then written by make.
    void remakeVerdicts(const std::function<std::string(core::DerivedRecord&, std::string& body)>& make) const
    {
        editVerdicts([&](std::string& bytes) {
            core::DerivedRecord record;
            const uint8_t* body = nullptr;
            size_t bodyBytes = 0;
            // Needs verdicts that still prove themselves, which holds because the start before
            // each step has replaced the damaged ones. On failure the assertion leaves just this
            // lambda: the bytes go back unchanged and the loop moves on to the next verdict.
            ASSERT_TRUE(core::readProvenRecord(bytes.data(), bytes.size(), record, &body, &bodyBytes));
            // A copy of its own, which make may edit or shorten before it builds the new bytes.
            std::string content(reinterpret_cast<const char*>(body), bodyBytes);
            bytes = make(record, content);
        });
    }

    std::vector<Stage> stages;
};

std::string text(const core::Array<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

core::Secret anotherSecret()
{
    core::Secret secret;
    secret.usable = true;
    // A fixed pattern that keeps runs repeatable: byte 0 is 0x3C, byte 1 is 0x43, and the cast
    // wraps values above 255.
    for (size_t i = 0; i < sizeof(secret.bytes); ++i)
        secret.bytes[i] = uint8_t(0x3C + 7 * i);
    return secret;
}

struct Step
{
    const char* what;
    std::function<void(Game&)> change;
    // Expected counts for the start that follows the change, not for the change itself. The row
    // {"a second start", kNothing, 1, 0, 1} reads as one check, no warning and one error.
    int checks;
    int warnings = 0;
    size_t errors = 0;
};

struct Case
{
    const char* name;
    std::function<void(Game&)> setup;
    std::vector<Step> steps;
    // Warnings expected from the start right after setup, before the first step.
    int firstWarnings = 0;
};

// Compiling stages and asking for the context's limits both need a GL context.
class ShaderVerdictTest : public testing_support::GLTest
{
};

// For steps that start the game again as the last start left it.
const std::function<void(Game&)> kNothing = [](Game&) {};

TEST_F(ShaderVerdictTest, AStartWhoseVerdictsHoldAsksNoHelper)
{
    const Case cases[] = {
        {"loose sources",
         [](Game& g) { g.writeLoose(); },
         {{"a second start", kNothing, 0},
          {"a.fsh edited", [](Game& g) { g.change("shaders/gl/v/a.fsh", std::string(kFragment) + "// edited\n"); }, 2},
          {"a third start", kNothing, 0}}},
        {"an edited include",
         [](Game& g) { g.writeLoose(); },
         {{"tint.glsl changed", [](Game& g) { g.change("shaders/gl/v/tint.glsl", std::string(kTint) + "\n"); }, 2},
          {"a second start", kNothing, 0}}},
        {"a variant added",
         [](Game& g) { g.writeLoose(); },
         {{"DARK and BRIGHT",
           [](Game& g) { g.stages.push_back({"shaders/gl/v/a.fsh", GL_FRAGMENT_SHADER, {"DARK", "BRIGHT"}}); }, 1},
          {"a second start", kNothing, 0}}},
        {"archived sources",
         [](Game& g) { g.writeArchive(); },
         {{"a second start", kNothing, 0},
          {"a new archive with a changed include",
           [](Game& g) { g.change("shaders/gl/v/tint.glsl", std::string(kTint) + "// new\n"); }, 2},
          {"the same archive again", [](Game& g) { g.writeArchive(); }, 0}}},
        {"verdicts shipped in the archive",
         [](Game& g) { g.writeArchive(); },
         {{"the verdicts moved into the archive",
           [](Game& g) {
               // Each verdict is read into sources before its file is removed, and the archive is
               // packed last so that it contains them. Three checks follow, since verdicts from an
               // archive are not accepted; those checks write loose ones, which hold at the second
               // start.
               for (const std::string& name : g.verdicts()) {
                   g.sources[name] = g.dir().read(name);
                   fs::remove(g.dir().file(name));
               }
               g.writeArchive();
           },
           3},
          {"a second start", kNothing, 0}}},
        {"forged and foreign verdicts",
         [](Game& g) { g.writeLoose(); },
         {{"without a proof (the record kept)",
           [](Game& g) {
               // The record and body stay as they were, and just the proof is left out.
               g.remakeVerdicts([](core::DerivedRecord& record, std::string& body) {
                   return text(core::writeDerivedRecord(record, body.data(), body.size()));
               });
           },
           3},
          {"under another secret",
           [](Game& g) {
               // The proof is well formed but made with a secret other than the one the engine
               // uses.
               g.remakeVerdicts([](core::DerivedRecord& record, std::string& body) {
                   return text(core::writeProvenRecord(record, body.data(), body.size(), anotherSecret()));
               });
           },
           3},
          {"of another checker",
           [](Game& g) {
               g.remakeVerdicts([](core::DerivedRecord& record, std::string& body) {
                   // The inputs stay the same and the proof is made anew, so the key alone tells
                   // this verdict from a good one.
                   record.key = core::derivedKey("glsl verdict, glsl-check 0, an older build", record.inputs);
                   return text(core::writeProvenRecord(record, body.data(), body.size()));
               });
           },
           3},
          {"for another text",
           [](Game& g) {
               g.remakeVerdicts([](core::DerivedRecord& record, std::string& body) {
                   // The proof is made after the flip and therefore matches the altered body; the
                   // verdict has to fail on the digest.
                   body[10] ^= 1; // in the digest of the text that passed
                   return text(core::writeProvenRecord(record, body.data(), body.size()));
               });
           },
           3},
          {"of the earlier checker, which kept no text for the driver",
           [](Game& g) {
               g.remakeVerdicts([](core::DerivedRecord& record, std::string& body) {
                   // Keeps the first 38 bytes, digest included, and drops the text behind them.
                   // The proof is valid for the shorter body, so the missing text is what must
                   // cause the new check.
                   body.resize(6 + 32);
                   return text(core::writeProvenRecord(record, body.data(), body.size()));
               });
           },
           3},
          {"cut", [](Game& g) { g.editVerdicts([](std::string& bytes) { bytes.pop_back(); }); }, 3},
          {"a proof byte flipped", [](Game& g) { g.editVerdicts([](std::string& bytes) { bytes[bytes.size() - 3] ^= 4; }); },
           3},
          {"empty", [](Game& g) { g.editVerdicts([](std::string& bytes) { bytes.clear(); }); }, 3},
          {"a second start", kNothing, 0}}},
        {"a folder that cannot be written",
         [](Game& g) {
             // The sources have to come from an archive here, because loose ones would need a real
             // folder named shaders.
             g.writeArchive();
             // A file where the folder would go: neither it nor its verdicts can be made.
             g.dir().write("shaders", "");
         },
         {{"a second start", kNothing, 3}, {"a third start", kNothing, 3}},
         1},
        {"a stage the helper refuses",
         [](Game& g) {
             // The name oops is declared nowhere, so this stage fails in every start. A refusal is
             // not kept as a verdict: later starts check this one stage again while the other
             // three hold.
             g.sources["shaders/gl/v/bad.fsh"] = "#version 150\nout vec4 fragColor;\nvoid main() { fragColor = oops; }\n";
             g.writeLoose();
             g.stages.push_back({"shaders/gl/v/bad.fsh", GL_FRAGMENT_SHADER, {}});
         },
         {{"a second start", kNothing, 1, 0, 1}, {"a third start", kNothing, 1, 0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Game for each case, so no verdict carries over from the case before.
        Game game;
        c.setup(game);
        const Game::Start first = game.start();
        // Nothing is stored yet, so every stage is checked: three in most cases, four where setup
        // added bad.fsh.
        EXPECT_EQ(first.work, int(game.stages.size())) << first.debug;
        EXPECT_EQ(first.warnings, c.firstWarnings) << first.debug;
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.what);
            step.change(game);
            const Game::Start next = game.start();
            EXPECT_EQ(next.work, step.checks) << next.debug;
            // When all verdicts hold, the helper must not even be launched. Steps with checks make
            // no claim about launches.
            if (step.checks == 0) {
                EXPECT_EQ(next.helperStarts, 0);
            }
            EXPECT_EQ(next.errors.size(), step.errors) << next.debug;
            EXPECT_EQ(next.warnings, step.warnings) << "warned once already\n" << next.debug;
        }
    }
}

// Spellings of one source are one verdict: checked and written once, held by every spelling at
// the next start.
TEST_F(ShaderVerdictTest, SpellingsOfOneSourceAreOneVerdict)
{
    Game game;
    game.writeLoose();
    // No folder named x is written, so the third path works only if its dots are resolved as text.
    // The fourth needs backslashes treated as slashes.
    game.stages = {{"shaders/gl/v/a.fsh", GL_FRAGMENT_SHADER, {"DARK"}},
                   {"./shaders/gl/v/a.fsh", GL_FRAGMENT_SHADER, {"DARK"}},
                   {"shaders//gl/x/../v/a.fsh", GL_FRAGMENT_SHADER, {"DARK"}},
                   {"shaders\\gl\\v\\a.fsh", GL_FRAGMENT_SHADER, {"DARK"}}};
    const Game::Start first = game.start();
    EXPECT_TRUE(first.errors.empty()) << first.debug;
    EXPECT_EQ(first.work, 1) << first.debug;
    // Stops the test on a mismatch, because the next line takes the first element.
    ASSERT_EQ(game.verdicts(), std::vector<std::string>{"shaders/gl/v/a_fragment_dark.glsl_verdict"});
    const fs::file_time_type written = fs::last_write_time(game.dir().file(game.verdicts()[0]));
    // Puts the backslash spelling first, so the verdict must be found by a spelling other than the
    // one that led the first start.
    std::reverse(game.stages.begin(), game.stages.end());
    const Game::Start next = game.start();
    EXPECT_EQ(next.work, 0) << next.debug;
    EXPECT_EQ(next.helperStarts, 0);
    // An unchanged write time shows that the held verdict was not written again.
    EXPECT_EQ(written, fs::last_write_time(game.dir().file(game.verdicts()[0])));
}

// The context's limits are part of the verdict: a stage passed for more uniform components is
// checked again for fewer; and a stage named outside the game's folder keeps no verdict.
TEST_F(ShaderVerdictTest, OtherLimitsAndSourcesOutsideTheGameAreCheckedEveryTime)
{
    Game game;
    game.writeLoose();
    const core::String text = kVertex;
    // Empty, because the vertex source includes no other file.
    const core::Array<core::String> files;
    core::String message, checked;
    engine::GlslStageLimits limits = engine::currentGlslStageLimits(GL_VERTEX_SHADER);
    const int before = engine::glslStageCheckCount();
    ASSERT_TRUE(engine::checkGlslStageOnce("shaders/gl/v/a.vsh", nullptr, text, GL_VERTEX_SHADER, files, limits, checked, message))
        << message.c_str();
    // The same question again is answered from the stored verdict, so two calls add one check.
    ASSERT_TRUE(engine::checkGlslStageOnce("shaders/gl/v/a.vsh", nullptr, text, GL_VERTEX_SHADER, files, limits, checked, message));
    EXPECT_EQ(engine::glslStageCheckCount(), before + 1);
    // The shader uses no uniforms, so it passes under the lower limit too; only the changed limit
    // calls for the new check.
    limits.uniformComponents -= 4;
    ASSERT_TRUE(engine::checkGlslStageOnce("shaders/gl/v/a.vsh", nullptr, text, GL_VERTEX_SHADER, files, limits, checked, message));
    EXPECT_EQ(engine::glslStageCheckCount(), before + 2);

    const std::string outside = game.dir().file("shaders/gl/v/a.vsh");
    // Both spellings lead to the a.vsh that has just passed under these same limits, yet neither
    // stays within the game's folder as written. Their verdict name is empty, so both calls in the
    // loop check, giving two more.
    for (const std::string& path : {outside, std::string("../") + fs::path(game.dir().path()).filename().string() +
                                                 "/shaders/gl/v/a.vsh"}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(engine::glslVerdictName(path.c_str(), GL_VERTEX_SHADER, nullptr).isEmpty());
        const int checks = engine::glslStageCheckCount();
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(
                engine::checkGlslStageOnce(path.c_str(), nullptr, text, GL_VERTEX_SHADER, files, limits, checked, message));
        EXPECT_EQ(engine::glslStageCheckCount(), checks + 2);
    }
    // The name drops the "./" and adds the stage and the defines in lower case, in the order
    // given.
    const char* defines[] = {"NORMAL_MAP", "Skinning", nullptr};
    EXPECT_STREQ(engine::glslVerdictName("shaders/gl/./v/a.fsh", GL_FRAGMENT_SHADER, defines).c_str(),
                 "shaders/gl/v/a_fragment_normal_map_skinning.glsl_verdict");
}

} // namespace
