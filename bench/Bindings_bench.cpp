// What a bound call costs over a bare C function: (a) a global that reads its userdata with
// lua_touserdata alone, (b) the same read as a method through the class table and toObject<T>,
// on a class without properties and on one with them, (c) the property read obj.X. Each runs
// as a Lua loop; the counter per_call is the time of one Lua call.
#include "host/BindingFramework.h"
#include "host/ObjectGlue.h"

#include "LuaLoop.h"
#include "Table.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <string>

namespace {

struct Probe
{
    virtual ~Probe() {}
    double x = 1.5;
};

struct PropertyProbe : Probe
{
};

} // namespace

template <>
struct ClassTraits<Probe> : ClassKind<Ownership::Counted>
{
    static constexpr const char* name = "Probe";
};

template <>
struct ClassTraits<PropertyProbe> : ClassKind<Ownership::Counted>
{
    static constexpr const char* name = "PropertyProbe";
};

namespace {

int rawX(lua_State* L)
{
    Probe* probe = *static_cast<Probe**>(lua_touserdata(L, 1));
    lua_pushnumber(L, probe->x);
    return 1;
}

int getX(lua_State* L)
{
    lua_pushnumber(L, checkObject<Probe>(L, 1)->x);
    return 1;
}

int getPropertyX(lua_State* L)
{
    lua_pushnumber(L, checkObject<PropertyProbe>(L, 1)->x);
    return 1;
}

const luaL_Reg kProbeFunctions[] = {{"getX", getX}, {nullptr, nullptr}};
const luaL_Reg kPropertyProbeFunctions[] = {{"getX", getPropertyX}, {nullptr, nullptr}};
const char* kPropertyProbeProperties[] = {"X", nullptr};

// A state with both classes and one proxy of each as globals; body is summed by the loop.
class Bench
{
public:
    explicit Bench(const std::string& body) : m_state{makeState()}, m_loop(m_state.L, "sum = sum + " + body) {}

    void run(benchmark::State& state) { m_loop.run(state); }

private:
    // Closed after the loop has let go of its function.
    struct State
    {
        lua_State* L;
        ~State() { lua_close(L); }
    };

    static lua_State* makeState()
    {
        lua_State* L = luaL_newstate();
        luaL_openlibs(L);
        initScriptBindings(L);
        registerClass<Probe>(L, kProbeFunctions);
        registerClass<PropertyProbe>(L, kPropertyProbeFunctions, kPropertyProbeProperties);
        lua_register(L, "rawX", rawX);
        pushNewObject<Probe>(L, new Probe);
        lua_setglobal(L, "probe");
        pushNewObject<PropertyProbe>(L, new PropertyProbe);
        lua_setglobal(L, "propertyProbe");
        return L;
    }

    State m_state;
    bench::LuaLoop m_loop;
};

void BM_Bindings_a_RawUserdata(benchmark::State& state)
{
    Bench("rawX(probe)").run(state);
}

void BM_Bindings_b_MethodThroughClassTable(benchmark::State& state)
{
    Bench("probe:getX()").run(state);
}

void BM_Bindings_b_MethodOnClassWithProperties(benchmark::State& state)
{
    Bench("propertyProbe:getX()").run(state);
}

void BM_Bindings_c_PropertyRead(benchmark::State& state)
{
    Bench("propertyProbe.X").run(state);
}

BENCHMARK(BM_Bindings_a_RawUserdata);
BENCHMARK(BM_Bindings_b_MethodThroughClassTable);
BENCHMARK(BM_Bindings_b_MethodOnClassWithProperties);
BENCHMARK(BM_Bindings_c_PropertyRead);
BENCH_FIGURE("BM_Bindings_a_RawUserdata", "per_call");
BENCH_TARGET("BM_Bindings_b_MethodThroughClassTable", "per_call", "BM_Bindings_a_RawUserdata", bench::atMost(1.5));
BENCH_TARGET("BM_Bindings_b_MethodOnClassWithProperties", "per_call", "BM_Bindings_a_RawUserdata", bench::atMost(2.0));
BENCH_TARGET("BM_Bindings_c_PropertyRead", "per_call", "BM_Bindings_a_RawUserdata", bench::atMost(3.0));

} // namespace
