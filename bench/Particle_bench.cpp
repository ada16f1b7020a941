// The particle simulation in steady state, a large burst and the bounds refresh, beside plain
// baselines in one run: ageing against a loop over the same 40-byte records (the memory-bound
// floor), spawning against a loop that makes the same nine generator draws, trigonometry and
// transform per particle. Every benchmark reports its heap allocations per iteration and fails
// when a warm pool allocates.
#include "engine/scene/Node.h"
#include "engine/scene/Particle.h"
#include "engine/scene/ParticleEmitter.h"
#include "engine/scene/ParticleEntity.h"
#include "engine/scene/ParticleRandom.h"
#include "engine/scene/ParticleSystem.h"

#include "AllocationCounter.h"
#include "Table.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

// At 60 steps a second, the 240 warm-up frames used below cover four simulated seconds, longer
// than the longest lifetime of 2.5 s.
const float kFrame = 1.0f / 60;

// Entities on their own nodes, each running one emitter that keeps its pool about full.
struct Effects
{
    // The nodes are owned here. The entity pointers beside them are plain handles that nothing in
    // this struct deletes, so they are good only as long as the nodes and what hangs on them.
    std::vector<std::unique_ptr<engine::Node>> nodes;
    std::vector<engine::ParticleEntity*> entities;

    Effects(int count, int particles, bool burst = false)
    {
        // This reference ends with the constructor. Later calls reach the emitter through an
        // entity's state, so the entities have to keep the system alive.
        core::SharedPtr<engine::ParticleSystem> system(new engine::ParticleSystem);
        engine::ParticleEmitter* emitter = new engine::ParticleEmitter;
        emitter->m_maxParticles = particles;
        emitter->m_spawnBurst = burst;
        // Rate times mean lifetime gives the population: for 1000 particles, 500 a second living 2
        // s on average (1.5 to 2.5) settle at about 1000, which is also the pool's limit. Changing
        // the lifetime without the rate leaves the pool part empty or pressed against its limit.
        emitter->m_emissionRate = particles / 2.0f;
        emitter->m_lifetime = {1.5f, 2.5f};
        emitter->m_boxMin = core::Vec3(-1, 0, -1);
        emitter->m_boxMax = core::Vec3(1, 0, 1);
        emitter->m_velocity = {1, 4};
        emitter->m_sprayAngle = {0, 30};
        emitter->m_size = {0.1f, 0.3f};
        emitter->m_gravity = core::Vec3(0, -9.81f, 0);
        emitter->m_airResistance = 0.3f;
        system->addParticleEmitter(emitter);
        for (int i = 0; i < count; ++i) {
            nodes.emplace_back(new engine::Node);
            nodes.back()->setPosition(core::Vec3(static_cast<float>(i), 0, 0));
            entities.push_back(new engine::ParticleEntity(system.get()));
            nodes.back()->setRenderEntity(entities.back());
        }
    }

    void frame()
    {
        for (engine::ParticleEntity* entity : entities)
            entity->update(kFrame, false);
    }

    int64_t live() const
    {
        // State 0 is the one emitter the constructor added. A second emitter would go uncounted.
        int64_t n = 0;
        for (const engine::ParticleEntity* entity : entities)
            n += entity->getState(0)->getLiveCount();
        return n;
    }
};

void BM_ParticleFrame(benchmark::State& state)
{
    engine::resetParticleRandom();
    Effects effects(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    // Runs past the longest lifetime, so that spawning and retiring balance and the pools have
    // their working size before allocations are counted.
    for (int i = 0; i < 240; ++i)
        effects.frame();
    const long long before = bench::allocationCount();
    for (auto _ : state)
        effects.frame();
    bench::reportAllocations(state, before);
    // The population is read once, after the loop, and stands for every iteration. That holds
    // because the warm-up has already brought it to its steady level.
    state.SetItemsProcessed(state.iterations() * effects.live());
}

// Many small pools against few large ones: 100 x 1000 is 100,000 particles a frame, 10 x 100,000
// is a million.
BENCHMARK(BM_ParticleFrame)->Args({100, 1000})->Args({10, 100000})->Unit(benchmark::kMillisecond);
BENCH_FIGURE("BM_ParticleFrame", "allocations_per_iteration");

void BM_ParticleBurst(benchmark::State& state)
{
    engine::resetParticleRandom();
    Effects effects(1, static_cast<int>(state.range(0)), true);
    engine::ParticleEntity* entity = effects.entities[0];
    // The first burst brings the pool to size outside the count, so allocations seen in the loop
    // come from refilling a warm pool.
    entity->update(kFrame, false);
    const long long before = bench::allocationCount();
    for (auto _ : state) {
        // Without the reset the pool would still be full and the update would have nothing to
        // burst. Its cost is part of the measured time.
        entity->reset();
        entity->update(kFrame, false);
    }
    bench::reportAllocations(state, before);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_ParticleBurst)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCH_FIGURE("BM_ParticleBurst", "allocations_per_iteration");

// A pool of live records that never retire within the run.
engine::ParticleEntity* livePool(Effects& effects)
{
    engine::ParticleEntity* entity = effects.entities[0];
    // The lifetime has to be set before the update, since that is where the burst gives the
    // records theirs; afterwards they would keep 1.5 to 2.5 s. The Effects passed in must be in
    // burst mode, or one frame would fill only a sixtieth of the emission rate.
    entity->getState(0)->getEmitter()->m_lifetime = {1e30f, 1e30f};
    entity->update(kFrame, false);
    return entity;
}

void BM_AgeParticles(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    Effects effects(1, n, true);
    engine::ParticleEmitterState* particles = livePool(effects)->getState(0);
    const long long before = bench::allocationCount();
    for (auto _ : state) {
        particles->ageParticles(1e-7f);
        // Makes the compiler treat the records as read here, so it can't drop or merge the stores
        // of successive iterations.
        benchmark::ClobberMemory();
    }
    bench::reportAllocations(state, before);
    state.SetItemsProcessed(state.iterations() * n);
}

// The same test and update over the same records, free list included.
void BM_AgeReference(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    std::vector<engine::Particle> records(n);
    for (engine::Particle& p : records) {
        p.age = 0;
        p.lifetime = 1e30f;
    }
    std::vector<int> freeList;
    // Nothing respawns in this loop, so a slot can retire at most once and room for n indices
    // means push_back never reallocates.
    freeList.reserve(n);
    int live = n;
    for (auto _ : state) {
        engine::Particle* p = records.data();
        for (int i = 0; i < n; ++i) {
            // A negative age marks a free slot. Written as a negated comparison, the test also
            // skips a NaN age, which "age < 0" would let through.
            if (!(p[i].age >= 0))
                continue;
            // In single precision the sum stops growing at 2, where the step of 1e-7 is less than
            // half the spacing between floats. The age therefore never nears 1e30 and the retiring
            // branch stays untaken, however many iterations run.
            p[i].age += 1e-7f;
            if (p[i].lifetime < p[i].age) {
                freeList.push_back(i);
                p[i].age = -1;
                --live;
            }
        }
        benchmark::ClobberMemory();
    }
    // Uses the count, so that the compiler has to keep the retiring branch that changes it.
    benchmark::DoNotOptimize(live);
    state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_AgeParticles)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_AgeReference)->Arg(100000)->Arg(1000000);
BENCH_TARGET("BM_AgeParticles", "time", "BM_AgeReference", bench::atMost(1.5));

const int kBatch = engine::ParticleEmitterState::kBatchSize;

void BM_SpawnInBox(benchmark::State& state)
{
    Effects effects(1, kBatch);
    engine::ParticleEntity* entity = effects.entities[0];
    const engine::ParticleEmitter& emitter = *entity->getState(0)->getEmitter();
    // Spawning goes into these local records, not the entity's own pool, so each iteration
    // overwrites the same batch and no particle has to retire in between.
    std::vector<engine::Particle> records(kBatch);
    std::vector<int> indices(kBatch);
    for (int i = 0; i < kBatch; ++i)
        indices[i] = i;
    const long long before = bench::allocationCount();
    for (auto _ : state) {
        emitter.spawnInBox(entity, records.data(), indices.data(), kBatch);
        benchmark::ClobberMemory();
    }
    bench::reportAllocations(state, before);
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// The same generator inline, its nine draws, the trigonometry and the transform per particle.
void BM_SpawnReference(benchmark::State& state)
{
    std::vector<engine::Particle> records(kBatch);
    std::vector<int> indices(kBatch);
    for (int i = 0; i < kBatch; ++i)
        indices[i] = i;
    uint32_t seed = 1;
    auto draw = [&seed]() {
        // The multiplication wraps at 32 bits by design of unsigned arithmetic. From seed 1 the
        // state becomes 2745024, its upper half is 41, and the draw is 41 / 32767, about 0.00125.
        // Fifteen bits are kept, so both 0 and 1 can come out.
        seed = seed * 214013u + 2531011u;
        return static_cast<float>(static_cast<int>((seed >> 16) & 0x7FFF) / 32767.0);
    };
    core::Mat4x3 world = core::Mat4x3::makeTranslation(3, 0, 0);
    // Hides the matrix's value from the compiler, which could otherwise fold the plain translation
    // and its identity axes out of the loop. It must come before the axes are read.
    benchmark::DoNotOptimize(world);
    const core::Mat3 axes = world.axes();
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            engine::Particle& p = records[indices[i]];
            // The box is flat in y, but the draw multiplied by 0 still advances the generator,
            // keeping the count at nine: three here, three for the velocity, and one each for
            // lifetime, size and random.
            core::Vec3 position(-1 + 2 * draw(), 0 * draw(), -1 + 2 * draw());
            const float a = draw() * 6.2831855f - 3.1415927f;
            const float s = 30 * draw() * 3.1415927f / 180;
            const float speed = 1 + 3 * draw();
            // A unit direction around +y, with s the tilt and a the turn: s = 0 gives (0, 1, 0), s
            // = 30 degrees gives y = 0.866 and a sideways length of 0.5. The speed of 1 to 4 then
            // scales it.
            const core::Vec3 v = core::Vec3(std::cos(a) * std::sin(s), std::cos(s), std::sin(a) * std::sin(s)) * speed;
            p.position = position * world;
            // Only the axes apply to a velocity; the full matrix would add the translation of 3 to
            // its x.
            p.velocity = v * axes;
            p.age = 0;
            p.lifetime = 1.5f + draw();
            p.size = 0.1f + 0.2f * draw();
            p.random = draw();
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

BENCHMARK(BM_SpawnInBox);
BENCHMARK(BM_SpawnReference);
BENCH_TARGET("BM_SpawnInBox", "time", "BM_SpawnReference", bench::atMost(2.0));

void BM_UpdateBounds(benchmark::State& state)
{
    engine::resetParticleRandom();
    Effects effects(1, static_cast<int>(state.range(0)));
    engine::ParticleEntity* entity = effects.entities[0];
    for (int i = 0; i < 240; ++i)
        entity->update(kFrame, false);
    const long long before = bench::allocationCount();
    // No update runs between the calls, so every iteration covers the same particles at the same
    // positions.
    for (auto _ : state)
        entity->updateBounds();
    bench::reportAllocations(state, before);
}

BENCHMARK(BM_UpdateBounds)->Arg(1000)->Arg(100000);
BENCH_FIGURE("BM_UpdateBounds", "time");

} // namespace
