#include "host/HeldReferences.h"

#include <cstdint>
#include <functional>
#include <new>
#include <unordered_map>

namespace {

struct Held
{
    void* object;
    ReleaseFunction release;

    bool operator==(const Held& other) const { return object == other.object && release == other.release; }
};

struct HeldHash
{
    size_t operator()(const Held& held) const
    {
        return std::hash<const void*>()(held.object) * 31 + std::hash<uintptr_t>()(reinterpret_cast<uintptr_t>(held.release));
    }
};

using Counts = std::unordered_map<Held, int, HeldHash>;

// The registry holds the state's counts in a small userdata whose finaliser releases them when
// the state closes. Scripts can reach it (debug.getregistry): calling its finaliser does nothing
// while the state lives, and a record they unlink is filed again when it is collected.
struct Record
{
    uint64_t tag;
    Counts* counts;   // null once handed on or released
};

constexpr uint64_t kRecordTag = 0x627269736b726566ull;   // "briskref"
char g_recordKey;

Record* toRecord(lua_State* L, int index)
{
    Record* record = static_cast<Record*>(lua_touserdata(L, index));
    if (!record || lua_objlen(L, index) != sizeof(Record) || record->tag != kRecordTag)
        return nullptr;
    return record;
}

Counts* filedCounts(lua_State* L)
{
    lua_pushlightuserdata(L, &g_recordKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    Record* record = toRecord(L, -1);
    lua_pop(L, 1);
    return record ? record->counts : nullptr;
}

// With the record's metatable at metatableIndex: a new record of counts, filed in the registry.
void fileRecord(lua_State* L, Counts* counts, int metatableIndex)
{
    lua_pushlightuserdata(L, &g_recordKey);
    Record* record = static_cast<Record*>(lua_newuserdata(L, sizeof(Record)));
    record->tag = kRecordTag;
    record->counts = counts;
    lua_pushvalue(L, metatableIndex);
    lua_setmetatable(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

// The counts of the state that closeScriptState is closing on this thread, until they are
// released.
thread_local Counts* t_closingCounts = nullptr;

// lua_close runs the finalisers on the main thread with nothing below them; a script that calls
// the finaliser has its own frame below it, or runs in a coroutine.
bool stateIsClosing(lua_State* L)
{
    bool mainThread = lua_pushthread(L) == 1;
    lua_pop(L, 1);
    lua_Debug caller;
    return mainThread && lua_getstack(L, 1, &caller) == 0;
}

void releaseAll(Counts* counts)
{
    Counts held;
    held.swap(*counts);
    delete counts;
    for (const auto& entry : held) {
        for (int i = 0; i < entry.second; ++i)
            entry.first.release(entry.first.object);
    }
}

// "__gc" of the record; upvalue 1 is the record's metatable.
int finalizeRecord(lua_State* L)
{
    Record* record = toRecord(L, 1);
    if (!record || !record->counts)
        return 0;
    Counts* filed = filedCounts(L);
    if (filed != record->counts) {
        // Unlinked by a script and collected: the counts move to a new record.
        if (!filed) {
            fileRecord(L, record->counts, lua_upvalueindex(1));
            record->counts = nullptr;
        }
        return 0;
    }
    if (!stateIsClosing(L))
        return 0;
    lua_pushlightuserdata(L, &g_recordKey);
    lua_pushnil(L);
    lua_rawset(L, LUA_REGISTRYINDEX);
    record->counts = nullptr;
    if (t_closingCounts == filed)
        t_closingCounts = nullptr;
    releaseAll(filed);
    return 0;
}

} // namespace

void initHeldReferences(lua_State* L)
{
    lua_newtable(L);
    int metatable = lua_gettop(L);
    lua_pushvalue(L, metatable);
    lua_pushcclosure(L, finalizeRecord, 1);
    lua_setfield(L, metatable, "__gc");
    fileRecord(L, nullptr, metatable);
    lua_pop(L, 1);

    lua_pushlightuserdata(L, &g_recordKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    Record* record = toRecord(L, -1);
    lua_pop(L, 1);
    record->counts = new (std::nothrow) Counts;
    if (!record->counts)
        luaL_error(L, "not enough memory");
}

int* reserveHeldReference(lua_State* L, void* object, ReleaseFunction release)
{
    Counts* counts = filedCounts(L);
    if (!counts)
        luaL_error(L, "internal error: state closed");
    try {
        return &(*counts)[Held{object, release}];
    } catch (const std::bad_alloc&) {
    }
    luaL_error(L, "not enough memory");
    return nullptr;
}

bool dropHeldReference(lua_State* L, void* object, ReleaseFunction release)
{
    Counts* counts = filedCounts(L);
    if (!counts)
        return false;
    auto found = counts->find(Held{object, release});
    if (found == counts->end() || found->second == 0)
        return false;
    if (--found->second == 0)
        counts->erase(found);
    return true;
}

void closeScriptState(lua_State* L)
{
    // A finaliser that collects garbage runs this record's finaliser with its own frames below,
    // where it cannot tell closing from a script's call; whatever is still counted once the
    // state is gone, references taken by finalisers included, is released here.
    Counts* const outer = t_closingCounts;
    t_closingCounts = filedCounts(L);
    lua_close(L);
    Counts* const left = t_closingCounts;
    t_closingCounts = outer;
    if (left)
        releaseAll(left);
}
