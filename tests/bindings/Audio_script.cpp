// Audio in the real executable on the null back end, and what a restart leaves of the engine.
#include "ScriptCases.h"

namespace {

TEST(AudioScript, BeforeTheEngine)
{
    expectScriptCases("", {
        {"active", "return AudioEngine.active()", "error: engine not initialized"},
        {"world", "return AudioWorld.create()", "error: audio engine not initialized"},
        {"listener", "return AudioListener.create()", "error: audio engine not initialized"},
        {"sample", "return Sample.load('a.wav')", "error: audio engine not initialized"},
        {"lookup", "return Sample.getSampleByFilename('a.wav')", "nil"},
    });
}

const char* const kSetup = R"(
engine = EngineSystems.create({renderEngine = "gles2"})
world = AudioWorld.create()
source = SoundSource.create(world)
)";

TEST(AudioScript, TheNullBackEnd)
{
    expectScriptCases(kSetup, {
        {"one engine proxy", "local e = AudioEngine.active() return type(e), e == AudioEngine.active()",
         "userdata, true"},
        {"never played", "return source:getState(), source:isPlaying()", "stopped, false"},
        {"played", "source:play(Sample.load('a.wav'), true, 10) return source:getState(), source:getSamplePosition()",
         "stopped, 0"},
        {"mute takes a boolean", "source:setMute(1)", "error: boolean expected, got number"},
        {"two loads", "local a, b = Sample.load('a.wav'), Sample.load('a.wav') return a ~= b,"
                      " Sample.getSampleByFilename('a.wav') == b",
         "true, true"},
        {"never loaded", "return Sample.getSampleByFilename('never.wav')", "nil"},
        {"no node", "return source:getNode()", "nil"},
        {"its node", "local n = Scene.createSimpleScene():addNode() n:setSoundSource(source)"
                     " return source:getNode() == n, n:getSoundSource() == source",
         "true, true"},
        {"frame", "local e, l = AudioEngine.active(), AudioListener.create() e:beginFrame() e:render(world, l)"
                  " e:endFrame() l:setVolume(0.5) return l:getVolume(), world:getVolume()",
         "0, 0"},
        {"a listed listener survives its scene", "local s = Scene.createSimpleScene() local l = AudioListener.create()"
                                                 " l:setScene(s) l:setPosition(1, 2, 3) s:dispose() collectgarbage()"
                                                 " return l:isDisposed(), l:getPosition()[3]",
         "false, 3"},
        {"a listener is a node", "local l = AudioListener.create() local n = Scene.createSimpleScene():addNode()"
                                 " n:addTo(l) return n:getParent() == l",
         "true"},
    });
}

// The engine goes with the first pass: the second pass's calls find none.
TEST(AudioScript, ARestartLeavesNoEngine)
{
    ScriptFolder folder;
    folder.writeEmptyArchive();
    folder.write("init.lua", R"(
        if sys.args()[1] ~= "second" then
            EngineSystems.create({renderEngine = "gles2"})
            keepWorld = AudioWorld.create()
            keepSample = Sample.load("a.wav")
            keepPhysics = DynamicsWorld.create()
            sys.restart({"second"})
        else
            print(pcall(AudioWorld.create))
            print(pcall(Sample.load, "a.wav"))
            print(pcall(DynamicsWorld.create))
            print(pcall(CollisionMesh.create, Mesh.createBox(1, 1, 1)))
            print(pcall(PhysicsEngine.active))
            print(pcall(AudioEngine.active))
            print(Sample.getSampleByFilename("a.wav"))
            sys.exit()
        end)");
    ScriptRun run = folder.run();
    EXPECT_EQ(run.exitCode(), 0) << run;
    EXPECT_EQ(run.out(), "false\taudio engine not initialized\n"
                         "false\taudio engine not initialized\n"
                         "false\tphysics engine not initialized\n"
                         "false\tphysics engine not initialized\n"
                         "false\tengine not initialized\n"
                         "false\tengine not initialized\n"
                         "nil\n")
        << run;
}

} // namespace
