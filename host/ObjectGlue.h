// The per-class layer of the bindings: how objects of a bound class move between Lua and native
// code. Every bound class has one ClassTraits entry giving its Lua name and the kind of proxy it
// gets:
//   Counted    the proxy owns one count in core::g_referenceCounts (shared with core::SharedPtr);
//   SoleOwner  the proxy owns the object outright and deletes it when released;
//   Borrowing  the proxy owns nothing (nodes, which belong to their scene).
// Counts are keyed by address, so a bound hierarchy is single inheritance with every base at
// offset 0; objects cross as void*.
#pragma once

#include "core/src/ScopedPtr"
#include "core/src/SharedPtr"
#include "host/BindingFramework.h"

#include <cassert>
#include <type_traits>

enum class Ownership
{
    Counted,
    SoleOwner,
    Borrowing
};

template <typename T>
struct ClassTraits;

// Base of a traits entry: the ownership kind and the bound base class (void for none).
template <Ownership kind, typename BaseClass = void>
struct ClassKind
{
    static constexpr Ownership ownership = kind;
    using Base = BaseClass;
};

template <>
struct ClassTraits<engine::Node> : ClassKind<Ownership::Borrowing>
{
    static constexpr const char* name = "Node";
};

// The Lua name of T's bound base: the root class for a class without one.
template <typename T>
constexpr const char* baseClassName()
{
    using Base = typename ClassTraits<T>::Base;
    if constexpr (std::is_void<Base>::value)
        return kRootClassName;
    else
        return ClassTraits<Base>::name;
}

// Registers T's class under the name and with the base its traits give; the base's class comes
// first. functions and properties may be null.
template <typename T>
void registerClass(lua_State* L, const luaL_Reg* functions, const char** properties = nullptr)
{
    registerClass(ClassTraits<T>::name, L, baseClassName<T>(), functions, properties);
}

// One more count on the object, its cell created at 1 when it has none.
inline void addSharedRef(void* object)
{
    core::addReference(object);
}

// Drops one count; at the last one the cell goes first, then the object.
template <typename T>
void releaseShared(T* object)
{
    int* count = core::g_referenceCounts.find(reinterpret_cast<uintptr_t>(static_cast<void*>(object)));
    if (count)
        core::releaseReference(object, count);
}

// Release callback of counted proxies.
template <typename T>
void proxyDeleter(void* object)
{
    if (object)
        releaseShared<T>(static_cast<T*>(object));
}

// Release callback of sole-owner proxies.
template <typename T>
void deleteObject(void* object)
{
    delete static_cast<T*>(object);
}

// T's class, looked up once.
template <typename T>
ClassId classOf()
{
    static const ClassId id = classId(ClassTraits<T>::name);
    return id;
}

template <typename T>
constexpr ReleaseFunction releaseFunction()
{
    constexpr Ownership kind = ClassTraits<T>::ownership;
    if constexpr (kind == Ownership::Counted)
        return &proxyDeleter<T>;
    else if constexpr (kind == Ownership::SoleOwner)
        return &deleteObject<T>;
    else
        return nullptr;
}

template <typename T>
void assertBasesAtOffsetZero(T* object)
{
    using Base = typename ClassTraits<T>::Base;
    if constexpr (!std::is_void<Base>::value) {
        static_assert(std::is_base_of<Base, T>::value, "the traits name a base T does not derive from");
        Base* base = object;
        assert(static_cast<void*>(base) == static_cast<void*>(object) && "bound bases sit at offset 0");
        assertBasesAtOffsetZero<Base>(base);
    }
    (void)object;
}

// The object of the proxy at index when its class is T's or derives from it; null otherwise.
// A disposed proxy raises "object disposed".
template <typename T>
T* toObject(lua_State* L, int index)
{
    return static_cast<T*>(toObjectOf(L, index, classOf<T>()));
}

// A new proxy of class T recorded in the object map, left on the stack. A counted proxy's count
// is taken last, once nothing can raise, so a failure leaves the object's counts as they were.
template <typename T>
void pushProxy(lua_State* L, T* object)
{
    assertBasesAtOffsetZero<T>(object);
    ProxyShell shell = pushProxyShell(L, object, classOf<T>(), releaseFunction<T>());
    if constexpr (ClassTraits<T>::ownership == Ownership::Counted)
        addSharedRef(object);
    attachObject(shell, static_cast<void*>(object), releaseFunction<T>());
}

// nil for null; the object's proxy when the map has one of class T; otherwise a new proxy, with
// a new count for counted classes.
template <typename T>
void pushObject(lua_State* L, T* object)
{
    // A sole owner is made once; a second proxy would delete the object under the first.
    static_assert(ClassTraits<T>::ownership != Ownership::SoleOwner, "sole-owner objects are only created");
    if (!object) {
        lua_pushnil(L);
        return;
    }
    if (pushMappedProxy(L, object, classOf<T>()))
        return;
    pushProxy<T>(L, object);
}

// The three calling patterns of the bindings.

// An object argument: the object, or the type error "%s expected, got %s" naming T's class.
template <typename T>
T* checkObject(lua_State* L, int index)
{
    T* object = toObject<T>(L, index);
    if (!object)
        luaL_typerror(L, index, ClassTraits<T>::name);
    return object;
}

// An optional object argument: null when the value is not an object of class T.
template <typename T>
T* optObject(lua_State* L, int index)
{
    return toObject<T>(L, index);
}

// A new object: its proxy, owning the object as T's kind says. When the proxy cannot be made,
// the object is deleted.
template <typename T>
void pushNewObject(lua_State* L, T* object)
{
    core::ScopedPtr<T> owner(object);
    pushProxy<T>(L, object);
    owner.release();
}
