#include "host/BindingFramework.h"

#include "host/HeldReferences.h"
#include "host/LuaHelpers.h"
#include "host/ObjectGlue.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

namespace {

const char* const kObjectMap = "brisk.object_map";
const char* const kUint64 = "brisk.uint64";

// Pushes the class table filed under the class's record (nil when it is not registered).
void pushClassTable(lua_State* L, ClassId cls)
{
    lua_pushlightuserdata(L, const_cast<ClassInfo*>(cls));
    lua_rawget(L, LUA_REGISTRYINDEX);
}

// The shared part of dispose and the finaliser: the map at mapIndex loses the entry when it names
// this proxy, the object pointer is cleared, and only then the release callback runs, so that a
// release re-entering the bindings never sees a half-destroyed object. Raises nothing: the map
// entry is only written when it exists.
void releaseProxy(lua_State* L, int index, ObjectProxy* proxy, int mapIndex)
{
    void* object = proxy->object;
    if (!object)
        return;
    ReleaseFunction release = proxy->release;
    if (lua_istable(L, mapIndex)) {
        lua_pushlightuserdata(L, object);
        lua_rawget(L, mapIndex);
        bool current = lua_rawequal(L, -1, index) != 0;
        lua_pop(L, 1);
        if (current) {
            lua_pushlightuserdata(L, object);
            lua_pushnil(L);
            lua_rawset(L, mapIndex);
        }
    }
    proxy->object = nullptr;
    if (release && dropHeldReference(L, object, release))
        release(object);
}

int dispose(lua_State* L)
{
    disposeProxy(L, 1);
    return 0;
}

// "__gc" of every class: dispose that never raises. Finalisers also run inside arbitrary
// allocations, so this one allocates nothing: the object map comes as upvalue 1. A value that is
// not one of our proxies is left alone; a genuine proxy is released even when scripts broke its
// class chain.
int finalizeProxy(lua_State* L)
{
    ObjectProxy* proxy = toProxy(L, 1);
    if (proxy)
        releaseProxy(L, 1, proxy, lua_upvalueindex(1));
    return 0;
}

int isDisposed(lua_State* L)
{
    lua_pushboolean(L, checkProxy(L, 1)->object == nullptr);
    return 1;
}

int objectToString(lua_State* L)
{
    ObjectProxy* proxy = checkProxy(L, 1);
    lua_getmetatable(L, 1);
    lua_pushliteral(L, "type");
    lua_rawget(L, -2);
    if (!lua_isstring(L, -1)) {
        lua_pop(L, 1);
        lua_pushstring(L, luaL_typename(L, 1));
    }
    char address[32];
    snprintf(address, sizeof(address), ": 0x%08" PRIxPTR, reinterpret_cast<uintptr_t>(proxy->object));
    lua_pushstring(L, address);
    lua_concat(L, 2);
    return 1;
}

// The property functions of a class K, "__index" and "__newindex", made by the function this
// chunk returns. They are Lua functions so that the compiler sees through a property access as
// it does through a method call; a native function there costs a call out of every trace. What
// scripts see is the native framework's: methods first, then the accessor "get" + key of a
// property (looked up on every access, so a replaced accessor is honoured), then nil; the same
// errors, at the caller's position. Accessor names are kept once formed, for property names
// only. The chunk's argument is the native function that calls an accessor.
const char kPropertyFunctions[] = R"lua(
local call = ...
local rawget, type, error, tostring = rawget, type, error, tostring
local getNames, setNames = {}, {}

local function accessorName(names, prefix, key)
    local kind = type(key)
    if kind ~= "string" and kind ~= "number" then
        return nil
    end
    local name = prefix .. key
    names[key] = name
    return name
end

local function propertiesOf(K, callee)
    local properties = rawget(K, "properties")
    if type(properties) ~= "table" then
        error("bad argument #2 to '" .. callee .. "' (internal error: properties table not found)", 3)
    end
    return properties
end

local function accessorOf(K, names, prefix, key, callee)
    local name = names[key]
    if name == nil then
        name = accessorName(names, prefix, key)
    end
    local accessor = nil
    if name ~= nil then
        accessor = rawget(K, name)
    end
    if accessor == nil then
        error("bad argument #2 to '" .. callee .. "' (internal error: property accessor not found)", 3)
    end
    return accessor
end

return function(K)
    local function index(proxy, key)
        local method = rawget(K, key)
        if type(method) == "function" then
            return method
        end
        if rawget(propertiesOf(K, "__index"), key) == nil then
            return nil
        end
        return (call(accessorOf(K, getNames, "get", key, "__index"), proxy))
    end

    local function newindex(proxy, key, value)
        if rawget(propertiesOf(K, "__newindex"), key) == nil then
            local kind = type(key)
            local name = (kind == "string" or kind == "number") and tostring(key) or kind
            error("attempt to set invalid property '" .. name .. "'", 2)
        end
        call(accessorOf(K, setNames, "set", key, "__newindex"), proxy, value)
    end

    return index, newindex
end
)lua";

char g_propertyMakerKey;

// How the property functions call an accessor: from a native frame, so that its argument errors
// read "bad argument #1 to '?' (...)" without a position, like those of any accessor that native
// code calls. An accessor that reads its own property recurses through here.
int callAccessor(lua_State* L)
{
    CallDepth depth(L);
    lua_call(L, lua_gettop(L) - 1, 1);
    return 1;
}

// Compiles the chunk and files its maker.
void filePropertyMaker(lua_State* L)
{
    if (luaL_loadbuffer(L, kPropertyFunctions, sizeof(kPropertyFunctions) - 1, "=properties") != 0)
        lua_error(L);
    lua_pushcfunction(L, callAccessor);
    lua_call(L, 1, 1);
    lua_pushlightuserdata(L, &g_propertyMakerKey);
    lua_insert(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

// Sets the class's "__index" and "__newindex" to its property functions.
void setPropertyFunctions(lua_State* L, int cls)
{
    lua_pushlightuserdata(L, &g_propertyMakerKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_pushvalue(L, cls);
    lua_call(L, 1, 2);
    lua_setfield(L, cls, "__newindex");
    lua_setfield(L, cls, "__index");
}

uint64_t checkUint64(lua_State* L, int index)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(luaL_checkudata(L, index, kUint64));
    if (lua_objlen(L, index) != 8)
        luaL_typerror(L, index, kUint64);
    // The low 32-bit word first, then the high word.
    uint32_t low;
    uint32_t high;
    memcpy(&low, bytes, 4);
    memcpy(&high, bytes + 4, 4);
    return (static_cast<uint64_t>(high) << 32) | low;
}

int uint64ToString(lua_State* L)
{
    char text[32];
    snprintf(text, sizeof(text), "uint64: 0x%016" PRIx64, checkUint64(L, 1));
    lua_pushstring(L, text);
    return 1;
}

int uint64Equal(lua_State* L)
{
    lua_pushboolean(L, checkUint64(L, 1) == checkUint64(L, 2));
    return 1;
}

int uint64Less(lua_State* L)
{
    lua_pushboolean(L, checkUint64(L, 1) < checkUint64(L, 2));
    return 1;
}

int uint64LessEqual(lua_State* L)
{
    lua_pushboolean(L, checkUint64(L, 1) <= checkUint64(L, 2));
    return 1;
}

void setFunction(lua_State* L, const char* name, lua_CFunction function)
{
    lua_pushcfunction(L, function);
    lua_setfield(L, -2, name);
}

} // namespace

void initScriptBindings(lua_State* L)
{
    int top = lua_gettop(L);
    initHeldReferences(L);

    lua_newtable(L);
    const int map = top + 1;
    lua_newtable(L);
    lua_pushliteral(L, "v");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, map);
    lua_pushvalue(L, map);
    lua_setfield(L, LUA_REGISTRYINDEX, kObjectMap);

    luaL_newmetatable(L, kRootClassName);
    setFunction(L, "__tostring", objectToString);
    lua_pushvalue(L, map);
    lua_pushcclosure(L, finalizeProxy, 1);
    lua_setfield(L, -2, "__gc");
    setFunction(L, "dispose", dispose);
    setFunction(L, "isDisposed", isDisposed);
    lua_pushstring(L, kRootClassName);
    lua_setfield(L, -2, "type");
    lua_pop(L, 1);

    filePropertyMaker(L);

    luaL_newmetatable(L, kUint64);
    setFunction(L, "__tostring", uint64ToString);
    setFunction(L, "__eq", uint64Equal);
    setFunction(L, "__lt", uint64Less);
    setFunction(L, "__le", uint64LessEqual);

    lua_settop(L, top);
}

void registerFunctions(lua_State* L, const luaL_Reg* list)
{
    for (; list && list->name; ++list) {
        lua_pushcfunction(L, list->func);
        lua_setglobal(L, list->name);
    }
}

void registerClass(const char* name, lua_State* L, const char* baseName, const luaL_Reg* functions,
                   const char** properties)
{
    int top = lua_gettop(L);
    lua_getfield(L, LUA_REGISTRYINDEX, baseName);
    const int base = top + 1;
    if (!lua_istable(L, base))
        luaL_error(L, "base class %s is not registered", baseName);
    luaL_newmetatable(L, name);
    const int cls = top + 2;

    if (const char* dot = strchr(name, '.')) {
        lua_pushlstring(L, name, static_cast<size_t>(dot - name));
        lua_gettable(L, LUA_GLOBALSINDEX);
        lua_pushvalue(L, cls);
        lua_setfield(L, -2, dot + 1);
        lua_pop(L, 1);
    } else {
        lua_pushvalue(L, cls);
        lua_setglobal(L, name);
    }

    // The native chain, which every type check reads, is recorded here once.
    ClassInfo* record = const_cast<ClassInfo*>(classId(name));
    record->base = classId(baseName);
    lua_pushlightuserdata(L, record);
    lua_pushvalue(L, cls);
    lua_rawset(L, LUA_REGISTRYINDEX);

    lua_pushstring(L, name);
    lua_setfield(L, cls, "type");
    lua_pushvalue(L, base);
    lua_setfield(L, cls, "baseclass");
    lua_pushvalue(L, cls);
    lua_setfield(L, cls, "__index");

    // Inherited functions are copied once, so method calls never walk the chain. Keys are only
    // looked at by type: converting one in place would break lua_next.
    lua_pushnil(L);
    while (lua_next(L, base)) {
        int keyType = lua_type(L, -2);
        if ((keyType == LUA_TSTRING || keyType == LUA_TNUMBER) && lua_isfunction(L, -1)) {
            lua_pushvalue(L, -2);
            lua_pushvalue(L, -2);
            lua_rawset(L, cls);
        }
        lua_pop(L, 1);
    }
    if (functions)
        luaL_register(L, nullptr, functions);

    lua_newtable(L);
    const int names = top + 3;
    int count = 0;
    lua_pushliteral(L, "properties");
    lua_rawget(L, base);
    if (lua_istable(L, -1)) {
        lua_pushnil(L);
        while (lua_next(L, -2)) {
            lua_pop(L, 1);
            lua_pushvalue(L, -1);
            lua_pushboolean(L, 1);
            lua_rawset(L, names);
            ++count;
        }
    }
    lua_pop(L, 1);
    for (const char** property = properties; property && *property; ++property) {
        lua_pushboolean(L, 1);
        lua_setfield(L, names, *property);
        ++count;
    }
    lua_setfield(L, cls, "properties");

    if (count > 0)
        setPropertyFunctions(L, cls);
    lua_settop(L, top);
}

ObjectProxy* checkProxy(lua_State* L, int index)
{
    ObjectProxy* proxy = toProxy(L, index);
    if (!proxy)
        luaL_error(L, "not a valid object");
    return proxy;
}

ClassId classId(const char* name)
{
    // Never freed: records are held in function-local statics until the process ends.
    static auto* records = new std::unordered_map<std::string, ClassInfo>;
    auto found = records->find(name);
    if (found != records->end())
        return &found->second;
    auto inserted = records->emplace(name, ClassInfo{nullptr, nullptr}).first;
    inserted->second.name = inserted->first.c_str();
    return &inserted->second;
}

bool proxyIsA(lua_State* L, int index, ClassId cls)
{
    ObjectProxy* proxy = toProxy(L, index);
    return proxy && classDerivesFrom(proxy->madeAs, cls);
}

void* toObjectOfDerived(lua_State* L, int index, ObjectProxy* proxy, ClassId cls)
{
    if (!classDerivesFrom(proxy->madeAs, cls))
        return nullptr;
    if (!proxy->object)
        luaL_argerror(L, absIndex(L, index), "object disposed");
    return proxy->object;
}

void disposeProxy(lua_State* L, int index)
{
    index = absIndex(L, index);
    ObjectProxy* proxy = checkProxy(L, index);
    lua_getfield(L, LUA_REGISTRYINDEX, kObjectMap);
    releaseProxy(L, index, proxy, lua_gettop(L));
    lua_pop(L, 1);
}

ProxyShell pushProxyShell(lua_State* L, const void* object, ClassId cls, ReleaseFunction release)
{
    ObjectProxy* proxy = static_cast<ObjectProxy*>(lua_newuserdata(L, sizeof(ObjectProxy)));
    proxy->object = nullptr;
    proxy->release = nullptr;
    proxy->tag = kObjectProxyTag;
    proxy->madeAs = cls;
    pushClassTable(L, cls);
    if (!lua_istable(L, -1))
        luaL_error(L, "internal error: class %s is not registered", cls->name);
    lua_setmetatable(L, -2);

    lua_getfield(L, LUA_REGISTRYINDEX, kObjectMap);
    if (lua_istable(L, -1)) {
        lua_pushlightuserdata(L, const_cast<void*>(object));
        lua_pushvalue(L, -3);
        lua_rawset(L, -3);
    }
    lua_pop(L, 1);
    // Last: once the count is reserved, nothing raises.
    int* held = release ? reserveHeldReference(L, const_cast<void*>(object), release) : nullptr;
    return ProxyShell{proxy, held};
}

bool pushMappedProxy(lua_State* L, const void* object, ClassId cls)
{
    lua_getfield(L, LUA_REGISTRYINDEX, kObjectMap);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return false;
    }
    lua_pushlightuserdata(L, const_cast<void*>(object));
    lua_rawget(L, -2);
    ObjectProxy* proxy = toProxy(L, -1);
    // An address can come back as an object of another class: only a proxy of this class counts.
    if (proxy && proxy->object == object && proxyIsA(L, -1, cls)) {
        lua_remove(L, -2);
        return true;
    }
    lua_pop(L, 2);
    return false;
}

int checkEnum(const EnumEntry* table, int index, lua_State* L)
{
    return checkEnum(table, index, L, "invalid enum");
}

int checkEnum(const EnumEntry* table, int index, lua_State* L, const char* message)
{
    size_t length = 0;
    const char* text = luaL_checklstring(L, index, &length);
    for (const EnumEntry* row = table; row->name; ++row) {
        if (strlen(row->name) == length && memcmp(row->name, text, length) == 0)
            return row->value;
    }
    return luaL_argerror(L, index, message);
}

int countProxies(lua_State* L)
{
    lua_getfield(L, LUA_REGISTRYINDEX, kObjectMap);
    int count = 0;
    if (lua_istable(L, -1)) {
        lua_pushnil(L);
        while (lua_next(L, -2)) {
            lua_pop(L, 1);
            ++count;
        }
    }
    lua_pop(L, 1);
    return count;
}

void pushNode(engine::Node* node, lua_State* L)
{
    pushObject<engine::Node>(L, node);
}
