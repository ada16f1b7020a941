// What the engine bindings share beyond the host's glue: number arrays in and out, the
// enumerations and argument readers of more than one class, the value kinds of the field
// accessors, the accessor templates themselves, the X.active pattern, and the creator pattern
// that answers a failure with nil and the message.
//
// About 350 bindings only read or write one field of an object. They are rows of templates over
// member pointers or getter and setter functions:
//   {"getGlossiness", guarded<getFloat<&engine::Material::m_glossiness>>},
//   {"setTime", guarded<callSetter<FloatValue, &engine::AnimationState::setTime>>},
// Argument 1 is the object (the type error naming its class, "object disposed"), argument 2
// the value. A getter reads the native value into a local before its first push: pushes may run
// finalisers, and vec may be any script code, either of which can dispose the object.
#pragma once

#include "bindings/EngineClassTraits.h"
#include "core/src/Array"
#include "core/src/SharedPtr"
#include "core/src/String"
#include "core/src/Vec"
#include "host/LuaHelpers.h"
#include "host/LuaValues.h"

#include <cstdint>
#include <type_traits>

// ---- number arrays ----

// Argument 2, a table (the type error "table expected" otherwise), element by element up to its
// # length. Elements are read raw, so no script code runs: a number or a numeric string gives its
// value, anything else 0.
core::Array<float> checkFloatArray(lua_State* L);
// As checkFloatArray, each value truncated to an integer and its low 8 bits kept (300 gives 44,
// -1 gives 255).
core::Array<uint8_t> checkByteArray(lua_State* L);
// A new table of the n values at 1..n.
void pushFloatArray(lua_State* L, const float* values, int n);
void pushByteArray(lua_State* L, const uint8_t* values, int n);

// ---- the name of an enumerated value ----

// The name of the first row with that value, "???" for none.
const char* enumName(const EnumEntry* table, int32_t value);

// ---- enumerations that more than one class reads ----

// LightEntity's types: the entity's own and Scene.createLight's.
extern const EnumEntry kLightTypes[];
// Materials' and immediate mode's words for blending, filtering and addressing.
extern const EnumEntry kBlendModes[];
extern const EnumEntry kTextureFilters[];
extern const EnumEntry kTextureAddressModes[];

// ---- arguments the drawing and scene bindings share ----

// The vec at index, elements 1 and 2.
core::Vec2 vec2At(lua_State* L, int index);
// The colour at index whenever that position exists, so an explicit nil is a type error;
// absent when it does not.
core::Color optColor(lua_State* L, int index, const core::Color& absent = core::Color(255, 255, 255, 255));

// Optional arguments: nil or nothing at index gives absent; any other value is checked.
int32_t optInt32(lua_State* L, int index, int32_t absent);
bool optBool(lua_State* L, int index, bool absent);

// nil gives null; any other value must be an object of class U (the type error naming U).
template <typename U>
U* checkObjectOrNil(lua_State* L, int index)
{
    return lua_isnil(L, index) ? nullptr : checkObject<U>(L, index);
}

// The mesh, or the error "mesh does not have indices" when it has none.
engine::Mesh* checkIndexedMesh(lua_State* L, engine::Mesh* mesh);
// A mesh with indices as a new renderable mesh of the current renderer.
core::SharedPtr<engine::RenderableMesh> renderableMeshOf(lua_State* L, engine::Mesh* mesh);

// ---- holding an object across pushes ----

// One more count on a counted object for the length of a call that pushes from its memory; a
// finaliser that disposes the object's proxy meanwhile then frees nothing. Borrowed objects
// (nodes) are not counted, and their values are copied instead. An object of a counted class
// that has no count is owned outright (the renderer of Renderer.create): a count taken and
// dropped here would delete it, so it is left alone.
template <typename C, bool counted = ClassTraits<C>::ownership == Ownership::Counted>
class KeepAlive
{
public:
    explicit KeepAlive(C* object)
    {
        if (core::g_referenceCounts.find(reinterpret_cast<uintptr_t>(static_cast<void*>(object))))
            m_hold = object;
    }

private:
    core::SharedPtr<C> m_hold;
};

template <typename C>
class KeepAlive<C, false>
{
public:
    explicit KeepAlive(C*) {}
};

// ---- value kinds: how one native value is read from and pushed to Lua ----

// A Lua boolean is required.
struct BoolValue
{
    static bool check(lua_State* L, int index)
    {
        luaL_checktype(L, index, LUA_TBOOLEAN);
        return lua_toboolean(L, index) != 0;
    }
    static void push(lua_State* L, bool value) { lua_pushboolean(L, value); }
};

struct FloatValue
{
    static float check(lua_State* L, int index) { return checkFloat(L, index); }
    static void push(lua_State* L, float value) { lua_pushnumber(L, value); }
};

struct Int32Value
{
    static int32_t check(lua_State* L, int index) { return checkInt32(L, index); }
    static void push(lua_State* L, int32_t value) { lua_pushnumber(L, value); }
};

// Text; "" for an empty string.
struct StringValue
{
    static const char* check(lua_State* L, int index) { return luaL_checkstring(L, index); }
    static void push(lua_State* L, const core::String& value) { pushText(L, value); }
};

// checkEnum in, the name out ("???" outside the table).
template <const EnumEntry* table>
struct EnumValue
{
    static int32_t check(lua_State* L, int index) { return checkEnum(table, index, L); }
    static void push(lua_State* L, int32_t value) { lua_pushstring(L, enumName(table, value)); }
};

// A vec, or three numbers from the value's position on.
struct Vec3Value
{
    static core::Vec3 check(lua_State* L, int index)
    {
        core::Vec3 value;
        return checkVec3OrNumbers(L, value, index);
    }
    static void push(lua_State* L, const core::Vec3& value) { pushVec3(value, L); }
};

// An object of class U or nil; a value of any other kind counts as nil. Out: the object's proxy
// from the map, or a new counted one; the object is held for the push, so that a finaliser that
// drops the owner's handle meanwhile cannot free it.
template <typename U>
struct HandleValue
{
    static U* check(lua_State* L, int index) { return optObject<U>(L, index); }
    static void push(lua_State* L, U* object)
    {
        KeepAlive<U> hold(object);
        pushObject<U>(L, object);
    }
    static void push(lua_State* L, const core::SharedPtr<U>& handle) { push(L, handle.get()); }
};

// As HandleValue, but an object of class U is required.
template <typename U>
struct ObjectValue : HandleValue<U>
{
    static U* check(lua_State* L, int index) { return checkObject<U>(L, index); }
};

// ---- what the accessor templates need to know of a member or a method ----

template <typename M>
struct MemberOf;

template <typename C, typename V>
struct MemberOf<V C::*>
{
    using Class = C;
    using Value = V;
};

template <typename F>
struct MethodOf;

template <typename C, typename R, typename... A>
struct MethodOf<R (C::*)(A...)>
{
    using Class = C;
};

template <typename C, typename R, typename... A>
struct MethodOf<R (C::*)(A...) const>
{
    using Class = C;
};

// Kinds whose check converts a number argument to text in place. That allocates, and a finaliser
// may then dispose the object: setters of these kinds fetch the object again afterwards.
template <typename Kind>
struct ChecksText : std::false_type
{
};

template <>
struct ChecksText<StringValue> : std::true_type
{
};

template <const EnumEntry* table>
struct ChecksText<EnumValue<table>> : std::true_type
{
};

// The value as the getter pushes it: a copy, except strings of counted objects, which stay in
// the object (held by KeepAlive) until the push has copied them.
template <typename C, typename V>
decltype(auto) readForPush(const V& value)
{
    if constexpr (std::is_same<V, core::String>::value && ClassTraits<C>::ownership != Ownership::Counted)
        return core::String(value);
    else if constexpr (std::is_same<V, core::String>::value)
        return (value);
    else
        return V(value);
}

// What a getter holds while it pushes a value of type V: the object for a string read in place,
// nothing for values it copies first.
template <typename C, typename V>
using HoldFor = std::conditional_t<std::is_same<V, core::String>::value, KeepAlive<C>, KeepAlive<C, false>>;

template <typename Field, typename V>
void assignField(Field& field, const V& value)
{
    if constexpr (std::is_enum<Field>::value)
        field = static_cast<Field>(value);
    else
        field = value;
}

template <typename Kind, typename C>
auto checkValueThenObject(lua_State* L, C*& object)
{
    object = checkObject<C>(L, 1);
    auto value = Kind::check(L, 2);
    if constexpr (ChecksText<Kind>::value)
        object = checkObject<C>(L, 1);
    return value;
}

// ---- the accessor templates ----

// Pushes object->*member.
template <typename Kind, auto member>
int getField(lua_State* L)
{
    using C = typename MemberOf<decltype(member)>::Class;
    C* object = checkObject<C>(L, 1);
    HoldFor<C, typename MemberOf<decltype(member)>::Value> hold(object);
    decltype(auto) value = readForPush<C>(object->*member);
    if constexpr (std::is_enum<std::decay_t<decltype(value)>>::value)
        Kind::push(L, static_cast<int32_t>(value));
    else
        Kind::push(L, value);
    return 1;
}

// object->*member = argument 2.
template <typename Kind, auto member>
int setField(lua_State* L)
{
    using C = typename MemberOf<decltype(member)>::Class;
    C* object = nullptr;
    auto value = checkValueThenObject<Kind>(L, object);
    assignField(object->*member, value);
    return 0;
}

// Pushes what the getter returns.
template <typename Kind, auto getter>
int callGetter(lua_State* L)
{
    using C = typename MethodOf<decltype(getter)>::Class;
    C* object = checkObject<C>(L, 1);
    HoldFor<C, std::decay_t<decltype((object->*getter)())>> hold(object);
    decltype(auto) value = readForPush<C>((object->*getter)());
    Kind::push(L, value);
    return 1;
}

// Calls the setter with argument 2.
template <typename Kind, auto setter>
int callSetter(lua_State* L)
{
    using C = typename MethodOf<decltype(setter)>::Class;
    C* object = nullptr;
    auto value = checkValueThenObject<Kind>(L, object);
    (object->*setter)(value);
    return 0;
}

// One bit of a flag word: a boolean.
template <auto member, auto mask>
int getFlag(lua_State* L)
{
    using C = typename MemberOf<decltype(member)>::Class;
    C* object = checkObject<C>(L, 1);
    lua_pushboolean(L, (object->*member & mask) != 0);
    return 1;
}

template <auto member, auto mask>
int setFlag(lua_State* L)
{
    using C = typename MemberOf<decltype(member)>::Class;
    using Word = typename MemberOf<decltype(member)>::Value;
    C* object = nullptr;
    bool on = checkValueThenObject<BoolValue>(L, object);
    Word& word = object->*member;
    word = static_cast<Word>(on ? word | mask : word & ~mask);
    return 0;
}

// The common kinds by name.
template <auto member>
int getBool(lua_State* L) { return getField<BoolValue, member>(L); }
template <auto member>
int setBool(lua_State* L) { return setField<BoolValue, member>(L); }
template <auto member>
int getFloat(lua_State* L) { return getField<FloatValue, member>(L); }
template <auto member>
int setFloat(lua_State* L) { return setField<FloatValue, member>(L); }
template <auto member>
int getInt32(lua_State* L) { return getField<Int32Value, member>(L); }
template <auto member>
int setInt32(lua_State* L) { return setField<Int32Value, member>(L); }
template <auto member>
int getString(lua_State* L) { return getField<StringValue, member>(L); }
template <auto member>
int setString(lua_State* L) { return setField<StringValue, member>(L); }
template <auto member, const EnumEntry* table>
int getEnum(lua_State* L) { return getField<EnumValue<table>, member>(L); }
template <auto member, const EnumEntry* table>
int setEnum(lua_State* L) { return setField<EnumValue<table>, member>(L); }
template <auto member>
int getVec3(lua_State* L) { return getField<Vec3Value, member>(L); }
template <auto member>
int setVec3(lua_State* L) { return setField<Vec3Value, member>(L); }

template <typename M>
struct HandleMember;

template <typename C, typename U>
struct HandleMember<core::SharedPtr<U> C::*>
{
    using Kind = HandleValue<U>;
};

template <auto member>
int getHandle(lua_State* L) { return getField<typename HandleMember<decltype(member)>::Kind, member>(L); }
template <auto member>
int setHandle(lua_State* L) { return setField<typename HandleMember<decltype(member)>::Kind, member>(L); }

// ---- the current objects of the engine systems ----

// X.active: the engine's current object of class T (*current), nil for none, or the error
// "engine not initialized" before the engine systems exist.
template <typename T, T** current>
int pushActive(lua_State* L)
{
    if (!engine::g_engineSystems)
        return luaL_error(L, "engine not initialized");
    pushObject<T>(L, *current);
    return 1;
}

// ---- creators that answer a failure with nil and the message ----

// As guarded, but an exception becomes the two results nil and its message instead of an error.
template <lua_CFunction F>
int guardedCreator(lua_State* L)
{
    CallDepth depth(L);
    int results = 0;
    if (callCatching<F>(L, results))
        return results;
    lua_pushnil(L);
    lua_pushstring(L, caughtMessage().text);
    return 2;
}

// A new object of a class that owns counts (a mesh just loaded, which the engine may also hold):
// a new proxy with one count of its own. Held meanwhile, so that a failed push frees an object
// nobody else holds and leaves a shared one alone.
template <typename T>
void pushNewProxy(lua_State* L, T* object)
{
    static_assert(ClassTraits<T>::ownership == Ownership::Counted, "only counted objects have more than one proxy");
    core::SharedPtr<T> hold(object);
    pushProxy<T>(L, object);
}
