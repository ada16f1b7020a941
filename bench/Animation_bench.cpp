// Animation playback: 1,000 controllers, each bound to its own 50-bone tree, blending 1 to 4
// looping states of 30-frame clips with full position, rotation and scale keys, updated once per
// frame. The figure is the time per track per state; the benchmark fails when a steady-state
// frame allocates on the heap.
#include "engine/assets/Animation.h"
#include "engine/scene/AnimationController.h"
#include "engine/scene/Node.h"

#include "AllocationCounter.h"
#include "Table.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

const int kControllers = 1000;
const int kBones = 50;
const int kFrames = 30;
const int kClips = 4;

// A clip whose every bone turns about Y, moves and breathes over its frames.
engine::Animation* makeClip(int clip)
{
    engine::Animation* animation = new engine::Animation;
    animation->setFramesPerSecond(30);
    animation->setFrameCount(kFrames);
    for (int bone = 0; bone < kBones; ++bone) {
        core::Array<core::Vec3> positions, scales;
        core::Array<core::Quat> rotations;
        for (int f = 0; f < kFrames; ++f) {
            const float a = 0.05f * static_cast<float>(f + bone + clip * 7);
            positions.push_back(core::Vec3(std::sin(a), 1.0f, std::cos(a)));
            rotations.push_back(core::Quat(0, std::sin(a / 2), 0, std::cos(a / 2)));
            scales.push_back(core::Vec3(1.0f + 0.01f * f, 1.0f, 1.0f));
        }
        animation->addTrack(("bone" + std::to_string(bone)).c_str(), positions, rotations, scales);
    }
    return animation;
}

// A root and 49 bones below it, each the child of bone (i - 1) / 2: six levels deep.
struct Rig
{
    std::vector<std::unique_ptr<engine::Node>> bones;
    engine::AnimationController controller;

    Rig(const std::vector<engine::Animation*>& clips, int states, int seed)
    {
        for (int bone = 0; bone < kBones; ++bone) {
            bones.emplace_back(new engine::Node);
            bones.back()->setName(("bone" + std::to_string(bone)).c_str());
            if (bone > 0)
                bones.back()->addTo(bones[(bone - 1) / 2].get());
        }
        controller.bind(bones[0].get());
        for (int s = 0; s < states; ++s) {
            std::string name = "state" + std::to_string(s);
            controller.addClip(clips[s], name.c_str());
            engine::AnimationState* state = controller.getAnimationState(name.c_str());
            state->setLoop(true);
            state->setEnabled(true);
            state->setWeight(1.0f / static_cast<float>(states));
            state->setTime(0.013f * static_cast<float>(seed % 97));
        }
    }
};

void BM_AnimationUpdate(benchmark::State& state)
{
    const int states = static_cast<int>(state.range(0));
    std::vector<core::SharedPtr<engine::Animation>> clips;
    std::vector<engine::Animation*> raw;
    for (int c = 0; c < kClips; ++c) {
        clips.emplace_back(makeClip(c));
        raw.push_back(clips.back().get());
    }
    std::vector<std::unique_ptr<Rig>> rigs;
    for (int i = 0; i < kControllers; ++i)
        rigs.emplace_back(new Rig(raw, states, i));
    // One frame to settle, then only steady-state frames are counted.
    for (auto& rig : rigs)
        rig->controller.update(1.0f / 60);

    // The counter must see what the frames would allocate.
    const long long probe = bench::allocationCount();
    void* block = malloc(16);
    benchmark::DoNotOptimize(block);
    free(block);
    if (bench::allocationCount() == probe)
        state.SkipWithError("the allocation counter sees nothing");

    long long frames = 0;
    const long long before = bench::allocationCount();
    for (auto _ : state) {
        for (auto& rig : rigs)
            rig->controller.update(1.0f / 60);
        ++frames;
    }
    const long long allocations = bench::allocationCount() - before;
    benchmark::DoNotOptimize(rigs[0]->bones[kBones - 1]->getTransform());

    state.counters["allocations_per_frame"] = static_cast<double>(allocations) / static_cast<double>(frames);
    state.counters["time_per_track_state"] =
        benchmark::Counter(static_cast<double>(kControllers) * kBones * states,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    if (allocations != 0)
        state.SkipWithError("a steady-state frame allocated on the heap");
}
BENCHMARK(BM_AnimationUpdate)->DenseRange(1, 4)->Unit(benchmark::kMillisecond);
BENCH_FIGURE("BM_AnimationUpdate", "time_per_track_state");

} // namespace
