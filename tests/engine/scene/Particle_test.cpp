/*
 * Checks the particle code by driving entities with hand-picked time steps and comparing what
 * comes out with exact numbers. Randomness is pinned by resetting the shared generator, so spawned
 * records can be traced to single entries of a known sequence. The fixture's emitters go into a
 * particle system, an entity built on that system is set on a node, and update() then fills the
 * per-emitter state that the tests read. The same closed-form drag function is tested against a
 * numeric integration and later reused to place particles inside their bounds. Emitter fields are
 * normally set before the entity is made, because its pool is reserved at construction.
 */
#include "engine/assets/Mesh.h"
#include "engine/scene/MeshCDF.h"
#include "engine/scene/Node.h"
#include "engine/scene/Particle.h"
#include "engine/scene/ParticleEmitter.h"
#include "engine/scene/ParticleEntity.h"
#include "engine/scene/ParticleRandom.h"
#include "engine/scene/ParticleSystem.h"
#include "engine/scene/Scene.h"
#include "engine/scene/Skeleton.h"

#include "core/src/Platform"
#include "support/ReferenceCounts.h"
#include "support/VecChecks.h"
#include "support/engine/RegistryGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <new>
#include <vector>

using core::Vec3;
using engine::MeshCDF;
using engine::Node;
using engine::Particle;
using engine::ParticleEmitter;
using engine::ParticleEmitterState;
using engine::ParticleEntity;
using engine::ParticleSystem;
using testing_support::expectVec;

namespace {

// The published output of this generator from seed 1.
const int kSequence[] = {41,    18467, 6334,  26500, 19169, 15724, 11478, 29358, 26962, 24464, 5705, 28145,
                         23281, 16827, 9961,  491,   2995,  11942, 4827,  5436,  32391, 14604, 3902, 153,
                         292,   12382, 17421, 18716, 19718, 19895};

// Maps a generator draw of 0 to 32767 onto 0 to 1 with both ends included, so 32767 gives exactly
// 1. Expected values are worked out in double to keep the test's own rounding below the
// tolerances.
double unit(int n)
{
    return n / 32767.0;
}

// A mesh of the given triangles; normals all +Y unless told otherwise.
engine::Mesh* triangleMesh(const std::vector<Vec3>& positions, const std::vector<uint32_t>& indices,
                           bool normals = true)
{
    // The callers pass the returned mesh to a MeshCDF and never delete it themselves.
    engine::Mesh* mesh = new engine::Mesh(static_cast<int>(positions.size()));
    mesh->setVertexArray(engine::Mesh::Position, engine::Float, 3, positions.data());
    if (normals) {
        // This vector ends with the block, so the call below must have read the normals by the
        // time it returns.
        std::vector<Vec3> up(positions.size(), Vec3(0, 1, 0));
        mesh->setVertexArray(engine::Mesh::Normal, engine::Float, 3, up.data());
    }
    mesh->setIndices(indices.data(), static_cast<int>(indices.size()));
    return mesh;
}

// Members are destroyed in reverse order: the node first, then the system its entity was built on,
// and the guard last. Keep the guard first among them so that it spans the lifetimes of the other
// two.
class ParticleTest : public ::testing::Test
{
protected:
    // The generator is global, so without this reset the draws a test sees would depend on which
    // tests ran before it.
    void SetUp() override { engine::resetParticleRandom(); }

    // The returned pointer carries no reference; the system's list holds the emitter. Don't use it
    // after removing the emitter or clearing the system unless something else, such as an entity's
    // state, still holds it.
    ParticleEmitter* addEmitter()
    {
        ParticleEmitter* emitter = new ParticleEmitter;
        system->addParticleEmitter(emitter);
        return emitter;
    }

    // A new entity of the system on the node.
    ParticleEntity* attach()
    {
        ParticleEntity* entity = new ParticleEntity(system.get());
        // The test gets a plain pointer to an entity that now belongs to the node. Stop using it
        // once another attach() or setRenderEntity(nullptr) has replaced it.
        node.setRenderEntity(entity);
        return entity;
    }

    // Counts records by age, where a negative age marks a dead slot. This is a tally independent
    // of getLiveCount(), so comparing the two shows whether the state's own bookkeeping agrees
    // with its records.
    static int liveRecords(const ParticleEmitterState& state)
    {
        int n = 0;
        for (const Particle& p : state.getParticles())
            n += p.age >= 0;
        return n;
    }

    testing_support::RegistryGuard guard;
    core::SharedPtr<ParticleSystem> system{new ParticleSystem};
    Node node;
};

// Positions by the fine-step classical Runge-Kutta integration of dv/dt = g - k v.
Vec3 rk4Displacement(const Vec3& v0, const Vec3& g, double k, double t)
{
    // The axes don't affect one another, so each is integrated alone. With t = 0 the step h is 0
    // and the displacement stays 0.
    const int steps = 20000;
    const double h = t / steps;
    double p[3] = {0, 0, 0}, v[3] = {v0.x, v0.y, v0.z};
    const double a[3] = {g.x, g.y, g.z};
    for (int i = 0; i < steps; ++i) {
        for (int c = 0; c < 3; ++c) {
            auto acc = [&](double vel) { return a[c] - k * vel; };
            // The k..v values are the accelerations at the four stages and the k..p values the
            // velocities at the same stages. Position does not enter the acceleration, so the
            // stage positions are not needed.
            const double k1v = acc(v[c]), k1p = v[c];
            const double k2v = acc(v[c] + h / 2 * k1v), k2p = v[c] + h / 2 * k1v;
            const double k3v = acc(v[c] + h / 2 * k2v), k3p = v[c] + h / 2 * k2v;
            const double k4v = acc(v[c] + h * k3v), k4p = v[c] + h * k3v;
            p[c] += h / 6 * (k1p + 2 * k2p + 2 * k3p + k4p);
            v[c] += h / 6 * (k1v + 2 * k2v + 2 * k3v + k4v);
        }
    }
    // The sums run in double and are narrowed only here; 20000 additions in float would add error
    // of their own to the reference.
    return Vec3(static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]));
}

} // namespace

TEST(ParticleRandomTest, SeedOneGivesThePublishedSequence)
{
    engine::resetParticleRandom();
    for (int expected : kSequence)
        EXPECT_EQ(expected, engine::particleRandom());
    // Resetting in the middle of the sequence must bring back the first number, since other tests
    // restart the generator between cases.
    engine::resetParticleRandom();
    EXPECT_EQ(41, engine::particleRandom());
}

TEST(ParticleDragTest, MatchesAFineStepIntegration)
{
    const Vec3 v(3, 12, -2), g(0.5f, -9.81f, 1);
    for (float k : {0.0f, 1e-6f, 1e-3f, 0.5f, 4.0f}) {
        for (float t : {0.0f, 0.01f, 0.5f, 2.0f, 10.0f}) {
            // The caller supplies the inverse of k along with k. For k = 0 there is no inverse,
            // and 0 is passed in its place.
            const Vec3 d = engine::integrateParticleDrag(v, g, k, k != 0 ? 1 / k : 0, t);
            const Vec3 e = rk4Displacement(v, g, k, t);
            // The tolerance grows with the distance. At k = 0 and t = 10 the displacement is about
            // (55, -370.5, 30), some 376 long, which allows an error near 0.004; at t = 0 it is
            // just 0.00001.
            const float tolerance = 1e-5f * (1 + e.length());
            expectVec(d, e, tolerance);
            EXPECT_TRUE(std::isfinite(d.x) && std::isfinite(d.y) && std::isfinite(d.z)) << k << " " << t;
        }
    }
}

TEST(ParticleDragTest, IsContinuousAcrossTheNoDragAndSeriesBoundaries)
{
    const Vec3 v(3, 12, -2), g(0.5f, -9.81f, 1);
    const float t = 10;
    const Vec3 free = engine::integrateParticleDrag(v, g, 0, 0, t);
    // The inverse of the smallest positive float is too large for a float and becomes infinity.
    // The result must still match the motion without drag, so the infinite inverse must not reach
    // it.
    const float tiny = std::numeric_limits<float>::denorm_min();
    expectVec(engine::integrateParticleDrag(v, g, tiny, 1 / tiny, t), free, 1e-4f);
    // k t = 1e-3 on either side of the switch to the closed form.
    const float below = std::nextafter(1e-4f, 0.0f), above = 1e-4f;
    // The two values of k are neighbouring floats, so the true displacements are practically equal
    // and a visible difference could come only from the change of formula.
    const Vec3 series = engine::integrateParticleDrag(v, g, below, 1 / below, t);
    const Vec3 closed = engine::integrateParticleDrag(v, g, above, 1 / above, t);
    expectVec(series, closed, 1e-4f);
    // Agreement between the two formulas would not show a shared error, so one of them is also
    // held against the numeric integration.
    expectVec(closed, rk4Displacement(v, g, above, t), 1e-4f);
}

TEST(MeshCDFTest, CumulatesTriangleAreas)
{
    testing_support::RegistryGuard guard;
    // Areas 1 and 3.
    core::SharedPtr<MeshCDF> cdf(new MeshCDF(triangleMesh(
        {Vec3(0, 0, 0), Vec3(2, 0, 0), Vec3(0, 0, 1), Vec3(0, 0, 0), Vec3(6, 0, 0), Vec3(0, 0, 1)}, {0, 1, 2, 3, 4, 5})));
    // The running sums 1 and 4 are divided by the total of 4, giving 0.25 and 1.
    ASSERT_EQ(2, cdf->getCumulativeAreas().size());
    EXPECT_FLOAT_EQ(0.25f, cdf->getCumulativeAreas()[0]);
    EXPECT_FLOAT_EQ(1.0f, cdf->getCumulativeAreas()[1]);
    EXPECT_TRUE(cdf->isUsable());
    // The picks fit a search for the first cumulative area strictly above the value: 0.2 is below
    // 0.25 and gives triangle 0, while 0.3 gives triangle 1. At exactly 1.0 no entry is above the
    // value, and the answer is triangle 0.
    EXPECT_EQ(0, cdf->pickTriangle(0.0f));
    EXPECT_EQ(0, cdf->pickTriangle(0.2f));
    EXPECT_EQ(1, cdf->pickTriangle(0.3f));
    EXPECT_EQ(0, cdf->pickTriangle(1.0f));
}

TEST(MeshCDFTest, MeshesWithoutADistributionAreNotUsable)
{
    testing_support::RegistryGuard guard;
    const std::vector<Vec3> corners = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 0, 1)};
    // Each row is a different way for a mesh to offer nothing to pick from. The index row uses
    // vertex 3 where only 0 to 2 exist, and the zero-area row repeats a corner.
    struct Case
    {
        const char* name;
        engine::Mesh* mesh;
    } cases[] = {
        {"no mesh", nullptr},
        {"no triangles", triangleMesh(corners, {})},
        {"zero area", triangleMesh(corners, {0, 0, 1})},
        {"no normals", triangleMesh(corners, {0, 1, 2}, false)},
        {"index past the vertices", triangleMesh(corners, {0, 1, 3})},
    };
    for (const Case& c : cases) {
        MeshCDF cdf(c.mesh);
        EXPECT_FALSE(cdf.isUsable()) << c.name;
        // Picking from an unusable distribution must still return 0 rather than read an empty
        // table.
        EXPECT_EQ(0, cdf.pickTriangle(0.5f)) << c.name;
    }
    // A bad triangle beside a good one is never chosen.
    MeshCDF mixed(triangleMesh(corners, {0, 1, 7, 0, 1, 2}));
    // One good triangle is enough to make the mesh usable.
    ASSERT_TRUE(mixed.isUsable());
    // The triangle with vertex 7 adds no area, so the table is 0 then 1. Picking with 0.0 must
    // step over the entry equal to 0, which is why the comparison has to be strict.
    EXPECT_EQ(0.0f, mixed.getCumulativeAreas()[0]);
    EXPECT_EQ(1, mixed.pickTriangle(0.0f));
}

TEST_F(ParticleTest, ParticleSystemListsEmittersAndKeepsItsStamp)
{
    ParticleEmitter* a = addEmitter();
    ParticleEmitter* b = addEmitter();
    // Adding an emitter twice lists it twice, and a null is ignored, so the list is a, b, a. Each
    // listing holds its own reference, hence the count of 2 for a.
    system->addParticleEmitter(a);
    system->addParticleEmitter(nullptr);
    ASSERT_EQ(3, system->getEmitterCount());
    EXPECT_EQ(2, testing_support::referenceCount(a));
    // Removal takes out only the first match and leaves the later listing of a behind b.
    system->removeParticleEmitter(a);
    ASSERT_EQ(2, system->getEmitterCount());
    EXPECT_EQ(b, system->getEmitter(0));
    EXPECT_EQ(a, system->getEmitter(1));
    // Adding, removing and clearing leave the stamp alone. Entities rebuild their states on a
    // change of stamp, so edits to the list stay unseen until updateTimeStamp() is called.
    EXPECT_EQ(0, system->getTimeStamp());
    system->clear();
    EXPECT_EQ(0, system->getEmitterCount());
    EXPECT_EQ(0, system->getTimeStamp());
}

TEST_F(ParticleTest, ANewEmitterHasTheDefaults)
{
    // The other tests set only the fields they care about and lean on the defaults for the rest.
    // With rate 0, no burst and no pool, an untouched emitter produces nothing.
    ParticleEmitter e;
    EXPECT_EQ(ParticleEmitter::BoxShape, e.m_emitterShape);
    EXPECT_EQ(0, e.m_emissionRate);
    EXPECT_EQ(0, e.m_maxParticles);
    EXPECT_FALSE(e.m_spawnBurst);
    EXPECT_EQ(1.0f, e.m_opacity);
    EXPECT_TRUE(e.m_randomInitialRotation);
    EXPECT_FALSE(e.m_objectSpace);
    EXPECT_EQ(ParticleEmitter::Translucent, e.m_blendMode);
    EXPECT_EQ(0, e.m_airResistance);
    EXPECT_EQ(0, e.m_lifetime.max);
}

// The behaviours of emission, ageing and the life of an entity, one row each.
TEST_F(ParticleTest, EmissionCases)
{
    // The first function fills in the emitter before the entity exists, and the second drives the
    // entity. The second also gets the emitter, so a row can change its fields while the entity
    // runs.
    struct Case
    {
        const char* name;
        std::function<void(ParticleEmitter&)> configure;
        std::function<void(ParticleEntity&, ParticleEmitter&)> run;
    };
    const Case cases[] = {
        {"rate 10 for 2 s",
         [](ParticleEmitter& e) {
             e.m_emissionRate = 10;
             e.m_emissionTime = 2;
             e.m_maxParticles = 100;
             e.m_lifetime = {100, 100};
         },
         [](ParticleEntity& entity, ParticleEmitter&) {
             // 21 steps make 1.05 s, halfway between the tenth particle due at 1.0 s and the
             // eleventh at 1.1 s, so rounding in the summed time cannot change the count.
             for (int i = 0; i < 21; ++i)
                 entity.update(0.05f, false);
             EXPECT_EQ(10, entity.getState(0)->getEmittedCount());
             for (int i = 0; i < 79; ++i)
                 entity.update(0.05f, false);
             // At 5 s emission has long passed its 2 s limit and stays at 10 * 2 = 20. The
             // lifetime of 100 s keeps all of them alive, so emitted and live counts agree.
             EXPECT_EQ(20, entity.getState(0)->getEmittedCount());
             entity.update(1.0f, false);
             EXPECT_EQ(20, entity.getState(0)->getEmittedCount());
             EXPECT_EQ(20, entity.getState(0)->getLiveCount());
         }},
        {"a burst once per reset",
         [](ParticleEmitter& e) {
             e.m_spawnBurst = true;
             e.m_maxParticles = 100;
             e.m_lifetime = {100, 100};
         },
         [](ParticleEntity& entity, ParticleEmitter&) {
             entity.update(0.1f, false);
             EXPECT_EQ(100, entity.getState(0)->getLiveCount());
             // The second update must not fire the burst again; only reset() arms it anew.
             entity.update(0.1f, false);
             EXPECT_EQ(100, entity.getState(0)->getEmittedCount());
             EXPECT_EQ(100, entity.getState(0)->getParticles().size());
             entity.reset();
             // A reset drops the records but keeps their storage, so the next burst can reuse it.
             EXPECT_EQ(0, entity.getState(0)->getParticles().size());
             EXPECT_LE(100, entity.getState(0)->getParticles().capacity());
             entity.update(0.1f, false);
             EXPECT_EQ(100, entity.getState(0)->getLiveCount());
         }},
        {"skip counts without making records",
         [](ParticleEmitter& e) {
             e.m_emissionRate = 10;
             e.m_maxParticles = 100;
             e.m_lifetime = {5, 5};
         },
         [](ParticleEntity& entity, ParticleEmitter&) {
             const core::Box before = entity.getWorldBounds();
             // A skipping update moves the emission count on but makes no records. It also leaves
             // the bounds alone, and the counter stays at -1, its value before the first real
             // update.
             entity.update(1.0f, true);
             EXPECT_EQ(10, entity.getState(0)->getEmittedCount());
             EXPECT_EQ(0, entity.getState(0)->getParticles().size());
             EXPECT_EQ(-1, entity.getBoundsCounter());
             expectVec(entity.getWorldBounds().min, before.min, 0);
             entity.update(0.5f, false);
             EXPECT_EQ(15, entity.getState(0)->getEmittedCount());
             // Only the 5 particles due in the last half second appear. The 10 counted while
             // skipping are not made up for, although with a lifetime of 5 s they would still be
             // alive.
             EXPECT_EQ(5, entity.getState(0)->getLiveCount());
         }},
        {"skip lets a long-lived burst wait",
         [](ParticleEmitter& e) {
             e.m_spawnBurst = true;
             e.m_maxParticles = 10;
             e.m_lifetime = {20000, 20000};
         },
         [](ParticleEntity& entity, ParticleEmitter& e) {
             // A burst that lives this long would be missed for good if it were counted away off
             // screen, so it is held back until the first update that does not skip.
             entity.update(1.0f, true);
             EXPECT_EQ(0, entity.getState(0)->getEmittedCount());
             entity.update(1.0f, false);
             EXPECT_EQ(10, entity.getState(0)->getLiveCount());
             // An ordinary burst is counted away.
             e.m_lifetime = {5, 5};
             entity.reset();
             entity.update(1.0f, true);
             EXPECT_EQ(10, entity.getState(0)->getEmittedCount());
             entity.update(1.0f, false);
             EXPECT_EQ(0, entity.getState(0)->getLiveCount());
         }},
        {"lifetime 1 at dt 0.5",
         [](ParticleEmitter& e) {
             e.m_spawnBurst = true;
             e.m_maxParticles = 1;
             e.m_lifetime = {1, 1};
         },
         [](ParticleEntity& entity, ParticleEmitter&) {
             const ParticleEmitterState& state = *entity.getState(0);
             entity.update(0.5f, false);
             // A new particle is aged by the whole step in the update that spawns it, so it shows
             // 0.5 at once.
             EXPECT_EQ(0.5f, state.getParticles()[0].age);
             entity.update(0.5f, false);
             // An age equal to the lifetime still counts as alive. The particle dies only when the
             // next step takes it past the lifetime; its age is then set to -1 and its slot goes
             // on the free list.
             EXPECT_EQ(1.0f, state.getParticles()[0].age);
             EXPECT_EQ(1, state.getLiveCount());
             entity.update(0.5f, false);
             EXPECT_EQ(-1.0f, state.getParticles()[0].age);
             EXPECT_EQ(0, state.getLiveCount());
             ASSERT_EQ(1, state.getFreeList().size());
             EXPECT_EQ(0, state.getFreeList()[0]);
         }},
        {"a full pool overwrites at random",
         [](ParticleEmitter& e) {
             e.m_emissionRate = 100;
             e.m_maxParticles = 8;
             e.m_lifetime = {100, 100};
         },
         [](ParticleEntity& entity, ParticleEmitter&) {
             const ParticleEmitterState& state = *entity.getState(0);
             // Ten particles fall due at 100 per second, but the pool has room for 8, so 8 records
             // exist afterwards.
             entity.update(0.1f, false);
             EXPECT_EQ(8, state.getLiveCount());
             EXPECT_EQ(8, state.getParticles().size());
             // Ten spawns into the full pool: their ages restart, the others grow.
             entity.update(0.1f, false);
             EXPECT_EQ(20, state.getEmittedCount());
             EXPECT_EQ(8, state.getLiveCount());
             EXPECT_EQ(8, state.getParticles().size());
             int fresh = 0;
             // Overwritten records are 0.1 s old and untouched ones 0.2 s, so 0.15 tells them
             // apart. Random slots can repeat, so only at least one fresh record is certain.
             for (const Particle& p : state.getParticles())
                 fresh += p.age < 0.15f;
             EXPECT_LE(1, fresh);
             EXPECT_EQ(8, liveRecords(state));
             EXPECT_EQ(0, state.getFreeList().size());
         }},
        {"isAlive",
         [](ParticleEmitter& e) {
             e.m_emissionRate = 1;
             e.m_maxParticles = 4;
             e.m_lifetime = {0.5f, 1};
         },
         [](ParticleEntity& entity, ParticleEmitter& e) {
             // While stopped, nothing is emitted and the entity counts as alive. The 100 s spent
             // stopped must not use up the emission time set next.
             entity.stop();
             entity.update(100, false);
             EXPECT_TRUE(entity.isAlive());
             EXPECT_EQ(0, entity.getState(0)->getEmittedCount());
             e.m_emissionTime = 2;
             entity.start();
             // The entity lives for the emission time plus the longest lifetime, 2 + 1 = 3 s. At
             // 2.5 s it is alive, and at 3.1 s it is not.
             entity.update(2.5f, false);
             EXPECT_TRUE(entity.isAlive());
             entity.update(0.6f, false);
             EXPECT_FALSE(entity.isAlive());
         }},
        {"negative and non-number steps",
         [](ParticleEmitter& e) {
             e.m_emissionRate = 10;
             e.m_maxParticles = 100;
             e.m_lifetime = {5, 5};
         },
         [](ParticleEntity& entity, ParticleEmitter&) {
             const ParticleEmitterState& state = *entity.getState(0);
             entity.update(1.0f, false);
             // Steps that are NaN or infinite are dropped whole. A single one added to the elapsed
             // time would spoil every later age and count.
             entity.update(std::numeric_limits<float>::quiet_NaN(), false);
             entity.update(std::numeric_limits<float>::infinity(), false);
             EXPECT_EQ(1.0, state.getElapsed());
             EXPECT_EQ(10, state.getLiveCount());
             // A negative step turns back the elapsed time and the ages, from 1.0 to 0.5, but does
             // not take back particles already emitted.
             entity.update(-0.5f, false);
             EXPECT_EQ(0.5, state.getElapsed());
             EXPECT_EQ(10, state.getEmittedCount());
             EXPECT_FLOAT_EQ(0.5f, state.getParticles()[0].age);
         }},
        {"no pool",
         [](ParticleEmitter& e) {
             e.m_emissionRate = 10;
             e.m_lifetime = {5, 5};
         },
         [](ParticleEntity& entity, ParticleEmitter& e) {
             const ParticleEmitterState& state = *entity.getState(0);
             for (int max : {0, -5}) {
                 e.m_maxParticles = max;
                 entity.update(1.0f, false);
                 EXPECT_EQ(0, state.getParticles().size()) << max;
                 EXPECT_EQ(0, state.getLiveCount()) << max;
             }
             // Emission is counted even with nowhere to put a record: two updates of 1 s at 10 per
             // second give 20.
             EXPECT_EQ(20, state.getEmittedCount());
             // A pool made later gets only what falls due from then on.
             e.m_maxParticles = 100;
             entity.update(0.5f, false);
             EXPECT_EQ(5, state.getLiveCount());
         }},
        {"counts past 32 bits",
         [](ParticleEmitter& e) {
             e.m_emissionRate = 1e6f;
             e.m_maxParticles = 4;
             e.m_lifetime = {1, 1};
         },
         [](ParticleEntity& entity, ParticleEmitter&) {
             // 30000 s at a million per second is 30 billion, well past the 4.29 billion that 32
             // bits can hold.
             entity.update(30000.0f, true);
             EXPECT_EQ(30000000000LL, entity.getState(0)->getEmittedCount());
             entity.update(1e-5f, false);
             EXPECT_EQ(4, entity.getState(0)->getLiveCount());
             // The tiny step makes about 10 more particles due. The product may round to just
             // below 10 and be cut to 9, so both totals are accepted.
             EXPECT_LE(30000000009LL, entity.getState(0)->getEmittedCount());
             EXPECT_GE(30000000010LL, entity.getState(0)->getEmittedCount());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows share the fixture, so the generator and the emitter list are put back to a known
        // state before each one.
        engine::resetParticleRandom();
        system->clear();
        ParticleEmitter* emitter = addEmitter();
        // The fields must be set before attach(), since the pool is reserved when the entity is
        // constructed.
        c.configure(*emitter);
        ParticleEntity* entity = attach();
        c.run(*entity, *emitter);
        node.setRenderEntity(nullptr);
    }
}

TEST_F(ParticleTest, SpawnsInTheBoxFromTheGeneratorInOrder)
{
    ParticleEmitter* e = addEmitter();
    e->m_spawnBurst = true;
    // Ranges up to 32767 turn a draw n into the value n itself, so the raw sequence can be read
    // straight from the record. The first particle's x is 100 + 41 = 141.
    e->m_boxMax = Vec3(32767, 32767, 32767);
    e->m_sprayAngle = {0, 180};
    e->m_velocity = {0, 32767};
    e->m_lifetime = {0, 32767};
    e->m_size = {0, 32767};
    node.setPosition(Vec3(100, 0, 0));
    for (int count : {1, 2}) {
        SCOPED_TRACE(count);
        engine::resetParticleRandom();
        e->m_maxParticles = count;
        ParticleEntity* entity = attach();
        entity->update(0.25f, false);
        const ParticleEmitterState& state = *entity->getState(0);
        ASSERT_EQ(count, state.getParticles().size());
        for (int i = 0; i < count; ++i) {
            // Each particle takes nine draws: three for position, then azimuth, spray angle,
            // speed, lifetime, size and the random value. The table has 30 entries and the counter
            // needs entry 9 * count, so count cannot go above 3 here.
            const int* n = kSequence + 9 * i;
            const Particle& p = state.getParticles()[i];
            expectVec(p.position, Vec3(100 + n[0], n[1], n[2]), 0.01f);
            // The azimuth spans -pi to pi, and the spray angle is measured from +Y. For the first
            // particle 19169 / 32767 * 180 is about 105.3 degrees, so at speed 15724 the vertical
            // velocity is about -4150.
            const double a = unit(n[3]) * 2 * M_PI - M_PI, s = unit(n[4]) * M_PI, speed = n[5];
            expectVec(p.velocity,
                      Vec3(static_cast<float>(speed * std::cos(a) * std::sin(s)), static_cast<float>(speed * std::cos(s)),
                           static_cast<float>(speed * std::sin(a) * std::sin(s))),
                      0.02f);
            EXPECT_EQ(0.25f, p.age);
            EXPECT_NEAR(n[6], p.lifetime, 0.01f);
            EXPECT_NEAR(n[7], p.size, 0.01f);
            EXPECT_NEAR(unit(n[8]), p.random, 1e-6);
        }
        // The bounds counter takes the draw after the spawns.
        EXPECT_EQ((kSequence[9 * count] & 0xFFFF) + 1, entity->getBoundsCounter());
    }
}

TEST_F(ParticleTest, AFullPoolDrawsTheBatchsSlotsBeforeItsSpawns)
{
    ParticleEmitter* e = addEmitter();
    e->m_emissionRate = 1;
    e->m_maxParticles = 2;
    e->m_lifetime = {0, 32767};
    ParticleEntity* entity = attach();
    entity->update(1.0f, false);
    const ParticleEmitterState& state = *entity->getState(0);
    ASSERT_EQ(1, state.getParticles().size());
    // Kept to show later that the batch left slot 0 untouched.
    const float first = state.getParticles()[0].lifetime;
    // One batch of two records: 1 appended, then slot 41 mod 2 = 1 drawn before both spawns.
    engine::resetParticleRandom();
    entity->update(2.0f, false);
    ASSERT_EQ(2, state.getParticles().size());
    EXPECT_EQ(3, state.getEmittedCount());
    EXPECT_EQ(2, state.getLiveCount());
    EXPECT_EQ(first, state.getParticles()[0].lifetime);
    // Both new records land in slot 1, so it holds the second one. Its lifetime is entry 1 + 9 + 6
    // = 16: one slot draw, nine draws for the first spawn, then the seventh draw of the second.
    EXPECT_NEAR(kSequence[1 + 9 + 6], state.getParticles()[1].lifetime, 0.01f);
}

// Whatever the rate, one update makes at most a pool of records and counts the rest as
// emitted; a missing or huge pool neither hangs nor writes outside what it holds.
TEST_F(ParticleTest, EmissionIsBoundedByThePool)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The count of an endless rate stops at 2^61, where counts are clamped.
    const int64_t endless = int64_t(1) << 61;
    struct Case
    {
        const char* name;
        float rate;
        int maxParticles;
        int64_t emitted;
        int live;
    };
    // Rates that are zero, negative or NaN emit nothing. The expected count for 1e12 goes through
    // float and double because the nearest float is 999999995904, and the emitter holds that
    // value.
    const Case cases[] = {
        {"rate 1e12", 1e12f, 10, static_cast<int64_t>(static_cast<double>(1e12f)), 10},
        {"rate inf", inf, 10, endless, 10},
        {"rate 0", 0, 10, 0, 0},
        {"negative rate", -5, 10, 0, 0},
        {"rate NaN", nan, 10, 0, 0},
        {"no pool", 1e12f, 0, static_cast<int64_t>(static_cast<double>(1e12f)), 0},
        {"negative pool", inf, -3, endless, 0},
        {"pool of 1e9", 10, 1000000000, 10, 10},
    };
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's allocator ends the process rather than refuse a pool that large.
    const bool hugePools = false;
#else
    const bool hugePools = true;
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The flag matters only for pools above a million, so the other rows run in either build.
        if (c.maxParticles > 1000000 && !hugePools)
            continue;
        system->clear();
        ParticleEmitter* e = addEmitter();
        e->m_emissionRate = c.rate;
        e->m_maxParticles = c.maxParticles;
        e->m_lifetime = {100, 100};
        ParticleEntity* entity = nullptr;
        try {
            entity = attach();
        } catch (const std::bad_alloc&) {
            // The pool is reserved up front; an allocator that refuses it says so.
            EXPECT_GT(c.maxParticles, 1000000);
            continue;
        }
        entity->update(1.0f, false);
        const ParticleEmitterState& state = *entity->getState(0);
        EXPECT_EQ(c.emitted, state.getEmittedCount());
        EXPECT_EQ(c.live, state.getLiveCount());
        EXPECT_EQ(c.live, liveRecords(state));
        entity->update(1.0f, false);
        // A second update may add to the count or leave it where it is, as it does for a rate of 0
        // or a count already at the clamp.
        EXPECT_LE(c.emitted, state.getEmittedCount());
        // A negative pool size is treated as an empty pool, hence the lower limit of 0.
        EXPECT_LE(liveRecords(state), std::max(c.maxParticles, 0));
        node.setRenderEntity(nullptr);
    }
}

TEST_F(ParticleTest, SpawnsOnTheMeshFromTheGeneratorInOrder)
{
    ParticleEmitter* e = addEmitter();
    e->m_emitterShape = ParticleEmitter::MeshShape;
    e->m_spawnBurst = true;
    e->m_maxParticles = 1;
    e->m_sprayAngle = {90, 90};
    e->m_velocity = {0, 32767};
    e->m_lifetime = {0, 32767};
    e->m_size = {0, 32767};
    ParticleEntity* entity = attach();
    entity->setMesh(new MeshCDF(triangleMesh({Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 0, 1)}, {0, 1, 2})));
    // A step of 0 still fires the burst but leaves the age at 0, so the record shows the spawn
    // values alone.
    entity->update(0, false);
    const Particle& p = entity->getState(0)->getParticles()[0];
    // The square root spreads points evenly over the triangle's area instead of crowding them at
    // the first corner. Here s is about 0.7507 and t about 0.1933, so the point is near (0.145, 0,
    // 0.606). The mesh has one triangle, so draw 0 leaves nothing to compare.
    const double s = std::sqrt(unit(kSequence[1])), t = unit(kSequence[2]);
    expectVec(p.position, Vec3(static_cast<float>(s * t), 0, static_cast<float>(s - s * t)), 1e-6f);
    EXPECT_NEAR(kSequence[3], p.lifetime, 0.01f);
    EXPECT_NEAR(kSequence[4], p.size, 0.01f);
    EXPECT_NEAR(unit(kSequence[5]), p.random, 1e-6);
    // Along the normal; the spray angle is not used on meshes.
    expectVec(p.velocity, Vec3(0, static_cast<float>(kSequence[6]), 0), 0.01f);
}

TEST_F(ParticleTest, SprayAngleZeroSpawnsAlongTheNodesUp)
{
    ParticleEmitter* e = addEmitter();
    e->m_spawnBurst = true;
    e->m_maxParticles = 3;
    e->m_velocity = {2, 2};
    e->m_lifetime = {10, 10};
    ParticleEntity* entity = attach();
    entity->update(0, false);
    for (const Particle& p : entity->getState(0)->getParticles())
        expectVec(p.velocity, Vec3(0, 2, 0), 1e-6f);
    // A quarter turn about Z takes +Y to -X, so the speed of 2 now points along -X.
    node.setRotation(core::Mat3::makeRotationZ(testing_support::kPi / 2));
    entity->reset();
    entity->update(0, false);
    for (const Particle& p : entity->getState(0)->getParticles())
        expectVec(p.velocity, Vec3(-2, 0, 0), 1e-5f);
    // In object space the record stays in node space.
    e->m_objectSpace = true;
    entity->reset();
    entity->update(0, false);
    for (const Particle& p : entity->getState(0)->getParticles())
        expectVec(p.velocity, Vec3(0, 2, 0), 1e-6f);
}

TEST_F(ParticleTest, UnusableMeshesFallBackToTheBox)
{
    const std::vector<Vec3> corners = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 0, 1)};
    ParticleEmitter* e = addEmitter();
    e->m_emitterShape = ParticleEmitter::MeshShape;
    e->m_spawnBurst = true;
    e->m_maxParticles = 2;
    // A box of no size puts each spawn at exactly (5, 5, 5), which none of the triangle's points
    // can match, so the position alone proves the fallback.
    e->m_boxMin = e->m_boxMax = Vec3(5, 5, 5);
    e->m_lifetime = {10, 10};
    ParticleEntity* entity = attach();
    // The cast gives the list one element type; a bare nullptr beside Mesh pointers would not let
    // it be deduced.
    for (engine::Mesh* mesh : {(engine::Mesh*)nullptr, triangleMesh(corners, {}), triangleMesh(corners, {0, 1, 2}, false)}) {
        engine::resetParticleRandom();
        entity->setMesh(mesh ? new MeshCDF(mesh) : nullptr);
        // The reset arms the burst again for the next mesh. It must draw nothing itself, or the
        // counter check below would be off.
        entity->reset();
        entity->update(0, false);
        for (const Particle& p : entity->getState(0)->getParticles())
            expectVec(p.position, Vec3(5, 5, 5), 0);
        // Nine draws per particle and the bounds counter's.
        EXPECT_EQ(kSequence[9 * 2] & 0xFFFF, entity->getBoundsCounter() - 1);
    }
}

TEST_F(ParticleTest, SkinsMeshEmissionWithMoreThan64Bones)
{
    std::vector<std::unique_ptr<Node>> bones;
    engine::Skeleton* skeleton = new engine::Skeleton;
    for (int i = 0; i < 100; ++i) {
        bones.emplace_back(new Node);
        // Each bone is shifted along Z by its own index, so a particle's z tells which bone moved
        // it.
        bones.back()->setPosition(Vec3(0, 0, static_cast<float>(i)));
        skeleton->addBone(bones.back().get(), core::Mat4x3());
    }
    ParticleEmitter* e = addEmitter();
    e->m_emitterShape = ParticleEmitter::MeshShape;
    e->m_spawnBurst = true;
    e->m_maxParticles = 20;
    e->m_lifetime = {10, 10};
    ParticleEntity* entity = attach();
    entity->setSkeleton(skeleton);
    // Bone 99 lies beyond the first 64 and must work. Index 150 is past the 100 bones and must
    // leave the vertices unmoved.
    for (uint32_t bone : {99u, 150u}) {
        engine::Mesh* mesh = triangleMesh({Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 0, 1)}, {0, 1, 2});
        const uint32_t boneIndices[] = {bone, 0, bone, 0, bone, 0};
        mesh->setVertexArray(engine::Mesh::BoneIndices, engine::UInt32, 2, boneIndices);
        entity->setMesh(new MeshCDF(mesh));
        entity->reset();
        entity->update(0, false);
        const float offset = bone < 100 ? static_cast<float>(bone) : 0;
        for (const Particle& p : entity->getState(0)->getParticles()) {
            // The triangle covers z from 0 to 1, so particles on bone 99 lie between 99 and 100,
            // and those with the bad index between 0 and 1.
            EXPECT_LE(offset, p.position.z) << bone;
            EXPECT_GE(offset + 1, p.position.z) << bone;
        }
    }
}

TEST_F(ParticleTest, RebuildsOnlyWhenTheStampChanges)
{
    // Holds the tick source at a fixed value and puts the earlier one back when the test ends,
    // even if an assertion returns early.
    struct Clock
    {
        static int64_t now() { return 12345; }
        core::TickSource previous = core::setTickSource(&now);
        ~Clock() { core::setTickSource(previous); }
    } clock;
    ParticleEmitter* first = addEmitter();
    first->m_emissionRate = 10;
    first->m_maxParticles = 10;
    first->m_lifetime = {10, 10};
    ParticleEntity* entity = attach();
    entity->update(0.5f, false);
    // The new emitter is listed, but the stamp is unchanged, so the entity keeps its single state
    // and goes on counting: 5 + 5 = 10.
    addEmitter();
    entity->update(0.5f, false);
    EXPECT_EQ(1, entity->getStateCount());
    EXPECT_EQ(10, entity->getState(0)->getEmittedCount());
    system->updateTimeStamp();
    EXPECT_EQ(12345, system->getTimeStamp());
    entity->update(0.5f, false);
    ASSERT_EQ(2, entity->getStateCount());
    // The rebuild starts the first emitter over as well. Only this last half second counts, giving
    // 5 and not 15.
    EXPECT_EQ(5, entity->getState(0)->getEmittedCount());
}

TEST_F(ParticleTest, StatesKeepARemovedEmitter)
{
    core::SharedPtr<ParticleEmitter> script(new ParticleEmitter);
    script->m_emissionRate = 10;
    script->m_maxParticles = 10;
    script->m_lifetime = {10, 10};
    system->addParticleEmitter(script.get());
    ParticleEntity* entity = attach();
    system->removeParticleEmitter(script.get());
    // With the listing and the test's reference both gone, the entity's state is what keeps the
    // emitter usable.
    script.reset();
    entity->update(1.0f, false);
    EXPECT_EQ(10, entity->getState(0)->getLiveCount());
    EXPECT_TRUE(entity->isAlive());
}

TEST_F(ParticleTest, AnHourAtSixtyFramesKeepsTheExactCount)
{
    ParticleEmitter* e = addEmitter();
    e->m_emissionRate = 10;
    e->m_maxParticles = 4;
    e->m_lifetime = {0.1f, 0.1f};
    ParticleEntity* entity = attach();
    // The float nearest 1/60 is slightly high, so 216000 frames at 10 per second come to about
    // 36000.002, which truncates to 36000. Near 3600 s a running time in float has steps of about
    // 0.00024 and could lose the exact count.
    const float dt = 1.0f / 60;
    const int frames = 60 * 3600;
    for (int i = 0; i < frames; ++i)
        entity->update(dt, false);
    EXPECT_EQ(static_cast<int64_t>(10.0 * frames * dt), entity->getState(0)->getEmittedCount());
    EXPECT_EQ(36000, entity->getState(0)->getEmittedCount());
}

TEST_F(ParticleTest, BoundsHoldEveryParticleAfterEachFullPass)
{
    for (float k : {0.0f, 0.5f}) {
        SCOPED_TRACE(k);
        engine::resetParticleRandom();
        system->clear();
        ParticleEmitter* e = addEmitter();
        e->m_emissionRate = 200;
        e->m_maxParticles = 300;
        e->m_boxMin = Vec3(-1, 0, -1);
        e->m_boxMax = Vec3(1, 0, 1);
        e->m_velocity = {1, 6};
        e->m_sprayAngle = {0, 60};
        e->m_lifetime = {0.5f, 2};
        e->m_size = {0.1f, 0.4f};
        e->m_gravity = Vec3(0, -9.81f, 0);
        e->m_airResistance = k;
        e->m_clampToGroundPlane = true;
        // Starting 5 units up under gravity, with lifetimes up to 2 s, lets many particles reach
        // the ground, so the clamp takes part in the test.
        node.setPosition(Vec3(10, 5, -3));
        ParticleEntity* entity = attach();
        int checked = 0;
        for (int i = 0; i < 400; ++i) {
            entity->update(1.0f / 30, false);
            const core::Box b = entity->getWorldBounds();
            ASSERT_TRUE(std::isfinite(b.min.x) && std::isfinite(b.max.y) && std::isfinite(b.min.z)) << i;
            // Bounds are fully recomputed on one update in a hundred, from a random starting
            // point. On the updates between, they are only checked for being finite.
            if ((entity->getBoundsCounter() - 1) % 100 != 0)
                continue;
            ++checked;
            for (const Particle& p : entity->getState(0)->getParticles()) {
                if (p.age < 0)
                    continue;
                // A record keeps its spawn position and velocity; where the particle is now
                // follows from those and its age. The test repeats that, including the clamp to y
                // = 0.
                Vec3 q = p.position + engine::integrateParticleDrag(p.velocity, e->m_gravity, k, 1 / k, p.age);
                q.y = std::max(q.y, 0.0f);
                // Each particle must fit with the largest size around it, less a small allowance
                // for rounding.
                const float pad = e->m_size.max - 1e-4f;
                EXPECT_TRUE(b.min.x <= q.x - pad && q.x + pad <= b.max.x && b.min.y <= q.y - pad &&
                            q.y + pad <= b.max.y && b.min.z <= q.z - pad && q.z + pad <= b.max.z);
            }
        }
        // Guards against a loop that never meets a full pass and so passes without checking a
        // particle.
        EXPECT_LE(3, checked);
        node.setRenderEntity(nullptr);
    }
}

TEST_F(ParticleTest, ResetCollapsesTheBoundsAndReindexes)
{
    std::unique_ptr<engine::Scene> scene(engine::Scene::createQuadTreeScene(256, 4));
    Node* n = scene->addNode();
    ParticleEmitter* e = addEmitter();
    e->m_emissionRate = 50;
    e->m_maxParticles = 50;
    e->m_boxMin = Vec3(-2, -2, -2);
    e->m_boxMax = Vec3(2, 2, 2);
    e->m_lifetime = {10, 10};
    ParticleEntity* entity = new ParticleEntity(system.get());
    n->setRenderEntity(entity);
    n->setPosition(Vec3(40, 0, 40));
    entity->update(1.0f, false);
    EXPECT_FALSE(entity->isUnbounded());
    // Counts the entities the scene's index finds in a 2-unit cube around a point, so it tests the
    // index and not just the entity's own box.
    auto countAt = [&](const Vec3& p) {
        core::Array<engine::RenderEntity*> found;
        scene->queryBox(core::Box(p - Vec3(1, 1, 1), p + Vec3(1, 1, 1)), found);
        return found.size();
    };
    // Moving the node leaves the particles' bounds where they were.
    n->setPosition(Vec3(-40, 0, -40));
    EXPECT_EQ(1, countAt(Vec3(40, 0, 40)));
    EXPECT_EQ(0, countAt(Vec3(-40, 0, -40)));
    entity->reset();
    // After a reset no particles are left to enclose, so the box shrinks to the node's current
    // position, and the index must follow it there.
    expectVec(entity->getWorldBounds().min, Vec3(-40, 0, -40), 0);
    expectVec(entity->getWorldBounds().max, Vec3(-40, 0, -40), 0);
    EXPECT_EQ(0, countAt(Vec3(40, 0, 40)));
    EXPECT_EQ(1, countAt(Vec3(-40, 0, -40)));
}

TEST_F(ParticleTest, AnEntityWithoutANodeStandsAtTheOrigin)
{
    ParticleEmitter* e = addEmitter();
    e->m_emissionRate = 10;
    e->m_maxParticles = 10;
    e->m_lifetime = {10, 10};
    // No node holds this entity, so the test keeps the reference itself.
    core::SharedPtr<ParticleEntity> entity(new ParticleEntity(system.get()));
    entity->update(1.0f, false);
    entity->reset();
    entity->update(1.0f, false);
    EXPECT_EQ(10, entity->getState(0)->getLiveCount());
    // An entity without a system has no states, so updating it does nothing and it is not alive.
    ParticleEntity empty;
    empty.update(1.0f, false);
    EXPECT_FALSE(empty.isAlive());
}
