// Audio from Lua in the driver: the XAudio2 back end over a null sink for its own texts, test
// objects that fail on request for the rest, samples shared by name, the typed lookup and the
// node of a source.
#include "core/src/Exception"
#include "engine/scene/AudioEngineNull.h"
#include "engine/xaudio2/AudioEngineXA2.h"
#include "platform/audio/NullSink.h"
#include "support/audio/WavWriter.h"
#include "support/engine/BindingTest.h"

#include <set>

namespace {

using testing_support::BindingTest;

// Slots of the failing test objects that throw, by name.
std::set<std::string> g_failing;

// Drives the audio bindings over three back ends: null objects whose calls throw on request, the
// XAudio2 engine over a null sink, and the engine that EngineSystems.create() gives by default. A
// test names a slot in g_failing, runs a chunk and expects the exception's text as the Lua error;
// with the slot cleared the same call must work. Which engine "xaudio2" stands for depends on the
// factory passed to createEngine, which has to be registered before the engine is created. The set
// is shared by all tests here, so the fixture empties it around each one.
void failIf(const char* slot, const char* text)
{
    if (g_failing.count(slot))
        throw core::Exception("%s", text);
}

// With no slot named, both calls do nothing and return, so the source stays in its null state and
// no sound file is needed.
class FailingSource : public engine::SoundSourceNull
{
public:
    void play(engine::Sample*, bool, int) override { failIf("play", "XAudio2 error in CreateSourceVoice"); }
    void playStream(const char*) override { failIf("playStream", "Couldn't open Ogg Vorbis file"); }
};

class FailingWorld : public engine::AudioWorldNull
{
public:
    engine::SoundSource* createSoundSource() override
    {
        // Comes before the new, so a failing call leaves no half-made object behind.
        failIf("createSoundSource", "createSoundSource failed");
        return new FailingSource;
    }
};

class FailingSample : public engine::SampleNull
{
public:
    void loadFromFile(const char* file) override
    {
        // Does not go through failIf because the text must carry the file name, which shows that
        // the name reached the engine. Otherwise nothing is read: the 'a.wav' and 'b.wav' that the
        // test loads need not exist.
        if (g_failing.count("load"))
            throw core::Exception("Failed to load sample from file %s", file);
    }
};

// Hands out the failing classes, so a single factory reaches every slot: the engine makes the
// world, and the world makes the source. createSample itself does not throw; a failing sample
// shows up in its load.
class FailingAudioEngine : public engine::AudioEngineNull
{
public:
    engine::AudioWorld* createWorld() override
    {
        failIf("createWorld", "XAudio2 error in CreateSubmixVoice");
        return new FailingWorld;
    }
    engine::AudioListener* createListener() override
    {
        failIf("createListener", "createListener failed");
        return new engine::AudioListenerNull;
    }
    engine::Sample* createSample() override { return new FailingSample; }
    void render(engine::AudioWorld*, engine::AudioListener*) override { failIf("render", "render failed"); }
};

engine::AudioEngine* createFailingAudioEngine()
{
    return new FailingAudioEngine;
}

engine::AudioEngine* createNullSinkAudioEngine()
{
    // The engine owns the sink from here on, through the unique_ptr.
    return new engine::AudioEngineXA2(std::unique_ptr<platform::audio::Sink>(new platform::audio::NullSink));
}

class AudioBindingTest : public BindingTest
{
protected:
    void SetUp() override
    {
        BindingTest::SetUp();
        // A slot left over from an earlier test would make the creation of the next engine or
        // world throw, so the set is emptied before anything is made.
        g_failing.clear();
        // Lua calls testAttachSource as a plain function without an object, so the fixture travels
        // along as the closure's first upvalue.
        lua_pushlightuserdata(L, this);
        lua_pushcclosure(L, testAttachSource, 1);
        lua_setglobal(L, "testAttachSource");
    }

    void TearDown() override
    {
        BindingTest::TearDown();
        g_failing.clear();
    }

    // The engine with the audio back end 3 made by create.
    void createEngine(engine::AudioEngine::Factory create)
    {
        // Must come before the create below, which finds the back end through this registration.
        engine::registerAudioEngineFactory(engine::AudioEngine::kXAudio2, create);
        ASSERT_EQ(run("engine = EngineSystems.create({audioEngine = 'xaudio2'}) audio = AudioEngine.active()"
                      " world = AudioWorld.create() listener = AudioListener.create()"),
                  "");
    }

    // testAttachSource(name, source): the source attached to the node of the C++-owned scene.
    static int testAttachSource(lua_State* L)
    {
        BindingTest* self = static_cast<BindingTest*>(lua_touserdata(L, lua_upvalueindex(1)));
        engine::SoundSource* source = checkObject<engine::SoundSource>(L, 2);
        // The node is one that Lua did not create, so getNode() later has to find its way from a
        // C++ node to the proxy that testNode('speaker') gives.
        static_cast<AudioBindingTest*>(self)->node(luaL_checkstring(L, 1))->setSoundSource(source);
        return 0;
    }
};

TEST_F(AudioBindingTest, EveryCallIntoTheEngineRaisesWhatItThrows)
{
    createEngine(createFailingAudioEngine);
    // Made while no slot fails, because several rows need a working world, source and sample.
    ASSERT_EQ(run("source = SoundSource.create(world) sample = Sample.load('a.wav')"), "");
    // Taken after the shared objects exist. At the end the number must be the same again, so
    // neither a throwing call nor its repetition leaves a proxy behind.
    const int proxies = countProxies(L);
    struct Row
    {
        const char* slot;
        const char* chunk;
        const char* text;
    };
    const Row rows[] = {
        {"render", "audio:render(world, listener)", "render failed"},
        {"createWorld", "return AudioWorld.create()", "XAudio2 error in CreateSubmixVoice"},
        {"createListener", "return AudioListener.create()", "createListener failed"},
        {"createSoundSource", "return SoundSource.create(world)", "createSoundSource failed"},
        {"play", "source:play(sample, false)", "XAudio2 error in CreateSourceVoice"},
        {"playStream", "source:playStream('music.ogg')", "Couldn't open Ogg Vorbis file"},
        {"load", "return Sample.load('b.wav')", "Failed to load sample from file b.wav"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.slot);
        // Names one slot at a time, so an error can come from that call only and not from a step
        // before it.
        g_failing = {row.slot};
        std::string error = run(row.chunk);
        EXPECT_NE(error.find(row.text), std::string::npos) << error;
        g_failing.clear();
        // The same chunk once more with nothing failing: an answer that does not begin with
        // "error:" shows that the exception left the objects usable.
        EXPECT_NE(evaluate(row.chunk).compare(0, 6, "error:"), 0);
        // The repeated chunk may have made a world, a listener, a source or a sample; those
        // proxies must go before the final count.
        ASSERT_EQ(run("collectgarbage() collectgarbage()"), "");
    }
    EXPECT_EQ(countProxies(L), proxies);
    // A failed load leaves nothing registered under its name.
    g_failing = {"load"};
    EXPECT_NE(run("Sample.load('c.wav')").find("Failed to load sample from file c.wav"), std::string::npos);
    EXPECT_EQ(evaluate("return Sample.getSampleByFilename('c.wav')"), "nil");
}

// The back end's own texts, from the XAudio2 engine over a sink nobody pumps.
TEST_F(AudioBindingTest, TheXAudio2BackEndTexts)
{
    testing_support::writeBinaryFile(m_files.file("stereo.wav"),
                                     testing_support::wavBytes(2, 22050, std::vector<int16_t>(200, 0)));
    testing_support::writeBinaryFile(m_files.file("mono.wav"),
                                     testing_support::wavBytes(1, 22050, std::vector<int16_t>(4000, 0)));
    std::string eightBit = testing_support::wavBytes(1, 22050, std::vector<int16_t>(100, 0));
    // In the common WAV header this is the low byte of a 16-bit field, so 16 becomes 8. The
    // samples stay 16 bits wide, and the load refuses the file for its header.
    eightBit[34] = 8;   // bits per sample
    testing_support::writeBinaryFile(m_files.file("eight.wav"), eightBit);
    m_files.write("notogg.ogg", "this is no Ogg Vorbis file at all, only text");
    createEngine(createNullSinkAudioEngine);
    // The first case makes the source that the later ones use. The same stereo file is refused
    // with true, as 3D sound, and plays with false. The start position reads back as exactly 1000
    // of the 4000 mono samples because nothing consumes any. The frame case leaves the source
    // alone, and the stop comes last.
    expectCases({
        {"never played", "source = SoundSource.create(world) return source:getState(), source:isPlaying()",
         "stopped, false"},
        {"stereo for 3D", "source:play(Sample.load('stereo.wav'), true)",
         "error: Trying to play non-mono 3D sound: stereo.wav"},
        {"stereo flat", "source:play(Sample.load('stereo.wav'), false) return source:getState()", "playing"},
        {"start sample", "source:play(Sample.load('mono.wav'), false, 1000) return source:getSamplePosition()",
         "1000"},
        {"start not a number", "source:play(Sample.load('mono.wav'), false, 'x')", "error: number expected"},
        {"8 bits", "Sample.load('eight.wav')", "error: Invalid bits per sample in file eight.wav"},
        {"not a stream", "source:playStream('notogg.ogg')", "error: Not an Ogg Vorbis file"},
        {"no file", "source:playStream('missing.ogg')", "error: missing.ogg"},
        {"frame", "audio:beginFrame() audio:render(world, listener) audio:endFrame()", ""},
        {"stop", "source:stop() return source:getState()", "stopped"},
    });
}

TEST_F(AudioBindingTest, SamplesSourcesAndNodes)
{
    // No audio engine is named, so this test runs on the null back end.
    ASSERT_EQ(run("engine = EngineSystems.create() world = AudioWorld.create()"), "");
    ASSERT_EQ(run("s1 = Sample.load('x.wav') s2 = Sample.load('x.wav')"), "");
    engine::Sample* sample = globalObject<engine::Sample>("s1");
    ASSERT_EQ(sample, globalObject<engine::Sample>("s2"));
    // The counts are kept by object address. The lookup gives a null pointer for an address
    // without a count, so it is checked before it is read.
    int* count = core::g_referenceCounts.find(reinterpret_cast<uintptr_t>(static_cast<void*>(sample)));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(*count, 2);
    // Each load makes its own proxy of the one sample, so == is false as well as rawequal, and the
    // name maps to the later proxy, s2. A texture loaded as 'tex.png' is not a Sample, so the
    // sample lookup answers nil. The null source ignores what is set: volume 0.5 reads 0 and pitch
    // 2 reads 1.
    expectCases({
        {"two proxies", "return s1 == s2, rawequal(s1, s2)", "false, false"},
        {"mapped proxy", "return Sample.getSampleByFilename('x.wav') == s2", "true"},
        {"never loaded", "return Sample.getSampleByFilename('y.wav')", "nil"},
        {"a texture of the name", "t = RenderableTexture.load('tex.png') return t ~= nil,"
                                  " Sample.getSampleByFilename('tex.png')",
         "true, nil"},
        {"no node", "src = SoundSource.create(world) return src:getNode()", "nil"},
        {"its node", "testAttachSource('speaker', src) return src:getNode() == testNode('speaker')", "true"},
        {"mute must be a boolean", "src:setMute(1)", "error: boolean expected, got number"},
        {"loop must be a boolean", "src.Loop = nil", "error: boolean expected, got nil"},
        {"null source", "src.Volume = 0.5 src:setPitch(2) return src:getState(), src.Volume, src:getPitch(),"
                        " src:getMute(), src.MinDistance, src:getSamplePosition()",
         "stopped, 0, 1, false, 0, 0"},
        {"wrong classes", "SoundSource.create(src)", "error: AudioWorld expected"},
        {"render needs a listener", "AudioEngine.active():render(world, world)", "error: AudioListener expected"},
        {"play needs a sample", "src:play(world, true)", "error: Sample expected"},
    });
    // The node's scene goes before the state: the source lets go of it.
    node("speaker")->setSoundSource(nullptr);
}

} // namespace
