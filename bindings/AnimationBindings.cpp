// Animation, AnimationController and AnimationState: clips with events, controllers that play
// named states of clips on a bound node tree, and the states themselves.
#include "bindings/ClassTables.h"
#include "bindings/EngineGlue.h"

namespace {

using engine::Animation;
using engine::AnimationController;
using engine::AnimationState;

// ---- Animation ----

// A cached clip gets a proxy of its own with its own count, like a new one.
int animationLoad(lua_State* L)
{
    // The name is checked before the load starts, so a bad argument leaves no clip without a
    // proxy.
    pushNewProxy<Animation>(L, Animation::load(luaL_checkstring(L, 1)));
    return 1;
}

// The bare check makes a wrong first argument the first error reported. The clip is looked up
// again at the end because luaL_checkstring may turn a number into a string, which allocates and
// can run finalisers.
int animationAddEvent(lua_State* L)
{
    checkObject<Animation>(L, 1);
    float time = checkFloat(L, 2);
    const char* name = luaL_checkstring(L, 3);
    checkObject<Animation>(L, 1)->addEvent(time, name);
    return 0;
}

int animationRemoveEvents(lua_State* L)
{
    checkObject<Animation>(L, 1)->removeEvents();
    return 0;
}

// ---- AnimationController ----

AnimationController* controller(lua_State* L)
{
    // Looks the object up afresh on each call. The functions below use it bare as an argument
    // check, then call it again once their strings are read, so no pointer is held across a step
    // that may collect garbage.
    return checkObject<AnimationController>(L, 1);
}

int controllerCreate(lua_State* L)
{
    pushNewObject<AnimationController>(L, new AnimationController);
    return 1;
}

int controllerBind(lua_State* L)
{
    AnimationController* c = controller(L);
    c->bind(checkObject<engine::Node>(L, 2));
    return 0;
}

// Both objects are checked in argument order before the name, then fetched again for the call
// itself.
int controllerAddClip(lua_State* L)
{
    controller(L);
    checkObject<Animation>(L, 2);
    const char* name = luaL_checkstring(L, 3);
    controller(L)->addClip(checkObject<Animation>(L, 2), name);
    return 0;
}

// The engine stops the layer before it looks for the name.
int controllerPlay(lua_State* L)
{
    controller(L);
    // The text belongs to the Lua string at index 2, which stays on the stack for the whole call,
    // so it is still valid in the error message.
    const char* name = luaL_checkstring(L, 2);
    bool loop = optBool(L, 3, false);
    int layer = optInt32(L, 4, 0);
    // A refusal by the engine becomes a Lua error and not a false result. luaL_error does not
    // return, so the line after it is reached on success only.
    if (!controller(L)->play(name, loop, layer))
        luaL_error(L, "invalid animation state %s", name);
    return 0;
}

// The duration is required and comes before the optional arguments, so loop and layer are
// arguments 4 and 5 here, against 3 and 4 in play.
int controllerCrossfade(lua_State* L)
{
    controller(L);
    const char* name = luaL_checkstring(L, 2);
    float duration = checkFloat(L, 3);
    bool loop = optBool(L, 4, false);
    int layer = optInt32(L, 5, 0);
    if (!controller(L)->crossfade(name, duration, loop, layer))
        luaL_error(L, "invalid animation state %s", name);
    return 0;
}

int controllerStop(lua_State* L)
{
    controller(L)->stop();
    return 0;
}

int controllerIsPlaying(lua_State* L)
{
    controller(L);
    // An explicit nil counts as no name, so isPlaying(nil) asks about the controller as a whole.
    if (lua_isnoneornil(L, 2)) {
        lua_pushboolean(L, controller(L)->isPlaying());
        return 1;
    }
    const char* name = luaL_checkstring(L, 2);
    lua_pushboolean(L, controller(L)->isPlaying(name));
    return 1;
}

// By index from 1, checked here (the engine's lookup by index does not), or by name.
int controllerGetAnimationState(lua_State* L)
{
    controller(L);
    // The type is tested before luaL_checkstring, which would also accept a number and convert it
    // in place. A string such as "1" is therefore a name, not an index.
    if (lua_type(L, 2) == LUA_TNUMBER) {
        AnimationController* c = controller(L);
        // The range is checked in 64 bits, before the cast to int. Index 4294967297 is refused
        // here; cast first, 4294967296 would typically become 0 and give the first state. With
        // three states, 1 to 3 pass and become 0 to 2.
        int64_t index = checkInt64(L, 2);
        if (index < 1 || index > c->getNumAnimationStates())
            luaL_error(L, "invalid animation state index");
        HandleValue<AnimationState>::push(L, c->getAnimationState(static_cast<int>(index - 1)));
        return 1;
    }
    const char* name = luaL_checkstring(L, 2);
    // The result of the lookup is pushed as it comes; unlike play, this function raises no error
    // of its own for a name that is not found.
    HandleValue<AnimationState>::push(L, controller(L)->getAnimationState(name));
    return 1;
}

// The count is also the highest index that getAnimationState accepts.
int controllerGetAnimationStateCount(lua_State* L)
{
    lua_pushnumber(L, controller(L)->getNumAnimationStates());
    return 1;
}

int controllerSample(lua_State* L)
{
    controller(L)->sample();
    return 0;
}

int controllerAdvance(lua_State* L)
{
    AnimationController* c = controller(L);
    // The events this step fires are the ones getEvents reports afterwards.
    c->advance(checkFloat(L, 2));
    return 0;
}

int controllerUpdate(lua_State* L)
{
    AnimationController* c = controller(L);
    c->update(checkFloat(L, 2));
    return 0;
}

// The names of the last advance's events in order, or nil for none. The names are pushed from
// the controller's memory, so the controller is held for the call.
int controllerGetEvents(lua_State* L)
{
    AnimationController* c = controller(L);
    // Creating the table and pushing strings allocate, so a finaliser may run in the loop. Without
    // the hold it could drop the last count while events still refers into the controller.
    KeepAlive<AnimationController> hold(c);
    const core::Array<engine::AnimationEvent>& events = c->getFiredEvents();
    // A script has to test for nil before it walks the result, as no empty table is returned.
    if (events.empty()) {
        lua_pushnil(L);
        return 1;
    }
    int n = events.size();
    lua_createtable(L, n, 0);
    for (int i = 0; i < n; ++i) {
        pushText(L, events[i].name);
        // The name is on top and the table just below it, hence -2. The call pops the name,
        // leaving the table on top for the next round. Events 0, 1 and 2 get keys 1, 2 and 3.
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

// ---- AnimationState ----

// Returns its argument dt.
int stateAdvance(lua_State* L)
{
    AnimationState* state = checkObject<AnimationState>(L, 1);
    float dt = checkFloat(L, 2);
    state->advance(dt);
    // This is the argument after rounding to float, not the state's new time: 0.1 comes back as
    // about 0.100000001.
    lua_pushnumber(L, dt);
    return 1;
}

} // namespace

// Plain getters and setters are generated from the member pointer and a value type that converts
// the argument or result. The pair of null pointers ends the list and must stay last.
const luaL_Reg kAnimationFunctions[] = {
    {"load", guarded<animationLoad>},
    {"setName", guarded<callSetter<StringValue, &Animation::setName>>},
    {"getName", guarded<callGetter<StringValue, &Animation::getName>>},
    {"setFramesPerSecond", guarded<callSetter<FloatValue, &Animation::setFramesPerSecond>>},
    {"getFramesPerSecond", guarded<callGetter<FloatValue, &Animation::getFramesPerSecond>>},
    {"setFrameCount", guarded<callSetter<Int32Value, &Animation::setFrameCount>>},
    {"getFrameCount", guarded<callGetter<Int32Value, &Animation::getFrameCount>>},
    {"getLength", guarded<callGetter<FloatValue, &Animation::getLength>>},
    {"getFilename", guarded<callGetter<StringValue, &Animation::getFileName>>},
    {"addEvent", guarded<animationAddEvent>},
    {"removeEvents", guarded<animationRemoveEvents>},
    {nullptr, nullptr},
};

// Each name here matches a get function in the table above. Length has no setter there, so it can
// only be read.
const char* kAnimationProperties[] = {"Name", "FramesPerSecond", "FrameCount", "Length", nullptr};

// The strings are the names scripts use. All entries go through guarded, and a new one should too.
const luaL_Reg kAnimationControllerFunctions[] = {
    {"create", guarded<controllerCreate>},
    {"bind", guarded<controllerBind>},
    {"addClip", guarded<controllerAddClip>},
    {"play", guarded<controllerPlay>},
    {"crossfade", guarded<controllerCrossfade>},
    {"stop", guarded<controllerStop>},
    {"isPlaying", guarded<controllerIsPlaying>},
    {"getAnimationState", guarded<controllerGetAnimationState>},
    {"getAnimationStateCount", guarded<controllerGetAnimationStateCount>},
    {"sample", guarded<controllerSample>},
    {"advance", guarded<controllerAdvance>},
    {"update", guarded<controllerUpdate>},
    {"getEvents", guarded<controllerGetEvents>},
    {nullptr, nullptr},
};

// There is no create here: scripts get states from the controller's getAnimationState. The
// animation is taken as ObjectValue but returned as HandleValue, so the two entries are not
// symmetrical.
const luaL_Reg kAnimationStateFunctions[] = {
    {"setAnimation", guarded<callSetter<ObjectValue<Animation>, &AnimationState::setAnimation>>},
    {"getAnimation", guarded<callGetter<HandleValue<Animation>, &AnimationState::getAnimation>>},
    {"getName", guarded<callGetter<StringValue, &AnimationState::getName>>},
    {"setLayer", guarded<callSetter<Int32Value, &AnimationState::setLayer>>},
    {"getLayer", guarded<callGetter<Int32Value, &AnimationState::getLayer>>},
    {"setTime", guarded<callSetter<FloatValue, &AnimationState::setTime>>},
    {"getTime", guarded<callGetter<FloatValue, &AnimationState::getTime>>},
    {"setWeight", guarded<callSetter<FloatValue, &AnimationState::setWeight>>},
    {"getWeight", guarded<callGetter<FloatValue, &AnimationState::getWeight>>},
    {"setSpeed", guarded<callSetter<FloatValue, &AnimationState::setSpeed>>},
    {"getSpeed", guarded<callGetter<FloatValue, &AnimationState::getSpeed>>},
    {"setLoop", guarded<callSetter<BoolValue, &AnimationState::setLoop>>},
    {"getLoop", guarded<callGetter<BoolValue, &AnimationState::getLoop>>},
    {"setEnabled", guarded<callSetter<BoolValue, &AnimationState::setEnabled>>},
    {"getEnabled", guarded<callGetter<BoolValue, &AnimationState::getEnabled>>},
    {"advance", guarded<stateAdvance>},
    {nullptr, nullptr},
};

// Name has a getter only; the others have both functions above. The closing null pointer ends the
// list.
const char* kAnimationStateProperties[] = {"Animation", "Name", "Layer", "Time", "Weight", "Speed", "Loop", "Enabled",
                                           nullptr};
