// ParticleEntity, ParticleSystem and ParticleEmitter: entities that run a system on their node
// when the script updates them, shared lists of emitters, and the emitters' parameter records.
#include "bindings/ClassTables.h"
#include "bindings/EngineGlue.h"

namespace {

using engine::ParticleEmitter;
using engine::ParticleEntity;
using engine::ParticleRange;
using engine::ParticleSystem;

// The words are matched as written here and come back the same from getEmitterShape, so renaming
// one changes what scripts must pass and what they compare against.
const EnumEntry kEmitterShapes[] = {
    {"BoxShape", ParticleEmitter::BoxShape},
    {"MeshShape", ParticleEmitter::MeshShape},
    {nullptr, 0},
};

// The emitter's own words, not the materials' blend modes.
const EnumEntry kEmitterBlendModes[] = {
    {"Translucent", ParticleEmitter::Translucent},
    {"Additive", ParticleEmitter::Additive},
    {nullptr, 0},
};

// A table {first, second} in; a new plain table out.
struct RangeValue
{
    // The index is left unnamed because checkRange gets only the state and finds the table by
    // itself. The type therefore suits setters whose value sits where checkRange looks, not a
    // range at some other argument.
    static ParticleRange check(lua_State* L, int)
    {
        float values[2];
        checkRange(L, values);
        ParticleRange range;
        range.min = values[0];
        range.max = values[1];
        return range;
    }
    static void push(lua_State* L, const ParticleRange& range)
    {
        // The table is a copy with min at 1 and max at 2, the order that check reads, so a result
        // can go straight back to a setter. Changing an entry of it does not reach the emitter:
        // after editing the table from getSize, a script has to call setSize with it.
        lua_createtable(L, 2, 0);
        lua_pushnumber(L, range.min);
        lua_rawseti(L, -2, 1);
        lua_pushnumber(L, range.max);
        lua_rawseti(L, -2, 2);
    }
};

// An object of class U or nil (or nothing); any other value is the type error naming U.
template <typename U>
struct ObjectOrNilValue : HandleValue<U>
{
    // Hides the check of HandleValue while push is inherited. Both are static, so nothing is
    // chosen at run time: a binding accepts nil this way only if it names ObjectOrNilValue itself.
    // Nothing and nil both become a null pointer, and other values get the full class check.
    static U* check(lua_State* L, int index) { return lua_isnoneornil(L, index) ? nullptr : checkObject<U>(L, index); }
};

// The member pointer carries the class and the field's type, so one argument is enough to bind a
// range. This and setRange serve the spray angle, velocity, lifetime and size.
template <auto member>
int getRange(lua_State* L) { return getField<RangeValue, member>(L); }
template <auto member>
int setRange(lua_State* L) { return setField<RangeValue, member>(L); }

// ---- ParticleEmitter ----

ParticleEmitter* emitter(lua_State* L)
{
    return checkObject<ParticleEmitter>(L, 1);
}

int createEmitter(lua_State* L)
{
    pushNewObject<ParticleEmitter>(L, new ParticleEmitter());
    return 1;
}

// Index 0..3 at the argument; anything else is the argument error "invalid color index".
int checkColorIndex(lua_State* L, int index)
{
    int32_t key = checkInt32(L, index);
    // The test must come before the key is used, as setColor and getColor index m_color with it
    // directly. The error names the argument the caller passed in, which is 2 for both.
    if (key < 0 || key >= ParticleEmitter::kColorKeys)
        luaL_argerror(L, index, "invalid color index");
    return key;
}

// A leading number is the colour index and the colour follows; otherwise colour 0.
int setColor(lua_State* L)
{
    emitter(L);
    int key = 0;
    int at = 2;
    // A colour given as plain numbers needs its index in front, since the first number is always
    // taken as the index: (0, 1, 0.5, 0) stores (1, 0.5, 0) in colour 0, and (2, v) stores the
    // vector v in colour 2. A vector alone is read from argument 2 into colour 0.
    if (lua_type(L, 2) == LUA_TNUMBER) {
        key = checkColorIndex(L, 2);
        at = 3;
    }
    core::Vec3 color;
    checkVec3OrNumbers(L, color, at);
    // Fetched again because reading the vector may run script code, and a pointer taken before
    // that might no longer be valid. The emitter changes only here, after both the index and the
    // colour have passed.
    emitter(L)->m_color[key] = color;
    return 0;
}

int getColor(lua_State* L)
{
    emitter(L);
    // Nothing and nil both mean colour 0, the one that setColor writes when it gets no index.
    int key = lua_isnoneornil(L, 2) ? 0 : checkColorIndex(L, 2);
    // A copy, so that making the vector, which allocates, doesn't read from an emitter that a
    // finaliser has just disposed.
    core::Vec3 color = emitter(L)->m_color[key];
    pushVec3(color, L);
    return 1;
}

// ---- ParticleSystem ----

ParticleSystem* particleSystem(lua_State* L)
{
    return checkObject<ParticleSystem>(L, 1);
}

int createSystem(lua_State* L)
{
    pushNewObject<ParticleSystem>(L, new ParticleSystem());
    return 1;
}

int updateTimeStamp(lua_State* L)
{
    particleSystem(L)->updateTimeStamp();
    return 0;
}

int clear(lua_State* L)
{
    particleSystem(L)->clear();
    return 0;
}

int addParticleEmitter(lua_State* L)
{
    ParticleSystem* system = particleSystem(L);
    // The emitter is checked while the arguments of the call are evaluated, so a wrong object
    // raises before the list is touched. Nil is refused too.
    system->addParticleEmitter(checkObject<ParticleEmitter>(L, 2));
    return 0;
}

int removeParticleEmitter(lua_State* L)
{
    ParticleSystem* system = particleSystem(L);
    system->removeParticleEmitter(checkObject<ParticleEmitter>(L, 2));
    return 0;
}

// ---- ParticleEntity ----

ParticleEntity* entity(lua_State* L)
{
    return checkObject<ParticleEntity>(L, 1);
}

// A given argument, nil included, must be a system.
int createEntity(lua_State* L)
{
    // The argument count tells "left out" from nil: create() has a count of 0 and makes an entity
    // without a system, while create(nil) has a count of 1 and fails the class check.
    // lua_isnoneornil would treat the two alike.
    ParticleSystem* system = lua_gettop(L) >= 1 ? checkObject<ParticleSystem>(L, 1) : nullptr;
    pushNewObject<ParticleEntity>(L, new ParticleEntity(system));
    return 1;
}

int setParticleSystem(lua_State* L)
{
    ParticleEntity* e = entity(L);
    // Needs a real system, unlike setMesh, setSkeleton and setHeightmap in the table below, which
    // take nil. An entity that has a system can be given another one here, but not none.
    e->setParticleSystem(checkObject<ParticleSystem>(L, 2));
    return 0;
}

int isAlive(lua_State* L)
{
    lua_pushboolean(L, entity(L)->isAlive());
    return 1;
}

int reset(lua_State* L)
{
    entity(L)->reset();
    return 0;
}

int start(lua_State* L)
{
    entity(L)->start();
    return 0;
}

int stop(lua_State* L)
{
    entity(L)->stop();
    return 0;
}

int update(lua_State* L)
{
    entity(L);
    float dt = checkFloat(L, 2);
    // Optional, false when left out. It is read before the entity is fetched for use, so all
    // argument errors come before the one about the node.
    bool skip = optBool(L, 3, false);
    ParticleEntity* e = entity(L);
    // The system runs on the entity's node, so an entity that hangs on none is a script error and
    // not a silent no-op. luaL_error does not return; the return in front of it just ends the path
    // for the compiler.
    if (!e->getNode())
        return luaL_error(L, "particle system is not attached to a node");
    e->update(dt, skip);
    return 0;
}

} // namespace

// Mesh, skeleton and heightmap go through the entity's own set and get methods, so whatever the
// class does on a change still happens; the float entries write their fields directly. The setters
// use ObjectOrNilValue to let nil through, and the getters need no more than the push of
// HandleValue.
const luaL_Reg kParticleEntityFunctions[] = {
    {"create", guarded<createEntity>},
    {"setParticleSystem", guarded<setParticleSystem>},
    {"setMesh", guarded<callSetter<ObjectOrNilValue<engine::MeshCDF>, &ParticleEntity::setMesh>>},
    {"getMesh", guarded<callGetter<HandleValue<engine::MeshCDF>, &ParticleEntity::getMesh>>},
    {"setSkeleton", guarded<callSetter<ObjectOrNilValue<engine::Skeleton>, &ParticleEntity::setSkeleton>>},
    {"getSkeleton", guarded<callGetter<HandleValue<engine::Skeleton>, &ParticleEntity::getSkeleton>>},
    {"setHeightmap", guarded<callSetter<ObjectOrNilValue<engine::RenderableTexture>, &ParticleEntity::setHeightmap>>},
    {"getHeightmap", guarded<callGetter<HandleValue<engine::RenderableTexture>, &ParticleEntity::getHeightmap>>},
    {"setGroundPlaneY", guarded<setFloat<&ParticleEntity::m_groundPlaneY>>},
    {"getGroundPlaneY", guarded<getFloat<&ParticleEntity::m_groundPlaneY>>},
    {"setOpacity", guarded<setFloat<&ParticleEntity::m_opacity>>},
    {"getOpacity", guarded<getFloat<&ParticleEntity::m_opacity>>},
    {"setDistanceFadeStart", guarded<setFloat<&ParticleEntity::m_distanceFadeStart>>},
    {"getDistanceFadeStart", guarded<getFloat<&ParticleEntity::m_distanceFadeStart>>},
    {"setDistanceFadeEnd", guarded<setFloat<&ParticleEntity::m_distanceFadeEnd>>},
    {"getDistanceFadeEnd", guarded<getFloat<&ParticleEntity::m_distanceFadeEnd>>},
    {"isAlive", guarded<isAlive>},
    {"reset", guarded<reset>},
    {"start", guarded<start>},
    {"stop", guarded<stop>},
    {"update", guarded<update>},
    {nullptr, nullptr},
};

// These are plain calls on the system, with no get and set pairs. Emitters are added and removed
// as objects, not by index, so a script keeps the emitter it wants to remove later.
const luaL_Reg kParticleSystemFunctions[] = {
    {"create", guarded<createSystem>},
    {"updateTimeStamp", guarded<updateTimeStamp>},
    {"clear", guarded<clear>},
    {"addParticleEmitter", guarded<addParticleEmitter>},
    {"removeParticleEmitter", guarded<removeParticleEmitter>},
    {nullptr, nullptr},
};

// Most entries bind a field directly, and the template fixes how the value is read and pushed. A
// setter and its getter must name the same field, and for enums the same word table. Texture mixes
// two templates on one field: the setter uses ObjectOrNilValue to accept nil, the getter is the
// ordinary handle one. Color has functions of its own because m_color is an array and needs a key.
const luaL_Reg kParticleEmitterFunctions[] = {
    {"create", guarded<createEmitter>},
    {"setEmitterShape", guarded<setEnum<&ParticleEmitter::m_emitterShape, kEmitterShapes>>},
    {"getEmitterShape", guarded<getEnum<&ParticleEmitter::m_emitterShape, kEmitterShapes>>},
    {"setEmissionRate", guarded<setFloat<&ParticleEmitter::m_emissionRate>>},
    {"getEmissionRate", guarded<getFloat<&ParticleEmitter::m_emissionRate>>},
    {"setEmissionTime", guarded<setFloat<&ParticleEmitter::m_emissionTime>>},
    {"getEmissionTime", guarded<getFloat<&ParticleEmitter::m_emissionTime>>},
    {"setMaxParticles", guarded<setInt32<&ParticleEmitter::m_maxParticles>>},
    {"getMaxParticles", guarded<getInt32<&ParticleEmitter::m_maxParticles>>},
    {"setSpawnBurst", guarded<setBool<&ParticleEmitter::m_spawnBurst>>},
    {"getSpawnBurst", guarded<getBool<&ParticleEmitter::m_spawnBurst>>},
    {"setSprayAngle", guarded<setRange<&ParticleEmitter::m_sprayAngle>>},
    {"getSprayAngle", guarded<getRange<&ParticleEmitter::m_sprayAngle>>},
    {"setBoxMin", guarded<setVec3<&ParticleEmitter::m_boxMin>>},
    {"getBoxMin", guarded<getVec3<&ParticleEmitter::m_boxMin>>},
    {"setBoxMax", guarded<setVec3<&ParticleEmitter::m_boxMax>>},
    {"getBoxMax", guarded<getVec3<&ParticleEmitter::m_boxMax>>},
    {"setVelocity", guarded<setRange<&ParticleEmitter::m_velocity>>},
    {"getVelocity", guarded<getRange<&ParticleEmitter::m_velocity>>},
    {"setTexture", guarded<setField<ObjectOrNilValue<engine::RenderableTexture>, &ParticleEmitter::m_texture>>},
    {"getTexture", guarded<getHandle<&ParticleEmitter::m_texture>>},
    {"setFrameRate", guarded<setFloat<&ParticleEmitter::m_frameRate>>},
    {"getFrameRate", guarded<getFloat<&ParticleEmitter::m_frameRate>>},
    {"setFrameSize", guarded<setInt32<&ParticleEmitter::m_frameSize>>},
    {"getFrameSize", guarded<getInt32<&ParticleEmitter::m_frameSize>>},
    {"setFrameCount", guarded<setInt32<&ParticleEmitter::m_frameCount>>},
    {"getFrameCount", guarded<getInt32<&ParticleEmitter::m_frameCount>>},
    {"setLifetime", guarded<setRange<&ParticleEmitter::m_lifetime>>},
    {"getLifetime", guarded<getRange<&ParticleEmitter::m_lifetime>>},
    {"setColor", guarded<setColor>},
    {"getColor", guarded<getColor>},
    {"setColorAnimation", guarded<setBool<&ParticleEmitter::m_colorAnimation>>},
    {"getColorAnimation", guarded<getBool<&ParticleEmitter::m_colorAnimation>>},
    {"setOpacity", guarded<setFloat<&ParticleEmitter::m_opacity>>},
    {"getOpacity", guarded<getFloat<&ParticleEmitter::m_opacity>>},
    {"setFadeIn", guarded<setFloat<&ParticleEmitter::m_fadeIn>>},
    {"getFadeIn", guarded<getFloat<&ParticleEmitter::m_fadeIn>>},
    {"setFadeOut", guarded<setFloat<&ParticleEmitter::m_fadeOut>>},
    {"getFadeOut", guarded<getFloat<&ParticleEmitter::m_fadeOut>>},
    {"setSize", guarded<setRange<&ParticleEmitter::m_size>>},
    {"getSize", guarded<getRange<&ParticleEmitter::m_size>>},
    {"setGravity", guarded<setVec3<&ParticleEmitter::m_gravity>>},
    {"getGravity", guarded<getVec3<&ParticleEmitter::m_gravity>>},
    {"setAirResistance", guarded<setFloat<&ParticleEmitter::m_airResistance>>},
    {"getAirResistance", guarded<getFloat<&ParticleEmitter::m_airResistance>>},
    {"setRotationSpeed", guarded<setFloat<&ParticleEmitter::m_rotationSpeed>>},
    {"getRotationSpeed", guarded<getFloat<&ParticleEmitter::m_rotationSpeed>>},
    {"setRandomInitialRotation", guarded<setBool<&ParticleEmitter::m_randomInitialRotation>>},
    {"getRandomInitialRotation", guarded<getBool<&ParticleEmitter::m_randomInitialRotation>>},
    {"setBlendMode", guarded<setEnum<&ParticleEmitter::m_blendMode, kEmitterBlendModes>>},
    {"getBlendMode", guarded<getEnum<&ParticleEmitter::m_blendMode, kEmitterBlendModes>>},
    {"setObjectSpace", guarded<setBool<&ParticleEmitter::m_objectSpace>>},
    {"getObjectSpace", guarded<getBool<&ParticleEmitter::m_objectSpace>>},
    {"setClampToGroundPlane", guarded<setBool<&ParticleEmitter::m_clampToGroundPlane>>},
    {"getClampToGroundPlane", guarded<getBool<&ParticleEmitter::m_clampToGroundPlane>>},
    {"setDepthBias", guarded<setFloat<&ParticleEmitter::m_depthBias>>},
    {"getDepthBias", guarded<getFloat<&ParticleEmitter::m_depthBias>>},
    {nullptr, nullptr},
};

// Mesh and Skeleton are listed without accessors, so using them raises the framework's error.
const char* kParticleEmitterProperties[] = {
    "EmitterShape", "EmissionRate", "EmissionTime", "MaxParticles", "SpawnBurst", "SprayAngle",
    "BoxMin", "BoxMax", "Mesh", "Skeleton", "Velocity", "Texture", "FrameRate", "FrameSize",
    "FrameCount", "Lifetime", "Color", "ColorAnimation", "Opacity", "FadeIn", "FadeOut", "Size",
    "Gravity", "AirResistance", "RotationSpeed", "RandomInitialRotation", "BlendMode",
    "ObjectSpace", "ClampToGroundPlane", "DepthBias", nullptr,
};
