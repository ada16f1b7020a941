/*
 * Runs the binding framework in a real Lua state against small C++ classes made for the purpose.
 * ClassTraits gives each class its name, ownership and base, BindingsTest registers the function
 * tables, and the tests then push objects from C++ or run script chunks. Results are judged by the
 * error text a chunk returns, by static counters of living objects and by the reference counts in
 * core. Those counters are shared by all the tests, so every object has to be gone by the end of
 * TearDown.
 */
#include "core/src/Exception"
#include "core/src/SharedPtr"
#include "host/BindingFramework.h"
#include "host/LuaHelpers.h"
#include "host/ObjectGlue.h"
#include "support/LuaStateTest.h"
#include "support/ReferenceCounts.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <new>
#include <string>

namespace {

// Stand-ins for bound classes: a counted hierarchy Thing <- SpecialThing, an unrelated counted
// class, and a sole owner.
struct Thing
{
    // Counts constructions minus destructions, SpecialThing included through its base. A leak
    // leaves it above 0 and a double delete takes it below.
    static int alive;
    Thing() { ++alive; }
    // Virtual, so that a SpecialThing can be deleted through a Thing pointer.
    virtual ~Thing() { --alive; }
    double position = 0;
};
int Thing::alive = 0;

struct SpecialThing : Thing
{
};

// Has no counter of living objects; its release can only be seen in the size of the reference
// table.
struct Other
{
    virtual ~Other() {}
};

struct Owned
{
    static int alive;
    Owned() { ++alive; }
    ~Owned() { --alive; }
};
int Owned::alive = 0;

// A class whose proxies cannot be made: it is never registered.
struct Unregistered
{
    // Also counts UnregisteredOwned objects, so one check serves both kinds of ownership.
    static int alive;
    Unregistered() { ++alive; }
    virtual ~Unregistered() { --alive; }
};
int Unregistered::alive = 0;

// A type of its own because ownership is fixed per class in ClassTraits, and the failure has to be
// tried with a sole owner too.
struct UnregisteredOwned : Unregistered
{
};

// Stands in for engine::Node, whose bindings only ever hold its address.
struct StandInNode
{
    int unused = 0;
};

// The result is good only as an address to store and compare. No engine::Node lives there, so
// nothing may read through it.
engine::Node* asNode(StandInNode* node)
{
    return reinterpret_cast<engine::Node*>(node);
}

} // namespace

// A specialisation has to stand in a namespace that encloses its template, so the unnamed
// namespace is closed for these and reopened afterwards. They must also precede the functions
// below, whose calls would otherwise instantiate the general template. The name is the one scripts
// use for the class table and the one that appears in messages such as "Thing expected".
template <>
struct ClassTraits<Thing> : ClassKind<Ownership::Counted>
{
    static constexpr const char* name = "Thing";
};

// The second argument names the base class. It lets checkObject<Thing> accept a SpecialThing,
// while the reverse is refused.
template <>
struct ClassTraits<SpecialThing> : ClassKind<Ownership::Counted, Thing>
{
    static constexpr const char* name = "SpecialThing";
};

template <>
struct ClassTraits<Other> : ClassKind<Ownership::Counted>
{
    static constexpr const char* name = "Other";
};

// The proxy alone owns the object: disposing of it or collecting it deletes the Owned, with no
// SharedPtr able to keep it.
template <>
struct ClassTraits<Owned> : ClassKind<Ownership::SoleOwner>
{
    static constexpr const char* name = "Owned";
};

// The traits are enough for pushNewObject to compile. What is missing is the registerClass call,
// so the failure comes at run time, when the object already exists and has to be released.
template <>
struct ClassTraits<Unregistered> : ClassKind<Ownership::Counted>
{
    static constexpr const char* name = "Unregistered";
};

template <>
struct ClassTraits<UnregisteredOwned> : ClassKind<Ownership::SoleOwner>
{
    static constexpr const char* name = "UnregisteredOwned";
};

namespace {

using testing_support::hasReferenceCell;
using testing_support::referenceCount;

int thingCreate(lua_State* L)
{
    // The new object is handed over at once: no other pointer to it is kept, so its proxy, or
    // pushNewObject when it fails, has to release it.
    pushNewObject<Thing>(L, new Thing);
    return 1;
}

int specialCreate(lua_State* L)
{
    pushNewObject<SpecialThing>(L, new SpecialThing);
    return 1;
}

int specialOnly(lua_State* L)
{
    // The returned pointer is dropped because only the check matters; it raises a Lua error when
    // the argument is of another class.
    checkObject<SpecialThing>(L, 1);
    return 0;
}

// The property accessors check that they get the proxy alone, or the proxy and the value.
int getPosition(lua_State* L)
{
    // A property read must call the accessor with the proxy alone, although __index itself
    // receives the key as well. A key left on the stack would show up here as a count of 2.
    if (lua_gettop(L) != 1)
        return luaL_error(L, "getPosition called with %d values", lua_gettop(L));
    lua_pushnumber(L, checkObject<Thing>(L, 1)->position);
    return 1;
}

int setPosition(lua_State* L)
{
    // The same holds for a write: __newindex receives proxy, key and value, and the key must not
    // reach the setter.
    if (lua_gettop(L) != 2)
        return luaL_error(L, "setPosition called with %d values", lua_gettop(L));
    checkObject<Thing>(L, 1)->position = luaL_checknumber(L, 2);
    return 0;
}

int thingSelf(lua_State* L)
{
    pushObject<Thing>(L, optObject<Thing>(L, 1));
    return 1;
}

int otherCreate(lua_State* L)
{
    pushNewObject<Other>(L, new Other);
    return 1;
}

int otherCheck(lua_State* L)
{
    checkObject<Other>(L, 1);
    return 0;
}

int ownedCreate(lua_State* L)
{
    pushNewObject<Owned>(L, new Owned);
    return 1;
}

int unregisteredCreate(lua_State* L)
{
    pushNewObject<Unregistered>(L, new Unregistered);
    return 1;
}

int unregisteredOwnedCreate(lua_State* L)
{
    pushNewObject<UnregisteredOwned>(L, new UnregisteredOwned);
    return 1;
}

// The null name ends the table, so its value is no valid result. Names are matched exactly:
// 'relative' gives 1, while 'Relative' is an error.
const EnumEntry kModes[] = {{"normal", 0}, {"relative", 1}, {nullptr, 0}};

int modeValue(lua_State* L)
{
    lua_pushinteger(L, checkEnum(kModes, 1, L));
    return 1;
}

int throwCore(lua_State*)
{
    // Must be called through guarded<>, which turns the C++ exception into a Lua error with the
    // text "broken 7".
    throw core::Exception("broken %d", 7);
}

int throwBadAlloc(lua_State*)
{
    throw std::bad_alloc();
}

int g_unwound = 0;

// Its destructor is the evidence that a frame was unwound. If the Lua error left by a plain
// longjmp, the destructor would not run and g_unwound would stay 0.
struct CountsUnwinding
{
    ~CountsUnwinding() { ++g_unwound; }
};

int raiseThroughFrame(lua_State* L)
{
    CountsUnwinding guard;
    return luaL_error(L, "raised");
}

int lightUserdata(lua_State* L)
{
    // Static, so that the address stays valid after the return, since Lua keeps only the pointer.
    static int somewhere;
    lua_pushlightuserdata(L, &somewhere);
    return 1;
}

// Accessors are found by name: the property Position leads to getPosition and setPosition, so
// these strings and kThingProperties have to agree.
const luaL_Reg kThingFunctions[] = {
    {"create", thingCreate},
    {"getPosition", getPosition},
    {"setPosition", setPosition},
    {"self", thingSelf},
    {nullptr, nullptr},
};
const char* kThingProperties[] = {"Position", nullptr};

const luaL_Reg kSpecialFunctions[] = {{"create", specialCreate}, {"specialOnly", specialOnly}, {nullptr, nullptr}};
const luaL_Reg kOtherFunctions[] = {{"create", otherCreate}, {"check", otherCheck}, {nullptr, nullptr}};
const luaL_Reg kOwnedFunctions[] = {{"create", ownedCreate}, {nullptr, nullptr}};
// The functions that throw or raise are wrapped in guarded<>. The two unregistered creators are
// globals because their classes have no table to hold them.
const luaL_Reg kGlobals[] = {
    {"modeValue", modeValue},
    {"throwCore", guarded<throwCore>},
    {"throwBadAlloc", guarded<throwBadAlloc>},
    {"raiseThroughFrame", guarded<raiseThroughFrame>},
    {"lightUserdata", lightUserdata},
    {"unregisteredCreate", unregisteredCreate},
    {"unregisteredOwnedCreate", unregisteredOwnedCreate},
    {nullptr, nullptr},
};

class BindingsTest : public testing_support::LuaStateTest
{
protected:
    // Thing has to come before SpecialThing, which copies the functions and properties of its base
    // when it is registered. engine::Node has no functions but still needs registering before
    // pushNode can make a proxy. Unregistered and UnregisteredOwned are left out on purpose.
    void registerBindings(lua_State* L) override
    {
        registerClass<Thing>(L, kThingFunctions, kThingProperties);
        registerClass<SpecialThing>(L, kSpecialFunctions);
        registerClass<Other>(L, kOtherFunctions);
        registerClass<Owned>(L, kOwnedFunctions);
        registerClass<engine::Node>(L, nullptr);
        registerFunctions(L, kGlobals);
    }

    void TearDown() override
    {
        // The state has to be closed first: proxies still alive in it hold their objects until
        // then, and the counters would not yet be 0.
        LuaStateTest::TearDown();
        EXPECT_EQ(Thing::alive, 0) << "closing the state releases every proxy";
        EXPECT_EQ(Owned::alive, 0);
    }

    // A proxy pushed from native code, as the global name.
    void setGlobalObject(const char* name, Thing* thing)
    {
        // The proxy adds a count of its own to whatever the caller holds. lua_setglobal pops it
        // again, so the stack is left as it was.
        pushObject<Thing>(L, thing);
        lua_setglobal(L, name);
    }
};

TEST_F(BindingsTest, PushingTwiceGivesOneProxyAndOneCount)
{
    // The table of counts is shared by the process, so the test compares with the size at the
    // start instead of a fixed number.
    int cells = core::g_referenceCounts.size();
    Thing* thing = new Thing;
    pushObject<Thing>(L, thing);
    pushObject<Thing>(L, thing);
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    // The object came from a plain new and had no count before. The first push gives it one, and
    // the second finds the existing proxy and adds none.
    EXPECT_EQ(referenceCount(thing), 1);
    EXPECT_EQ(core::g_referenceCounts.size(), cells + 1);
    EXPECT_EQ(countProxies(L), 1);
    lua_pop(L, 2);

    pushObject<Thing>(L, nullptr);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
}

TEST_F(BindingsTest, AnObjectWhoseProxyCannotBeMadeIsReleased)
{
    int cells = core::g_referenceCounts.size();
    for (const char* create : {"unregisteredCreate", "unregisteredOwnedCreate"}) {
        // pcall catches the error and the chunk raises it again at level 0, which adds no
        // position. This shows that the failure is an ordinary Lua error that a script can handle.
        std::string error = run(std::string("local ok, e = pcall(") + create + ") assert(not ok) error(e, 0)");
        EXPECT_NE(error.find("is not registered"), std::string::npos) << create << ": " << error;
        // A half-made proxy left behind would be finalised here and release the object a second
        // time, taking the counter below 0.
        EXPECT_EQ(run("collectgarbage('collect')"), "");
        EXPECT_EQ(Unregistered::alive, 0) << create;
        EXPECT_EQ(core::g_referenceCounts.size(), cells) << create;
    }
}

TEST_F(BindingsTest, SharedHandleAndProxyKeepTheObjectUntilBothLetGo)
{
    // The proxy goes first.
    core::SharedPtr<Thing> held(new Thing);
    setGlobalObject("t", held.get());
    EXPECT_EQ(referenceCount(held.get()), 2);
    EXPECT_EQ(run("t:dispose()"), "");
    EXPECT_EQ(referenceCount(held.get()), 1);
    EXPECT_EQ(Thing::alive, 1);
    held.reset();
    EXPECT_EQ(Thing::alive, 0);

    // The handle goes first.
    held = new Thing;
    setGlobalObject("t", held.get());
    held.reset();
    EXPECT_EQ(Thing::alive, 1);
    // The global has to be cleared before the collection, since a proxy that can still be reached
    // is not collected.
    EXPECT_EQ(run("t = nil; collectgarbage('collect')"), "");
    EXPECT_EQ(Thing::alive, 0);
}

TEST_F(BindingsTest, NodesGetOneBorrowingProxy)
{
    // The node lives on the C++ stack, so a proxy that counted or deleted it would corrupt memory.
    // Borrowing means that no reference cell appears and that collection removes only the proxy.
    StandInNode node;
    pushNode(nullptr, L);
    EXPECT_TRUE(lua_isnil(L, -1));
    pushNode(asNode(&node), L);
    pushNode(asNode(&node), L);
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    EXPECT_EQ(toObject<engine::Node>(L, -1), asNode(&node));
    EXPECT_FALSE(hasReferenceCell(&node));
    // Stack slots keep the proxy reachable, so they are emptied before the collection.
    lua_settop(L, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(countProxies(L), 0);
}

TEST_F(BindingsTest, AReusedAddressGetsAProxyOfItsOwnClass)
{
    // A node proxy outlived its node, and a Thing now lives at that address.
    Thing* thing = new Thing;
    // Both pushes use the same address, so a lookup by address alone would return the node proxy
    // for the Thing, with the wrong class and no count.
    pushNode(reinterpret_cast<engine::Node*>(thing), L);
    pushObject<Thing>(L, thing);
    EXPECT_FALSE(lua_rawequal(L, -1, -2));
    EXPECT_EQ(toObject<Thing>(L, -1), thing);
    EXPECT_EQ(referenceCount(thing), 1);
    lua_settop(L, 0);
}

TEST_F(BindingsTest, DisposalAndPrintedForms)
{
    Thing* thing = new Thing;
    setGlobalObject("t", thing);
    char expected[64];
    // The width of 8 is a minimum: longer addresses print in full, and a null pointer prints as
    // 0x00000000, the form expected after disposal.
    snprintf(expected, sizeof(expected), "Thing: 0x%08" PRIxPTR, reinterpret_cast<uintptr_t>(thing));
    EXPECT_EQ(value("t"), expected);
    EXPECT_EQ(value("t:isDisposed()"), "false");

    // The second dispose must do nothing; releasing again would take the counter to -1.
    EXPECT_EQ(run("t:dispose(); t:dispose()"), "");
    EXPECT_EQ(Thing::alive, 0);
    EXPECT_EQ(value("t:isDisposed()"), "true");
    EXPECT_EQ(value("t"), "Thing: 0x00000000");
    // The three texts differ by the kind of call. Lua reports a colon call as a bad self and a dot
    // call as argument 1. Through the property the accessor is not called directly from a script
    // line, so there is neither a name nor a position.
    EXPECT_EQ(run("local _ = t:getPosition()"), "test.lua:1: calling 'getPosition' on bad self (object disposed)");
    EXPECT_EQ(run("Thing.setPosition(t, 1)"), "test.lua:1: bad argument #1 to 'setPosition' (object disposed)");
    EXPECT_EQ(run("local _ = t.Position"), "bad argument #1 to '?' (object disposed)");
    EXPECT_EQ(countProxies(L), 0);

    // A disposed object pushed again gets a new proxy and a new count.
    thing = new Thing;
    pushObject<Thing>(L, thing);
    EXPECT_EQ(referenceCount(thing), 1);
    lua_pop(L, 1);
}

TEST_F(BindingsTest, CollectedProxiesLeaveTheMap)
{
    // Ten Things that nothing refers to and the Owned in `o` make 11 entries. The collection
    // leaves only the one for `o`.
    EXPECT_EQ(run("for i = 1, 10 do Thing.create() end; o = Owned.create()"), "");
    EXPECT_EQ(countProxies(L), 11);
    EXPECT_EQ(run("collectgarbage('collect')"), "");
    EXPECT_EQ(countProxies(L), 1);
    EXPECT_EQ(Thing::alive, 0);
    EXPECT_EQ(Owned::alive, 1);
    EXPECT_EQ(run("o:dispose()"), "");
    EXPECT_EQ(Owned::alive, 0);
}

// Proxies whose finaliser a script took away, still referenced or collected long before, let go
// of their objects when the state closes; a script that calls or unlinks the state's own record of
// references changes nothing meanwhile.
TEST_F(BindingsTest, ClosingReleasesWhatNoFinaliserDid)
{
    int cells = core::g_referenceCounts.size();
    core::SharedPtr<Thing> held(new Thing);
    setGlobalObject("shared", held.get());
    // Afterwards three Things live: kept, the unnamed one and the one shared with `held`. Without
    // a metatable their proxies have no finaliser to run, so collecting them releases nothing, and
    // the shared object keeps its count of 2.
    ASSERT_EQ(run(R"(
        kept = Thing.create(); debug.setmetatable(kept, nil)
        debug.setmetatable(Thing.create(), nil)
        debug.setmetatable(Owned.create(), {})
        debug.setmetatable(shared, nil)
        Other.__gc = nil; other = Other.create()
        collectgarbage('collect'))"),
              "");
    EXPECT_EQ(Thing::alive, 3);
    EXPECT_EQ(Owned::alive, 1);
    EXPECT_EQ(referenceCount(held.get()), 2);

    // Looks in the registry for userdata with a finaliser, calls that finaliser directly and from
    // a coroutine, and removes the entry. None of this may release an object early. kept has no
    // metatable and still passes the type check, so the check does not depend on one.
    ASSERT_EQ(run(R"(
        local registry = debug.getregistry()
        for key, value in pairs(registry) do
            local meta = type(value) == 'userdata' and debug.getmetatable(value)
            if meta and meta.__gc and value ~= kept then
                pcall(meta.__gc, value)
                coroutine.wrap(meta.__gc)(value)
                registry[key] = nil
            end
        end
        collectgarbage('collect'); collectgarbage('collect')
        Thing.setPosition(kept, 5); assert(Thing.getPosition(kept) == 5)
        kept2 = Thing.create())"),
              "");
    // The three from before and kept2.
    EXPECT_EQ(Thing::alive, 4);
    EXPECT_EQ(referenceCount(held.get()), 2);

    // Closed here and not in TearDown, so that the counts can be read while `held` still owns its
    // object. That one is the only Thing left.
    closeState();
    EXPECT_EQ(Thing::alive, 1);
    EXPECT_EQ(Owned::alive, 0);
    EXPECT_EQ(referenceCount(held.get()), 1);
    held.reset();
    // Also covers the Other object, which has no counter of its own.
    EXPECT_EQ(core::g_referenceCounts.size(), cells);
}

// The weak entry goes before the finaliser runs; an object pushed in between gets a fresh
// proxy with its own count, and the late finaliser drops only the old one.
TEST_F(BindingsTest, PushBetweenWeakClearingAndFinaliser)
{
    Thing* thing = new Thing;
    // Keeps the object alive throughout, so its count can still be read after the old proxy has
    // let go.
    core::SharedPtr<Thing> held(thing);
    pushObject<Thing>(L, thing);
    lua_pop(L, 1);
    ASSERT_EQ(referenceCount(thing), 2);

    // A small step multiplier makes each collector step do little work, which gives the loop a
    // chance to stop between clearing the weak entry and running the finaliser.
    lua_gc(L, LUA_GCSETSTEPMUL, 1);
    bool inGap = false;
    for (int i = 0; i < 100000 && !inGap; ++i) {
        lua_gc(L, LUA_GCSTEP, 0);
        // In the gap the map no longer has an entry, but the old proxy still holds its count. Once
        // the count has dropped, the finaliser has run and the moment is past, so the loop ends.
        inGap = countProxies(L) == 0 && referenceCount(thing) == 2;
        if (referenceCount(thing) != 2)
            break;
    }
    if (!inGap)
        GTEST_SKIP() << "the collector finalised in the same step as it cleared the entry";

    // The count of 3 is made up of the handle, the old proxy awaiting its finaliser and the fresh
    // proxy.
    pushObject<Thing>(L, thing);
    EXPECT_EQ(referenceCount(thing), 3);
    lua_setglobal(L, "fresh");
    // The stepping stopped in the middle of a cycle; two full collections make sure the old
    // finaliser has run. If it removed the map entry by address alone, it would take away the
    // fresh proxy's entry.
    lua_gc(L, LUA_GCCOLLECT, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(referenceCount(thing), 2) << "the old proxy dropped its own count only";
    EXPECT_EQ(countProxies(L), 1) << "the newer proxy keeps its entry";
    EXPECT_EQ(value("fresh:isDisposed()"), "false");
}

TEST_F(BindingsTest, DerivedPassesForItsBaseNeverTheReverse)
{
    // Position is declared for Thing only, so this goes through the accessors that SpecialThing
    // inherited.
    EXPECT_EQ(run("s = SpecialThing.create(); s.Position = 3; assert(s.Position == 3)"), "");
    EXPECT_EQ(run("SpecialThing.specialOnly(s)"), "");
    EXPECT_EQ(run("SpecialThing.specialOnly(Thing.create())"),
              "test.lua:1: bad argument #1 to 'specialOnly' (SpecialThing expected, got userdata)");
    EXPECT_EQ(run("Other.check(s)"), "test.lua:1: bad argument #1 to 'check' (Other expected, got userdata)");
    EXPECT_EQ(run("Other.check(nil)"), "test.lua:1: bad argument #1 to 'check' (Other expected, got nil)");
}

TEST_F(BindingsTest, Properties)
{
    struct Case
    {
        const char* chunk;
        const char* error;
    };
    // The cases run in order in one state: the first creates `t` for the rest, and replaced
    // accessors stay replaced. Reading an unknown property gives nil, while writing one is an
    // error that names the key, or only its type when it is neither string nor number.
    const Case cases[] = {
        {"t = Thing.create(); t.Position = 2.5; assert(t.Position == 2.5)", ""},
        {"assert(t.Unknown == nil)", ""},
        {"t.Unknown = 1", "test.lua:1: attempt to set invalid property 'Unknown'"},
        {"\n\nt.Unknown = 1", "test.lua:3: attempt to set invalid property 'Unknown'"},
        {"t[12] = 1", "test.lua:1: attempt to set invalid property '12'"},
        {"t[true] = 1", "test.lua:1: attempt to set invalid property 'boolean'"},
        {"assert(t[true] == nil and t[{}] == nil)", ""},
        // type is readable only where no properties take over the lookup.
        {"assert(t.type == nil and Other.create().type == 'Other')", ""},
        // Scripts may replace accessors with Lua functions.
        {"Thing.getPosition = function(self) return 42 end; assert(t.Position == 42)", ""},
        {"Thing.setPosition = function(self, v) last = v end; t.Position = 7; assert(last == 7)", ""},
        // So may they add properties.
        {"Thing.properties.Extra = true; Thing.getExtra = function(self) return 9 end; assert(t.Extra == 9)", ""},
        {"Thing.getPosition = nil; return t.Position",
         "test.lua:1: bad argument #2 to '__index' (internal error: property accessor not found)"},
        {"Thing.getPosition = 5; return t.Position", "attempt to call a number value"},
    };
    for (const Case& c : cases) {
        std::string error = run(c.chunk);
        // Texts that start with the position, and the empty text, are compared in full. Others
        // need only occur in the error, because what precedes them is not fixed here.
        if (std::string(c.error).find("test.lua") == 0 || !*c.error)
            EXPECT_EQ(error, c.error) << c.chunk;
        else
            EXPECT_NE(error.find(c.error), std::string::npos) << c.chunk << " gave " << error;
    }
}

// Accessors are script code too: whatever they do to the object, its class or the collector
// meanwhile, the access that called them ends cleanly and the next one sees the result.
TEST_F(BindingsTest, AccessorsSurviveWhatTheyDo)
{
    // Saved because the cases overwrite both accessors and later ones need the native versions
    // back, either to restore them or to call them from Lua.
    ASSERT_EQ(run("nativeGet, nativeSet = Thing.getPosition, Thing.setPosition"), "");
    struct Case
    {
        const char* chunk;
        const char* error;
    };
    // These too run in order and share `t` and the class table. In the third case the first write
    // removes the property while its setter is running and still ends normally; only the second
    // write fails. The last getter reads its own property without end and must stop with a Lua
    // error.
    const Case cases[] = {
        // The getter disposes its object and collects.
        {"t = Thing.create(); Thing.getPosition = function(self) self:dispose(); collectgarbage() return 1 end;"
         "assert(t.Position == 1 and t:isDisposed()); Thing.getPosition = nativeGet; return t.Position",
         "bad argument #1 to '?' (object disposed)"},
        // The getter drops every other reference to the proxy.
        {"local p = Thing.create(); Thing.getPosition = function(self) p = nil; collectgarbage('collect') return 2 end;"
         "assert(p.Position == 2 and p == nil); Thing.getPosition = nativeGet",
         ""},
        // The setter takes the property away, and its own accessor with it.
        {"t = Thing.create(); Thing.setPosition = function(self, v) Thing.properties = {}; Thing.setPosition = nil;"
         "collectgarbage() end; t.Position = 1; t.Position = 2",
         "test.lua:1: attempt to set invalid property 'Position'"},
        {"Thing.properties = {Position = true}; t.Position = 2", "test.lua:1: bad argument #2 to '__newindex' (internal error: property accessor not found)"},
        // Accessors that re-enter the same object, natively and through Lua.
        {"Thing.setPosition = function(self, v) nativeSet(self, v); self.Position = nil end; t.Position = 3",
         "(number expected, got nil)"},
        {"Thing.setPosition = nativeSet; Thing.getPosition = function(self) self.Position = 4 return nativeGet(self) end;"
         "assert(t.Position == 4)", ""},
        {"Thing.getPosition = function(self) return self.Position end; return t.Position", "stack overflow"},
    };
    for (const Case& c : cases) {
        std::string error = run(c.chunk);
        if (!*c.error)
            EXPECT_EQ(error, "") << c.chunk;
        else
            EXPECT_NE(error.find(c.error), std::string::npos) << c.chunk << " gave " << error;
    }
    // `t` is the last reference the cases leave, so after this a living Thing would mean that some
    // access leaked a count.
    EXPECT_EQ(run("t = nil; collectgarbage('collect')"), "");
    EXPECT_EQ(Thing::alive, 0);
}

// Values that are not proxies but carry a class metatable, and class tables that scripts broke.
// Nothing may crash, and no finaliser may raise.
TEST_F(BindingsTest, Forgeries)
{
    // Light userdata, full userdata without and with a metatable of its own, another library's
    // userdata, and a table. Given the metatable of Thing, each finds its methods, so the methods
    // themselves must recognise that no proxy is behind the value.
    const char* forgeries[] = {
        "lightUserdata()",
        "newproxy()",
        "newproxy(true)",
        "io.stdout",
        "{}",
    };
    for (const char* forged : forgeries) {
        std::string chunk = std::string("local v = ") + forged + "; debug.setmetatable(v, Thing); forged = v";
        ASSERT_EQ(run(chunk), "") << forged;
        // The expected type is asked of Lua because the list holds both userdata and a table.
        EXPECT_EQ(run("Thing.getPosition(forged)"),
                  "test.lua:1: bad argument #1 to 'getPosition' (Thing expected, got " +
                      std::string(value("type(forged)")) + ")")
            << forged;
        EXPECT_EQ(run("forged:dispose()"), "test.lua:1: not a valid object") << forged;
        EXPECT_EQ(run("local _ = forged:isDisposed()"), "test.lua:1: not a valid object") << forged;
        EXPECT_EQ(run("local _ = tostring(forged)"), "test.lua:1: not a valid object") << forged;
        // The finaliser stays silent where the methods raise, since an error inside it would
        // surface during some unrelated collection.
        EXPECT_EQ(run("Thing.__gc(forged)"), "") << forged;
        EXPECT_EQ(run("forged = nil; collectgarbage('collect')"), "") << forged;
        // All light userdata share one metatable in Lua, so setting it on one value changes every
        // other. It is taken away again before the next round.
        EXPECT_EQ(run("debug.setmetatable(lightUserdata(), nil)"), "");
    }
}

// Class tables belong to the scripts: what they do to "baseclass" or a metatable changes what
// scripts read, never which objects a native function accepts.
TEST_F(BindingsTest, TypeChecksIgnoreWhatScriptsEdit)
{
    // A swapped metatable does not make an object pass for another class.
    ASSERT_EQ(run("o = Other.create(); debug.setmetatable(o, Thing)"), "");
    EXPECT_EQ(run("Thing.getPosition(o)"), "test.lua:1: bad argument #1 to 'getPosition' (Thing expected, got userdata)");
    EXPECT_EQ(run("Other.check(o)"), "");

    // Re-parented class tables: Other under Thing, SpecialThing under Other.
    ASSERT_EQ(run("Other.baseclass = Thing; SpecialThing.baseclass = Other; s = SpecialThing.create()"), "");
    EXPECT_EQ(value("Other.baseclass == Thing"), "true") << "scripts still read what they wrote";
    EXPECT_EQ(run("Thing.getPosition(Other.create())"),
              "test.lua:1: bad argument #1 to 'getPosition' (Thing expected, got userdata)");
    EXPECT_EQ(run("Other.check(s)"), "test.lua:1: bad argument #1 to 'check' (Other expected, got userdata)");
    EXPECT_EQ(run("Thing.setPosition(s, 4); assert(Thing.getPosition(s) == 4)"), "") << "the real base still holds";

    // A cycle, a chain ending in a number, a chain through a plain table: the checks and
    // disposal go on as registered.
    const char* breaks[] = {"Thing.baseclass = Thing", "Thing.baseclass = 5", "Thing.baseclass = {}"};
    // Thing.baseclass stays broken from one round to the next. A check that followed it would loop
    // for ever on the cycle or fail on the number.
    for (const char* broken : breaks) {
        ASSERT_EQ(run(std::string("t = Thing.create(); ") + broken), "") << broken;
        EXPECT_EQ(run("Other.check(t)"), "test.lua:1: bad argument #1 to 'check' (Other expected, got userdata)")
            << broken;
        EXPECT_EQ(value("t.Position"), "0") << broken;
        EXPECT_EQ(run("t:dispose(); assert(t:isDisposed())"), "") << broken;
    }
    EXPECT_EQ(run("s = nil; collectgarbage('collect')"), "");
    EXPECT_EQ(Thing::alive, 0);
}

TEST_F(BindingsTest, ClassTables)
{
    EXPECT_EQ(value("Thing == debug.getregistry().Thing"), "true");
    EXPECT_EQ(value("SpecialThing.baseclass == Thing"), "true");
    EXPECT_EQ(value("Thing.baseclass == debug.getregistry()['brisk.root_class']"), "true");
    EXPECT_EQ(value("SpecialThing.getPosition == Thing.getPosition"), "true") << "inherited functions are copied";
    EXPECT_EQ(value("SpecialThing.properties.Position"), "true");
    EXPECT_EQ(value("type(SpecialThing.__index) == 'function' and SpecialThing.__newindex ~= nil"), "true");
    // A class without properties serves as its own __index, which is why Other.create().type can
    // be read and unknown keys can be written.
    EXPECT_EQ(value("Other.__index == Other and Other.__newindex == nil"), "true");
    // The root class is kept in the registry only; rawget looks in the global table without
    // calling any metamethod.
    EXPECT_EQ(value("rawget(_G, 'brisk.root_class')"), "nil");
}

TEST_F(BindingsTest, Enumerations)
{
    EXPECT_EQ(value("modeValue('relative')"), "1");
    EXPECT_EQ(value("modeValue('normal')"), "0");
    EXPECT_EQ(run("modeValue('Relative')"), "test.lua:1: bad argument #1 to 'modeValue' (invalid enum)");
    // The script string is one byte longer than the name because of its embedded zero. A
    // comparison that stopped at the zero would take it for 'relative'.
    EXPECT_EQ(run("modeValue('relative\\0')"), "test.lua:1: bad argument #1 to 'modeValue' (invalid enum)");
}

TEST_F(BindingsTest, ExceptionsBecomeLuaErrors)
{
    EXPECT_EQ(run("throwCore()"), "broken 7");
    EXPECT_EQ(run("throwBadAlloc()"), "std::bad_alloc");
    // The counter is global, so it is reset just before the call it has to measure.
    g_unwound = 0;
    EXPECT_EQ(run("raiseThroughFrame()"), "test.lua:1: raised");
    EXPECT_EQ(g_unwound, 1) << "a Lua error runs the destructors of the frames it leaves";
}

void pushUint64(lua_State* L, uint64_t value)
{
    // The value is stored as two 32-bit halves, low half first. For 0x0000000100000000 the first
    // four bytes are 0 and the next four hold 1.
    unsigned char* block = static_cast<unsigned char*>(lua_newuserdata(L, 8));
    uint32_t low = static_cast<uint32_t>(value);
    uint32_t high = static_cast<uint32_t>(value >> 32);
    memcpy(block, &low, 4);
    memcpy(block + 4, &high, 4);
    luaL_getmetatable(L, "brisk.uint64");
    lua_setmetatable(L, -2);
}

TEST_F(BindingsTest, Uint64)
{
    // The values are chosen so that the low halves alone give the wrong order: `high` has 0 there
    // and `low` has 0xffffffff. `low` and `low2` are separate blocks, so they are equal only if
    // the contents are compared.
    pushUint64(L, 0x0000000100000000ull);
    lua_setglobal(L, "high");
    pushUint64(L, 0x00000000ffffffffull);
    lua_setglobal(L, "low");
    pushUint64(L, 0x00000000ffffffffull);
    lua_setglobal(L, "low2");

    EXPECT_EQ(value("high"), "uint64: 0x0000000100000000");
    EXPECT_EQ(value("low"), "uint64: 0x00000000ffffffff");
    EXPECT_EQ(value("low == low2 and low ~= high"), "true");
    EXPECT_EQ(value("low < high and not (high < low)"), "true");
    EXPECT_EQ(value("low <= low2 and low2 <= low and not (high <= low)"), "true");

    // A block of the wrong size under the same metatable is refused.
    lua_newuserdata(L, 4);
    luaL_getmetatable(L, "brisk.uint64");
    lua_setmetatable(L, -2);
    lua_setglobal(L, "short");
    EXPECT_NE(run("return tostring(short)").find("brisk.uint64 expected"), std::string::npos);
    EXPECT_NE(run("return short == low").find("brisk.uint64 expected"), std::string::npos);
}

} // namespace
