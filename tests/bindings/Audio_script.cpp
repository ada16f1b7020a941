// Audio in the real executable on the null back end, and what a restart leaves of the engine.
#include "ScriptCases.h"

namespace {

// Checks what the audio calls answer before any engine exists, with the null back end running, and
// after a restart has taken the engine away. The table tests give expectScriptCases a setup chunk
// and cases. The other two write their own init.lua, run it and compare the exit code and the
// complete output, so one extra printed line fails them.
TEST(AudioScript, BeforeTheEngine)
{
    // The setup is empty, so no engine was made. Whatever creates or loads raises, while the
    // lookup by file name needs no engine and answers nil.
    expectScriptCases("", {
        {"active", "return AudioEngine.active()", "error: engine not initialized"},
        {"world", "return AudioWorld.create()", "error: audio engine not initialized"},
        {"listener", "return AudioListener.create()", "error: audio engine not initialized"},
        {"sample", "return Sample.load('a.wav')", "error: audio engine not initialized"},
        {"lookup", "return Sample.getSampleByFilename('a.wav')", "nil"},
    });
}

// No audioEngine is named here, which gives the null back end. The objects go into globals so that
// the cases can use them.
const char* const kSetup = R"(
engine = EngineSystems.create({renderEngine = "gles2"})
world = AudioWorld.create()
source = SoundSource.create(world)
)";

TEST(AudioScript, TheNullBackEnd)
{
    // The null back end keeps no sound state: after a play from sample 10 the source is still
    // stopped at 0, and a volume set to 0.5 reads 0. A listener's position does stick, as it
    // belongs to the node. Two loads of a file give two proxies, and the lookup by name answers
    // the later one.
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

// Where the audio device cannot open, asking for the "xaudio2" engine answers nil and the failed
// step at once; the layer's reason goes to the debug output once.
TEST(AudioScript, NoDeviceGivesTheFailedStep)
{
    struct Case
    {
        // An environment setting for the child process; out is its entire standard output, and
        // reason is text looked for in its error output.
        const char* variable;
        const char* out;
        const char* reason;
    };
    // The two rows stop at different steps. An unknown driver already fails XAudio2Create, while a
    // WAV path in a folder that does not exist gets past that and fails at the mastering voice.
    // The tab is what print puts between the nil and the message.
    const Case cases[] = {
        {"SDL_AUDIODRIVER=nosuchdriver", "nil\tXAudio2 error in XAudio2Create\n", "AudioEngineXA2: "},
        {"DELVHOLD_AUDIO_WAV=/nonexistent/x.wav", "nil\tXAudio2 error in CreateMasteringVoice\n",
         "AudioEngineXA2: Couldn't open /nonexistent/x.wav: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        ScriptFolder folder;
        folder.writeEmptyArchive();
        // A failed create returns its two values and does not raise, so print shows both and the
        // script goes on to sys.exit.
        folder.write("init.lua", R"(
            print(EngineSystems.create({renderEngine = "gles2", audioEngine = "xaudio2"}))
            sys.exit())");
        ScriptRun run = folder.run({}, {c.variable});
        EXPECT_EQ(run.exitCode(), 0) << run;
        EXPECT_EQ(run.out(), c.out) << run;
        // Counts the prefix and not the reason, so a second message with another text would fail
        // too.
        EXPECT_EQ(occurrences(run.err(), "AudioEngineXA2: "), 1) << run;
        EXPECT_TRUE(contains(run.err(), c.reason)) << run;
    }
}

// The engine goes with the first pass: the second pass's calls find none.
TEST(AudioScript, ARestartLeavesNoEngine)
{
    ScriptFolder folder;
    folder.writeEmptyArchive();
    // Both passes run this same script. The first has no argument, so it creates the objects,
    // keeps them in globals up to the restart and passes "second" on. In the second, pcall turns
    // each error into false and its text. Mesh.createBox is evaluated before its pcall starts, so
    // it has to work without an engine.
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
    // One line for each print of the second pass, in order; the first pass prints nothing. The
    // closing nil shows that the sample loaded before the restart is no longer found by name.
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
