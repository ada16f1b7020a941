// The engine glue: bases at offset 0, the number arrays, the optional arguments, the accessor
// templates, the creator pattern and the registrar's rows.
#include "bindings/EngineClasses.h"
#include "bindings/EngineGlue.h"
#include "engine/scene/AudioEngineNull.h"
#include "engine/scene/PhysicsEngineNull.h"
#include "support/ReferenceCounts.h"
#include "support/engine/BindingTest.h"
#include "support/engine/SingleInheritance.h"

#include <type_traits>

namespace {

using testing_support::BindingTest;
using testing_support::expectBasesAtOffsetZero;
using testing_support::LuaCase;

// Walks T's bound bases as its traits give them: each must be the object's own address.
template <typename T>
void expectTraitsChainAtOffsetZero(T* object)
{
    using Base = typename ClassTraits<T>::Base;
    // A void Base ends the recursion. The test has to be if constexpr, because with a plain if the
    // call for void would still be instantiated and would need traits for void.
    if constexpr (!std::is_void<Base>::value) {
        Base* base = object;
        // Both sides are turned into void pointers to compare raw addresses. Comparing a T pointer
        // with a Base pointer would first convert one to the other, and the check would then hold
        // at any offset.
        EXPECT_EQ(static_cast<void*>(base), static_cast<void*>(object)) << ClassTraits<T>::name;
        expectTraitsChainAtOffsetZero<Base>(base);
    }
}

TEST(EngineClassTraits, EveryBaseChainSitsAtOffsetZero)
{
    // The guard is declared before the objects and outside their blocks, so it is destroyed after
    // them.
    testing_support::RegistryGuard guard;
    {
        engine::Camera camera(1, 1, 1, 100);
        expectTraitsChainAtOffsetZero(&camera);
        engine::AudioListenerNull listener;
        // The template argument is written out so that the walk starts at AudioListener, the bound
        // class, and not at the null engine's type. The step from the null type to AudioListener
        // is checked separately in the list of counted bases.
        expectTraitsChainAtOffsetZero<engine::AudioListener>(&listener);
    }
    // Counted bases that are no Lua class share the object's count cell as well.
    expectBasesAtOffsetZero<engine::MeshEntity, engine::RenderEntity, engine::Component>(new engine::MeshEntity);
    expectBasesAtOffsetZero<engine::LightEntity, engine::RenderEntity, engine::Component>(new engine::LightEntity(0));
    expectBasesAtOffsetZero<engine::OccluderEntity, engine::RenderEntity, engine::Component>(new engine::OccluderEntity);
    expectBasesAtOffsetZero<engine::ParticleEntity, engine::RenderEntity, engine::Component>(new engine::ParticleEntity);
    expectBasesAtOffsetZero<engine::RigidBodyNull, engine::RigidBody, engine::Component>(new engine::RigidBodyNull);
    expectBasesAtOffsetZero<engine::SoundSourceNull, engine::SoundSource, engine::Component>(new engine::SoundSourceNull);
    expectBasesAtOffsetZero<engine::AudioListenerNull, engine::AudioListener, engine::Node>(new engine::AudioListenerNull);
    expectBasesAtOffsetZero<testing_support::RecordingTexture, engine::RenderableTexture, core::FileResource>(
        new testing_support::RecordingTexture);
    {
        // The same entities again, this time along the bases their traits name. The list before it
        // gives the C++ bases by hand and includes Component, which is no Lua class.
        engine::MeshEntity entity;
        expectTraitsChainAtOffsetZero(&entity);
        engine::LightEntity light(0);
        expectTraitsChainAtOffsetZero(&light);
        engine::OccluderEntity occluder;
        expectTraitsChainAtOffsetZero(&occluder);
        engine::ParticleEntity particles;
        expectTraitsChainAtOffsetZero(&particles);
    }
}

// Array readers and accessor templates on a class of this test.
struct Probe
{
    // One field for each kind of accessor template, with start values that the tests can tell from
    // what they write. flags starts with the high bit set and the low bit clear, and mode starts
    // as "On".
    float value = 1.5f;
    int32_t count = 7;
    bool on = false;
    uint16_t flags = 0x0100;
    int32_t mode = 1;
    core::Vec3 position{1, 2, 3};
    core::String name = "probe";
    core::SharedPtr<engine::Material> material;
    virtual ~Probe() {}
    float getValue() const { return value; }
    void setValue(float v) { value = v; }
};

// The null name ends the table, so the zero beside it is no third value. The array is used as a
// template argument, which needs an object with static storage and not a local one.
const EnumEntry kModes[] = {{"Off", 0}, {"On", 1}, {nullptr, 0}};

int readFloats(lua_State* L)
{
    // The array is read from argument 2, because in a method call the object takes argument 1. The
    // tests call this function with a dot and pass nil in that place.
    core::Array<float> values = checkFloatArray(L);
    pushFloatArray(L, values.data(), values.size());
    return 1;
}

int readBytes(lua_State* L)
{
    core::Array<uint8_t> values = checkByteArray(L);
    pushByteArray(L, values.data(), values.size());
    return 1;
}

// Converts the array first, then reads argument 3.
int readFloatsThen(lua_State* L)
{
    core::Array<float> values = checkFloatArray(L);
    // An argument 3 that is no number raises its error while values still owns its memory. On
    // success the result is the length of the array plus the number.
    lua_pushnumber(L, values.size() + checkFloat(L, 3));
    return 1;
}

// optInt32 at 1, optBool at 2 and optColor at 3; the colour as "r.g.b.a".
int readOptionals(lua_State* L)
{
    // -1 and true are the values reported when an argument is absent. Neither is what a zeroed
    // variable would hold, so the default can be told from a value that was never set.
    int32_t number = optInt32(L, 1, -1);
    bool on = optBool(L, 2, true);
    core::Color color = optColor(L, 3);
    lua_pushnumber(L, number);
    lua_pushboolean(L, on);
    lua_pushfstring(L, "%d.%d.%d.%d", color.r, color.g, color.b, color.a);
    return 3;
}

int readObjectOrNil(lua_State* L)
{
    // The result is a boolean, so Lua can see whether nil was accepted as "no object" or a Probe
    // was found.
    lua_pushboolean(L, checkObjectOrNil<Probe>(L, 1) != nullptr);
    return 1;
}

int failingCreator(lua_State*)
{
    // The message is formatted from its arguments. In the table this function is wrapped by
    // guardedCreator and failingBinding by guarded, and the two wrappers report an exception
    // differently.
    throw core::Exception("Could not make %s", "it");
}

int failingBinding(lua_State*)
{
    throw core::Exception("Broken %d", 7);
}

} // namespace

// A specialization has to be declared in a namespace that encloses the template, so the unnamed
// namespace is closed before it and opened again after it.
template <>
struct ClassTraits<Probe> : ClassKind<Ownership::Counted>
{
    static constexpr const char* name = "Probe";
};

namespace {

// Each row wraps one template instance for one Probe field, so a failing case points to a single
// template. High and low are two bits of the same flags word, and getByCall and setByCall reach
// value through member functions, not directly. The null pair ends the list, as luaL_Reg tables
// require.
const luaL_Reg kProbeFunctions[] = {
    {"floats", guarded<readFloats>},
    {"bytes", guarded<readBytes>},
    {"floatsThen", guarded<readFloatsThen>},
    {"optionals", guarded<readOptionals>},
    {"objectOrNil", guarded<readObjectOrNil>},
    {"make", guardedCreator<failingCreator>},
    {"broken", guarded<failingBinding>},
    {"getValue", guarded<getFloat<&Probe::value>>},
    {"setValue", guarded<setFloat<&Probe::value>>},
    {"getCount", guarded<getInt32<&Probe::count>>},
    {"setCount", guarded<setInt32<&Probe::count>>},
    {"getOn", guarded<getBool<&Probe::on>>},
    {"setOn", guarded<setBool<&Probe::on>>},
    {"getHigh", guarded<getFlag<&Probe::flags, 0x0100>>},
    {"setHigh", guarded<setFlag<&Probe::flags, 0x0100>>},
    {"getLow", guarded<getFlag<&Probe::flags, 0x0001>>},
    {"setLow", guarded<setFlag<&Probe::flags, 0x0001>>},
    {"getMode", guarded<getEnum<&Probe::mode, kModes>>},
    {"setMode", guarded<setEnum<&Probe::mode, kModes>>},
    {"getPosition", guarded<getVec3<&Probe::position>>},
    {"setPosition", guarded<setVec3<&Probe::position>>},
    {"getName", guarded<getString<&Probe::name>>},
    {"setName", guarded<setString<&Probe::name>>},
    {"getMaterial", guarded<getHandle<&Probe::material>>},
    {"setMaterial", guarded<setHandle<&Probe::material>>},
    {"getByCall", guarded<callGetter<FloatValue, &Probe::getValue>>},
    {"setByCall", guarded<callSetter<FloatValue, &Probe::setValue>>},
    {nullptr, nullptr},
};

// The class is registered after the base fixture has set up L, and before an object of it is
// pushed. The object is then stored in the global p, which the chunks use.
class EngineGlueTest : public BindingTest
{
protected:
    void SetUp() override
    {
        BindingTest::SetUp();
        registerClass<Probe>(L, kProbeFunctions);
        probe = new Probe;
        pushNewObject<Probe>(L, probe);
        lua_setglobal(L, "p");
    }

    // A borrowed pointer to the object behind p, for looking at fields from C++. The test never
    // deletes it; it stays valid while the global p holds the object.
    Probe* probe = nullptr;
};

TEST_F(EngineGlueTest, ArraysReadRawAndConvertLikeLua)
{
    // Bytes are cut to an integer and then to 8 bits: 300 gives 300 - 256 = 44, -1 gives 255,
    // 255.9 gives 255, and not-a-number gives 0. In the float array 'x' and true count as 0, while
    // '2.5' is converted as Lua would do it.
    expectCases({
        {"non-numbers read as 0", "return table.concat(p.floats(nil, {1, 'x', 3}), ' ')", "1 0 3"},
        {"numeric strings count", "return table.concat(p.floats(nil, {'2.5', true}), ' ')", "2.5 0"},
        {"bytes keep the low 8 bits", "return table.concat(p.bytes(nil, {300, -1, 0/0, 255.9}), ' ')", "44 255 0 255"},
        {"the # length", "return #p.floats(nil, {})", "0"},
        {"a non-table", "return p.floats(nil, 5)", "error: bad argument #2 to '?' (table expected, got number)"},
    });
}

// Numbers and booleans take nil as absent; a colour or an object argument that is there is read,
// so nil is a type error for a colour and nothing is one for an object.
TEST_F(EngineGlueTest, OptionalArgumentsTellNilFromNothing)
{
    // In the second row the colour is absent, not nil, because the call passes just two arguments,
    // so it still reads as white. Booleans are not converted from other types: 0 is refused rather
    // than taken as true or false.
    expectCases({
        {"nothing", "return p.optionals()", "-1, true, 255.255.255.255"},
        {"nil for number and boolean", "return p.optionals(nil, nil)", "-1, true, 255.255.255.255"},
        {"given", "return p.optionals(3, false, {1, 2, 3, 4})", "3, false, 1.2.3.4"},
        {"nil for the colour", "return p.optionals(1, true, nil)", "error: bad argument #3"},
        {"a boolean must be one", "return p.optionals(1, 0)", "error: bad argument #2 to '?' (boolean expected, got number)"},
        {"nil is no object", "return p.objectOrNil(nil)", "false"},
        {"an object", "return p.objectOrNil(p)", "true"},
        {"nothing is not nil", "return p.objectOrNil()", "error: bad argument #1 to '?' (Probe expected, got no value)"},
        {"another class", "return p.objectOrNil(Mesh.create())", "error: (Probe expected, got userdata)"},
    });
}

TEST_F(EngineGlueTest, AccessorTemplatesReadAndWriteTheField)
{
    // The rows share one Probe and run in order, so each writes the field it reads. 2^32 + 5 keeps
    // its low 32 bits and reads back as 5. The enum names are matched with their case, so 'off' is
    // refused although 'Off' exists. Setting a handle to an object of another class raises no
    // error; it leaves the handle empty.
    expectCases({
        {"float", "p:setValue(2.25) return p:getValue(), p:getByCall()", "2.25, 2.25"},
        {"float by call", "p:setByCall(-4) return p:getValue()", "-4"},
        {"int32 wraps", "p:setCount(2^32 + 5) return p:getCount()", "5"},
        {"bool needs a boolean", "return p:setOn(1)", "error: bad argument #2 to '?' (boolean expected, got number)"},
        {"bool", "p:setOn(true) return p:getOn()", "true"},
        {"one bit of the word", "p:setLow(true) p:setHigh(false) return p:getLow(), p:getHigh()", "true, false"},
        {"enum", "p:setMode('Off') return p:getMode()", "Off"},
        {"unknown enum name", "return p:setMode('off')", "error: bad argument #2 to '?' (invalid enum)"},
        {"vec3 as numbers", "p:setPosition(4, 5, 6) local v = p:getPosition() return v[1], v[2], v[3]", "4, 5, 6"},
        {"vec3 as vec", "p:setPosition(vec(7, 8, 9)) return p:getPosition()[3]", "9"},
        {"string", "p:setName('other') return p:getName()", "other"},
        {"string from a number", "p:setName(12) return p:getName()", "12"},
        {"handle", "local m = Material.create('h') p:setMaterial(m) return p:getMaterial() == m", "true"},
        {"handle of another kind clears", "p:setMaterial(Mesh.create()) return p:getMaterial()", "nil"},
        {"wrong object", "return p.getValue(Mesh.create())", "error: bad argument #1 to '?' (Probe expected, got userdata)"},
    });
    // The flags began as 0x0100. setLow made them 0x0101 and setHigh(false) cleared the upper bit
    // again, so 0x0001 shows that each setter left the other bit alone.
    EXPECT_EQ(probe->flags, 0x0001);
    // 'Off' stored 0, and the refused 'off' after it did not change the field. The name is the
    // text made from the number 12, the last value set.
    EXPECT_EQ(probe->mode, 0);
    EXPECT_EQ(std::string(probe->name.c_str()), "12");
}

TEST_F(EngineGlueTest, AStoredEnumOutsideItsTableReadsAsUnknown)
{
    probe->mode = 9;
    EXPECT_EQ(evaluate("return p:getMode()"), "???");
}

TEST_F(EngineGlueTest, ExceptionsBecomeErrorsOrNilAndTheMessage)
{
    // A failing creator returns two values, nil and the message, so a script can test the result.
    // A failing ordinary function raises a Lua error with the same kind of message.
    expectCases({
        {"creator", "return p.make()", "nil, Could not make it"},
        {"binding", "return p.broken()", "error: Broken 7"},
    });
}

// A later argument error unwinds the frames that hold a converted array; the sanitizer build
// reports any leak.
TEST_F(EngineGlueTest, ASetterWhoseLaterArgumentFailsLeaksNothing)
{
    // In the first row the array of three numbers is already converted when 'x' fails. In the
    // second the mesh has two vertices, so indices 0 and 1 are accepted four times before 5 is
    // refused.
    expectCases({
        {"an argument after the array", "return p.floatsThen(nil, {1, 2, 3}, 'x')",
         "error: bad argument #3 to '?' (number expected, got string)"},
        {"a bad index after good ones", "local m = Mesh.create(2) return m:setIndices({0, 1, 0, 1, 5})",
         "error: invalid vertex index"},
    });
}

TEST_F(EngineGlueTest, TheRegistrarRegistersItsRowsInOrder)
{
    // Root functions are copied into each class, so dispose is the same function in Mesh and
    // Material. Material objects have properties, so a lookup on them does not reach the class
    // field type, which reads as nil, while Mesh objects do give theirs. Writing the property
    // Glossiness changes what getGlossiness returns, and an unknown name such as Nope reads as nil
    // without an error.
    expectCases({
        {"classes", "return Mesh.type, Material.type, Animation.type, AnimationController.type, AnimationState.type",
         "Mesh, Material, Animation, AnimationController, AnimationState"},
        {"the builder on the root class", "return HeightmapBuilder.type, HeightmapBuilder.baseclass == Mesh.baseclass",
         "HeightmapBuilder, true"},
        {"root functions copied", "return Mesh.dispose == Material.dispose, Mesh.isDisposed ~= nil", "true, true"},
        // Through an object of a class with properties only functions and properties read.
        {"type through objects", "return Mesh.create().type, Material.create('t').type, AnimationController.create().type",
         "Mesh, nil, AnimationController"},
        {"accessors behind the properties", "local m = Material.create('p') m.Glossiness = 4 return m:getGlossiness(), m.Nope",
         "4, nil"},
    });
}

} // namespace
