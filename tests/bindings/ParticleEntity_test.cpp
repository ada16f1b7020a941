// ParticleEntity from Lua in the driver: its own fields, the system it runs, updates on a node,
// and the handles it and its emitters hold after their proxies go.
#include "engine/scene/ParticleEmitterState.h"
#include "engine/scene/ParticleEntity.h"
#include "engine/scene/ParticleRandom.h"
#include "support/engine/BindingTest.h"

namespace {

using engine::ParticleEntity;
using testing_support::BindingTest;

class ParticleEntityBindingTest : public BindingTest
{
protected:
    void SetUp() override
    {
        BindingTest::SetUp();
        engine::resetParticleRandom();
        // One emitter of 10 a second, each particle living 1 s, on node "p" of the driver's scene.
        ASSERT_EQ(run("k = ParticleEmitter.create() k:setEmissionRate(10) k:setLifetime({1, 1}) "
                      "k:setMaxParticles(50) s = ParticleSystem.create() s:addParticleEmitter(k) "
                      "e = ParticleEntity.create(s)"),
                  "");
    }

    ParticleEntity* entity() { return globalObject<ParticleEntity>("e"); }

    void attach(const char* path = "p") { node(path)->setRenderEntity(entity()); }

    int live(int emitter = 0) { return entity()->getState(emitter)->getLiveCount(); }
};

TEST_F(ParticleEntityBindingTest, FieldsAndSystems)
{
    expectCases({
        {"defaults", "return e:getGroundPlaneY(), e:getOpacity(), e:getDistanceFadeStart(), e:getDistanceFadeEnd()",
         "0, 1, 0, 0"},
        {"no handles", "return e:getMesh(), e:getSkeleton(), e:getHeightmap()", "nil, nil, nil"},
        {"set and read", "e:setGroundPlaneY(-2) e:setOpacity(0.5) e:setDistanceFadeStart(10) e:setDistanceFadeEnd(20) "
                         "return e:getGroundPlaneY(), e:getOpacity(), e:getDistanceFadeStart(), e:getDistanceFadeEnd()",
         "-2, 0.5, 10, 20"},
        {"numbers only", "e:setOpacity('x')", "error: number expected"},
        {"without a system", "return getmetatable(ParticleEntity.create()) == ParticleEntity", "true"},
        {"nil is not a system", "ParticleEntity.create(nil)", "error: ParticleSystem expected, got nil"},
        {"a system is required", "e:setParticleSystem()", "error: ParticleSystem expected, got no value"},
        {"a MeshCDF or nil", "e:setMesh(Mesh.createBox())", "error: MeshCDF expected"},
        {"a skeleton or nil", "e:setSkeleton(k)", "error: Skeleton expected"},
        {"a texture or nil", "e:setHeightmap(k)", "error: RenderableTexture expected"},
        {"a render entity", "return ParticleEntity.baseclass == RenderEntity", "true"},
        {"no node", "e:update(0.1)", "error: particle system is not attached to a node"},
        {"the flag is a boolean", "e:update(0.1, 1)", "error: boolean expected, got number"},
    });
    EXPECT_EQ(entity()->getEntityType(), engine::RenderEntity::TypeParticles);
    EXPECT_EQ(entity()->getStateCount(), 1);
}

TEST_F(ParticleEntityBindingTest, UpdatesOnANode)
{
    attach();
    node("p")->setPosition(core::Vec3(3, 4, 5));
    ASSERT_EQ(run("e:update(0.5, true)"), "");
    EXPECT_EQ(live(), 0) << "skipping counts and spawns nothing";
    ASSERT_EQ(run("e:update(0.5)"), "");
    EXPECT_GT(live(), 0);
    ASSERT_EQ(run("e:reset()"), "");
    EXPECT_EQ(live(), 0);
    core::Box bounds = entity()->getWorldBounds();
    for (const core::Vec3& corner : {bounds.min, bounds.max}) {
        EXPECT_EQ(corner.x, 3);
        EXPECT_EQ(corner.y, 4);
        EXPECT_EQ(corner.z, 5);
    }

    // Stopped, the live particles age out within their lifetime.
    ASSERT_EQ(run("for i = 1, 10 do e:update(0.1) end"), "");
    EXPECT_GT(live(), 0);
    expectCases({{"alive", "return e:isAlive()", "true"}});
    ASSERT_EQ(run("e:stop() for i = 1, 15 do e:update(0.1) end"), "");
    EXPECT_EQ(live(), 0);
    ASSERT_EQ(run("e:start() e:update(0.1)"), "");
    EXPECT_GT(live(), 0);
    // An emitter with an end is alive until its emission time and lifetime have passed.
    ASSERT_EQ(run("k:setEmissionTime(0.5) s:updateTimeStamp() e:update(0.1) a = e:isAlive() "
                  "for i = 1, 15 do e:update(0.1) end"),
              "");
    expectCases({{"ended", "return a, e:isAlive()", "true, false"}});
}

// Edits of the system's list reach the entity when the stamp changes or the system is set again.
TEST_F(ParticleEntityBindingTest, StatesFollowTheStamp)
{
    attach();
    ASSERT_EQ(run("k2 = ParticleEmitter.create() s:addParticleEmitter(k2) e:update(0.1)"), "");
    EXPECT_EQ(entity()->getStateCount(), 1) << "the old states until the stamp changes";
    ASSERT_EQ(run("s:updateTimeStamp() e:update(0.1)"), "");
    EXPECT_EQ(entity()->getStateCount(), 2);
    ASSERT_EQ(run("s:removeParticleEmitter(k2) e:setParticleSystem(s)"), "");
    EXPECT_EQ(entity()->getStateCount(), 1);
}

#if !defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator ends the process on such a request instead of failing it.
TEST_F(ParticleEntityBindingTest, AHugePoolIsALuaError)
{
    attach();
    expectCases({
        {"refused", "k:setMaxParticles(2147483647) s:updateTimeStamp() e:update(0.1)", "error: bad_alloc"},
        {"refused by setParticleSystem", "e:setParticleSystem(s)", "error: bad_alloc"},
        {"usable again", "k:setMaxParticles(5) s:updateTimeStamp() for i = 1, 5 do e:update(0.1) end return e:isAlive()",
         "true"},
    });
    EXPECT_EQ(live(), 5);
}
#endif

// What the entity and the emitters hold outlives the proxies (sanitizer build).
TEST_F(ParticleEntityBindingTest, HandlesOutliveTheirProxies)
{
    attach();
    ASSERT_EQ(run("e:update(0.2) s:removeParticleEmitter(k) k = nil collectgarbage() collectgarbage() "
                  "e:update(0.2)"),
              "");
    EXPECT_EQ(entity()->getStateCount(), 1) << "the state keeps the removed emitter";
    ASSERT_EQ(run("s:updateTimeStamp() e:update(0.1)"), "");
    EXPECT_EQ(entity()->getStateCount(), 0);
    ASSERT_EQ(run("e:setParticleSystem(ParticleSystem.create()) collectgarbage() collectgarbage() e:update(0.1)"), "");
    EXPECT_NE(entity()->getParticleSystem(), nullptr);
    // A mesh distribution whose mesh proxy went first, used by a mesh emitter.
    ASSERT_EQ(run("local m = Mesh.createBox() cdf = MeshCDF.create(m) m:dispose() collectgarbage() "
                  "local s2 = ParticleSystem.create() local k2 = ParticleEmitter.create() "
                  "k2:setEmitterShape('MeshShape') k2:setEmissionRate(20) k2:setLifetime({1, 1}) k2:setMaxParticles(8) "
                  "s2:addParticleEmitter(k2) e:setParticleSystem(s2) e:setMesh(cdf) cdf = nil collectgarbage() "
                  "e:update(0.5)"),
              "");
    EXPECT_GT(live(), 0);
    expectCases({
        {"the same MeshCDF", "return e:getMesh() == e:getMesh(), e:getMesh():isDisposed()", "true, false"},
        {"a heightmap kept", "local t = testTexture(4, 4) e:setHeightmap(t) t = nil collectgarbage() collectgarbage() "
                             "return e:getHeightmap():isDisposed()",
         "false"},
        {"released by nil", "e:setHeightmap(nil) e:setMesh(nil) return e:getHeightmap(), e:getMesh()", "nil, nil"},
    });
}

} // namespace
