// Audio: the current engine with the frame protocol, worlds, listeners (nodes), samples and
// sound sources. Booleans must be Lua booleans.
#include "bindings/ClassTables.h"
#include "bindings/EngineGlue.h"
#include "core/src/FileResource"

namespace {

using engine::AudioEngine;
using engine::AudioListener;
using engine::AudioWorld;
using engine::Sample;
using engine::SoundSource;

// The numbers have to agree with what SoundSource::getState returns, since sourceGetState looks
// its result up here: a state of 1 reaches Lua as "stopped". The null name ends the table; its 0
// is no second entry for "playing".
const EnumEntry kStates[] = {
    {"playing", 0},
    {"stopped", 1},
    {"finished", 2},
    {nullptr, 0},
};

// Reads the global anew on each call, so a script that creates a world or a listener gets the
// engine current at that moment.
AudioEngine* currentAudioEngine(lua_State* L)
{
    // luaL_error does not return, so the line after it is reached only with a non-null engine.
    if (!engine::g_currentAudioEngine)
        luaL_error(L, "audio engine not initialized");
    return engine::g_currentAudioEngine;
}

// The sound source methods take their object from argument 1, the self of a Lua method call.
SoundSource* source(lua_State* L)
{
    return checkObject<SoundSource>(L, 1);
}

// ---- AudioEngine ----

int engineBeginFrame(lua_State* L)
{
    checkObject<AudioEngine>(L, 1)->beginFrame();
    return 0;
}

// Both the world and the listener are checked before the engine is touched, so a wrong argument
// raises its error with nothing rendered.
int engineRender(lua_State* L)
{
    AudioEngine* audio = checkObject<AudioEngine>(L, 1);
    AudioWorld* world = checkObject<AudioWorld>(L, 2);
    AudioListener* listener = checkObject<AudioListener>(L, 3);
    audio->render(world, listener);
    return 0;
}

int engineEndFrame(lua_State* L)
{
    checkObject<AudioEngine>(L, 1)->endFrame();
    return 0;
}

// ---- AudioWorld, AudioListener ----

int worldCreate(lua_State* L)
{
    // The engine is looked up first: without one the error is raised before any world exists.
    pushNewObject<AudioWorld>(L, currentAudioEngine(L)->createWorld());
    return 1;
}

int listenerCreate(lua_State* L)
{
    pushNewObject<AudioListener>(L, currentAudioEngine(L)->createListener());
    return 1;
}

// ---- Sample ----

// A new proxy with one more count on every call, also for a sample loaded before.
int sampleLoad(lua_State* L)
{
    pushNewProxy<Sample>(L, Sample::load(luaL_checkstring(L, 1)));
    return 1;
}

// Samples only: a texture or a model of that name is none.
int sampleGetSampleByFilename(lua_State* L)
{
    pushObject<Sample>(L, core::FileResource::find<Sample>(luaL_checkstring(L, 1)));
    return 1;
}

// ---- SoundSource ----

int sourceCreate(lua_State* L)
{
    // Argument 1 is the world that makes the source, not a source, so the source helper does not
    // fit here.
    pushNewObject<SoundSource>(L, checkObject<AudioWorld>(L, 1)->createSoundSource());
    return 1;
}

// Lua passes the source, the sample, a boolean for positional sound and, optionally, the sample to
// start at. All four are read before play is called.
int sourcePlay(lua_State* L)
{
    SoundSource* s = source(L);
    Sample* sample = checkObject<Sample>(L, 2);
    bool positional = BoolValue::check(L, 3);
    // The argument count decides, not the value: with three arguments playback starts at 0, while
    // an explicit nil in fourth place makes the count 4 and goes to checkInt32 instead of taking
    // the default.
    int startSample = lua_gettop(L) >= 4 ? checkInt32(L, 4) : 0;
    s->play(sample, positional, startSample);
    return 0;
}

// The name may be a number turned into text, which allocates: the source is fetched again.
int sourcePlayStream(lua_State* L)
{
    // Checks the object before the name, so a wrong self is reported as argument 1. The result is
    // dropped on purpose, because a pointer kept from here would be held across the possible
    // allocation on the next line.
    source(L);
    // The characters belong to the Lua string at index 2, which stays on the stack until the
    // function returns, so the pointer holds through the playStream call.
    const char* file = luaL_checkstring(L, 2);
    source(L)->playStream(file);
    return 0;
}

int sourceStop(lua_State* L)
{
    source(L)->stop();
    return 0;
}

int sourceIsPlaying(lua_State* L)
{
    lua_pushboolean(L, source(L)->isPlaying());
    return 1;
}

int sourceGetState(lua_State* L)
{
    // Turns the engine's number into its name in kStates, so scripts compare strings such as
    // "finished".
    lua_pushstring(L, enumName(kStates, source(L)->getState()));
    return 1;
}

// The node's proxy, borrowed; nil when the source is attached to none.
int sourceGetNode(lua_State* L)
{
    pushNode(source(L)->getNode(), L);
    return 1;
}

} // namespace

// The pair of nulls ends the list, as luaL_Reg arrays are read up to a null name. "active" is
// given the address of the global, not its value, so it can follow a change of engine.
const luaL_Reg kAudioEngineFunctions[] = {
    {"active", guarded<pushActive<AudioEngine, &engine::g_currentAudioEngine>>},
    {"beginFrame", guarded<engineBeginFrame>},
    {"render", guarded<engineRender>},
    {"endFrame", guarded<engineEndFrame>},
    {nullptr, nullptr},
};
// Counts the named entries plus the terminator, here 4 + 1 = 5. Adding or removing a binding fails
// to compile until the number and the message are changed with it.
static_assert(sizeof(kAudioEngineFunctions) / sizeof(kAudioEngineFunctions[0]) == 4 + 1, "AudioEngine has 4 entries");

const luaL_Reg kAudioWorldFunctions[] = {
    {"create", guarded<worldCreate>},
    {"setVolume", guarded<callSetter<FloatValue, &AudioWorld::setVolume>>},
    {"getVolume", guarded<callGetter<FloatValue, &AudioWorld::getVolume>>},
    {nullptr, nullptr},
};
static_assert(sizeof(kAudioWorldFunctions) / sizeof(kAudioWorldFunctions[0]) == 3 + 1, "AudioWorld has 3 entries");

const luaL_Reg kAudioListenerFunctions[] = {
    {"create", guarded<listenerCreate>},
    {"setVolume", guarded<callSetter<FloatValue, &AudioListener::setVolume>>},
    {"getVolume", guarded<callGetter<FloatValue, &AudioListener::getVolume>>},
    {nullptr, nullptr},
};
static_assert(sizeof(kAudioListenerFunctions) / sizeof(kAudioListenerFunctions[0]) == 3 + 1, "AudioListener has 3 entries");

const luaL_Reg kSampleFunctions[] = {
    {"load", guarded<sampleLoad>},
    {"getSampleByFilename", guarded<sampleGetSampleByFilename>},
    {nullptr, nullptr},
};
static_assert(sizeof(kSampleFunctions) / sizeof(kSampleFunctions[0]) == 2 + 1, "Sample has 2 entries");

// Plain setters and getters are built from member pointers, with the value type choosing how the
// argument is checked and pushed. Handwritten functions remain where there are several arguments,
// an enum name or a node to push.
const luaL_Reg kSoundSourceFunctions[] = {
    {"create", guarded<sourceCreate>},
    {"play", guarded<sourcePlay>},
    {"playStream", guarded<sourcePlayStream>},
    {"stop", guarded<sourceStop>},
    {"isPlaying", guarded<sourceIsPlaying>},
    {"setVolume", guarded<callSetter<FloatValue, &SoundSource::setVolume>>},
    {"getVolume", guarded<callGetter<FloatValue, &SoundSource::getVolume>>},
    {"setMute", guarded<callSetter<BoolValue, &SoundSource::setMute>>},
    {"getMute", guarded<callGetter<BoolValue, &SoundSource::getMute>>},
    {"setMinDistance", guarded<callSetter<FloatValue, &SoundSource::setMinDistance>>},
    {"getMinDistance", guarded<callGetter<FloatValue, &SoundSource::getMinDistance>>},
    {"setMaxDistance", guarded<callSetter<FloatValue, &SoundSource::setMaxDistance>>},
    {"getMaxDistance", guarded<callGetter<FloatValue, &SoundSource::getMaxDistance>>},
    {"setPitch", guarded<callSetter<FloatValue, &SoundSource::setPitch>>},
    {"getPitch", guarded<callGetter<FloatValue, &SoundSource::getPitch>>},
    {"setLoop", guarded<callSetter<BoolValue, &SoundSource::setLoop>>},
    {"getLoop", guarded<callGetter<BoolValue, &SoundSource::getLoop>>},
    {"getSamplePosition", guarded<callGetter<Int32Value, &SoundSource::getSamplePosition>>},
    {"getState", guarded<sourceGetState>},
    {"getNode", guarded<sourceGetNode>},
    {nullptr, nullptr},
};
static_assert(sizeof(kSoundSourceFunctions) / sizeof(kSoundSourceFunctions[0]) == 20 + 1, "SoundSource has 20 entries");

// Each name here has a set and a get entry in the table above, such as setVolume and getVolume for
// "Volume". The null ends the list, which carries no length.
const char* kSoundSourceProperties[] = {"Volume", "MinDistance", "MaxDistance", "Loop", nullptr};
