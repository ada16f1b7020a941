// The binding framework: class tables, the proxies that carry native objects into Lua, the
// weak object map that keeps one proxy per object, enumerations and brisk.uint64.
#pragma once

#include <lua.hpp>

#include <cstdint>

namespace engine {
class Node;
}

// Release callback of a proxy that owns its object; null for proxies that borrow.
using ReleaseFunction = void (*)(void* object);

// A class as native code knows it: its name and its base, recorded when the class is
// registered. Type checks read these alone; the class tables' "baseclass" fields are there for
// scripts to read, and scripts may write them. registerClass also files the class table under
// the record's address (a light userdata), so that making a proxy never hashes the name.
struct ClassInfo
{
    const char* name;         // one stable copy per distinct name
    const ClassInfo* base;    // null for the root class and for classes not registered yet
};

using ClassId = const ClassInfo*;

// The one record of the name, made on first use.
ClassId classId(const char* name);

// The full userdata behind every proxy. The tag tells a proxy apart from other userdata of the
// same size; nothing else is trusted before size and tag match. madeAs, the class the proxy was
// made with, is native and fixed, so a swapped metatable changes nothing a check accepts.
struct ObjectProxy
{
    void* object;              // null once disposed
    ReleaseFunction release;
    uint64_t tag;
    ClassId madeAs;
};

static_assert(sizeof(ObjectProxy) == 32, "a proxy is four words");

constexpr uint64_t kObjectProxyTag = 0x627269736b707278ull;   // "briskprx"

// Longer native chains are refused as broken.
constexpr int kMaxClassDepth = 64;

struct EnumEntry
{
    const char* name;
    int32_t value;
};

// Creates the state's count of held references, the object map, the root class, the maker of
// the property functions and the uint64 metatable. Leaves the stack as it was.
void initScriptBindings(lua_State* L);

// Every pair becomes a global function, in list order.
void registerFunctions(lua_State* L, const luaL_Reg* list);

// The root of every class chain.
constexpr const char* kRootClassName = "brisk.root_class";

// Creates (or refills) the class table registry[name], also the global name. The base must be
// registered; functions and properties may be null. Bound classes register through
// registerClass<T> (host/ObjectGlue.h), which takes the name and the base from T's traits.
void registerClass(const char* name, lua_State* L, const char* baseName, const luaL_Reg* functions,
                   const char** properties);

// The proxy at index, or the Lua error "not a valid object".
ObjectProxy* checkProxy(lua_State* L, int index);

// The userdata at index when it is a proxy by size and tag, else null. Never raises. (Inline:
// it is the first step of every type check.)
inline ObjectProxy* toProxy(lua_State* L, int index)
{
    // lua_touserdata also answers light userdata, whose length is 0.
    ObjectProxy* proxy = static_cast<ObjectProxy*>(lua_touserdata(L, index));
    if (!proxy || lua_objlen(L, index) != sizeof(ObjectProxy))
        return nullptr;
    return proxy->tag == kObjectProxyTag ? proxy : nullptr;
}

// True when cls is the class or one of its bases, by the records alone.
inline bool classDerivesFrom(ClassId made, ClassId cls)
{
    for (int depth = 0; made && depth <= kMaxClassDepth; ++depth, made = made->base) {
        if (made == cls)
            return true;
    }
    return false;
}

// True when the value at index is a proxy made as cls or as a class derived from it.
bool proxyIsA(lua_State* L, int index, ClassId cls);

// toObjectOf past its fast path: a derived class, a disposed proxy.
void* toObjectOfDerived(lua_State* L, int index, ObjectProxy* proxy, ClassId cls);

// The object of the proxy at index when its class is cls or derives from it; null when the value
// is no such proxy. A disposed proxy raises "object disposed" at index.
inline void* toObjectOf(lua_State* L, int index, ClassId cls)
{
    ObjectProxy* proxy = toProxy(L, index);
    if (!proxy)
        return nullptr;
    if (proxy->madeAs == cls && proxy->object)
        return proxy->object;
    return toObjectOfDerived(L, index, proxy, cls);
}

// Disposes the proxy at index: its map entry (only when it is the current proxy) and its object
// pointer go first, then its release callback runs. Disposing twice does nothing. A reference
// that no dispose or finaliser released is released when the state closes.
void disposeProxy(lua_State* L, int index);

// A new proxy of the class, recorded in the object map under object and left on the stack, that
// holds nothing yet: everything that can raise is done, and the proxy owns the object only from
// attachObject on. For an owning proxy (release not null) the state's count of the reference is
// ready in held; the caller takes the reference itself in between.
struct ProxyShell
{
    ObjectProxy* proxy;
    int* held;   // null for a borrowing proxy
};

ProxyShell pushProxyShell(lua_State* L, const void* object, ClassId cls, ReleaseFunction release);

inline void attachObject(const ProxyShell& shell, void* object, ReleaseFunction release)
{
    shell.proxy->object = object;
    shell.proxy->release = release;
    if (shell.held)
        ++*shell.held;
}

// Pushes the object's current proxy and returns true when the map has one of class cls or a class
// derived from it; otherwise pushes nothing and returns false.
bool pushMappedProxy(lua_State* L, const void* object, ClassId cls);

// The value of the first row named exactly like the string at index, or "invalid enum".
int checkEnum(const EnumEntry* table, int index, lua_State* L);
// As checkEnum, with the caller's own argument error for a name the table lacks.
int checkEnum(const EnumEntry* table, int index, lua_State* L, const char* message);

// Entries of the object map.
int countProxies(lua_State* L);

// nil for null, else the node's proxy (a borrowing one, made when the map has none).
void pushNode(engine::Node* node, lua_State* L);
